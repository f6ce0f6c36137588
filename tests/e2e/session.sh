# shellcheck shell=bash
# Shared by the tests that drive a real window in an X server of their own. Source it: it makes
# $work, and everything the test starts ends with it. A test sets $builtfiles before check_file,
# and $window once its program's window is there.
# shellcheck disable=SC2154 # builtfiles and window are set by the test that sources this
set -euo pipefail

need_tools() {
    for tool in "$@"; do
        command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
    done
}
need_tools Xvfb xdotool

work=$(mktemp -d)
app=
xvfb=
end_session() {
    if [ -n "$app" ]; then kill "$app" 2>/dev/null || true; fi
    if declare -F end_more >/dev/null; then end_more; fi
    if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap end_session EXIT

fail() {
    echo "FAIL: $*" >&2
    [ -f "$work/app.log" ] && cat "$work/app.log" >&2
    exit 1
}

# A server of our own, so the tests need no display and never meet each other.
start_xvfb() {
    exec {displayfd}<> <(:)
    Xvfb -displayfd "$displayfd" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
    xvfb=$!
    local number
    read -r -t 20 number <&"$displayfd" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
    export DISPLAY=":$number"
}

# The bytes written of the file the program is building in the folder. It has no name until it
# is whole, so it is found among the program's open files; written straight to the disk, it has
# its whole size from the start, in blocks that read as a hole until written, so the bytes are
# what comes before the first hole (SEEK_HOLE, 4).
building_bytes() {  # folder
    local fd
    for fd in /proc/"$app"/fd/*; do
        case $(readlink "$fd" 2>/dev/null) in
            "$1/"*" (deleted)")
                perl -e 'open(my $f, "<", $ARGV[0]) or exit 1; print sysseek($f, 0, 4) + 0' \
                    "$fd" 2>/dev/null && return ;;
        esac
    done
    echo 0
}

click() { xdotool mousemove --window "$window" "$1" "$2" click 1; }

# Waits for the program to end after what the argument names, however it ended. A Wine process
# on a busy machine can take several seconds to go, so it is given 30.
until_gone() {
    for _ in $(seq 600); do
        kill -0 "$app" 2>/dev/null || return 0
        sleep 0.05
    done
    fail "$1 did not end the program"
}
wait_for_gone() {
    until_gone "$1"
    wait "$app" || true
    app=
}
# The same, and the program must have ended with status 0.
wait_for_end() {
    until_gone "$1"
    wait "$app" || fail "the program ended with status $? after $1"
    app=
}

check_file() {  # name, bytes, pattern every line matches
    local file="$builtfiles/$1"
    for _ in $(seq 100); do  # a keyboard build leaves no caption to wait for: wait for the file
        [ "$(stat -c %s "$file" 2>/dev/null)" = "$2" ] && break
        sleep 0.05
    done
    [ -f "$file" ] || fail "$1 was not written"
    [ "$(stat -c %s "$file")" = "$2" ] || fail "$1 has $(stat -c %s "$file") bytes, not $2"
    local bad
    bad=$(LC_ALL=C grep -c -v -E "^$3"$'\r'"\$" "$file" || true)
    [ "$bad" = 0 ] || fail "$1 has $bad lines that are not $3"
}
