#!/usr/bin/env bash
# Runs the Win32 window's tests under Wine at the given DPI, set in the test's own prefix; the
# arguments after the DPI go to the tests (--gtest_shuffle, say).
# Usage: window_at_dpi.sh PATH/TO/win32_window_tests.exe DPI [TEST ARGUMENTS...]
source "$(dirname "$0")/winesession.sh"
start_wine "$2"
BYTELOOM_EXPECTED_DPI=$2 wine "$1" "${@:3}" || fail "the window fails its tests at $2 dpi"
