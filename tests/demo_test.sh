#!/usr/bin/env bash
# Runs the main-job command headless, inside a network namespace of its own in which a default route exists,
# so the program sees a connection while every packet stays on this machine's loopback.
# Arguments after the source folder go to tools/demo (--windows and how the program is installed).
set -euo pipefail
root=$1
shift
if ! unshare --net true 2>/dev/null; then
  echo "no network namespace can be made here"
  exit 77
fi
exec env -u DISPLAY unshare --net -- bash -c '
  set -e
  ip link set lo up
  ip link add veth0 type veth peer name veth1
  ip addr add 192.0.2.1/24 dev veth0
  ip link set veth0 up
  ip link set veth1 up
  ip route add default via 192.0.2.2 dev veth0
  root=$1
  shift
  status=0
  out=$("$root/tools/demo" "$@") || status=$?
  echo "$out"
  [ $status -eq 0 ]
  grep -q "^saved: " <<<"$out"
  grep -q "GET /_lib/file/doc/xml/11222333000181/35261211222333000181550010000001241876543211.xml" <<<"$out"
  grep -q "GET /ConsultaDistDFe.php?cnpj=11222333000181&chave=35261211222333000181550010000001241876543211" <<<"$out"
  case " $* " in
  *" --windows "*) ;;
  *) grep -Eq "^trace of the windowed run \(.*\): \+[0-9.]+ s baixar-xml .*, com janelas$" <<<"$out" ;;
  esac
  grep -qF "unattended: {\"cnpj\":\"11.222.333/0001-81\",\"chave\":\"35261211222333000181550010000001231123456780\",\"resultado\":\"salvo\"" <<<"$out"
' demo "$root" "$@"
