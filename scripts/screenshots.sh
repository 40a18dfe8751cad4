#!/usr/bin/env bash
# Makes the README's pictures from the real program's own output:
#   docs/img/caller-menu.png    the caller's main menu, as a BBS terminal shows it
#   docs/img/caller-search.png  a search result at the caller
#   docs/img/sysop.png          the sysop's screen with its status lines
# The caller's bytes come from the real door on the sample BBS (its drop file
# naming COM1, the caller on standard input and output); the sysop's screen is
# the door run in an 80x25 tmux pane, captured with its colours. Both are
# rendered as code page 437 ANSI by ansilove, which `scripts/deps.sh
# screenshots` installs. Run it again when the screens change.
#   scripts/screenshots.sh [BUILD_DIR]      (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
bash scripts/deps.sh test screenshots
build=${1:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target peerscope shot_ans >/dev/null
door=$top/$build/peerscope
shot_ans=$top/$build/shot_ans
out=$top/docs/img
mkdir -p "$out"

work=$(mktemp -d)
door_pid=""
tmux_sock="peerscope-screenshots-$$"
cleanup() {
    exec 3>&- 2>/dev/null || true
    [ -n "$door_pid" ] && kill "$door_pid" 2>/dev/null || true
    tmux -L "$tmux_sock" kill-server 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# The sample BBS with its drop file naming a caller on COM1 at 19200 bit/s
# instead of local mode, and the clock at a fixed time of day so that the
# pictures change only when the screens do.
cp -r examples/sample-bbs "$work/bbs"
{ printf 'COM1:\n19200\n'; tail -n +3 examples/sample-bbs/node1/DOOR.SYS; } >"$work/bbs/node1/DOOR.SYS"
export PEERSCOPE_CLOCK=21:30:00

# Waits until FILE holds TEXT (10 seconds at most).
wait_for() {
    local file=$1 text=$2 i
    for ((i = 0; i < 200; i++)); do
        if grep -qaF -- "$text" "$file" 2>/dev/null; then return 0; fi
        sleep 0.05
    done
    echo "screenshots.sh: no \"$text\" in $file" >&2
    return 1
}

render() {  # render ANSI_FILE PNG [ansilove options]
    ansilove -q -c 80 "${@:3}" -o "$2" "$1" >/dev/null
}

# --- The caller's side ------------------------------------------------------
mkfifo "$work/keys"
(cd "$work/bbs" && PEERSCOPE_COM1=stdio PEERSCOPE_DISPLAY=none exec "$door" door.cfg \
    <"$work/keys" >"$work/caller.ans" 2>"$work/door.err") &
door_pid=$!
exec 3>"$work/keys"
wait_for "$work/caller.ans" "Command Me: "
menu_end=$(stat -c %s "$work/caller.ans")
printf 'S' >&3
wait_for "$work/caller.ans" "Enter partial name to search for: "
printf 'son\r' >&3
wait_for "$work/caller.ans" "More (y/N)?"
printf 'n' >&3
sleep 0.5
printf 'Q' >&3
exec 3>&-
wait "$door_pid" || true
door_pid=""

# Each picture from the clear that began its screen.
"$shot_ans" screen 0 "Command Me: " <"$work/caller.ans" >"$work/menu.ans"
"$shot_ans" screen "$menu_end" "More (y/N)?" <"$work/caller.ans" >"$work/search.ans"
render "$work/menu.ans" "$out/caller-menu.png"
render "$work/search.ans" "$out/caller-search.png"

# --- The sysop's screen -----------------------------------------------------
# The same door with a caller, in an 80x25 tmux pane. The caller's line is the
# pseudo-terminal of a second window, which holds it open without reading it,
# so the keys sent to that window reach the door. The picture is taken at the
# first page of a search, with both status lines.
cat >"$work/tmux.conf" <<'EOF'
set -g status off
set -g remain-on-exit on
set -g default-terminal tmux-256color
set -sg escape-time 0
EOF
t() { tmux -L "$tmux_sock" "$@"; }
t -f "$work/tmux.conf" new-session -d -s shot -x 80 -y 25 -n caller -- sleep 600
line=$(t display-message -p -t shot:caller '#{pane_tty}')
t new-window -d -t shot -n sysop -c "$work/bbs" -e PEERSCOPE_COM1="$line" \
    -e PEERSCOPE_CLOCK="$PEERSCOPE_CLOCK" -- "$door" door.cfg
pane() { t capture-pane -p -t shot:sysop "$@"; }
wait_pane() {
    local text=$1 i
    for ((i = 0; i < 200; i++)); do
        if pane | grep -qF -- "$text"; then return 0; fi
        sleep 0.05
    done
    echo "screenshots.sh: no \"$text\" on the sysop's screen" >&2
    return 1
}
caller_keys() { t send-keys -t shot:caller -l "$@"; }
wait_pane "Command Me:"
caller_keys S
wait_pane "Enter partial name"
caller_keys $'son\r'
wait_pane "More (y/N)?"
pane -e -N >"$work/sysop.txt"
"$shot_ans" pane 80 25 <"$work/sysop.txt" >"$work/sysop.ans"
render "$work/sysop.ans" "$out/sysop.png" -i
caller_keys n
sleep 0.5
caller_keys Q

ls -l "$out"
