#!/usr/bin/env bash
# Takes the picture of the Windows window shown in the README: byteloom.exe under Wine in Xvfb,
# inside a Wine desktop of its own, so that Wine draws the window's frame and caption as Windows
# does. Usage: scripts/screenshot-windows.sh [out.png]
set -euo pipefail
cd "$(dirname "$0")/.."
picture=${1:-docs/window-windows.png}
[ -x out-windows/bin/byteloom.exe ] || scripts/test-windows.sh
scripts/packages.sh imagemagick x11-utils xvfb xdotool wine wine64 fonts-wine

work=$(mktemp -d)
export LC_ALL=C.UTF-8 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" WINEPREFIX="$work/wine"
trap 'wineserver -k 2>/dev/null || true; kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
exec {displayfd}<> <(:)
Xvfb -displayfd "$displayfd" -screen 0 640x480x24 -nolisten tcp >/dev/null 2>&1 &
read -r -t 20 number <&"$displayfd"
export DISPLAY=":$number"
wineboot --init >/dev/null 2>&1
ln -sf /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/"  # the labels' font
mkdir -p "$work/app/builtfiles"
cp out-windows/bin/byteloom.exe "$work/app/"
wine explorer /desktop=Byteloom,200x370 "$work/app/byteloom.exe" >/dev/null 2>&1 &
desktop=$(timeout 60 xdotool search --sync --onlyvisible --name '^Byteloom - Wine desktop$' |
    head -n 1)
timeout 30 xdotool search --sync --onlyvisible --name '^Byteloom$' >/dev/null
sleep 2
geometry=$(xwininfo -id "$desktop" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
    /Width/ {w=$2} /Height/ {h=$2} END {printf "%dx%d+%d+%d", w, h, x, y}')
import -window root -crop "$geometry" +repage "$picture"
echo "wrote $picture"
