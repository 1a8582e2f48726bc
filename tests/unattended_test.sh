#!/usr/bin/env bash
# The real program's unattended face with no display at all (no DISPLAY, no Wayland, no Qt platform named) and,
# in a network namespace of its own with loopback only, no connection: its line, its exit status, nothing written.
#
#   tests/unattended_test.sh PROGRAM VERSION
set -euo pipefail
program=$1
version=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
bare=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XDG_RUNTIME_DIR)

[ "$("${bare[@]}" "$program" --version)" = "baixar-xml $version" ] || fail "--version"
help=$("${bare[@]}" "$program" --help) || fail "--help exited with $?"
grep -q '^Uso: baixar-xml CNPJ CHAVE-DE-ACESSO PASTA-DE-DESTINO$' <<<"$help" || fail "--help names no usage"
grep -q '^  3  sem_conexao ' <<<"$help" || fail "--help lists no exit statuses"

if ! unshare --net true 2>/dev/null; then
  echo "no network namespace can be made here"
  exit 77
fi
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
key=35261211222333000181550010000001241876543211
for format in text json; do
  status=0
  option=()
  [ "$format" = json ] && option=(--json)
  out=$("${bare[@]}" unshare --net -- sh -c 'ip link set lo up && exec "$@"' unattended \
    "$program" --unattended "${option[@]}" 11.222.333/0001-81 "$key" "$folder/" 2>"$folder.err") || status=$?
  [ $status -eq 3 ] || fail "$format: exit status $status, not 3 (no connection): $(cat "$folder.err")"
  if [ "$format" = json ]; then
    expected='{"cnpj":"11.222.333/0001-81","chave":"'$key'","resultado":"sem_conexao","arquivo":null,"mensagem":"Erro: Sem conex\u00e3o com a Internet. Verifique!","detalhe":"conectividade: o sistema informa que n\u00e3o h\u00e1 conex\u00e3o com a Internet","causa":"sem_conexao"}'
    # A Windows host decodes a child's pipe in its own code page: the JSON line reads the same in cp850.
    python3 -c 'import json, sys; m = json.loads(sys.stdin.buffer.read().decode("cp850"))["mensagem"]
sys.exit(m != "Erro: Sem conexão com a Internet. Verifique!")' <<<"$out" || fail "json: read otherwise in cp850"
  else
    expected="$key"$'\t'"sem_conexao"$'\t'"Erro: Sem conexão com a Internet. Verifique!"
  fi
  [ "$out" = "$expected" ] || fail "$format: printed '$out'"
  [ ! -s "$folder.err" ] || fail "$format: wrote to its error output: $(cat "$folder.err")"
  [ -z "$(ls -A "$folder")" ] || fail "$format: wrote into the folder"
done

# The host systems' windowed start on a machine with no display (none named, or one that is not there): no abort in
# Qt, no wait; the unattended line on standard error and the unattended status.
for display in none :97; do
  status=0
  display_env=(env -u DISPLAY)
  [ "$display" = none ] || display_env=(env DISPLAY="$display")
  out=$("${bare[@]}" "${display_env[@]}" unshare --net -- sh -c 'ip link set lo up && exec "$@"' windowed \
    timeout 60 "$program" 11.222.333/0001-81 "$key" "$folder/" 2>"$folder.err") || status=$?
  [ $status -eq 3 ] || fail "windowed, display $display: exit status $status, not 3: $(cat "$folder.err")"
  [ -z "$out" ] || fail "windowed, display $display: printed '$out' on its standard output"
  [ "$(cat "$folder.err")" = "$key"$'\t'"sem_conexao"$'\t'"Erro: Sem conexão com a Internet. Verifique!" ] ||
    fail "windowed, display $display: wrote '$(cat "$folder.err")'"
done

# A host whose command line is fixed turns the trace on from the environment, for the windowed start too.
status=0
"${bare[@]}" BAIXARXML_TRACE="$folder.trace" unshare --net -- sh -c 'ip link set lo up && exec "$@"' windowed \
  timeout 60 "$program" 11.222.333/0001-81 "$key" "$folder/" 2>/dev/null || status=$?
[ $status -eq 3 ] || fail "windowed with BAIXARXML_TRACE: exit status $status, not 3"
grep -q ' início do trace: ' "$folder.trace" && grep -q "\[$key\] resultado: sem_conexao (status 3)" "$folder.trace" &&
  grep -q ' fim: status 3$' "$folder.trace" || fail "BAIXARXML_TRACE: the trace says $(cat "$folder.trace")"
rm -f "$folder.trace"

# Where a display is named but Qt's platform cannot start on it, Qt's fatal message is no abort either: a Wayland
# socket that listens on a machine without Qt's Wayland plugin, a platform named that finds no GPU or no
# framebuffer, one whose windows nobody sees. Then the unattended line, last on standard error, and the unattended
# status.
runtime=$(mktemp -d)
trap 'rm -rf "$folder" "$runtime"; [ -n "${listener:-}" ] && kill "$listener" 2>/dev/null' EXIT
python3 -c 'import socket, sys, time
s = socket.socket(socket.AF_UNIX); s.bind(sys.argv[1]); s.listen(16); time.sleep(300)' "$runtime/wayland-0" &
listener=$!
while [ ! -S "$runtime/wayland-0" ]; do sleep 0.05; done
cases=()
compgen -G "/usr/lib/*/qt6/plugins/platforms/libqwayland*" >/dev/null || cases+=("WAYLAND_DISPLAY=wayland-0 XDG_RUNTIME_DIR=$runtime")
[ -e /dev/dri ] || cases+=("QT_QPA_PLATFORM=eglfs XDG_RUNTIME_DIR=$runtime")
# A framebuffer platform without a framebuffer starts with no screen; offscreen and minimal draw where nobody sees.
[ -e /dev/fb0 ] || cases+=("QT_QPA_PLATFORM=linuxfb XDG_RUNTIME_DIR=$runtime" "QT_QPA_PLATFORM=xcb;linuxfb XDG_RUNTIME_DIR=$runtime")
cases+=("QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$runtime" "QT_QPA_PLATFORM=minimal XDG_RUNTIME_DIR=$runtime")
for setting in "${cases[@]}"; do
  status=0
  # shellcheck disable=SC2086 # the setting's words are variables
  out=$("${bare[@]}" env $setting unshare --net -- sh -c 'ip link set lo up && exec "$@"' windowed \
    timeout 60 "$program" 11.222.333/0001-81 "$key" "$folder/" 2>"$folder.err") || status=$?
  [ $status -eq 3 ] || fail "windowed, $setting: exit status $status, not 3: $(cat "$folder.err")"
  [ -z "$out" ] || fail "windowed, $setting: printed '$out' on its standard output"
  [ "$(tail -n 1 "$folder.err")" = "$key"$'\t'"sem_conexao"$'\t'"Erro: Sem conexão com a Internet. Verifique!" ] ||
    fail "windowed, $setting: wrote '$(cat "$folder.err")'"
done
[ ${#cases[@]} -gt 0 ] || echo "every platform can start here: no platform that cannot was tried"
rm -f "$folder.err"
echo "unattended without a display: ok"
