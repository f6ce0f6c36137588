#!/usr/bin/env bash
# Renders app/icons/byteloom.svg into the PNG sizes a desktop wants. Run after changing the SVG.
set -euo pipefail
cd "$(dirname "$0")/../app/icons"
../../scripts/packages.sh librsvg2-bin
for size in 16 32 48 64 128 256; do
    mkdir -p "hicolor/${size}x${size}/apps"
    rsvg-convert -w "$size" -h "$size" byteloom.svg -o "hicolor/${size}x${size}/apps/byteloom.png"
done
