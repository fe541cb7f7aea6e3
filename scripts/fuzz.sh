#!/usr/bin/env bash
# Installs what is missing, builds the fuzz targets (libFuzzer with
# AddressSanitizer and UndefinedBehaviorSanitizer, clang) into build-fuzz/ (or
# $STRANDEL_FUZZ_BUILD_DIR), and runs each target for SECONDS seconds
# (default 60), starting from a copy of its seed corpus in fuzz/corpus/<target>/
# (the committed corpus never grows by itself). Fails when any target finds a
# crash, a leak, a hang or an input that breaks a property; each such input is
# copied to fuzz/regressions/<target>/, where the test suite replays it.
# (llvm-14 brings llvm-symbolizer, for stack traces with file and line.)
#
#   bash scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
if ! [[ $seconds =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: $0 [SECONDS]   (seconds per target, default 60)" >&2
    exit 2
fi

STRANDEL_EXTRA_PACKAGES="clang-14 libclang-rt-14-dev llvm-14 ${STRANDEL_EXTRA_PACKAGES:-}" \
    bash scripts/deps.sh

build_dir=${STRANDEL_FUZZ_BUILD_DIR:-build-fuzz}
# Optimised, so each second of fuzzing tries as many inputs as it can.
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++-14 -DSTRANDEL_FUZZ=ON -DSTRANDEL_WERROR=ON >/dev/null
cmake --build "$build_dir" --parallel "$(nproc)" --target strandel_fuzzers

export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failed=()
mapfile -t targets <"$build_dir/fuzz/targets.txt"
for target in "${targets[@]}"; do
    corpus="$work/$target/corpus"
    findings="$work/$target/findings"
    mkdir -p "$corpus" "$findings"
    cp fuzz/corpus/"$target"/* "$corpus/"
    seeds=$(find "$corpus" -type f | wc -l)
    log="$work/$target/log"
    start=$(date +%s)
    status=0
    # A target's dictionary, fuzz/<target>.dict, gives the fuzzer the tokens of its formats.
    dictionary=()
    if [[ -f fuzz/$target.dict ]]; then
        dictionary=(-dict="fuzz/$target.dict")
    fi
    # -timeout: an input that takes longer than 10 s counts as a hang.
    "$build_dir/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
        "${dictionary[@]}" -artifact_prefix="$findings/" "$corpus" >"$log" 2>&1 || status=$?
    elapsed=$(($(date +%s) - start))
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
    inputs=$(find "$corpus" -type f | wc -l)
    if ((status == 0)); then
        printf 'fuzz %-16s ok      %10s runs in %4d s (%s/s), corpus %d -> %d inputs\n' \
            "$target" "${runs:-?}" "$elapsed" "${rate:-?}" "$seeds" "$inputs"
        continue
    fi
    failed+=("$target")
    printf 'fuzz %-16s FAILED after %d s (exit %d)\n' "$target" "$elapsed" "$status"
    tail -n 60 "$log" | sed 's/^/    /'
    mkdir -p "fuzz/regressions/$target"
    for finding in "$findings"/*; do
        [[ -e $finding ]] || continue
        cp "$finding" "fuzz/regressions/$target/"
        echo "    input kept as fuzz/regressions/$target/$(basename "$finding")"
    done
done

if ((${#failed[@]} > 0)); then
    echo "fuzzing found faults in: ${failed[*]}" >&2
    exit 1
fi
