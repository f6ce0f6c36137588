# shellcheck shell=bash
# shellcheck disable=SC2034 # the controls' places are for the tests that source this
# Shared by the tests that use the real program in a real X server. Source it, then call
# start_program PROGRAM; it sets $window. Everything it starts ends with the test.
source "$(dirname "${BASH_SOURCE[0]}")/session.sh"

# Starts the program in the running server and waits for its window.
launch_program() {
    QT_QPA_PLATFORM=xcb "$1" >"$work/app.log" 2>&1 &
    app=$!
    window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Byteloom$' | head -n 1)
    [ -n "$window" ] || fail "no Byteloom window"
}

start_program() {
    start_xvfb
    launch_program "$1"
}

# Controls, by their centres in the window (pixels).
size_box=(80 33)
name_box=(84 73)
random_characters=(84 100)
zeroes=(84 132)
ones=(84 164)
random_ones_and_zeroes=(84 196)
alternating=(84 228)
exit_button=(84 292)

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

# Presses Exit and waits for the program to end well.
exit_program() {
    click "${exit_button[@]}"
    wait_for_end Exit
}
