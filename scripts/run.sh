#!/usr/bin/env bash
# Installs what is missing, builds and starts Byteloom.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
exec out/bin/byteloom
