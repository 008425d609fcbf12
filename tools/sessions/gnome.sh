# sessions/gnome.sh - a headless GNOME Shell session (mutter with Xwayland,
# the real portals); sourced by tools/display-lib.sh.  GNOME 48 runs in the
# Debian 13 chroot of tests/wayland/kde6-chroot.sh, as root there.
#
#   gnome_session_run COMMAND [ARG...]   runs COMMAND inside a private
#                                        headless GNOME session and returns
#                                        its exit status; 1 if the session
#                                        did not start
#
# COMMAND sees WAYLAND_DISPLAY, DISPLAY and XAUTHORITY (Xwayland, started
# by mutter when the first X client comes), DBUS_SESSION_BUS_ADDRESS, a
# fresh HOME and XDG directories, GNOME_LOG (the shell's output), and
# GNOME_PORTALS_START, a script that starts the desktop portals.
#
# A GNOME desktop has systemd and gnome-session to start its parts; here
# this does.  The shell needs a system bus (an empty private one does) and
# must not find logind's leftovers in /run (the chroot's /run is fresh).
# Nothing starts the portals on demand: COMMAND runs GNOME_PORTALS_START
# itself, after it opened its own input session through mutter, because
# a portal backend started while the seat had no keyboard never takes keys
# into its dialogs.  gsd-media-keys serves the user's custom shortcuts.
gnome_session_run() {
    local base status log
    base=$(mktemp -d "${TMPDIR:-/tmp}/tarvok-gnome.XXXXXX") || return 1
    mkdir -m 0700 "$base/home" "$base/config" "$base/data" "$base/cache" "$base/runtime"
    log=${DISPLAY_LOG_DIR:-$base}/gnome-shell.log
    : >"$log"

    # The system bus: the stock configuration, with no services and no
    # pid file, at its usual place.
    mkdir -p /run/dbus
    sed -e '/<standard_system_servicedirs\/>/d' -e '/<pidfile>/d' /usr/share/dbus-1/system.conf >"$base/system.conf"
    dbus-daemon --config-file="$base/system.conf" --nofork --nopidfile >>"$log" 2>&1 &
    local system_bus=$!

    # Every session service but the portals, which the session starts.
    session_services "$base/services" org.freedesktop.portal.Desktop.service \
        'org.freedesktop.impl.portal.desktop.*' org.freedesktop.portal.Documents.service org.a11y.Bus.service
    session_bus_conf "$base/session.conf" "$base/runtime/bus" "$base/services"
    mkdir -p "$base/config/xdg-desktop-portal"
    printf '[preferred]\ndefault=gnome;gtk;\n' >"$base/config/xdg-desktop-portal/gnome-portals.conf"

    # The portals, as the session's services would start them: the backend
    # first, then the portal, each detached so that a test may kill and
    # start them again with this same script.
    cat >"$base/portals.sh" <<'EOF'
#!/usr/bin/env bash
setsid -f /usr/libexec/xdg-desktop-portal-gnome >>"$GNOME_LOG" 2>&1 </dev/null
gdbus wait --session --timeout 20 org.freedesktop.impl.portal.desktop.gnome || exit 1
setsid -f /usr/libexec/xdg-desktop-portal >>"$GNOME_LOG" 2>&1 </dev/null
gdbus wait --session --timeout 20 org.freedesktop.portal.Desktop
EOF
    chmod +x "$base/portals.sh"

    # What runs inside the session bus: the shell, then COMMAND.
    cat >"$base/session.sh" <<'EOF'
#!/usr/bin/env bash
gnome-shell --headless --wayland --virtual-monitor 1024x768 --wayland-display wayland-tarvok \
    >>"$GNOME_LOG" 2>&1 &
shell=$!
for _ in $(seq 300); do
    grep -q 'GNOME Shell started' "$GNOME_LOG" && break
    kill -0 $shell 2>/dev/null || exit 1
    sleep 0.1
done
grep -q 'GNOME Shell started' "$GNOME_LOG" || exit 1
export WAYLAND_DISPLAY=wayland-tarvok
EOF
    cat >>"$base/session.sh" <<EOF
$(declare -f _gnome_session_inside _gnome_session_stop_leftovers)
_gnome_session_inside $(printf '%q ' "$@")
status=\$?
kill \$shell; wait \$shell
_gnome_session_stop_leftovers
echo \$status >$(printf '%q' "$base/status")
EOF
    chmod +x "$base/session.sh"

    (
        unset WAYLAND_DISPLAY DISPLAY DBUS_SESSION_BUS_ADDRESS XDG_SESSION_ID SESSION_MANAGER
        export HOME=$base/home XDG_CONFIG_HOME=$base/config XDG_DATA_HOME=$base/data \
            XDG_CACHE_HOME=$base/cache XDG_RUNTIME_DIR=$base/runtime \
            XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_TYPE=wayland XDG_SESSION_DESKTOP=gnome \
            GNOME_LOG=$log GNOME_PORTALS_START=$base/portals.sh
        exec dbus-run-session --config-file="$base/session.conf" -- "$base/session.sh"
    ) 3>&1 4>&2 >>"$log" 2>&1
    status=$(session_status GNOME "$base/status" "$log")
    kill "$system_bus" 2>/dev/null
    wait "$system_bus" 2>/dev/null
    rm -rf "$base"
    return "$status"
}

# Inside the session, once the shell runs: what gnome-session would do, then
# COMMAND with its output where gnome_session_run's goes.
_gnome_session_inside() {
    # The overview opens at start and would take the keys.
    gsettings set org.gnome.desktop.interface enable-hot-corners false
    gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell \
        --method org.freedesktop.DBus.Properties.Set org.gnome.Shell OverviewActive '<false>' >/dev/null
    # Xwayland's display and mutter's cookie for it, once mutter made them.
    local auth
    for _ in $(seq 50); do
        auth=$(ls "$XDG_RUNTIME_DIR"/.mutter-Xwaylandauth.* 2>/dev/null | head -n 1)
        [ -n "$auth" ] && break
        sleep 0.1
    done
    export XAUTHORITY=$auth DISPLAY=:$(ls /tmp/.X11-unix | sed -n 's/^X//p' | sort -n | tail -n 1)
    dbus-update-activation-environment DISPLAY WAYLAND_DISPLAY XAUTHORITY XDG_CURRENT_DESKTOP \
        XDG_SESSION_TYPE XDG_SESSION_DESKTOP XDG_RUNTIME_DIR HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME
    setsid -f /usr/libexec/gsd-media-keys >>"$GNOME_LOG" 2>&1 </dev/null
    "$@" >&3 2>&4 3>&- 4>&-
}

# What the session started and left running: the portals and gsd-media-keys
# (detached), the services its bus started.  Each has this session's bus
# address in its environment; other sessions on the machine (a KDE one
# beside this, whose portals have the same names) have other buses.
_gnome_session_stop_leftovers() {
    local environ pid
    for environ in /proc/[0-9]*/environ; do
        pid=${environ#/proc/}
        pid=${pid%/environ}
        [ "$pid" = $$ ] && continue
        grep -qzx "DBUS_SESSION_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS" "$environ" 2>/dev/null && kill "$pid" 2>/dev/null
    done
    return 0
}
