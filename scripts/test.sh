#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: once in the normal build, and once more
# with AddressSanitizer and UndefinedBehaviorSanitizer, and the Windows cross-build under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)
(cd out && ctest --output-on-failure -j "$jobs")

cmake -S . -B out-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBYTELOOM_SANITIZE=ON >/dev/null
cmake --build out-sanitize
(cd out-sanitize &&
    LSAN_OPTIONS="suppressions=$PWD/../tests/lsan.supp" ctest --output-on-failure -j "$jobs")

# The build commands and Show Files, cross-built for Windows and run under Wine.
scripts/test-windows.sh
