#!/usr/bin/env bash
# Runs the real program under a Wayland compositor (weston, drawing into an X server of our own,
# with XWayland) and uses it from the keyboard as a person would. With both an X server and
# Wayland there, the window must be an X window whose name follows a build; with Wayland alone,
# it runs natively under a title bar of its own, which must follow the build to "File Built.".
# Usage: wayland.sh PATH/TO/byteloom
source "$(dirname "$0")/session.sh"
need_tools weston Xwayland

mkdir -p "$work/app/builtfiles"
cp "$1" "$work/app/byteloom"
builtfiles="$work/app/builtfiles"

compositor=
end_more() { if [ -n "$compositor" ]; then kill "$compositor" 2>/dev/null || true; fi; }

start_xvfb
export XDG_RUNTIME_DIR="$work/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
weston --backend=x11-backend.so --use-pixman --xwayland --socket=byteloom --idle-time=0 \
    --width=640 --height=480 --log="$work/weston.log" >/dev/null 2>&1 &
compositor=$!
output=$(timeout 20 xdotool search --sync --class '^Weston Compositor$' | head -n 1 || true)
[ -n "$output" ] || fail "weston did not start: $(cat "$work/weston.log")"
xwayland=
for _ in $(seq 200); do
    xwayland=$(sed -n 's/.*xserver listening on display \(:[0-9]*\).*/\1/p' "$work/weston.log")
    [ -n "$xwayland" ] && [ -S "$XDG_RUNTIME_DIR/byteloom" ] && break
    sleep 0.05
done
[ -n "$xwayland" ] || fail "weston has no XWayland: $(cat "$work/weston.log")"

# Keys go to weston's window in our X server, and from there to the focused Wayland window.
keys() {
    xdotool windowfocus --sync "$output"
    xdotool key --clearmodifiers "$@"
}
start_build() {  # size in K: typed into the size box, then Space on the Zeroes button
    keys ctrl+a BackSpace
    xdotool type --delay 20 "$1"
    keys Tab Tab space
}
back_to_the_size_box() { keys shift+Tab shift+Tab; }
wait_for_size() {  # bytes at least
    for _ in $(seq 1200); do
        [ "$(building_bytes "$builtfiles")" -ge "$1" ] && return 0
        sleep 0.05
    done
    fail "the file being built did not reach $1 bytes"
}

# Both there: the program chooses X, where the desktop frames the window with its caption.
env -u QT_QPA_PLATFORM DISPLAY="$xwayland" WAYLAND_DISPLAY=byteloom "$work/app/byteloom" \
    >"$work/app.log" 2>&1 &
app=$!
window=$(DISPLAY=$xwayland timeout 20 xdotool search --sync --onlyvisible --class '^byteloom$' |
    head -n 1 || true)
[ -n "$window" ] || fail "no X window for the program beside Wayland"
name() { DISPLAY=$xwayland xdotool getwindowname "$window"; }
[ "$(name)" = Byteloom ] || fail "the X window is named '$(name)'"
start_build 25
for _ in $(seq 400); do
    [ "$(name)" = "File Built." ] && break
    sleep 0.05
done
[ "$(name)" = "File Built." ] || fail "after a build the X window is named '$(name)'"
check_file output.txt $((25 * 1024)) '0{1022}'
# In the middle of a build far too long to end (20 GB, its first percent at 200 MB), the
# stopped program has put a percentage in the window's name.
back_to_the_size_box
start_build 20000000
wait_for_size $((300 * 1024 * 1024))
kill -STOP "$app"
seen=$(name)
kill -CONT "$app"
[[ $seen =~ ^Building-[0-9]+%$ ]] || fail "in the middle of a build the X window is named '$seen'"
kill -TERM "$app"  # stops the build, which removes its file
wait_for_end SIGTERM

# Wayland alone: the program runs natively. The client's log of its requests shows the title
# it sets and every new picture of its window, its own title bar included.
# In a sanitizer build, the full unwinding lets LeakSanitizer see that what Qt's Wayland plugin
# leaves behind at the end belongs to a library in tests/lsan.supp, through a module it unloads.
env -u QT_QPA_PLATFORM -u DISPLAY WAYLAND_DISPLAY=byteloom WAYLAND_DEBUG=client \
    LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}fast_unwind_on_malloc=0" \
    "$work/app/byteloom" >/dev/null 2>"$work/wayland.log" &
app=$!
for _ in $(seq 400); do
    grep -q 'wl_keyboard@[0-9]*\.enter(' "$work/wayland.log" && break
    sleep 0.05
done
grep -q 'wl_keyboard@[0-9]*\.enter(' "$work/wayland.log" ||
    fail "the Wayland window never took the keyboard: $(tail -n 20 "$work/wayland.log")"
grep -q 'xdg_toplevel@[0-9]*\.set_title("Byteloom")' "$work/wayland.log" ||
    fail "the Wayland window has no title"
# No frame of Qt's around it: the window's own title bar (22 pixels) above its 170 x 313 pixels.
sizes=$(grep -o 'create_buffer(new id wl_buffer@[0-9]*, 0, [0-9]*, [0-9]*' "$work/wayland.log" |
    sed 's/.*, 0, //' | sort -u | tr '\n' ' ')
[ "$sizes" = "170, 335 " ] || fail "the Wayland window's pictures are $sizes, not 170, 335"
size=1000000  # K: a build that takes many of the compositor's frames
start_build "$size"
for _ in $(seq 1200); do
    grep -q 'set_title("File Built\.")' "$work/wayland.log" && break
    sleep 0.05
done
grep -q 'set_title("File Built\.")' "$work/wayland.log" || fail "no \"File Built.\" on Wayland"
check_file output.txt $((size * 1024)) '0{1022}'
# The title bar is part of the window's picture: between the progress and the end the window
# must have sent new pictures, or the title bar would have stayed as it was.
redrawn=$(sed -n '/set_title("Building-1%")/,/set_title("File Built\.")/p' "$work/wayland.log" |
    grep -c 'wl_surface@[0-9]*\.commit()' || true)
[ "$redrawn" -gt 1 ] || fail "the title bar was not redrawn during the build ($redrawn pictures)"
kill -TERM "$app"
wait_for_end SIGTERM
echo "1 passed, 0 failed"
