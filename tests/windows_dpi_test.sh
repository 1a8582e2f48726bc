#!/usr/bin/env bash
# The window tests that a display's scale may change, under Windows' own scale: the system's DPI (what Windows'
# display settings set, Wine's LogPixels) at DPI for the run, and put back as it was however the run ends.
#
#   windows_dpi_test.sh WINE_RUN WINDOW_TESTS DPI FUNCTION...
set -euo pipefail
wine_run=$1 window_tests=$2 dpi=$3
shift 3
key='HKCU\Control Panel\Desktop'
# A new prefix has no value of its own there (the system's default holds): then none is left behind either.
was=$({ wine reg query "$key" /v LogPixels 2>/dev/null || true; } | tr -d '\r' | awk '$1 == "LogPixels" { print $3 }')
set_dpi() { wine reg add "$key" /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1; }
put_back() {
  if [ -n "$was" ]; then set_dpi "$((was))"; else wine reg delete "$key" /v LogPixels /f >/dev/null 2>&1; fi
}
trap put_back EXIT
set_dpi "$dpi"
BAIXARXML_TEST_DPI=$dpi "$wine_run" "$window_tests" "$@"
