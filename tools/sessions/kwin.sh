# sessions/kwin.sh - a headless KDE Plasma session (KWin with Xwayland and
# the real portals); sourced by tools/display-lib.sh (see there for the
# interface).  KWin 5.27 needs nothing more; KWin 6 on a minimal system needs
# what sessions/kwin6.sh adds, which this calls when kwin_major says 6.
#
# wayland_session_run runs COMMAND with a private session bus, KWin on a
# virtual 1024x768 output with Xwayland, and the desktop portals (started
# on demand by that bus): COMMAND sees WAYLAND_DISPLAY, DISPLAY (Xwayland),
# DBUS_SESSION_BUS_ADDRESS, a fresh HOME and XDG directories, and
# KWIN_LOG, the file that KWin's standard error goes to (a KWin script's
# print() lands there).  The session ends when COMMAND ends.
#
# Every run starts from nothing: KWin's shortcut service keeps bindings in
# the config directory, and an old binding changes what the next run sees.
# KWin's keyboard repeat (which also repeats global shortcuts) is set from
# WAYLAND_REPEAT_DELAY (ms, default 600) and WAYLAND_REPEAT_RATE (per
# second, default 25); COMMAND sees both.  WAYLAND_BUS_SERVICE_DIR, when
# set, replaces the bus's standard service directories (a desktop that must
# not start some services itself).  Programs are found on PATH and scratch
# space under TMPDIR, so that this also runs inside a chroot.
wayland_session_run() {
    local base status kwin log
    base=$(mktemp -d "${TMPDIR:-/tmp}/tarvok-kde.XXXXXX") || return 1
    mkdir -m 0700 "$base/home" "$base/config" "$base/data" "$base/cache" "$base/runtime"
    log=${DISPLAY_LOG_DIR:-$base}/kwin.log
    : >"$log"

    # The installed kwin_wayland carries a file capability that containers'
    # bounding sets lack ("Operation not permitted"); a copy carries none.
    kwin=$(command -v kwin_wayland) || { echo "display-lib: no kwin_wayland" >&2; rm -rf "$base"; return 1; }
    cp "$kwin" "$base/kwin_wayland"
    # KWin 6 on a minimal system (see kde6_session_prepare).
    local kde6= WAYLAND_BUS_SERVICE_DIR=${WAYLAND_BUS_SERVICE_DIR:-}
    if [ "$(kwin_major "$base/kwin_wayland")" = 6 ]; then
        kde6=1
        kde6_session_prepare "$base"
    fi

    export WAYLAND_REPEAT_DELAY=${WAYLAND_REPEAT_DELAY:-600} WAYLAND_REPEAT_RATE=${WAYLAND_REPEAT_RATE:-25}
    printf '[Keyboard]\nRepeatDelay=%s\nRepeatRate=%s\n' "$WAYLAND_REPEAT_DELAY" "$WAYLAND_REPEAT_RATE" \
        >"$base/config/kcminputrc"

    session_bus_conf "$base/session.conf" "$base/runtime/bus" "${WAYLAND_BUS_SERVICE_DIR:-}"

    # KWin runs this once its Wayland socket and Xwayland are up, and ends
    # when it ends.  The portals are started on demand later, so they must
    # find the session's variables in the bus's activation environment.
    {
        echo '#!/usr/bin/env bash'
        echo 'dbus-update-activation-environment DISPLAY WAYLAND_DISPLAY XDG_CURRENT_DESKTOP XDG_SESSION_TYPE XDG_RUNTIME_DIR HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME'
        [ -n "$kde6" ] && kde6_session_portals_start
        # Its output goes where this function's goes, not to KWin's log.
        printf '%q ' "$@"
        echo '>&3 2>&4 3>&- 4>&-'
        echo "echo \$? >$(printf '%q' "$base/status")"
        [ -n "$kde6" ] && kde6_session_portals_stop
    } >"$base/session.sh"
    chmod +x "$base/session.sh"

    # Xwayland puts its socket where every X server does; KWin will not make
    # the folder (Xvfb does, so only a machine that never ran one lacks it).
    [ -d /tmp/.X11-unix ] || mkdir -m 1777 /tmp/.X11-unix

    # Started as root, KWin makes itself realtime and would take a shared
    # machine's CPUs: without CAP_SYS_NICE it stays at normal priority.
    local -a nice_guard=()
    [ "$(id -u)" -eq 0 ] && nice_guard=(capsh --drop=cap_sys_nice -- -c 'exec "$0" "$@"')
    (
        unset WAYLAND_DISPLAY DISPLAY DBUS_SESSION_BUS_ADDRESS XDG_SESSION_ID SESSION_MANAGER
        export HOME=$base/home XDG_CONFIG_HOME=$base/config XDG_DATA_HOME=$base/data \
            XDG_CACHE_HOME=$base/cache XDG_RUNTIME_DIR=$base/runtime \
            XDG_CURRENT_DESKTOP=KDE XDG_SESSION_TYPE=wayland KWIN_LOG=$log
        exec dbus-run-session --config-file="$base/session.conf" -- "${nice_guard[@]}" \
            "$base/kwin_wayland" --virtual --no-lockscreen --width 1024 --height 768 --xwayland \
            --socket wayland-tarvok --exit-with-session="$base/session.sh"
    ) 3>&1 4>&2 >>"$log" 2>&1
    status=$(session_status KDE "$base/status" "$log")
    rm -rf "$base"
    return "$status"
}

