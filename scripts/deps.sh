#!/usr/bin/env bash
# Checks for the Debian packages Peerscope builds and tests with, and installs
# the missing ones (as root, or through sudo). Safe to run again and again.
set -euo pipefail

PACKAGES=(g++ cmake make pkg-config libncurses-dev libgtest-dev libgmock-dev
          libbenchmark-dev libsqlite3-dev tmux clang libclang-rt-dev telnet procps util-linux
          scdoc groff-base man-db dpkg-dev file binutils)
# The programs the build and the install and package tests run, from those
# packages and from Debian's essential ones (dpkg, gzip).
TOOLS=(g++ cmake cpack make tmux scdoc groff man dpkg-deb dpkg-shlibdeps file readelf gzip setpriv)

missing=()
for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "peerscope: installing missing Debian packages: ${missing[*]}" >&2
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -q >/dev/null
    $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
fi

for t in "${TOOLS[@]}"; do
    command -v "$t" >/dev/null || { echo "peerscope: $t is not on the path after installing its package" >&2; exit 1; }
done
