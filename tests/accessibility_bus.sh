#!/usr/bin/env bash
# The program as a screen reader sees it: starts it on a virtual display with
# its own session bus and accessibility bus, and reads its accessibility tree
# over AT-SPI (tests/accessibility_bus.py). Exits 77 (a skip) where the tools
# are missing; scripts/deps.sh installs them.
#
#   accessibility_bus.sh PROGRAM
set -euo pipefail

program=${1:?usage: accessibility_bus.sh PROGRAM}
here=$(cd "$(dirname "$0")" && pwd)
python=/usr/bin/python3

for tool in dbus-run-session xvfb-run xdotool "$python"; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: $tool is missing"
        exit 77
    fi
done
if [[ ! -e /usr/share/dbus-1/services/org.a11y.Bus.service ]] ||
    ! "$python" -c 'import pyatspi' 2>/dev/null; then
    echo "SKIP: at-spi2-core or python3-pyatspi is missing"
    exit 77
fi

# Under AddressSanitizer: the X11 keymap library copies atom names with
# strndup() from buffers that are not NUL-terminated, which the strict string
# check reads past (a false report inside the system library, before any of the
# program's own code runs). Every other check stays on.
if [[ -n ${ASAN_OPTIONS:-} ]]; then
    export ASAN_OPTIONS="$ASAN_OPTIONS:strict_string_checks=0"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Settings, caches and the runtime folder of this run alone, and an xdg-open
# that opens nothing (the maker's page is drawn now and then at start-up).
mkdir -p "$work/home/config" "$work/stub"
mkdir -m 700 "$work/runtime"
printf '#!/bin/sh\nexit 0\n' >"$work/stub/xdg-open"
chmod +x "$work/stub/xdg-open"

env -u DBUS_SESSION_BUS_ADDRESS -u AT_SPI_BUS_ADDRESS -u WAYLAND_DISPLAY \
    HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" XDG_CACHE_HOME="$work/home/cache" \
    XDG_RUNTIME_DIR="$work/runtime" PATH="$work/stub:$PATH" \
    QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
    dbus-run-session -- xvfb-run --auto-servernum --server-args="-screen 0 800x700x24" \
    "$python" "$here/accessibility_bus.py" "$program" "$work"
