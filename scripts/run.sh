#!/usr/bin/env bash
# Installs what is missing, builds, and starts Strandel.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/build.sh

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${QT_QPA_PLATFORM:-}" ]]; then
    echo "Strandel is a desktop program and needs a display, but none is available" >&2
    echo "(neither DISPLAY nor WAYLAND_DISPLAY is set). Start it from a desktop session," >&2
    echo "or under a virtual display: xvfb-run scripts/run.sh" >&2
    exit 1
fi

exec "${STRANDEL_BUILD_DIR:-build}/bin/strandel"
