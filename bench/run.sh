#!/usr/bin/env bash
# Builds in release mode and measures the five builds writing a file of SIZE_K K (default
# 1048576, 1 GiB) on the file system of the output folder, interleaved with the write limit (a
# prefilled buffer written in large pieces) and the peer that makes the same promise: dd of the
# same size with conv=fdatasync (plain dd on tmpfs), and over the last file, that dd to a new name
# and mv over the old one. Each build is measured twice: into an empty folder ("new file") and
# again at once over the file it has just made ("over the last build's file"), as a user who
# presses the same button twice. Each run is timed twice: until the program ends (for the builds
# at "File Built.", when the file and its name are on the disk; for the peers, when the data is;
# for the write limit, when it is in the page cache) and until the file is on the disk (fsync of
# the file). Prints Markdown tables of medians over RUNS runs (default 5): speeds, and ratios
# taken within each run, between measurements made one after the other. Then the in-memory
# line-building benchmark. BENCH_FOLDER picks another folder for the output, on another file
# system: on tmpfs (/dev/shm) the file never goes further than the page cache.
# Usage: [BENCH_FOLDER=DIR] bench/run.sh [RUNS] [SIZE_K]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
size_k=${2:-1048576}

scripts/packages.sh build-essential cmake ninja-build libbenchmark-dev liburing-dev coreutils
# The core alone: the bench needs no window.
cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null

headless=out-bench/bench/byteloom_headless
folder=${BENCH_FOLDER:-out-bench/bench-folder}
mkdir -p "$folder/builtfiles"
file="$folder/builtfiles/bench.txt"
results=$(mktemp)
trap 'rm -f "$results" "$file"' EXIT

now() { date +%s.%N; }
# record NAME START END BYTES
record() {
    echo "$1 $(awk -v a="$2" -v b="$3" -v n="$4" 'BEGIN { printf "%.1f", n / (b - a) / 1e6 }')" \
        >>"$results"
}
measure() {  # NAME COMMAND...: times one run that writes $file
    local name=$1
    shift
    sync
    # Where allowed (as root), every measurement starts with an empty page cache, so that none
    # pays for reclaiming what the one before left behind.
    [ -w /proc/sys/vm/drop_caches ] && echo 1 >/proc/sys/vm/drop_caches
    local start ended synced bytes
    start=$(now)
    "$@" >/dev/null
    ended=$(now)
    sync "$file"
    synced=$(now)
    bytes=$(stat -c %s "$file")
    record "cache-$name" "$start" "$ended" "$bytes"
    record "disk-$name" "$start" "$synced" "$bytes"
}
fresh() { rm -f "$file"; measure "$@"; }
build_both_ways() {  # BUILD: into an empty folder, then over the file that made
    fresh "$1" "$headless" "$1" "$size_k" "$folder"
    measure "over-$1" "$headless" "$1" "$size_k" "$folder"
    rm -f "$file"
}

builds=(ones zeroes alternating random-characters random-ones-and-zeroes)
# The peer makes the promise "File Built." makes: dd of the same size, its data synced before it
# ends; on tmpfs, where nothing goes further than the page cache, plain dd. Over the last file,
# the peer writes a new name and moves it over the old one, as a careful script would.
mib=$((size_k / 1024))
peer_sync=(conv=fdatasync)
[ "$(df -T "$folder" | awk 'NR == 2 { print $2 }')" = tmpfs ] && peer_sync=()
peer() { dd if=/dev/zero of="$1" bs=1M count="$mib" "${peer_sync[@]}" status=none; }
peer_over() { peer "$file.new" && mv "$file.new" "$file"; }
for run in $(seq "$runs"); do
    echo "run $run of $runs" >&2
    for build in "${builds[@]}"; do
        # Every other run measures the build before the limit and the peer, so that neither
        # always comes after the same neighbour.
        if [ $((run % 2)) = 1 ]; then
            fresh "limit-$build" "$headless" write-limit "$size_k" "$folder"
            fresh "peer-$build" peer "$file"
            measure "over-peer-$build" peer_over
            build_both_ways "$build"
        else
            build_both_ways "$build"
            fresh "peer-$build" peer "$file"
            measure "over-peer-$build" peer_over
            fresh "limit-$build" "$headless" write-limit "$size_k" "$folder"
        fi
        rm -f "$file"
    done
done

median() { grep "^$1 " "$results" | awk '{ print $2 }' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
values() { grep "^$1 " "$results" | awk '{ print $2 }'; }
# The median over the runs of NAME's speed over OTHER's in the same run.
ratio() {
    paste <(values "$1") <(values "$2") | awk '{ print $1 / $2 }' | sort -g |
        awk '{ v[NR] = $1 } END { printf "%.2f", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
peak() {  # peak memory in KiB of one build of the given size
    local kib
    kib=$("$headless" "$1" "$2" "$folder" | awk '{ print $2 }')
    rm -f "$file"
    echo "$kib"
}

peer_name="dd bs=1M${peer_sync[*]:+ ${peer_sync[*]}}"
table() {  # cache or disk
    echo "| build | new file MB/s | over the last build's file MB/s | write limit MB/s | new of the limit | $peer_name MB/s | new of the peer | peer, then mv over the last file MB/s | over the last file of the peer |"
    echo "|---|---|---|---|---|---|---|---|---|"
    for build in "${builds[@]}"; do
        echo "| $build | $(median "$1-$build") | $(median "$1-over-$build") |" \
            "$(median "$1-limit-$build") | $(ratio "$1-$build" "$1-limit-$build") |" \
            "$(median "$1-peer-$build") | $(ratio "$1-$build" "$1-peer-$build") |" \
            "$(median "$1-over-peer-$build") | $(ratio "$1-over-$build" "$1-over-peer-$build") |"
    done
}
echo
echo "Until the program ends (the builds and the peers: the file is on the disk, but on tmpfs; the limit: in the page cache):"
echo
table cache
echo
echo "Until the file is on the disk:"
echo
table disk
echo
echo "| build | peak memory, $size_k K | peak memory, 1 K | above the 1 K build |"
echo "|---|---|---|---|"
for build in "${builds[@]}"; do
    large=$(peak "$build" "$size_k")
    small=$(peak "$build" 1)
    echo "| $build | $((large / 1024)) MiB | $((small / 1024)) MiB | $(awk -v k="$((large - small))" 'BEGIN { printf "%.1f MiB", k / 1024 }') |"
done
echo "$runs runs of $size_k K each, medians; machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs), file system $(df -T "$folder" | awk 'NR == 2 { print $2 }')"
echo
out-bench/bench/byteloom_line_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true 2>/dev/null |
    grep -E "median|Benchmark"
