#!/usr/bin/env bash
# clang-tidy, with the checks of .clang-tidy, over the product's C++ sources
# (platform/, door/, app/, watch/, tools/), in parallel; fails on any finding.
#   scripts/tidy.sh
# build-tidy/ (the tidy preset of CMakePresets.json) holds only the compile
# database: configured without link-time optimisation, whose flags clang does
# not take.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build-tidy
cmake --preset tidy >/dev/null
if ! run-clang-tidy -p "$dir" -j "$(nproc)" -quiet "$PWD/(platform|door|app|watch|tools)/" >"$dir/tidy.log" 2>&1; then
    sed 's/\x1b\[[0-9;]*m//g' "$dir/tidy.log" | grep -E -A3 ': (error|warning):' | grep -v 'warnings generated' || cat "$dir/tidy.log"
    echo "tidy: clang-tidy found the above ($dir/tidy.log has it all)" >&2
    exit 1
fi
echo "tidy: clang-tidy finds nothing in the product's sources"
