#!/usr/bin/env bash
# shellcheck disable=SC2154,SC2034 # work and app are those of tests/e2e/session.sh
# How long the window takes to answer a name query on the accessibility bus while it builds a
# file (bus_answer.py), in an X server and on buses of its own, with no screen reader listening.
# Usage: bench/bus_answer.sh [SIZE_K]   (default 8000000, a file of 7.6 GiB, removed after)
# shellcheck source=SCRIPTDIR/../tests/e2e/a11ysession.sh
source "$(dirname "$0")/../tests/e2e/a11ysession.sh"
size=${1:-8000000}
here=$(cd "$(dirname "$0")/.." && pwd)
cmake --preset release >/dev/null && cmake --build --preset release --target byteloom >/dev/null
mkdir -p "$work/app/builtfiles"
cp "$here/out/bin/byteloom" "$work/app/byteloom"
start_accessibility
/usr/bin/python3 "$here/bench/bus_answer.py" "$work/app/byteloom" "$size"
