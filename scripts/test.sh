#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite headless.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/build.sh -DSTRANDEL_WERROR=ON

export QT_QPA_PLATFORM=offscreen
ctest --test-dir "${STRANDEL_BUILD_DIR:-build}" --output-on-failure --parallel "$(nproc)"
