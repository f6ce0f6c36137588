#!/usr/bin/env bash
# Configure refuses a Linux machine without Qt 6 with a message that says what to do. The check
# runs before any folder below the root is read, so a copy of the root CMakeLists.txt is enough.
# Usage: configure_errors.sh SOURCE_ROOT
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

expect_refusal() {  # what, the message's telling part, cmake arguments...
    local what=$1 needle=$2
    shift 2
    local output
    if output=$(cmake "$@" 2>&1); then fail "configure accepted $what"; fi
    output=$(tr -s ' \n' ' ' <<<"$output")
    grep -qF -- "$needle" <<<"$output" || fail "the message for $what does not say '$needle': $output"
}

mkdir -p "$work/sources"
cp "$1/CMakeLists.txt" "$work/sources/"
expect_refusal "a missing Qt 6" "install the package qt6-base-dev" -S "$work/sources" \
    -B "$work/out" -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON
echo "1 passed, 0 failed"
