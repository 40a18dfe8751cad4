#!/usr/bin/env bash
# For the developer (not a README figure: a program of the platform, not the
# door, and no caller; the door's own is line_bench's DoorIdleCpu).
# Idle processor use: a program on the emulated PC that waits for a key for
# ten seconds (crt_demo wait 10, polling the keyboard and the tick count as the
# door does) should use well under 1% of one core. Measured headless (no
# display, standard input a pipe held open) and on the terminal in tmux, each
# beside a baseline measured in the same run (sleep 10), as a ratio.
#
#   bench/idle_cpu.sh [BUILD_DIR]      (default: build; needs crt_demo and cpu_time)
#   IDLE_SECONDS=N bench/idle_cpu.sh   (wait N seconds instead of 10)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
WAIT=${IDLE_SECONDS:-10}
DEMO=$(realpath "$BUILD/crt_demo")
CPU=$(realpath "$BUILD/cpu_time")
for f in "$DEMO" "$CPU"; do
    [ -x "$f" ] || { echo "idle_cpu: $f is not built" >&2; exit 2; }
done

tmp=$(mktemp -d)
sock="idle-cpu-$$"
cleanup() {
    tmux -L "$sock" kill-server 2>/dev/null || true
    exec 3>&- 2>/dev/null || true
    rm -rf "$tmp"
}
trap cleanup EXIT
export PEERSCOPE_COM1=none PEERSCOPE_COM2=none PEERSCOPE_COM3=none PEERSCOPE_COM4=none

# Baseline: a process that only sleeps as long.
"$CPU" "$tmp/baseline" sleep "$WAIT"

# Headless: no display; standard input a pipe nobody writes to but that stays open.
mkfifo "$tmp/stdin"
exec 3<>"$tmp/stdin"
PEERSCOPE_DISPLAY=none "$CPU" "$tmp/headless" "$DEMO" wait "$WAIT" <"$tmp/stdin" >/dev/null

# The terminal: tmux runs the demo on its own 80x25 pane.
printf 'set -g status off\nset -g default-terminal tmux-256color\n' >"$tmp/tmux.conf"
tmux -L "$sock" -f "$tmp/tmux.conf" new-session -d -x 80 -y 25 -e LANG=C.UTF-8 -- \
    "$CPU" "$tmp/terminal" "$DEMO" wait "$WAIT"
for _ in $(seq 1 $(( (WAIT + 20) * 10 ))); do
    [ -s "$tmp/terminal" ] && break
    sleep 0.1
done
[ -s "$tmp/terminal" ] || { echo "idle_cpu: the demo in tmux did not finish" >&2; exit 1; }

# The report: processor time, wall time, share of one core, ratio to the baseline.
awk -v dir="$tmp" '
function load(run, f) { f = dir "/" run; getline line < f; close(f); split(line, v, " ") }
BEGIN {
    load("baseline"); base = v[1] + v[2]; if (base < 1) base = 1
    printf "%-10s %10s %9s %10s %13s\n", "run", "cpu_ms", "wall_s", "core_pct", "vs_baseline"
    printf "%-10s %10.3f %9.3f %9.4f%% %12.2fx\n", "baseline", base / 1000, v[3] / 1e6, 100 * base / v[3], 1
    status = 0
    for (i = 1; i <= 2; i++) {
        run = i == 1 ? "headless" : "terminal"
        load(run); cpu = v[1] + v[2]; pct = 100 * cpu / v[3]
        printf "%-10s %10.3f %9.3f %9.4f%% %12.2fx\n", run, cpu / 1000, v[3] / 1e6, pct, cpu / base
        if (v[4] != 0) { printf "  %s: ended with exit code %s\n", run, v[4]; status = 1 }
        if (pct < 1) printf "  %s: under 1%% of one core: goal met\n", run
        else { printf "  %s: %.3f%% of one core: goal (under 1%%) missed\n", run, pct; status = 1 }
    }
    exit status
}'
