#!/usr/bin/env bash
# Installs what is missing, builds and starts Byteloom. Without a display (and no platform
# chosen in QT_QPA_PLATFORM) it says how to run Byteloom in a virtual X server instead.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "No display to show Byteloom on; run it in a virtual X server: scripts/setup.sh && xvfb-run -a out/bin/byteloom" >&2
    exit 1
fi
scripts/setup.sh
exec out/bin/byteloom
