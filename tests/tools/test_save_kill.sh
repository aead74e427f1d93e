#!/usr/bin/env bash
# A 20 MB save through sw-invoke killed with SIGKILL at random moments, each
# time followed by one start: the target is whole (the old or the new
# document), no temporary file is left beside it, no job is unfinished, and
# no work folder remains but a committed job's.
set -uo pipefail
tool=$1
child=$2
rounds=${SAVE_KILL_ROUNDS:-20}
top=$(mktemp -d)
trap 'rm -rf "$top"' EXIT
export HOME=$top/home XDG_DATA_HOME=$top/data XDG_STATE_HOME=$top/state XDG_CONFIG_HOME=$top/config \
    XDG_CACHE_HOME=$top/cache XDG_RUNTIME_DIR=$top/run
mkdir -p "$HOME" "$top/docs"
unset SORRELWICK_HISTORY_KEEP
root=$XDG_DATA_HOME/com.sorrelwick.desktop
db=$root/sorrelwick.db
target=$top/docs/a.pdf
failures=0
fail() { echo "FAIL (round $round): $*"; failures=$((failures + 1)); }
save() { "$tool" --header "x-save-options:{\"targetPath\":\"$target\"}" --body-file "$1" save_pdf; }

for seed in 1 2 3; do "$child" --make-pdf 20000000 "$seed" "$top/body$seed.pdf" || exit 1; done
declare -A known
for seed in 1 2 3; do known[$(sha256sum "$top/body$seed.pdf" | cut -c1-64)]=$seed; done

# Two whole saves; the second (with a backup) tells how long one takes.
round=0
save "$top/body1.pdf" >/dev/null || fail "the first save failed"
start=$(date +%s%N)
save "$top/body2.pdf" >/dev/null || fail "the second save failed"
full_ms=$((($(date +%s%N) - start) * 12 / 10000000))
echo "kills within ${full_ms} ms of the start"

killed_at=()
for round in $(seq 1 "$rounds"); do
    body=$top/body$((round % 3 + 1)).pdf
    before=$(sha256sum "$target" | cut -c1-64)
    # Every other kill lands in the last quarter, where the backup, the copy
    # and the rename happen; the others anywhere.
    if ((round % 2)); then
        delay_ms=$((full_ms * 3 / 4 + RANDOM % (full_ms / 4 + 1)))
    else
        delay_ms=$((RANDOM % (full_ms + 1)))
    fi
    # sw-invoke itself in the background (not a function, whose subshell
    # would take the signal and leave the save running).
    "$tool" --header "x-save-options:{\"targetPath\":\"$target\"}" --body-file "$body" save_pdf >/dev/null 2>&1 &
    pid=$!
    sleep "$(awk -v ms="$delay_ms" 'BEGIN { printf "%.3f", ms / 1000 }')"
    kill -9 "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    killed_at+=("${delay_ms}ms")
    "$tool" ocr_languages >/dev/null || fail "the start after the kill failed"

    now=$(sha256sum "$target" 2>/dev/null | cut -c1-64)
    new=$(sha256sum "$body" | cut -c1-64)
    [ "$now" = "$before" ] || [ "$now" = "$new" ] || fail "the target is neither old nor new ($now)"
    ls -A "$top/docs" | grep -q '^~\$sw-' && fail "a temporary file is left: $(ls -A "$top/docs")"
    unfinished=$(sqlite3 "$db" "SELECT COUNT(*) FROM jobs WHERE status IN ('running','validating','replacing')")
    [ "$unfinished" = 0 ] || fail "$unfinished unfinished job(s)"
    for dir in "$root"/jobs/*/; do
        [ -d "$dir" ] || continue
        name=$(basename "$dir")
        status=$(sqlite3 "$db" "SELECT status FROM jobs WHERE id = '$name'")
        [ "$status" = committed ] || fail "work folder $name left for a job in '${status:-no row}'"
    done
done
echo "killed after: ${killed_at[*]}"
sqlite3 "$db" "SELECT status || ' ' || COALESCE(error, '') FROM jobs" | sort | uniq -c
exit $((failures > 0))
