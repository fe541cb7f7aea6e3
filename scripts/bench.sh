#!/usr/bin/env bash
# Measures the core filter run against ripgrep and GNU grep on a generated
# corpus: builds in Release (build-release/, or $STRANDEL_BENCH_BUILD_DIR),
# makes the corpus once (in the build folder, or $STRANDEL_CORPUS), installs
# ripgrep when it is missing, and prints for each run the best of
# $STRANDEL_BENCH_ROUNDS (default 5) times and the ratios. It also checks
# that the rows of each run are the lines ripgrep counts for it.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${STRANDEL_BENCH_BUILD_DIR:-build-release}
rounds=${STRANDEL_BENCH_ROUNDS:-5}
corpus=${STRANDEL_CORPUS:-$build_dir/corpus}

bash scripts/deps.sh
if ! command -v rg >/dev/null; then
    echo "Installing ripgrep"
    sudo_cmd=()
    if [[ $(id -u) -ne 0 ]]; then
        sudo_cmd=(sudo)
    fi
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends ripgrep
fi

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSTRANDEL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build_dir" --parallel 2 --target strandel-bench strandel-corpus strandel-window-bench \
    >/dev/null
bench="$build_dir/bench/strandel-bench"

if [[ ! -f "$corpus/complete" ]]; then
    echo "Writing the corpus to $corpus"
    "$build_dir/bench/strandel-corpus" "$corpus"
    touch "$corpus/complete"
fi
files=("$corpus"/log-*.log "$corpus/long-line.json")
cat "${files[@]}" >/dev/null # into the page cache

export LC_ALL=C.UTF-8

# The best wall time of `rounds` runs of a command, in seconds; output to /dev/null.
best_time() {
    local best="" start end elapsed
    for ((i = 0; i < rounds; i++)); do
        start=$(date +%s%N)
        "$@" >/dev/null || true
        end=$(date +%s%N)
        elapsed=$(((end - start) / 1000))
        if [[ -z $best || $elapsed -lt $best ]]; then
            best=$elapsed
        fi
    done
    awk -v us="$best" 'BEGIN { printf "%.3f", us / 1e6 }'
}

# The best run time strandel-bench reports itself over `rounds` runs: the
# filter run from start to stored rows, without starting the process and
# releasing the rows at its end (which together add some 20-50 ms here).
best_run_time() {
    local best="" elapsed
    for ((i = 0; i < rounds; i++)); do
        elapsed=$("$@" | sed -n 's/^time \([0-9.]*\) s$/\1/p')
        if [[ -z $best ]] || awk -v a="$elapsed" -v b="$best" 'BEGIN { exit !(a < b) }'; then
            best=$elapsed
        fi
    done
    echo "$best"
}

ratio() {
    awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'
}

sum_counts() {
    awk '{ total += $1 } END { print total + 0 }'
}

echo
echo "Machine: $(nproc) cores, $(lscpu | sed -n 's/^Model name: *//p')"
echo "Corpus: ${#files[@]} files, $(du -ch "${files[@]}" | tail -1 | cut -f1); best of $rounds rounds"
echo "Strandel: the run as strandel-bench times it (read, split, test, store every row)"
echo "Ripgrep: rg -j1 -F --no-filename --no-line-number, whole process, output to /dev/null"
echo "grep: grep -F -c (GNU grep reads only up to the first match when its output is /dev/null)"
echo "Row memory: the time the system takes to supply fresh memory for the rows' bytes, timed"
echo "apart; part of every Strandel run, and a cost no search that prints its lines has"
echo
printf '| %-38s | %9s | %9s | %9s | %9s | %8s | %8s | %10s | %11s |\n' \
    "Run" "1 thread" "2 threads" "rg -j1" "grep" "1t / rg" "2t / rg" "rows" "row memory"
printf '|%s|%s|%s|%s|%s|%s|%s|%s|%s|\n' "$(printf -- '-%.0s' {1..40})" "-----------" \
    "-----------" "-----------" "-----------" "----------" "----------" "------------" \
    "-------------"

mismatches=0
run() {
    local name=$1 rule=$2 text=$3 case_flag=$4
    local ours=(--"$rule" "$text")
    local tool=(-F)
    if [[ $case_flag == match-case ]]; then
        ours+=(--match-case)
    else
        tool+=(-i)
    fi
    if [[ $rule == not-containing ]]; then
        tool+=(-v)
    fi
    local t1 t2 trg tgrep rows expected
    t1=$(best_run_time "$bench" "${ours[@]}" --threads 1 "${files[@]}")
    t2=$(best_run_time "$bench" "${ours[@]}" --threads 2 "${files[@]}")
    trg=$(best_time rg -j1 "${tool[@]}" --no-filename --no-line-number -e "$text" "${files[@]}")
    tgrep=$(best_time grep "${tool[@]}" -c -e "$text" "${files[@]}")
    local report fresh
    report=$("$bench" "${ours[@]}" "${files[@]}")
    rows=$(sed -n 's/^rows //p' <<<"$report")
    fresh=$(sed -n 's/^fresh memory \([0-9.]*\) s$/\1/p' <<<"$report")
    # Ripgrep's count of the same lines; empty lines (nothing, or only the CR
    # of a CR LF) never pass the filter, while rg -v counts them.
    expected=$(rg -c "${tool[@]}" --no-filename -e "$text" "${files[@]}" | sum_counts || true)
    if [[ $rule == not-containing ]]; then
        local empty
        empty=$(rg -c --no-filename -e '^\r?$' "${files[@]}" | sum_counts || true)
        expected=$((expected - empty))
    fi
    # Padded by characters, not bytes.
    printf '| %s%*s | %7s s | %7s s | %7s s | %7s s | %8s | %8s | %10s | %9s s |\n' "$name" \
        $((38 - ${#name})) "" "$t1" "$t2" "$trg" "$tgrep" "$(ratio "$t1" "$trg")" \
        "$(ratio "$t2" "$trg")" "$rows" "$fresh"
    if [[ $rows != "$expected" ]]; then
        echo "MISMATCH: $name gave $rows rows, ripgrep counts $expected lines" >&2
        mismatches=$((mismatches + 1))
    fi
}

run "containing \"INFO\", match case" containing INFO match-case
run "containing \"zürich\"" containing "zürich" ignore-case
run "not containing \"info\"" not-containing info ignore-case
run "containing \"xylophone\" (absent)" containing xylophone ignore-case

echo
echo "Through the window (offscreen, stand-ins answering the dialogs), against the core run alone:"
for args in "--containing INFO --match-case" "--not-containing info"; do
    echo
    echo "strandel-window-bench $args"
    # shellcheck disable=SC2086
    "$build_dir/bench/strandel-window-bench" $args "${files[@]}" 2>/dev/null | sed 's/^/    /'
done

if ((mismatches > 0)); then
    echo "$mismatches run(s) gave other rows than ripgrep counts" >&2
    exit 1
fi
