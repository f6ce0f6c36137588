# Shared by the tests that use the real program in a real X server. Source it, then call
# start_program PROGRAM; it sets $window. Everything it starts ends with the test.
set -euo pipefail
for tool in Xvfb xdotool; do
    command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done

work=$(mktemp -d)
app=
xvfb=
end_session() {
    [ -n "$app" ] && kill "$app" 2>/dev/null || true
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
    rm -rf "$work"
}
trap end_session EXIT

fail() {
    echo "FAIL: $*" >&2
    [ -f "$work/app.log" ] && cat "$work/app.log" >&2
    exit 1
}

start_program() {
    exec {displayfd}<> <(:)
    Xvfb -displayfd "$displayfd" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
    xvfb=$!
    local number
    read -r -t 20 number <&"$displayfd" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
    export DISPLAY=":$number"
    QT_QPA_PLATFORM=xcb "$1" >"$work/app.log" 2>&1 &
    app=$!
    window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Byteloom$' | head -n 1)
    [ -n "$window" ] || fail "no Byteloom window"
}

# Controls, by their centres in the window (pixels).
size_box=(80 33)
name_box=(84 73)
random_characters=(84 100)
zeroes=(84 132)
ones=(84 164)
alternating=(84 228)
exit_button=(84 292)

click() { xdotool mousemove --window "$window" "$1" "$2" click 1; }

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
    for _ in $(seq 100); do
        kill -0 "$app" 2>/dev/null || break
        sleep 0.05
    done
    kill -0 "$app" 2>/dev/null && fail "Exit did not end the program"
    wait "$app" || fail "the program ended with status $?"
    app=
}
