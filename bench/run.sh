#!/usr/bin/env bash
# Builds in release mode and measures the five builds writing a file of SIZE_K K (default
# 1048576, 1 GiB) on the file system of the output folder, interleaved with the write limit (a
# prefilled buffer written in large pieces) and the usual peers. Each build is measured twice:
# into an empty folder ("new file") and again at once over the file it has just made ("over the
# last build's file"), as a user who presses the same button twice. Each run is timed twice: until
# the program ends (for the builds at "File Built.", when the file is on the disk; for the write
# limit and the peers, when it is in the page cache) and until the file is on the disk (fsync of
# the file). Prints Markdown tables of medians over RUNS runs
# (default 5): speeds, and ratios taken within each run, between measurements made one after the
# other. Then the in-memory line-building benchmark. BENCH_FOLDER picks another folder for the
# output, on another file system: on tmpfs (/dev/shm) the file never goes further than the page
# cache, so the builds are timed into the page cache alone.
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
# base64 turns 3 bytes into 4 characters, and its lines hold 1022 of every 1023 characters.
urandom_bytes=$((size_k * 1024 * 3 * 1022 / (4 * 1023)))
for run in $(seq "$runs"); do
    echo "run $run of $runs" >&2
    for build in "${builds[@]}"; do
        # Every other run measures the build before the limit, so that neither always comes
        # after the same neighbour.
        if [ $((run % 2)) = 1 ]; then
            fresh "limit-$build" "$headless" write-limit "$size_k" "$folder"
            build_both_ways "$build"
        else
            build_both_ways "$build"
            fresh "limit-$build" "$headless" write-limit "$size_k" "$folder"
        fi
        case $build in
            random-characters)
                fresh "peer-$build" sh -c "head -c $urandom_bytes /dev/urandom | base64 -w 1022 > '$file'" ;;
            random-ones-and-zeroes) ;;
            *)
                fresh "peer-$build" dd if=/dev/zero of="$file" bs=1M count=$((size_k / 1024)) status=none ;;
        esac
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

peers=(dd dd dd "base64" "")
table() {  # cache or disk
    echo "| build | new file MB/s | over the last build's file MB/s | over / new | write limit MB/s | new of the limit | over of the limit | peer | peer MB/s | new of the peer's speed |"
    echo "|---|---|---|---|---|---|---|---|---|---|"
    for k in "${!builds[@]}"; do
        local build=${builds[$k]} mine over limit peer cells="- | - | -"
        mine=$(median "$1-$build")
        over=$(median "$1-over-$build")
        limit=$(median "$1-limit-$build")
        if [ -n "${peers[$k]}" ]; then
            peer=$(median "$1-peer-$build")
            cells="${peers[$k]} | $peer | $(ratio "$1-$build" "$1-peer-$build")"
        fi
        echo "| $build | $mine | $over | $(ratio "$1-over-$build" "$1-$build") | $limit |" \
            "$(ratio "$1-$build" "$1-limit-$build") | $(ratio "$1-over-$build" "$1-limit-$build") | $cells |"
    done
}
echo
echo "Until the program ends (the builds: the file is on the disk; the limit and the peers: in the page cache):"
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
