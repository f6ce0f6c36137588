#!/usr/bin/env bash
# As root on Linux: the five builds against dd, on an ext4 and an xfs image on the work disk and
# on tmpfs, through the headless driver and through the real window in Xvfb, in one run.
#
# Each file system in turn (one image at a time, so that the disk never holds two): a sparse
# image under out-bench/, mkfs'd and mounted through a loop device that itself writes straight to
# the image, so that nothing of it stays in this machine's page cache, then filled once; a tmpfs
# of its own, sized to the files. In every round, at every size, these units run one after the other, the order
# turned by one from round to round, each from an empty page cache:
#   - each build through the headless driver (out-bench/bench/byteloom_headless), into an empty
#     folder ("new") and at once again over the file it made ("over"), fincore of the file after
#     each ("File Built." has been shown);
#   - the same through the real window (out/bin/byteloom), a window started for each build, the
#     size typed, the button clicked, timed from the click to the caption "File Built.";
#   - dd if=/dev/zero bs=8M oflag=direct conv=fdatasync into an empty folder;
#   - dd bs=1M conv=fdatasync into an empty folder, then the same dd to a new name and mv over it
#     (the peer over the last file). On tmpfs, where nothing goes further than memory, plain dd.
#     On the images the first dd through the page cache after a spell of direct writes is much
#     slower than one right after it, so the builds are set against both.
# Then, once on each image: a new BIG_K build of each kind and both dd's; each build of the
# largest size with the system's Cached plus Dirty memory sampled while it runs. On the ext4
# image a FUSE folder that passes every call through (bench/FaultFolder.cpp, which offers no
# direct I/O): fincore after each build. And every build at the sizes in EXACT_SIZES_K, new and
# over, checked byte for byte (fixed builds against the same lines made by yes, random builds
# line by line in their alphabet) on the ext4 image, the FUSE folder and tmpfs.
# Prints Markdown tables: medians over the rounds of times, and of ratios taken within a round.
#
# Usage: bench/run.sh [--quick]
# Variables: RUNS (7) rounds; SIZES_K ("1048576 8388608") on the images, in K, multiples of
# 8192; TMPFS_SIZES_K (1048576), on tmpfs, which holds twice each in memory; BIG_K (33554432,
# empty for none); WINDOW_RUNS (RUNS), rounds that also drive the window, 0 for none;
# FILESYSTEMS ("ext4 xfs tmpfs"); EXACT_SIZES_K ("1 3 4 5 1023 1025 1048577"), empty for none.
# --quick: 3 rounds of 64 MiB everywhere, one window round, BIG_K 256 MiB, exact sizes to 1025 K.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" = 0 ] || { echo "needs root (loop images, drop_caches, FUSE)" >&2; exit 1; }
if [ "${1:-}" = --quick ]; then
    : "${RUNS:=3}" "${SIZES_K:=65536}" "${TMPFS_SIZES_K:=65536}" "${BIG_K:=262144}"
    : "${WINDOW_RUNS:=1}" "${EXACT_SIZES_K:=1 3 4 5 1023 1025}"
fi
runs=${RUNS:-7}
read -r -a sizes <<<"${SIZES_K-1048576 8388608}"
read -r -a tmpfs_sizes <<<"${TMPFS_SIZES_K-1048576}"
big=${BIG_K-33554432}
window_runs=${WINDOW_RUNS:-$runs}
read -r -a filesystems <<<"${FILESYSTEMS:-ext4 xfs tmpfs}"
read -r -a exact_sizes <<<"${EXACT_SIZES_K-1 3 4 5 1023 1025 1048577}"
for k in "${sizes[@]}" "${tmpfs_sizes[@]}" ${big:+"$big"}; do
    [ $((k % 8192)) = 0 ] || { echo "sizes must be multiples of 8192 K (dd's 8M blocks)" >&2; exit 2; }
done

scripts/packages.sh build-essential cmake ninja-build libbenchmark-dev liburing-dev coreutils \
    util-linux e2fsprogs xfsprogs pkg-config libfuse3-dev fuse3 qt6-base-dev libxcb1-dev \
    libgtest-dev xvfb xauth xdotool x11-utils
cmake --preset bench >/dev/null
cmake --build --preset bench -j 6 >/dev/null
cmake --preset release >/dev/null
cmake --build --preset release --target byteloom -j 6 >/dev/null
headless=$PWD/out-bench/bench/byteloom_headless
faultfolder=$PWD/out-bench/bench/byteloom_fault_folder
program=$PWD/out/bin/byteloom

# The window's session: $work, Xvfb, clicks and captions, and the end of all it started.
# shellcheck source=SCRIPTDIR/../tests/e2e/xsession.sh
source tests/e2e/xsession.sh
# shellcheck source=SCRIPTDIR/fault_mount.sh
source bench/fault_mount.sh
control=$work/control
images=$PWD/out-bench/images
mnt=$work/mnt
loop=""
end_more() {
    [ -z "$fusepid" ] || fault_down "$work/fuse/builtfiles"
    if mountpoint -q "$mnt"; then umount "$mnt" || umount -l "$mnt"; fi
    [ -z "$loop" ] || losetup -d "$loop" || true
    rm -rf "$images"
}
trap 'exit 130' INT TERM
mkdir -p "$mnt" "$images"
start_xvfb

results=$work/results  # FS FACE SIZE_K PROGRAM ROUND SECONDS
cached=$work/cached    # FS FACE SIZE_K PROGRAM ROUND PERCENT (fincore after the program)
memory=$work/memory    # FS FACE BUILD GROWTH_KIB PEAK_KIB
exact=$work/exact      # PATH BUILD SIZE_K ok|why
: >"$results"
: >"$cached"
: >"$memory"
: >"$exact"

builds=(ones zeroes alternating random-characters random-ones-and-zeroes)
button() {
    case $1 in
        ones) echo "${ones[@]}" ;;
        zeroes) echo "${zeroes[@]}" ;;
        alternating) echo "${alternating[@]}" ;;
        random-characters) echo "${random_characters[@]}" ;;
        random-ones-and-zeroes) echo "${random_ones_and_zeroes[@]}" ;;
    esac
}
now() { date +%s.%N; }
cold() {  # every program starts with an empty page cache and nothing of the last to write back
    sync
    echo 1 >/proc/sys/vm/drop_caches
}
empty() { rm -f "$1"/builtfiles/*; }  # FOLDER
percent_cached() {  # FILE
    fincore --bytes --noheadings --output RES,SIZE "$1" |
        awk '{ printf "%.2f", $2 ? 100 * $1 / $2 : 0 }'
}

# headless FACE-less: ROUND SIZE_K BUILD FOLDER PROGRAM-NAME
headless_build() {
    local round=$1 size=$2 build=$3 folder=$4 name=$5 start end
    cold
    start=$(now)
    "$headless" "$build" "$size" "$folder" >"$work/out"
    end=$(now)
    echo "$fs headless $size $name $round $(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')" >>"$results"
    echo "$fs headless $size $name $round $(percent_cached "$folder/builtfiles/bench.txt")" >>"$cached"
}
# The real window: started afresh for each build from FOLDER, where it writes output.txt.
window_build() {
    local round=$1 size=$2 build=$3 folder=$4 name=$5 start end caption peak deadline
    cold
    launch_program "$folder/byteloom"
    type_into "${size_box[@]}" "$size"
    deadline=$(($(date +%s) + 120 + size / 102400))
    # The pointer is put on the button first, so that the time starts at the click itself.
    # shellcheck disable=SC2046 # the button's two coordinates
    xdotool mousemove --window "$window" $(button "$build")
    start=$(now)
    xdotool click 1
    until caption=$(xdotool getwindowname "$window") && [ "$caption" = "File Built." ]; do
        [ "$(date +%s)" -lt "$deadline" ] || fail "window $build $size K: caption '$caption'"
    done
    end=$(now)
    peak=$(awk '/^VmHWM:/ { print $2 }' "/proc/$app/status")
    exit_program
    echo "$fs window $size $name $round $(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')" >>"$results"
    echo "$fs window $size $name $round $(percent_cached "$folder/builtfiles/output.txt")" >>"$cached"
    echo "$fs window-$size $build - $peak" >>"$memory"
}
timed() {  # ROUND SIZE_K NAME COMMAND...: a peer, timed until it ends
    local round=$1 size=$2 name=$3 start end
    shift 3
    cold
    start=$(now)
    "$@"
    end=$(now)
    echo "$fs peer $size $name $round $(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')" >>"$results"
}
dd_direct() { dd if=/dev/zero of="$1" bs=8M count=$(($2 / 8192)) oflag=direct conv=fdatasync status=none; }
dd_sync() { dd if=/dev/zero of="$1" bs=1M count=$(($2 / 1024)) "${dd_sync_flags[@]}" status=none; }
dd_over() { dd_sync "$1.new" "$2" && mv "$1.new" "$1"; }

unit() {  # ROUND SIZE_K FOLDER UNIT
    local round=$1 size=$2 folder=$3 file=$3/builtfiles/bench.txt
    empty "$folder"
    case $4 in
        headless-*)
            headless_build "$round" "$size" "${4#headless-}" "$folder" "${4#headless-}"
            headless_build "$round" "$size" "${4#headless-}" "$folder" "over-${4#headless-}"
            ;;
        window-*)
            window_build "$round" "$size" "${4#window-}" "$folder" "${4#window-}"
            window_build "$round" "$size" "${4#window-}" "$folder" "over-${4#window-}"
            ;;
        dd-direct) timed "$round" "$size" dd-direct dd_direct "$file" "$size" ;;
        dd-sync)
            timed "$round" "$size" dd-sync dd_sync "$file" "$size"
            timed "$round" "$size" dd-mv dd_over "$file" "$size"
            ;;
    esac
}
rounds() {  # FOLDER SIZE_K...
    local folder=$1 size round units n i
    shift
    for size in "$@"; do
        for round in $(seq "$runs"); do
            units=()
            for build in "${builds[@]}"; do
                units+=("headless-$build")
                [ "$round" -gt "$window_runs" ] || units+=("window-$build")
            done
            [ "$fs" = tmpfs ] || units+=(dd-direct)
            units+=(dd-sync)
            n=${#units[@]}
            echo "$fs, $size K, round $round of $runs" >&2
            for i in $(seq 0 $((n - 1))); do
                unit "$round" "$size" "$folder" "${units[$(((i + round - 1) % n))]}"
            done
        done
    done
}

cached_dirty() { awk '/^(Cached|Dirty):/ { s += $2 } END { print s }' /proc/meminfo; }
# The most Cached plus Dirty grew over what it was at the start, sampled while COMMAND runs.
growth() {  # FOLDER COMMAND...: prints GROWTH_KIB, and the command's output in $work/out
    local before sampler
    cold
    before=$(cached_dirty)
    (while :; do cached_dirty; sleep 0.05; done) >"$work/samples" &
    sampler=$!
    "${@:2}" >"$work/out"
    kill "$sampler"
    wait "$sampler" 2>/dev/null || true
    cached_dirty >>"$work/samples"
    sort -n "$work/samples" | tail -n 1 | awk -v b="$before" '{ print $1 - b }'
}
memory_watch() {  # FOLDER SIZE_K: each build new, and both dd's, while memory is sampled
    local folder=$1 size=$2 grew
    for build in "${builds[@]}"; do
        empty "$folder"
        grew=$(growth "$folder" "$headless" "$build" "$size" "$folder")
        echo "$fs headless-$size $build $grew $(awk '{ print $2 }' "$work/out")" >>"$memory"
    done
    empty "$folder"
    echo "$fs peer-$size dd-direct $(growth "$folder" dd_direct "$folder/builtfiles/bench.txt" "$size") -" >>"$memory"
    empty "$folder"
    echo "$fs peer-$size dd-sync $(growth "$folder" dd_sync "$folder/builtfiles/bench.txt" "$size") -" >>"$memory"
    empty "$folder"
}
big_build() {  # FOLDER: one new build of each kind and both dd's at BIG_K
    local folder=$1 build
    echo "$fs, $big K, once" >&2
    for build in "${builds[@]}"; do
        empty "$folder"
        headless_build 1 "$big" "$build" "$folder" "$build"
    done
    empty "$folder"
    timed 1 "$big" dd-direct dd_direct "$folder/builtfiles/bench.txt" "$big"
    empty "$folder"
    timed 1 "$big" dd-sync dd_sync "$folder/builtfiles/bench.txt" "$big"
    empty "$folder"
}

line_of() {  # BUILD: the line of a fixed build, without its CR LF
    case $1 in
        ones) printf '1%.0s' $(seq 1022) ;;
        zeroes) printf '0%.0s' $(seq 1022) ;;
        alternating) printf '10%.0s' $(seq 511) ;;
    esac
}
check_bytes() {  # FILE BUILD SIZE_K: ok, or what is wrong
    local file=$1 bytes=$(($3 * 1024)) pattern
    [ -f "$file" ] || { echo missing; return; }
    [ "$(stat -c %s "$file")" = "$bytes" ] || { echo "$(stat -c %s "$file")-bytes"; return; }
    case $2 in
        random-characters) pattern='[ -}]' ;;
        random-ones-and-zeroes) pattern='[01]' ;;
        *)
            if cmp -s "$file" <(yes "$(line_of "$2")"$'\r' | head -c "$bytes"); then echo ok; else
                echo bytes-differ
            fi
            return
            ;;
    esac
    # awk, not grep: grep's bounded repetition of a class takes minutes for each GiB.
    LC_ALL=C awk -v k="$3" -v line="^$pattern+\r\$" '
        length($0) != 1023 || $0 !~ line { bad++ }
        END { if (NR == k && !bad) print "ok"; else printf "%d-bad-of-%d-lines\n", bad, NR }' "$file"
}
exactness() {  # PATH FOLDER: every build at every exact size, new and over, checked
    local path=$1 folder=$2 size build
    for size in "${exact_sizes[@]}"; do
        for build in "${builds[@]}"; do
            empty "$folder"
            "$headless" "$build" "$size" "$folder" >/dev/null
            printf '%s\t%s\t%s\t%s\n' "$path" "$build" "$size" \
                "$(check_bytes "$folder/builtfiles/bench.txt" "$build" "$size")" >>"$exact"
            "$headless" "$build" "$size" "$folder" >/dev/null
            printf '%s\t%s\t%s\t%s\n' "$path" "$build" "$size-over" \
                "$(check_bytes "$folder/builtfiles/bench.txt" "$build" "$size")" >>"$exact"
        done
    done
    empty "$folder"
}
fuse_folder() {  # BACKING: the pass-through folder over it, fincore after each build, and exactness
    local size=${sizes[0]} build
    mkdir -p "$1" "$work/fuse/builtfiles"
    fault_up "$1" "$work/fuse/builtfiles"
    local saved=$fs
    fs=fuse
    for build in "${builds[@]}"; do
        empty "$work/fuse"
        headless_build 1 "$size" "$build" "$work/fuse" "$build"
        headless_build 1 "$size" "$build" "$work/fuse" "over-$build"
    done
    [ ${#exact_sizes[@]} = 0 ] || exactness "FUSE folder (through the page cache)" "$work/fuse"
    fs=$saved
    fault_down "$work/fuse/builtfiles"
}

image_up() {  # FS: an image big enough for the largest file twice, or the big one
    local need=0 k
    for k in "${sizes[@]}"; do [ $((2 * k)) -le "$need" ] || need=$((2 * k)); done
    [ -z "$big" ] || [ "$big" -le "$need" ] || need=$big
    need=$((need + (4 << 20)))  # K: the file system's own blocks, and room
    local free
    free=$(df -k --output=avail "$images" | tail -n 1)
    [ "$free" -gt $((need + (8 << 20))) ] || fail "$need K of image needs more than $free K free"
    truncate -s "${need}K" "$images/$1.img"
    case $1 in
        ext4) mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 "$images/$1.img" ;;
        xfs) mkfs.xfs -q -f "$images/$1.img" ;;
    esac
    loop=$(losetup --find --show --direct-io=on "$images/$1.img")
    mount "$loop" "$mnt"
    # Filled once and emptied again, not discarded: every block of the file system then has its
    # place in the image file already, so that no measurement pays for the work disk finding
    # room for the image's blocks, nor (mounted with discard) for it freeing them.
    dd if=/dev/zero of="$mnt/fill" bs=8M oflag=direct status=none 2>/dev/null || true
    rm "$mnt/fill"
    sync
}
image_down() {
    umount "$mnt"
    losetup -d "$loop"
    loop=""
    rm -f "$images"/*.img
}
program_folder() {  # FOLDER: builtfiles, and the window's program beside it
    mkdir -p "$1/builtfiles"
    cp "$program" "$1/byteloom"
}

for fs in "${filesystems[@]}"; do
    case $fs in
        ext4 | xfs)
            image_up "$fs"
            program_folder "$mnt"
            dd_sync_flags=(conv=fdatasync)
            rounds "$mnt" "${sizes[@]}"
            [ -z "$big" ] || big_build "$mnt"
            memory_watch "$mnt" "${sizes[-1]}"
            if [ "$fs" = ext4 ]; then
                [ ${#exact_sizes[@]} = 0 ] || exactness "ext4 image (straight to the disk)" "$mnt"
                fuse_folder "$mnt/fuse-back"
            fi
            image_down
            ;;
        tmpfs)
            largest=0
            for k in "${tmpfs_sizes[@]}" "${exact_sizes[@]}"; do [ "$k" -le "$largest" ] || largest=$k; done
            mount -t tmpfs -o size=$((2 * largest + (256 << 10)))k bench-tmpfs "$mnt"
            program_folder "$mnt"
            dd_sync_flags=()
            rounds "$mnt" "${tmpfs_sizes[@]}"
            [ ${#exact_sizes[@]} = 0 ] || exactness tmpfs "$mnt"
            umount "$mnt"
            ;;
        *) fail "no such file system here: $fs" ;;
    esac
done

# --- Tables ---
# The median of the numbers on standard input.
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR) printf "%.3f", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; else printf "-" }'; }
times_of() { awk -v k="$1 $2 $3 $4" '$1 " " $2 " " $3 " " $4 == k { print $6 }' "$results"; }
# The median over the rounds of A's speed over B's, both in the same round: FS SIZE FACE_A A FACE_B B
ratio() {
    awk -v a="$1 $3 $2 $4" -v b="$1 $5 $2 $6" '
        { key = $1 " " $2 " " $3 " " $4 }
        key == a { ta[$5] = $6 }
        key == b { tb[$5] = $6 }
        END { for (r in ta) if (r in tb) print tb[r] / ta[r] }' "$results" | median
}
spread() {  # FS FACE SIZE NAME: the slowest run over the median
    local m
    m=$(times_of "$@" | median)
    times_of "$@" | sort -g | tail -n 1 | awk -v m="$m" '{ printf "%.2f", $1 / m }'
}
rate() {  # FS FACE SIZE NAME: MB/s of the median time
    times_of "$@" | median | awk -v k="$3" '$1 != "-" { printf "%.0f", k * 1024 / $1 / 1e6 }'
}
most_cached() {  # FS FACE SIZE NAME: the most of the file that fincore found in the page cache
    awk -v k="$1 $2 $3 $4" '$1 " " $2 " " $3 " " $4 == k { print $6 }' "$cached" | sort -g | tail -n 1
}
rounds_of() { times_of "$@" | wc -l; }
round2() { awk '{ printf "%.2f", $1 }'; }

echo
echo "## Builds against dd, medians over the rounds"
echo
echo "Times until the program ends (the builds: \"File Built.\"; dd: fdatasync done, but plain dd"
echo "on tmpfs). Ratios are speeds over dd's in the same round; \"slowest\" is the slowest round's"
echo "time over the median; \"over/new\" the speed over the last file over that of a new file;"
echo "\"cached\" the most of the file fincore found in the page cache after any round."
for fs in "${filesystems[@]}"; do
    if [ "$fs" = tmpfs ]; then these=("${tmpfs_sizes[@]}"); else these=("${sizes[@]}"); fi
    for size in "${these[@]}"; do
        for face in headless window; do
            [ "$(rounds_of "$fs" "$face" "$size" ones)" -gt 0 ] || continue
            echo
            echo "$fs, $((size / 1024)) MiB, $face ($(rounds_of "$fs" "$face" "$size" ones) rounds):"
            echo
            if [ "$fs" = tmpfs ]; then
                echo "| build | new s | over s | new of dd | over of dd | slowest new | slowest over | over/new | cached new % | cached over % |"
                echo "|---|---|---|---|---|---|---|---|---|---|"
            else
                echo "| build | new s | over s | new of dd direct | new of dd fdatasync | new of dd+mv | over of dd direct | over of dd fdatasync | over of dd+mv | slowest new | slowest over | over/new | cached new % | cached over % |"
                echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
            fi
            for build in "${builds[@]}"; do
                row="| $build | $(times_of "$fs" "$face" "$size" "$build" | median | round2)"
                row+=" | $(times_of "$fs" "$face" "$size" "over-$build" | median | round2)"
                [ "$fs" = tmpfs ] || row+=" | $(ratio "$fs" "$size" "$face" "$build" peer dd-direct | round2)"
                row+=" | $(ratio "$fs" "$size" "$face" "$build" peer dd-sync | round2)"
                [ "$fs" = tmpfs ] || row+=" | $(ratio "$fs" "$size" "$face" "$build" peer dd-mv | round2)"
                [ "$fs" = tmpfs ] || row+=" | $(ratio "$fs" "$size" "$face" "over-$build" peer dd-direct | round2)"
                row+=" | $(ratio "$fs" "$size" "$face" "over-$build" peer dd-sync | round2)"
                [ "$fs" = tmpfs ] || row+=" | $(ratio "$fs" "$size" "$face" "over-$build" peer dd-mv | round2)"
                row+=" | $(spread "$fs" "$face" "$size" "$build") | $(spread "$fs" "$face" "$size" "over-$build")"
                row+=" | $(ratio "$fs" "$size" "$face" "over-$build" "$face" "$build" | round2)"
                row+=" | $(most_cached "$fs" "$face" "$size" "$build") | $(most_cached "$fs" "$face" "$size" "over-$build") |"
                echo "$row"
            done
            if [ "$face" = headless ]; then
                echo
                echo "| peer | median s | slowest |"
                echo "|---|---|---|"
                for peer in dd-direct dd-sync dd-mv; do
                    [ "$(rounds_of "$fs" peer "$size" "$peer")" -gt 0 ] || continue
                    echo "| $peer | $(times_of "$fs" peer "$size" "$peer" | median | round2) | $(spread "$fs" peer "$size" "$peer") |"
                done
            fi
        done
    done
done

echo
echo "## The speed as the file grows"
echo
echo "Median rate of a new file at each size, and its rate over the first size's; the big size is"
echo "one build."
echo
header="| file system | face | build |"
line="|---|---|---|"
for size in "${sizes[@]}" ${big:+"$big"}; do
    header+=" $((size / 1024)) MiB MB/s |"
    line+="---|"
    [ "$size" = "${sizes[0]}" ] && continue
    header+=" $((size / 1024)) MiB / $((sizes[0] / 1024)) MiB |"
    line+="---|"
done
echo "$header"
echo "$line"
for fs in "${filesystems[@]}"; do
    [ "$fs" != tmpfs ] || continue
    for face in headless window peer; do
        if [ "$face" = peer ]; then names=(dd-direct dd-sync dd-mv); else names=("${builds[@]}"); fi
        for name in "${names[@]}"; do
            [ "$(rounds_of "$fs" "$face" "${sizes[0]}" "$name")" -gt 0 ] || continue
            first=$(rate "$fs" "$face" "${sizes[0]}" "$name")
            row="| $fs | $face | $name | $first |"
            for size in "${sizes[@]:1}" ${big:+"$big"}; do
                r=$(rate "$fs" "$face" "$size" "$name")
                row+=" ${r:--} | $(awk -v a="$r" -v b="$first" 'BEGIN { if (a != "") printf "%.2f", a / b; else printf "-" }') |"
            done
            echo "$row"
        done
    done
done

echo
echo "## Memory during a $((sizes[-1] / 1024)) MiB build"
echo
echo "The most the system's Cached plus Dirty memory grew over its level at the start, sampled every"
echo "50 ms while one new build ran (other programs on the machine count too), and the program's"
echo "peak resident memory (the window's: its most over the rounds)."
echo
echo "| file system | build | Cached+Dirty growth MiB | peak resident MiB, headless | peak resident MiB, window |"
echo "|---|---|---|---|---|"
for fs in "${filesystems[@]}"; do
    [ "$fs" != tmpfs ] || continue
    for name in "${builds[@]}" dd-direct dd-sync; do
        awk -v fs="$fs" -v name="$name" -v w="window-${sizes[-1]}" '
            $1 == fs && $3 == name && $2 ~ /^(headless|peer)-/ { grew = $4; peak = $5 }
            $1 == fs && $3 == name && $2 == w && $5 > wpeak { wpeak = $5 }
            END {
                if (grew == "") exit
                grew = sprintf("%.0f", grew / 1024) + 0
                printf "| %s | %s | %d | %s | %s |\n", fs, name, grew,
                    peak == "-" ? "-" : sprintf("%.1f", peak / 1024), wpeak ? sprintf("%.1f", wpeak / 1024) : "-"
            }' "$memory"
    done
done

if grep -q "^fuse " "$cached"; then
    echo
    echo "## The FUSE folder, through the page cache"
    echo
    echo "fincore of a $((sizes[0] / 1024)) MiB file after \"File Built.\" on the pass-through folder; the"
    echo "bound on what is not yet on the disk is 32 MiB ($(awk -v k="${sizes[0]}" 'BEGIN { printf "%.2f", 100 * 32768 / k }') % of it)."
    echo
    echo "| build | new s | cached new % | over s | cached over % |"
    echo "|---|---|---|---|---|"
    for build in "${builds[@]}"; do
        echo "| $build | $(times_of fuse headless "${sizes[0]}" "$build" | median | round2) | $(most_cached fuse headless "${sizes[0]}" "$build") |" \
            "$(times_of fuse headless "${sizes[0]}" "over-$build" | median | round2) | $(most_cached fuse headless "${sizes[0]}" "over-$build") |"
    done
fi

if [ -s "$exact" ]; then
    echo
    echo "## Byte-exactness"
    echo
    listed="${exact_sizes[*]}"
    echo "Each build new and again over its file, at ${listed// /, } K."
    echo
    echo "| path | build | files exact | not exact |"
    echo "|---|---|---|---|"
    awk -F '\t' '{ k = $1 "|" $2
           if (!(k in ok)) order[++n] = k
           if ($4 == "ok") ok[k]++; else { ok[k] += 0; bad[k] = bad[k] " " $3 ":" $4 } }
         END { for (i = 1; i <= n; i++) { split(order[i], pb, "|")
               printf "| %s | %s | %d | %s |\n", pb[1], pb[2], ok[order[i]], bad[order[i]] ? bad[order[i]] : "none" } }' "$exact"
fi

echo
echo "$runs rounds ($window_runs through the window); machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs), kernel $(uname -r), images on $(df -T "$images" | awk 'NR == 2 { print $2 }')"
# The numbers behind the tables, for a look afterwards.
mkdir -p out-bench/bench-results
cp "$results" "$cached" "$memory" "$exact" out-bench/bench-results/
echo
out-bench/bench/byteloom_line_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true 2>/dev/null |
    grep -E "median|Benchmark"
