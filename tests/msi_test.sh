#!/usr/bin/env bash
# The per-machine Windows Installer package under Wine, in a new prefix: a silent install puts the program into
# Program Files with a Start-menu entry and one entry in the installed programs; a package of a higher version
# replaces it in place (still one entry, of the new version); a silent uninstall leaves no file behind.
#
#   tests/msi_test.sh SOURCE-DIR BUILD-DIR
set -euo pipefail
root="$1"
build="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export WINEPREFIX="$work/prefix"

"$root/cmake/make-msi" "$build" 1.0.0 "$work" >/dev/null
"$root/cmake/make-msi" "$build" 1.0.1 "$work" >/dev/null

cat >"$work/steps.sh" <<'STEPS'
set -eu
drive="$WINEPREFIX/drive_c"
folder="$drive/Program Files/baixar-xml"
fail() { echo "FAIL: $*" >&2; exit 1; }
msiexec() { wine msiexec "$@" </dev/null >/dev/null 2>&1 || fail "msiexec $*"; wineserver -w; }
# Output to a file: Wine's helper processes inherit a pipe and would keep its reader waiting.
entries() {
  wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s </dev/null >"$work/reg.txt" \
    2>/dev/null || true
  grep -c 'DisplayName    REG_SZ    baixar-xml' "$work/reg.txt" || true
}
version() {
  grep -A2 'DisplayName    REG_SZ    baixar-xml' "$work/reg.txt" | sed -n 's/.*DisplayVersion    REG_SZ    //p' | tr -d '\r'
}
shortcut() { find "$drive" -path '*Start Menu/Programs/baixar-xml/baixar-xml.lnk' | head -1; }
checkup() { find "$drive" -path '*Start Menu/Programs/baixar-xml/Diagn*stico de conex*o (baixar-xml).lnk' | head -1; }
package() { printf 'Z:%s\\baixar-xml-%s-win64.msi' "$(echo "$work" | tr / '\\')" "$1"; } # as Windows names it

msiexec /i "$(package 1.0.0)" /qn
[ -f "$folder/baixar-xml.exe" ] || fail "no baixar-xml.exe in Program Files"
[ -f "$folder/platforms/qwindows.dll" ] || fail "no platform plugin"
[ -n "$(shortcut)" ] || fail "no Start-menu entry"
[ -n "$(checkup)" ] || fail "no Start-menu entry for the check-up"
[ "$(entries)" = 1 ] || fail "$(entries) product entries after the install"
[ "$(version)" = 1.0.0 ] || fail "version $(version) after the install"
grep -q 'Publisher    REG_SZ    baixar-xml' "$work/reg.txt" || fail "no publisher in the product entry"

msiexec /i "$(package 1.0.1)" /qn
[ -f "$folder/baixar-xml.exe" ] || fail "no baixar-xml.exe after the upgrade"
[ "$(entries)" = 1 ] || fail "$(entries) product entries after the upgrade"
[ "$(version)" = 1.0.1 ] || fail "version $(version) after the upgrade"

msiexec /x "$(package 1.0.1)" /qn
[ ! -e "$folder" ] || fail "left behind: $(find "$folder" | head -5)"
[ -z "$(shortcut)" ] || fail "the Start-menu entry is left behind"
[ -z "$(checkup)" ] || fail "the check-up's Start-menu entry is left behind"
[ "$(entries)" = 0 ] || fail "$(entries) product entries after the uninstall"
echo "installed, upgraded in place and uninstalled"
STEPS
work="$work" "$root/tools/windows/headless" bash "$work/steps.sh"
