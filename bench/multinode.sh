#!/usr/bin/env bash
# Many doors at the menu at once (NODES, default 250), each with a caller on a
# pseudo-terminal: their total processor share and the median peak resident
# memory per door, beside as many idle sleep processes measured in the same
# run. Goals: at most 5% of one core for all of them together, at most 4 MB
# resident per door.
#   bench/multinode.sh [SECONDS] [BUILD_DIR] [NODES]
set -eu
seconds=${1:-30}
src=$(cd "$(dirname "$0")/.." && pwd)
build=${2:-$src/build-bench}
# A tree made before (bench/figures.sh makes one) is used as it is configured.
[ -f "$build/CMakeCache.txt" ] ||
    cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPEERSCOPE_TESTS=OFF -DPEERSCOPE_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target peerscope multinode >/dev/null
PEERSCOPE_BENCH_NODES=${3:-250} PEERSCOPE_BENCH_SECONDS=$seconds PEERSCOPE_BIN="$build/peerscope" "$build/multinode"
