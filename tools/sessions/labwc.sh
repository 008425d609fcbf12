# sessions/labwc.sh - a headless labwc session (wlroots, with Xwayland);
# sourced by tools/display-lib.sh.  labwc 0.8 runs in the Debian 13 chroot
# of tests/wayland/kde6-chroot.sh.
#
#   labwc_session_run COMMAND [ARG...]   runs COMMAND inside a private
#                                        headless labwc session and returns
#                                        its exit status; 1 if the session
#                                        did not start
#
# COMMAND sees WAYLAND_DISPLAY, DISPLAY (Xwayland, started by labwc on the
# first X client), LABWC_PID, and what every wlroots session of
# display-lib.sh gives (wlr_session_exec: a private session bus, a fresh
# HOME and XDG folders, SESSION_LOG, an empty XDG_DESKTOP_PORTAL_DIR).
# rc.xml is as tarvok's README tells a labwc player: Alt+V bound,
# `<keybind key="A-v"><action name="Execute" command="$LABWC_TARVOK --toggle"/></keybind>`
# (LABWC_TARVOK, default `tarvok`), and labwc's Alt+click and Alt+drag on
# windows cleared, which would take a button tarvok presses while the
# player still holds Alt.  No other key is bound (labwc's default key
# bindings come only with an rc.xml that binds none); its other mouse
# bindings stay.  Keyboard repeat, a held binding's too, follows
# WAYLAND_REPEAT_DELAY (ms, default 600) and WAYLAND_REPEAT_RATE (per
# second, default 25); COMMAND sees both.  Windows titled game_* go full
# screen.  The screen is wlroots' headless output, 1280x720: labwc has no
# setting for its size.
#
# Run as root, the session and COMMAND run as the user tarvoktest, as they
# do on Sway, so COMMAND's files must be readable by it.
# wlr_base comes from wlr_session_prepare (display-lib.sh).
# shellcheck disable=SC2154
labwc_session_run() {
    wlr_session_prepare labwc "$1" || return 1
    export WAYLAND_REPEAT_DELAY=${WAYLAND_REPEAT_DELAY:-600} WAYLAND_REPEAT_RATE=${WAYLAND_REPEAT_RATE:-25}
    local tarvok=${LABWC_TARVOK:-tarvok}
    # An attribute value: &, < and " escaped.
    tarvok=$(printf '%s' "$tarvok" | sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/"/\&quot;/g')
    mkdir -p "$wlr_base/config/labwc"
    cat >"$wlr_base/config/labwc/rc.xml" <<CONFIG
<?xml version="1.0"?>
<labwc_config>
  <focus><followMouse>no</followMouse></focus>
  <keyboard>
    <repeatRate>$WAYLAND_REPEAT_RATE</repeatRate>
    <repeatDelay>$WAYLAND_REPEAT_DELAY</repeatDelay>
    <keybind key="A-v"><action name="Execute" command="$tarvok --toggle"/></keybind>
  </keyboard>
  <mouse>
    <default/>
    <context name="Frame">
      <mousebind button="A-Left" action="Press"><action name="None"/></mousebind>
      <mousebind button="A-Left" action="Drag"><action name="None"/></mousebind>
    </context>
  </mouse>
  <windowRules>
    <windowRule title="game_*"><action name="ToggleFullscreen"/></windowRule>
  </windowRules>
</labwc_config>
CONFIG
    # labwc runs its autostart with the session's environment once it
    # listens: that hands WAYLAND_DISPLAY, DISPLAY and LABWC_PID out.
    printf 'env >%q && mv %q %q\n' "$wlr_base/env.new" "$wlr_base/env.new" "$wlr_base/env" \
        >"$wlr_base/config/labwc/autostart"
    XDG_CURRENT_DESKTOP=labwc:wlroots wlr_session_exec labwc labwc -- "$@"
}
