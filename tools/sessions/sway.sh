# sessions/sway.sh - a headless Sway session (wlroots, with Xwayland);
# sourced by tools/display-lib.sh.
#
#   sway_session_run COMMAND [ARG...]   runs COMMAND inside a private
#                                       headless Sway session and returns
#                                       its exit status; 1 if the session
#                                       did not start
#
# COMMAND sees WAYLAND_DISPLAY, DISPLAY (Xwayland, started by Sway on the
# first X client), SWAYSOCK, DBUS_SESSION_BUS_ADDRESS (a private bus), a
# fresh HOME and XDG directories, SWAY_LOG (Sway's output) and
# XDG_DESKTOP_PORTAL_DIR, the folder the portal reads its backends from:
# empty, as on a wlroots desktop whose portal offers no remote desktop
# (xdg-desktop-portal-wlr's); a test may put one there and restart the
# portal.  Alt+V is bound as a player would bind it:
# `bindsym --no-repeat Mod1+v exec $SWAY_TARVOK --toggle` (SWAY_TARVOK,
# default `tarvok`).  Keyboard repeat follows WAYLAND_REPEAT_DELAY (ms,
# default 600) and WAYLAND_REPEAT_RATE (per second, default 25); COMMAND
# sees both.  Windows titled game_* go full screen, tarvok's floats.
#
# Sway refuses to run as root: run as root, the session and COMMAND run as
# the user tarvoktest (made here if missing), so COMMAND's files must be
# readable by it.  Programs come from PATH, scratch space from TMPDIR, so
# that this also runs inside a chroot.
sway_session_run() {
    local base status log user=
    base=$(mktemp -d "${TMPDIR:-/tmp}/tarvok-sway.XXXXXX") || return 1
    chmod 0755 "$base"
    mkdir -m 0700 "$base/home" "$base/config" "$base/data" "$base/cache" "$base/runtime"
    mkdir "$base/services" "$base/portals"
    log=${DISPLAY_LOG_DIR:-$base}/sway.log
    : >"$log"

    local -a as_user=()
    if [ "$(id -u)" -eq 0 ]; then
        user=tarvoktest
        id -u "$user" >/dev/null 2>&1 ||
            useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user" ||
            { rm -rf "$base"; return 1; }
        as_user=(setpriv --reuid="$user" --regid="$user" --clear-groups --)
        "${as_user[@]}" test -x "$(command -v "$1")" ||
            { echo "display-lib: $user cannot run $1 (Sway will not run as root)" >&2; rm -rf "$base"; return 1; }
    fi

    export WAYLAND_REPEAT_DELAY=${WAYLAND_REPEAT_DELAY:-600} WAYLAND_REPEAT_RATE=${WAYLAND_REPEAT_RATE:-25}
    cat >"$base/config/sway" <<EOF
output HEADLESS-1 resolution 1024x768
focus_follows_mouse no
xwayland enable
input type:keyboard {
    repeat_delay $WAYLAND_REPEAT_DELAY
    repeat_rate $WAYLAND_REPEAT_RATE
}
for_window [title="^game_"] fullscreen enable
for_window [title="^Tarvok\$"] floating enable
bindsym --no-repeat Mod1+v exec ${SWAY_TARVOK:-tarvok} --toggle
exec env >$base/env.new && mv $base/env.new $base/env
EOF

    # Every session service, the portal and its backends included (which
    # backends the portal uses is XDG_DESKTOP_PORTAL_DIR's business), but
    # the document portal, whose FUSE mount would outlive the session, and
    # the accessibility bus.
    session_services "$base/services" org.freedesktop.portal.Documents.service org.a11y.Bus.service
    session_bus_conf "$base/session.conf" "$base/runtime/bus" "$base/services"

    # What runs inside the session bus: Sway, then COMMAND once Sway answers.
    cat >"$base/session.sh" <<'EOF'
#!/usr/bin/env bash
sway -c "$XDG_CONFIG_HOME/sway" &
sway=$!
for _ in $(seq 300); do
    [ -s "$SWAY_BASE/env" ] && break
    kill -0 $sway 2>/dev/null || exit 1
    sleep 0.05
done
[ -s "$SWAY_BASE/env" ] || exit 1
while IFS= read -r line; do
    case $line in WAYLAND_DISPLAY=* | DISPLAY=* | SWAYSOCK=*) export "${line?}" ;; esac
done <"$SWAY_BASE/env"
for _ in $(seq 200); do
    swaymsg -t get_version >/dev/null 2>&1 && break
    sleep 0.05
done
# The portals, started on demand by the bus, must find the session.
dbus-update-activation-environment DISPLAY WAYLAND_DISPLAY SWAYSOCK XDG_CURRENT_DESKTOP XDG_SESSION_TYPE \
    XDG_RUNTIME_DIR HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_DESKTOP_PORTAL_DIR
"$@" >&3 2>&4 3>&- 4>&-
echo $? >"$SWAY_BASE/status"
swaymsg exit >/dev/null 2>&1 || kill $sway
wait $sway
EOF
    chmod 0755 "$base/session.sh"

    # Xwayland puts its socket where every X server does.
    [ -d /tmp/.X11-unix ] || mkdir -m 1777 /tmp/.X11-unix
    [ -n "$user" ] && chown -R "$user:" "$base" && chown "$user" "$log"
    (
        unset WAYLAND_DISPLAY DISPLAY DBUS_SESSION_BUS_ADDRESS XDG_SESSION_ID SESSION_MANAGER SWAYSOCK
        export HOME=$base/home XDG_CONFIG_HOME=$base/config XDG_DATA_HOME=$base/data \
            XDG_CACHE_HOME=$base/cache XDG_RUNTIME_DIR=$base/runtime \
            XDG_CURRENT_DESKTOP=sway XDG_SESSION_TYPE=wayland XDG_DESKTOP_PORTAL_DIR=$base/portals \
            WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
            SWAY_LOG=$log SWAY_BASE=$base
        exec "${as_user[@]}" dbus-run-session --config-file="$base/session.conf" -- "$base/session.sh" "$@"
    ) 3>&1 4>&2 >>"$log" 2>&1
    if [ -s "$base/status" ]; then
        status=$(cat "$base/status")
    else
        echo "display-lib: the Sway session did not start; the end of its log ($log):" >&2
        tail -n 20 "$log" >&2
        status=1
    fi
    rm -rf "$base"
    return "$status"
}
