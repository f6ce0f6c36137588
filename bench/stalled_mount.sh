#!/usr/bin/env bash
# A build on a mount that stops answering, as root on Linux: the fault folder of
# bench/FaultFolder.cpp holds every call of one kind (or all of them) from the moment the build
# is pressed. The headless build passes window events as the window would and answers Exit 2 s
# in; the folder answers again 1 s after that. For each case it prints the longest time without
# a pass until Exit (at most 0.25 s), how long after the folder answers again the process ended
# (at most 2 s), and whether the name then holds a whole file, old or new (a call made only once
# the file is whole, a rename say, may be let through after Exit), with nothing beside it after
# the next build.
# Usage: bench/stalled_mount.sh [CALL...]   (default: all getattr readdir statfs open create
#                                            write flush fsync rename)
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" = 0 ] || { echo "needs root (FUSE)" >&2; exit 1; }
calls=("$@")
[ ${#calls[@]} -gt 0 ] || calls=(all getattr readdir statfs open create write flush fsync rename)

scripts/packages.sh build-essential cmake ninja-build libbenchmark-dev liburing-dev pkg-config \
    libfuse3-dev fuse3
cmake --preset bench >/dev/null
cmake --build --preset bench --target byteloom_headless byteloom_fault_folder >/dev/null
headless=$PWD/out-bench/bench/byteloom_headless
faultfolder=$PWD/out-bench/bench/byteloom_fault_folder

work=$(mktemp -d)
# shellcheck source=SCRIPTDIR/fault_mount.sh
source bench/fault_mount.sh
cleanup() {
    [ -z "$fusepid" ] || fault_down "$work/prog/builtfiles"
    rm -rf "$work"
}
trap cleanup EXIT
control=$work/control
mkdir -p "$work/back" "$work/prog/builtfiles"
head -c $((3 << 20)) /dev/urandom >"$work/old"

failures=0
printf '%-8s %12s %14s %s\n' call "longest gap" "end after" "name"
for call in "${calls[@]}"; do
    fault_up "$work/back" "$work/prog/builtfiles" bench.txt
    echo "$call hang" >"$control"
    "$headless" ones 20000 "$work/prog" exit-after=2 >"$work/out" 2>"$work/err" &
    build=$!
    sleep 3
    released=$(date +%s.%N)
    : >"$control"
    wait "$build" || true
    ended=$(date +%s.%N)
    gap=$(cut -d' ' -f3 "$work/out")
    after=$(echo "$ended - $released" | bc)
    name=changed
    cmp -s "$work/old" "$work/back/bench.txt" && name="old file whole"
    # A call that the build makes only once the file is whole may come too late to stop it.
    [ "$(stat -c %s "$work/back/bench.txt")" = $((20000 * 1024)) ] &&
        [ "$(tr -d '1
' <"$work/back/bench.txt" | wc -c)" = 0 ] && name="new file whole"
    # The next build cleans what the stopped one left.
    "$headless" ones 1 "$work/prog" >/dev/null 2>&1 || true
    left=$(find "$work/back" -name '.*' -type f | wc -l)
    [ "$left" = 0 ] || name="$name, $left hidden files left"
    printf '%-8s %11ss %13ss %s\n' "$call" "${gap:-?}" "$after" "$name"
    if [ -z "$gap" ] || [ "$(echo "$gap > 0.25" | bc)" = 1 ] || [ "$(echo "$after > 2" | bc)" = 1 ] ||
        { [ "$name" != "old file whole" ] && [ "$name" != "new file whole" ]; }; then
        failures=$((failures + 1))
    fi
    fault_down "$work/prog/builtfiles"
done
echo "$failures of ${#calls[@]} cases out of bounds"
[ "$failures" = 0 ]
