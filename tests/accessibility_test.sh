#!/usr/bin/env bash
# Runs accessibility_test.py on an X server of its own (Xvfb) and a session bus of its own, where the accessibility
# bus starts on the first request, as on a desktop.
#
#   accessibility_test.sh DRIVER
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
export LC_ALL=C.UTF-8
exec xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- /usr/bin/python3 "$here/accessibility_test.py" "$1"
