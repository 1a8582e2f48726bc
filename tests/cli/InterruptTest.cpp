#include "ChildProcess.h"

#include "LocalhostIdentity.h"
#include "TempDir.h"
#include "TlsServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace testing_support;

extern char** environ;

// An unattended list ended from outside while a document is under way: what was saved stays whole, nothing
// partial is left, and (unless the end cannot be caught) the output names every document not fetched.
namespace {

struct SignalCase {
    const char* name;
    int signalNumber;
    bool caught;
    bool namedFiles = false; // a folder without unnamed temporary files (a network share): the fault shim's
    bool twice = false;      // a second one once the first has been handled, which ends the process at once
};

void PrintTo(const SignalCase& c, std::ostream* out) {
    *out << c.name;
}

std::string keyOf(int index) {
    return "3526000000" + std::to_string(index);
}

std::string documentOf(const std::string& key) {
    return "<?xml version=\"1.0\"?><nfeProc versao=\"4.00\"><NFe><infNFe Id=\"NFe" + key + "\"/></NFe></nfeProc>";
}

class ListInterruption : public testing::TestWithParam<SignalCase> {
protected:
    std::atomic<int> stalled{0}; // before the server that counts them, which is stopped first
    // The bodies of the documents after the second never end: every document left is held in flight.
    TlsServer server{
        localhostIdentity().certificate, [this](const std::string& request) {
            const std::string target = requestTarget(request);
            const std::string key = target.substr(target.rfind('/') + 1, 11);
            if (key != keyOf(1) && key != keyOf(2)) {
                ++stalled;
                return Reply{"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n<?xml version=\"1.0\"?>", true};
            }
            return Reply::keptAlive(200, documentOf(key));
        }};
    TempDir folder, lists;
};

TEST_P(ListInterruption, EndsWithWhatWasSavedAndNamesWhatWasNot) {
    const auto list = lists.path() / "notas.txt";
    writeFile(list, keyOf(1) + "\n" + keyOf(2) + "\n" + keyOf(3) + "\n" + keyOf(4) + "\n" + keyOf(5) + "\n");
    std::vector<std::string> arguments = {
        UNATTENDED_CHILD, server.host(), localhostIdentity().caFile, "--unattended", "--list",
        list.string(),    "1",           folder.folderText()};
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    int output[2];
    ASSERT_EQ(pipe(output), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, output[0]);
    std::vector<std::string> variables =
        environmentWith(GetParam().namedFiles ? withShim({"FAULT_NO_TMPFILE=1", "FAULT_DIR=" + folder.path().string()})
                                              : std::vector<std::string>{});
    std::vector<char*> envp;
    for (auto& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    pid_t child = -1;
    ASSERT_EQ(posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(output[1]);

    const std::string saved = keyOf(1) + "\tsalvo\t" + folder.folderText() + keyOf(1) + ".xml\n" + keyOf(2) +
                              "\tsalvo\t" + folder.folderText() + keyOf(2) + ".xml\n";
    // Signalled once the first two are told saved and the three others are under way.
    std::string printed;
    char buffer[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((printed.size() < saved.size() || stalled < 3) && std::chrono::steady_clock::now() < deadline) {
        pollfd readable{output[0], POLLIN, 0};
        if (poll(&readable, 1, 10) == 1) {
            const ssize_t n = read(output[0], buffer, sizeof buffer);
            if (n <= 0) break;
            printed.append(buffer, static_cast<size_t>(n));
        }
    }
    ASSERT_EQ(printed, saved);
    ASSERT_EQ(stalled, 3) << "the documents after the second were not all asked for";
    if (GetParam().namedFiles) {
        ASSERT_EQ(folder.entries().size(), 5u) << "the three in flight have no named temporary files";
    }
    kill(child, GetParam().signalNumber);
    if (GetParam().twice) {
        // Once the first is no longer pending, it has been handled: the second is the one that ends the process.
        const auto pending = [&] {
            std::ifstream status("/proc/" + std::to_string(child) + "/status");
            for (std::string line; std::getline(status, line);)
                if (line.starts_with("ShdPnd:") || line.starts_with("SigPnd:"))
                    if (std::stoull(line.substr(7), nullptr, 16) & (1ULL << (GetParam().signalNumber - 1))) return true;
            return false;
        };
        while (pending())
            std::this_thread::yield();
        kill(child, GetParam().signalNumber);
    }
    for (ssize_t n; (n = read(output[0], buffer, sizeof buffer)) > 0;)
        printed.append(buffer, static_cast<size_t>(n));
    close(output[0]);
    int status = 0;
    waitpid(child, &status, 0);

    if (GetParam().twice && WIFSIGNALED(status)) {
        EXPECT_EQ(WTERMSIG(status), GetParam().signalNumber);
        EXPECT_TRUE(printed.starts_with(saved)) << printed;
    } else if (GetParam().caught) {
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 8);
        EXPECT_EQ(printed, saved + keyOf(3) + "\tcancelado\tCancelado antes do fim\n" + keyOf(4) +
                               "\tcancelado\tCancelado antes do fim\n" + keyOf(5) +
                               "\tcancelado\tCancelado antes do fim\n# resumo: 5 documentos, 2 salvos, 3 não salvos, 3 "
                               "cancelados, 0 repetidos\n");
    } else {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == GetParam().signalNumber);
        EXPECT_EQ(printed, saved);
    }
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{keyOf(1) + ".xml", keyOf(2) + ".xml"}));
    for (int i : {1, 2})
        EXPECT_EQ(readFile(folder.path() / (keyOf(i) + ".xml")), documentOf(keyOf(i)));
}

INSTANTIATE_TEST_SUITE_P(Signals, ListInterruption,
                         testing::Values(SignalCase{"Term", SIGTERM, true}, SignalCase{"Int", SIGINT, true},
                                         SignalCase{"Hup", SIGHUP, true}, SignalCase{"Kill", SIGKILL, false},
                                         SignalCase{"IntTwice", SIGINT, true, false, true},
                                         SignalCase{"TermOnANetworkShare", SIGTERM, true, true, false},
                                         SignalCase{"IntTwiceOnANetworkShare", SIGINT, true, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A list named by a path that can keep its reader waiting, whose writer stays silent: asked to end, the run ends
// as cancelled while the writer still holds the pipe, as it does for standard input.
enum class SilentSource { fifo, fifoWithoutWriter, devStdin, inheritedPipe };

struct SilentSourceCase {
    const char* name;
    SilentSource source;
};

void PrintTo(const SilentSourceCase& c, std::ostream* out) {
    *out << c.name;
}

class SilentListSource : public testing::TestWithParam<SilentSourceCase> {};

// Whether the process holds path open.
bool holdsOpen(pid_t pid, const std::string& path) {
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (std::filesystem::read_symlink(entry.path(), error) == path) return true;
    return false;
}

TEST_P(SilentListSource, ACancelEndsItWhileTheWriterIsSilent) {
    TempDir folder, lists;
    const std::string fifo = utf8Of(lists.path() / "notas.fifo");
    const std::string line = "1;2;3\n"; // names no document: reported as soon as it is read
    int writer = -1, inherited = -1;
    std::string listPath = fifo;
    switch (GetParam().source) {
    case SilentSource::fifo:
    case SilentSource::fifoWithoutWriter:
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        if (GetParam().source == SilentSource::fifo) {
            writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(writer, 0);
        }
        break;
    case SilentSource::devStdin:
        listPath = "/dev/stdin";
        break;
    case SilentSource::inheritedPipe: { // what a shell's <(...) hands over: /dev/fd/N, a pipe's end
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        ::fcntl(ends[1], F_SETFD, FD_CLOEXEC);
        inherited = ends[0];
        writer = ends[1];
        listPath = "/dev/fd/" + std::to_string(inherited);
        break;
    }
    }
    if (writer >= 0) {
        ASSERT_EQ(::write(writer, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
    Child child({"localhost:1", localhostIdentity().caFile, "--unattended", "--list", listPath, "1",
                 folder.folderText()},
                {}, GetParam().source == SilentSource::devStdin);
    if (inherited >= 0) ::close(inherited);
    if (GetParam().source == SilentSource::devStdin) {
        ASSERT_TRUE(child.write(line));
    }
    if (GetParam().source == SilentSource::fifoWithoutWriter) {
        while (!holdsOpen(child.pid(), fifo) && child.readSome()) {
        }
    } else {
        while (child.out.empty() && child.readSome()) { // the line reported: the list is being read
        }
    }
    ASSERT_EQ(child.err, "");
    kill(child.pid(), SIGTERM);
    // The writer is still there; a run that waits for it would only end once the test gave up on it.
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    bool running = true;
    while (running && std::chrono::steady_clock::now() < bound)
        running = child.readSome(100);
    if (running) {
        kill(child.pid(), SIGKILL);
        ADD_FAILURE() << "the list was still being read 5 s after the cancel";
    }
    const ChildEnd ended = child.end();
    if (writer >= 0) ::close(writer);
    EXPECT_EQ(ended.status, 8) << child.out << child.err;
    EXPECT_TRUE(child.out.ends_with(" cancelados, 0 repetidos\n")) << child.out;
}

INSTANTIATE_TEST_SUITE_P(Sources, SilentListSource,
                         testing::Values(SilentSourceCase{"Fifo", SilentSource::fifo},
                                         SilentSourceCase{"FifoNobodyWritesYet", SilentSource::fifoWithoutWriter},
                                         SilentSourceCase{"DevStdin", SilentSource::devStdin},
                                         SilentSourceCase{"ProcessSubstitution", SilentSource::inheritedPipe}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// A list killed half way, SIGKILL leaving it no moment to tell or tidy anything, then run again with --skip-existing:
// the rerun asks only for what is not whole in its file, and once the list is complete a run asks nothing at all.
enum class KillAt {
    fiveTold,  // once the first five documents are told saved, those after them held by the server
    firstHeld, // as the first document the server holds is asked for: the five before it anywhere on their road
};

struct KillCase {
    const char* name;
    KillAt at;
};

void PrintTo(const KillCase& c, std::ostream* out) {
    *out << c.name;
}

class KilledList : public testing::TestWithParam<KillCase> {
protected:
    ~KilledList() override { release(); }
    static constexpr int documents = 12;
    static constexpr int answeredAtOnce = 5;

    static std::string keyOf(int index) { return "352612112223330001815500100000012418765432" + std::to_string(10 + index); }

    // The keys the server the list is run again against was asked for.
    std::set<std::string> keysAskedAgain() const {
        std::set<std::string> keys;
        for (const std::string& request : again.requests()) {
            const std::string target = requestTarget(request);
            keys.insert(target.substr(target.rfind('/') + 1, 44));
        }
        return keys;
    }

    // A run of the list with --skip-existing, to its end, against a server of its own: whatever the killed run had
    // sent that its server had not read yet cannot pass for this run's; its output.
    std::string runAgain(int expectedStatus) {
        Child child({again.host(), localhostIdentity().caFile, "--unattended", "--skip-existing", "--list",
                     utf8Of(lists.path() / "notas.txt"), "1", folder.folderText()},
                    {});
        const ChildEnd ended = child.end();
        EXPECT_TRUE(ended.exited && ended.status == expectedStatus) << ended.status << "\n" << child.out << child.err;
        return child.out;
    }

    void release() {
        std::lock_guard lock(mutex);
        holding = false;
        changed.notify_all();
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool heldArrived = false;
    bool holding = true; // the documents after the first five wait while it holds
    TlsServer server{localhostIdentity().certificate, [this](const std::string& request) {
                         const std::string target = requestTarget(request);
                         const std::string key = target.substr(target.rfind('/') + 1, 44);
                         bool answeredAtOnceKey = false;
                         for (int i = 0; i < answeredAtOnce; ++i)
                             answeredAtOnceKey = answeredAtOnceKey || key == keyOf(i);
                         if (!answeredAtOnceKey) {
                             std::unique_lock lock(mutex);
                             heldArrived = true;
                             changed.notify_all();
                             changed.wait_for(lock, std::chrono::seconds(60), [this] { return !holding; });
                         }
                         return Reply::keptAlive(200, documentOf(key));
                     }};
    TlsServer again{localhostIdentity().certificate, [](const std::string& request) {
                        const std::string target = requestTarget(request);
                        return Reply::keptAlive(200, documentOf(target.substr(target.rfind('/') + 1, 44)));
                    }};
    TempDir folder, lists;
};

TEST_P(KilledList, RunAgainFetchesOnlyWhatItLacks) {
    std::string list;
    for (int i = 0; i < documents; ++i)
        list += keyOf(i) + "\n";
    writeFile(lists.path() / "notas.txt", list);
    {
        Child child({server.host(), localhostIdentity().caFile, "--unattended", "--list",
                     utf8Of(lists.path() / "notas.txt"), "1", folder.folderText()},
                    {});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        const auto told = [&] {
            return static_cast<int>(std::count(child.out.begin(), child.out.end(), '\n'));
        };
        if (GetParam().at == KillAt::fiveTold) {
            while (told() < answeredAtOnce && std::chrono::steady_clock::now() < deadline && child.readSome(10)) {
            }
            ASSERT_EQ(told(), answeredAtOnce) << child.out << child.err;
        } else {
            std::unique_lock lock(mutex);
            ASSERT_TRUE(changed.wait_until(lock, deadline, [this] { return heldArrived; }));
        }
        kill(child.pid(), SIGKILL);
        const ChildEnd ended = child.end();
        ASSERT_EQ(ended.signal, SIGKILL);
    }
    release();
    // What the killed run left: whole documents under their names, nothing else.
    std::set<std::string> whole;
    for (const std::string& name : folder.entries()) {
        const std::string key = name.substr(0, name.size() - 4);
        ASSERT_TRUE(name.ends_with(".xml") && list.find(key + "\n") != std::string::npos) << name;
        if (readFile(folder.path() / name) == documentOf(key)) whole.insert(key);
    }
    if (GetParam().at == KillAt::fiveTold) {
        EXPECT_EQ(whole.size(), static_cast<size_t>(answeredAtOnce));
    }
    std::set<std::string> lacking;
    for (int i = 0; i < documents; ++i)
        if (!whole.count(keyOf(i))) lacking.insert(keyOf(i));

    const std::string rerun = runAgain(0);
    EXPECT_EQ(keysAskedAgain(), lacking);
    EXPECT_EQ(again.requests().size(), lacking.size()) << "a document was asked for twice";
    for (int i = 0; i < documents; ++i) {
        const std::string word = whole.count(keyOf(i)) ? "\tja_existente\t" : "\tsalvo\t";
        EXPECT_NE(rerun.find(keyOf(i) + word + folder.folderText() + keyOf(i) + ".xml\n"), std::string::npos) << rerun;
        EXPECT_EQ(readFile(folder.path() / (keyOf(i) + ".xml")), documentOf(keyOf(i)));
    }
    EXPECT_TRUE(rerun.ends_with("# resumo: 12 documentos, " + std::to_string(lacking.size()) +
                                " salvos, 0 não salvos, 0 cancelados, 0 repetidos" +
                                (whole.empty() ? "" : ", " + std::to_string(whole.size()) + " já existentes") + "\n"))
        << rerun;

    // Complete: no request at all.
    const size_t complete = again.requests().size();
    const int connections = again.connections();
    EXPECT_TRUE(runAgain(0).ends_with(
        "# resumo: 12 documentos, 0 salvos, 0 não salvos, 0 cancelados, 0 repetidos, 12 já existentes\n"));
    EXPECT_EQ(again.requests().size(), complete);
    EXPECT_EQ(again.connections(), connections);
}

INSTANTIATE_TEST_SUITE_P(Kills, KilledList,
                         testing::Values(KillCase{"OnceFiveAreTold", KillAt::fiveTold},
                                         KillCase{"AtTheFirstHeldRequest", KillAt::firstHeld}),
                         [](const auto& info) { return std::string(info.param.name); });

// A windowed start where no window can be shown keeps --skip-existing: its document in its file is not asked for.
TEST(SkipExistingWithoutADisplay, KeepsTheOption) {
    std::atomic<int> asked{0};
    TlsServer server(localhostIdentity().certificate, [&](const std::string&) {
        ++asked;
        return Reply::http(500, "");
    });
    TempDir folder;
    const std::string key = "35261211222333000181550010000001241876543211";
    writeFile(folder.path() / (key + ".xml"), documentOf(key));
    Child child({server.host(), localhostIdentity().caFile, "--windowless", "--skip-existing", "1", key,
                 folder.folderText()},
                {});
    const ChildEnd ended = child.end();
    EXPECT_TRUE(ended.exited && ended.status == 0) << child.out << child.err;
    EXPECT_EQ(child.err, key + "\tja_existente\t" + folder.folderText() + key + ".xml\n");
    EXPECT_EQ(asked, 0);
}

// The check-up against a server that takes connections and never answers (the handshake of its connection check
// waits its bound), asked to end once the name's check is told: it ends at once with the cancelled status, and
// tells no check the end cut short.
class CheckupInterruption : public testing::TestWithParam<int> {};

TEST_P(CheckupInterruption, EndsAtOnceWithTheCancelledStatus) {
    SilentListener silent;
    TempDir folder;
    Child child({silent.host(), localhostIdentity().caFile, "--diagnostico", folder.folderText()}, {});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (child.out.find("dns (download): ") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        child.readSome(10);
    ASSERT_NE(child.out.find("dns (download): "), std::string::npos) << child.out << child.err;
    // The handshake under way: its bound is 10 s.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto signalled = std::chrono::steady_clock::now();
    kill(child.pid(), GetParam());
    const ChildEnd ended = child.end();
    const auto took = std::chrono::steady_clock::now() - signalled;
    EXPECT_TRUE(ended.exited) << ended.signal;
    EXPECT_EQ(ended.status, 8) << child.out;
    // At the transfer's next progress check, about a second, well within the TLS check's bound.
    EXPECT_LT(took, std::chrono::seconds(4)) << child.out;
    EXPECT_EQ(child.out.find("conexao (download): "), std::string::npos) << "a check the end cut short was told:\n" << child.out;
    EXPECT_TRUE(folder.entries().empty());
}

INSTANTIATE_TEST_SUITE_P(Signals, CheckupInterruption, testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) {
                             return std::string(info.param == SIGTERM ? "Term" : info.param == SIGINT ? "Int" : "Hup");
                         });

} // namespace
