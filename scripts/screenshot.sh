#!/usr/bin/env bash
# Takes the picture of the window shown in the README: the real program in Xvfb, under a
# small window manager so that the caption shows. Usage: scripts/screenshot.sh [out.png]
set -euo pipefail
cd "$(dirname "$0")/.."
picture=${1:-docs/window.png}
scripts/setup.sh
scripts/packages.sh openbox imagemagick x11-utils

work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
exec {displayfd}<> <(:)
Xvfb -displayfd "$displayfd" -screen 0 640x480x24 -nolisten tcp >/dev/null 2>&1 &
read -r -t 20 number <&"$displayfd"
export DISPLAY=":$number"
openbox >/dev/null 2>&1 &
sleep 1
mkdir -p "$work/builtfiles"
cp out/bin/byteloom "$work/"
QT_QPA_PLATFORM=xcb "$work/byteloom" >/dev/null 2>&1 &
window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Byteloom$' | head -n 1)
sleep 1
frame=$(xwininfo -id "$window" -children | awk '/Parent window id/ {print $4}')
import -window "$frame" "$picture"
echo "wrote $picture"
