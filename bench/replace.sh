#!/usr/bin/env bash
# Times the ways a build's file can replace the last build's file (see bench/ReplaceBench.cpp)
# against a new file, on ext4 at the output folder and, as root, on xfs, btrfs and tmpfs made
# for the purpose (loop images of 4 GiB in out-bench; ext4 again there, with its defaults). Prints, per file system, the median over
# RUNS runs (default 5) of each way's speed over the new file's in the same run, until close
# and until fsync. The times of each run stay in out-bench/replace-FS.txt.
# Usage: bench/replace.sh [RUNS] [SIZE_K]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
size_k=${2:-1048576}

scripts/packages.sh build-essential cmake ninja-build libbenchmark-dev liburing-dev
cmake -S . -B out-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBYTELOOM_BENCH=ON \
    -DBYTELOOM_TESTS=OFF >/dev/null
cmake --build out-bench --target byteloom_replace_bench >/dev/null
bench=$PWD/out-bench/bench/byteloom_replace_bench
ways=(new truncate unlink-create unnamed-link unnamed-let-go overwrite rename)

mounts=()
cleanup() {
    for m in "${mounts[@]}"; do umount "$m" 2>/dev/null || true; done
    rm -f out-bench/replace-*.img
}
trap cleanup EXIT

measure_in() {  # FOLDER: prints "way cache disk" lines
    local folder=$1 way
    for run in $(seq "$runs"); do
        for way in "${ways[@]}"; do
            rm -f "$folder/bench.txt" "$folder/.bench.txt.part"
            [ "$way" = new ] || "$bench" make-old "$size_k" "$folder"
            sync
            [ -w /proc/sys/vm/drop_caches ] && echo 1 >/proc/sys/vm/drop_caches
            echo "$run $way $("$bench" "$way" "$size_k" "$folder")"
        done
    done
    rm -f "$folder/bench.txt"
}

median() { sort -g | awk '{ v[NR] = $1 } END { printf "%.2f", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# The speeds of WAY over the new file's, one a run; COLUMN 3 is the page cache, 4 the disk.
ratios() {  # WAY COLUMN RESULTS
    awk -v w="$1" -v c="$2" '$2 == "new" { t[$1] = $c } $2 == w { print t[$1] / $c }' "$3"
}
report() {  # NAME RESULTS
    echo
    echo "$1: speed over the new file's in the same run (medians of $runs)"
    echo
    echo "| way | page cache | disk |"
    echo "|---|---|---|"
    for way in "${ways[@]:1}"; do
        echo "| $way | $(ratios "$way" 3 "$2" | median) | $(ratios "$way" 4 "$2" | median) |"
    done
}

mkdir -p out-bench/replace-root
results=out-bench/replace-root.txt
measure_in out-bench/replace-root >"$results"
report "$(df -T out-bench | awk 'NR == 2 { print $2 }') (the output folder's)" "$results"

if [ "$(id -u)" -eq 0 ]; then
    scripts/packages.sh xfsprogs btrfs-progs
    for fs in ext4 xfs btrfs tmpfs; do
        mnt=$PWD/out-bench/replace-$fs
        mkdir -p "$mnt"
        if [ "$fs" = tmpfs ]; then
            mount -t tmpfs -o size=4g byteloom-bench "$mnt"
        else
            truncate -s 4g "out-bench/replace-$fs.img"
            "mkfs.$fs" -q "out-bench/replace-$fs.img" >/dev/null
            mount -o loop "out-bench/replace-$fs.img" "$mnt"
        fi
        mounts+=("$mnt")
        results=out-bench/replace-$fs.txt
        measure_in "$mnt" >"$results"
        report "$fs ($([ "$fs" = tmpfs ] && echo "mounted for the purpose" || echo "loop image"))" "$results"
    done
fi
