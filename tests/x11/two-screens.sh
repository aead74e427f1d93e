#!/usr/bin/env bash
# Runs CMD... on an X server of its own with two 1920x1080 screens side by
# side (left one primary) and a window manager. Needs root for Xorg; without
# it the run is skipped (exit 77).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ "$(id -u)" -ne 0 ]; then
    echo "two-screens: Xorg needs root; skipped"
    exit 77
fi
T=$(mktemp -d)
xorg_pid=
wm_pid=
finish() {
    [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
    [ -n "$xorg_pid" ] && kill "$xorg_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$T"
}
trap finish EXIT

mkfifo "$T/display"
Xorg -displayfd 3 -config "$here/dummy.conf" -logfile "$T/x.log" -noreset -nolisten tcp 3>"$T/display" \
    >"$T/xorg.out" 2>&1 &
xorg_pid=$!
read -r -t 20 number <"$T/display" || { echo "two-screens: Xorg did not start"; cat "$T/x.log" || true; exit 1; }
export DISPLAY=":$number"

xrandr --addmode DUMMY1 1920x1080
xrandr --output DUMMY0 --mode 1920x1080 --pos 0x0 --primary --output DUMMY1 --mode 1920x1080 --pos 1920x0
# One plain query: without it GDK may see one monitor.
xrandr >/dev/null

openbox --sm-disable >"$T/openbox.out" 2>&1 &
wm_pid=$!
for _ in $(seq 100); do
    wmctrl -m >/dev/null 2>&1 && break
    sleep 0.1
done

"$@"
