#!/usr/bin/env bash
# Installing and then removing exactly what the install manifest lists leaves
# no file behind: everything `cmake --install` puts down is in the manifest.
# The build folder's own manifest (from a real install) is kept as it was.
# (The manifest has no line end after its last path.)
set -euo pipefail

build_dir=${1:?usage: install_manifest.sh BUILD_DIR}
manifest=$build_dir/install_manifest.txt
work=$(mktemp -d)
if [[ -e "$manifest" ]]; then
    cp -p "$manifest" "$work/kept_manifest"
fi
restore() {
    if [[ -e "$work/kept_manifest" ]]; then
        cp -p "$work/kept_manifest" "$manifest"
    else
        rm -f "$manifest"
    fi
    rm -rf "$work"
}
trap restore EXIT

root=$work/root
DESTDIR=$root cmake --install "$build_dir" --prefix /usr >/dev/null

for expected in usr/bin/strandel usr/lib/strandel/strandel \
    usr/share/applications/strandel.desktop usr/share/man/man1/strandel.1.gz \
    usr/share/doc/strandel/copyright usr/share/doc/strandel/changelog.gz; do
    if [[ ! -e "$root/$expected" && ! -L "$root/$expected" ]]; then
        echo "FAIL: the install has no $expected" >&2
        exit 1
    fi
done
if ! ls "$root"/usr/share/metainfo/*.metainfo.xml >/dev/null 2>&1; then
    echo "FAIL: the install has no metainfo" >&2
    exit 1
fi

listed=$(wc -l <"$manifest")
while IFS= read -r path || [[ -n "$path" ]]; do
    rm -f -- "$root$path"
done <"$manifest"

left=$(find "$root" ! -type d)
if [[ -n "$left" ]]; then
    echo "FAIL: files the install manifest does not list:" >&2
    echo "$left" >&2
    exit 1
fi
echo "PASS: all $listed installed files are in the install manifest"
