#!/usr/bin/env bash
# Checks for the Debian packages Peerscope builds and tests with, and installs
# the missing ones (as root, or through sudo). Safe to run again and again.
set -euo pipefail

PACKAGES=(g++ cmake make pkg-config libncurses-dev libgtest-dev libgmock-dev
          libbenchmark-dev libsqlite3-dev tmux clang libclang-rt-dev telnet procps)

missing=()
for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "peerscope: installing missing Debian packages: ${missing[*]}" >&2
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q >/dev/null
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
