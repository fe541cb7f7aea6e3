#!/usr/bin/env bash
# Installs what is missing, builds the whole project with AddressSanitizer and
# UndefinedBehaviorSanitizer into build-asan/ (or $STRANDEL_ASAN_BUILD_DIR), and
# runs the full test suite headless under them. Any memory error, undefined
# behaviour or leak (LeakSanitizer) fails the run; tests/lsan.supp lists the
# only leaks tolerated: those of Qt's and the system's own libraries.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh

build_dir=${STRANDEL_ASAN_BUILD_DIR:-build-asan}
# Debug: no optimiser passes over the instrumented code, which keeps the build
# short; the tests themselves are small and run fast enough unoptimised.
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="${STRANDEL_ASAN_BUILD_TYPE:-Debug}" \
    -DSTRANDEL_SANITIZE=ON -DSTRANDEL_BUILD_BENCH=OFF -DSTRANDEL_WERROR=ON >/dev/null
cmake --build "$build_dir" --parallel "$(nproc)"

# Some tests run a case as another user ("nobody"), which cannot read this
# folder when the clone lies under a folder only its owner may enter (as
# mktemp -d makes): the suppressions are read from a copy any user may read.
readable_copy=$(mktemp -d /tmp/strandel-suppressions.XXXXXX)
trap 'rm -rf "$readable_copy"' EXIT
chmod 0755 "$readable_copy"
install -m 0644 tests/lsan.supp "$readable_copy/lsan.supp"
export QT_QPA_PLATFORM=offscreen
# abort_on_error: a finding ends the test process at once, so ctest sees it fail.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1
export LSAN_OPTIONS="suppressions=$readable_copy/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Tests that handle very large inputs take a smaller size here, where every
# byte costs many times as much (the one-line file: 16 MB instead of 200 MB).
export STRANDEL_SANITIZED=1
ctest --test-dir "$build_dir" --output-on-failure --parallel "$(nproc)"
