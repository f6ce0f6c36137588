#!/usr/bin/env bash
# Cross-builds byteloom.exe (the Win32 window and everything below it) and the tests for 64-bit
# Windows with MinGW-w64, and runs the tests under Wine, the zip's included; the window's tests
# start an X server of their own. Installs what is missing first.
# Usage: scripts/test-windows.sh [extra cmake options...]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/packages.sh cmake ninja-build g++-mingw-w64-x86-64-posix googletest wine wine64 \
    fonts-wine xvfb xauth xdotool wixl msitools

# Wine keeps its own Windows in a prefix; a private one, made without any window, keeps the
# tests away from the user's. Its first start takes a while. The window's tests make their own.
export WINEPREFIX="$PWD/out-windows/wine"
# Wine keeps Windows' Unicode file names on the Linux side in the locale's character set.
export LC_ALL=C.UTF-8
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY
mkdir -p "$WINEPREFIX"
wineboot --init >/dev/null 2>&1 || true

cmake --preset windows "$@" >/dev/null
cmake --build --preset windows
# A test whose Wine process fails to start under a loaded machine (seen once: failed in 0.01 s,
# passed on every rerun) runs once more; one that fails twice fails the run.
ctest --preset windows -j "$(nproc)" --repeat until-pass:2
