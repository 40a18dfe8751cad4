#!/usr/bin/env bash
# Build every libFuzzer target and run each for SECONDS seconds on its seed
# corpus (a copy of it, so the seeds stay as they are). Prints one line per
# target with its executions and failures, then "N passed, N failed".
#   fuzz/run.sh SECONDS [BUILD_DIR]
# Crash inputs are kept in BUILD_DIR/fuzz-out/<target>/.
set -u
seconds=${1:-60}
case "$seconds" in ''|*[!0-9]*) echo "usage: $0 SECONDS [BUILD_DIR]" >&2; exit 2 ;; esac
src=$(cd "$(dirname "$0")/.." && pwd)
build=${2:-$src/build-fuzz}

mkdir -p "$build" || exit 1
CC=clang CXX=clang++ cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPEERSCOPE_FUZZ=ON -DPEERSCOPE_SANITIZE=ON -DPEERSCOPE_TESTS=ON -DPEERSCOPE_BENCH=OFF >"$build/fuzz-configure.log" 2>&1 ||
    { echo "configure failed; see $build/fuzz-configure.log" >&2; exit 1; }

targets=()
for f in "$src"/fuzz/*_fuzz.cpp; do
    targets+=("$(basename "$f" .cpp)")
done
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}" >"$build/fuzz-build.log" 2>&1 ||
    { echo "build failed; see $build/fuzz-build.log" >&2; exit 1; }

# The target's seed folder: its name without the _fuzz ending (ansi_render -> ansi).
seed_dir() {
    local name=${1%_fuzz}
    for d in "$src/fuzz/corpus/$name" "$src/fuzz/corpus/${name%%_*}"; do
        [ -d "$d" ] && { echo "$d"; return; }
    done
}

passed=0
failed=0
pids=()
for t in "${targets[@]}"; do
    out="$build/fuzz-out/$t"
    rm -rf "$out"
    mkdir -p "$out/corpus"
    seeds=$(seed_dir "$t")
    [ -n "$seeds" ] && cp "$seeds"/* "$out/corpus/" 2>/dev/null
    (
        cd "$out" &&
        ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
            "$build/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
            -artifact_prefix="$out/" corpus >"$out/log" 2>&1
        echo $? >"$out/rc"
    ) &
    pids+=($!)
done
for p in "${pids[@]}"; do wait "$p"; done

for t in "${targets[@]}"; do
    out="$build/fuzz-out/$t"
    rc=$(cat "$out/rc" 2>/dev/null || echo 1)
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/log" | tail -1)
    crashes=$(find "$out" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
    if [ "$rc" = 0 ] && [ "$crashes" = 0 ]; then
        passed=$((passed + 1)); verdict=ok
    else
        failed=$((failed + 1)); verdict="FAILED (exit $rc; log $out/log)"
    fi
    printf '%-20s %12s executions  %d failures  %s\n' "$t" "${execs:-?}" "$crashes" "$verdict"
done
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
