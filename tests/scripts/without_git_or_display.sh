#!/usr/bin/env bash
# The scripts a newcomer meets first, where a checkout or a display is missing. scripts/run.sh
# without a display says in one line how to run Byteloom in a virtual X server (the README's
# line) and builds nothing. scripts/check.sh in a copy of the sources without .git checks the
# files there: the clean copy passes, a badly formatted C++ file or a script that shellcheck
# flags fails it, and a build tree's generated files are left alone.
# Usage: without_git_or_display.sh SOURCE_ROOT
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
line='scripts/setup.sh && xvfb-run -a out/bin/byteloom'

status=0
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$1/scripts/run.sh" >"$work/out" \
    2>"$work/err" || status=$?
[ "$status" = 1 ] || fail "run.sh without a display ended with $status: $(cat "$work/err")"
if [ -s "$work/out" ] || [ "$(wc -l <"$work/err")" != 1 ]; then
    fail "run.sh without a display did not say one line: $(cat "$work/out" "$work/err")"
fi
grep -qF "$line" "$work/err" || fail "run.sh does not say '$line': $(cat "$work/err")"
grep -qF "$line" "$1/README.md" || fail "the README does not say '$line'"

# The tracked files as they are now, as a source archive holds them.
git -C "$1" rev-parse --git-dir >/dev/null 2>&1 || { echo "Skipped: not a git checkout"; exit 77; }
mkdir "$work/src"
git -C "$1" ls-files -z | tar -C "$1" --null -T - -cf - | tar -C "$work/src" -xf -
[ ! -e "$work/src/.git" ] || fail "the copy has a .git"

check() {  # what, expected status (0 clean, 1 not)
    local status=0
    "$work/src/scripts/check.sh" >"$work/check.log" 2>&1 || status=$?
    if [ "$2" = 0 ] && [ "$status" != 0 ]; then fail "$1 failed the check: $(cat "$work/check.log")"; fi
    if [ "$2" != 0 ] && [ "$status" = 0 ]; then fail "$1 passed the check"; fi
}
check "the sources without .git" 0

mkdir -p "$work/src/my build/generated"
touch "$work/src/my build/CMakeCache.txt"
printf 'int  f( ){return 0;}\n' >"$work/src/my build/generated/moc.cpp"
printf '%s\n' '#!/bin/sh' "echo \$1" >"$work/src/my build/generated/step.sh"
check "a build tree's generated files" 0

cases=(
    "core/badly_formatted.cpp|int  f( ){return 0;}"
    "core/badly_formatted.h|int  f( ){return 0;}"
    "scripts/unquoted.sh|#!/bin/sh\necho \$1"
)
for case in "${cases[@]}"; do
    file=${case%%|*}
    printf '%b\n' "${case#*|}" >"$work/src/$file"
    check "$file" 1
    rm "$work/src/$file"
done
echo "1 passed, 0 failed"
