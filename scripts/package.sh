#!/usr/bin/env bash
# Installs what is missing, builds the Debian package (cpack -G DEB) from the
# build in build/ (or $STRANDEL_BUILD_DIR), and checks it as a distribution
# would: lintian on the package, desktop-file-validate on its menu entry and
# appstreamcli on its metainfo. Any error or warning of any of them fails.
set -euo pipefail
cd "$(dirname "$0")/.."

STRANDEL_EXTRA_PACKAGES="lintian desktop-file-utils appstream dpkg-dev file ${STRANDEL_EXTRA_PACKAGES:-}" \
    bash scripts/deps.sh
build_dir=${STRANDEL_BUILD_DIR:-build}
bash scripts/build.sh

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
package=$build_dir/strandel_${version}_$(dpkg --print-architecture).deb
rm -f "$package"
(cd "$build_dir" && cpack -G DEB >/dev/null)
echo "Built $package"

failed=0
report() {
    echo "$1" >&2
    failed=1
}

# Errors and warnings fail; infos are shown.
if ! lintian --fail-on error,warning --display-info "$package"; then
    report "lintian: the package has errors or warnings (above)"
fi

contents=$(mktemp -d)
trap 'rm -rf "$contents"' EXIT
dpkg-deb -x "$package" "$contents"

entries=("$contents"/usr/share/applications/*.desktop)
for entry in "${entries[@]}"; do
    # desktop-file-validate exits 0 on warnings, so any output fails.
    result=$(desktop-file-validate "$entry" 2>&1) || true
    if [[ -n "$result" ]]; then
        echo "$result"
        report "desktop-file-validate: ${entry#"$contents"} has errors or warnings (above)"
    fi
done

metainfo=("$contents"/usr/share/metainfo/*.metainfo.xml)
for file in "${metainfo[@]}"; do
    result=$(appstreamcli validate --no-net --no-color "$file" 2>&1) || true
    echo "$result"
    if grep -q '^[EW]:' <<<"$result" || ! grep -q 'Validation was successful' <<<"$result"; then
        report "appstreamcli: ${file#"$contents"} has errors or warnings (above)"
    fi
done

if ((failed)); then
    exit 1
fi
echo "The package passes lintian, desktop-file-validate and appstreamcli."
