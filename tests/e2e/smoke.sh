#!/usr/bin/env bash
# The real application under Xvfb: the main window's size and minimum size, a
# screenshot with the page drawn, the log, and the ways the process ends.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
app="$top/build/sorrelwick-desktop"
artifacts="$top/build/test-artifacts"
mkdir -p "$artifacts"

if [ -z "${SW_SMOKE_IN_X:-}" ]; then
    # Without a display the start fails with its own text and status 1.
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    set +e
    env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work" XDG_STATE_HOME="$work/state" XDG_RUNTIME_DIR="$work" "$app" >"$work/out" 2>&1
    rc=$?
    set -e
    if [ "$rc" -ne 1 ] || ! grep -q '^Sorrelwickの起動に失敗しました: ' "$work/out"; then
        echo "smoke: without a display: status $rc, output:"; cat "$work/out"; exit 1
    fi
    echo "smoke: no display gives status 1 and the failure text"
    # exec runs no EXIT trap: the folder goes first.
    rm -rf "$work"
    trap - EXIT
    SW_SMOKE_IN_X=1 exec dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" bash "$0"
fi

. "$(dirname "$0")/lib/profile.sh"
logdir="$XDG_STATE_HOME/com.sorrelwick.desktop"
fail() { echo "smoke: $*"; exit 1; }

start_app() {
    "$app" >>"$work/app.out" 2>&1 &
    pid=$!
    wid=
    for _ in $(seq 100); do
        wid=$(xdotool search --onlyvisible --name '^Sorrelwick$' 2>/dev/null | head -1 || true)
        [ -n "$wid" ] && return 0
        kill -0 "$pid" 2>/dev/null || fail "the app ended early: $(cat "$work/app.out")"
        sleep 0.1
    done
    fail "no window named Sorrelwick"
}

stop_app() {  # signal, expected status
    kill "-$1" "$pid"
    set +e
    wait "$pid"
    local rc=$?
    set -e
    pid=
    [ "$rc" -eq "$2" ] || fail "SIG$1 gave status $rc: $(cat "$work/app.out")"
}

# Run 1: window geometry, the drawn page, SIGTERM.
start_app
geometry=$(xwininfo -id "$wid" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
[ "$geometry" = "1440x900" ] || fail "window is $geometry, not 1440x900"
xprop -id "$wid" WM_NORMAL_HINTS | grep -q "minimum size: 1024 by 700" || fail "no minimum size 1024 by 700"
# The page is drawn once some, but few, pixels of the light desk are dark: the
# tab strip's labels and icons and the desk's line of text, about 0.1 %.
drawn=
for _ in $(seq 100); do
    import -window "$wid" "$artifacts/smoke.png" 2>/dev/null || true
    dark=$(convert "$artifacts/smoke.png" -colorspace Gray -threshold 50% -format '%[fx:1-mean]' info: 2>/dev/null || echo 1)
    if awk -v d="$dark" 'BEGIN { exit !(d > 0.0002 && d < 0.05) }'; then drawn=1; break; fi
    sleep 0.1
done
[ -n "$drawn" ] || fail "the page was not drawn (dark share $dark)"
echo "smoke: window 1440x900, minimum 1024x700, page drawn: $artifacts/smoke.png"
stop_app TERM 0

# Run 2: a log just over 5 MiB is rotated at start; SIGINT.
head -c 5242881 /dev/zero | tr '\0' 'x' >"$logdir/sorrelwick.log"
start_app
stop_app INT 0
[ "$(stat -c %s "$logdir/sorrelwick.log.old")" -eq 5242881 ] || fail "the large log was not rotated"
echo "smoke: SIGTERM and SIGINT end with status 0; the large log became .old"

# Run 3: with neither HOME nor XDG_STATE_HOME the app runs, without a log.
(
    unset HOME XDG_STATE_HOME
    start_app
    stop_app TERM 0
)
[ -z "$(find "$work" -name sorrelwick.log -newer "$logdir/sorrelwick.log.old" -not -path "$logdir/*")" ] ||
    fail "a log was written without HOME and XDG_STATE_HOME"
echo "smoke: without HOME and XDG_STATE_HOME the app runs and writes no log"

grep -q ' INFO sorrelwick: Sorrelwick Desktop 0.3.9 starting$' "$logdir/sorrelwick.log" || fail "no start line"
if grep -Ev '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{6}Z (TRACE|DEBUG| INFO| WARN|ERROR) [^ ]+: ' \
    "$logdir/sorrelwick.log"; then
    fail "log lines of another shape (above)"
fi
echo "smoke: log lines well formed"
