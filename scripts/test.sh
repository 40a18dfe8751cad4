#!/usr/bin/env bash
# Builds Peerscope twice (plain, and with AddressSanitizer and UBSan) and runs
# every test in both: unit tests and end-to-end tests of the real binary.
# Every compiler warning is an error here, and a product file laid out
# otherwise than .clang-format says, or with a finding of .clang-tidy's
# checks, fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh test
JOBS=$(nproc)

# The layout and clang-tidy first: they take seconds and say at once what to mend.
bash scripts/format.sh --check
bash scripts/tidy.sh

# The two builds of CMakePresets.json: plain (build/) and sanitize (build-asan/).
build() {  # build PRESET
    cmake --preset "$1" >/dev/null
    cmake --build --preset "$1" -j "$JOBS"
}

build plain
build sanitize

status=0
echo "== tests, plain build"
ctest --preset plain -j "$JOBS" || status=1
echo "== tests, AddressSanitizer and UndefinedBehaviorSanitizer build"
ctest --preset sanitize -j "$JOBS" || status=1
exit $status
