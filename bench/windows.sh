#!/usr/bin/env bash
# Times 1 GiB builds of byteloom.exe's own code under Wine (bench/WindowsBuild.cpp, cross-built
# with MinGW-w64) against dd into the same folder, interleaved in one run: a new file against
# `dd bs=1M conv=fdatasync` of a new file, and a build over the last build's file against
# `dd conv=fdatasync` to a new name and `mv` over the last dd file. Each program's time is its
# own (the build's until "File Built.", dd's as it prints it, with the mv's), so Wine's start
# counts for neither. A third peer makes the build's own promise on Windows, nothing more than
# 32 MiB of the file not yet on the disk: dd conv=fsync in pieces of 32 MiB, a new file, its
# time the sum of the pieces' own. A fourth is the plainest Windows program that makes the same
# promise (bench/PlainWindowsWrite.cpp: WriteFile of 1 MiB pieces into a new file,
# FlushFileBuffers, CloseHandle), timed from CreateFile to CloseHandle. Prints a Markdown table of
# the medians over RUNS runs of the build's speed over each peer's in the same run, and the
# longest time a build went without a pass of window events.
# The times of each run stay in out-bench-windows/times.txt. As root, it then builds 256 MiB on a
# slow disk with the page cache in front (ext4 on a loop device throttled to 20 MB/s) and prints
# the longest time without a pass of window events, what the kernel had left to write just
# after "File Built." and how long a sync took then.
# Usage: bench/windows.sh [RUNS] [SIZE_K] [BUILD...]   (default 6, 1048576 and all five builds;
#        a RUNS that 3 divides gives each of the three timed in turn every place as often)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-6}
size_k=${2:-1048576}
shift $(($# < 2 ? $# : 2))
builds=("$@")
[ ${#builds[@]} -gt 0 ] || builds=(ones zeroes alternating random-characters random-ones-and-zeroes)
[ $((size_k % 1024)) -eq 0 ] || { echo "SIZE_K must be whole MiB for dd" >&2; exit 2; }

scripts/packages.sh cmake ninja-build g++-mingw-w64-x86-64-posix wine wine64
out=$PWD/out-bench-windows
cmake -S . -B "$out" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DBYTELOOM_BENCH=ON -DBYTELOOM_TESTS=OFF -DBYTELOOM_WINDOW=OFF \
    >/dev/null
cmake --build "$out" --target byteloom_windows_build byteloom_plain_windows_write >/dev/null

# A prefix of its own, made without any window; the driver needs none.
export WINEPREFIX=$out/wine
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export LC_ALL=C.UTF-8
unset DISPLAY
mkdir -p "$WINEPREFIX"
# A server kept running, so that no run waits for one to start or to end.
wineserver -k 2>/dev/null || true
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
wineboot --init >/dev/null 2>&1 || true

folder=$out/folder
files=$folder/builtfiles
mkdir -p "$files"
driver=$out/bench/byteloom_windows_build.exe
plain=$out/bench/byteloom_plain_windows_write.exe
windows_folder="Z:${folder//\//\\}"
count=$((size_k / 1024))

# Nothing of an earlier step is left to write or to free when the next one starts.
settle() { sync; }
empty() { rm -f "$files"/*; settle; }
build() {  # BUILD: prints "seconds gap"
    wine "$driver" "$1" "$size_k" "$windows_folder" 2>/dev/null
}
dd_to() {  # FILE: prints dd's own seconds
    LC_ALL=C dd if=/dev/zero of="$1" bs=1M count="$count" conv=fdatasync 2>&1 |
        awk '/copied/ { print $(NF - 3) }'
}
# The same bound as the build's, kMostNotOnDisk, in a flush after every piece.
dd_flushed_steps() {  # FILE: prints the sum of dd's own seconds
    local step=32 total=0 at=0 piece
    while [ "$at" -lt "$count" ]; do
        piece=$((count - at < step ? count - at : step))
        total=$(LC_ALL=C dd if=/dev/zero of="$1" bs=1M count="$piece" seek="$at" conv=notrunc,fsync 2>&1 |
            awk -v t="$total" '/copied/ { printf "%.6f", t + $(NF - 3) }')
        at=$((at + piece))
    done
    echo "$total"
}
plain_to() {  # NAME in the folder: prints the plain program's own seconds
    wine "$plain" "$count" "$windows_folder\\builtfiles\\$1" 2>/dev/null
}
now() { date +%s.%N; }
# Runs the steps each from another place in turn: RUN 1 from the first, RUN 2 from the second...
in_turn() {  # RUN STEP...
    local run=$1 k
    shift
    for k in $(seq 0 $(($# - 1))); do
        local at=$(((run - 1 + k) % $# + 1))
        "${!at}"
    done
}

results=$out/times.txt
: >"$results"
rm -f "$files"/*
for run in $(seq "$runs"); do
    for kind in "${builds[@]}"; do
        # Each new file is written into an empty folder: on this disk a 1 GiB file written while
        # another one lies beside it took up to half as long again, whoever wrote it.
        empty; dd_steps=$(dd_flushed_steps "$files/dd.txt")
        # Which goes first turns from run to run, so that none always meets a fresher disk.
        timed_dd_new() { empty; dd_new=$(dd_to "$files/dd.txt"); }
        timed_plain_new() { empty; plain_new=$(plain_to plain.txt); }
        timed_build_new() { empty; read -r new new_gap < <(build "$kind"); }
        in_turn "$run" timed_dd_new timed_plain_new timed_build_new
        rm -f "$files/plain.txt"
        # Both old files in place, made untimed, for the builds over the last file; the plain
        # program, which makes only new files, writes one beside them.
        [ -e "$files/bench.txt" ] || build "$kind" >/dev/null
        [ -e "$files/dd.txt" ] || dd_to "$files/dd.txt" >/dev/null
        settle
        timed_dd_over() {
            local written start
            written=$(dd_to "$files/dd.txt.new")
            start=$(now)
            mv "$files/dd.txt.new" "$files/dd.txt"
            dd_over=$(awk -v d="$written" -v s="$start" -v e="$(now)" 'BEGIN { printf "%.6f", d + e - s }')
            settle
        }
        timed_plain_over() { plain_over=$(plain_to plain.txt); rm -f "$files/plain.txt"; settle; }
        timed_build_over() { read -r over over_gap < <(build "$kind"); settle; }
        in_turn "$run" timed_dd_over timed_plain_over timed_build_over
        echo "$run $kind $new $dd_new $over $dd_over $new_gap $over_gap $dd_steps $plain_new $plain_over" |
            tee -a "$results" >&2
    done
done
rm -f "$files"/*

median() { sort -g | awk '{ v[NR] = $1 } END { printf "%.2f", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratios() {  # BUILD DD-FIELD BUILD-FIELD: dd's time over the build's, one a run
    awk -v b="$1" -v d="$2" -v t="$3" '$2 == b { print $d / $t }' "$results"
}
echo
echo "Builds of $size_k K under $(wine --version) on $(df -T "$folder" | awk 'NR == 2 { print $2 }'):" \
    "speed over dd's in the same run (medians of $runs runs)"
echo
echo "| build | new file / plain Windows program | over the last file / plain Windows program | new file / dd conv=fdatasync | new file / dd conv=fsync every 32 MiB | over the last file / dd conv=fdatasync + mv | plain Windows program / dd conv=fdatasync | longest without events (s) |"
echo "|---|---|---|---|---|---|---|---|"
for kind in "${builds[@]}"; do
    gap=$(awk -v b="$kind" '$2 == b { g = ($7 > g) ? $7 : g; g = ($8 > g) ? $8 : g } END { printf "%.3f", g }' "$results")
    echo "| $kind | $(ratios "$kind" 10 3 | median) | $(ratios "$kind" 11 5 | median) | $(ratios "$kind" 4 3 | median) | $(ratios "$kind" 9 3 | median) | $(ratios "$kind" 6 5 | median) | $(ratios "$kind" 4 10 | median) | $gap |"
done

[ "$(id -u)" -eq 0 ] && [ -w /sys/fs/cgroup/blkio/blkio.throttle.write_bps_device ] || exit 0
slow=$out/slow
mkdir -p "$slow/builtfiles"
truncate -s 1G "$out/slow.img"
loop=$(losetup -f --show "$out/slow.img")
throttle=/sys/fs/cgroup/blkio/blkio.throttle.write_bps_device
device="7:$((0x$(stat -c %T "$loop")))"
unslow() {
    echo "$device 0" >"$throttle" || true
    umount "$slow/builtfiles" 2>/dev/null || true
    losetup -d "$loop" || true
    rm -f "$out/slow.img"
    wineserver -k 2>/dev/null || true
}
trap unslow EXIT
mkfs.ext4 -q -J size=4 -E lazy_itable_init=0,lazy_journal_init=0,nodiscard "$loop"
mount "$loop" "$slow/builtfiles"
echo "$device 20971520" >"$throttle"
echo
echo "256 MiB on ext4 on a loop device throttled to 20 MB/s (the second build of each over the first's file):"
echo
echo "| build | seconds | longest without events (s) | Dirty just after (kB, the whole system) | sync just after (s) |"
echo "|---|---|---|---|---|"
for kind in zeroes random-characters; do
    for _ in 1 2; do
        read -r took gap < <(wine "$driver" "$kind" 262144 "Z:${slow//\//\\}" 2>/dev/null)
        dirty=$(awk '/^Dirty:/ { print $2 }' /proc/meminfo)
        start=$(now)
        sync
        echo "| $kind | $(printf "%.2f" "$took") | $gap | $dirty | $(awk -v s="$start" -v e="$(now)" 'BEGIN { printf "%.3f", e - s }') |"
    done
    rm -f "$slow/builtfiles/bench.txt"
    sync
done
