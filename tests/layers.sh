#!/usr/bin/env bash
# Holds the layers of docs/design.md: every #include "..." in the tree names a
# header of the including file's own layer or of a layer it stands on. Fails,
# naming each file and header, when a file includes from a layer above it, when
# door/ or app/ include an inner header of the PC or a Linux one, or when a file
# of platform/ belongs to no layer.
#   tests/layers.sh [SOURCE_DIR]
set -u
cd "${1:-$(dirname "$0")/..}" || exit 2

# The layer a file of the tree belongs to; empty for files the rule leaves alone
# (tests, benchmarks, fuzz targets, examples).
layer_of() {
    case "$1" in
    platform/backend.h | platform/pcio.h | platform/pckeys.h | platform/pccolors.h | platform/pstring.h | \
        platform/cp437.h | platform/cp437.cpp | platform/doserror.h) echo words ;;
    platform/base.h | platform/base.cpp | platform/program_end.h | platform/program_end.cpp | \
        platform/run_end.h | platform/run_end.cpp) echo base ;;
    platform/video.h | platform/video.cpp | platform/keyboard.h | platform/keyboard.cpp | platform/uart.h | \
        platform/uart.cpp | platform/pic.h | platform/pic.cpp) echo devices ;;
    platform/cpu.h | platform/cpu.cpp | platform/machine.h | platform/machine.cpp) echo machine ;;
    platform/pcports.h | platform/pcports.cpp | platform/clock.h | platform/clock.cpp | platform/crt.h | \
        platform/crt.cpp | platform/dos.h | platform/dos.cpp | platform/dosfile.h | platform/dosfile.cpp | \
        platform/dospath.h | platform/dospath.cpp | platform/handover.h | platform/handover.cpp) echo services ;;
    platform/run.h | platform/run.cpp | platform/host.h) echo run ;;
    platform/fake/*) echo fake ;;
    platform/linux/fd_io.h) echo fd ;;
    platform/linux/host.cpp) echo binding ;;
    platform/linux/live_users.h | platform/linux/live_users.cpp) echo linux_users ;;
    platform/linux/*) echo linux ;;
    platform/*) echo unplaced ;;
    door/*) echo door ;;
    app/*) echo app ;;
    watch/*) echo watch ;;
    tools/users/main.cpp | tools/users/export.* | tools/users/out_file.*) echo tools ;;
    tools/users/*) echo userbase ;;
    tools/*) echo tools ;;
    esac
}

# The layers a file of each layer may include from. The descriptor helpers
# (fd) know nothing of the PC or its lines: the Linux pieces, the watcher and
# the tools beside the door share them.
declare -A MAY=(
    [fd]="fd"
    [words]="words"
    [base]="words base"
    [devices]="words base devices"
    [machine]="words base devices machine"
    [services]="words base devices machine services"
    [run]="words base devices machine services run"
    [fake]="words base devices machine services run fake"
    [linux]="words fd linux"
    [userbase]="words fd userbase"
    [linux_users]="words fd linux userbase linux_users"
    [binding]="words base devices machine services run fd linux userbase linux_users binding"
    [door]="words services door"
    [app]="words services door app run"
    [watch]="words fd linux watch"
    [tools]="words fd userbase tools"
)
# Headers of an inner layer that the door may include all the same: the video
# memory it writes to directly (and the INT 10h cursor shape with it), and the
# notes on how a run ends, which the service loop leaves too.
DOOR_ALSO=" platform/video.h platform/run_end.h "

status=0
while IFS= read -r file; do
    mine=$(layer_of "$file")
    [ -z "$mine" ] && continue
    if [ "$mine" = unplaced ]; then
        echo "$file: in no layer (place it in tests/layers.sh, CMakeLists.txt and docs/design.md)"
        status=1
        continue
    fi
    while IFS= read -r header; do
        theirs=$(layer_of "$header")
        [ -z "$theirs" ] && continue
        case " ${MAY[$mine]} " in *" $theirs "*) continue ;; esac
        if [ "$mine" = door ] || [ "$mine" = app ]; then
            case "$DOOR_ALSO" in *" $header "*) continue ;; esac
        fi
        echo "$file ($mine) includes $header ($theirs)"
        status=1
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find platform door app watch tools -name '*.cpp' -o -name '*.h' | sort)

[ $status -eq 0 ] && echo "layers: every include goes down"
exit $status
