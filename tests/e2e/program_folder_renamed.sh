#!/usr/bin/env bash
# The program's folder as the builds find it, in a real X server: taken afresh for each build
# from the running program itself and kept as bytes, so a folder whose name is not valid UTF-8
# works, and a folder renamed while the program runs gets the next build's file, not whatever
# has taken the old name since. Show Files without any opener says so in the "Error" box.
# Usage: program_folder_renamed.sh PROGRAM
source "$(dirname "$0")/xsession.sh"

old="$work/"$'caf\xe9 \xff'  # Latin-1 bytes: not valid UTF-8
new="$work/"$'renamed \xfe'
mkdir -p "$old/builtfiles" "$work/no opener"
cp "$1" "$old/byteloom"

start_xvfb
# Nothing on PATH opens a folder.
PATH="$work/no opener" QT_QPA_PLATFORM=xcb "$old/byteloom" >"$work/app.log" 2>&1 &
app=$!
window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Byteloom$' | head -n 1)
[ -n "$window" ] || fail "no Byteloom window"

click "${zeroes[@]}"
builtfiles="$old/builtfiles"
check_file output.txt 1024000 '0{1022}'
# The file has its size before the build has checked that its name leads to it: a rename of
# the folder before "File Built." would rightly fail that build.
wait_for_caption "File Built."

mv "$old" "$new"
mkdir -p "$old/builtfiles"  # a folder at the old path must get nothing
type_into "${name_box[@]}" second.txt
click "${ones[@]}"
builtfiles="$new/builtfiles"
check_file second.txt 1024000 '1{1022}'
[ -z "$(ls -A "$old/builtfiles")" ] || fail "the build wrote into the folder at the old path"
wait_for_caption "File Built."

show_files=(84 260)
click "${show_files[@]}"
box=$(timeout 10 xdotool search --sync --onlyvisible --name '^Error$' | head -n 1)
[ -n "$box" ] || fail "Show Files without an opener showed no Error box"
xdotool windowactivate --sync "$box" 2>/dev/null || true
xdotool key Return
for _ in $(seq 100); do
    xdotool search --onlyvisible --name '^Error$' >/dev/null || break
    sleep 0.05
done
xdotool search --onlyvisible --name '^Error$' >/dev/null && fail "Return did not close the box"
wait_for_caption "File Built."
exit_program
echo "3 passed, 0 failed"
