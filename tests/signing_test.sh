#!/usr/bin/env bash
# Signing a release: with a code-signing certificate and a time-stamping authority made here (a CA of their own,
# nothing committed; the authority answers on loopback), every binary the packages ship, the per-user installer,
# its uninstaller and the Windows Installer package are signed and time-stamped, osslsigncode accepts each of
# them against that CA, and a file changed after signing is refused.
#
#   tests/signing_test.sh SOURCE-DIR BUILD-DIR
set -euo pipefail
root="$1"
build="$2"
work="$(mktemp -d)"
server=""
cleanup() {
  [ -z "$server" ] || kill "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

# The CA, the code-signing certificate (its PKCS#12 file with a password) and the time-stamping authority.
cat >pki.cnf <<'EOF'
[ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
[signer]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
[tsa]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
EOF
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj "/CN=baixar-xml test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
for name in signer tsa; do
  openssl req -newkey rsa:2048 -nodes -keyout "$name.key" -out "$name.csr" -subj "/CN=baixar-xml test $name" 2>/dev/null
  openssl x509 -req -in "$name.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile pki.cnf \
    -extensions "$name" -out "$name.pem" 2>/dev/null
done
printf '%s' 'a test secret' >password
openssl pkcs12 -export -inkey signer.key -in signer.pem -certfile ca.pem -passout file:password -out signer.p12

cat >tsa.cnf <<EOF
[tsa]
default_tsa = tsa_config
[tsa_config]
dir = $work
serial = $work/tsa-serial
signer_cert = $work/tsa.pem
signer_key = $work/tsa.key
certs = $work/ca.pem
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
accuracy = secs:1
ess_cert_id_chain = no
ess_cert_id_alg = sha256
EOF
echo 01 >tsa-serial

# An RFC 3161 authority over HTTP on loopback: each request answered by openssl ts.
cat >tsa.py <<'EOF'
import http.server, subprocess, sys
class Authority(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers["Content-Length"]))
        reply = subprocess.run(["openssl", "ts", "-reply", "-config", "tsa.cnf", "-queryfile", "/dev/stdin",
                                "-out", "/dev/stdout"], input=query, capture_output=True, check=True).stdout
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Authority)
print(server.server_port, flush=True)
server.serve_forever()
EOF
python3 tsa.py >tsa.port &
server=$!
for _ in $(seq 100); do [ -s tsa.port ] && break; sleep 0.1; done
[ -s tsa.port ] || fail "the time-stamping authority did not start"

export BAIXARXML_SIGN_PKCS12="$work/signer.p12" BAIXARXML_SIGN_PASSWORD_FILE="$work/password"
export BAIXARXML_SIGN_TIMESTAMP_URL="http://127.0.0.1:$(cat tsa.port)/"

# What the packages are made of, the Windows Installer package, and the per-user installer.
cmake --install "$build" --prefix "$work/stage" >/dev/null
msi="$("$root/cmake/make-msi" "$build" "" "$work")"
cpack --config "$build/CPackConfig.cmake" -G NSIS -B "$work/nsis" >/dev/null
installer="$(ls "$work"/nsis/baixar-xml-*-win64.exe)"
# The uninstaller exists only inside the installer: installed into a new Wine prefix, it is looked at there.
WINEPREFIX="$work/prefix" "$root/tools/windows/headless" wine "$(echo "Z:$installer" | tr / '\\')" /S \
  </dev/null >/dev/null 2>&1
uninstaller="$(find "$work/prefix/drive_c" -path '*Programs/baixar-xml/Uninstall.exe' | head -1)"
[ -n "$uninstaller" ] || fail "the installer installed no uninstaller"

mapfile -t signed < <(find "$work/stage" -name '*.exe' -o -name '*.com' -o -name '*.dll' | sort)
[ "${#signed[@]}" -ge 8 ] || fail "only ${#signed[@]} binaries in the installed tree"
signed+=("$msi" "$installer" "$uninstaller")
for file in "${signed[@]}"; do
  osslsigncode verify -CAfile ca.pem -TSA-CAfile ca.pem -in "$file" >verify.txt 2>&1 ||
    { cat verify.txt; fail "not accepted: $file"; }
  grep -q '^Timestamp Server Signature verification: ok' verify.txt || { cat verify.txt; fail "no timestamp: $file"; }
done

# One byte changed after signing: refused. Its bits are flipped: a byte written as a fixed value may already hold it.
cp "$work/stage/baixar-xml.exe" changed.exe
size=$(stat -c %s changed.exe)
byte=$(od -An -tu1 -j $((size / 2)) -N1 changed.exe | tr -d ' ')
printf "\\$(printf '%03o' $((255 - byte)))" | dd of=changed.exe bs=1 seek=$((size / 2)) conv=notrunc status=none
cmp -s changed.exe "$work/stage/baixar-xml.exe" && fail "the changed copy is the same"
if osslsigncode verify -CAfile ca.pem -TSA-CAfile ca.pem -in changed.exe >verify.txt 2>&1; then
  cat verify.txt
  fail "a changed file was accepted"
fi
echo "${#signed[@]} files signed and time-stamped; a changed file refused"
