#!/usr/bin/env bash
# clang-tidy, with the checks of .clang-tidy, over the product's C++ sources
# (platform/, door/, app/, watch/, tools/), in parallel; fails on any finding.
#   scripts/tidy.sh [BUILD_DIR]
# BUILD_DIR (default build-tidy) holds only the compile database: configured
# without link-time optimisation, whose flags clang does not take.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-tidy}
cmake -S . -B "$dir" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=OFF \
    -DPEERSCOPE_TESTS=OFF -DPEERSCOPE_BENCH=OFF >/dev/null
if ! run-clang-tidy -p "$dir" -j "$(nproc)" -quiet "$PWD/(platform|door|app|watch|tools)/" >"$dir/tidy.log" 2>&1; then
    sed 's/\x1b\[[0-9;]*m//g' "$dir/tidy.log" | grep -E -A3 ': (error|warning):' | grep -v 'warnings generated' || cat "$dir/tidy.log"
    echo "tidy: clang-tidy found the above ($dir/tidy.log has it all)" >&2
    exit 1
fi
echo "tidy: clang-tidy finds nothing in the product's sources"
