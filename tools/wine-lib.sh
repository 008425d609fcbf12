# wine-lib.sh - starting Wine on a private X display; sourced by the run,
# test and benchmark scripts.
#
#   wine_session_start PREFIX [WORKAREA]   Xvfb + a ready Wine prefix
#   wine_session_stop
#   run_wine PROGRAM ARGS...               runs a Windows program in it
#   winpath UNIX_PATH                      the Windows (Z:) path

WINE64=/usr/lib/wine/wine64
XVFB_PID=

winpath() {
    local p
    p=$(realpath -m "$1")
    printf 'Z:%s' "${p//\//\\}"
}

run_wine() {
    "$WINE64" "$@"
}

# A free X display number.
_free_display() {
    local n=90
    while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
    echo "$n"
}

wine_session_start() {
    local prefix workarea=${2:-}
    prefix=$(realpath -m "$1")
    local n
    n=$(_free_display)
    # -noreset: keep root window properties (the work area) between clients.
    Xvfb ":$n" -screen 0 1024x768x24 -noreset -nolisten tcp >/dev/null 2>&1 &
    XVFB_PID=$!
    export DISPLAY=":$n"
    for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.05; done
    if [ -n "$workarea" ]; then
        # Read by Wine when its desktop starts: set it first.
        xprop -root -format _NET_WORKAREA 32c -set _NET_WORKAREA "$workarea"
    fi

    export WINEPREFIX=$prefix WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml="
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        mkdir -p "$WINEPREFIX"
        # Exits non-zero over a 32-bit helper this machine cannot run: harmless.
        "$WINE64" wineboot -i >/dev/null 2>&1 || true
        wineserver -w
    fi
}

wine_session_stop() {
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    if [ -n "$XVFB_PID" ]; then
        kill "$XVFB_PID" 2>/dev/null || true
        wait "$XVFB_PID" 2>/dev/null || true
        XVFB_PID=
    fi
}

# Adds a registry value: wine_reg KEY NAME DATA [TYPE]
wine_reg() {
    local args=(add "$1" /d "$3" /f)
    if [ "$2" = "@" ]; then args+=(/ve); else args+=(/v "$2"); fi
    [ -n "${4:-}" ] && args+=(/t "$4")
    "$WINE64" reg "${args[@]}" >/dev/null 2>&1
}
