#!/usr/bin/env bash
# The C++ formatting against the committed .clang-format: --check (the
# default) fails on any file that differs, --write rewrites them. Covers every
# tracked C++ source and header.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:---check}
mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
case $mode in
    --check) clang-format --dry-run --Werror "${files[@]}" ;;
    --write) clang-format -i "${files[@]}" ;;
    *) echo "usage: scripts/format-cpp.sh [--check | --write]" >&2; exit 2 ;;
esac
