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
#
# Nothing else starts Xvfb, KWin, GNOME Shell or Sway.

# What the desktop session starters share, for their private session bus:
#   session_services DIR NAME...   links the system's session services into
#                                  DIR, but those whose file names match a
#                                  NAME (a glob)
#   session_bus_conf FILE SOCKET [SERVICE_DIR]
#                                  writes a session bus configuration that
#                                  listens on SOCKET and starts the services
#                                  in SERVICE_DIR (without: the standard ones)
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
