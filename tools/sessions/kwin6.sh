# sessions/kwin6.sh - what KWin 6 needs beyond sessions/kwin.sh on a
# minimal system (the Debian 13 chroot of tests/wayland/kde6-chroot.sh);
# sourced by tools/display-lib.sh.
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
    session_services "$base/services" org.freedesktop.portal.Desktop.service \
        org.freedesktop.impl.portal.desktop.kde.service org.freedesktop.portal.Documents.service org.a11y.Bus.service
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
