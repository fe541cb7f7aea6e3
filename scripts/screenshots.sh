#!/usr/bin/env bash
# Makes the README's pictures of the window: docs/screenshot.png with the skin
# and docs/screenshot-plain.png without it on a light desktop, and
# docs/screenshot-dark.png and docs/screenshot-plain-dark.png the same on a
# dark desktop (Qt's Fusion style with qt6ct's "darker" colour scheme, as a
# desktop user would set it). Builds, then runs the program from copies of the
# program folder (without x/o.cjs for the plain look) under a virtual display,
# loads the sample files, filters them and captures the window. Needs Xvfb,
# xdotool, ImageMagick and qt6ct, which it installs when missing; nothing else
# needs them.
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ "${1:-}" == "--shoot" ]]; then
    # Inside the virtual display: $2 is the program folder, $3 the picture.
    folder=$2
    picture=$3
    "$folder/strandel" &
    program=$!
    trap 'kill "$program" 2>/dev/null || true' EXIT

    window=$(xdotool search --sync --onlyvisible --name '^Strandel Software$' | head -n 1)
    # Positions in the window, in pixels: the buttons and the text box of the
    # "containing" rule.
    click() { xdotool mousemove --window "$window" "$1" "$2" click 1; }
    # Answers the next message box of the program (caption "Strandel") with a key.
    answer() {
        local box
        box=$(xdotool search --sync --onlyvisible --name '^Strandel$' | head -n 1)
        xdotool windowfocus --sync "$box" key --clearmodifiers "$1"
        while xdotool search --onlyvisible --name '^Strandel$' >/dev/null 2>&1; do
            sleep 0.1
        done
    }

    click 400 181                 # "Load Sample/Example Files"
    answer Escape                 # ... and do not open the sample folder
    click 250 252                 # the text of the "containing" rule
    xdotool type --delay 20 "ERROR"
    click 268 371                 # "Start Filtering"
    answer Return                 # "Done."
    click 390 460                 # select one result
    xdotool mousemove --window "$window" 530 20   # pointer off the controls
    sleep 0.5
    import -window "$window" "$picture"
    exit 0
fi

STRANDEL_EXTRA_PACKAGES="xvfb xauth xdotool imagemagick qt6ct" bash scripts/deps.sh
bash scripts/build.sh
program_dir=${STRANDEL_BUILD_DIR:-build}/bin

work=$(mktemp -d /tmp/strandel-screenshots.XXXXXX)
trap 'rm -rf "$work"' EXIT

# Each run starts with its own empty settings (so the sample record is made
# for its program folder) and with an xdg-open that does nothing, so that the
# maker's page, drawn now and then at start-up, opens nothing.
mkdir -p "$work/stub"
printf '#!/bin/sh\nexit 0\n' >"$work/stub/xdg-open"
chmod +x "$work/stub/xdg-open"

mkdir -p docs
for desktop in light dark; do
    for look in skinned plain; do
        folder="$work/strandel"
        rm -rf "$folder" "$work/home"
        cp -r "$program_dir" "$folder"
        picture=docs/screenshot
        if [[ $look == plain ]]; then
            rm -rf "$folder/x"
            picture+=-plain
        fi
        mkdir -p -m 700 "$work/home/runtime"
        theme=()
        if [[ $desktop == dark ]]; then
            picture+=-dark
            mkdir -p "$work/home/config/qt6ct"
            printf '[Appearance]\ncustom_palette=true\ncolor_scheme_path=%s\nstyle=Fusion\n' \
                /usr/share/qt6ct/colors/darker.conf >"$work/home/config/qt6ct/qt6ct.conf"
            theme=(QT_QPA_PLATFORMTHEME=qt6ct)
        fi
        picture+=.png
        env HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" \
            XDG_RUNTIME_DIR="$work/home/runtime" PATH="$work/stub:$PATH" QT_QPA_PLATFORM=xcb \
            "${theme[@]}" \
            xvfb-run --auto-servernum --server-args="-screen 0 800x700x24" \
            "$0" --shoot "$folder" "$picture"
        echo "Wrote $picture"
    done
done
