#!/usr/bin/env bash
# Starts byteloom.exe under Wine in a real X server and uses it as a person would: mouse and
# keyboard, the "Error" box, Show Files, a close during a build, and Exit. Checks the files on
# the Linux side, byte for byte. It runs the program from the zip that a user gets, unpacked
# into a folder of its own. Usage: person_uses_byteloom.sh BUILD_TREE
source "$(dirname "$0")/winesession.sh"

(cd "$1" && cpack -B "$work/package" >/dev/null) || fail "cpack failed"
zip=("$work"/package/byteloom-*-win64.zip)
[ -f "${zip[0]}" ] || fail "cpack made no byteloom-<version>-win64.zip"
mkdir -p "$work/unpacked anywhere"
(cd "$work/unpacked anywhere" && cmake -E tar xf "${zip[0]}") || fail "the zip does not unpack"
unpacked=("$work/unpacked anywhere"/byteloom-*-win64)
folder=${unpacked[0]}
listing=$(cd "$folder" && find . | sort | tr '\n' ' ')
[ "$listing" = ". ./README.md ./builtfiles ./byteloom.exe " ] ||
    fail "the zip holds $listing"

# A GUI program (no console opens) that needs only DLLs every Windows has.
headers=$(x86_64-w64-mingw32-objdump -p "$folder/byteloom.exe")
grep -q 'Subsystem.*(Windows GUI)' <<<"$headers" || fail "byteloom.exe is not a GUI program"
dlls=$(awk '/DLL Name:/ {print toupper($3)}' <<<"$headers" | sort | tr '\n' ' ')
[ "$dlls" = "COMCTL32.DLL GDI32.DLL KERNEL32.DLL MSVCRT.DLL OLE32.DLL OLEACC.DLL OLEAUT32.DLL SHELL32.DLL USER32.DLL " ] ||
    fail "byteloom.exe needs the DLLs $dlls"

start_wine 96

start_program() {
    wine "$folder/byteloom.exe" >"$work/app.log" 2>&1 &
    app=$!
    window=$(timeout 60 xdotool search --sync --onlyvisible --name '^Byteloom$' | head -n 1)
    [ -n "$window" ] || fail "no Byteloom window"
}

wait_for_caption() {  # a caption, or a pattern for one
    for _ in $(seq 300); do
        # shellcheck disable=SC2053
        [[ "$(caption)" == $1 ]] && return 0
        sleep 0.05
    done
    fail "caption is '$(caption)', not '$1'"
}
builtfiles="$folder/builtfiles"

start_program
[ "$(xdotool getwindowgeometry "$window" | awk '/Geometry/ {print $2}')" = 170x313 ] ||
    fail "the client area is not 170x313 at 96 dpi"

# A blank name: the "Error" box, the caption stays, nothing is written.
type_into "${name_box[@]}" "   "
click "${ones[@]}"
box=$(timeout 10 xdotool search --sync --onlyvisible --name '^Error$' | head -n 1)
[ -n "$box" ] || fail "no Error box for a blank name"
xdotool mousemove --window "$box" "${ok_button[@]}" click 1
for _ in $(seq 100); do
    xdotool search --onlyvisible --name '^Error$' >/dev/null || break
    sleep 0.05
done
xdotool search --onlyvisible --name '^Error$' >/dev/null && fail "OK did not close the Error box"
[ "$(caption)" = Byteloom ] || fail "the blank name changed the caption to '$(caption)'"
[ -z "$(ls -A "$folder/builtfiles")" ] || fail "the blank name wrote $(ls "$folder/builtfiles")"

type_into "${size_box[@]}" 25
type_into "${name_box[@]}" ones.txt
click "${ones[@]}"
wait_for_caption "File Built."
check_file ones.txt $((25 * 1024)) '1{1022}'
# The click left the focus on Ones: Return presses it again.
rm "$folder/builtfiles/ones.txt"
xdotool key Return
check_file ones.txt $((25 * 1024)) '1{1022}'

type_into "${size_box[@]}" 3.5
type_into "${name_box[@]}" random.txt
click "${random_characters[@]}"
wait_for_caption "File Built."
check_file random.txt $((3 * 1024)) '[ -}]{1022}'

# The keyboard as in a dialog: from the name box, Shift+Tab goes back to Exit, then to
# Alternating, which keypad Enter presses; from the size box, Tab, Tab reaches Zeroes, which
# Return presses.
type_into "${size_box[@]}" 2
type_into "${name_box[@]}" keypad.txt
xdotool key shift+Tab shift+Tab KP_Enter
check_file keypad.txt $((2 * 1024)) '(10){511}'
type_into "${name_box[@]}" return.txt
click "${size_box[@]}"
xdotool key Tab Tab Return
check_file return.txt $((2 * 1024)) '0{1022}'

# Show Files asks the shell to open the folder, which Wine shows in a window named after it.
click "${show_files[@]}"
shown=$(timeout 30 xdotool search --sync --onlyvisible --name '^builtfiles$' | head -n 1)
[ -n "$shown" ] || fail "Show Files opened no window for builtfiles"
xdotool windowkill "$shown"
[ "$(caption)" = "File Built." ] || fail "Show Files changed the caption to '$(caption)'"

# Alt+F4 during a build stops it, removes its file and ends the program.
type_into "${size_box[@]}" 3000000
type_into "${name_box[@]}" stopped.txt
click "${random_characters[@]}"
wait_for_caption 'Building-*'
xdotool key alt+F4
wait_for_end "Alt+F4 during a build"
[ ! -e "$folder/builtfiles/stopped.txt" ] || fail "the stopped build left stopped.txt"

# A build holds the session's end off and goes on, since the session may go on; Alt+F4 then
# stops it, removes its file and ends the program. (session_ends.sh ends the session for good.)
start_program
type_into "${size_box[@]}" 3000000
type_into "${name_box[@]}" session.txt
click "${random_characters[@]}"
wait_for_caption 'Building-*'
wineboot --end-session >/dev/null 2>&1 && fail "the session ended during a build"
held=$(caption)
kill -0 "$app" 2>/dev/null || fail "the held-off session end ended the program"
for _ in $(seq 300); do
    [ "$(caption)" != "$held" ] && break
    sleep 0.05
done
[[ "$(caption)" == Building-* && "$(caption)" != "$held" ]] ||
    fail "the build did not go on after the held-off session end: '$(caption)'"
xdotool key alt+F4
wait_for_end "Alt+F4 after the held-off session end"
[ ! -e "$folder/builtfiles/session.txt" ] || fail "the stopped build left session.txt"

# The session ending with no build running ends the program too.
start_program
wineboot --end-session >/dev/null 2>&1 || true
wait_for_end "the session ending"

start_program
click "${exit_button[@]}"
wait_for_end Exit
built=$(cd "$folder/builtfiles" && find . -mindepth 1 -printf '%P\n' | sort | tr '\n' ' ')
[ "$built" = "keypad.txt ones.txt random.txt return.txt " ] || fail "builtfiles holds $built"
echo "1 passed, 0 failed"
