# sessions/sway.sh - a headless Sway session (wlroots, with Xwayland);
# sourced by tools/display-lib.sh.
#
#   sway_session_run COMMAND [ARG...]   runs COMMAND inside a private
#                                       headless Sway session and returns
#                                       its exit status; 1 if the session
#                                       did not start
#
# COMMAND sees WAYLAND_DISPLAY, DISPLAY (Xwayland, started by Sway on the
# first X client), SWAYSOCK, and what every wlroots session of
# display-lib.sh gives (wlr_session_exec: a private session bus, a fresh
# HOME and XDG folders, SESSION_LOG, an empty XDG_DESKTOP_PORTAL_DIR).
# Alt+V is bound as a player would bind it:
# `bindsym --no-repeat Mod1+v exec $SWAY_TARVOK --toggle` (SWAY_TARVOK,
# default `tarvok`).  Keyboard repeat follows WAYLAND_REPEAT_DELAY (ms,
# default 600) and WAYLAND_REPEAT_RATE (per second, default 25); COMMAND
# sees both.  Windows titled game_* go full screen, tarvok's floats.
#
# Sway refuses to run as root: run as root, the session and COMMAND run as
# the user tarvoktest (made here if missing), so COMMAND's files must be
# readable by it.
# wlr_base comes from wlr_session_prepare (display-lib.sh).
# shellcheck disable=SC2154
sway_session_run() {
    wlr_session_prepare sway "$1" || return 1
    export WAYLAND_REPEAT_DELAY=${WAYLAND_REPEAT_DELAY:-600} WAYLAND_REPEAT_RATE=${WAYLAND_REPEAT_RATE:-25}
    cat >"$wlr_base/config/sway" <<CONFIG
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
exec env >$wlr_base/env.new && mv $wlr_base/env.new $wlr_base/env
CONFIG
    XDG_CURRENT_DESKTOP=sway SESSION_READY='swaymsg -t get_version' \
        wlr_session_exec sway sway -c "$wlr_base/config/sway" -- "$@"
}
