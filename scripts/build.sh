#!/usr/bin/env bash
# Configures and builds Strandel into build/ (or $STRANDEL_BUILD_DIR).
# The program folder, with the program and the files it ships with, is build/bin.
#
#   bash scripts/build.sh [--target TARGET]... [CMAKE_OPTION]...
#
# Without --target everything is built: the program, the tests, the benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."

targets=()
options=()
while (($# > 0)); do
    case $1 in
        --target)
            targets+=(--target "$2")
            shift 2
            ;;
        *)
            options+=("$1")
            shift
            ;;
    esac
done

bash scripts/deps.sh

build_dir=${STRANDEL_BUILD_DIR:-build}
# The tests and benchmarks are switched on here whatever the folder was
# configured with before, so that the test suite is never left out silently.
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="${STRANDEL_BUILD_TYPE:-RelWithDebInfo}" \
    -DBUILD_TESTING=ON -DSTRANDEL_BUILD_BENCH=ON "${options[@]}" >/dev/null
cmake --build "$build_dir" --parallel "$(nproc)" "${targets[@]}"
