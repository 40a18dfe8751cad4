#!/usr/bin/env bash
# For the developer (not a README figure: the door in local mode, no caller on
# a line; the door's own start-up is line_bench's StartToMenu).
# Start-up time of a local door run and the door's processor share while its
# menu waits, each beside a baseline measured in the same run, as ratios.
#
#   bench/startup.sh [BUILD_DIR] [RUNS] [IDLE_SECONDS]
#
# Start-up: from launching the door in an 80x25 tmux pane to its logon prompt
# on the screen, plus from Enter after the name to the menu on the screen. The
# baseline is a shell script in the same pane that prints the same two prompts,
# so tmux, the pane and the screen polling cost the same on both sides.
# Waiting: CPU time of all the door's threads over IDLE_SECONDS at the menu,
# beside a sleeping process (the floor) and a busy loop (one whole core).
set -euo pipefail

BUILD=${1:-build}
RUNS=${2:-5}
IDLE=${3:-10}
BIN=$(cd "$BUILD" && pwd)/peerscope
[ -x "$BIN" ] || { echo "startup.sh: no $BIN; build the peerscope target first" >&2; exit 1; }
command -v tmux >/dev/null || { echo "startup.sh: tmux is needed" >&2; exit 1; }

WORK=$(mktemp -d)
SOCK="peerscope-bench-$$"
cleanup() {
    tmux -L "$SOCK" kill-server 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT
printf 'GAP\nnode1\nfree\nfree\n0\n' >"$WORK/door.cfg"
printf 'set -g status off\nset -g remain-on-exit on\n' >"$WORK/tmux.conf"

now_ns() { date +%s%N; }

# Start a command in a fresh window of the benchmark's tmux server; prints the pane id.
start_pane() {
    if tmux -L "$SOCK" has-session 2>/dev/null; then
        tmux -L "$SOCK" new-window -d -P -F '#{pane_id}' -c "$WORK" "$@"
    else
        tmux -L "$SOCK" -f "$WORK/tmux.conf" new-session -d -x 80 -y 25 -P -F '#{pane_id}' -c "$WORK" "$@"
    fi
}

# Poll a pane until its screen contains the text (at most 10 s).
wait_text() {
    local pane=$1 text=$2 i
    for ((i = 0; i < 5000; i++)); do
        tmux -L "$SOCK" capture-pane -p -t "$pane" | grep -qF -- "$text" && return 0
        sleep 0.002
    done
    echo "startup.sh: '$text' never appeared" >&2
    tmux -L "$SOCK" capture-pane -p -t "$pane" >&2
    exit 1
}

# Milliseconds from launching the command to the prompt, plus from Enter to the menu.
time_to_menu() {
    local t0 t1 t2 t3 pane
    t0=$(now_ns)
    pane=$(start_pane "$@")
    wait_text "$pane" "Please enter your name:"
    t1=$(now_ns)
    tmux -L "$SOCK" send-keys -t "$pane" -l "Sysop"
    t2=$(now_ns)
    tmux -L "$SOCK" send-keys -t "$pane" Enter
    wait_text "$pane" "Command Me:"
    t3=$(now_ns)
    tmux -L "$SOCK" kill-pane -t "$pane"
    echo $(( (t1 - t0 + t3 - t2) / 1000 ))
}

# The middle value of the numbers given.
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# CPU nanoseconds used so far by every thread of a process.
cpu_ns() {
    local pid=$1 total=0 t
    for t in /proc/"$pid"/task/*/schedstat; do
        total=$(( total + $(cut -d' ' -f1 "$t" 2>/dev/null || echo 0) ))
    done
    echo "$total"
}

# Share of one core (in parts per million) a pane's process uses over IDLE seconds.
cpu_share_ppm() {
    local pane=$1 pid a b t0 t1
    pid=$(tmux -L "$SOCK" display-message -p -t "$pane" '#{pane_pid}')
    a=$(cpu_ns "$pid"); t0=$(now_ns)
    sleep "$IDLE"
    b=$(cpu_ns "$pid"); t1=$(now_ns)
    echo $(( (b - a) * 1000000 / (t1 - t0) ))
}

DOOR_ENV=(env PEERSCOPE_COM1=none PEERSCOPE_COM2=none PEERSCOPE_COM3=none PEERSCOPE_COM4=none TERM=tmux-256color)
BASE_SCRIPT='printf "Local Logon\r\nPlease enter your name: "; read name; clear; printf "Command Me: "; exec sleep 3600'

door_us=(); base_us=()
for ((r = 0; r < RUNS; r++)); do
    door_us+=("$(time_to_menu "${DOOR_ENV[@]}" "$BIN" door.cfg LOCAL)")
    base_us+=("$(time_to_menu sh -c "$BASE_SCRIPT")")
done
d=$(median "${door_us[@]}"); b=$(median "${base_us[@]}")

# Processor share while the menu waits, with its two baselines.
pane=$(start_pane "${DOOR_ENV[@]}" "$BIN" door.cfg LOCAL)
wait_text "$pane" "Please enter your name:"
tmux -L "$SOCK" send-keys -t "$pane" -l "Sysop"
tmux -L "$SOCK" send-keys -t "$pane" Enter
wait_text "$pane" "Command Me:"
sleep_pane=$(start_pane sleep 3600)
busy_pane=$(start_pane sh -c 'while :; do :; done')
door_ppm=$(cpu_share_ppm "$pane")
sleep_ppm=$(cpu_share_ppm "$sleep_pane")
busy_ppm=$(cpu_share_ppm "$busy_pane")
tmux -L "$SOCK" send-keys -t "$pane" q
tmux -L "$SOCK" kill-pane -t "$busy_pane"

awk -v d="$d" -v b="$b" -v runs="$RUNS" -v idle="$IDLE" \
    -v dp="$door_ppm" -v sp="$sleep_ppm" -v bp="$busy_ppm" 'BEGIN {
    printf "start-up to menu (median of %d runs)\n", runs
    printf "  peerscope           %8.1f ms\n", d / 1000
    printf "  baseline (sh)       %8.1f ms\n", b / 1000
    printf "  ratio               %8.2f x baseline\n", (b > 0 ? d / b : 0)
    printf "processor share while the menu waits (%d s)\n", idle
    printf "  peerscope           %8.3f %% of a core\n", dp / 10000
    printf "  baseline sleep      %8.3f %% of a core\n", sp / 10000
    printf "  baseline busy loop  %8.3f %% of a core\n", bp / 10000
    printf "  ratio to busy loop  %8.4f\n", (bp > 0 ? dp / bp : 0)
    printf "  ratio to 1%% goal    %8.2f (below 1 meets it)\n", dp / 10000
}'
