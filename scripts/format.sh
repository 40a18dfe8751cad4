#!/usr/bin/env bash
# The product's C++ sources (platform/, door/, app/, watch/, tools/) in the
# layout of .clang-format.
#   scripts/format.sh          format them in place
#   scripts/format.sh --check  only say which differ, and fail if any does
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(find platform door app watch tools -name '*.cpp' -o -name '*.h' | sort)
if [ "${1:-}" = --check ]; then
    if ! clang-format --dry-run -Werror "${files[@]}"; then
        echo "format: the files above differ from .clang-format (scripts/format.sh formats them)" >&2
        exit 1
    fi
    echo "format: every product file as .clang-format lays it out"
else
    clang-format -i "${files[@]}"
fi
