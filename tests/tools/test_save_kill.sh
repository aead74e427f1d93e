#!/usr/bin/env bash
# A 20 MB save killed with SIGKILL, each time followed by one start: the
# target is whole (the old or the new document), no temporary file is left
# beside it, no job is unfinished, and no work folder remains but a
# committed job's. First the crash child dies at each of the save's named
# moments, so every state is proven to be hit; then sw-invoke is killed at
# random times, and the state its job was in is shown.
set -uo pipefail
tool=$1
child=$2
rounds=${SAVE_KILL_ROUNDS:-20}
. "$(dirname "$0")/../e2e/lib/profile.sh"
top=$work
mkdir -p "$top/docs"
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

jobs_now() { sqlite3 "$db" "SELECT COUNT(*) FROM jobs"; }
last_status() { sqlite3 "$db" "SELECT status FROM jobs ORDER BY rowid DESC LIMIT 1"; }

# What a start after a kill must leave: the target old or new, and nothing
# of the save but a committed job's work folder.
after_kill() {  # the target's digest before, the body saved
    "$tool" ocr_languages >/dev/null || fail "the start after the kill failed"
    now=$(sha256sum "$target" 2>/dev/null | cut -c1-64)
    new=$(sha256sum "$2" | cut -c1-64)
    [ "$now" = "$1" ] || [ "$now" = "$new" ] || fail "the target is neither old nor new ($now)"
    ls -A "$top/docs" | grep -q '^~\$sw-' && fail "a temporary file is left: $(ls -A "$top/docs")"
    unfinished=$(sqlite3 "$db" "SELECT COUNT(*) FROM jobs WHERE status IN ('running','validating','replacing')")
    [ "$unfinished" = 0 ] || fail "$unfinished unfinished job(s)"
    for dir in "$root"/jobs/*/; do
        [ -d "$dir" ] || continue
        name=$(basename "$dir")
        status=$(sqlite3 "$db" "SELECT status FROM jobs WHERE id = '$name'")
        [ "$status" = committed ] || fail "work folder $name left for a job in '${status:-no row}'"
    done
}

# The named moments, each with the state its job must be in when it dies
# there; a kill at "renamed" has the new document in place already.
declare -A state_at=([job_created]=running [out_partial]=running [validating]=validating
    [pdfium]=validating [backed_up]=validating [temp_partial]=validating [replacing]=replacing
    [renamed]=replacing [committed]=committed)
seen_states=" "
for point in job_created out_partial validating pdfium backed_up temp_partial replacing renamed committed; do
    round=$point
    # A body other than what the target holds, so old and new differ.
    for body in "$top"/body{1,2,3}.pdf; do cmp -s "$body" "$target" || break; done
    before=$(sha256sum "$target" | cut -c1-64)
    jobs_before=$(jobs_now)
    { "$child" "$root" "$target" "$body" "$point"; } >/dev/null 2>&1
    rc=$?
    [ "$rc" = 137 ] || fail "the child was not killed there (exit $rc)"
    [ "$(jobs_now)" = $((jobs_before + 1)) ] || fail "no job row for the save"
    status=$(last_status)
    [ "$status" = "${state_at[$point]}" ] || fail "killed in '$status', not '${state_at[$point]}'"
    seen_states+="$status "
    now=$(sha256sum "$target" | cut -c1-64)
    new=$(sha256sum "$body" | cut -c1-64)
    case $point in
        renamed | committed) [ "$now" = "$new" ] || fail "the new document is not in place" ;;
        *) [ "$now" = "$before" ] || fail "the target changed before the rename" ;;
    esac
    after_kill "$before" "$body"
done
for want in running validating replacing committed; do
    [[ $seen_states == *" $want "* ]] || { round=states; fail "no kill in the '$want' state"; }
done

killed_at=()
for round in $(seq 1 "$rounds"); do
    body=$top/body$((round % 3 + 1)).pdf
    before=$(sha256sum "$target" | cut -c1-64)
    jobs_before=$(jobs_now)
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
    saver=$!
    sleep "$(awk -v ms="$delay_ms" 'BEGIN { printf "%.3f", ms / 1000 }')"
    kill -9 "$saver" 2>/dev/null
    wait "$saver" 2>/dev/null
    # The state the job was in when it died, read before the start sweeps it.
    if [ "$(jobs_now)" = "$jobs_before" ]; then state="before-the-job"; else state=$(last_status); fi
    killed_at+=("${delay_ms}ms:$state")
    after_kill "$before" "$body"
done
echo "killed after (ms:state): ${killed_at[*]}"
sqlite3 "$db" "SELECT status || ' ' || COALESCE(error, '') FROM jobs" | sort | uniq -c
exit $((failures > 0))
