#!/usr/bin/env bash
# The README's install build, as a packager runs it: CMake's default generator
# (not the Ninja that the other scripts use), no tests, no benchmarks, in a
# folder of its own (build-dist/, or $STRANDEL_DIST_DIR), from a fresh
# configuration. Fails when the build fails or builds anything but the program
# and the files it ships.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
build_dir=${STRANDEL_DIST_DIR:-build-dist}
rm -rf "$build_dir"
cmake -S . -B "$build_dir" -DBUILD_TESTING=OFF -DSTRANDEL_BUILD_BENCH=OFF >/dev/null
cmake --build "$build_dir" --parallel "$(nproc)"

for expected in bin/strandel bin/x/o.cjs packaging/changelog.gz packaging/strandel.1.gz; do
    if [[ ! -e "$build_dir/$expected" ]]; then
        echo "FAIL: the install build made no $expected" >&2
        exit 1
    fi
done
extra=$(find "$build_dir" -type f -perm -u+x \( -path '*/tests/*' -o -path '*/bench/*' \
    -o -path '*/fuzz/*' \) ! -name '*.sh' | head -n 5)
if [[ -n "$extra" ]]; then
    echo "FAIL: the install build built more than ships:" >&2
    echo "$extra" >&2
    exit 1
fi
echo "The install build made the program and its files, and nothing else."
