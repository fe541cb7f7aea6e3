#!/usr/bin/env bash
# Installs the Debian/Ubuntu packages that building, running and testing need,
# when any of them is missing. Sourced by the other scripts.
set -euo pipefail

STRANDEL_PACKAGES=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev libicu-dev
    fonts-liberation
    acl
    xvfb libxcb1-dev # a virtual display; XCB: the hold on the display at start-up, the clipboard-on-exit test
    dbus at-spi2-core python3-pyatspi xdotool # the accessibility test: a session bus, the accessibility bus and its reader, keys
    libisal-dev libzstd-dev liblzma-dev libbz2-dev liblz4-dev zlib1g-dev # compressed sources (zlib: the tests write gzip with it)
    libdeflate-dev # the decompressors compared by strandel-decompress-bench
    gzip zstd xz-utils bzip2 lz4 # the compression tools the reading test writes and decodes files with
    ${STRANDEL_EXTRA_PACKAGES:-}
)

missing=()
for package in "${STRANDEL_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

if ((${#missing[@]} > 0)); then
    echo "Installing missing packages: ${missing[*]}"
    sudo_cmd=()
    if [[ $(id -u) -ne 0 ]]; then
        sudo_cmd=(sudo)
    fi
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
        "${missing[@]}"
fi
