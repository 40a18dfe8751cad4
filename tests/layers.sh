#!/usr/bin/env bash
# Holds the layers of docs/design.md. A file's layer is its folder (FOLDERS
# below). Every #include "..." names a file of the tree from its top, and a
# file may include only headers of its own layer or of a layer it stands on,
# also through the headers it includes: no header brings its includer a layer
# the includer may not use. The door's and the application's <...> includes
# are C++ standard headers. Fails, naming each file and header, on a file in a
# folder of no layer, a relative include (also in the tests), an include that
# names no file of the tree, a layer above, or another system header.
#   tests/layers.sh [SOURCE_DIR]          check the tree
#   tests/layers.sh --print [SOURCE_DIR]  print each folder's layer and what CMakeLists.txt builds of it
set -u
print=0
if [ "${1:-}" = --print ]; then
    print=1
    shift
fi
cd "${1:-$(dirname "$0")/..}" || exit 2

# The layer of each folder. A file of platform/ outside these folders is in no
# layer; any folder under door/ is the door's. The layers of the PC are built
# from their folders by folder_library in CMakeLists.txt.
declare -A FOLDERS=(
    [platform/words]=words
    [platform/base]=base
    [platform/devices]=devices
    [platform/machine]=machine
    [platform/services]=services
    [platform/run]=run
    [platform/fake]=fake
    [platform/linux/fd]=fd
    [platform/linux/lines]=linux
    [platform/linux/screen]=linux
    [platform/linux/watch]=linux
    [platform/linux/run]=linux
    [platform/linux/users]=linux_users
    [platform/linux/host]=binding
    [door]=door
    [app]=app
    [watch]=watch
    [tools/users]=userbase
)
# The one folder that holds two layers: peerscope-users' own files stand on
# the readers of the user bases beside them.
declare -A FILES=(
    [tools/users/main.cpp]=tools
    [tools/users/export.h]=tools
    [tools/users/export.cpp]=tools
    [tools/users/out_file.h]=tools
    [tools/users/out_file.cpp]=tools
)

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
# memory it writes to directly (and the INT 10h cursor shape with it), the
# program's end that DOS's exit and halt are (dos.h brings it), and the notes
# on how a run ends, which the service loop leaves too.
DOOR_ALSO=" platform/devices/video.h platform/base/program_end.h platform/base/run_end.h "

# The C++ standard headers: the only <...> the door and the application take,
# so that they never reach the host's system past the PC.
STANDARD=" algorithm any array atomic barrier bit bitset cassert cctype cerrno cfenv cfloat charconv chrono
 cinttypes climits clocale cmath codecvt compare complex concepts condition_variable coroutine csetjmp csignal
 cstdarg cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype deque exception execution expected
 filesystem format forward_list fstream functional future initializer_list iomanip ios iosfwd iostream istream
 iterator latch limits list locale map memory memory_resource mutex new numbers numeric optional ostream queue
 random ranges ratio regex scoped_allocator semaphore set shared_mutex source_location span sstream stack
 stdexcept stop_token streambuf string string_view syncstream system_error thread tuple type_traits typeindex
 typeinfo unordered_map unordered_set utility valarray variant vector version "
# And the compiler's own (not the system's): SSE2, which every x86-64 has, for
# the name matcher's sixteen bytes at a time.
STANDARD+=" emmintrin.h "
STANDARD=$(echo $STANDARD)
STANDARD=" $STANDARD "

# The layer of a file of the tree; empty for files the layers leave alone
# (tests, benchmarks, fuzz targets, examples), "unplaced" for a file of a
# layered folder that is in none.
layer_of() {
    local dir=${1%/*}
    [ "$dir" = "$1" ] && dir=.
    if [ -n "${FILES[$1]:-}" ]; then
        echo "${FILES[$1]}"
    elif [ -n "${FOLDERS[$dir]:-}" ]; then
        echo "${FOLDERS[$dir]}"
    else
        case "$1" in
        door/*) echo door ;;
        platform/* | app/* | watch/* | tools/*) echo unplaced ;;
        esac
    fi
}

# What CMakeLists.txt builds from each folder, one "folder target" line each:
# folder_library(NAME FOLDER...), a library of a file(GLOB) of a folder
# (GLOB_RECURSE: "folder/..."), and a target of sources named one by one.
folder_targets() {
    awk '/^[[:space:]]*#/ { next }
         { line = line $0 " " }
         !/\)[[:space:]]*$/ { next }
         { gsub(/[()]/, " ", line); n = split(line, w, /[[:space:]]+/); line = "" }
         w[2] == "folder_library" || w[1] == "folder_library" {
             i = w[1] == "" ? 3 : 2; lib = w[i]
             for (i++; i <= n; i++) if (w[i] != "") print w[i], lib
             next }
         { first = w[1] == "" ? 2 : 1 }
         (w[first] == "file") && (w[first + 1] == "GLOB" || w[first + 1] == "GLOB_RECURSE") && w[first + 4] ~ /^[a-z]/ {
             dir = w[first + 4]; sub(/\/\*\.cpp$/, "", dir)
             glob[w[first + 2]] = dir (w[first + 1] == "GLOB_RECURSE" ? "/..." : ""); next }
         w[first] == "add_library" || w[first] == "add_executable" {
             for (i = first + 2; i <= n; i++) {
                 if (w[i] ~ /^\$\{.*\}$/) { v = substr(w[i], 3, length(w[i]) - 3); if (v in glob) print glob[v], w[first + 1] }
                 else if (w[i] ~ /^[a-z]+\/.*\.cpp$/) { d = w[i]; sub(/\/[^\/]*$/, "", d); print d, w[first + 1] }
             } }' CMakeLists.txt | sort -u
}

if [ $print -eq 1 ]; then
    declare -A LIB=()
    while read -r dir lib; do LIB[$dir]+="${LIB[$dir]:+, }$lib"; done < <(folder_targets)
    printf '%-24s %-16s %-40s %s\n' folder layer "library or program" files
    while IFS= read -r dir; do
        files=$(find "$dir" -maxdepth 1 -type f \( -name '*.cpp' -o -name '*.h' \) | wc -l)
        [ "$files" -eq 0 ] && continue
        layer=$(layer_of "$dir/x")
        [ -n "${FILES[$dir/main.cpp]:-}" ] && layer="$layer+${FILES[$dir/main.cpp]}"
        libs=${LIB[$dir]:-}
        for up in "${!LIB[@]}"; do
            case "$up" in */...) [[ $dir/ == "${up%...}"* ]] && libs+="${libs:+, }${LIB[$up]}" ;; esac
        done
        printf '%-24s %-16s %-40s %s\n' "$dir" "${layer:-?}" "${libs:--}" "$files"
    done < <(find platform door app watch tools -type d | sort)
    exit 0
fi

status=0
fail() {
    echo "$1"
    status=1
}

# The quoted includes of each file, and where each file stands.
declare -A INCLUDES=()
while IFS= read -r file; do
    INCLUDES[$file]=$(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file" | tr '\n' ' ')
done < <(find platform door app watch tools tests bench fuzz examples -name '*.cpp' -o -name '*.h' | sort)

# Every header a file brings in through its quoted includes, its own and
# theirs (headers of the tree only; what cannot be placed is reported apart).
declare -A BRINGS=()
find_brought() {
    local file=$1 header all=""
    [ -n "${BRINGS[$file]+set}" ] && return
    BRINGS[$file]=""  # a loop of includes ends here
    for header in ${INCLUDES[$file]:-}; do
        [ -f "$header" ] || continue
        find_brought "$header"
        all+=" $header ${BRINGS[$header]}"
    done
    BRINGS[$file]=$all
}

for file in $(printf '%s\n' "${!INCLUDES[@]}" | sort); do
    mine=$(layer_of "$file")
    if [ "$mine" = unplaced ]; then
        fail "$file: in a folder of no layer (give the folder its layer in tests/layers.sh, CMakeLists.txt and docs/design.md)"
        continue
    fi
    for header in ${INCLUDES[$file]}; do
        case "/$header" in
        //* | */./* | */../*)
            fail "$file: relative include \"$header\" (name headers from the top of the tree)"
            continue
            ;;
        esac
        if [ -z "$mine" ]; then
            # A test, benchmark or fuzz target: a header from the top or beside it.
            [ -f "$header" ] || [ -f "$(dirname "$file")/$header" ] ||
                fail "$file: includes \"$header\", no file of the tree"
            continue
        fi
        [ -f "$header" ] || fail "$file ($mine): includes \"$header\", no file of the tree from its top"
    done
    [ -z "$mine" ] && continue
    find_brought "$file"
    declare -A seen=()
    for header in ${BRINGS[$file]}; do
        [ -n "${seen[$header]:-}" ] && continue
        seen[$header]=1
        theirs=$(layer_of "$header")
        case " ${MAY[$mine]} " in *" $theirs "*) continue ;; esac
        if [ "$mine" = door ] || [ "$mine" = app ]; then
            case "$DOOR_ALSO" in *" $header "*) continue ;; esac
        fi
        case " ${INCLUDES[$file]} " in
        *" $header "*) fail "$file ($mine) includes $header (${theirs:-a file of no layer})" ;;
        *) fail "$file ($mine) brings in $header (${theirs:-a file of no layer}) through its headers" ;;
        esac
    done
    if [ "$mine" = door ] || [ "$mine" = app ]; then
        while IFS= read -r header; do
            case "$STANDARD" in *" $header "*) continue ;; esac
            fail "$file ($mine) includes <$header>, not a C++ standard header"
        done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*<\([^>]*\)>.*/\1/p' "$file")
    fi
done

[ $status -eq 0 ] && echo "layers: every include goes down"
exit $status
