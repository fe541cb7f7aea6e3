#!/usr/bin/env bash
# Measures the core filter run against ripgrep doing the same work on a
# generated corpus: builds in Release (build-release/, or
# $STRANDEL_BENCH_BUILD_DIR), makes the corpus once (in the build folder, or
# $STRANDEL_CORPUS), installs ripgrep when it is missing, and prints for each
# run the best of $STRANDEL_BENCH_ROUNDS (default 5) rounds, the programs taking
# turns within each round, and the ratios. Equal work: ripgrep writes its rows
# to a file in /dev/shm (memory, as Strandel keeps them), one thread against
# rg -j1 and two against rg -j2; ripgrep writing to /dev/null is the stretch.
# It also checks that the rows of each run are the lines ripgrep counts for it,
# and that the run's peak memory stays within the rows' bytes + 20 B a row +
# 64 MiB. The same runs go over a tree of many small files too (written once
# beside the corpus, or to $STRANDEL_TREE), given file by file to both programs.
# It also times the context window's lines opening on a row deep in a large
# file (STRANDEL_BENCH_ONLY=context alone, STRANDEL_CONTEXT_MIB the file's size;
# see context_runs).
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${STRANDEL_BENCH_BUILD_DIR:-build-release}
rounds=${STRANDEL_BENCH_ROUNDS:-5}
# STRANDEL_BENCH_COMPRESSED_ONLY=1: only the compressed sources' runs.
compressed_only=${STRANDEL_BENCH_COMPRESSED_ONLY:-0}
corpus=${STRANDEL_CORPUS:-$build_dir/corpus}
tree=${STRANDEL_TREE:-$build_dir/tree}

# isal, zstd and lz4: the fastest single-core decompressors, igzip, zstd and
# lz4, beside which the compressed sources are timed.
STRANDEL_EXTRA_PACKAGES="isal zstd lz4 gzip bzip2 xz-utils ugrep ${STRANDEL_EXTRA_PACKAGES:-}" bash scripts/deps.sh
# The long lines and the context window's opens alone compare with no other program.
if [[ ${STRANDEL_BENCH_ONLY:-} != long-lines && ${STRANDEL_BENCH_ONLY:-} != context ]] &&
    ! command -v rg >/dev/null; then
    echo "Installing ripgrep"
    sudo_cmd=()
    if [[ $(id -u) -ne 0 ]]; then
        sudo_cmd=(sudo)
    fi
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends ripgrep
fi

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
bench_targets=(strandel-bench strandel-corpus strandel-decompress-bench)
if [[ ${STRANDEL_BENCH_ONLY:-} == long-lines ]]; then
    bench_targets=(strandel-bench)
elif [[ ${STRANDEL_BENCH_ONLY:-} == context ]]; then
    bench_targets=(strandel-corpus strandel-context-bench)
elif ((!compressed_only)); then
    bench_targets+=(strandel-window-bench strandel-context-bench)
fi
cmake --build "$build_dir" --parallel 2 --target "${bench_targets[@]}" >/dev/null
bench="$(realpath "$build_dir/bench/strandel-bench")"

export LC_ALL=C.UTF-8

shm_out=/dev/shm/strandel-bench-$$
trap 'rm -f "$shm_out" "$shm_out.tree"' EXIT

ratio() {
    awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'
}

# Wall and processor seconds of one run of a command writing to $1: "wall cpu".
times_once() {
    local out=$1
    shift
    rm -f "$shm_out"
    local TIMEFORMAT='%R %U %S'
    { time "$@" >"$out" 2>/dev/null; } 2>&1 | awk '{ printf "%.3f %.3f", $1, $2 + $3 }'
}
run_times_once() {
    "$@" | awk '/^time / { w = $2 } /^processor / { c = $2 } END { printf "%.3f %.3f", w, c }'
}
best_pair() {
    if [[ -z $1 ]]; then
        echo "$2"
        return
    fi
    awk -v a="$1" -v b="$2" 'BEGIN { split(a, x, " "); split(b, y, " ");
        printf "%.3f %.3f", (y[1] < x[1] ? y[1] : x[1]), (y[2] < x[2] ? y[2] : x[2]) }'
}
wall() { cut -d' ' -f1 <<<"$1"; }
cpu() { cut -d' ' -f2 <<<"$1"; }

# One large compressed log: the four log files as one text of 256 MiB, in one
# gzip file (-6), one bzip2 file (-9), one xz file of blocks of 16 MiB of text
# (-3 -T2, as multithreaded compressors write it) and one zstd frame (-3),
# written once beside the corpus. Each read on one thread and on two, beside
# its decompressor alone on one core (taskset -c 0) writing to /dev/null, and
# ripgrep and ugrep decompressing it with their rows in /dev/shm. A gzip file's
# first run keeps its restart points in the cache folder (a fresh one each
# time here); its second run finds them there and reads the file on every
# worker. "2/1" is how many times faster two threads are than one.
single_file_runs() {
    [[ -z ${STRANDEL_BENCH_ONLY:-} || single =~ ${STRANDEL_BENCH_ONLY:-} ]] || return 0
    local dir=$compressed/single
    if [[ ! -f $dir/complete-1 ]]; then
        echo "Writing one large log in four formats into $dir"
        mkdir -p "$dir"
        cat "$corpus"/log-[1-4].log >"$dir/log.log"
        gzip -6 -c "$dir/log.log" >"$dir/log.log.gz"
        bzip2 -9 -c "$dir/log.log" >"$dir/log.log.bz2"
        xz -3 -T2 --block-size=16MiB -c "$dir/log.log" >"$dir/log.log.xz"
        zstd -q -3 --single-thread -c "$dir/log.log" >"$dir/log.log.zst"
        touch "$dir/complete-1"
    fi
    cat "$dir"/log.log.* >/dev/null
    local caches
    caches=$(mktemp -d)
    echo
    echo "One large compressed log: 256 MiB of log text, containing \"INFO\", match case; best of $rounds rounds"
    printf '| %-28s | %13s | %13s | %5s | %13s | %5s | %13s | %13s | %9s |\n' "Run" "1 thr (cpu)" \
        "2 thr (cpu)" "2/1" "dec 1 core" "2/dec" "rg -z (cpu)" "ugrep -z (cpu)" "rows"
    printf '|%s|%s|%s|%s|%s|%s|%s|%s|%s|\n' "$(printf -- '-%.0s' {1..30})" "---------------" \
        "---------------" "-------" "---------------" "-------" "---------------" \
        "----------------" "-----------"
    local expected
    expected=$("$bench" --containing INFO --match-case "$dir/log.log" | sed -n 's/^rows //p')
    local name ext second
    for run in "gzip, first run:gz:0" "gzip, second run:gz:1" "bzip2:bz2:0" \
        "xz, blocks of 16 MiB:xz:0" "zstd, one frame:zst:0"; do
        IFS=: read -r name ext second <<<"$run"
        local file=$dir/log.log.$ext decompressor
        case $ext in
            gz) decompressor=(igzip -d -c) ;;
            bz2) decompressor=(bzip2 -d -c) ;;
            xz) decompressor=(xz -d -T1 -c) ;;
            zst) decompressor=(zstd -d -T1 -q -c) ;;
        esac
        # A second run finds the points a first run kept; a first run finds none.
        local primed=$caches/primed
        if ((second)) && [[ ! -d $primed ]]; then
            mkdir -p "$primed"
            XDG_CACHE_HOME=$primed "$bench" --containing INFO --match-case "$file" >/dev/null
        fi
        local t1="" t2="" d="" r="" u=""
        for ((round = 0; round < rounds; round++)); do
            for threads in 1 2; do
                local cache=$primed
                if ((!second)); then
                    cache=$(mktemp -d "$caches/fresh.XXXXXX")
                fi
                local t
                t=$(XDG_CACHE_HOME=$cache run_times_once "$bench" --containing INFO --match-case \
                    --threads "$threads" "$file")
                if ((threads == 1)); then t1=$(best_pair "$t1" "$t"); else t2=$(best_pair "$t2" "$t"); fi
            done
            d=$(best_pair "$d" "$(times_once /dev/null taskset -c 0 "${decompressor[@]}" "$file")")
            r=$(best_pair "$r" "$(times_once "$shm_out" rg -z -F --no-filename --no-line-number \
                -e INFO "$file")")
            if command -v ugrep >/dev/null; then
                u=$(best_pair "$u" "$(times_once "$shm_out" ugrep -z -F --no-filename \
                    -e INFO "$file")")
            fi
        done
        rm -f "$shm_out"
        local rows
        rows=$(XDG_CACHE_HOME=$caches/rows "$bench" --containing INFO --match-case --threads 2 \
            "$file" | sed -n 's/^rows //p')
        printf '| %s%*s | %6s (%4s) | %6s (%4s) | %5s | %6s (%4s) | %5s | %6s (%4s) | %7s (%4s) | %9s |\n' \
            "$name" $((28 - ${#name})) "" "$(wall "$t1")" "$(cpu "$t1")" "$(wall "$t2")" \
            "$(cpu "$t2")" "$(ratio "$(wall "$t1")" "$(wall "$t2")")" "$(wall "$d")" "$(cpu "$d")" \
            "$(ratio "$(wall "$t2")" "$(wall "$d")")" "$(wall "$r")" "$(cpu "$r")" \
            "$(wall "${u:-0 0}")" "$(cpu "${u:-0 0}")" "$rows"
        if [[ $rows != "$expected" ]]; then
            echo "MISMATCH: $name gave $rows rows, the plain file $expected" >&2
            mismatches=$((mismatches + 1))
        fi
    done
    rm -rf "$caches"
}

# Long lines in compressed files, whose reading once took time that grew with
# the square of a line's length: 64 lines of 2 MiB of words that all pass
# (each holds "INFO") in gzip, zstd, xz and bzip2 files, and 256 MiB of text on
# one line in a zstd file of frames of 1 MiB of text each, as parallel
# compressors write it. Each beside the decompressor alone writing the text to
# /dev/null: the ratio shows what reading the lines adds to decompressing them.
# STRANDEL_BENCH_LONG_KIB scales them (default 2048: lines of 2 MiB, the one
# line 128 times as long); STRANDEL_BENCH_ONLY=long-lines runs these alone, without
# the corpus. Written once, into $build_dir/long-lines.
long_line_runs() {
    local kib=${STRANDEL_BENCH_LONG_KIB:-2048}
    local dir=$build_dir/long-lines lines=$build_dir/long-lines/lines-$kib
    local line=$build_dir/long-lines/one-line-$((128 * kib))
    mkdir -p "$dir"
    if [[ ! -f $lines.complete ]]; then
        echo "Writing 64 lines of $kib KiB and one of $((128 * kib)) KiB into $dir"
        # Made-up words and numbers, each line ended by "INFO".
        awk -v lines=64 -v bytes=$((kib << 10)) -v seed=1 -f /dev/stdin >"$lines.txt" <<'AWK'
BEGIN {
    srand(seed)
    split("alpha Beta gamma delta thread-1 zeta kappa omega WARN debug", w, " ")
    for (l = 0; l < lines; l++) {
        n = 0
        while (n < bytes) {
            word = w[int(rand() * 10) + 1] " " int(rand() * 100000) " "
            printf "%s", word
            n += length(word)
        }
        printf "INFO\n"
    }
}
AWK
        gzip -6 -c "$lines.txt" >"$lines.gz"
        zstd -q -3 -c "$lines.txt" >"$lines.zst"
        xz -1 -T1 -c "$lines.txt" >"$lines.xz"
        bzip2 -9 -c "$lines.txt" >"$lines.bz2"
        # The same words on one line: the 64 lines twice, their line ends as blanks.
        cat "$lines.txt" "$lines.txt" | tr '\n' ' ' |
            split -b 1M --filter='zstd -q -3 -c' >"$line.frames.zst"
        touch "$lines.complete"
    fi
    echo
    echo "Long lines in compressed files: 64 lines of $kib KiB that pass; one line of" \
        "$((128 * kib)) KiB in zstd frames of 1 MiB; best of $rounds rounds"
    echo "dec: the decompressor writing to /dev/null; dec shm: writing to /dev/shm (equal work: all"
    echo "the text passes, and ends in memory as the rows do)"
    printf '| %-46s | %13s | %13s | %13s | %5s | %5s | %5s | %5s | %6s | %5s | %5s | %9s |\n' \
        "Run" "1 thr (cpu)" "2 thr (cpu)" "dec (cpu)" "1/dec" "2/dec" "cpu" "cpu2" "dec shm" \
        "1/shm" "2/shm" "rows"
    printf '|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|\n' "$(printf -- '-%.0s' {1..48})" \
        "---------------" "---------------" "---------------" "-------" "-------" "-------" \
        "-------" "--------" "-------" "-------" "-----------"
    local name file expected ext
    local -a decompressor
    for ext in gz zst xz bz2 frames.zst; do
        case $ext in
            gz) decompressor=(igzip -d -c) file=$lines.gz ;;
            zst) decompressor=(zstd -d -T1 -q -c) file=$lines.zst ;;
            xz) decompressor=(xz -d -T1 -q -c) file=$lines.xz ;;
            bz2) decompressor=(bzip2 -d -c) file=$lines.bz2 ;;
            frames.zst) decompressor=(zstd -d -T1 -q -c) file=$line.frames.zst ;;
        esac
        if [[ $ext == frames.zst ]]; then
            name="zst frames: one line of $((128 * kib)) KiB"
            expected=1
        else
            name="$ext: 64 lines of $kib KiB, all passing"
            expected=64
        fi
        if [[ -n ${STRANDEL_BENCH_ONLY:-} && $STRANDEL_BENCH_ONLY != long-lines &&
            ! $name =~ $STRANDEL_BENCH_ONLY ]]; then
            continue
        fi
        local t1="" t2="" d="" ds="" rows
        for ((round = 0; round < rounds; round++)); do
            t1=$(best_pair "$t1" "$(run_times_once "$bench" --containing INFO --match-case \
                --threads 1 "$file")")
            d=$(best_pair "$d" "$(times_once /dev/null "${decompressor[@]}" "$file")")
            # Equal work: every line passes, so the text ends in memory, as
            # the decompressor's output does in /dev/shm.
            ds=$(best_pair "$ds" "$(times_once "$shm_out" "${decompressor[@]}" "$file")")
            rm -f "$shm_out"
            t2=$(best_pair "$t2" "$(run_times_once "$bench" --containing INFO --match-case \
                --threads 2 "$file")")
        done
        rows=$("$bench" --containing INFO --match-case "$file" | sed -n 's/^rows //p')
        printf '| %s%*s | %6s (%4s) | %6s (%4s) | %6s (%4s) | %5s | %5s | %5s | %5s | %6s | %5s | %5s | %9s |\n' \
            "$name" $((46 - ${#name})) "" "$(wall "$t1")" "$(cpu "$t1")" "$(wall "$t2")" \
            "$(cpu "$t2")" "$(wall "$d")" "$(cpu "$d")" "$(ratio "$(wall "$t1")" "$(wall "$d")")" \
            "$(ratio "$(wall "$t2")" "$(wall "$d")")" "$(ratio "$(cpu "$t1")" "$(cpu "$d")")" \
            "$(ratio "$(cpu "$t2")" "$(cpu "$d")")" "$(wall "$ds")" \
            "$(ratio "$(wall "$t1")" "$(wall "$ds")")" "$(ratio "$(wall "$t2")" "$(wall "$ds")")" "$rows"
        if [[ $rows != "$expected" ]]; then
            echo "MISMATCH: $name gave $rows rows, not $expected" >&2
            mismatches=$((mismatches + 1))
        fi
    done
}

# Opening the context window's lines on a row deep in a large file: one log of
# $STRANDEL_CONTEXT_MIB MiB (default 1024) and the same text compressed with
# gzip -6, written once into $corpus/context. strandel-context-bench times the
# model from open() until the lines are shown, on the rows at 10, 50 and 90 %
# of the text and on the last line: first in a new model, then another row
# 1/256 of the text on (before the last line) in the same model, which starts
# from the checkpoints the first noted; best of $rounds rounds, the files in
# the page cache. Each file is filtered once first, as the run that found the
# rows would be, so that the model starts from the line places and restart
# points that run kept (their count and size are printed).
# STRANDEL_BENCH_ONLY=context runs this alone, without the corpus.
context_runs() {
    local mib=${STRANDEL_CONTEXT_MIB:-1024}
    local dir=$corpus/context
    local log=$dir/log-$mib.log
    mkdir -p "$dir"
    if [[ ! -f $log.complete ]]; then
        echo "Writing a log of $mib MiB and its gzip -6 into $dir"
        "$build_dir/bench/strandel-corpus" --log "$mib" "$log"
        gzip -6 -c "$log" >"$log.gz"
        touch "$log.complete"
    fi
    echo
    echo "Context window: a row's lines opened in a log of $mib MiB, plain and gzip -6"
    local report
    report=$("$build_dir/bench/strandel-context-bench" --rounds "$rounds" "$log" "$log.gz")
    grep -v -e '^file ' -e '^row ' <<<"$report"
    printf '| %-24s | %-8s | %11s | %13s | %11s | %14s |\n' "File" "Row" "Line" "First open ms" \
        "Then line" "Second open ms"
    printf '|%s|%s|%s|%s|%s|%s|\n' "$(printf -- '-%.0s' {1..26})" "----------" "-------------" \
        "---------------" "-------------" "----------------"
    # "file PATH BYTES bytes", then "row PLACE line N first MS ms then line M MS ms".
    awk '/^file / { n = split($2, parts, "/"); file = parts[n] }
        /^row / { printf "| %-24s | %-8s | %11s | %13s | %11s | %14s |\n",
                  file, $2, $4, $6, $10, $11 }' <<<"$report"
}

mismatches=0
if [[ ${STRANDEL_BENCH_ONLY:-} == long-lines ]]; then
    long_line_runs
    ((mismatches == 0)) || exit 1
    exit 0
fi
if [[ ${STRANDEL_BENCH_ONLY:-} == context ]]; then
    context_runs
    exit 0
fi

# The mark names the corpus's version: a corpus of another version is written anew.
if [[ ! -f "$corpus/complete-3" ]]; then
    echo "Writing the corpus to $corpus"
    rm -f "$corpus/complete" "$corpus/complete-2"
    "$build_dir/bench/strandel-corpus" "$corpus"
    touch "$corpus/complete-3"
fi
# STRANDEL_BENCH_ONLY=single: the one large compressed log alone.
if [[ ${STRANDEL_BENCH_ONLY:-} == single ]]; then
    compressed=$corpus/compressed
    single_file_runs
    ((mismatches == 0)) || exit 1
    exit 0
fi
# The compressed runs alone need no tree.
if ((!compressed_only)) && [[ ! -f "$tree/complete-1" ]]; then
    echo "Writing the tree of small files to $tree"
    rm -rf "$tree"
    "$build_dir/bench/strandel-corpus" --tree "$tree"
    touch "$tree/complete-1"
fi
files=("$corpus"/log-*.log "$corpus/long-line.json")
# Texts in other scripts, whose letters share bytes with accented Latin ones.
scripts=("$corpus/ipa.txt" "$corpus/umlaut.txt" "$corpus/cyrillic.txt" "$corpus/greek.txt")
# Into the page cache, afresh: the system keeps a file read at once in large
# pages, which take far fewer faults to map, and splits them as it reclaims
# memory over time, after which an absent word's run took up to 1.7 times as
# long. Dropping the files' pages first makes every pass start alike.
for file in "${files[@]}" "${scripts[@]}"; do
    dd if="$file" iflag=nocache count=0 status=none
done
cat "${files[@]}" "${scripts[@]}" >/dev/null

# Wall time of one run of a command writing to $1, in seconds.
time_once() {
    local out=$1 start end
    shift
    rm -f "$shm_out"
    start=$(date +%s%N)
    "$@" >"$out" || true
    end=$(date +%s%N)
    awk -v ns="$((end - start))" 'BEGIN { printf "%.3f", ns / 1e9 }'
}

# The run time strandel-bench reports itself: the filter run from start to
# stored rows, without starting the process and releasing the rows at its end.
run_time_once() {
    "$@" | sed -n 's/^time \([0-9.]*\) s$/\1/p'
}

smaller() {
    if [[ -z $1 ]] || awk -v a="$2" -v b="$1" 'BEGIN { exit !(a < b) }'; then
        echo "$2"
    else
        echo "$1"
    fi
}

sum_counts() {
    awk '{ total += $1 } END { print total + 0 }'
}

echo
echo "Machine: $(nproc) cores, $(lscpu | sed -n 's/^Model name: *//p'), $(free -g | awk '/^Mem:/ { print $2 }') GB"
echo "Load before: $(uptime | sed 's/.*load average: //')"
echo "Corpus: ${#files[@]} files, $(du -ch "${files[@]}" | tail -1 | cut -f1); best of $rounds rounds, programs taking turns"
echo "Strandel: the run as strandel-bench times it (read, split, test, store every row)"
echo "Ripgrep: rg -jN -F --no-filename --no-line-number, whole process, rows to a file in /dev/shm"
echo "(equal work: the rows end up in memory) and, as the stretch, to /dev/null"
echo "Peak: strandel-bench's maximum resident set; limit: rows' bytes + 20 B a row + 64 MiB"
echo
printf '| %-36s | %7s | %7s | %7s | %7s | %5s | %5s | %7s | %7s | %5s | %5s | %9s | %8s | %8s |\n' \
    "Run" "1 thr" "2 thr" "rg1 shm" "rg2 shm" "1/rg1" "2/rg2" "rg1 nul" "rg2 nul" "1/nul" \
    "2/nul" "rows" "peak MiB" "limit"
printf '|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|\n' "$(printf -- '-%.0s' {1..38})" \
    "---------" "---------" "---------" "---------" "-------" "-------" "---------" "---------" \
    "-------" "-------" "-----------" "----------" "----------"

mismatches=0
over_memory=0
# run NAME RULE TEXT CASE [FILE...]: over the log files unless files are given.
# STRANDEL_BENCH_ONLY, a regular expression, picks the runs whose names it matches.
run() {
    local name=$1 rule=$2 text=$3 case_flag=$4
    if ((compressed_only)); then
        return 0
    fi
    if [[ -n ${STRANDEL_BENCH_ONLY:-} && ! $name =~ $STRANDEL_BENCH_ONLY ]]; then
        return
    fi
    local targets=("${files[@]}")
    if (($# > 4)); then
        targets=("${@:5}")
    fi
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
    local rg=(--no-filename --no-line-number "${tool[@]}" -e "$text" "${targets[@]}")
    local t1="" t2="" s1="" s2="" n1="" n2=""
    for ((round = 0; round < rounds; round++)); do
        t1=$(smaller "$t1" "$(run_time_once "$bench" "${ours[@]}" --threads 1 "${targets[@]}")")
        s1=$(smaller "$s1" "$(time_once "$shm_out" rg -j1 "${rg[@]}")")
        t2=$(smaller "$t2" "$(run_time_once "$bench" "${ours[@]}" --threads 2 "${targets[@]}")")
        s2=$(smaller "$s2" "$(time_once "$shm_out" rg -j2 "${rg[@]}")")
        n1=$(smaller "$n1" "$(time_once /dev/null rg -j1 "${rg[@]}")")
        n2=$(smaller "$n2" "$(time_once /dev/null rg -j2 "${rg[@]}")")
    done
    rm -f "$shm_out"
    local report rows bytes peak limit expected
    report=$("$bench" "${ours[@]}" "${targets[@]}")
    rows=$(sed -n 's/^rows //p' <<<"$report")
    bytes=$(sed -n 's/^bytes \([0-9]*\).*/\1/p' <<<"$report")
    peak=$(sed -n 's/^peak \([0-9.]*\) MiB$/\1/p' <<<"$report")
    limit=$(awk -v b="$bytes" -v r="$rows" 'BEGIN { printf "%.1f", (b + 20 * r) / 1048576 + 64 }')
    # Ripgrep's count of the same lines; empty lines (nothing, or only the CR
    # of a CR LF) never pass the filter, while rg -v counts them.
    expected=$(rg -c "${tool[@]}" --no-filename -e "$text" "${targets[@]}" | sum_counts || true)
    if [[ $rule == not-containing ]]; then
        local empty
        empty=$(rg -c --no-filename -e '^\r?$' "${targets[@]}" | sum_counts || true)
        expected=$((expected - empty))
    fi
    # Padded by characters, not bytes.
    printf '| %s%*s | %7s | %7s | %7s | %7s | %5s | %5s | %7s | %7s | %5s | %5s | %9s | %8s | %8s |\n' \
        "$name" $((36 - ${#name})) "" "$t1" "$t2" "$s1" "$s2" "$(ratio "$t1" "$s1")" \
        "$(ratio "$t2" "$s2")" "$n1" "$n2" "$(ratio "$t1" "$n1")" "$(ratio "$t2" "$n2")" "$rows" \
        "$peak" "$limit"
    if [[ $rows != "$expected" ]]; then
        echo "MISMATCH: $name gave $rows rows, ripgrep counts $expected lines" >&2
        mismatches=$((mismatches + 1))
    fi
    if awk -v p="$peak" -v l="$limit" 'BEGIN { exit !(p > l) }'; then
        echo "MEMORY: $name peaked at $peak MiB, over $limit MiB" >&2
        over_memory=$((over_memory + 1))
    fi
}

# STRANDEL_BENCH_ONLY=tree measures the tree of small files alone.
if [[ ${STRANDEL_BENCH_ONLY:-} != tree ]]; then
run "containing \"INFO\", match case" containing INFO match-case
run "containing \"zürich\"" containing "zürich" ignore-case
run "not containing \"info\"" not-containing info ignore-case
run "containing \"xylophone\" (absent)" containing xylophone ignore-case
# Many rows: nearly every log line, and half of them under a caseless text.
run "containing \"Z \", match case (all)" containing "Z " match-case
run "containing \"thread-1\" (half)" containing "thread-1" ignore-case
# A caseless non-ASCII text in mixed spellings on one line in five.
run "containing \"müller\" (one in five)" containing "müller" ignore-case
# Texts whose letters lead with bytes every letter of another script starts
# with, or whose Windows-1252 bytes do.
run "containing \"été\" (IPA lines)" containing "été" ignore-case "${scripts[0]}"
run "containing \"ÉTÉ\", match case (IPA)" containing "ÉTÉ" match-case "${scripts[0]}"
run "containing \"é\" (IPA lines)" containing "é" ignore-case "${scripts[0]}"
run "containing \"não\" (umlaut text)" containing "não" ignore-case "${scripts[1]}"
run "containing \"привет\" (Cyrillic)" containing "привет" ignore-case "${scripts[2]}"
run "containing \"καλημέρα\" (Greek)" containing "καλημέρα" ignore-case "${scripts[3]}"
# The least any search of the log files does: map them a part at a time and
# read each 64-byte line of memory once, on one thread and on two. An absent
# word's run does little more.
if ((!compressed_only)) && [[ -z ${STRANDEL_BENCH_ONLY:-} || floor =~ $STRANDEL_BENCH_ONLY ]]; then
    f1="" f2=""
    for ((round = 0; round < rounds; round++)); do
        for threads in 1 2; do
            floor=$("$bench" --containing x --threads "$threads" --reading-floor "${files[@]}" |
                sed -n 's/^reading floor \([0-9.]*\) s$/\1/p')
            if ((threads == 1)); then f1=$(smaller "$f1" "$floor"); else f2=$(smaller "$f2" "$floor"); fi
        done
    done
    echo "Reading floor of the log files (mapped a part at a time, each 64-byte line read once):" \
        "1 thread $f1 s, 2 threads $f2 s"
fi
echo "Load after: $(uptime | sed 's/.*load average: //')"

# Compressed sources: four of the log files compressed with gzip -6, zstd -3 and
# lz4 -1, and with zstd -3 in frames of 8 MiB of text each, as parallel compressors
# write them (written once, beside the corpus), read by Strandel as their text, against
# the fastest single-core decompressor writing the text to /dev/null and
# ripgrep decompressing them (rg -z) with its rows in /dev/shm. Seconds of
# wall time and, as the load on a shared machine moves wall times a lot, of
# processor time (user + system); best of the rounds.
compressed=$corpus/compressed
if [[ ! -f $compressed/complete-3 ]]; then
    echo "Compressing four corpus files into $compressed"
    mkdir -p "$compressed"
    rm -f "$compressed/complete-2"
    for i in 1 2 3 4; do
        gzip -6 -c "$corpus/log-$i.log" >"$compressed/log-$i.log.gz"
        zstd -q -3 -c "$corpus/log-$i.log" >"$compressed/log-$i.log.zst"
        split -b 8M --filter='zstd -q -3 -c' "$corpus/log-$i.log" >"$compressed/log-$i.log.frames.zst"
        lz4 -q -1 -c "$corpus/log-$i.log" >"$compressed/log-$i.log.lz4"
    done
    touch "$compressed/complete-3"
fi
plain=("$corpus"/log-[1-4].log)
cat "$compressed"/log-* >/dev/null

echo
echo "Compressed sources: ${#plain[@]} files of 64 MiB of log text; best of $rounds rounds"
echo "gzip: the streaming inflate of each library, on the first file (strandel-decompress-bench):"
"$build_dir/bench/strandel-decompress-bench" "$compressed/log-1.log.gz" | sed 's/^/    /'


echo
printf '| %-46s | %13s | %13s | %13s | %5s | %5s | %13s | %13s | %5s | %5s | %5s | %9s |\n' \
    "Run" "1 thr (cpu)" "2 thr (cpu)" "dec (cpu)" "1/dec" "cpu" "rg1 shm (cpu)" "rg2 shm (cpu)" \
    "1/rg1" "2/rg2" "cpu" "rows"
printf '|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|\n' "$(printf -- '-%.0s' {1..48})" \
    "---------------" "---------------" "---------------" "-------" "-------" "---------------" \
    "---------------" "-------" "-------" "-------" "-----------"
compressed_run() {
    local name=$1 ext=$2 rule=$3 text=$4 case_flag=$5
    shift 5
    local decompressor=("$@")
    local ours=(--"$rule" "$text") tool=(-F)
    if [[ $case_flag == match-case ]]; then
        ours+=(--match-case)
    else
        tool+=(-i)
    fi
    if [[ $rule == not-containing ]]; then
        tool+=(-v)
    fi
    local packed=("$compressed"/log-[1-4].log."$ext")
    local rg=(-z --no-filename --no-line-number "${tool[@]}" -e "$text" "${packed[@]}")
    local t1="" t2="" d="" r1="" r2=""
    for ((round = 0; round < rounds; round++)); do
        t1=$(best_pair "$t1" "$(run_times_once "$bench" "${ours[@]}" --threads 1 "${packed[@]}")")
        d=$(best_pair "$d" "$(times_once /dev/null "${decompressor[@]}" "${packed[@]}")")
        t2=$(best_pair "$t2" "$(run_times_once "$bench" "${ours[@]}" --threads 2 "${packed[@]}")")
        r1=$(best_pair "$r1" "$(times_once "$shm_out" rg -j1 "${rg[@]}")")
        r2=$(best_pair "$r2" "$(times_once "$shm_out" rg -j2 "${rg[@]}")")
    done
    rm -f "$shm_out"
    local rows expected
    rows=$("$bench" "${ours[@]}" "${packed[@]}" | sed -n 's/^rows //p')
    expected=$("$bench" "${ours[@]}" "${plain[@]}" | sed -n 's/^rows //p')
    # cpu: processor time of the one-thread run against the decompressor's,
    # and against ripgrep's with its decompressing children.
    printf '| %s%*s | %6s (%4s) | %6s (%4s) | %6s (%4s) | %5s | %5s | %6s (%4s) | %6s (%4s) | %5s | %5s | %5s | %9s |\n' \
        "$name" $((46 - ${#name})) "" "$(wall "$t1")" "$(cpu "$t1")" "$(wall "$t2")" "$(cpu "$t2")" \
        "$(wall "$d")" "$(cpu "$d")" "$(ratio "$(wall "$t1")" "$(wall "$d")")" \
        "$(ratio "$(cpu "$t1")" "$(cpu "$d")")" "$(wall "$r1")" "$(cpu "$r1")" "$(wall "$r2")" \
        "$(cpu "$r2")" "$(ratio "$(wall "$t1")" "$(wall "$r1")")" \
        "$(ratio "$(wall "$t2")" "$(wall "$r2")")" "$(ratio "$(cpu "$t1")" "$(cpu "$r1")")" "$rows"
    if [[ $rows != "$expected" ]]; then
        echo "MISMATCH: $name gave $rows rows, the plain files $expected" >&2
        mismatches=$((mismatches + 1))
    fi
}
for format in gz zst frames.zst lz4; do
    case $format in
        gz) decompressor=(igzip -d -c) ;;
        lz4) decompressor=(lz4 -d -q -c -m) ;;
        *) decompressor=(zstd -d -T1 -q -c) ;;
    esac
    compressed_run "$format: containing \"INFO\", match case" "$format" containing INFO match-case \
        "${decompressor[@]}"
    compressed_run "$format: containing \"xylophone\" (absent)" "$format" containing xylophone \
        ignore-case "${decompressor[@]}"
    compressed_run "$format: not containing \"info\"" "$format" not-containing info ignore-case \
        "${decompressor[@]}"
done
single_file_runs
long_line_runs
if [[ -z ${STRANDEL_BENCH_ONLY:-} ]] && ((!compressed_only)); then
    context_runs
fi
echo "Load after: $(uptime | sed 's/.*load average: //')"
fi

# Many small files, given one by one (paths relative to the tree, so that the
# command lines stay short): the cost of each file counts here, not the bytes.
((compressed_only)) || (
    cd "$tree"
    mapfile -t files <files.txt
    cat "${files[@]}" >/dev/null
    echo
    echo "Tree: ${#files[@]} files of 1-64 KiB, $(du -ch "${files[@]}" | tail -1 | cut -f1)"
    echo "Load before: $(uptime | sed 's/.*load average: //')"
    run "tree: \"INFO\", match case" containing INFO match-case
    run "tree: not containing \"info\"" not-containing info ignore-case
    run "tree: \"xylophone\" (absent)" containing xylophone ignore-case
    run "tree: \"thread-1\" (half)" containing "thread-1" ignore-case
    echo "Load after: $(uptime | sed 's/.*load average: //')"
    echo "$mismatches $over_memory" >"$shm_out.tree"
)
if [[ -f $shm_out.tree ]]; then
    read -r mismatches over_memory <"$shm_out.tree"
    rm -f "$shm_out.tree"
fi

echo
echo "Through the window (offscreen, stand-ins answering the dialogs), against the core run alone:"
[[ ${STRANDEL_BENCH_ONLY:-} == tree ]] ||
# One run of each class of rule: the second run's fresh pages and peak show
# how much of the first run's memory it took again.
for args in "--containing INFO --match-case" "--not-containing info" "--containing thread-1" \
    "--containing müller"; do
    ((compressed_only)) && break
    echo
    echo "strandel-window-bench $args"
    # shellcheck disable=SC2086
    "$build_dir/bench/strandel-window-bench" $args "${files[@]}" 2>/dev/null | sed 's/^/    /'
done

if ((mismatches > 0)); then
    echo "$mismatches run(s) gave other rows than ripgrep counts" >&2
    exit 1
fi
if ((over_memory > 0)); then
    echo "$over_memory run(s) used more memory than their rows allow" >&2
    exit 1
fi
