# display-lib.sh - every private display and desktop session that the run,
# test and benchmark scripts start, in one place; sourced.  Each kind has a
# file of its own under tools/sessions/, and all of them answer to this one
# small interface:
#
#   display_start VAR [XVFB_OPTION...]   starts a private Xvfb, sets VAR to
#                                        its name (":N"); status 1 if it
#                                        did not start    (sessions/xvfb.sh)
#   display_alive NAME                   true while that display's Xvfb,
#                                        started by this shell, runs
#   display_pid NAME                     prints that Xvfb's process id
#   display_stop_all                     stops every display started here
#   wayland_session_run COMMAND [ARG...] runs COMMAND inside a private
#                                        headless KDE session and returns
#                                        its exit status; 1 if the session
#                                        did not start    (sessions/kwin.sh,
#                                        with sessions/kwin6.sh for KWin 6)
#   gnome_session_run COMMAND [ARG...]   the same in a headless GNOME Shell
#                                        session    (sessions/gnome.sh)
#   sway_session_run COMMAND [ARG...]    the same in a headless Sway session,
#                                        run as an unprivileged user
#                                        (sessions/sway.sh)
#   labwc_session_run COMMAND [ARG...]   the same in a headless labwc session
#                                        (sessions/labwc.sh)
#
# Nothing else starts Xvfb, KWin, GNOME Shell, Sway or labwc.

# What the desktop session starters share, for their private session bus:
#   session_services DIR NAME...   links the system's session services into
#                                  DIR, but those whose file names match a
#                                  NAME (a glob)
#   session_bus_conf FILE SOCKET [SERVICE_DIR]
#                                  writes a session bus configuration that
#                                  listens on SOCKET and starts the services
#                                  in SERVICE_DIR (without: the standard ones)
#   session_status NAME STATUS_FILE LOG
#                                  prints the exit status the session's
#                                  command left in STATUS_FILE; where it left
#                                  none the session did not start: says so
#                                  with the end of LOG, and prints 1
session_services() {
    local dir=$1 service pattern skip
    shift
    mkdir -p "$dir"
    for service in /usr/share/dbus-1/services/*.service; do
        skip=
        for pattern in "$@"; do
            # shellcheck disable=SC2053
            [[ ${service##*/} == $pattern ]] && skip=1
        done
        [ -n "$skip" ] || ln -s "$service" "$dir/"
    done
    return 0
}

session_bus_conf() {
    local dirs='<standard_session_servicedirs/>'
    [ -n "${3:-}" ] && dirs="<servicedir>$3</servicedir>"
    cat >"$1" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:path=$2</listen>
  $dirs
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
}

session_status() {
    if [ -s "$2" ]; then
        cat "$2"
        return
    fi
    echo "display-lib: the $1 session did not start; the end of its log ($3):" >&2
    tail -n 20 "$3" >&2
    echo 1
}

# What the wlroots session starters share (sessions/sway.sh,
# sessions/labwc.sh); a session is made in two steps:
#   wlr_session_prepare NAME PROGRAM
#        makes the session's scratch folder, wlr_base: a fresh HOME, XDG
#        folders and runtime folder, a private session bus (every session
#        service but the document portal, whose FUSE mount would outlive
#        the session, and the accessibility bus) and an empty folder for
#        the portal's backends; and the compositor's log, wlr_log
#        (DISPLAY_LOG_DIR/NAME.log, else in wlr_base).  Run as root, the
#        session is to run as the user tarvoktest (made here if missing;
#        wlroots desktops refuse root or should not have it), who must be
#        able to run PROGRAM.  Status 1 if something is missing.
#   wlr_session_exec NAME COMPOSITOR... -- COMMAND [ARG...]
#        runs COMPOSITOR headless on that bus, as that user, in those
#        folders.  Its configuration (written by the caller into wlr_base)
#        must have it write its environment into $SESSION_BASE/env once it
#        runs; COMMAND then runs inside with WAYLAND_DISPLAY, DISPLAY and
#        SWAYSOCK or LABWC_PID taken from there, after SESSION_READY (a
#        command, optional) answers.  XDG_CURRENT_DESKTOP comes from the
#        caller.  Returns COMMAND's status, or 1 with the end of the log if
#        the session did not start; wlr_base is removed.
# COMMAND sees DBUS_SESSION_BUS_ADDRESS, HOME and the XDG folders,
# SESSION_LOG (the compositor's output) and XDG_DESKTOP_PORTAL_DIR, the
# portal's folder of backends: empty, as on a wlroots desktop whose portal
# offers no remote desktop; a test may put one there and restart the
# portal.  Programs come from PATH, scratch space from TMPDIR, so that
# this also runs inside a chroot.
wlr_session_prepare() {
    wlr_user='' wlr_as_user=()
    wlr_base=$(mktemp -d "${TMPDIR:-/tmp}/tarvok-$1.XXXXXX") || return 1
    chmod 0755 "$wlr_base"
    mkdir -m 0700 "$wlr_base/home" "$wlr_base/config" "$wlr_base/data" "$wlr_base/cache" "$wlr_base/runtime"
    mkdir "$wlr_base/services" "$wlr_base/portals"
    wlr_log=${DISPLAY_LOG_DIR:-$wlr_base}/$1.log
    : >"$wlr_log"
    if [ "$(id -u)" -eq 0 ]; then
        wlr_user=tarvoktest
        id -u "$wlr_user" >/dev/null 2>&1 ||
            useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$wlr_user" ||
            { rm -rf "$wlr_base"; return 1; }
        wlr_as_user=(setpriv --reuid="$wlr_user" --regid="$wlr_user" --clear-groups --)
        "${wlr_as_user[@]}" test -x "$(command -v "$2")" || {
            echo "display-lib: $wlr_user cannot run $2 (the $1 session runs as $wlr_user)" >&2
            rm -rf "$wlr_base"
            return 1
        }
    fi
    session_services "$wlr_base/services" org.freedesktop.portal.Documents.service org.a11y.Bus.service
    session_bus_conf "$wlr_base/session.conf" "$wlr_base/runtime/bus" "$wlr_base/services"
}

# Inside the session bus: the compositor (the arguments up to --), and
# once it has handed out its environment, COMMAND (the rest), whose output
# goes to descriptors 3 and 4; its status lands in $SESSION_BASE/status.
_wlr_session_inside() {
    local compositor=() pid line
    while [ "$1" != -- ]; do
        compositor+=("$1")
        shift
    done
    shift
    "${compositor[@]}" &
    pid=$!
    for _ in $(seq 300); do
        [ -s "$SESSION_BASE/env" ] && break
        kill -0 $pid 2>/dev/null || return 1
        sleep 0.05
    done
    [ -s "$SESSION_BASE/env" ] || { kill $pid; return 1; }
    while IFS= read -r line; do
        case $line in WAYLAND_DISPLAY=* | DISPLAY=* | SWAYSOCK=* | LABWC_PID=*) export "${line?}" ;; esac
    done <"$SESSION_BASE/env"
    if [ -n "${SESSION_READY:-}" ]; then
        for _ in $(seq 200); do
            $SESSION_READY >/dev/null 2>&1 && break
            sleep 0.05
        done
    fi
    # The portals, started on demand by the bus, must find the session.
    dbus-update-activation-environment DISPLAY WAYLAND_DISPLAY XDG_CURRENT_DESKTOP XDG_SESSION_TYPE \
        XDG_RUNTIME_DIR HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_DESKTOP_PORTAL_DIR \
        ${SWAYSOCK:+SWAYSOCK} ${LABWC_PID:+LABWC_PID}
    "$@" >&3 2>&4 3>&- 4>&-
    echo $? >"$SESSION_BASE/status"
    kill $pid
    wait $pid
}

wlr_session_exec() {
    local name=$1 status
    shift
    {
        echo '#!/usr/bin/env bash'
        declare -f _wlr_session_inside
        echo '_wlr_session_inside "$@"'
    } >"$wlr_base/session.sh"
    chmod 0755 "$wlr_base/session.sh"
    # Xwayland puts its socket where every X server does.
    [ -d /tmp/.X11-unix ] || mkdir -m 1777 /tmp/.X11-unix
    [ -n "$wlr_user" ] && chown -R "$wlr_user:" "$wlr_base" && chown "$wlr_user" "$wlr_log"
    (
        unset WAYLAND_DISPLAY DISPLAY DBUS_SESSION_BUS_ADDRESS XDG_SESSION_ID SESSION_MANAGER SWAYSOCK LABWC_PID
        export HOME=$wlr_base/home XDG_CONFIG_HOME=$wlr_base/config XDG_DATA_HOME=$wlr_base/data \
            XDG_CACHE_HOME=$wlr_base/cache XDG_RUNTIME_DIR=$wlr_base/runtime \
            XDG_CURRENT_DESKTOP XDG_SESSION_TYPE=wayland XDG_DESKTOP_PORTAL_DIR=$wlr_base/portals \
            WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
            SESSION_LOG=$wlr_log SESSION_BASE=$wlr_base SESSION_READY=${SESSION_READY:-}
        exec "${wlr_as_user[@]}" dbus-run-session --config-file="$wlr_base/session.conf" -- \
            "$wlr_base/session.sh" "$@"
    ) 3>&1 4>&2 >>"$wlr_log" 2>&1
    status=$(session_status "$name" "$wlr_base/status" "$wlr_log")
    rm -rf "$wlr_base"
    return "$status"
}

_display_lib_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=sessions/xvfb.sh
. "$_display_lib_dir/sessions/xvfb.sh"
# shellcheck source=sessions/kwin.sh
. "$_display_lib_dir/sessions/kwin.sh"
# shellcheck source=sessions/kwin6.sh
. "$_display_lib_dir/sessions/kwin6.sh"
# shellcheck source=sessions/gnome.sh
. "$_display_lib_dir/sessions/gnome.sh"
# shellcheck source=sessions/sway.sh
. "$_display_lib_dir/sessions/sway.sh"
# shellcheck source=sessions/labwc.sh
. "$_display_lib_dir/sessions/labwc.sh"
