#!/usr/bin/env bash
# What a sysop would otherwise run: a DOS door under a PC emulator (DOSBox),
# idle at its prompt, beside one Peerscope door idle at its menu with a caller
# on a pseudo-terminal (bench/multinode.cpp with one node), measured in the
# same run: processor share of one core and resident memory, as ratios.
#
# The DOS program is a tiny .COM made here, byte by byte: it creates READY on
# its drive (so the script knows it runs), prints a prompt and polls the BIOS
# keyboard in a loop, as a DOS door waits for a key. DOSBox runs with its
# default settings (cycles=auto), drawing to SDL's dummy video driver and
# with the dummy audio driver, so no window or sound device is needed.
#
#   bench/dosbox.sh [SECONDS] [BUILD_DIR]   (default: 20 seconds, build-bench)
# Skips (exit code 0) when dosbox is not installed (Debian package dosbox).
set -eu
seconds=${1:-20}
src=$(cd "$(dirname "$0")/.." && pwd)
build=${2:-$src/build-bench}
if ! command -v dosbox >/dev/null 2>&1; then
    echo "dosbox: not installed (apt install dosbox): skipped"
    exit 0
fi
# A tree made before (bench/figures.sh makes one) is used as it is configured.
[ -f "$build/CMakeCache.txt" ] ||
    cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPEERSCOPE_TESTS=OFF -DPEERSCOPE_BENCH=ON >/dev/null
cmake --build "$build" -j8 --target peerscope multinode >/dev/null

tmp=$(mktemp -d)
pid=
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT

# The door: create READY, close it; print "Command Me: "; poll INT 16h until
# a key, take it, end.
mkdir "$tmp/c"
printf '%b' \
    '\xBA\x32\x01' '\xB4\x3C' '\x31\xC9' '\xCD\x21' \
    '\x89\xC3' '\xB4\x3E' '\xCD\x21' \
    '\xBA\x25\x01' '\xB4\x09' '\xCD\x21' \
    '\xB4\x01' '\xCD\x16' '\x74\xFA' \
    '\xB4\x00' '\xCD\x16' '\xB8\x00\x4C' '\xCD\x21' \
    'Command Me: $' 'READY\x00' >"$tmp/c/DOOR.COM"
cat >"$tmp/dosbox.conf" <<EOF
[sdl]
output=surface
[autoexec]
mount c "$tmp/c"
c:
DOOR.COM
EOF

# Processor seconds of a process, every thread, from the scheduler's account.
cpu_s() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ns += $1} END {printf "%.6f", ns / 1e9}'; }
# A line of /proc/PID/status, in kB.
status_kb() { awk -v k="$2:" '$1 == k {print $2}' /proc/"$1"/status; }

echo "load before: $(uptime)"
HOME="$tmp" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy dosbox -conf "$tmp/dosbox.conf" >"$tmp/dosbox.log" 2>&1 &
pid=$!
for _ in $(seq 1 300); do
    [ -e "$tmp/c/READY" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
if [ ! -e "$tmp/c/READY" ]; then
    echo "dosbox: the DOS program did not start" >&2
    tail -5 "$tmp/dosbox.log" >&2
    exit 1
fi
sleep 1
c0=$(cpu_s "$pid")
t0=$(date +%s.%N)
sleep "$seconds"
c1=$(cpu_s "$pid")
t1=$(date +%s.%N)
rss=$(status_kb "$pid" VmRSS)
hwm=$(status_kb "$pid" VmHWM)
kill "$pid"
wait "$pid" 2>/dev/null || true
pid=

# The baseline, in the same run: one door at its menu, headless.
door_out=$(PEERSCOPE_BENCH_NODES=1 PEERSCOPE_BENCH_SECONDS=$seconds PEERSCOPE_BIN="$build/peerscope" \
    "$build/multinode" --benchmark_filter=Headless 2>&1)
door_pct=$(printf '%s\n' "$door_out" | grep -o 'doors_cpu_pct_of_core=[0-9.e+-]*[munk]*' | head -1 | cut -d= -f2)
door_mb=$(printf '%s\n' "$door_out" | grep -o 'door_rss_mb=[0-9.e+-]*[munk]*' | head -1 | cut -d= -f2)
echo "load after: $(uptime)"

awk -v c0="$c0" -v c1="$c1" -v t0="$t0" -v t1="$t1" -v rss="$rss" -v hwm="$hwm" \
    -v dpct="$door_pct" -v dmb="$door_mb" '
function num(s,  v) {   # benchmark counters may end in m (milli) or k (kilo)
    v = s + 0
    if (s ~ /m$/) v /= 1000
    if (s ~ /u$/) v /= 1e6
    if (s ~ /k$/) v *= 1000
    return v
}
BEGIN {
    pct = 100 * (c1 - c0) / (t1 - t0)
    d = num(dpct); m = num(dmb)
    printf "%-34s %14s %16s\n", "", "core_pct", "resident_MB"
    printf "%-34s %13.4f%% %16.1f (peak %.1f)\n", "DOS door under DOSBox, at prompt", pct, rss / 1024, hwm / 1024
    printf "%-34s %13.4f%% %16.2f (peak)\n", "Peerscope door at its menu", d, m
    if (d > 0) printf "%-34s %13.0fx", "ratio DOSBox / Peerscope", pct / d
    else printf "%-34s %14s", "ratio DOSBox / Peerscope", "-"
    if (m > 0) printf " %15.1fx\n", (hwm / 1024) / m
    else printf "\n"
}'
