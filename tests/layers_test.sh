#!/usr/bin/env bash
# The layer check against the holes it closes: each case puts one fault into
# a copy of the tree and expects tests/layers.sh to fail naming it; the copy as
# it is must pass.
#   tests/layers_test.sh [SOURCE_DIR]
set -u
src=$(cd "${1:-$(dirname "$0")/..}" && pwd) || exit 2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# What the check reads, copied once; each case works on links to it, which
# sed -i and > replace rather than write through.
mkdir -p "$scratch/base"
(cd "$src" && cp -r CMakeLists.txt platform door app watch tools tests bench fuzz examples "$scratch/base/")

# Each case: a name, the change (run in the copy), and a piece of what the
# check must say.
CASES=(
    "a system header in the door|sed -i '0,/^#include \"/s//#include <unistd.h>\\n#include \"/' door/core/door.cpp|door/core/door.cpp (door) includes <unistd.h>, not a C++ standard header"
    "a relative include|sed -i '0,/^#include \"/s//#include \"..\\/..\\/platform\\/linux\\/screen\\/terminal.h\"\\n#include \"/' door/core/door.cpp|door/core/door.cpp: relative include \"../../platform/linux/screen/terminal.h\""
    "a relative include in a test|sed -i '0,/^#include \"/s//#include \"..\\/core\\/core_fixture.h\"\\n#include \"/' tests/unit/logon/pcboard_test.cpp|tests/unit/logon/pcboard_test.cpp: relative include \"../core/core_fixture.h\""
    "a header that brings the door the service loop|sed -i 's@#include \"platform/words/interrupt.h\"@#include \"platform/machine/cpu.h\"@' platform/services/dos.h|door/core/door.cpp (door) brings in platform/machine/cpu.h (machine) through its headers"
    "a Linux header in the door|sed -i '0,/^#include \"/s//#include \"platform\\/linux\\/lines\\/lines.h\"\\n#include \"/' door/core/door.cpp|door/core/door.cpp (door) includes platform/linux/lines/lines.h (linux)"
    "a layer above|sed -i '0,/^#include \"/s//#include \"platform\\/services\\/crt.h\"\\n#include \"/' platform/devices/uart.cpp|platform/devices/uart.cpp (devices) includes platform/services/crt.h (services)"
    "a file in platform/ itself|echo 'int x;' > platform/stray.cpp|platform/stray.cpp: in a folder of no layer"
    "a folder of no layer|mkdir -p platform/linux/misc && echo 'int y;' > platform/linux/misc/y.cpp|platform/linux/misc/y.cpp: in a folder of no layer"
    "an include that names no file from the top|sed -i 's@#include \"platform/devices/uart.h\"@#include \"uart.h\"@' platform/devices/uart.cpp|platform/devices/uart.cpp (devices): includes \"uart.h\", no file of the tree from its top"
)

# One case in its own copy: prints "ok: NAME" or what went wrong.
run_case() {  # run_case N NAME CHANGE WANT
    local tree="$scratch/tree$1" out
    cp -al "$scratch/base" "$tree"
    if [ -z "$3" ]; then
        out=$(bash "$src/tests/layers.sh" "$tree" 2>&1) && echo "ok: $2" || echo "FAIL: $2: $out"
        return
    fi
    (cd "$tree" && eval "$3") || { echo "FAIL: $2: the change did not apply"; return; }
    if out=$(bash "$src/tests/layers.sh" "$tree" 2>&1); then
        echo "FAIL: $2: the check passed"
    elif [[ $out != *"$4"* ]]; then
        printf 'FAIL: %s: the check did not say "%s" but:\n%s\n' "$2" "$4" "$out"
    else
        echo "ok: $2"
    fi
}

# The cases side by side, and the tree as it is, which must pass.
run_case 0 "the tree as it is" "" "" >"$scratch/result0" &
n=0
for c in "${CASES[@]}"; do
    n=$((n + 1))
    IFS='|' read -r name change want <<<"$c"
    run_case "$n" "$name" "$change" "$want" >"$scratch/result$n" &
done
wait
cat "$scratch"/result*
! grep -q '^FAIL' "$scratch"/result*
