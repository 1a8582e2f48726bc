#!/usr/bin/env bash
# Builds the Debian package from this build tree and checks what it installs and depends on.
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" >/dev/null)
deb=$(ls "$work"/*.deb)
dpkg-deb -x "$deb" "$work/root"

expected=(usr/bin/baixar-xml "usr/lib/$(gcc -print-multiarch)/baixar-xml/baixar-xml-gui.so"
  usr/share/applications/baixar-xml.desktop usr/share/man/man1/baixar-xml.1.gz
  usr/share/doc/baixar-xml/changelog.gz usr/share/doc/baixar-xml/copyright)
for size in 256 128 48 40 32 24 20 16; do
  expected+=("usr/share/icons/hicolor/${size}x${size}/apps/baixar-xml.png")
done
for file in "${expected[@]}"; do
  [ -f "$work/root/$file" ] || { echo "missing from the package: $file"; exit 1; }
done
[ -x "$work/root/usr/bin/baixar-xml" ] || { echo "not executable: usr/bin/baixar-xml"; exit 1; }
if find "$work/root" -name '*devserver*' -o -name '*test*' | grep -q .; then
  echo "the package holds development or test files"; exit 1
fi
# The installed program finds its windows' module: Qt starts (and, with no such platform, says so).
started=$(QT_QPA_PLATFORM=no-such-platform "$work/root/usr/bin/baixar-xml" 2>&1 || true)
grep -q 'Qt platform plugin' <<<"$started" || { echo "the windows did not start: $started"; exit 1; }
depends=$(dpkg-deb -f "$deb" Depends)
for package in libqt6widgets6 libcurl4; do
  grep -q "$package" <<<"$depends" || { echo "Depends lacks $package: $depends"; exit 1; }
done
grep -q '^Exec=baixar-xml' "$work/root/usr/share/applications/baixar-xml.desktop"
# Debian's conventions: no error and no warning from lintian.
if ! lintian_out=$(lintian --fail-on error,warning "$deb" 2>&1); then
  echo "lintian: $lintian_out"; exit 1
fi
lintian_out=$(grep -v "running with root privileges" <<<"$lintian_out" || true)
[ -z "$lintian_out" ] || echo "lintian notes: $lintian_out"
echo "package ok: $(basename "$deb")"
