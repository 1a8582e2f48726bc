#!/usr/bin/env bash
# The window tests that a display's scale may change, under Windows' own scale: the system's DPI (what Windows'
# display settings set, Wine's LogPixels) at DPI for the run, and put back as it was however the run ends.
#
#   windows_dpi_test.sh WINE_RUN WINDOW_TESTS DPI FUNCTION...
set -euo pipefail
wine_run=$1 window_tests=$2 dpi=$3
shift 3
key='HKCU\Control Panel\Desktop'
was=$(wine reg query "$key" /v LogPixels 2>/dev/null | tr -d '\r' | awk '$1 == "LogPixels" { print $3 }')
set_dpi() { wine reg add "$key" /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1; }
trap 'set_dpi "$((${was:-96}))"' EXIT
set_dpi "$dpi"
BAIXARXML_TEST_SCALE=$(awk -v dpi="$dpi" 'BEGIN { print dpi / 96 }') "$wine_run" "$window_tests" "$@"
