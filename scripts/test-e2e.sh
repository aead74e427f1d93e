#!/usr/bin/env bash
# Tests of the real application under Xvfb.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
for t in tests/e2e/*.sh; do
    [ -e "$t" ] || continue
    echo "e2e: $t"
    bash "$t"
done
