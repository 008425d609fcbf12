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
