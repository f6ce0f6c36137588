#!/usr/bin/env bash
# The real window on a mount that stops answering, as root on Linux: the program's builtfiles
# is the fault folder of bench/FaultFolder.cpp, which holds every call of one kind (or all) from
# the moment Ones is pressed. 3 s in, Exit is clicked: the window must be gone within 0.5 s.
# 1 s later the folder answers again: the program must end within 2 s, and the name hold a
# whole file, old or new.
# Usage: bench/stalled_window.sh [CALL...]   (default: all readdir statfs)
# shellcheck source=SCRIPTDIR/../tests/e2e/xsession.sh
source "$(dirname "$0")/../tests/e2e/xsession.sh"
cd "$(dirname "$0")/.." || exit 1
[ "$(id -u)" = 0 ] || fail "needs root (FUSE)"
calls=("$@")
[ ${#calls[@]} -gt 0 ] || calls=(all readdir statfs)

scripts/setup.sh >/dev/null
scripts/packages.sh pkg-config libfuse3-dev fuse3 bc
cmake --preset bench >/dev/null
cmake --build --preset bench --target byteloom_fault_folder >/dev/null
faultfolder=$PWD/out-bench/bench/byteloom_fault_folder

# shellcheck source=SCRIPTDIR/fault_mount.sh
source bench/fault_mount.sh
end_more() { [ -z "$fusepid" ] || fault_down "$work/app/builtfiles"; }
control=$work/control
mkdir -p "$work/back" "$work/app/builtfiles"
cp out/bin/byteloom "$work/app/byteloom"
head -c $((3 << 20)) /dev/urandom >"$work/old"
start_xvfb

failures=0
printf '%-8s %12s %12s %s\n' call "gone after" "end after" name
for call in "${calls[@]}"; do
    fault_up "$work/back" "$work/app/builtfiles" output.txt
    launch_program "$work/app/byteloom"
    type_into "${size_box[@]}" 200000
    echo "$call hang" >"$control"
    click "${ones[@]}"
    sleep 3
    click "${exit_button[@]}"
    clicked=$(date +%s.%N)
    gone=""
    for _ in $(seq 100); do
        if ! xwininfo -id "$window" 2>/dev/null | grep -q "IsViewable"; then
            gone=$(echo "$(date +%s.%N) - $clicked" | bc)
            break
        fi
        sleep 0.01
    done
    sleep 1
    released=$(date +%s.%N)
    : >"$control"
    ended=""
    for _ in $(seq 500); do
        if ! kill -0 "$app" 2>/dev/null; then
            ended=$(echo "$(date +%s.%N) - $released" | bc)
            break
        fi
        sleep 0.01
    done
    wait "$app" 2>/dev/null || true
    app=
    name=changed
    cmp -s "$work/old" "$work/back/output.txt" && name="old file whole"
    [ "$(stat -c %s "$work/back/output.txt")" = $((200000 * 1024)) ] && name="new file whole"
    printf '%-8s %11ss %11ss %s\n' "$call" "${gone:-never}" "${ended:-never}" "$name"
    if [ -z "$gone" ] || [ "$(echo "$gone > 0.5" | bc)" = 1 ] || [ -z "$ended" ] ||
        [ "$(echo "$ended > 2" | bc)" = 1 ] || [ "$name" = changed ]; then
        failures=$((failures + 1))
    fi
    fault_down "$work/app/builtfiles"
done
echo "$failures of ${#calls[@]} cases out of bounds"
[ "$failures" = 0 ]
