#!/usr/bin/env bash
# shellcheck disable=SC2154,SC2034 # work and app are those of tests/e2e/session.sh
# What the screen reader of the desktop (Orca) says while a person builds a file by keyboard
# alone: the program on buses of its own in an X server, Orca listening with its debug log, each
# box visited, the size typed into its box, Tab to Random Characters and Space. Prints what was
# said before the build, then every utterance from the Space to a few seconds after
# "File Built." (ORCA_PATIENCE, 5 by default), and how many.
# Usage: bench/orca_hears.sh [SIZE_K [ORCA_LOG]]   (default 2000000; needs orca and
# speech-dispatcher; ORCA_LOG keeps Orca's debug log)
# shellcheck source=SCRIPTDIR/../tests/e2e/a11ysession.sh
source "$(dirname "$0")/../tests/e2e/a11ysession.sh"
need_tools orca
size=${1:-2000000}
keep=${2:-}
here=$(cd "$(dirname "$0")/.." && pwd)
cmake --preset release >/dev/null && cmake --build --preset release --target byteloom >/dev/null
mkdir -p "$work/app/builtfiles"
cp "$here/out/bin/byteloom" "$work/app/byteloom"
start_accessibility
# Orca refuses to start while another Orca of the same user runs, such as the last run's, which
# takes a moment to go.
for _ in $(seq 100); do
    pgrep -u "$(id -u)" -x orca >/dev/null || break
    sleep 0.1
done
pgrep -u "$(id -u)" -x orca >/dev/null && fail "another Orca of this user runs: $(pgrep -a -x orca)"
# Orca writes its log a line at a time only to a terminal: it gets one of its own.
script -qfec "orca --debug-file /dev/tty" "$work/orca.log" >/dev/null 2>&1 &
orca=$!
end_more() {
    local reader
    reader=$(pgrep -x -P "$orca" orca || true)
    pkill -INT -P "$orca" 2>/dev/null || true
    for _ in $(seq 100); do  # gone before the next run starts its own
        if [ -z "$reader" ] || ! kill -0 "$reader" 2>/dev/null; then break; fi
        sleep 0.1
    done
    kill "$orca" 2>/dev/null || true
    rm -rf "$BYTELOOM_OWN_DBUS"
}
sleep 5
QT_QPA_PLATFORM=xcb "$work/app/byteloom" >"$work/app.log" 2>&1 &
app=$!
window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Byteloom$' | head -n 1)
[ -n "$window" ] || fail "no Byteloom window"
xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window"
sleep 3
# The size box has the focus when the window opens; Shift+Tab twice reaches the name box, and
# Tab twice comes back: Orca reads each box as it gets the focus.
xdotool key --delay 1000 shift+Tab shift+Tab Tab Tab
sleep 2
grep -q "SPEECH OUTPUT: " "$work/orca.log" || fail "Orca said nothing: $(tail -n 5 "$work/orca.log")"
grep -o "SPEECH OUTPUT: .*" "$work/orca.log" | sed 's/^/before the build: /'
xdotool key --delay 200 ctrl+a BackSpace
xdotool type --delay 200 "$size"
sleep 2
xdotool key Tab
sleep 2
start=$(wc -l <"$work/orca.log")
xdotool key space
for _ in $(seq 1200); do
    [ "$(xdotool getwindowname "$window")" = "File Built." ] && break
    sleep 0.1
done
patience=${ORCA_PATIENCE:-5}
sleep "$patience"
tail -n +"$start" "$work/orca.log" | { grep -o "SPEECH OUTPUT: .*" || true; } | tee "$work/heard"
echo "$(wc -l <"$work/heard") utterances from the Space to $patience s after the end"
if [ -n "$keep" ]; then cp "$work/orca.log" "$keep"; fi
