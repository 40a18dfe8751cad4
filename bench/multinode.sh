#!/usr/bin/env bash
# Twenty doors at the menu at once, each with a caller on a pseudo-terminal:
# their total processor share and resident memory per door, beside twenty
# idle sleep processes measured in the same run. Goals: under 5% of one core
# for all twenty together, under 10 MB resident per door.
#   bench/multinode.sh [SECONDS] [BUILD_DIR]
set -eu
seconds=${1:-30}
src=$(cd "$(dirname "$0")/.." && pwd)
build=${2:-$src/build-bench}
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPEERSCOPE_TESTS=OFF -DPEERSCOPE_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target peerscope multinode >/dev/null
PEERSCOPE_BENCH_SECONDS=$seconds PEERSCOPE_BIN="$build/peerscope" "$build/multinode"
