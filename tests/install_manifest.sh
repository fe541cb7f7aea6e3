#!/usr/bin/env bash
# Installing and then removing what the install lists leaves nothing behind
# and takes nothing that was there before: every file `cmake --install` puts
# down is in its manifest, every folder it makes is in install_folders.txt,
# and the README's uninstall command removes exactly those. A second install
# over the first keeps the folders the first one made on its list.
# The build folder's own records (from a real install) are kept as they were.
# (The manifest has no line end after its last path.)
set -euo pipefail

build_dir=${1:?usage: install_manifest.sh BUILD_DIR}
manifest=$build_dir/install_manifest.txt
folders=$build_dir/install_folders.txt
records=("$manifest" "$folders" "$folders.place")
work=$(mktemp -d)
for record in "${records[@]}"; do
    if [[ -e "$record" ]]; then
        cp -p "$record" "$work/kept_${record##*/}"
    fi
done
restore() {
    for record in "${records[@]}"; do
        if [[ -e "$work/kept_${record##*/}" ]]; then
            cp -p "$work/kept_${record##*/}" "$record"
        else
            rm -f "$record"
        fi
    done
    rm -rf "$work"
}
trap restore EXIT

# A prefix that already holds some of the folders the install uses, one of
# them empty, and a file of another program.
prefix=$work/prefix
mkdir -p "$prefix/bin" "$prefix/share/man" "$prefix/share/applications"
touch "$prefix/share/applications/other.desktop"
before=$(cd "$prefix" && find . | sort)

# The README's uninstall command, run from the build folder's parent.
uninstall() {
    (cd "$build_dir" && xargs -d '\n' rm <install_manifest.txt &&
        xargs -r -d '\n' rmdir <install_folders.txt)
}

for _ in "first install" "second install over the first"; do
    cmake --install "$build_dir" --prefix "$prefix" >/dev/null
done

for expected in bin/strandel lib/strandel/strandel share/applications/strandel.desktop \
    share/man/man1/strandel.1.gz share/doc/strandel/copyright share/doc/strandel/changelog.gz; do
    if [[ ! -e "$prefix/$expected" && ! -L "$prefix/$expected" ]]; then
        echo "FAIL: the install has no $expected" >&2
        exit 1
    fi
done
if ! ls "$prefix"/share/metainfo/*.metainfo.xml >/dev/null 2>&1; then
    echo "FAIL: the install has no metainfo" >&2
    exit 1
fi

listed=$(wc -l <"$manifest")
made=$(wc -l <"$folders")
if ! uninstall; then
    echo "FAIL: the uninstall command failed" >&2
    exit 1
fi
after=$(cd "$prefix" && find . | sort)
if [[ "$after" != "$before" ]]; then
    echo "FAIL: after the uninstall the prefix differs from before the install:" >&2
    diff <(echo "$before") <(echo "$after") >&2 || true
    exit 1
fi
echo "PASS: all $((listed + 1)) installed files and $made folders made are removed, nothing else"
