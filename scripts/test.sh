#!/usr/bin/env bash
# Installs what is missing, builds everything, fails on any compiler warning, and
# runs the whole test suite headless.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${STRANDEL_BUILD_DIR:-build}
bash scripts/build.sh
bash scripts/check_warnings.sh "$build_dir"

export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build_dir" --output-on-failure --parallel "$(nproc)"
