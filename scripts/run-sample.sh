#!/usr/bin/env bash
# Builds Peerscope and runs it in this terminal on the sample BBS in examples/,
# logged on locally. Extra arguments replace LOCAL (e.g. nothing at all, to log
# on from the sample drop file).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target peerscope gen_users >/dev/null
cd examples/sample-bbs
[ -f mwork/users.dat ] || ../../build/gen_users mwork/users.dat
if [ $# -eq 0 ]; then set -- LOCAL; fi
exec ../../build/peerscope door.cfg "$@"
