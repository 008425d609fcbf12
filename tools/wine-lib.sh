# wine-lib.sh - starting Wine on a private X display; sourced by the run,
# test and benchmark scripts.
#
#   wine_session_start PREFIX [WORKAREA]   a private display + a ready Wine
#                                          prefix, which this session holds
#                                          (status 1 if either cannot be had)
#   wine_prefix_lock PREFIX                holds PREFIX now (before clearing
#                                          files beside it, say); false if
#                                          another session holds it
#   wine_session_alive                     true while the session's display runs
#   wine_session_stop
#   run_wine PROGRAM ARGS...               runs a Windows program in it
#   winpath UNIX_PATH                      the Windows (Z:) path
#
# One prefix is one wineserver: a session holds its prefix with a lock
# (PREFIX.lock, flock) for as long as the sourcing shell runs, so a second
# session on the same prefix is refused instead of sharing the server, and
# `wineserver -k` at the end reaches only this session's programs.

WINE64=/usr/lib/wine/wine64
_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=SCRIPTDIR/display-lib.sh
. "$_here/display-lib.sh"

winpath() {
    local p
    p=$(realpath -m "$1")
    printf 'Z:%s' "${p//\//\\}"
}

run_wine() {
    "$WINE64" "$@"
}

# Takes PREFIX.lock for the rest of this shell's life (and its children's,
# which inherit the descriptor); false if another session holds it.
wine_prefix_lock() {
    local prefix
    prefix=$(realpath -m "$1")
    [ "${_wine_locked_prefix:-}" = "$prefix" ] && return 0
    mkdir -p "$(dirname "$prefix")"
    exec {_wine_lock_fd}>>"$prefix.lock"
    if ! flock -n "$_wine_lock_fd"; then
        echo "wine-lib: the Wine prefix $prefix is in use by another run (lock $prefix.lock);" \
            "give each run its own prefix" >&2
        exec {_wine_lock_fd}>&-
        return 1
    fi
    _wine_locked_prefix=$prefix
}

wine_session_start() {
    local prefix workarea=${2:-}
    prefix=$(realpath -m "$1")
    wine_prefix_lock "$prefix" || return 1
    display_start DISPLAY || return 1
    export DISPLAY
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

wine_session_alive() {
    display_alive "${DISPLAY:-}"
}

wine_session_stop() {
    # WINEPREFIX is this session's own: only its server and programs end.
    if [ -n "${WINEPREFIX:-}" ]; then
        wineserver -k 2>/dev/null || true
        wineserver -w 2>/dev/null || true
    fi
    display_stop_all
}

# Adds a registry value: wine_reg KEY NAME DATA [TYPE]
wine_reg() {
    local args=(add "$1" /d "$3" /f)
    if [ "$2" = "@" ]; then args+=(/ve); else args+=(/v "$2"); fi
    [ -n "${4:-}" ] && args+=(/t "$4")
    "$WINE64" reg "${args[@]}" >/dev/null 2>&1
}
