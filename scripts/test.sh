#!/usr/bin/env bash
# Installs what is missing, checks the formatting and the scripts, builds and runs every test:
# in the normal build, once more with AddressSanitizer and UndefinedBehaviorSanitizer, the unit
# tests once more built with Clang, and the Windows cross-build under Wine. Warnings are errors.
set -euo pipefail
cd "$(dirname "$0")/.."
strict=-DCMAKE_COMPILE_WARNING_AS_ERROR=ON
jobs=$(nproc)

scripts/check.sh
scripts/setup.sh "$strict"
ctest --preset release -j "$jobs"

cmake --preset sanitize "$strict" >/dev/null
cmake --build --preset sanitize
ctest --preset sanitize -j "$jobs"

scripts/packages.sh clang
cmake --preset clang "$strict" >/dev/null
cmake --build --preset clang
ctest --preset clang -j "$jobs"

# The build commands, the window and Show Files, cross-built for Windows and run under Wine.
scripts/test-windows.sh "$strict"
