#!/usr/bin/env bash
# Every tool and benchmark of the build reads its options alike: --help is
# its usage on standard output with status 0, an unknown option or a missing
# value is its usage on standard error with its usage status, and neither is
# ever taken for a file or folder name.
# Arguments: lines of "PROGRAM USAGE_STATUS [OPTION_WITH_A_VALUE]".
set -uo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Runs the program in an empty folder; checks the status, which stream has
# the usage, and that the folder stays empty.
expect() {
    local program=$1 want=$2 stream=$3; shift 3
    local dir="$work/run"
    rm -rf "$dir"; mkdir "$dir"
    (cd "$dir" && "$program" "$@" >"$work/out" 2>"$work/err" </dev/null)
    local got=$?
    local name; name=$(basename "$program")
    [[ $got == "$want" ]] || fail "$name $*: status $got, want $want"
    grep -q '^usage: ' "$work/$stream" || fail "$name $*: no usage on std$stream"
    [[ -z $(ls -A "$dir") ]] || fail "$name $*: made $(ls -A "$dir")"
}

for tool in "$@"; do
    read -r program status option <<<"$tool"
    expect "$program" 0 out --help
    expect "$program" "$status" err --no-such-option
    [[ -n ${option:-} ]] && expect "$program" "$status" err "$option"
done
[[ $failures == 0 ]] && echo "all tools read their options alike"
exit $((failures > 0))
