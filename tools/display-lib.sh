# display-lib.sh - private X displays for the run, test and benchmark
# scripts; sourced.  Xvfb is started here and nowhere else.
#
#   display_start VAR [XVFB_OPTION...]   starts a private Xvfb, sets VAR to
#                                        its name (":N"); status 1 if it
#                                        did not start
#   display_alive NAME                   true while that display's Xvfb,
#                                        started by this shell, runs
#   display_pid NAME                     prints that Xvfb's process id
#   display_stop_all                     stops every display started here
#   wayland_session_run COMMAND [ARG...] runs COMMAND inside a private
#                                        headless KDE session (below) and
#                                        returns its exit status; 1 if the
#                                        session did not start
#
# Xvfb picks a free display number itself (-displayfd), so two runs side by
# side never reach for the same one; a display that another run holds is
# never used or stopped here.  Xvfb's messages go to $DISPLAY_LOG_DIR/xvfb.log
# when DISPLAY_LOG_DIR is set.

declare -A _display_pids=()

display_start() {
    local var=$1 numfile pid n= log=/dev/null
    shift
    [ -n "${DISPLAY_LOG_DIR:-}" ] && log=$DISPLAY_LOG_DIR/xvfb.log
    numfile=$(mktemp)
    # -noreset: keep root window properties (a work area, say) between
    # clients; no TCP, so nothing outside this machine can reach it.
    Xvfb -displayfd 3 -screen 0 1024x768x24 -noreset -nolisten tcp "$@" 3>"$numfile" >>"$log" 2>&1 &
    pid=$!
    # Xvfb writes the number once it accepts connections.
    for _ in $(seq 200); do
        n=$(head -n 1 "$numfile" 2>/dev/null)
        [ -n "$n" ] && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
    rm -f "$numfile"
    if [ -z "$n" ] || ! kill -0 "$pid" 2>/dev/null; then
        echo "display-lib: Xvfb did not start" >&2
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
        return 1
    fi
    _display_pids[":$n"]=$pid
    printf -v "$var" ':%s' "$n"
}

display_alive() {
    local pid=${_display_pids[$1]:-}
    [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null
}

display_pid() {
    [ -n "${_display_pids[$1]:-}" ] && echo "${_display_pids[$1]}"
}

display_stop_all() {
    local name pid
    for name in "${!_display_pids[@]}"; do
        pid=${_display_pids[$name]}
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
        unset "_display_pids[$name]"
    done
    return 0
}

# --- A headless KDE Wayland session -------------------------------------------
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

    local dirs='<standard_session_servicedirs/>'
    [ -n "${WAYLAND_BUS_SERVICE_DIR:-}" ] && dirs="<servicedir>$WAYLAND_BUS_SERVICE_DIR</servicedir>"
    cat >"$base/session.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:path=$base/runtime/bus</listen>
  $dirs
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF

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
    if [ -s "$base/status" ]; then
        status=$(cat "$base/status")
    else
        echo "display-lib: the KDE session did not start; the end of its log ($log):" >&2
        tail -n 20 "$log" >&2
        status=1
    fi
    rm -rf "$base"
    return "$status"
}

# --- KDE 6 on a minimal system ---------------------------------------------------
#
# KWin 6 (KDE 6.3, as in the Debian 13 chroot of tests/wayland/kde6-chroot.sh)
# needs two things that a full Plasma install has and a minimal one lacks,
# and must not start the portals itself.  The KDE session starter calls
# these when kwin_major says 6:
#
#   kwin_major KWIN                prints KWIN's major version (5, 6)
#   kde6_session_prepare BASE      before the bus starts: a menu file in
#                                  BASE/config (the session's
#                                  XDG_CONFIG_HOME) and a bus service
#                                  directory BASE/services without the
#                                  portals; sets WAYLAND_BUS_SERVICE_DIR
#   kde6_session_portals_start     lines for the script KWin runs: start
#                                  the KDE backend and the portal, wait
#                                  until both are on the bus, approve
#                                  remote control (see below)
#   kde6_session_portals_stop      lines for its end: stop them again

kwin_major() {
    # From the Qt it links (KWin 5 on Qt 5, 6 on Qt 6): "kwin_wayland
    # --version" needs a display to start at all.
    case "$(ldd "$1" 2>/dev/null)" in
    *libQt6Core*) echo 6 ;;
    *libQt5Core*) echo 5 ;;
    *) return 1 ;;
    esac
}

kde6_session_prepare() {
    local base=$1 service
    # KWin 6 gives the portal backend its restricted Wayland interfaces
    # (screen cast, fake input) only after finding the backend's desktop
    # file through KDE's service cache, which reads the applications menu;
    # without one, RemoteDesktop's CreateSession fails.
    mkdir -p "$base/config/menus"
    cat >"$base/config/menus/applications.menu" <<'MENU'
<Menu>
  <Name>Applications</Name>
  <DefaultAppDirs/>
  <DefaultDirectoryDirs/>
  <Include><All/></Include>
</Menu>
MENU
    # KWin 6 activates the portals at its start, before WAYLAND_DISPLAY is
    # in the bus's environment, and the KDE backend then aborts ("Failed to
    # create wl_display").  The bus gets every session service but those
    # (and the document portal and accessibility bus that the portal would
    # start); kde6_session_portals_start starts the two itself.
    mkdir -p "$base/services"
    for service in /usr/share/dbus-1/services/*.service; do
        case "${service##*/}" in
        org.freedesktop.portal.Desktop.service | org.freedesktop.impl.portal.desktop.kde.service | \
            org.freedesktop.portal.Documents.service | org.a11y.Bus.service) ;;
        *) ln -s "$service" "$base/services/" ;;
        esac
    done
    export WAYLAND_BUS_SERVICE_DIR=$base/services
}

kde6_session_portals_start() {
    # The programs as the bus would have started them (their places differ
    # between distributions); the portal only after its backend is there.
    local services=/usr/share/dbus-1/services
    cat <<START
\$(sed -n 's/^Exec=//p' $services/org.freedesktop.impl.portal.desktop.kde.service) & kde6_portal_pids=\$!
gdbus wait --session --timeout 20 org.freedesktop.impl.portal.desktop.kde
\$(sed -n 's/^Exec=//p' $services/org.freedesktop.portal.Desktop.service) & kde6_portal_pids="\$kde6_portal_pids \$!"
gdbus wait --session --timeout 20 org.freedesktop.portal.Desktop
START
    # KDE 6 asks, in a dialog, before it lets a program without an app ID
    # control the pointer (without the dialog's files Start is declined at
    # once).  The session starts with the answer a user gives once and KDE
    # keeps, so that only the tests of the question meet the dialog (they
    # take the answer back: DeletePermission).
    echo 'gdbus call --session --dest org.freedesktop.impl.portal.PermissionStore' \
        '--object-path /org/freedesktop/impl/portal/PermissionStore' \
        '--method org.freedesktop.impl.portal.PermissionStore.SetPermission' \
        "kde-authorized true remote-desktop '' \"['yes']\" >/dev/null"
}

kde6_session_portals_stop() {
    # shellcheck disable=SC2016
    echo 'kill $kde6_portal_pids 2>/dev/null; wait'
}
