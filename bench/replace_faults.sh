#!/usr/bin/env bash
# How a build's file replaces the last build's file when the file system fails it, the build is
# killed or the power goes, as root on Linux. Each check prints a PASS or FAIL line; a summary
# ends the run.
#  faults: on bench/FaultFolder.cpp (a folder that fails the calls it is told to), and on ext4
#     with the calls failed by strace, each fault in turn over an old file of known content: the
#     build ends with "File Built." and the new file whole, or fails with the old file whole, and
#     the next build leaves no hidden file. Two faults end otherwise, as the design says: a folder
#     that cannot be synced leaves the new file under the name with the Error box, and where a
#     rename over a file is refused and both the new file's rename into the free name and putting
#     the old one back fail, the old file waits whole under its hidden name for the next build.
#  kills: SIGKILL at each step of a build (strace at the call, or while the fault folder holds
#     the call), and at random times in 64 MiB builds: the name has the old file whole or the new
#     one, and the next build leaves no hidden file.
#  power: on an ext4 image, a copy of the disk as it is the moment a build ends, its journal
#     replayed: the name has the new file, whole. The copy holds what the file system had sent to
#     the loop device; what a disk's own write cache might lose is not modelled.
#  reader: a reader opening the name through 30 builds over it never finds it missing.
# HEADLESS runs another build of bench/HeadlessBuild.cpp in place of the one made here.
# Usage: [HEADLESS=PATH] bench/replace_faults.sh [faults] [kills] [power] [reader]
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" = 0 ] || { echo "needs root (loop devices, mounts, FUSE)" >&2; exit 1; }
sections=("$@")
[ ${#sections[@]} -gt 0 ] || sections=(faults kills power reader)

scripts/packages.sh build-essential cmake ninja-build libbenchmark-dev liburing-dev pkg-config \
    libfuse3-dev fuse3 strace e2fsprogs util-linux
cmake --preset bench >/dev/null
cmake --build --preset bench --target byteloom_headless byteloom_fault_folder >/dev/null
headless=${HEADLESS:-$PWD/out-bench/bench/byteloom_headless}
faultfolder=$PWD/out-bench/bench/byteloom_fault_folder

work=$(mktemp -d)
# shellcheck source=SCRIPTDIR/fault_mount.sh
source bench/fault_mount.sh
cleanup() {
    [ -z "$fusepid" ] || fault_down "$work/fuse"
    for m in "$work/ext4" "$work/power"; do mountpoint -q "$m" && umount "$m"; done
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/ref/builtfiles" "$work/back/builtfiles" "$work/fuse" "$work/ext4" "$work/power"
control=$work/control
faultlog=$work/fault.log

# An ext4 of its own, on a loop device.
truncate -s 512M "$work/ext4.img"
mkfs.ext4 -q -E nodiscard "$work/ext4.img"
mount -o loop "$work/ext4.img" "$work/ext4"
mkdir -p "$work/ext4/builtfiles"

# fuse_up / fuse_down: the fault folder over $work/back at $work/fuse, new for each case, since a
# folder that once answered ENOSYS to a rename with flags is never asked one again.
fuse_up() { fault_up "$work/back" "$work/fuse"; }
fuse_down() { fault_down "$work/fuse"; }

declare -A passed failed
rounds=()
result() {  # ROUND OK TEXT
    [[ " ${rounds[*]} " == *" $1 "* ]] || rounds+=("$1")
    if [ "$2" = 1 ]; then
        echo "PASS $1: $3"
        passed[$1]=$((${passed[$1]:-0} + 1))
    else
        echo "FAIL $1: $3"
        failed[$1]=$((${failed[$1]:-0} + 1))
    fi
}

hash() { sha256sum <"$1" | cut -d' ' -f1; }
# The hashes of the fixed builds' files, made once in a folder of their own.
declare -A references
reference() { echo "${references[$1-$2]}"; }  # BUILD SIZE_K
# What has the name: old, new, missing or other.
state() {  # FILE OLD_HASH NEW_HASH
    [ -e "$1" ] || { echo missing; return; }
    local seen
    seen=$(hash "$1")
    if [ "$seen" = "$2" ]; then echo old; elif [ "$seen" = "$3" ]; then echo new; else echo other; fi
}
hidden() { find "$1" -maxdepth 1 -name '.bench.txt.*' -printf '%f\n'; }
# The old file in FOLDER: a Zeroes build of SIZE_K, checked.
make_old() {  # FOLDER SIZE_K
    rm -f "$1/builtfiles/bench.txt"
    "$headless" zeroes "$2" "$1" >/dev/null
    [ "$(hash "$1/builtfiles/bench.txt")" = "$(reference zeroes "$2")" ] ||
        { echo "the old file was not made in $1" >&2; exit 1; }
}
# The build after a fault or a kill, with none: "File Built.", its file whole, no hidden file.
next_build() {  # FOLDER: prints what is wrong, if anything
    local rc=0
    "$headless" alternating 64 "$1" >/dev/null 2>"$work/next.err" || rc=$?
    [ $rc = 0 ] || echo "the next build failed: $(cat "$work/next.err")"
    [ "$(state "$1/builtfiles/bench.txt" "" "$(reference alternating 64)")" = new ] ||
        echo "the next build's file is not whole"
    local left
    left=$(hidden "$1/builtfiles")
    [ -z "$left" ] || echo "hidden files left after the next build: $left"
}

small=1024  # K, for the faults and the kills at a step
big=65536   # K, for the kills at random times
for made in zeroes-$small ones-$small zeroes-$big ones-$big alternating-64; do
    "$headless" "${made%-*}" "${made##*-}" "$work/ref" >/dev/null
    references[$made]=$(hash "$work/ref/builtfiles/bench.txt")
    rm -f "$work/ref/builtfiles/bench.txt"
done

# A build of Ones over the old file, under PREFIX (strace, or nothing), and how it ended:
#   built  "File Built.", the new file whole under the name
#   kept   a failure, the old file whole under the name
#   named  a failure after the new file took the name (the folder was not synced), new file whole
#   aside  a failure, the name empty, the old file whole under its hidden name until the next build
outcome=""
build_options=()  # for the driver
build_over() {  # FOLDER PREFIX...
    local folder=$1 rc=0
    shift
    "$@" "$headless" ones "$small" "$folder" "${build_options[@]}" >/dev/null 2>"$work/build.err" ||
        rc=$?
    local name
    name=$(state "$folder/builtfiles/bench.txt" "$(reference zeroes "$small")" \
        "$(reference ones "$small")")
    outcome="rc=$rc, name $name"
    if [ $rc = 0 ] && [ "$name" = new ]; then
        outcome=built
    elif [ $rc = 1 ] && [ "$name" = old ]; then
        outcome=kept
    elif [ $rc = 1 ] && [ "$name" = new ] && grep -q "has its name" "$work/build.err"; then
        outcome=named
    elif [ $rc = 1 ] && [ "$name" = missing ]; then
        local aside
        aside=$(find "$folder/builtfiles" -maxdepth 1 -name '.bench.txt.*.old')
        if [ "$(echo "$aside" | grep -c .)" = 1 ] &&
            [ "$(hash "$aside")" = "$(reference zeroes "$small")" ]; then
            outcome=aside
        fi
    fi
}
report_case() {  # ROUND LABEL EXPECTED EXTRA
    local wrong
    wrong=$(next_build "$folder")
    local text="$2: $outcome"
    [ "$outcome" = "$3" ] || text+=" (expected $3)"
    [ -z "$4" ] || text+="; $4"
    if [ -s "$work/build.err" ]; then
        local box
        box=$(cut -d: -f2- "$work/build.err")
        text+="; box:${box//$work\//}"
    fi
    [ -z "$wrong" ] || text+="; $wrong"
    result "$1" "$([ "$outcome" = "$3" ] && [ -z "$wrong" ] && echo 1 || echo 0)" "$text"
}

faults_on_fuse() {  # LABEL EXPECTED RULE...
    local label=$1 expected=$2
    shift 2
    fuse_up
    folder=$work/fuse
    make_old "$folder" "$small"
    printf '%s\n' "$@" >"$control"
    build_over "$folder"
    : >"$control"
    report_case faults "fault folder, $label" "$expected" \
        "failed $(grep -c '^failed' "$faultlog" || true) call(s)"
    fuse_down
}
faults_on_ext4() {  # LABEL EXPECTED STRACE_OPTION...
    local label=$1 expected=$2
    shift 2
    folder=$work/ext4
    make_old "$folder" "$small"
    # strace fails system calls, and sees none that the ring makes: the write(2) path.
    build_options=(plain)
    build_over "$folder" strace -f -qq -o /dev/null "$@"
    build_options=()
    report_case faults "ext4, $label" "$expected" ""
}

if [[ " ${sections[*]} " == *" faults "* ]]; then
    echo "## Faults: each over an old file of known content"
    over=(rename ENOSYS kind=over)
    faults_on_fuse "none" built
    faults_on_fuse "rename EIO" kept "rename EIO"
    faults_on_fuse "rename ENOSYS" kept "rename ENOSYS"
    faults_on_fuse "rename EXDEV" kept "rename EXDEV"
    faults_on_fuse "link EIO (a hidden name here: never linked)" built "link EIO"
    faults_on_fuse "rename over a file ENOSYS, into a free name works" built "${over[*]}"
    faults_on_fuse "rename over a file EPERM, no RENAME_NOREPLACE" built \
        "rename EPERM kind=over times=1" "rename EINVAL kind=free"
    faults_on_fuse "rename over a file ENOSYS, the new file into the free name EIO" kept \
        "${over[*]}" "rename EIO kind=free skip=1 times=1"
    faults_on_fuse "rename over a file ENOSYS, the new file and putting the old back EIO" aside \
        "${over[*]}" "rename EIO kind=free skip=1"
    faults_on_fuse "rename over a file ENOSYS, removing the old file EIO" built \
        "${over[*]}" "unlink EIO"
    faults_on_fuse "rename EIO, removing the written file EIO" kept "rename EIO" "unlink EIO"
    faults_on_fuse "create EIO" kept "create EIO"
    faults_on_fuse "write EIO" kept "write EIO"
    faults_on_fuse "fsync EIO" kept "fsync EIO"
    faults_on_fuse "fsyncdir EIO" named "fsyncdir EIO"
    faults_on_ext4 "none (an unnamed file)" built
    faults_on_ext4 "linkat EIO" kept -e inject=linkat:error=EIO
    faults_on_ext4 "renameat EIO" kept -e inject=renameat:error=EIO
    faults_on_ext4 "renameat and renameat2 ENOSYS" kept -e inject=renameat,renameat2:error=ENOSYS
    faults_on_ext4 "renameat EXDEV" kept -e inject=renameat:error=EXDEV
    faults_on_ext4 "renameat over a file EBUSY, renameat2 works" built -e inject=renameat:error=EBUSY
    faults_on_ext4 "renameat EBUSY, renameat2 of the new file EIO" kept \
        -e inject=renameat:error=EBUSY -e inject=renameat2:error=EIO:when=2
    faults_on_ext4 "fsync of the folder EIO" named -e inject=fsync:error=EIO
    echo
fi

# A kill's end: the name has the old file or the new one, whole; the next build cleans up.
report_kill() {  # ROUND LABEL FOLDER SIZE_K HOW [ALLOWED]
    local name wrong
    name=$(state "$3/builtfiles/bench.txt" "$(reference zeroes "$4")" "$(reference ones "$4")")
    local allowed=${6:-old new}
    wrong=$(next_build "$3")
    local ok=0
    [[ " $allowed " == *" $name "* ]] && [ -z "$wrong" ] && ok=1
    result "$1" "$ok" "$2: $5, then the name had the $name file${wrong:+; $wrong}"
}
# Kills the build with SIGKILL as it enters the call strace is told of.
kill_at() {  # FOLDER LABEL INJECT [plain]
    local folder=$1 label=$2 rc
    make_old "$folder" "$small"
    # In a shell of its own, which keeps the news of the kill to itself.
    rc=$({
        strace -f -qq -o /dev/null -e "inject=$3:signal=SIGKILL" \
            "$headless" ones "$small" "$folder" "${@:4}" >/dev/null 2>&1
        echo $?
    } 2>/dev/null)
    local how="killed"
    [ "$rc" = 0 ] && how="not killed (the call never came)"
    report_kill kills "$label" "$folder" "$small" "$how"
}
# Kills the build while the fault folder holds the call; the kill takes effect once it returns.
kill_held() {  # CALL EXPECTED
    fuse_up
    make_old "$work/fuse" "$small"
    echo "$1 hang" >"$control"
    "$headless" ones "$small" "$work/fuse" plain >/dev/null 2>&1 &
    local pid=$! how="the call never held"
    for _ in $(seq 500); do
        if grep -q "^held $1 " "$faultlog"; then
            kill -9 "$pid"
            how="killed while held"
            break
        fi
        sleep 0.01
    done
    : >"$control"
    wait "$pid" 2>/dev/null || true
    report_kill kills "fault folder, in $1" "$work/fuse" "$small" "$how" "$2"
    fuse_down
}
kill_randomly() {  # LABEL FOLDER ROUNDS
    local folder=$2 start took
    start=$(date +%s.%N)
    "$headless" ones "$big" "$folder" >/dev/null
    took=$(echo "$start $(date +%s.%N)" | awk '{ printf "%.3f", $2 - $1 }')
    for round in $(seq "$3"); do
        make_old "$folder" "$big"
        local delay
        delay=$(awk -v t="$took" -v r="$RANDOM" 'BEGIN { printf "%.3f", t * r / 32767 }')
        "$headless" ones "$big" "$folder" >/dev/null 2>&1 &
        local pid=$! how
        sleep "$delay"
        if kill -9 "$pid" 2>/dev/null; then how="killed at $delay s"; else how="ended before $delay s"; fi
        wait "$pid" 2>/dev/null || true
        report_kill kills "$1, round $round of a $((big / 1024)) MiB build (${took} s)" "$folder" \
            "$big" "$how"
    done
}

if [[ " ${sections[*]} " == *" kills "* ]]; then
    echo "## Kills: SIGKILL at a step, and at random times"
    # CALL:WHERE THE BUILD IS when it enters the call.
    for at in "flock:the file made" "pwrite64:when=3:writing" "fdatasync:the data written" \
        "linkat:the data synced, no name yet" "renameat:under its hidden name" \
        "fsync:the name taken, the folder not synced" "exit_group:File Built."; do
        kill_at "$work/ext4" "ext4, killed entering ${at%:*} (${at##*:})" "${at%:*}" plain
    done
    kill_at "$work/ext4" "ext4, killed entering io_uring_enter:when=3 (writing through the ring)" \
        io_uring_enter:when=3
    for at in "flock:the file made" "pwrite64:when=3:writing" "fdatasync:the data written" \
        "renameat:under its hidden name" "fsync:the name taken, the folder not synced"; do
        fuse_up
        kill_at "$work/fuse" "fault folder, killed entering ${at%:*} (${at##*:})" "${at%:*}" plain
        fuse_down
    done
    # Where a rename over a file is refused, the old file steps aside while the new one takes the
    # name: killed between the two, the name is empty until the next build puts the old one back.
    fuse_up
    make_old "$work/fuse" "$small"
    echo "rename ENOSYS kind=over" >"$control"
    rc=$({
        strace -f -qq -o /dev/null -e inject=renameat2:signal=SIGKILL:when=2 \
            "$headless" ones "$small" "$work/fuse" plain >/dev/null 2>&1
        echo $?
    } 2>/dev/null)
    name=$(state "$work/fuse/builtfiles/bench.txt" "$(reference zeroes "$small")" "")
    aside=$(hidden "$work/fuse/builtfiles" | grep -c '\.old$' || true)
    # The next build fails its own rename, so what has the name is what it put back.
    echo "rename EIO kind=over" >"$control"
    "$headless" ones "$small" "$work/fuse" >/dev/null 2>&1 || true
    back=$(state "$work/fuse/builtfiles/bench.txt" "$(reference zeroes "$small")" "")
    : >"$control"
    wrong=$(next_build "$work/fuse")
    result kills "$([ "$name" = missing ] && [ "$aside" = 1 ] && [ "$back" = old ] &&
        [ -z "$wrong" ] && echo 1 || echo 0)" \
        "fault folder, rename over a file refused, killed between the old file set aside and the new one named (exit $rc): the name $name, $aside old file aside; the next build put the $back file back${wrong:+; $wrong}"
    fuse_down
    kill_held create old
    kill_held write old
    kill_held fsync old
    kill_held rename new
    kill_held fsyncdir new
    kill_randomly ext4 "$work/ext4" 10
    fuse_up
    kill_randomly "fault folder" "$work/fuse" 10
    fuse_down
    echo
fi

power_held=""
if [[ " ${sections[*]} " == *" power "* ]]; then
    echo "## Power cut: the disk copied the moment a build ends, its journal replayed"
    image=$work/power.img
    truncate -s 64M "$image"
    mkfs.ext4 -q -E nodiscard "$image"
    mount -o loop "$image" "$work/power"
    mkdir -p "$work/power/builtfiles"
    size=4096
    held=0
    rounds_power=14
    for round in $(seq $rounds_power); do
        "$headless" zeroes "$size" "$work/power" >/dev/null
        sync
        old=$(hash "$work/power/builtfiles/bench.txt")
        "$headless" random-characters "$size" "$work/power" >/dev/null
        cp --sparse=always "$image" "$work/copy.img"
        new=$(hash "$work/power/builtfiles/bench.txt")
        fsck=0
        e2fsck -fy "$work/copy.img" >"$work/fsck.txt" 2>&1 || fsck=$?
        rm -f "$work/dumped"
        debugfs -R "dump /builtfiles/bench.txt $work/dumped" "$work/copy.img" >/dev/null 2>&1
        if [ -e "$work/dumped" ]; then
            name=$(state "$work/dumped" "$old" "$new")
        else
            name=missing
        fi
        [ "$name" = new ] && held=$((held + 1))
        result power "$([ "$name" = new ] && [ $fsck -le 1 ] && echo 1 || echo 0)" \
            "round $round: the name had the $name file after the cut (e2fsck exit $fsck)"
        rm -f "$work/copy.img"
    done
    umount "$work/power"
    power_held="$held of $rounds_power rounds held the new file after the cut"
    echo "$power_held"
    echo
fi

reader_missing=()
# Opens the name as fast as it can until STOP appears; prints the opens and the misses.
read_name() {  # FILE STOP
    local opens=0 misses=0
    while [ ! -e "$2" ]; do
        if { : <"$1"; } 2>/dev/null; then :; else misses=$((misses + 1)); fi
        opens=$((opens + 1))
    done
    echo "$opens $misses"
}
read_through() {  # LABEL FOLDER
    "$headless" zeroes "$small" "$2" >/dev/null
    rm -f "$work/stop"
    read_name "$2/builtfiles/bench.txt" "$work/stop" >"$work/reader" &
    local reader=$! builds=(ones zeroes alternating)
    for n in $(seq 30); do
        "$headless" "${builds[n % 3]}" "$small" "$2" >/dev/null
    done
    touch "$work/stop"
    wait "$reader"
    local opens misses
    read -r opens misses <"$work/reader"
    reader_missing+=("$1: missing $misses times in $opens opens")
    result reader "$([ "$misses" = 0 ] && echo 1 || echo 0)" \
        "$1: 30 builds, the name missing $misses times in $opens opens"
}

if [[ " ${sections[*]} " == *" reader "* ]]; then
    echo "## A reader of the name through 30 builds"
    read_through ext4 "$work/ext4"
    fuse_up
    read_through "fault folder" "$work/fuse"
    fuse_down
    echo
fi

echo "## Summary"
echo
echo "| round | passed | failed |"
echo "|---|---|---|"
total_passed=0
total_failed=0
for round in "${rounds[@]}"; do
    echo "| $round | ${passed[$round]:-0} | ${failed[$round]:-0} |"
    total_passed=$((total_passed + ${passed[$round]:-0}))
    total_failed=$((total_failed + ${failed[$round]:-0}))
done
[ -z "$power_held" ] || echo "power cut: $power_held"
for line in "${reader_missing[@]}"; do echo "reader, $line"; done
echo "driver: $headless; $(uname -r)"
echo "$total_passed passed, $total_failed failed"
[ "$total_failed" = 0 ]
