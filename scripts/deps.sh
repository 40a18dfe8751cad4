#!/usr/bin/env bash
# Checks that what Peerscope builds with is present, and installs the Debian
# packages of whatever is missing (as root, or through sudo). Each need is
# checked by the thing itself (a program on the path, a header the compiler
# finds, a library it links), so nothing here needs dpkg when all is present.
# Safe to run again and again.
#   scripts/deps.sh               what building, installing and packaging need
#   scripts/deps.sh test          and the test tools (scripts/test.sh asks for them)
#   scripts/deps.sh screenshots   and what scripts/screenshots.sh needs
set -euo pipefail

# One need per line: the Debian package, then how to check it:
#   cmd:NAME      a program on the path
#   hdr:HEADER    a header g++ finds
#   lib:NAME      a library g++ links (-lNAME)
#   fuzz:         clang++ builds a libFuzzer program
# The build, cmake --install and cpack -G DEB (CMake's FindCurses asks
# pkg-config for ncurses' flags; dpkg-shlibdeps and file find the package's
# Depends, strip strips the programs).
NEEDS=(
    "g++ cmd:g++"
    "cmake cmd:cmake"
    "cmake cmd:cpack"
    "make cmd:make"
    "pkg-config cmd:pkg-config"
    "libncurses-dev hdr:ncursesw/ncurses.h"
    "libncurses-dev lib:ncursesw"
    "libsqlite3-dev hdr:sqlite3.h"
    "libsqlite3-dev lib:sqlite3"
    "scdoc cmd:scdoc"
    "gzip cmd:gzip"
    "dpkg-dev cmd:dpkg-shlibdeps"
    "file cmd:file"
    "binutils cmd:strip"
)
# The tests, the benchmarks and the fuzzers.
TEST_NEEDS=(
    "libgtest-dev hdr:gtest/gtest.h"
    "libgtest-dev lib:gtest"
    "libgmock-dev hdr:gmock/gmock.h"
    "libbenchmark-dev hdr:benchmark/benchmark.h"
    "libbenchmark-dev lib:benchmark"
    "tmux cmd:tmux"
    "clang cmd:clang++"
    "libclang-rt-dev fuzz:"
    "telnet cmd:telnet"
    "procps cmd:ps"
    "util-linux cmd:setpriv"
    "groff-base cmd:groff"
    "man-db cmd:man"
    "binutils cmd:readelf"
    "dpkg cmd:dpkg-deb"
    "lintian cmd:lintian"
    "clang-format cmd:clang-format"
    "clang-tidy cmd:clang-tidy"
    # The README's setup as printed: its log rotation and its socket directory.
    "logrotate cmd:logrotate"
    "systemd cmd:systemd-tmpfiles"
    # Node.js and npm, for the HJSON parser ENiGMA½ reads its menus with (below).
    "nodejs cmd:node"
    "npm cmd:npm"
)
# The npm packages the tests use, in the tree's .tools/npm (kept out of git):
# hjson, to parse the README's ENiGMA½ menu entries as ENiGMA½ does.
NPM_NEEDS=()
for what in "$@"; do
    case "$what" in
        test) NEEDS+=("${TEST_NEEDS[@]}") NPM_NEEDS+=("hjson@3.2.2") ;;
        # scripts/screenshots.sh alone renders its pictures with ansilove.
        screenshots) NEEDS+=("ansilove cmd:ansilove") ;;
        *) echo "peerscope: deps.sh: unknown set $what (test, screenshots)" >&2; exit 2 ;;
    esac
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Whether one need is met: check KIND:WHAT.
present() {
    local kind=${1%%:*} what=${1#*:}
    case "$kind" in
        cmd) command -v "$what" >/dev/null ;;
        hdr) command -v g++ >/dev/null && printf '#include <%s>\n' "$what" | g++ -std=c++20 -E -x c++ - -o /dev/null 2>/dev/null ;;
        lib) command -v g++ >/dev/null && printf 'int main() { return 0; }\n' |
                 g++ -x c++ - -o "$scratch/a.out" "-l$what" 2>/dev/null ;;
        fuzz) command -v clang++ >/dev/null &&
                 printf '#include <cstddef>\n#include <cstdint>\nextern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }\n' |
                 clang++ -fsanitize=fuzzer -x c++ - -o "$scratch/fuzz.out" 2>/dev/null ;;
        *) echo "peerscope: deps.sh: unknown check $1" >&2; return 1 ;;
    esac
}

# Check every need; the packages of the unmet ones, each once.
unmet() {
    local need pkg check seen=" "
    for need in "${NEEDS[@]}"; do
        pkg=${need%% *} check=${need#* }
        if ! present "$check" && [[ $seen != *" $pkg "* ]]; then
            seen+="$pkg "
            echo "$pkg"
        fi
    done
}

mapfile -t missing < <(unmet)
if [ ${#missing[@]} -gt 0 ]; then
    echo "peerscope: installing missing Debian packages: ${missing[*]}" >&2
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -q >/dev/null
    $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
    mapfile -t still < <(unmet)
    if [ ${#still[@]} -gt 0 ]; then
        echo "peerscope: still missing after installing: ${still[*]}" >&2
        exit 1
    fi
fi

# The npm packages, each checked by its package.json under .tools/npm.
npm_dir="$(cd "$(dirname "$0")/.." && pwd)/.tools/npm"
for spec in "${NPM_NEEDS[@]}"; do
    name=${spec%@*}
    if [ ! -f "$npm_dir/node_modules/$name/package.json" ]; then
        echo "peerscope: installing npm package $spec into $npm_dir" >&2
        mkdir -p "$npm_dir"
        npm install --prefix "$npm_dir" --no-save --no-package-lock --no-audit --no-fund "$spec" >/dev/null
    fi
done
