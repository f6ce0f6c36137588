#!/usr/bin/env bash
# Starts the real program in a real X server with a D-Bus session and an accessibility bus of the
# test's own, and uses it as a screen reader does (screen_reader.py): the window is a frame named
# by its caption, each box is named by its label, a button is pressed through its action, and
# the build is heard as the values of the progress bar and its end as a notification, and the
# boxes read whole to the end of their attribute runs. Then the file is checked.
# Usage: screen_reader.sh PATH/TO/byteloom
source "$(dirname "$0")/a11ysession.sh"

mkdir -p "$work/app/builtfiles"
cp "$1" "$work/app/byteloom"
builtfiles="$work/app/builtfiles"
start_accessibility

/usr/bin/python3 "$(dirname "$0")/screen_reader.py" "$work/app/byteloom" ||
    fail "the program does not speak to a screen reader as it should"
check_file output.txt $((1000 * 1024)) '1{1022}'
echo "1 passed, 0 failed"
