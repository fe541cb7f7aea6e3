#!/usr/bin/env bash
# Installs what is missing, builds the program and the files it ships with, and
# starts Strandel. Arguments go to the program: files and folders to open.
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${QT_QPA_PLATFORM:-}" ]]; then
    echo "Strandel is a desktop program and needs a display, but none is available" >&2
    echo "(neither DISPLAY nor WAYLAND_DISPLAY is set). Start it from a desktop session," >&2
    echo "or under a virtual display: xvfb-run scripts/run.sh" >&2
    exit 1
fi

# The same build folder and flags as scripts/test.sh, so neither rebuilds what
# the other has built; only the program's own targets are built here.
bash scripts/build.sh --target strandel

exec "${STRANDEL_BUILD_DIR:-build}/bin/strandel" "$@"
