#!/usr/bin/env bash
# kde6-chroot.sh - today's desktops for the wayland stage, KDE 6 and GNOME 48
# side by side in one Debian 13 (trixie) chroot on this Debian 12 machine
# (the name is from when it held KDE alone; other scripts call it by it).
#
#   tests/wayland/kde6-chroot.sh make             makes the chroot (once)
#   tests/wayland/kde6-chroot.sh run COMMAND...   runs COMMAND inside it
#
# The chroot lives in build/kde6-trixie (KDE6_CHROOT overrides).  It is made
# once per machine: debootstrap, then the packages below; the stamp file is
# written last and lists them, so an interrupted make starts again and a
# longer list only installs what is new.  "run" makes it first if needed.
#
# COMMAND runs as root inside the chroot with /proc, /dev, /dev/pts and
# /dev/shm bound in, a fresh /tmp, the repository at its own path
# read-only and its build/linux writable (test programs, their output); of
# the environment only TARVOK_*, GTEST_*, WAYLAND_REPEAT_* and the Wayland
# benchmark's settings go in.  The
# mounts are made in a mount namespace of this script's own, so nothing
# outside sees them (an interrupted run leaves none behind either), and
# they are taken down on every way out.  One run at a time per chroot.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
chroot_dir=${KDE6_CHROOT:-$root/build/kde6-trixie}
stamp=$chroot_dir/.tarvok-kde6-stamp
mirror=${KDE6_MIRROR:-http://deb.debian.org/debian}

# What a headless KWin 6 session with the real portals needs on a minimal
# system (kwin-common has KWin's screen-cast and EIS plugins, without which
# RemoteDesktop sessions fail); what a headless GNOME Shell 48 session with
# its portals needs (dconf keeps its settings; gnome-settings-daemon's
# media-keys plugin serves custom shortcuts); Sway 1.10 and labwc (the
# wlroots way; swaymsg comes with sway, setpriv and useradd with the base
# system, for the unprivileged user Sway wants); plus the run-time
# libraries of the host-built test programs (the drivers, tarvok, the
# game-like clients, the references) and python3-gi for the stand-in portal.
KDE6_PACKAGES=(
    kwin-wayland kwin-common xwayland xdg-desktop-portal xdg-desktop-portal-kde
    qt6-wayland dbus dbus-bin dbus-daemon libglib2.0-bin libcap2-bin
    libgtk-3-0t64 libsdl2-2.0-0 libxtst6 libxi6 python3-gi gir1.2-glib-2.0
    gnome-shell xdg-desktop-portal-gnome dconf-cli dconf-service
    gsettings-desktop-schemas gnome-settings-daemon
    sway labwc libxkbcommon0 libwayland-client0
)

# The dialog in which KDE 6 asks the user before a program may control the
# pointer is plasma-workspace's, and that package brings a whole Plasma
# desktop (some 260 packages): only the dialog's four pieces are taken
# from it and its data package.
KDE6_DIALOG_PATHS=(
    usr/lib/x86_64-linux-gnu/qt6/qml/org/kde/plasma/workspace/dialogs
    usr/lib/x86_64-linux-gnu/qt6/qml/org/kde/plasma/lookandfeel
    usr/lib/x86_64-linux-gnu/qt6/plugins/kf6/packagestructure/plasma_lookandfeel.so
    usr/share/plasma/look-and-feel/org.kde.breeze.desktop
)

usage() {
    echo "usage: $0 make | run COMMAND [ARG...]" >&2
    exit 2
}

# --- Mounts (inside this script's private mount namespace) -------------------
mounted=()
bind() { # SOURCE TARGET [ro]
    mkdir -p "$2"
    mount --bind "$1" "$2"
    mounted+=("$2")
    [ "${3:-}" = ro ] && mount -o remount,bind,ro "$2"
    return 0
}

# Processes still inside the chroot (a bus daemon its session left behind,
# say) keep the mounts busy: they were started by this run, so they go.
stop_leftovers() {
    local found
    # One find rather than a readlink a process: forks are slow on a busy machine.
    found=($(find /proc -mindepth 2 -maxdepth 2 -name root -lname "$chroot_dir" 2>/dev/null | cut -d/ -f3)) || true
    [ ${#found[@]} -eq 0 ] && return 0
    echo "kde6-chroot: stopping leftovers ${found[*]}" >&2
    kill "${found[@]}" 2>/dev/null || true
    sleep 1
    kill -9 "${found[@]}" 2>/dev/null || true
}

unmount_all() {
    local i
    stop_leftovers
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
        umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" ||
            echo "kde6-chroot: could not unmount ${mounted[i]}" >&2
    done
    mounted=()
}

mount_all() {
    trap unmount_all EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    trap 'exit 129' HUP
    bind /proc "$chroot_dir/proc"
    bind /dev "$chroot_dir/dev"
    bind /dev/pts "$chroot_dir/dev/pts"
    bind /dev/shm "$chroot_dir/dev/shm"
    # The repository at its own path, so that paths built into the test
    # programs and given on the command line mean the same inside.
    if [ "${1:-}" = with-repo ]; then
        # A /tmp of the run's own, with the directory for X sockets that a
        # booted system makes (KWin starts no Xwayland without it).
        mount -t tmpfs -o mode=1777 tarvok-tmp "$chroot_dir/tmp"
        mounted+=("$chroot_dir/tmp")
        install -d -m 1777 "$chroot_dir/tmp/.X11-unix"
        # And a /run of its own: package scripts leave /run/systemd/seats
        # behind, and GNOME Shell then looks for a logind that is not there.
        mount -t tmpfs -o mode=0755 tarvok-run "$chroot_dir/run"
        mounted+=("$chroot_dir/run")
        # GNOME Shell reads its own cgroup under /sys to learn that no
        # systemd started it; without /sys it fails to set up Xwayland.
        [ -n "${TARVOK_IN_GNOME_CHROOT:-}" ] && bind /sys "$chroot_dir/sys" ro
        bind "$root" "$chroot_dir$root" ro
        # Writable inside: the programs' build (their logs land there) and
        # the test run's reports.
        mkdir -p "$root/build/linux" "$root/build/test-logs"
        bind "$root/build/linux" "$chroot_dir$root/build/linux"
        bind "$root/build/test-logs" "$chroot_dir$root/build/test-logs"
    fi
}

in_chroot() {
    # A clean environment: the host's session must not leak in; the test
    # stage's own settings do.
    local name passed=()
    for name in $(compgen -v); do
        case "$name" in
        TARVOK_* | WAYLAND_REPEAT_* | WAYLAND_PRESSES | WAYLAND_ROUNDS | WAYLAND_STARTS | WAYLAND_IDLE_SECONDS | \
            GTEST_*) passed+=("$name=${!name}") ;;
        esac
    done
    # In the folder the command was given in where it is there too, so that
    # relative paths (a test report's, say) mean the same inside.
    local dir=/
    [ -d "$chroot_dir$PWD" ] && dir=$PWD
    chroot "$chroot_dir" /usr/bin/env -i -C "$dir" \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        HOME=/root LANG=C.UTF-8 TERM="${TERM:-dumb}" DEBIAN_FRONTEND=noninteractive \
        "${passed[@]}" "$@"
}

# --- Making it -----------------------------------------------------------------
make_chroot() {
    local want
    want=$(printf '%s\n' "${KDE6_PACKAGES[@]}" "${KDE6_DIALOG_PATHS[@]}")
    if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
        return 0
    fi
    local start=$SECONDS
    if [ ! -f "$stamp" ]; then
        # No stamp: nothing in the directory can be trusted.
        if [ -e "$chroot_dir" ]; then
            echo "kde6-chroot: removing an unfinished $chroot_dir"
            rm -rf --one-file-system "$chroot_dir"
        fi
        echo "kde6-chroot: debootstrap trixie into $chroot_dir"
        mkdir -p "$(dirname "$chroot_dir")"
        nice -n 10 debootstrap --variant=minbase trixie "$chroot_dir" "$mirror" >"$chroot_dir.debootstrap.log" 2>&1 || {
            echo "kde6-chroot: debootstrap failed; see $chroot_dir.debootstrap.log" >&2
            tail -n 20 "$chroot_dir.debootstrap.log" >&2
            return 1
        }
        echo "kde6-chroot: debootstrap took $((SECONDS - start)) s"
    fi
    rm -f "$stamp"
    mount_all
    in_chroot nice -n 10 apt-get update -q
    in_chroot nice -n 10 apt-get install -y -q --no-install-recommends "${KDE6_PACKAGES[@]}"
    # shellcheck disable=SC2016
    in_chroot bash -euc 'dir=$(mktemp -d); chmod 755 "$dir"; cd "$dir"  # readable by the _apt user
        apt-get download -q plasma-workspace plasma-workspace-data
        for deb in *.deb; do dpkg-deb -x "$deb" tree; done
        for path in "$@"; do mkdir -p "/${path%/*}"; rm -rf "/$path"; cp -a "tree/$path" "/$path"; done
        rm -rf "$dir"' - "${KDE6_DIALOG_PATHS[@]}"
    in_chroot apt-get clean
    unmount_all
    trap - EXIT INT TERM HUP
    printf '%s\n' "$want" >"$stamp"
    echo "kde6-chroot: ready in $((SECONDS - start)) s ($(du -sh --one-file-system "$chroot_dir" | cut -f1))"
}

[ $# -ge 1 ] || usage
[ "$(id -u)" -eq 0 ] || { echo "kde6-chroot: needs root (debootstrap, mount, chroot)" >&2; exit 1; }

# Every mount below happens in a mount namespace of this script's own.
if [ -z "${KDE6_IN_NAMESPACE:-}" ]; then
    command -v debootstrap >/dev/null || { echo "kde6-chroot: no debootstrap (tools/setup.sh installs it)" >&2; exit 1; }
    mkdir -p "$(dirname "$chroot_dir")"
    # One run at a time: two would share the chroot's /tmp and display names.
    exec 9>"$chroot_dir.lock"
    flock 9
    KDE6_IN_NAMESPACE=1 exec unshare --mount --propagation private "$0" "$@"
fi

case "$1" in
make)
    make_chroot
    ;;
run)
    shift
    [ $# -ge 1 ] || usage
    make_chroot
    mount_all with-repo
    # In the background, so that a signal to this script is handled at once
    # (the exit trap then stops what still runs inside and unmounts).
    status=0
    in_chroot "$@" <&0 &
    wait $! || status=$?
    exit "$status"
    ;;
*) usage ;;
esac
