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

build() {  # build DIR [cmake options...]
    local dir=$1; shift
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    cmake --build "$dir" -j "$JOBS"
}

build build -DPEERSCOPE_WERROR=ON
build build-asan -DPEERSCOPE_WERROR=ON -DPEERSCOPE_SANITIZE=ON -DPEERSCOPE_BENCH=OFF

status=0
echo "== tests, plain build"
ctest --test-dir build --output-on-failure -j "$JOBS" || status=1
echo "== tests, AddressSanitizer and UndefinedBehaviorSanitizer build"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan --output-on-failure -j "$JOBS" || status=1
exit $status
