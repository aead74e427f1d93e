#!/usr/bin/env bash
# The setup step in the real application under Xvfb: the data folders of a
# first start, the stale-work sweep's one log line, Ctrl+Q, a binary without
# its resources, and a data root that cannot be made.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
app="$top/build/sorrelwick-desktop"

if [ -z "${SW_SETUP_IN_X:-}" ]; then
    SW_SETUP_IN_X=1 exec dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" bash "$0"
fi

. "$(dirname "$0")/lib/profile.sh"
root="$XDG_DATA_HOME/com.sorrelwick.desktop"
log="$XDG_STATE_HOME/com.sorrelwick.desktop/sorrelwick.log"
fail() { echo "setup e2e: $*"; exit 1; }

start_app() {  # binary
    "$1" >>"$work/app.out" 2>&1 &
    pid=$!
    wid=
    for _ in $(seq 150); do
        wid=$(xdotool search --onlyvisible --name '^Sorrelwick$' 2>/dev/null | head -1 || true)
        [ -n "$wid" ] && break
        kill -0 "$pid" 2>/dev/null || fail "the app ended early: $(cat "$work/app.out")"
        sleep 0.1
    done
    [ -n "$wid" ] || fail "no window named Sorrelwick"
    # The setup step runs right after the window is made; wait for its last line.
    for _ in $(seq 100); do
        grep -q 'Bundled qpdf was not found\|Loading PDFium from' "$log" 2>/dev/null && break
        sleep 0.1
    done
    sleep 0.3
}

stop_app() {  # expected status
    set +e
    wait "$pid"
    local rc=$?
    set -e
    pid=
    [ "$rc" -eq "$1" ] || fail "status $rc, not $1: $(tail -5 "$work/app.out")"
}

# 1. A first start lays out the data root; Ctrl+Q ends the app with status 0.
start_app "$app"
for p in history jobs; do [ -d "$root/$p" ] || fail "no $p/ after the first start"; done
[ -f "$root/sorrelwick.db" ] || fail "no sorrelwick.db after the first start"
grep -q 'sorrelwick: Removed' "$log" && fail "a first start logged removed work items"
xdotool windowactivate --sync "$wid" 2>/dev/null || xdotool windowfocus --sync "$wid"
xdotool key --clearmodifiers ctrl+q
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "Ctrl+Q did not end the app"
stop_app 0
echo "setup e2e: first start made history/, jobs/ and sorrelwick.db; Ctrl+Q ended the app with status 0"

# 2. Stale work: six entries go, the rest stays, one line tells.
old() { touch -h -d '25 hours ago' "$@"; }
echo x >"$root/jobs/a.pdf"; echo x >"$root/jobs/b.pdf"
mkdir -p "$root/jobs/job-d"; echo x >"$root/jobs/job-d/new.bin"
echo x >"$root/jobs/young.pdf"; touch -d '23 hours ago' "$root/jobs/young.pdf"
echo x >"$TMPDIR/com.sorrelwick.desktop-qpdf-$(cat /proc/sys/kernel/random/uuid).args"
mkdir -p "$TMPDIR/com.sorrelwick.desktop-xdw-d"
mkdir -p "$work/linked"; echo keep >"$work/linked/keep.txt"
ln -s "$work/linked" "$TMPDIR/com.sorrelwick.desktop-qpdf-link"
echo x >"$TMPDIR/com.sorrelwick.desktop-pdf-x"; echo x >"$TMPDIR/Com.sorrelwick.desktop-qpdf-y"
old "$root/jobs/a.pdf" "$root/jobs/b.pdf" "$root/jobs/job-d" "$TMPDIR"/com.sorrelwick.desktop-qpdf-*.args \
    "$TMPDIR/com.sorrelwick.desktop-xdw-d" "$TMPDIR/com.sorrelwick.desktop-qpdf-link" \
    "$TMPDIR/com.sorrelwick.desktop-pdf-x" "$TMPDIR/Com.sorrelwick.desktop-qpdf-y"
start_app "$app"
kill -TERM "$pid"; stop_app 0
lines=$(grep -c ' INFO sorrelwick: Removed' "$log" || true)
[ "$lines" -eq 1 ] || fail "$lines lines about removed work, not 1"
grep -q '  INFO sorrelwick: Removed 6 stale work item(s)$' "$log" || fail "no 'Removed 6' line: $(grep Removed "$log")"
[ -f "$work/linked/keep.txt" ] || fail "the linked folder lost its contents"
[ -f "$root/jobs/young.pdf" ] && [ -f "$TMPDIR/com.sorrelwick.desktop-pdf-x" ] && [ -f "$TMPDIR/Com.sorrelwick.desktop-qpdf-y" ] ||
    fail "an entry that should stay is gone"
start_app "$app"
kill -TERM "$pid"; stop_app 0
lines=$(grep -c ' INFO sorrelwick: Removed' "$log" || true)
[ "$lines" -eq 1 ] || fail "a later start logged removed work again"
echo "setup e2e: one line 'Removed 6 stale work item(s)', linked folder kept, nothing logged at the next start"

# 3. A copy of the binary without resources/ beside it runs without the engines.
mkdir -p "$work/bare"; cp "$app" "$work/bare/"
: >"$log"
start_app "$work/bare/sorrelwick-desktop"
kill -0 "$pid" 2>/dev/null || fail "the bare copy did not keep running"
grep -q 'ERROR sorrelwick: Bundled qpdf was not found$' "$log" || fail "no qpdf line: $(cat "$log")"
grep -q 'ERROR sorrelwick: Failed to load PDFium: ' "$log" || fail "no PDFium loader line: $(cat "$log")"
kill -TERM "$pid"; stop_app 0
echo "setup e2e: without resources/ the app logs both missing engines and runs"

# 4. A data root that cannot be made ends the start with status 1 and the reason.
rm -rf "$XDG_DATA_HOME"; echo file >"$XDG_DATA_HOME"
set +e
"$app" >"$work/fatal.out" 2>"$work/fatal.err"
rc=$?
set -e
[ "$rc" -eq 1 ] || fail "a regular file as XDG_DATA_HOME gave status $rc"
grep -q 'Not a directory (errno 20)' "$work/fatal.err" || fail "stderr lacks the reason: $(cat "$work/fatal.err")"
grep -q 'ERROR sorrelwick: Setup failed: stat .*/sorrelwick.db: Not a directory (errno 20)$' "$log" || fail "the log lacks the reason"
echo "setup e2e: XDG_DATA_HOME as a file gives status 1 with 'Not a directory (errno 20)'"
