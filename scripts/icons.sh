#!/usr/bin/env bash
# Renders app/icons/byteloom.svg into the PNG sizes a desktop wants and into the Windows icon
# (16, 24, 32, 48 and 256 pixels; the largest kept as PNG, as Windows expects). Run after
# changing the SVG; the results are committed, so the build needs no image tools.
set -euo pipefail
cd "$(dirname "$0")/../app/icons"
../../scripts/packages.sh librsvg2-bin icoutils
for size in 16 32 48 64 128 256; do
    mkdir -p "hicolor/${size}x${size}/apps"
    rsvg-convert -w "$size" -h "$size" byteloom.svg -o "hicolor/${size}x${size}/apps/byteloom.png"
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for size in 16 24 32 48 256; do
    rsvg-convert -w "$size" -h "$size" byteloom.svg -o "$work/$size.png"
done
icotool -c -o byteloom.ico "$work/16.png" "$work/24.png" "$work/32.png" "$work/48.png" \
    -r "$work/256.png"
