#!/usr/bin/env bash
# Ends byteloom.exe under Wine in the middle of a rebuild, the two ways that run no code of its
# own: End task (taskkill /F) and a kill of its process. Each time the old file must be there as
# it was, and nothing else: no half file under its name, none beside it.
# Usage: killed_build_leaves_nothing.sh PATH/TO/byteloom.exe
source "$(dirname "$0")/winesession.sh"
export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winemenubuilder.exe=d"

folder="$work/program"
builtfiles="$folder/builtfiles"
mkdir -p "$builtfiles"
cp "$1" "$folder/byteloom.exe"
start_wine 96


for ending in "End task" kill; do
    printf 'old file' >"$builtfiles/output.txt"
    wine "$folder/byteloom.exe" >"$work/app.log" 2>&1 &
    app=$!
    window=$(timeout 60 xdotool search --sync --onlyvisible --name '^Byteloom$' | head -n 1)
    [ -n "$window" ] || fail "no Byteloom window"
    type_into "${size_box[@]}" 3000000
    type_into "${name_box[@]}" output.txt
    click "${random_characters[@]}"
    for _ in $(seq 300); do
        [[ "$(caption)" == Building-* ]] && break
        sleep 0.05
    done
    [[ "$(caption)" == Building-* ]] || fail "the build did not start: caption '$(caption)'"
    if [ "$ending" = kill ]; then
        kill -KILL "$app"
    else
        wine taskkill /F /IM byteloom.exe >/dev/null 2>&1 || fail "taskkill failed"
    fi
    wait "$app" 2>/dev/null || true
    app=
    wineserver -w  # until Wine has closed the ended process's handles
    listing=$(find "$builtfiles" -mindepth 1 -printf '%f ')
    [ "$listing" = "output.txt " ] || fail "after $ending, builtfiles holds $listing"
    [ "$(cat "$builtfiles/output.txt")" = "old file" ] ||
        fail "after $ending, output.txt holds $(stat -c %s "$builtfiles/output.txt") bytes"
done
echo "1 passed, 0 failed"
