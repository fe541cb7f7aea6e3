#!/usr/bin/env bash
# strandel-decompress-bench given a file it cannot measure (missing, empty, a
# gzip member cut short, not gzip at all) says so and ends with a non-zero
# status, at once; a whole gzip file is measured. A bound of 60 s on each run
# catches one that spins.
set -euo pipefail

bench=${1:?usage: decompress_bench_input.sh STRANDEL_DECOMPRESS_BENCH}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

seq 1 20000 | sed 's/^/line /' >"$work/text"
gzip -c "$work/text" >"$work/whole.gz"
head -c $(($(stat -c %s "$work/whole.gz") / 2)) "$work/whole.gz" >"$work/cut.gz"
: >"$work/empty.gz"
cp "$work/text" "$work/plain.gz"

failures=0
# expect NAME FILE STATUS MESSAGE: the run's status is STATUS ("fails": not 0)
# and its error output holds MESSAGE.
expect() {
    local name=$1 file=$2 status=$3 message=$4 got=0
    timeout 60 "$bench" "$file" >"$work/out" 2>"$work/err" || got=$?
    if ((got == 124)); then
        echo "FAIL: $name: still running after 60 s" >&2
        failures=$((failures + 1))
        return
    fi
    local wrong=0
    if [[ $status == fails ]]; then
        ((got != 0)) || wrong=1
    else
        ((got == status)) || wrong=1
    fi
    if ((wrong)); then
        echo "FAIL: $name: exit status $got" >&2
        cat "$work/err" >&2
        failures=$((failures + 1))
        return
    fi
    if [[ -n $message ]] && ! grep -qF -- "$message" "$work/err"; then
        echo "FAIL: $name: no \"$message\" in its error output:" >&2
        cat "$work/err" >&2
        failures=$((failures + 1))
    fi
}

expect "missing file" "$work/missing.gz" fails "cannot read $work/missing.gz"
expect "empty file" "$work/empty.gz" fails "$work/empty.gz is empty"
# Each decompressor in turn: ISA-L's, which took no input and gave no text,
# spun on it.
expect "gzip cut short" "$work/cut.gz" fails "isa-l: unexpected end of data"
expect "not gzip" "$work/plain.gz" fails "error"
expect "whole gzip" "$work/whole.gz" 0 ""
if ! grep -q "ISA-L inflate, streaming .*($(stat -c %s "$work/text") bytes)" "$work/out"; then
    echo "FAIL: whole gzip: not measured in full:" >&2
    cat "$work/out" >&2
    failures=$((failures + 1))
fi
((failures == 0))
