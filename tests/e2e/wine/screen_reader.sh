#!/usr/bin/env bash
# Starts byteloom.exe under Wine in a real X server and reads it from another process as a screen
# reader does through MSAA (screen_reader_probe.exe walks the child windows in their order and
# asks oleacc for each name): each box is named by the label right before it, each button by its
# caption, the window by its caption, and last the window's progress bar, which nothing draws.
# During a build the probe follows the progress bar's value changes from its own process, as a
# screen reader does: they rise to 100%; read 0.5 s after the end, as by a reader slow to ask,
# the bar still says 100% and the window "File Built.". Wine sends no event when a caption
# changes, so after a build the caption is read again, as a screen reader's "read the title" does.
# Usage: screen_reader.sh PATH/TO/byteloom.exe PATH/TO/screen_reader_probe.exe
source "$(dirname "$0")/winesession.sh"
probe=$2

start_wine 96
mkdir -p "$work/app/builtfiles"
cp "$1" "$work/app/byteloom.exe"
builtfiles="$work/app/builtfiles"
wine "$work/app/byteloom.exe" >"$work/app.log" 2>&1 &
app=$!
window=$(timeout 60 xdotool search --sync --onlyvisible --name '^Byteloom$' | head -n 1)
[ -n "$window" ] || fail "no Byteloom window"

# What the probe prints: a kind and a name a line, the window first.
read_window() { wine "$probe" | tr -d '\r'; }
expect_reading() {  # the window's name
    local heard expected
    heard=$(read_window) || fail "the probe could not read the window"
    expected=$(printf '%s\t%s\n' window "$1" \
        Static "File Size, in K:" Edit "File Size, in K:" \
        Button "Random Characters" Button Zeroes Button Ones Button "Random 1's and 0's" \
        Button "Alternating 1's and 0's" Button Exit \
        Static "FileName:" Edit "FileName:" Button "Show Files" Byteloom.Progress Progress)
    [ "$heard" = "$expected" ] ||
        fail "a screen reader reads the window as"$'\n'"$heard"$'\n'"instead of"$'\n'"$expected"
}

expect_reading Byteloom
wine "$probe" progress >"$work/progress" 2>&1 &
follower=$!
for _ in $(seq 600); do
    grep -q listening "$work/progress" && break
    sleep 0.1
done
grep -q listening "$work/progress" || fail "the probe could not listen: $(cat "$work/progress")"
click 84 164  # Ones, with the initial 1000 K and output.txt
for _ in $(seq 300); do
    [ "$(xdotool getwindowname "$window")" = "File Built." ] && break
    sleep 0.05
done
check_file output.txt $((1000 * 1024)) '1{1022}'
wait "$follower" || fail "the progress bar's values did not reach 100%: $(cat "$work/progress")"
# Each value read at its change is that tenth's or, the build having gone on, a later one.
values=$(tr -d '\r' <"$work/progress" | sed -n 's/^progress bar\t\([0-9]*\)%$/\1/p')
late=$(tr -d '\r' <"$work/progress" | sed -n 's/^0\.5 s after the end: //p')
[ "$late" = "$(printf 'progress bar\t100%%\nwindow\tFile Built.')" ] ||
    fail "0.5 s after the end a screen reader reads"$'\n'"$late"
if [ "$(printf '%s\n' "$values" | sort -n)" != "$values" ] || [ "$(echo "$values" | wc -l)" -gt 10 ]; then
    fail "the progress bar's values were"$'\n'"$(cat "$work/progress")"
fi
expect_reading "File Built."

click 84 292  # Exit
wait_for_end Exit
echo "1 passed, 0 failed"
