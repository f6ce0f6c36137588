#!/usr/bin/env bash
# The checks that need no build: every C++ file formatted as .clang-format says, and every shell
# script clean under shellcheck. Installs the two tools where they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/packages.sh clang-format shellcheck git
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
git ls-files -z '*.sh' .ci/run | xargs -0 shellcheck -x -P SCRIPTDIR
echo "Formatting and shell scripts are clean."
