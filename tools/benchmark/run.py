#!/usr/bin/env python3
"""Measures baixar-xml beside its baselines, on loopback only; tools/bench builds what it needs and calls it.

Launch to exit for documents of three sizes, against `curl -o` and a bare Qt window with one fetch; the
XML check alone; the program's peak memory; the fallback road (not found, query, second download)
through a relay that delays each direction, against three separate `curl` calls, as round trips; and lists
of documents in one unattended start, against one `curl --parallel`, against one start per document and, on
both roads, against four curl processes walking them as the program does; and, from nginx, lists and a 2 MB
document against curl, with the processor time a document and the TLS handshakes nginx saw. Every timed command
starts with the page cache written out.
"""
import argparse
import filecmp
import os
import queue
import shutil
import socket
import statistics
import subprocess
import tempfile
import threading
import time
from pathlib import Path

CNPJ = "11222333000181"
LIST_SIZE = 100
LONG_LIST_SIZE = 10000
TRACED_LIST_SIZE = 1000
REFUSED_CNPJ = "99999999000191"  # the development server refuses its queries with a 256 KiB body
MEMORY_CNPJ = "99888777000166"  # nginx makes a small document for every key of it
MEMORY_LISTS = (10_000, 200_000)
RERUN_LIST = 100_000  # run again with --skip-existing, every document already in its file


def write_document(path, size):
    """A well-formed document of about `size` bytes, written piece by piece: this process stays small, and
    the memory its children are measured with is theirs. It names its key, the file's name, as a document must."""
    item = ('<det nItem="{}"><prod><cProd>7891000{:06d}</cProd><xProd>PARAFUSO SEXTAVADO M8 &amp; PORCA</xProd>'
            '<qCom>10.0000</qCom><vProd>12.34</vProd></prod></det>\n')
    with open(path, "w", encoding="ascii") as out:
        length = out.write('<?xml version="1.0" encoding="UTF-8"?><nfeProc versao="4.00"><NFe>'
                           f'<infNFe Id="NFe{Path(path).stem}">')
        n = 0
        while length < size:
            n += 1
            length += out.write(item.format(n, n))
        out.write("</infNFe></NFe></nfeProc>\n")


def key(label, n):
    digits = "".join(str(ord(c) % 10) for c in label)
    return (digits + str(n)).rjust(44, "3")[:44]


class Relay:
    """TCP relay on 127.0.0.1 that holds every byte back for `delay` seconds in each direction. TCP's own
    handshake it cannot delay (the kernel completes it before the relay accepts), so it counts the connections
    instead: each costs one round trip more on a real network."""

    def __init__(self, target_port):
        self.delay = 0.0
        self.connections = 0
        self.target_port = target_port
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            client, _ = self.listener.accept()
            self.connections += 1
            upstream = socket.create_connection(("127.0.0.1", self.target_port))
            for s in (client, upstream):
                s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            self._pump(client, upstream)
            self._pump(upstream, client)

    def _pump(self, source, sink):
        held = queue.Queue()
        delay = self.delay

        def read():
            while True:
                try:
                    data = source.recv(65536)
                except OSError:
                    data = b""
                held.put((time.monotonic() + delay, data))
                if not data:
                    return

        def write():
            while True:
                due, data = held.get()
                time.sleep(max(0.0, due - time.monotonic()))
                try:
                    if not data:
                        sink.shutdown(socket.SHUT_WR)
                        return
                    sink.sendall(data)
                except OSError:
                    return

        threading.Thread(target=read, daemon=True).start()
        threading.Thread(target=write, daemon=True).start()


def settled():
    """Writes what earlier commands left in the page cache to the disk, before a command is timed: a command that
    flushes its file would otherwise also wait for the data of those before it (the build's, curl's output)."""
    os.sync()


def measured(command, env=None):
    """Wall time from launch to exit, and the command's resource usage; a command that fails ends the benchmark with
    the end of what it wrote."""
    settled()
    with tempfile.TemporaryFile("w+") as output:
        start = time.monotonic()
        process = subprocess.Popen(command, stdout=output, stderr=subprocess.STDOUT, env=env)
        _, status, usage = os.wait4(process.pid, 0)
        took = time.monotonic() - start
        code = os.waitstatus_to_exitcode(status)
        if code != 0:
            output.seek(0)
            raise SystemExit(f"failed ({code}): {' '.join(command[:6])} ...\n{output.read()[-2000:]}")
    return took, usage


def timed(command, env=None):
    """Wall time from launch to exit (and the rusage's peak memory, which counts this process's own: see
    peak_memory)."""
    took, usage = measured(command, env)
    return took, usage.ru_maxrss


def peak_memory(command, env=None):
    """Wall time and the command's own peak resident memory in KiB, as GNU time tells it. A child's rusage counts the
    memory of this process too, which the fork carried up to the exec: with this script's lists in it, more than the
    program's own."""
    with tempfile.NamedTemporaryFile("r") as report:
        took, _ = measured(["/usr/bin/time", "-f", "%M", "-o", report.name, *command], env)
        return took, int(report.read().split()[-1])


def build_program(source, build, host, ca, out):
    """The program at `out`, in a folder of its own with the module of its windows where there is one."""
    subprocess.run(["cmake", "-S", source, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DBAIXARXML_BUILD_TESTS=OFF", f"-DBAIXARXML_SERVER_HOST={host}",
                    f"-DBAIXARXML_CA_BUNDLE={ca}"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "--target", "baixar-xml"], check=True, stdout=subprocess.DEVNULL)
    Path(out).parent.mkdir(parents=True, exist_ok=True)
    shutil.copy(Path(build) / "src/app/baixar-xml", out)
    module = Path(build) / "src/app/baixar-xml-gui.so"
    if module.exists():
        shutil.copy(module, Path(out).parent)


def windows_path(path):
    """Wine maps the Linux root to drive Z:."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def build_windows_programs(source, build, host, ca):
    """baixar-xml.exe and the bare window with one fetch, cross-built with the same Windows libraries."""
    subprocess.run(["cmake", "-S", source, "-B", build, "-G", "Ninja",
                    f"--toolchain={Path(source) / 'cmake/mingw-w64-x86_64.cmake'}", "-DCMAKE_BUILD_TYPE=Release",
                    "-DBAIXARXML_BUILD_TESTS=OFF", "-DBAIXARXML_BENCH=ON", f"-DBAIXARXML_SERVER_HOST={host}",
                    f"-DBAIXARXML_CA_BUNDLE={windows_path(ca)}"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "--target", "baixar-xml", "bench-bare-fetch"], check=True,
                   stdout=subprocess.DEVNULL)
    return Path(build) / "src/app/baixar-xml.exe", Path(build) / "tools/benchmark/bench-bare-fetch.exe"


def wine_environment():
    """What cmake/wine-run sets, so that Wine is started directly and its own start-up is all either side pays."""
    deps = Path(os.environ.get("BAIXARXML_WINDOWS_DEPS", Path.home() / ".cache/baixar-xml/windows/current"))
    runtime = Path(subprocess.run(["x86_64-w64-mingw32-g++-posix", "-print-libgcc-file-name"], check=True,
                                  capture_output=True, text=True).stdout.strip()).parent
    env = dict(os.environ)
    env["WINEPATH"] = ";".join(windows_path(p) for p in (deps / "bin", runtime, "/usr/x86_64-w64-mingw32/lib"))
    return env


STAGES = ("start-up: Qt, both windows, the connectivity check, the file",
          "TLS, request and the body (checked beside it)", "end of the transfer", "file flushed to disk", "rest of the check, commit",
          "folder flushed, windows closed, exit")


def stage_times(command, trace):
    """One run's stages from its system calls, in seconds: strace traces only the few kinds that mark them
    (seccomp lets the others through untouched), so the run is only a little slower than untraced."""
    subprocess.run(["strace", "-f", "--seccomp-bpf", "-ttt", "-T", "-o", str(trace), "-e",
                    "trace=execve,connect,recvfrom,fsync,rename,exit_group"] + command,
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    start = transfer = socket_fd = None
    marks = {}
    for line in open(trace):
        pid, when, call = line.split(None, 2)
        when = float(when)
        start = when if start is None else start  # the program's own execve
        if call.startswith("connect(") and "AF_INET" in call and transfer is None:
            transfer, marks["connected"] = pid, when
            socket_fd = call[len("connect("):].split(",")[0]
        elif pid != transfer:
            if call.startswith("exit_group(0"):
                marks["exit"] = when
        elif call.startswith(f"recvfrom({socket_fd},") and "EAGAIN" not in call:
            if "flush" not in marks:
                marks["last byte"] = when
        elif call.startswith("fsync(") or "<... fsync resumed>" in call:
            marks.setdefault("flush", when)
            if "flushed" not in marks and "<... fsync resumed>" in call:
                marks["flushed"] = when
            elif "flushed" not in marks and not call.rstrip().endswith("<unfinished ...>"):
                marks["flushed"] = when + float(call.rsplit("<", 1)[1].rstrip(">\n "))  # -T: time spent
        elif call.startswith("rename("):
            marks["renamed"] = when
    order = [start, marks["connected"], marks["last byte"], marks["flush"], marks["flushed"], marks["renamed"],
             marks["exit"]]
    return [b - a for a, b in zip(order, order[1:])]


def print_targets(targets, heading=True):
    if heading:
        print("\nTargets")
    for line, met in targets:
        print(f"  {line}: {'met' if met else 'MISSED'}")


def paired(times, name, against):
    """The median of name's time over against's, run by run. The runs of one round follow each other, so this
    ratio is taken at the same moment of the machine's slow and fast spells, which a ratio of two medians is not."""
    return statistics.median(a / b for a, b in zip(times[name], times[against]))


def ms(seconds):
    return f"{seconds * 1000:8.0f} ms"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--tools", required=True, help="build folder with the development server and helpers")
    parser.add_argument("--work", required=True)
    parser.add_argument("--baseline-source", help="another checkout, measured beside this one")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--delay-ms", type=float, default=25)
    parser.add_argument("--windows", action="store_true", help="also the Windows program under Wine (a display and "
                        "a running Wine server are the caller's)")
    parser.add_argument("--nginx-only", action="store_true", help="only the rows against nginx")
    parser.add_argument("--windowed-only", action="store_true", help="only the windowed start's rows")
    parser.add_argument("--rerun-list", type=int, default=RERUN_LIST,
                        help="the length of the list run again with --skip-existing")
    args = parser.parse_args()
    work, tools, runs = Path(args.work), Path(args.tools), args.runs
    if args.nginx_only:
        print_targets(nginx_rows(args, work, runs))
        return

    sizes = {"20 KB": 20 * 1024, "2 MB": 2 * 1024 * 1024, "50 MB": 50 * 1024 * 1024}
    data = work / "data"
    for state in ("published", "pending"):
        (data / state / CNPJ).mkdir(parents=True, exist_ok=True)
    for label, size in sizes.items():
        write_document(data / "published" / CNPJ / (key(label, 0) + ".xml"), size)
    for road in ("ours-delayed", "ours-direct", "curl-delayed", "curl-direct"):
        for n in range(runs):
            write_document(data / "pending" / CNPJ / (key(road, n) + ".xml"), 20 * 1024)
    list_rounds = max(3, runs // 2)
    published_list = [key("list", n) for n in range(LIST_SIZE)]
    pending_lists = [[key(f"pend{r}", n) for n in range(LIST_SIZE)] for r in range(list_rounds)]
    pending_lists += [[key(f"cpend{r}", n) for n in range(LIST_SIZE)] for r in range(list_rounds)]  # for curl
    long_list = [key("long", n) for n in range(LONG_LIST_SIZE)]
    for k in published_list:
        write_document(data / "published" / CNPJ / (k + ".xml"), 20 * 1024)
    for keys in pending_lists:
        for k in keys:
            write_document(data / "pending" / CNPJ / (k + ".xml"), 20 * 1024)
    for k in long_list:
        write_document(data / "published" / CNPJ / (k + ".xml"), 1024)
    (data / "refused").write_text(REFUSED_CNPJ + "\n")

    ca = work / "ca.pem"
    server = subprocess.Popen([tools / "tools/devserver/baixar-xml-devserver", "--data", data, "--ca-out", ca],
                              stdout=subprocess.PIPE, text=True)
    try:
        line = server.stdout.readline()
        if not line.startswith("listening on localhost:"):
            raise SystemExit("the development server did not start")
        threading.Thread(target=lambda: [None for _ in server.stdout], daemon=True).start()  # its request log
        port = int(line.rsplit(":", 1)[1])
        relay = Relay(port)
        direct_host, relay_host = f"localhost:{port}", f"localhost:{relay.port}"

        programs = {"baixar-xml": work / "direct/baixar-xml"}
        build_program(args.source, work / "build", direct_host, ca, programs["baixar-xml"])
        build_program(args.source, work / "build", relay_host, ca, work / "relay/baixar-xml")
        if args.baseline_source:
            programs["baseline"] = work / "baseline/baixar-xml"
            build_program(args.baseline_source, work / "baseline-build", direct_host, ca, programs["baseline"])

        out = work / "out"
        out.mkdir(exist_ok=True)
        folder = str(out) + "/"
        if args.windowed_only:
            targets = windowed_rows(tools, programs, direct_host, ca, out, runs)
            if args.windows:
                targets.append(windows_target(windows_row(args, work, direct_host, ca, out, data, runs)))
            print_targets(targets)
            return

        def fetch_direct(label):
            k = key(label, 0)
            url = f"https://{direct_host}/_lib/file/doc/xml/{CNPJ}/{k}.xml"
            saved = out / (k + ".xml")
            commands = {name: [str(p), CNPJ, k, folder] for name, p in programs.items()}
            commands["curl -o"] = ["curl", "-s", "--cacert", str(ca), "-o", str(saved), url]
            commands["bare window + fetch"] = [str(tools / "tools/benchmark/bench-bare-fetch"), url, str(saved),
                                               str(ca)]
            return commands, saved

        print(f"Launch to exit, median of {runs} runs (peak memory of baixar-xml in brackets)")
        results, rounds = {}, {}
        for label, size in sizes.items():
            commands, saved = fetch_direct(label)
            times = {name: [] for name in commands}
            memory = []
            timed(commands["curl -o"])  # the server reads the document once, before any timing
            times["XML check alone"] = []
            for _ in range(runs):
                for name, command in commands.items():
                    took, rss = timed(command)
                    if not filecmp.cmp(saved, data / "published" / CNPJ / saved.name, shallow=False):
                        raise SystemExit(f"{name} did not save the {label} document")
                    saved.unlink()
                    times[name].append(took)
                memory.append(peak_memory(commands["baixar-xml"])[1])
                saved.unlink()
                times["XML check alone"].append(float(subprocess.run(
                    [tools / "tools/benchmark/bench-xml-check", data / "published" / CNPJ / saved.name],
                    check=True, capture_output=True, text=True).stdout))
            rounds[label] = times
            results[label] = {name: statistics.median(t) for name, t in times.items()}
            row = "  ".join(f"{name}: {ms(t).strip()}" for name, t in results[label].items())
            print(f"  {label:>6}  {row}  [{max(memory) / 1024:.0f} MiB]")
            results[label]["memory"] = max(memory) / 1024

        for label in ("2 MB", "50 MB"):
            print(f"\nWhere baixar-xml's time goes, {label} (median of each stage over the runs, from the system "
                  "calls of a traced run)")
            commands, saved = fetch_direct(label)
            per_stage = [[] for _ in STAGES]
            for _ in range(runs):
                for n, took in enumerate(stage_times(commands["baixar-xml"], work / "trace.txt")):
                    per_stage[n].append(took)
                saved.unlink()
            total = sum(statistics.median(t) for t in per_stage)
            for name, took in zip(STAGES, per_stage):
                print(f"  {ms(statistics.median(took))}  {100 * statistics.median(took) / total:3.0f} %  {name}")

        windowed = windowed_rows(tools, programs, direct_host, ca, out, runs)

        windows = None
        if args.windows:
            windows = windows_row(args, work, direct_host, ca, out, data, runs)

        delay = args.delay_ms / 1000
        print(f"\nFallback road (not found, query, second download) through a relay delaying each direction by "
              f"{args.delay_ms:g} ms; round trips = (time delayed - time undelayed) / {2 * args.delay_ms:g} ms, "
              f"plus one for each TCP connection opened")

        def ours(road, n):
            return [str(work / "relay/baixar-xml"), CNPJ, key(road, n), folder]

        def curls(road, n):
            k = key(road, n)
            base = f"https://{relay_host}"
            document_url = f"{base}/_lib/file/doc/xml/{CNPJ}/{k}.xml"
            plain = ["curl", "-s", "--cacert", str(ca), "-o"]
            return [plain + ["/dev/null", document_url],
                    plain + ["/dev/null", f"{base}/ConsultaDistDFe.php?cnpj={CNPJ}&chave={k}"],
                    plain + [str(out / (k + ".xml")), document_url]]

        fallback = {}
        for name, commands_of in (("baixar-xml", lambda road, n: [ours(road, n)]), ("3 x curl", curls)):
            prefix = "ours" if name == "baixar-xml" else "curl"
            medians = {}
            connections = []
            for setting, relay_delay in (("direct", 0.0), ("delayed", delay)):
                relay.delay = relay_delay
                road = f"{prefix}-{setting}"
                took = []
                for n in range(runs):
                    relay.connections = 0
                    took.append(sum(timed(c)[0] for c in commands_of(road, n)))
                    connections.append(relay.connections)
                    if not (out / (key(road, n) + ".xml")).exists():
                        raise SystemExit(f"{name} did not save the document on the fallback road")
                medians[setting] = statistics.median(took)
            opened = statistics.median(connections)
            trips = (medians["delayed"] - medians["direct"]) / (2 * delay) + opened
            fallback[name] = trips
            print(f"  {name:>10}: {ms(medians['delayed']).strip()} delayed, {ms(medians['direct']).strip()} "
                  f"undelayed, {opened:g} connections: {trips:.1f} round trips")

        lists = list_rows(work, direct_host, ca, out, programs["baixar-xml"], published_list, pending_lists, long_list,
                          list_rounds)
        against_nginx = nginx_rows(args, work, runs)

        big, small = results["50 MB"], results["20 KB"]
        startup = max(0.0, small["bare window + fetch"] - small["curl -o"])
        bound = 1.2 * max(big["curl -o"], big["XML check alone"]) + startup
        print("\nTargets")
        # Run by run: the program against the bare window and the check of its own round.
        mid = rounds["2 MB"]
        mid["bare window + check"] = [a + b for a, b in zip(mid["bare window + fetch"], mid["XML check alone"])]
        ratio = paired(mid, "baixar-xml", "bare window + check")
        print(f"  2 MB within 1.2 x (bare window + XML check alone), run by run: {ratio:.2f} x: "
              f"{'met' if ratio <= 1.2 else 'MISSED'}")
        print(f"  50 MB within 1.2 x max(curl -o, XML check alone) + bare window start-up ({ms(startup).strip()}): "
              f"{ms(big['baixar-xml']).strip()} <= {ms(bound).strip()}: "
              f"{'met' if big['baixar-xml'] <= bound else 'MISSED'}")
        print(f"  50 MB peak memory under 60 MiB: {big['memory']:.0f} MiB: "
              f"{'met' if big['memory'] < 60 else 'MISSED'}")
        print(f"  Fallback at least 2 round trips fewer than 3 x curl: {fallback['baixar-xml']:.1f} vs "
              f"{fallback['3 x curl']:.1f}: {'met' if round(fallback['baixar-xml']) <= round(fallback['3 x curl']) - 2 else 'MISSED'}")
        ratio = paired(lists, "one start", "curl --parallel")
        print(f"  {LIST_SIZE} documents in one start within 1.3 x one curl with up to 4 transfers at once (run by run): "
              f"{ratio:.2f} x: {'met' if ratio <= 1.3 else 'MISSED'}")
        ratio = paired(lists, f"{LIST_SIZE} starts", "one start")
        print(f"  one start at least 10 x faster than {LIST_SIZE} starts (run by run): {ratio:.1f} x: "
              f"{'met' if ratio >= 10 else 'MISSED'}")
        ratio = paired(lists, "one start, fallback road", "one start")
        print(f"  the fallback road for {LIST_SIZE} documents within 2 x the direct road (run by run): {ratio:.2f} x: "
              f"{'met' if ratio <= 2 else 'MISSED'} (curl on the same roads, four processes: "
              f"{paired(lists, '4 curls, fallback road', '4 curls'):.2f} x)")
        ratio = paired(lists, f"{TRACED_LIST_SIZE}, traced", f"{TRACED_LIST_SIZE}, untraced")
        print(f"  a list of {TRACED_LIST_SIZE} traced within 1.2 x the same list untraced (run by run): {ratio:.2f} x: "
              f"{'met' if ratio <= 1.2 else 'MISSED'}")
        memory = max(lists["long list memory"])
        print(f"  peak memory for a list of {LONG_LIST_SIZE} documents under 60 MiB: {memory:.0f} MiB: "
              f"{'met' if memory < 60 else 'MISSED'}")
        memory = max(lists["refused list memory"])
        print(f"  peak memory for a list of {LONG_LIST_SIZE} refused with 256 KiB bodies under 60 MiB: {memory:.0f} MiB: "
              f"{'met' if memory < 60 else 'MISSED'}")
        print_targets(windowed + against_nginx, heading=False)
        if windows:
            print_targets([windows_target(windows)], heading=False)
        if "baseline" in small:
            ratio = paired(rounds["20 KB"], "baixar-xml", "baseline")
            print(f"  20 KB no slower than the baseline (run by run): {ratio:.2f} x: "
                  f"{'met' if ratio <= 1.05 else 'MISSED'} (5 % for noise)")
    finally:
        server.terminate()
        server.wait()


def windowed_rows(tools, programs, host, ca, out, runs):
    """The windowed start for 20 KB against the bare window that also shows a wait window and flushes its file and
    folder, on an X server with no other client (which resets itself when its last client leaves) and on one with
    two other clients. Returns the targets."""
    k = key("20 KB", 0)
    url = f"https://{host}/_lib/file/doc/xml/{CNPJ}/{k}.xml"
    saved = out / (k + ".xml")
    bare_tool = str(tools / "tools/benchmark/bench-bare-fetch")
    commands = {name: [str(p), CNPJ, k, str(out) + "/"] for name, p in programs.items()}
    commands["bare + wait window + flush"] = [bare_tool, url, str(saved), str(ca), "wait"]
    print(f"\nThe windowed start, 20 KB, against the bare window with a wait window and a flushed file "
          f"(median of {runs} runs)")
    times = {}
    for setting in ("alone on the X server", "beside two other clients"):
        others = []
        if setting != "alone on the X server":
            others = [subprocess.Popen([bare_tool, url, os.devnull, str(ca), "hold"]) for _ in range(2)]
            time.sleep(1)  # connected and shown
        try:
            for _ in range(runs):
                for name, command in commands.items():
                    took, _ = timed(command)
                    if not saved.exists():
                        raise SystemExit(f"{name} did not save the document")
                    saved.unlink()
                    times.setdefault(setting, {}).setdefault(name, []).append(took)
        finally:
            for other in others:
                other.terminate()
                other.wait()
        row = "  ".join(f"{name}: {ms(statistics.median(t)).strip()}" for name, t in times[setting].items())
        print(f"  {setting:>25}  {row}")
    targets = []
    for setting, each in times.items():
        r = paired(each, "baixar-xml", "bare + wait window + flush")
        targets.append((f"the windowed start of 20 KB {setting} within 1.10 x the bare window with a wait window "
                        f"and a flushed file (run by run): {r:.2f} x", r <= 1.10))
    return targets


def curl_roads(host, ca, out, keys, fallback):
    """Four curl processes at once, each fetching a quarter of the keys in turn: the direct road, or the fallback
    road as the program walks it within four connections (the download on a connection given up after its answer,
    the query on a connection of its own, IPv4 and "Connection: close", the second download on a new one). The
    wall time of the four."""
    url = f"https://{host}/_lib/file/doc/xml/{CNPJ}/{{}}.xml"
    query = f"https://{host}/ConsultaDistDFe.php?cnpj={CNPJ}&chave={{}}"
    own_connection = ["--connect-to", f"{host}:127.0.0.1:{host.rsplit(':', 1)[1]}"]  # not the kept one
    commands = []
    for quarter in (keys[i::4] for i in range(4)):
        transfers = []
        for k in quarter:
            saved = ["-o", str(out / (k + ".xml")), url.format(k)]
            if fallback:
                transfers += [["-H", "Connection: close", "-o", os.devnull, url.format(k)],
                              own_connection + ["-4", "-H", "Connection: close", "-o", os.devnull, query.format(k)]]
            transfers.append(saved)
        command = ["curl"]
        for i, transfer in enumerate(transfers):
            command += (["--next"] if i else []) + ["-s", "--cacert", str(ca)] + transfer
        commands.append(command)
    settled()
    start = time.monotonic()
    processes = [subprocess.Popen(c, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) for c in commands]
    if any(p.wait() != 0 for p in processes):
        raise SystemExit("curl failed on a list's road")
    return time.monotonic() - start


def list_rows(work, host, ca, out, program, published, pending_lists, long_list, rounds):
    """A list of documents in one unattended start, beside one curl fetching the same addresses with up to four
    transfers at once and beside one unattended start per document; the same list on the fallback road; and the
    peak memory for a long list. Returns each one's times, round by round."""
    print(f"\nLists in one unattended start, {len(published)} documents of 20 KB, median of {rounds} rounds")
    folder = str(out) + "/"

    def list_file(name, keys):
        path = work / name
        path.write_text("".join(k + "\n" for k in keys))
        return path

    def check_and_clear(keys, what):
        for k in keys:
            saved = out / (k + ".xml")
            if not saved.exists():
                raise SystemExit(f"{what} did not save {k}")
            saved.unlink()

    url = f"https://{host}/_lib/file/doc/xml/{CNPJ}/{{}}.xml"
    ours = [str(program), "--unattended", "--list", str(list_file("list.txt", published)), CNPJ, folder]
    curl = ["curl", "-s", "--cacert", str(ca), "--parallel", "--parallel-max", "4"]
    for k in published:
        curl += [url.format(k), "-o", str(out / (k + ".xml"))]
    times = {"one start": [], "curl --parallel": [], f"{len(published)} starts": [], "one start, fallback road": [],
             "4 curls": [], "4 curls, fallback road": [], "long list memory": []}
    for r in range(rounds):
        for name, command in (("one start", ours), ("curl --parallel", curl)):
            times[name].append(timed(command)[0])
            check_and_clear(published, name)
        took = 0.0
        for k in published:
            took += timed([str(program), "--unattended", CNPJ, k, folder])[0]
        times[f"{len(published)} starts"].append(took)
        check_and_clear(published, "one start per document")
        fallback = pending_lists[r]
        times["one start, fallback road"].append(
            timed([str(program), "--unattended", "--list", str(list_file("pending.txt", fallback)), CNPJ, folder])[0])
        check_and_clear(fallback, "the fallback list")
        times["4 curls"].append(curl_roads(host, ca, out, published, False))
        check_and_clear(published, "4 curls")
        fallback = pending_lists[rounds + r]
        times["4 curls, fallback road"].append(curl_roads(host, ca, out, fallback, True))
        check_and_clear(fallback, "4 curls on the fallback road")
    # The trace on, for a list of a thousand (the long list's first): beside the same list without it, round by round.
    thousand = long_list[:TRACED_LIST_SIZE]
    thousand_file = list_file("thousand.txt", thousand)
    trace_file = work / "trace.log"
    untraced, traced = f"{TRACED_LIST_SIZE}, untraced", f"{TRACED_LIST_SIZE}, traced"
    times[untraced], times[traced] = [], []
    for r in range(rounds):
        times[untraced].append(timed([str(program), "--unattended", "--list", str(thousand_file), CNPJ, folder])[0])
        check_and_clear(thousand, "the list of a thousand")
        times[traced].append(timed([str(program), "--unattended", "--trace", str(trace_file), "--list",
                                    str(thousand_file), CNPJ, folder])[0])
        check_and_clear(thousand, "the list of a thousand, traced")
        trace_file.unlink()
    took, rss = peak_memory([str(program), "--unattended", "--list", str(list_file("long.txt", long_list)), CNPJ,
                             folder])
    check_and_clear(long_list, "the long list")
    times["long list memory"].append(rss / 1024)
    # The same length refused, each query's answer a 256 KiB body: a told outcome is kept by nobody.
    refused_took, refused_rss = peak_memory([str(program), "--unattended", "--list", str(list_file("refused.txt", long_list)),
                                       REFUSED_CNPJ, folder])
    times["refused list memory"] = [refused_rss / 1024]
    for name, t in times.items():
        if not name.endswith("list memory"):
            print(f"  {name:>26}: {ms(statistics.median(t)).strip()}")
    print(f"  {len(long_list)} documents of 1 KB: {ms(took).strip()}, peak memory {rss / 1024:.0f} MiB")
    print(f"  {len(long_list)} documents refused with 256 KiB bodies: {ms(refused_took).strip()}, "
          f"peak memory {refused_rss / 1024:.0f} MiB")
    return times


NGINX_LISTS = (100, 1000)


def nginx_config(root, port, docs):
    """nginx serving the documents over TLS 1.3 with keep-alive, its log telling each request's connection and whether
    its TLS session was resumed."""
    return f"""daemon off;
master_process off;  # one process, as whoever starts it: the work folder is its alone
pid {root}/nginx.pid;
error_log {root}/error.log;
events {{ worker_connections 512; }}
http {{
    log_format reused '$connection $ssl_session_reused';
    access_log {root}/access.log reused;
    client_body_temp_path {root}/body;
    proxy_temp_path {root}/proxy;
    fastcgi_temp_path {root}/fastcgi;
    uwsgi_temp_path {root}/uwsgi;
    scgi_temp_path {root}/scgi;
    keepalive_requests 100000;
    server {{
        listen 127.0.0.1:{port} ssl;
        server_name localhost;
        ssl_certificate {root}/server.pem;
        ssl_certificate_key {root}/server.key;
        ssl_protocols TLSv1.3;
        location /_lib/file/doc/xml/ {{ alias {docs}/; }}
        # For the memory rows: one small document for every key, made for its key, so that no disk holds them.
        location ~ "^/_lib/file/doc/xml/{MEMORY_CNPJ}/([0-9]{{44}})\.xml$" {{
            default_type application/xml;
            return 200 '<?xml version="1.0"?><nfeProc versao="4.00"><NFe><infNFe Id="NFe$1"/></NFe></nfeProc>';
        }}
    }}
}}
"""


def make_identity(root):
    """A CA made for this run and a certificate for localhost it signed."""
    def openssl(*arguments):
        subprocess.run(["openssl", *arguments], check=True, cwd=root, capture_output=True)
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", "ca.key",
            "-out", "ca.pem", "-days", "2", "-subj", "/CN=bench CA", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", "server.key", "-out",
            "server.csr", "-subj", "/CN=localhost")
    (root / "server.ext").write_text("subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out",
            "server.pem", "-days", "2", "-extfile", "server.ext")
    return root / "ca.pem"


def timed_cpu(command):
    """Wall time from launch to exit and the processor time (user + system) the command and its children took."""
    took, usage = measured(command)
    return took, usage.ru_utime + usage.ru_stime


def handshakes(log, since):
    """From the access log's lines after `since`: connections, and how many of them made a full TLS handshake."""
    seen = {}
    with open(log) as lines:
        for line in lines.readlines()[since:]:
            connection, reused = line.split()[:2]
            seen.setdefault(connection, reused == "r")
    return len(seen), sum(1 for resumed in seen.values() if not resumed)


FLUSH_CALLS = ("fsync", "fdatasync", "syncfs", "sync_file_range", "sync", "msync")


def system_calls(command, report):
    """One run of the command under `strace -f -c`: how many calls of each kind it and its children made."""
    settled()
    subprocess.run(["strace", "-f", "-c", "-o", str(report)] + command, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    counts = {}
    for line in open(report):
        fields = line.split()
        if len(fields) >= 5 and fields[-1].isidentifier() and fields[3].isdigit():
            counts[fields[-1]] = int(fields[3])
        elif len(fields) == 4 and fields[-1].isidentifier() and fields[3 - 1].isdigit():
            counts[fields[-1]] = int(fields[2])  # a line without usecs/call
    return counts


def flushes(counts):
    return sum(counts.get(call, 0) for call in FLUSH_CALLS)


def log_length(log):
    return sum(1 for _ in open(log)) if log.exists() else 0


def nginx_rows(args, work, rounds):
    """Lists of 100 and 1,000 documents of 20 KB and one of 2 MB from nginx (TLS 1.3, keep-alive), beside curl with
    up to four transfers at once, curl followed by `sync` of its files and their folder (the program's durability),
    and `curl -o`: times, processor time per document, and the TLS handshakes the server saw."""
    if not shutil.which("nginx"):
        raise SystemExit("nginx is not installed")
    root = work / "nginx"
    docs = root / "docs" / CNPJ
    docs.mkdir(parents=True)
    ca = make_identity(root)
    keys = {n: [key(f"ngx{n}", i) for i in range(n)] for n in NGINX_LISTS}
    for n, listed in keys.items():
        for k in listed:
            write_document(docs / (k + ".xml"), 20 * 1024)
    big = key("ngxbig", 0)
    write_document(docs / (big + ".xml"), 2 * 1024 * 1024)
    huge, small = key("ngxhuge", 0), keys[NGINX_LISTS[0]][0]
    write_document(docs / (huge + ".xml"), 50 * 1024 * 1024)
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    (root / "nginx.conf").write_text(nginx_config(root, port, root / "docs"))
    server = subprocess.Popen(["nginx", "-p", str(root), "-c", str(root / "nginx.conf"), "-e", str(root / "error.log")],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.05)
        host = f"localhost:{port}"
        programs = {"baixar-xml": work / "nginx-program/baixar-xml"}
        build_program(args.source, work / "build", host, ca, programs["baixar-xml"])
        if args.baseline_source:
            programs["baseline"] = work / "nginx-baseline/baixar-xml"
            build_program(args.baseline_source, work / "baseline-build", host, ca, programs["baseline"])
        out = work / "nginx-out"
        out.mkdir()
        log = root / "access.log"
        url = f"https://{host}/_lib/file/doc/xml/{CNPJ}/{{}}.xml"
        made = iter(range(1_000_000))

        def fresh_folder():
            """A new empty folder for each command timed, kept until the rows are measured. Removing the last
            command's thousand files just before the next command starts would make ext4 without a journal skip
            every inode deleted in the last minutes at each new file, a search that several threads creating files
            at once pay many times over, contending for the device's block lookups."""
            target = out / str(next(made))
            target.mkdir()
            return target

        def check_saved(target, listed, what):
            for k in listed:
                if not (target / (k + ".xml")).exists():
                    raise SystemExit(f"{what} did not save {k}")

        def list_command(name, list_file, listed, target):
            if name in programs:
                return [str(programs[name]), "--unattended", "--list", str(list_file), CNPJ, str(target) + "/"]
            curl = ["curl", "-s", "--cacert", str(ca), "--parallel", "--parallel-max", "4"]
            for k in listed:
                curl += [url.format(k), "-o", str(target / (k + ".xml"))]
            if name == "curl --parallel":
                return curl
            # curl, then every file and the folder flushed as the program flushes them.
            return ["sh", "-c", '"$@" && sync "$0"/*.xml "$0"', str(target)] + curl

        print(f"\nAgainst nginx (TLS 1.3, keep-alive, documents of 20 KB; median of {rounds} rounds, the program's time "
              "over its comparison's round by round; each command into a new folder)")
        times, cpu, seen = {}, {}, {}
        names = list(programs) + ["curl --parallel", "curl + sync"]
        for n, listed in keys.items():
            list_file = work / f"nginx-list-{n}.txt"
            list_file.write_text("".join(k + "\n" for k in listed))
            for name in names:
                target = fresh_folder()
                timed_cpu(list_command(name, list_file, listed, target))  # the server's page cache, the first run's costs
                check_saved(target, listed, name)
            for _ in range(rounds):
                for name in names:
                    target = fresh_folder()
                    before = log_length(log)
                    took, used = timed_cpu(list_command(name, list_file, listed, target))
                    check_saved(target, listed, name)
                    times.setdefault((n, name), []).append(took)
                    cpu.setdefault((n, name), []).append(used / n)
                    seen[(n, name)] = handshakes(log, before)
            for name in names:
                connections, full = seen[(n, name)]
                print(f"  list of {n:>4}, {name:>15}: {ms(statistics.median(times[(n, name)])).strip():>8}, "
                      f"processor {statistics.median(cpu[(n, name)]) * 1e6:5.0f} us a document, "
                      f"{connections} connections, {full} full TLS handshakes")
        # The flushes and the hand-offs between threads a document, from one traced run of the list of 1,000.
        calls = {}
        n = NGINX_LISTS[-1]
        for name in list(programs) + ["curl + sync"]:
            target = fresh_folder()
            calls[(n, name)] = system_calls(list_command(name, work / f"nginx-list-{n}.txt", keys[n], target),
                                            work / "strace.txt")
            check_saved(target, keys[n], name)
            each = calls[(n, name)]
            print(f"  list of {n:>4}, {name:>15}: {flushes(each) / n:.2f} flushes a document ("
                  + ", ".join(f"{c} {each[c] / n:.2f}" for c in FLUSH_CALLS if each.get(c)) +
                  f"), futex {each.get('futex', 0) / n:.1f}, linkat {each.get('linkat', 0) / n:.2f}, "
                  f"rename {each.get('rename', 0) / n:.2f}, flock {each.get('flock', 0) / n:.2f} a document")
        # Memory and time a document against the list's length: small documents nginx makes for every key.
        memory_rounds = max(1, min(rounds, 3))
        peaks, walls = {}, {}
        for n in MEMORY_LISTS:
            (work / f"nginx-memory-{n}.txt").write_text("".join(key("mem", i) + "\n" for i in range(n)))
        for _ in range(memory_rounds):
            for n in MEMORY_LISTS:
                # Into a new folder, none removed meanwhile (see fresh_folder): the files stay until the end.
                target = fresh_folder()
                took, peak = peak_memory([str(programs["baixar-xml"]), "--unattended", "--list",
                                          str(work / f"nginx-memory-{n}.txt"), MEMORY_CNPJ, str(target) + "/"])
                saved = sum(1 for _ in target.iterdir())
                if saved != n:
                    raise SystemExit(f"the memory list of {n} saved {saved}")
                peaks.setdefault(n, []).append(peak * 1024)
                walls.setdefault(n, []).append(took / n)
        for n in MEMORY_LISTS:
            print(f"  list of {n:>7} small documents: peak {statistics.median(peaks[n]) / 2**20:.1f} MiB, "
                  f"{statistics.median(walls[n]) * 1e6:.0f} us a document")
        # A list run to its end, then run again with --skip-existing: every document is in its file, and none may be
        # asked of the server (its access log says what was).
        rerun_n = args.rerun_list
        rerun_file = work / f"nginx-rerun-{rerun_n}.txt"
        rerun_file.write_text("".join(key("rerun", i) + "\n" for i in range(rerun_n)))
        first_runs, reruns, rerun_requests = [], [], []
        for _ in range(memory_rounds):
            target = fresh_folder()
            first = [str(programs["baixar-xml"]), "--unattended", "--list", str(rerun_file), MEMORY_CNPJ,
                     str(target) + "/"]
            first_runs.append(timed_cpu(first)[0])
            if sum(1 for _ in target.iterdir()) != rerun_n:
                raise SystemExit(f"the list of {rerun_n} to run again did not save them all")
            before = log_length(log)
            reruns.append(timed_cpu(first[:2] + ["--skip-existing"] + first[2:])[0])
            rerun_requests.append(log_length(log) - before)
        rerun_ratio = statistics.median(b / a for a, b in zip(first_runs, reruns))
        print(f"  list of {rerun_n} small documents: {ms(statistics.median(first_runs)).strip()}, run again with "
              f"--skip-existing {ms(statistics.median(reruns)).strip()} and {max(rerun_requests)} requests")
        # A group's cost: processor time and flushes a document, a list of 10,000 small documents on the disk the
        # tests run on (this benchmark's work folder is in the same temporary folder).
        group_n = MEMORY_LISTS[0]
        group_list = work / f"nginx-memory-{group_n}.txt"
        group_cpu = {}
        for _ in range(memory_rounds):
            for name in programs:
                target = fresh_folder()
                _, used = timed_cpu([str(programs[name]), "--unattended", "--list", str(group_list), MEMORY_CNPJ,
                                     str(target) + "/"])
                group_cpu.setdefault(name, []).append(used / group_n)
        for name in programs:
            target = fresh_folder()
            each = system_calls([str(programs[name]), "--unattended", "--list", str(group_list), MEMORY_CNPJ,
                                 str(target) + "/"], work / "strace.txt")
            calls[(group_n, name)] = each
            print(f"  list of {group_n} small documents in {tempfile.gettempdir()}, {name}: processor "
                  f"{statistics.median(group_cpu[name]) * 1e6:.0f} us a document, {flushes(each) / group_n:.2f} flushes "
                  f"a document, futex {each.get('futex', 0) / group_n:.1f}")
        small_n, large_n = MEMORY_LISTS
        per_document = ((statistics.median(peaks[large_n]) - statistics.median(peaks[small_n])) /
                        (large_n - small_n))
        growth = statistics.median(walls[large_n]) / statistics.median(walls[small_n])
        # The XML check alone, a document's share of the program's own work beside curl's.
        check_20k = statistics.median(float(subprocess.run(
            [Path(args.tools) / "tools/benchmark/bench-xml-check", docs / (keys[NGINX_LISTS[0]][0] + ".xml")],
            check=True, capture_output=True, text=True).stdout) for _ in range(max(rounds, 3)))
        check_2m = statistics.median(float(subprocess.run(
            [Path(args.tools) / "tools/benchmark/bench-xml-check", docs / (big + ".xml")],
            check=True, capture_output=True, text=True).stdout) for _ in range(max(rounds, 3)))
        print(f"  the XML check alone: {check_20k * 1e6:.0f} us for 20 KB, {ms(check_2m).strip()} for 2 MB")

        # The same documents as files already in their folder, checked as --skip-existing checks them (read from
        # the page cache, as a rerun finds the files a first run left), beside the check alone over the same bytes in
        # memory as a download makes it, its key expected: both in one process, in turns (bench-standing-check).
        standing_rows = {}
        for label, k in (("20 KB", keys[NGINX_LISTS[0]][0]), ("2 MB", big)):
            pairs = [tuple(map(float, subprocess.run(
                [Path(args.tools) / "tools/benchmark/bench-standing-check", docs / (k + ".xml"), k],
                check=True, capture_output=True, text=True).stdout.split())) for _ in range(max(rounds, 3))]
            standing_rows[label] = (statistics.median(b for _, b in pairs), statistics.median(a for a, _ in pairs),
                                    statistics.median(b / a for a, b in pairs))
            print(f"  the check of a file already there, {label}: {standing_rows[label][0] * 1e6:.0f} us, the check "
                  f"alone with its key {standing_rows[label][1] * 1e6:.0f} us")

        singles = list(programs) + ["curl -o"]
        for _ in range(rounds):
            for name in singles:
                target = fresh_folder()
                if name in programs:
                    command = [str(programs[name]), "--unattended", CNPJ, big, str(target) + "/"]
                else:
                    command = ["curl", "-s", "--cacert", str(ca), "-o", str(target / (big + ".xml")), url.format(big)]
                took, _ = timed_cpu(command)
                check_saved(target, [big], name)
                times.setdefault(("2 MB", name), []).append(took)
        for name in singles:
            print(f"  one document of 2 MB, {name:>10}: {ms(statistics.median(times[('2 MB', name)])).strip()}")

        # The windowed start of 50 MB against its limit: the larger of curl -o and the check alone, plus the bare
        # window's start-up (its 20 KB time less curl -o's).
        check_50m = float(subprocess.run([Path(args.tools) / "tools/benchmark/bench-xml-check", docs / (huge + ".xml")],
                                         check=True, capture_output=True, text=True).stdout)
        bare_tool = str(Path(args.tools) / "tools/benchmark/bench-bare-fetch")
        for _ in range(rounds):
            for label, k in (("20 KB", small), ("50 MB", huge)):
                for name in ["baixar-xml", "bare window", "curl -o"]:
                    if label == "20 KB" and name == "baixar-xml":
                        continue
                    target = fresh_folder()
                    saved = target / (k + ".xml")
                    if name == "baixar-xml":
                        command = [str(programs[name]), CNPJ, k, str(target) + "/"]
                    elif name == "bare window":
                        command = [bare_tool, url.format(k), str(saved), str(ca)]
                    else:
                        command = ["curl", "-s", "--cacert", str(ca), "-o", str(saved), url.format(k)]
                    took, _ = timed_cpu(command)
                    check_saved(target, [k], name)
                    times.setdefault((label, name), []).append(took)
        windowed_50m = [(p - max(0.0, b - c)) / max(c50, check_50m) for p, b, c, c50 in
                        zip(times[("50 MB", "baixar-xml")], times[("20 KB", "bare window")], times[("20 KB", "curl -o")],
                            times[("50 MB", "curl -o")])]
        print(f"  the windowed start of 50 MB: {ms(statistics.median(times[('50 MB', 'baixar-xml')])).strip()}, curl -o "
              f"{ms(statistics.median(times[('50 MB', 'curl -o')])).strip()}, the check alone {ms(check_50m).strip()}, "
              f"the bare window's start-up "
              f"{ms(statistics.median(times[('20 KB', 'bare window')]) - statistics.median(times[('20 KB', 'curl -o')])).strip()}")

        def ratio(a, b):
            return statistics.median(x / y for x, y in zip(times[a], times[b]))

        def cpu_ratio(a, b):
            return statistics.median(cpu[a]) / statistics.median(cpu[b])

        targets = []
        for n in NGINX_LISTS:
            r = ratio((n, "baixar-xml"), (n, "curl --parallel"))
            targets.append((f"a list of {n} within 1.15 x curl --parallel --parallel-max 4 (run by run): {r:.2f} x",
                            r <= 1.15))
            r = ratio((n, "baixar-xml"), (n, "curl + sync"))
            line = f"a list of {n} against curl + sync (run by run): {r:.2f} x"
            if "baseline" in programs:
                b = ratio((n, "baseline"), (n, "curl + sync"))
                targets.append((line + f", no slower than the baseline's {b:.2f} x (5 % for noise)", r <= b * 1.05))
            else:
                print(f"  {line} (with --baseline: no slower than the baseline)")
            # Against the same work: curl with the same durability, plus the check alone.
            r = statistics.median(cpu[(n, "baixar-xml")]) / (statistics.median(cpu[(n, "curl + sync")]) + check_20k)
            targets.append((f"processor time a document, list of {n}, within 1.25 x (curl + sync's, plus the XML "
                            f"check alone's): {r:.2f} x", r <= 1.25))
            _, full = seen[(n, "baixar-xml")]
            targets.append((f"one full TLS handshake for a list of {n} (nginx's $ssl_session_reused): {full}",
                            full == 1))
        r = statistics.median(x / (y + check_2m) for x, y in zip(times[("2 MB", "baixar-xml")], times[("2 MB", "curl -o")]))
        targets.append((f"one unattended document of 2 MB within 1.1 x (curl -o plus the XML check alone) (run by "
                        f"run): {r:.2f} x", r <= 1.1))
        r = statistics.median(windowed_50m)
        targets.append((f"the windowed start of 50 MB within 1.2 x its limit (the larger of curl -o and the check "
                        f"alone, plus the bare window's start-up; run by run): {r:.2f} x", r <= 1.2))
        n = NGINX_LISTS[-1]
        per = flushes(calls[(n, "baixar-xml")]) / n
        targets.append((f"flushes a document, a list of {n}, at most 1.2 (fsync, fdatasync, syncfs, sync_file_range): "
                        f"{per:.2f} (curl + sync: {flushes(calls[(n, 'curl + sync')]) / n:.2f})", per <= 1.2))
        per = flushes(calls[(group_n, "baixar-xml")]) / group_n
        targets.append((f"flushes a document, a list of {group_n} small documents, at most 1.2: {per:.2f}, processor "
                        f"{statistics.median(group_cpu['baixar-xml']) * 1e6:.0f} us a document", per <= 1.2))
        targets.append((f"memory a document, lists of {large_n} and {small_n} (peak over peak, over the "
                        f"difference): {per_document:.0f} bytes, at most 64", per_document <= 64))
        targets.append((f"time a document, a list of {large_n} over one of {small_n}: {growth:.2f} x, within 1.1 "
                        f"(no growth with the list)", growth <= 1.1))
        targets.append((f"a list of {rerun_n} run again with --skip-existing within a fifth of its first run's time "
                        f"(run by run): {rerun_ratio:.2f} x", rerun_ratio <= 0.2))
        targets.append((f"a list of {rerun_n} run again with --skip-existing makes no request (nginx's log): "
                        f"{max(rerun_requests)}", max(rerun_requests) == 0))
        for label, (_, _, r) in standing_rows.items():
            targets.append((f"the check of a file already there, {label}, within the XML check alone's with its key "
                            f"(5 % for noise): {r:.2f} x", r <= 1.05))
        return targets
    finally:
        server.terminate()
        server.wait()


def windows_target(times):
    ratio = paired(times, "baixar-xml.exe", "bare window + fetch")
    return f"Windows, 20 KB within 1.10 x the bare window under Wine (run by run): {ratio:.2f} x", ratio <= 1.1


def windows_row(args, work, host, ca, out, data, runs):
    """Launch to exit for 20 KB under Wine, the program against the bare window built with the same libraries;
    returns the times of each round."""
    program, bare = build_windows_programs(args.source, work / "windows-build", host, ca)
    env = wine_environment()
    k = key("20 KB", 0)
    saved = out / (k + ".xml")
    url = f"https://{host}/_lib/file/doc/xml/{CNPJ}/{k}.xml"
    bare_fetch = ["wine", str(bare), url, windows_path(saved), windows_path(ca)]
    commands = {"baixar-xml.exe": ["wine", str(program), CNPJ, k, windows_path(out) + "\\"]}
    if args.baseline_source:
        baseline, _ = build_windows_programs(args.baseline_source, work / "windows-baseline-build", host, ca)
        commands["baseline"] = ["wine", str(baseline), CNPJ, k, windows_path(out) + "\\"]
    commands["bare window + fetch"] = bare_fetch
    commands["the same reading the system's roots"] = bare_fetch + ["system"]
    times = {name: [] for name in commands}
    for command in commands.values():  # Wine's own first start, paid once
        timed(command, env)
        saved.unlink()
    for _ in range(runs):
        for name, command in commands.items():
            took, _ = timed(command, env)
            if not filecmp.cmp(saved, data / "published" / CNPJ / saved.name, shallow=False):
                raise SystemExit(f"{name} did not save the document under Wine")
            saved.unlink()
            times[name].append(took)
    medians = {name: statistics.median(t) for name, t in times.items()}
    row = "  ".join(f"{name}: {ms(t).strip()}" for name, t in medians.items())
    print(f"  Windows, under Wine, 20 KB  {row}")
    # The program verifies with the system's roots, which Wine imports from the host's at a process's first
    # opening of its root store: against the bare window doing the same, that import is on both sides.
    ratios = {"over the bare window": paired(times, "baixar-xml.exe", "bare window + fetch"),
              "over the same reading the system's roots": paired(times, "baixar-xml.exe",
                                                                  "the same reading the system's roots")}
    if "baseline" in times:
        ratios["over the baseline"] = paired(times, "baixar-xml.exe", "baseline")
    print("    run by run, median: " + "  ".join(f"{name} {r:.2f} x" for name, r in ratios.items()))
    return times


if __name__ == "__main__":
    main()
