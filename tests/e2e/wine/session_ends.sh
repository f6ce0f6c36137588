#!/usr/bin/env bash
# The Windows session ending, under Wine with byteloom.exe in a folder of its own: a build holds
# the session's end off and goes on building; a session that really ends takes the build's file
# away before the window answers, however soon the process is ended after that; an "Error" box
# alone does not hold the session. Usage: session_ends.sh BYTELOOM_EXE END_SESSION_NOW_EXE
source "$(dirname "$0")/winesession.sh"
start_wine 96

folder="$work/program"
mkdir -p "$folder/builtfiles"
cp "$1" "$folder/"
builtfiles="$folder/builtfiles"

start_program() {
    wine "$folder/byteloom.exe" >"$work/app.log" 2>&1 &
    app=$!
    window=$(timeout 60 xdotool search --sync --onlyvisible --name '^Byteloom$' | head -n 1)
    [ -n "$window" ] || fail "no Byteloom window"
}
wait_for_building() {
    for _ in $(seq 300); do
        [[ "$(caption)" == Building-* ]] && return 0
        sleep 0.05
    done
    fail "no build is running: the caption is '$(caption)'"
}

# A session that really ends, and a process ended right after its window's answer: the file
# must already be gone.
start_program
type_into "${size_box[@]}" 3000000
type_into "${name_box[@]}" ended.txt
click "${random_characters[@]}"
wait_for_building
answer=$(wine "$2" 2>>"$work/app.log" | tr -d '\r') || fail "could not end the session"
[ "$answer" = FALSE ] || fail "the window let the session end during a build ($answer)"
wait_for_gone "the session's end"
[ ! -e "$builtfiles/ended.txt" ] ||
    fail "the session's end left $(stat -c %s "$builtfiles/ended.txt") bytes of ended.txt"

# An "Error" box with no build: the session ends, and the program with it.
start_program
type_into "${name_box[@]}" "   "
click "${ones[@]}"
timeout 10 xdotool search --sync --onlyvisible --name '^Error$' >/dev/null ||
    fail "no Error box for a blank name"
wineboot --end-session >/dev/null 2>&1 || fail "the Error box held the session's end"
wait_for_gone "the session's end with the Error box open"
echo "2 passed, 0 failed"
