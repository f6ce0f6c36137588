#!/usr/bin/env bash
# Byteloom on storage that fails or crawls, as root on Linux:
#  1. a disk that loses the data at writeback (a loop device whose backing file lies on a tmpfs
#     too small for it): whether SYNC_FILE_RANGE_WAIT_BEFORE reports the failed writeback, and
#     that both write paths end with the Error box and remove the file;
#  2. what knowing that the file is on the disk costs, on the disk of the bench folder: nothing,
#     one fdatasync at the end, or writeback in ranges during the build (as the writers do);
#  3. a loop device throttled to 4 MB/s: the longest time a build goes without a pass of window
#     events, and how long after Exit the build ends, on both paths;
#  4. a memory control group of 256 MiB: the longest time without a pass of window events;
#  5. the random builds bound to one core (taskset), on both paths.
# Ratios are medians over RUNS runs (default 3) of ratios taken within a run.
# Usage: bench/storage.sh [RUNS] [SIZE_MIB]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
size_mib=${2:-1024}
[ "$(id -u)" = 0 ] || { echo "needs root (loop devices, mounts, drop_caches)" >&2; exit 1; }

scripts/packages.sh build-essential cmake ninja-build libbenchmark-dev liburing-dev util-linux \
    e2fsprogs
cmake -S . -B out-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBYTELOOM_BENCH=ON \
    -DBYTELOOM_TESTS=OFF >/dev/null
cmake --build out-bench --target byteloom_headless byteloom_writeback_probe >/dev/null
headless=$PWD/out-bench/bench/byteloom_headless
probe=$PWD/out-bench/bench/byteloom_writeback_probe

work=$(mktemp -d)
loop=""
cleanup() {
    mountpoint -q "$work/folder/builtfiles" && umount "$work/folder/builtfiles"
    [ -n "$loop" ] && losetup -d "$loop"
    mountpoint -q "$work/tmpfs" && umount "$work/tmpfs"
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/tmpfs" "$work/folder/builtfiles"

# disk BACKING_FOLDER: an ext4 on a fresh 1 GiB loop device at $work/folder/builtfiles.
disk() {
    truncate -s 1G "$1/disk.img"
    loop=$(losetup -f --show "$1/disk.img")
    mkfs.ext4 -q -J size=4 -E lazy_itable_init=1,lazy_journal_init=1,nodiscard "$loop"
    mount "$loop" "$work/folder/builtfiles"
}
undisk() {
    umount "$work/folder/builtfiles"
    losetup -d "$loop"
    loop=""
    rm -f "$1/disk.img"
}

echo "## A disk that fails at writeback (48 MiB of room under a 200 MiB file)"
echo
failing() {  # the steps of one case on a fresh failing disk
    mount -t tmpfs -o size=48m tmpfs "$work/tmpfs"
    disk "$work/tmpfs"
    "$@" || true
    undisk "$work/tmpfs"
    umount "$work/tmpfs"
}
for mode in none wait-before fdatasync ranges; do
    failing sh -c "echo \"- probe $mode: \$('$probe' $mode 200 '$work/folder/builtfiles/probe.txt' | cut -d' ' -f2-)\""
done
for path in ring plain; do
    failing sh -c "out=\$('$headless' ones 204800 '$work/folder' \$([ $path = plain ] && echo plain) 2>&1 >/dev/null); \
        echo \"- Ones, $path path: \${out:-no Error box}; file left: \$(ls '$work/folder/builtfiles' | grep -c bench.txt)\""
done
echo

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
dropped() {
    sync
    echo 1 >/proc/sys/vm/drop_caches
    "$@"
}

echo "## What knowing that the file is on the disk costs ($size_mib MiB, $(df -T . | awk 'NR == 2 { print $2 }'))"
echo
file=$PWD/out-bench/storage-probe.txt
: >"$work/costs"
for _ in $(seq "$runs"); do
    none=$(dropped "$probe" none "$size_mib" "$file" | cut -d' ' -f1)
    sync "$file"
    whole=$(dropped "$probe" fdatasync "$size_mib" "$file" | cut -d' ' -f1)
    ranges=$(dropped "$probe" ranges "$size_mib" "$file" | cut -d' ' -f1)
    echo "$(ratio "$whole" "$none") $(ratio "$ranges" "$none") $(ratio "$ranges" "$whole")" >>"$work/costs"
done
rm -f "$file"
echo "| time against no sync | fdatasync at the end | writeback in ranges, then fdatasync |"
echo "|---|---|---|"
echo "| medians | $(cut -d' ' -f1 "$work/costs" | median) | $(cut -d' ' -f2 "$work/costs" | median) |"
echo "ranges against fdatasync at the end: $(cut -d' ' -f3 "$work/costs" | median)"
echo

echo "## A disk of 4 MB/s: the longest time without a pass of window events in a 32 MiB build, and"
echo "## the time from Exit (4 s into a 64 MiB build) to the end of the build, its file removed"
echo
disk "$work"
minor=$(( 0x$(stat -c %T "$loop") ))
echo "7:$minor 4194304" >/sys/fs/cgroup/blkio/blkio.throttle.write_bps_device
for build in ones random-characters; do
    for path in ring plain; do
        how=()
        [ $path = plain ] && how=(plain)
        gap=$("$headless" "$build" 32768 "$work/folder" "${how[@]}" | cut -d' ' -f3)
        rm -f "$work/folder/builtfiles/bench.txt"
        exit=$("$headless" "$build" 65536 "$work/folder" "${how[@]}" exit-after=4 | cut -d' ' -f4)
        left=$(find "$work/folder/builtfiles" -name bench.txt | wc -l)
        echo "- $build, $path path: longest gap $gap s; Exit to the end $exit s, files left $left"
        sync
    done
done
echo "7:$minor 0" >/sys/fs/cgroup/blkio/blkio.throttle.write_bps_device
undisk "$work"
echo

echo "## In a memory control group of 256 MiB (cgroup v1): the longest time without a pass of"
echo "## window events in a 4 GiB build"
echo
group=/sys/fs/cgroup/memory/byteloom-bench
if [ -d /sys/fs/cgroup/memory ] && mkdir -p "$group"; then
    echo $((256 << 20)) >"$group/memory.limit_in_bytes"
    for build in ones random-characters; do
        for path in ring plain; do
            how=()
            [ $path = plain ] && how=(plain)
            gap=$(sh -c 'echo $$ >"$1/cgroup.procs"; shift; exec "$@"' sh "$group" \
                "$headless" "$build" 4194304 "$work/folder" "${how[@]}" | cut -d' ' -f3)
            echo "- $build, $path path: $gap s"
            rm -f "$work/folder/builtfiles/bench.txt"
        done
    done
    rmdir "$group"
else
    echo "(no cgroup v1 memory controller here)"
fi
echo

echo "## Random builds on one core ($size_mib MiB, taskset -c 0), time of write(2) against the ring"
echo
for build in random-characters random-ones-and-zeroes; do
    : >"$work/one-core"
    for _ in $(seq "$runs"); do
        ring=$(dropped taskset -c 0 "$headless" "$build" $((size_mib * 1024)) "$work/folder" | cut -d' ' -f1)
        rm -f "$work/folder/builtfiles/bench.txt"
        plain=$(dropped taskset -c 0 "$headless" "$build" $((size_mib * 1024)) "$work/folder" plain | cut -d' ' -f1)
        rm -f "$work/folder/builtfiles/bench.txt"
        ratio "$plain" "$ring" >>"$work/one-core"
        echo >>"$work/one-core"
    done
    echo "- $build: $(median <"$work/one-core")"
done
