#!/usr/bin/env bash
# Sends each of the signals that end a program (SIGTERM, SIGINT, SIGHUP) to the real program in
# the middle of a long build: it must stop the build, remove the file and end with status 0. Then
# once more while an "Error" box is open, which must not hold the program. A build over an old
# file leaves that file as it was.
# Usage: signal_ends_build.sh PATH/TO/byteloom
source "$(dirname "$0")/xsession.sh"

mkdir -p "$work/app/builtfiles"
cp "$1" "$work/app/byteloom"
file="$work/app/builtfiles/long.txt"

start_again() { launch_program "$work/app/byteloom"; }

building() { building_bytes "$work/app/builtfiles"; }

ends_well() {  # signal
    kill "-$1" "$app"
    wait_for_end "SIG$1"
}

start_program "$work/app/byteloom"
# The last run builds over an old file, which must stay as it was.
for run in "TERM ones" "INT random_characters" "HUP alternating old"; do
    read -r signal button old <<<"$run"
    [ -n "$app" ] || start_again
    if [ -n "$old" ]; then printf 'the last build\r\n' >"$file"; fi
    type_into "${size_box[@]}" 20000000  # 20 GB: its first percent lies far away
    type_into "${name_box[@]}" long.txt
    declare -n place=$button
    click "${place[@]}"
    for _ in $(seq 200); do
        [ "$(building)" -gt 0 ] && break
        sleep 0.02
    done
    [ "$(building)" -gt 0 ] || fail "$button: the build did not start"
    ends_well "$signal"
    if [ -n "$old" ]; then
        [ "$(cat "$file")" = "$(printf 'the last build\r\n')" ] ||
            fail "SIG$signal did not leave the old long.txt as it was"
        rm -f "$file"
    else
        [ ! -e "$file" ] || fail "SIG$signal left $(stat -c %s "$file") bytes of long.txt"
    fi
done

start_again
type_into "${name_box[@]}" " "
click "${ones[@]}"
timeout 20 xdotool search --sync --onlyvisible --name '^Error$' >/dev/null || fail "no Error box"
ends_well TERM
echo "1 passed, 0 failed"
