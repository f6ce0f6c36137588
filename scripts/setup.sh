#!/usr/bin/env bash
# Installs the Debian packages Byteloom needs that are missing, then builds it into out/ (the
# release preset).
# Usage: scripts/setup.sh [extra cmake options...]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/packages.sh build-essential cmake ninja-build qt6-base-dev libxcb1-dev libgtest-dev \
    libbenchmark-dev liburing-dev xdg-utils xvfb xauth xdotool x11-utils desktop-file-utils \
    qt6-wayland weston xwayland dbus-daemon at-spi2-core python3-pyatspi gir1.2-atspi-2.0 \
    debootstrap qt6-xdgdesktopportal-platformtheme strace
cmake --preset release "$@" >/dev/null
cmake --build --preset release
