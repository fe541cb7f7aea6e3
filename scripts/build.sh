#!/usr/bin/env bash
# Configures and builds Strandel into build/ (or $STRANDEL_BUILD_DIR).
# The program folder, with the program and the files it ships with, is build/bin.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh

build_dir=${STRANDEL_BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="${STRANDEL_BUILD_TYPE:-RelWithDebInfo}" \
    "$@" >/dev/null
cmake --build "$build_dir" --parallel "$(nproc)"
