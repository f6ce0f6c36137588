#!/usr/bin/env bash
# Starts the real program in a real X server and uses it as a person would: types a size and a
# name, presses buttons with the mouse, waits for "File Built." and checks the files.
# Usage: person_uses_byteloom.sh PATH/TO/byteloom
set -euo pipefail

program=$1
for tool in Xvfb xdotool; do
    command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done

work=$(mktemp -d)
cleanup() {
    [ -n "${app:-}" ] && kill "$app" 2>/dev/null || true
    [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# The program writes beside itself, so it runs from a folder of its own.
mkdir -p "$work/app/builtfiles"
cp "$program" "$work/app/byteloom"

exec {displayfd}<> <(:)
Xvfb -displayfd "$displayfd" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
read -r -t 20 number <&"$displayfd" || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=":$number"

QT_QPA_PLATFORM=xcb "$work/app/byteloom" >"$work/app.log" 2>&1 &
app=$!
window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Byteloom$' | head -n 1)
[ -n "$window" ] || { echo "no Byteloom window" >&2; cat "$work/app.log"; exit 1; }

fail() { echo "FAIL: $*" >&2; cat "$work/app.log" >&2; exit 1; }

# Controls, by their centres in the window (pixels).
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; }
size_box=(80 33); name_box=(84 73)
random_characters=(84 100); ones=(84 164); alternating=(84 228); exit_button=(84 292)

type_into() {
    click "${@:1:2}"
    xdotool key --clearmodifiers ctrl+a BackSpace
    xdotool type --delay 20 "$3"
}

wait_for_caption() {
    for _ in $(seq 200); do
        [ "$(xdotool getwindowname "$window")" = "$1" ] && return 0
        sleep 0.05
    done
    fail "caption is '$(xdotool getwindowname "$window")', not '$1'"
}

check_file() {  # name, bytes, pattern every line matches
    local file="$work/app/builtfiles/$1"
    [ -f "$file" ] || fail "$1 was not written"
    [ "$(stat -c %s "$file")" = "$2" ] || fail "$1 has $(stat -c %s "$file") bytes, not $2"
    local bad
    bad=$(LC_ALL=C grep -c -v -E "^$3"$'\r'"\$" "$file" || true)
    [ "$bad" = 0 ] || fail "$1 has $bad lines that are not $3"
}

type_into "${size_box[@]}" 25
type_into "${name_box[@]}" ones.txt
click "${ones[@]}"
wait_for_caption "File Built."
check_file ones.txt $((25 * 1024)) '1{1022}'

type_into "${size_box[@]}" 3.5
type_into "${name_box[@]}" alternating.txt
click "${alternating[@]}"
wait_for_caption "File Built."
check_file alternating.txt $((4 * 1024)) '(10){511}'

type_into "${name_box[@]}" random.txt
click "${random_characters[@]}"
wait_for_caption "File Built."
check_file random.txt $((3 * 1024)) '[ -}]{1022}'

click "${exit_button[@]}"
for _ in $(seq 100); do
    kill -0 "$app" 2>/dev/null || break
    sleep 0.05
done
kill -0 "$app" 2>/dev/null && fail "Exit did not end the program"
wait "$app" || fail "the program ended with status $?"
app=
echo "1 passed, 0 failed"
