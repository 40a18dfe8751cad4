#!/usr/bin/env bash
# Every figure of the README's benchmark table, measured on the real programs
# (the door with its caller on a socket pair or a pseudo-terminal, the
# watcher, the exporter), each beside a baseline measured in the same run and
# given as a ratio, with the machine's load before each measurement.
#
#   bench/figures.sh [--quick] [--readme] [--only LIST] [BUILD_DIR]
#
# It builds what it needs in BUILD_DIR (default build-bench, a Release tree),
# runs each measurement and prints the table. --quick runs fewer repetitions
# and the live user bases of 10,000 and 100,000 users only (about 5 minutes
# instead of about 10); --readme writes the table into
# README.md in place of the one there; --only runs the measurements named,
# comma-separated (search, line, multinode, dosbox, watch, exit, live, export),
# and prints their rows alone. The programs' own output is kept in the
# directory named at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$(pwd)

quick=0
readme=0
only=all
build=build-bench
while [ $# -gt 0 ]; do
    case $1 in
    --quick) quick=1 ;;
    --readme) readme=1 ;;
    --only) only=$2; shift ;;
    -h | --help) awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"; exit 0 ;;
    -*) echo "figures.sh: unknown option $1" >&2; exit 2 ;;
    *) build=$1 ;;
    esac
    shift
done
if [ "$readme" = 1 ] && [ "$only" != all ]; then
    echo "figures.sh: --readme needs every measurement (no --only)" >&2
    exit 2
fi
wanted() { [ "$only" = all ] || [[ ",$only," == *",$1,"* ]]; }

if [ "$quick" = 1 ]; then
    export PEERSCOPE_BENCH_QUICK=1
    idle_s=5
    watch_keys=100
else
    unset PEERSCOPE_BENCH_QUICK
    idle_s=20
    watch_keys=500
fi

echo "building in $build" >&2
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPEERSCOPE_TESTS=ON -DPEERSCOPE_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target peerscope peerscope-watch peerscope-users standin_bbs \
    door_search_bench line_bench multinode watch_bench exit_bench live_users_bench users_bench >/dev/null
bin=$(cd "$build" && pwd)
export PEERSCOPE_BIN="$bin/peerscope" PEERSCOPE_WATCH_BIN="$bin/peerscope-watch"

out=$(mktemp -d "${TMPDIR:-/tmp}/peerscope-figures-XXXXXX")
date -u +%H:%M >"$out/start"
rows="$out/rows.md"
: >"$rows"
loads=()

# The load average over the last minute, as uptime gives it.
load_now() { awk '{print $1}' /proc/loadavg; }

# Run a measurement: NAME COMMAND...; its output in $out/NAME.txt, the load before it noted.
measure() {
    local name=$1; shift
    local load
    load=$(load_now)
    loads+=("$load")
    echo "$(date +%H:%M:%S) $name (load $load)" >&2
    echo "load before: $(uptime)" >"$out/$name.txt"
    if ! "$@" >>"$out/$name.txt" 2>&1; then
        echo "figures.sh: $name failed; its output is in $out/$name.txt" >&2
        tail -5 "$out/$name.txt" >&2
    fi
    echo "$load" >"$out/$name.load"
}

# A Google Benchmark program's run: NAME PROGRAM [ARGS...], its counters in $out/NAME.json.
gbench() {
    local name=$1 prog=$2; shift 2
    measure "$name" "$bin/$prog" --benchmark_out="$out/$name.json" --benchmark_out_format=json "$@"
}

# A counter of a benchmark in a JSON file: NAME BENCHMARK COUNTER (empty when absent).
# BENCHMARK is the name up to its first "/iterations" or "/manual_time".
counter() {
    [ -f "$out/$1.json" ] || return 0
    awk -v want="$2" -v key="\"$3\":" '
        $1 == "\"name\":" { n = $2; gsub(/[",]/, "", n); sub(/\/(iterations|manual_time|real_time).*/, "", n); cur = n }
        cur == want && $1 == key { v = $2; sub(/,$/, "", v); print v; exit }' "$out/$1.json"
}

# A whole number with commas between its thousands.
commas() { echo "$1" | sed ':a;s/\B[0-9]\{3\}\>/,&/;ta'; }
# Numbers for the table: fmt FORMAT VALUE (a dash for an empty value).
fmt() { if [ -z "$2" ]; then echo "—"; else awk -v f="$1" -v v="$2" 'BEGIN { printf f, v }'; fi; }
# A ratio a/b.
div() { if [ -z "$2" ] || [ -z "$3" ]; then echo "—"; else awk -v f="$1" -v a="$2" -v b="$3" 'BEGIN { if (b == 0) print "—"; else printf f, a / b }'; fi; }
# At most / at least a goal: met or not met.
goal_max() { awk -v v="$1" -v g="$2" -v t="$3" 'BEGIN { if (v == "") print t ": not measured"; else if (v + 0 <= g + 0) print t ": met"; else print t ": not met" }'; }
goal_min() { awk -v v="$1" -v g="$2" -v t="$3" 'BEGIN { if (v == "") print t ": not measured"; else if (v + 0 >= g + 0) print t ": met"; else print t ": not met" }'; }

# One row of the table: WHAT LINE PROGRAM PEERSCOPE BASELINE RATIO GOAL LOAD_NAME.
row() {
    local load
    load=$(cat "$out/$8.load" 2>/dev/null || echo "—")
    printf '| %s | %s | %s | %s | %s | %s | %s | %s |\n' "$1" "$2" "$3" "$4" "$5" "$6" "$7" "$load" >>"$rows"
}

# --- the search, on a socket pair ---------------------------------------------------------------
if wanted search; then
    gbench search door_search_bench
    for t in qzx exq q letters30; do
        case $t in
        qzx) what="Search of 1,000,000 users (256 MB, in the page cache) matching nobody, a rare first letter (\`qzx\`): the Enter of the text to \"That's All!\" at the caller" ;;
        exq) what="The same, a first letter every name holds three times (\`exq\`)" ;;
        q) what="The same, one letter (\`q\`)" ;;
        letters30) what="The same, 30 letters whose first, middle and last letters many names hold where they would lie" ;;
        esac
        b="NoMatch/$t"
        row "$what" "socket pair" "\`door_search_bench\` ($b)" \
            "$(fmt '%.1f ms' "$(counter search "$b" door_ms)") ($(fmt '%.1f' "$(counter search "$b" door_GBps)") GB/s)" \
            "\`cat users.dat > /dev/null\`: $(fmt '%.1f ms' "$(counter search "$b" cat_ms)") ($(fmt '%.1f' "$(counter search "$b" cat_GBps)") GB/s)" \
            "$(fmt '%.2f' "$(counter search "$b" ratio)") of \`cat\`'s speed (iterations $(fmt '%.2f' "$(counter search "$b" ratio_min)")–$(fmt '%.2f' "$(counter search "$b" ratio_max)"))" \
            "$(goal_min "$(counter search "$b" ratio)" 0.5 "at least 0.5")" search
    done
    b=Every100th
    row "The same file, every 100th user matching: 10,000 lines in $(commas "$(fmt '%.0f' "$(counter search $b pages)")") pages, each \"More (y/N)?\" answered \"y\" by the caller, clock rate 1000 (the door's pause after each \"y\": 0.5 ms)" \
        "socket pair" "\`door_search_bench\` ($b)" \
        "$(fmt '%.0f ms' "$(counter search $b door_ms)"), of which the door's pauses $(fmt '%.0f ms' "$(counter search $b pauses_ms)"); $(fmt '%.1f µs' "$(counter search $b us_per_line_less_pauses)") a line beyond the pauses" \
        "\`cat users.dat > /dev/null\`: $(fmt '%.1f ms' "$(counter search $b cat_ms)")" \
        "$(fmt '%.3f' "$(counter search $b ratio)") of \`cat\`'s speed; without the pauses $(fmt '%.3f' "$(counter search $b ratio_less_pauses)")" "—" search
    b=EmptyText
    row "The empty text: every user of 50,000 matching, $(commas "$(fmt '%.0f' "$(counter search $b pages)")") pages answered \"y\" (the cost of drawing and sending), clock rate 1000" \
        "socket pair" "\`door_search_bench\` ($b)" \
        "$(fmt '%.0f ms' "$(counter search $b door_ms)"), of which the pauses $(fmt '%.0f ms' "$(counter search $b pauses_ms)"); $(fmt '%.1f µs' "$(counter search $b us_per_line_less_pauses)") a line beyond the pauses" \
        "\`cat\` of the same $(fmt '%.2f' "$(awk -v b="$(counter search $b bytes)" 'BEGIN { print b / 1e6 }')") MB the caller received, to a socket pair: $(fmt '%.1f ms' "$(counter search $b cat_ms)")" \
        "$(fmt '%.4f' "$(counter search $b ratio)") of \`cat\`'s speed; without the pauses $(fmt '%.4f' "$(counter search $b ratio_less_pauses)")" "—" search
    row "The door's peak resident memory after those searches of 1,000,000 users" "socket pair" "\`door_search_bench\` (Memory)" \
        "$(fmt '%.2f MB' "$(counter search Memory after_MB)")" "the same door at its menu before them: $(fmt '%.2f MB' "$(counter search Memory menu_MB)")" \
        "$(fmt '%.2f×' "$(counter search Memory ratio)")" "$(goal_max "$(counter search Memory ratio)" 1.1 "does not grow with the file")" search
fi

# --- the line: keys, listings, start-up, idle, on a pseudo-terminal --------------------------------
if wanted line; then
    gbench line line_bench --benchmark_filter='KeyLatency|DoorListing/(600|50000)/1000|StartToMenu|DoorIdleCpu'
    for k in 115200/1 38400/1 2400/1 115200/1000; do
        b="KeyLatency/$k"
        rate=${k%/*}
        clk=${k#*/}
        if [ "$clk" = 1 ]; then
            what="A caller's key at the menu at $rate bit/s to the first byte of the answer, keys at gaps of 0–20 ms: median / 99th percentile"
            base="the 16550's receiver time-out (4 character times): $(fmt '%.3f ms' "$(counter line "$b" limit_ms)"); a timed echo that sleeps the time-out out, taking turns: $(fmt '%.2f' "$(counter line "$b" timed_echo_median_ms)") / $(fmt '%.2f ms' "$(counter line "$b" timed_echo_p99_ms)"); \`cat\` echoing: $(fmt '%.2f' "$(counter line "$b" echo_median_ms)") / $(fmt '%.2f ms' "$(counter line "$b" echo_p99_ms)")"
            ratio="median $(fmt '%.2f×' "$(counter line "$b" p50_to_limit)") the time-out; $(fmt '%.2f×' "$(counter line "$b" p50_to_timed_echo)") the timed echo"
            case $rate in
            115200) goal="$(goal_max "$(counter line "$b" p50_to_limit)" 1.5 "median within 1.5× the time-out"); $(goal_max "$(counter line "$b" door_p99_ms)" 3 "99th percentile within 3 ms")" ;;
            38400) goal=$(goal_max "$(counter line "$b" p50_to_limit)" 1.25 "median within 1.25× the time-out") ;;
            *) goal="—" ;;
            esac
        else
            what="The same at 115200 bit/s with the clock rate at 1000, so that the time-out is 0.35 µs: what a key costs beyond it"
            base="timed echo $(fmt '%.2f' "$(counter line "$b" timed_echo_median_ms)") / $(fmt '%.2f ms' "$(counter line "$b" timed_echo_p99_ms)"); \`cat\` $(fmt '%.2f' "$(counter line "$b" echo_median_ms)") / $(fmt '%.2f ms' "$(counter line "$b" echo_p99_ms)")"
            ratio="$(fmt '%.2f×' "$(counter line "$b" p50_to_timed_echo)") the timed echo; $(div '%.2f×' "$(counter line "$b" door_median_ms)" "$(counter line "$b" echo_median_ms)") \`cat\`"
            goal="—"
        fi
        row "$what" "pseudo-terminal" "\`line_bench\` ($b)" \
            "$(fmt '%.2f' "$(counter line "$b" door_median_ms)") / $(fmt '%.2f ms' "$(counter line "$b" door_p99_ms)")" "$base" "$ratio" "$goal" line
    done
    b=DoorListing/50000/1000
    row "A listing of 50,000 users (every name matches; $(commas "$(fmt '%.0f' "$(awk -v p="$(counter line $b pauses_ms)" 'BEGIN { print p * 2 }')")") pages answered \"y\") reaching the caller, clock rate 1000" "pseudo-terminal" "\`line_bench\` ($b)" \
        "$(fmt '%.2f MB/s' "$(awk -v k="$(counter line $b door_KBps)" 'BEGIN { print k / 1000 }')"), of which the door's pauses $(fmt '%.0f ms' "$(counter line $b pauses_ms)"); $(fmt '%.0f ms' "$(counter line $b door_cpu_ms_per_MB)") of processor time per MB" \
        "\`cat\` of the same bytes to a pseudo-terminal: $(fmt '%.1f MB/s' "$(awk -v k="$(counter line $b cat_KBps)" 'BEGIN { print k / 1000 }')"); $(fmt '%.1f ms' "$(counter line $b cat_cpu_ms_per_MB)") per MB" \
        "$(fmt '%.3f' "$(counter line $b ratio)") of \`cat\`'s speed; without the pauses $(fmt '%.3f' "$(counter line $b ratio_less_pauses)") (processor time: $(fmt '%.4f' "$(counter line $b cpu_ratio)")); $(fmt '%.0f×' "$(counter line $b times_115200)") the fastest line the door can program (115200 bit/s)" "—" line
    b=DoorListing/600/1000
    row "A listing of 600 users (40 pages), clock rate 1000" "pseudo-terminal" "\`line_bench\` ($b)" \
        "$(fmt '%.2f MB/s' "$(awk -v k="$(counter line $b door_KBps)" 'BEGIN { print k / 1000 }')"), of which the pauses $(fmt '%.0f ms' "$(counter line $b pauses_ms)")" \
        "\`cat\`: $(fmt '%.1f MB/s' "$(awk -v k="$(counter line $b cat_KBps)" 'BEGIN { print k / 1000 }')")" \
        "$(fmt '%.3f' "$(counter line $b ratio)") of \`cat\`'s speed; without the pauses $(fmt '%.2f' "$(counter line $b ratio_less_pauses)")" "—" line
    b=StartToMenu
    row "Start of the door to the whole menu at its caller (no sysop's screen), median" "pseudo-terminal" "\`line_bench\` ($b)" \
        "$(fmt '%.1f ms' "$(counter line $b door_median_ms)")" "starting \`cat\` to write the same bytes to a pseudo-terminal: $(fmt '%.1f ms' "$(counter line $b cat_median_ms)")" \
        "$(fmt '%.2f×' "$(counter line $b ratio)") \`cat\`'s time" "—" line
    b=DoorIdleCpu
    row "Processor share of a door at the menu with a caller connected, 3 s" "pseudo-terminal" "\`line_bench\` ($b)" \
        "$(fmt '%.4f%% of a core' "$(counter line $b door_core_pct)")" "a spinning process: $(fmt '%.0f%%' "$(counter line $b spin_core_pct)")" \
        "$(fmt '%.5f' "$(counter line $b ratio)") of the spinning process" "$(goal_max "$(counter line $b door_core_pct)" 1 "under 1%")" line
fi

# --- many doors at once, on pseudo-terminals ------------------------------------------------------
if wanted multinode; then
    PEERSCOPE_BENCH_NODES=250 PEERSCOPE_BENCH_SECONDS=$idle_s gbench nodes250 multinode --benchmark_filter=Headless
    b=BM_DoorsAtMenuHeadless
    row "250 doors at the menu at once, each with its caller, headless: total processor share, ${idle_s} s" "pseudo-terminal each" "\`multinode\` (250 nodes)" \
        "$(fmt '%.2f%% of one core' "$(counter nodes250 $b doors_cpu_pct_of_core)")" "250 \`sleep\`s: $(fmt '%.3f%%' "$(counter nodes250 $b sleep_cpu_pct_of_core)")" \
        "$(fmt '%.2f' "$(counter nodes250 $b cpu_ratio_to_goal)") of the goal" "$(goal_max "$(counter nodes250 $b doors_cpu_pct_of_core)" 5 "at most 5%")" nodes250
    row "Peak resident memory per door, same run: median / largest" "pseudo-terminal each" "the same" \
        "$(fmt '%.2f' "$(counter nodes250 $b door_rss_mb)") / $(fmt '%.2f MB' "$(counter nodes250 $b door_rss_max_mb)")" "a \`sleep\`: $(fmt '%.2f MB' "$(counter nodes250 $b sleep_rss_mb)")" \
        "$(fmt '%.2f×' "$(counter nodes250 $b rss_ratio_to_sleep)") a \`sleep\`" "$(goal_max "$(counter nodes250 $b door_rss_mb)" 4 "median at most 4 MB")" nodes250
    PEERSCOPE_BENCH_NODES=50 PEERSCOPE_BENCH_SECONDS=$idle_s gbench nodes50 multinode
    h=BM_DoorsAtMenuHeadless
    w=BM_DoorsAtMenuWithDisplay
    row "50 doors at the menu, each with a sysop's terminal of its own: total processor share, and wakes of a door a second" "pseudo-terminal each" "\`multinode\` (50 nodes)" \
        "$(fmt '%.2f%% of one core' "$(counter nodes50 $w doors_cpu_pct_of_core)"); $(fmt '%.2f' "$(counter nodes50 $w door_wakes_per_s)") wakes a second" \
        "the same 50 doors headless, same run: $(fmt '%.2f%%' "$(counter nodes50 $h doors_cpu_pct_of_core)"); $(fmt '%.2f' "$(counter nodes50 $h door_wakes_per_s)") wakes" \
        "$(div '%.2f×' "$(counter nodes50 $w doors_cpu_pct_of_core)" "$(counter nodes50 $h doors_cpu_pct_of_core)") headless; wakes $(div '%.2f×' "$(counter nodes50 $w door_wakes_per_s)" "$(counter nodes50 $h door_wakes_per_s)")" \
        "$(goal_max "$(div '%.4f' "$(counter nodes50 $w doors_cpu_pct_of_core)" "$(counter nodes50 $h doors_cpu_pct_of_core)")" 2 "at most 2× headless"); $(goal_max "$(counter nodes50 $w doors_cpu_pct_of_core)" 5 "under 5% of a core")" nodes50
fi

# --- a DOS door under DOSBox, beside one door --------------------------------------------------
if wanted dosbox; then
    measure dosbox bench/dosbox.sh "$idle_s" "$bin"
    if grep -q "skipped" "$out/dosbox.txt"; then
        row "A DOS door's node under DOSBox, idle at its prompt, beside one Peerscope door at its menu" "pseudo-terminal (the door)" "\`bench/dosbox.sh\`" \
            "not measured: dosbox is not installed" "—" "—" "—" dosbox
    else
        read -r dpct dmb < <(awk '/^Peerscope door at its menu/ { gsub(/%/, "", $6); print $6, $7 }' "$out/dosbox.txt")
        read -r xpct xmb xpeak < <(awk '/^DOS door under DOSBox/ { gsub(/%/, "", $7); p = $10; gsub(/\)/, "", p); print $7, $8, p }' "$out/dosbox.txt")
        row "A DOS door's node under DOSBox (Debian's \`dosbox\`, default settings), idle at its prompt, beside one Peerscope door at its menu with a caller: processor share and peak resident memory, ${idle_s} s" \
            "pseudo-terminal (the door)" "\`bench/dosbox.sh\`" "one Peerscope door: $(fmt '%.4f%%' "$dpct") of a core, $(fmt '%.2f MB' "$dmb")" \
            "DOSBox: $(fmt '%.2f%%' "$xpct") of a core, $(fmt '%.1f MB' "$xpeak")" \
            "DOSBox takes $(div '%.0f×' "$xpct" "$dpct") the processor and $(div '%.1f×' "$xpeak" "$dmb") the memory" "—" dosbox
    fi
fi

# --- the sysop's screen through peerscope-watch ------------------------------------------------
if wanted watch; then
    measure watch "$bin/watch_bench" "$watch_keys"
    # p50 p99 max of a line of the report: the label, then which of its occurrences (1 or 2).
    wfig() { awk -v l="$1" -v k="$2" 'index($0, l) { if (++n == k) { m = split($0, f, " "); print f[m - 2], f[m - 1], f[m] } }' "$out/watch.txt"; }
    wcaller() { awk -v l="$1" '(at = index($0, l)) { split(substr($0, at + length(l)), f, " "); print f[1], f[2], f[3]; exit }' "$out/watch.txt"; }
    read -r s50 s99 smax < <(wfig "through peerscope-watch" 2)
    read -r d50 d99 dmax < <(wfig "the door's own terminal (baseline)" 2)
    row "A change on the door's screen (a caller's key echoed at the search prompt) to the sysop's terminal through \`peerscope-watch\`, $watch_keys keys: p50 / p99 / max" \
        "socket (the door's screen); pseudo-terminals" "\`watch_bench $watch_keys\`" "$(fmt '%.2f' "$s50") / $(fmt '%.2f' "$s99") / $(fmt '%.1f ms' "$smax")" \
        "the door drawing on its own terminal: $(fmt '%.3f' "$d50") / $(fmt '%.2f' "$d99") / $(fmt '%.1f ms' "$dmax")" \
        "$(div '%.2f' "$s50" "$d50") / $(div '%.2f' "$s99" "$d99") / $(div '%.2f' "$smax" "$dmax")× the door's own terminal" "$(goal_max "$s99" 20 "within 20 ms at p99")" watch
    read -r s50 s99 smax < <(wfig "through peerscope-watch" 1)
    read -r d50 d99 dmax < <(wfig "the door's own terminal (baseline)" 1)
    row "The same, counted from the caller's key" "the same" "the same" "$(fmt '%.2f' "$s50") / $(fmt '%.2f ms' "$s99") p50 / p99" \
        "the door's own terminal: $(fmt '%.2f' "$d50") / $(fmt '%.2f ms' "$d99")" "$(div '%.2f' "$s50" "$d50") / $(div '%.2f' "$s99" "$d99")×" "—" watch
    read -r h50 h99 _ < <(wcaller "headless (PEERSCOPE_DISPLAY=none)")
    p50=(); p99=(); r50=(); r99=()
    for setup in "socket display, nobody attached" "socket display, watcher attached" "socket display, watcher stopped (SIGSTOP)" "the door on its own terminal"; do
        read -r a b _ < <(wcaller "$setup")
        p50+=("$(fmt '%.2f' "$a")"); p99+=("$(fmt '%.1f' "$b")")
        r50+=("$(div '%.2f' "$a" "$h50")"); r99+=("$(div '%.2f' "$b" "$h99")")
    done
    join() { local IFS=/; echo "$*" | sed 's|/| / |g'; }
    row "A caller's key to its echo at the caller: socket nobody watches / watcher attached / watcher stopped by SIGSTOP / the door on its own terminal" \
        "pseudo-terminal (the caller)" "\`watch_bench $watch_keys\`" "p50 $(join "${p50[@]}") ms; p99 $(join "${p99[@]}") ms" \
        "headless: $(fmt '%.2f ms' "$h50") p50, $(fmt '%.1f ms' "$h99") p99" "× headless: p50 $(join "${r50[@]}"); p99 $(join "${r99[@]}")" \
        "no measurable difference at p50: the p99s move with the machine's load" watch
fi

# --- the caller's way back to the BBS ------------------------------------------------------------
if wanted exit; then
    gbench exit exit_bench
    row "The caller's Q to \"back at the BBS\" with the door on a pseudo-terminal, whose relay the door gives time for its last bytes: read at once by the stand-in BBS / through WWIV's byte pump; median, taking turns" \
        "pseudo-terminal; socket pair" "\`exit_bench\`" \
        "$(fmt '%.0f' "$(counter exit QuitToBbs/pty ms)") ms / $(fmt '%.0f ms' "$(counter exit QuitToBbs/pump ms)"), the farewell whole $(fmt '%.0f' "$(counter exit QuitToBbs/pty whole)") / $(fmt '%.0f' "$(counter exit QuitToBbs/pump whole)") times in $(fmt '%.0f' "$(counter exit QuitToBbs/pty runs)")" \
        "the same door on a socket pair, which does not wait: $(fmt '%.0f' "$(counter exit QuitToBbs/pty pair_ms)") / $(fmt '%.0f ms' "$(counter exit QuitToBbs/pump pair_ms)")" \
        "$(div '%.2f' "$(counter exit QuitToBbs/pty ms)" "$(counter exit QuitToBbs/pty pair_ms)") / $(div '%.2f' "$(counter exit QuitToBbs/pump ms)" "$(counter exit QuitToBbs/pump pair_ms)")× the socket pair's time" \
        "$(goal_min "$(counter exit QuitToBbs/pump whole)" "$(counter exit QuitToBbs/pump runs)" "the farewell whole through the pump")" exit
fi

# --- the live users file ------------------------------------------------------------------------
if wanted live; then
    if [ "$quick" = 1 ]; then
        gbench live live_users_bench --benchmark_filter='/(10000|100000)/'
    else
        gbench live live_users_bench
    fi
    join() { local IFS=/; echo "$*" | sed 's|/| / |g'; }
    for size in 10000 100000 large; do
        l=(); f=(); x=(); lp=(); fp=(); pr=(); la=(); fa=(); worst_x=0; worst_pr=0; have=0
        for base in Synchronet Enigma Wwiv; do
            n=$size
            if [ "$size" = large ]; then
                n=1000000
                [ "$base" = Enigma ] && n=300000
            fi
            b="$base/$n"
            [ -n "$(counter live "$b" live_ms)" ] && have=1
            l+=("$(fmt '%.1f' "$(counter live "$b" live_ms)")")
            f+=("$(fmt '%.1f' "$(counter live "$b" file_ms)")")
            x+=("$(fmt '%.1f' "$(counter live "$b" extra_ms)")")
            lp+=("$(fmt '%.1f' "$(counter live "$b" live_peak_mb)")")
            fp+=("$(fmt '%.1f' "$(counter live "$b" file_peak_mb)")")
            pr+=("$(fmt '%.2f' "$(counter live "$b" peak_ratio)")")
            la+=("$(fmt '%.0f' "$(counter live "$b" live_all_ms)")")
            fa+=("$(fmt '%.0f' "$(counter live "$b" file_all_ms)")")
            # The worst of the three bases; empty (not measured) when one lacks it.
            worst_x=$(awk -v a="$worst_x" -v b="$(counter live "$b" extra_ms)" 'BEGIN { print (a == "" || b == "" ? "" : (b > a ? b : a)) }')
            worst_pr=$(awk -v a="$worst_pr" -v b="$(counter live "$b" peak_ratio)" 'BEGIN { print (a == "" || b == "" ? "" : (b > a ? b : a)) }')
        done
        [ "$have" = 1 ] || continue
        case $size in
        10000) users="10,000 users"; label=10000; xgoal=$(goal_max "$worst_x" 10 "within 10 ms of the file door"); pgoal="—" ;;
        100000) users="100,000 users"; label=100000; xgoal=$(goal_max "$worst_x" 50 "within 50 ms of the file door"); pgoal=$(goal_max "$worst_pr" 1.5 "at most 1.5× the file door's") ;;
        large) users="1,000,000 users (ENiGMA½ 300,000)"; label="1000000, ENiGMA½ 300000"; xgoal="—"; pgoal=$(goal_max "$worst_pr" 1.5 "at most 1.5× the file door's") ;;
        esac
        row "A search of a live user base (\`PEERSCOPE_USERS\`) of $users, the Enter of the text to the first result line at the caller: Synchronet user.tab / ENiGMA½ database / WWIV user.lst; median" \
            "pseudo-terminal" "\`live_users_bench\` ($label)" "$(join "${l[@]}") ms" \
            "the same search of the users file \`peerscope-users\` exported from the same base, by a second door taking turns: $(join "${f[@]}") ms" \
            "$(join "${x[@]}") ms more" "$xgoal" live
        row "The same doors' peak resident memory after their searches, $users; a search of the whole base matching nobody: live / on the file" \
            "pseudo-terminal" "the same" "$(join "${lp[@]}") MB; whole base $(join "${la[@]}") ms" \
            "the door on the exported file: $(join "${fp[@]}") MB; whole file $(join "${fa[@]}") ms" \
            "memory $(join "${pr[@]}")× the file door's" "$pgoal" live
    done
fi

# --- the exporter, as cron runs it ----------------------------------------------------------------
if wanted export; then
    gbench export users_bench
    e=(); c=(); r=()
    for b in BM_ExportUserTab BM_ExportUserDat BM_ExportEnigma; do
        e+=("$(awk -v u="$(counter export $b users_per_s)" 'BEGIN { if (u > 0) printf "%.0f", 100000 / u * 1000 }')")
        c+=("$(fmt '%.1f' "$(counter export $b cat_ms)")")
        r+=("$(fmt '%.1f' "$(counter export $b ratio_export_to_cat)")")
    done
    join() { local IFS=/; echo "$*" | sed 's|/| / |g'; }
    row "\`peerscope-users\` exporting 100,000 users: Synchronet user.tab / user.dat / ENiGMA½ database, the new users file synced to disk" \
        "none: the program cron runs" "\`users_bench\`" "$(join "${e[@]}") ms" "\`cat\` of the same input file once, cached: $(join "${c[@]}") ms" \
        "$(join "${r[@]}")× \`cat\`'s time" "—" export
fi

# --- the table ----------------------------------------------------------------------------------
lo=$(printf '%s\n' "${loads[@]}" | sort -g | head -1)
hi=$(printf '%s\n' "${loads[@]}" | sort -g | tail -1)
table="$out/table.md"
{
    echo "All figures below were taken together by \`bench/figures.sh$([ "$quick" = 1 ] && echo " --quick")\` on $(date -u '+%-d %B %Y') between $(cat "$out/start") and $(date -u +%H:%M) UTC, on a $(nproc)-core $(uname -m) machine whose load average (over a minute, before each measurement, in the last column) was $lo–$hi. Each row names what it measures and the caller's line: a socket pair or a pseudo-terminal, as a BBS hands the door either."
    echo
    echo "| What | Line | Program | Peerscope | Baseline | Ratio | Goal | Load |"
    echo "|---|---|---|---|---|---|---|---|"
    cat "$rows"
} >"$table"
cat "$table"
echo "the programs' output: $out" >&2

if [ "$readme" = 1 ]; then
    awk -v table="$table" '
        /^<!-- bench\/figures.sh: begin -->$/ { print; while ((getline l < table) > 0) print l; skip = 1; next }
        /^<!-- bench\/figures.sh: end -->$/ { skip = 0 }
        !skip { print }' README.md >"$out/README.md"
    if ! grep -q '^<!-- bench/figures.sh: begin -->$' README.md; then
        echo "figures.sh: README.md has no <!-- bench/figures.sh: begin --> line" >&2
        exit 1
    fi
    cp "$out/README.md" README.md
    echo "README.md: the table written" >&2
fi
