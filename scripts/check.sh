#!/usr/bin/env bash
# The checks that need no build: every C++ file formatted as .clang-format says, and every shell
# script clean under shellcheck. Installs the tools where they are missing. In a git checkout it
# checks the files git tracks; from a source archive without .git, every file there but those in
# build trees (any folder holding a CMakeCache.txt).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -e .git ]; then
    scripts/packages.sh clang-format shellcheck git
    sources() { git ls-files -z '*.cpp' '*.h'; }
    scripts() { git ls-files -z '*.sh' .ci/run; }
else
    scripts/packages.sh clang-format shellcheck
    prune=(-path ./.git)
    while IFS= read -r -d '' tree; do
        prune+=(-o -path "$tree")
    done < <(find . -name CMakeCache.txt -printf '%h\0')
    files() { find . \( "${prune[@]}" \) -prune -o -type f \( "$@" \) -print0; }
    sources() { files -name '*.cpp' -o -name '*.h'; }
    scripts() { files -name '*.sh' -o -path ./.ci/run; }
fi
sources | xargs -0 clang-format --dry-run -Werror
scripts | xargs -0 shellcheck -x -P SCRIPTDIR
echo "Formatting and shell scripts are clean."
