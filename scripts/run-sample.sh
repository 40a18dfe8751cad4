#!/usr/bin/env bash
# Builds Peerscope and runs it in this terminal on the sample BBS in examples/,
# logged on locally. Extra arguments replace LOCAL (e.g. nothing at all, to log
# on from the sample drop file).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh test
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target peerscope gen_users >/dev/null
cd examples/sample-bbs
[ -f mwork/users.dat ] || ../../build/gen_users mwork/users.dat
if [ $# -eq 0 ]; then set -- LOCAL; fi
# The door's screen is 80x25 with the two status lines at the bottom: a smaller
# terminal (80x24 is common) shows what fits and hides them.
if [ -t 0 ] && [ -t 1 ] && size=$(stty size 2>/dev/null); then
    rows=${size% *}
    cols=${size#* }
    if [ "$rows" -lt 25 ] || [ "$cols" -lt 80 ]; then
        echo "run-sample.sh: this terminal is ${cols}x${rows}, smaller than the door's 80x25:" >&2
        echo "  the two status lines at the bottom will not show. Enlarge the window for them." >&2
        echo "  Press Enter to start anyway." >&2
        read -r _
    fi
fi
exec ../../build/peerscope door.cfg "$@"
