# Sourced by the real-app scripts: a throwaway profile (HOME, every XDG folder,
# TMPDIR) in $work, and `pid` killed with it at exit.
work=$(mktemp -d)
pid=
cleanup() {
    [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null || true
    # The app's web processes can outlive it by a moment and still write there.
    rm -rf "$work" 2>/dev/null || { sleep 1; rm -rf "$work"; }
}
trap cleanup EXIT
export HOME="$work/home" XDG_STATE_HOME="$work/state" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
    XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime" TMPDIR="$work/tmp" GTK_OVERLAY_SCROLLING=0 \
    MESA_SHADER_CACHE_DISABLE=true
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$TMPDIR" "$XDG_DATA_HOME" && chmod 700 "$XDG_RUNTIME_DIR"
