#!/usr/bin/env bash
# Fails when any object of the build folder $1 was compiled with warnings: the
# compiler launcher (cmake/keep_warnings.sh) keeps them in <object>.warnings.
# Objects that are no longer part of the build do not count.
set -euo pipefail

build_dir=${1:?usage: check_warnings.sh BUILD_DIR}
declare -A current=()
while IFS= read -r output; do
    current[$output]=1
done < <(ninja -C "$build_dir" -t targets all | sed 's/: [^:]*$//')

found=0
while IFS= read -r -d '' kept; do
    object=${kept#"$build_dir"/}
    object=${object%.warnings}
    if [[ -n "${current[$object]:-}" ]]; then
        cat "$kept" >&2
        found=$((found + 1))
    fi
done < <(find "$build_dir" -name '*.warnings' -print0)

if ((found > 0)); then
    echo "The build has compiler warnings in $found file(s) (above); it must have none." >&2
    exit 1
fi
