#!/usr/bin/env bash
# Starts on an X display that resets when its last client leaves (Xvfb's
# default), while another client connects and leaves again and again, as a
# panel or a test driver looking for windows does: every start must find the
# display. First the start sequence alone, 100 times without and 100 times with the hold (start_probe); then the
# program itself, whose window must show. Exits 77 (a skip) where Xvfb or
# xdotool is missing; scripts/deps.sh installs them.
#
#   display_starts.sh START_PROBE PROGRAM
set -euo pipefail

probe=${1:?usage: display_starts.sh START_PROBE PROGRAM}
program=${2:?usage: display_starts.sh START_PROBE PROGRAM}
for tool in Xvfb xdotool; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: $tool is missing"
        exit 77
    fi
done

# Under AddressSanitizer: the X11 keymap library copies atom names with
# strndup() from buffers that are not NUL-terminated, which the strict string
# check reads past (a false report inside the system library, before any of
# the program's own code runs). Every other check stays on.
if [[ -n ${ASAN_OPTIONS:-} ]]; then
    export ASAN_OPTIONS="$ASAN_OPTIONS:strict_string_checks=0"
fi

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# A display of its own; -displayfd tells its number once it answers.
exec 5< <(exec Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp 2>/dev/null)
pids+=($!)
read -r -t 30 number <&5
export DISPLAY=":$number" QT_QPA_PLATFORM=xcb HOME="$work" XDG_CONFIG_HOME="$work/config"
export XDG_STATE_HOME="$work/state" XDG_CACHE_HOME="$work/cache"
unset WAYLAND_DISPLAY XDG_SESSION_TYPE
# The maker's page drawn now and then at start-up opens nothing here.
mkdir -p "$work/stub"
printf '#!/bin/sh\nexit 0\n' >"$work/stub/xdg-open"
chmod +x "$work/stub/xdg-open"
export PATH="$work/stub:$PATH"

"$probe" churn &
pids+=($!)

starts=100
failed=0
count_failures() {
    local mode=$1
    failed=0
    rm -f "$work/said"
    for ((i = 0; i < starts; ++i)); do
        if ! "$probe" "$mode" >"$work/out" 2>&1; then
            failed=$((failed + 1))
            head -n 8 "$work/out" | tr '\n' '|' >"$work/said"
        fi
    done
    echo "$2, $failed of $starts starts found no display"
    if [[ -s $work/said ]]; then
        echo "  the last said: $(cat "$work/said")"
    fi
}

count_failures unheld "without the hold"
count_failures held "with the hold"
held=$failed
status=0
if ((held > 0)); then
    echo "FAIL: a start found no display on a display that answers"
    status=1
fi

# The program itself, found by its window as a test driver finds it.
shown=0
for ((i = 0; i < 10; ++i)); do
    "$program" >"$work/program.out" 2>&1 &
    pid=$!
    found=
    for ((poll = 0; poll < 300; ++poll)); do
        if ! kill -0 "$pid" 2>/dev/null; then
            break
        fi
        if xdotool search --onlyvisible --name '^Strandel Software$' >/dev/null 2>&1; then
            found=yes
            break
        fi
        sleep 0.1
    done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    if [[ -n $found ]]; then
        shown=$((shown + 1))
    else
        echo "start $i showed no window: $(head -n 8 "$work/program.out" | tr '\n' '|')"
    fi
done
echo "the program showed its window in $shown of 10 starts"
if ((shown < 10)); then
    status=1
fi
exit "$status"
