#!/usr/bin/env bash
# Installs what is missing, builds the tests that run threads with
# ThreadSanitizer into build-tsan/ (or $STRANDEL_TSAN_BUILD_DIR) and runs them
# headless: the tests of the core (the filter run and its workers, the row
# storage, the off-thread file system, the folder walk) and the window's tests
# of the filter run, the folder scan, the save and the interruptions. Any data race, use of freed memory or
# misuse of a lock fails the run. tests/tsan.supp lists the only reports
# tolerated: those inside Qt's own libraries, which are not instrumented.
#
# Only these tests and the libraries they link are built, so the phase stays
# short; the whole suite runs under AddressSanitizer in scripts/sanitize.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh

tests=(
    # The core.
    test_block_filter test_fast_matcher test_line_reader test_text_matching
    test_run_delivery test_stopping_a_run test_row_storage test_list_models
    test_off_thread_file_system test_folder_walk test_path_rules
    # Pruning on every core, keeping each row's origin; compressed sources
    # read on the workers; the results menu's copy with file and line.
    test_result_pruning test_row_origins test_compressed_sources test_split_compressed
    test_results_menu
    # The window's filter run and folder scan, and what closing it leaves.
    test_filter_in_background test_folder_scan_command test_program_end
    # Saving on the save's own worker; every command interrupted while it works.
    test_save_results test_interruptions
    # The lines around a result row, found on a thread of their own, and the
    # window that shows them; the restart points written to and read from
    # the cache folder by the workers and that thread.
    test_row_context test_context_window test_restart_point_cache
)

build_dir=${STRANDEL_TSAN_BUILD_DIR:-build-tsan}
# -O1: ThreadSanitizer slows every memory access down; a little optimisation
# keeps the big-input tests short without hiding accesses.
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
    -DSTRANDEL_TSAN=ON -DSTRANDEL_BUILD_BENCH=OFF -DSTRANDEL_WERROR=ON >/dev/null
targets=()
for test in "${tests[@]}"; do
    targets+=(--target "$test")
done
# The helper programs the tests start.
targets+=(--target worker_after_exit)
cmake --build "$build_dir" --parallel "$(nproc)" "${targets[@]}"

# Some tests run a case as another user ("nobody"), which cannot read this
# folder when the clone lies under a folder only its owner may enter (as
# mktemp -d makes): the suppressions are read from a copy any user may read.
readable_copy=$(mktemp -d /tmp/strandel-suppressions.XXXXXX)
trap 'rm -rf "$readable_copy"' EXIT
chmod 0755 "$readable_copy"
install -m 0644 tests/tsan.supp "$readable_copy/tsan.supp"
export QT_QPA_PLATFORM=offscreen
# halt_on_error: a report ends the test process at once, so ctest sees it fail;
# second_deadlock_stack: both stacks of a lock-order report; die_after_fork=0:
# tests start programs (QProcess forks, then executes), which is sound.
export TSAN_OPTIONS="suppressions=$readable_copy/tsan.supp:halt_on_error=1:second_deadlock_stack=1:print_suppressions=0:die_after_fork=0"
# Tests that handle very large inputs take a smaller size here, as under the
# other sanitizers.
export STRANDEL_SANITIZED=1
pattern="^($(IFS='|'; echo "${tests[*]}"))\$"
ctest --test-dir "$build_dir" --output-on-failure --parallel "$(nproc)" -R "$pattern"
