#!/usr/bin/env bash
# The window tests that a display's scale may change, on an X server of their own (Xvfb) whose Xft.dpi is DPI, as a
# Linux desktop sets it for its scale.
#
#   xft_dpi_test.sh WINDOW_TESTS DPI FUNCTION...
set -euo pipefail
window_tests=$1 dpi=$2
shift 2
# -noreset: the server keeps the resources xrdb leaves behind when it disconnects. A session bus, as a desktop has:
# without one, Qt's look for it leaks in libdbus.
exec xvfb-run -a -s "-screen 0 3840x2160x24 -noreset" dbus-run-session -- \
  sh -c 'echo "Xft.dpi: $1" | xrdb -nocpp -merge && shift && exec "$@"' sh "$dpi" \
  env QT_QPA_PLATFORM=xcb BAIXARXML_TEST_DPI="$dpi" "$window_tests" "$@"
