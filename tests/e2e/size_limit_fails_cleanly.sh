#!/usr/bin/env bash
# Starts the real program under a file-size limit of 1 MiB and builds past it, with a fixed and a
# random build: each time the program must stay alive, show the "Error" box, leave no file and
# go on working.
# Usage: size_limit_fails_cleanly.sh PATH/TO/byteloom
source "$(dirname "$0")/xsession.sh"

mkdir -p "$work/app/builtfiles"
cp "$1" "$work/app/byteloom"
cat >"$work/limited.sh" <<END
#!/usr/bin/env bash
ulimit -f 1024
exec "$work/app/byteloom"
END
chmod +x "$work/limited.sh"
start_program "$work/limited.sh"

type_into "${size_box[@]}" 5120
type_into "${name_box[@]}" big.txt
for button in ones random_ones_and_zeroes; do
    declare -n place=$button
    click "${place[@]}"
    box=$(timeout 20 xdotool search --sync --onlyvisible --name '^Error$' | head -n 1)
    [ -n "$box" ] || fail "$button: no Error box"
    kill -0 "$app" 2>/dev/null || fail "$button: the program died"
    [ ! -e "$work/app/builtfiles/big.txt" ] || fail "$button: big.txt was left behind"
    xdotool key Return
    wait_for_caption "Byteloom"
done

type_into "${size_box[@]}" 2
click "${ones[@]}"
wait_for_caption "File Built."
[ "$(stat -c %s "$work/app/builtfiles/big.txt")" = 2048 ] || fail "the program is no longer usable"
exit_program
echo "1 passed, 0 failed"
