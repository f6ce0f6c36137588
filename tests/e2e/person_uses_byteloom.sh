#!/usr/bin/env bash
# Starts the real program in a real X server and uses it as a person would: types a size and a
# name, presses buttons with the mouse, waits for "File Built." and checks the files.
# Usage: person_uses_byteloom.sh PATH/TO/byteloom
source "$(dirname "$0")/xsession.sh"

# The program writes beside itself, so it runs from a folder of its own.
mkdir -p "$work/app/builtfiles"
cp "$1" "$work/app/byteloom"
start_program "$work/app/byteloom"

# A border and a title only, so that no window manager draws minimise, maximise or close.
hints=$(xprop -id "$window" _MOTIF_WM_HINTS)
[ "$hints" = "_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x3, 0x6, 0xa, 0x0, 0x0" ] ||
    fail "the window asks for other decorations: $hints"

builtfiles="$work/app/builtfiles"

type_into "${size_box[@]}" 25
type_into "${name_box[@]}" ones.txt
click "${ones[@]}"
wait_for_caption "File Built."
check_file ones.txt $((25 * 1024)) '1{1022}'

type_into "${size_box[@]}" 3.5
type_into "${name_box[@]}" alternating.txt
click "${alternating[@]}"
wait_for_caption "File Built."
check_file alternating.txt $((4 * 1024)) '(10){511}'

type_into "${name_box[@]}" random.txt
click "${random_characters[@]}"
wait_for_caption "File Built."
check_file random.txt $((3 * 1024)) '[ -}]{1022}'

exit_program
echo "1 passed, 0 failed"
