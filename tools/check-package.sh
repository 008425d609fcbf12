#!/usr/bin/env bash
# check-package.sh [RELEASE] - builds the Debian package of the Linux
# edition and shows that it installs on a fresh Debian RELEASE, that tarvok
# starts there and that Alt+V holds and releases the button.
#
#   RELEASE   bookworm (Debian 12, the default) or trixie (Debian 13)
#
# Run by hand, as root (debootstrap, chroot and mount need it); it is not
# part of tools/test.sh or CI.  The first run for a release downloads a
# minimal Debian (minbase) into build/chroot-RELEASE/base with debootstrap,
# installing debootstrap first if it is missing; later runs reuse it and
# never change it.  Each run copies it to build/chroot-RELEASE/run, a clean
# system whatever the run before left there, and there:
#   apt-get install -y ./tarvok_<version>_amd64.deb
# pulls in the package's dependencies (GTK 3, libXtst, a CJK font; on
# trixie the 64-bit time_t libraries such as libgtk-3-0t64, which provide
# the old names the package asks for).  The GTK and GLib libraries apt
# chose are listed.  Then tarvok is started inside on a private Xvfb display
# of the host (tools/display-lib.sh), whose socket is shared with a bind
# mount.  Its window must appear, with its title, class and icon.  The
# checking programs run on the host: game_x11 watches the first button
# while press_altv presses Alt+V; the button must go down, stay down, and
# come up at the next Alt+V.  tarvok is then ended with SIGTERM and must
# exit cleanly.  The last line says PASS or FAIL.  Everything is unmounted
# on every way out.  Logs, the screenshot and the downloaded packages
# (apt-cache) are kept in build/chroot-RELEASE.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

usage() {
    echo "usage: tools/check-package.sh [bookworm|trixie]   (default: bookworm)" >&2
    exit 2
}
[ $# -le 1 ] || usage
release=${1:-bookworm}
case $release in
bookworm) debian="Debian 12" ;;
trixie) debian="Debian 13" ;;
*) usage ;;
esac

say() { echo "check-package: $*" >&2; }
fail() { echo "check-package: FAIL ($release): $*"; exit 1; }

[ "$(id -u)" -eq 0 ] || fail "run as root (debootstrap and chroot need it)"
command -v debootstrap >/dev/null || {
    say "installing debootstrap"
    apt-get update -q >&2
    apt-get install -y -q debootstrap >&2
}

say "building the package"
tools/build.sh linux >&2 || fail "the build failed"
rm -f build/linux/tarvok_*_amd64.deb
(cd build/linux && cpack >&2) || fail "cpack could not make the package"
deb=$(ls build/linux/tarvok_*_amd64.deb)
say "built $deb: $(dpkg-deb -f "$deb" Depends)"

here=$root/build/chroot-$release
base=$here/base
run=$here/run
cache=$here/apt-cache
tarvok_pid= game_pid=
source tools/display-lib.sh

# Unmounts everything under DIR, deepest first; status 1 if something
# stays, since removing DIR would then remove the host's files.
unmount_under() {
    local dir=$1 point
    for point in $(awk -v d="$dir/" 'index($2, d) == 1 { print $2 }' /proc/mounts | sort -r); do
        umount "$point" 2>/dev/null || umount -l "$point"
    done
    if awk -v d="$dir/" 'index($2, d) == 1 { found = 1 } END { exit !found }' /proc/mounts; then
        echo "check-package: FAIL ($release): something is still mounted under $dir" >&2
        return 1
    fi
}
cleanup() {
    set +e      # go through all of it, whatever has already ended
    local pid
    for pid in $tarvok_pid $game_pid; do
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    display_stop_all
    unmount_under "$run"
    unmount_under "$base.new"
}
trap cleanup EXIT
# A signal ends the run through the EXIT trap too.
trap 'exit 130' INT
trap 'exit 143' TERM HUP
bind() {    # bind HOST_PATH PATH_IN_CHROOT
    mkdir -p "$run$2"
    mount --bind "$1" "$run$2"
}

# Made aside and moved into place once complete, so that an interrupted
# debootstrap is never taken for a system.
if [ ! -d "$base" ]; then
    say "making a minimal $debian in $base (downloads about 40 MB, a few minutes)"
    unmount_under "$base.new" || exit 1
    rm -rf "$base.new"
    mkdir -p "$here"
    debootstrap --variant=minbase "$release" "$base.new" http://deb.debian.org/debian >&2 ||
        fail "debootstrap could not make $release"
    mv "$base.new" "$base"
fi

say "copying it to a fresh $run"
unmount_under "$run" || exit 1
rm -rf "$run"
cp -a "$base" "$run"
mkdir -p "$cache"
bind /proc /proc
bind /dev /dev
bind "$cache" /var/cache/apt/archives
cp /etc/resolv.conf "$run/etc/resolv.conf"
cp "$deb" "$run/tmp/"

say "installing $(basename "$deb") with apt-get (log: $here/apt.log)"
chroot "$run" apt-get update -q >"$here/apt.log" 2>&1 || fail "apt-get update failed (see $here/apt.log)"
chroot "$run" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -q "./tmp/$(basename "$deb")" >>"$here/apt.log" 2>&1 ||
    fail "apt-get could not install the package (see $here/apt.log)"
chroot "$run" dpkg -s tarvok | grep -q '^Status: install ok installed' || fail "tarvok is not installed"
chroot "$run" dpkg -s fonts-wqy-microhei >/dev/null 2>&1 || say "note: the recommended CJK font was not installed"
say "GTK and GLib as installed on $release:"
chroot "$run" dpkg-query -W -f='    ${db:Status-Abbrev} ${Package} ${Version}  Provides: ${Provides}\n' \
    'libgtk-3-0*' 'libglib2.0-0*' 'libgdk-pixbuf-2.0-0*' >&2

display_start display || fail "no Xvfb display"
bind /tmp/.X11-unix /tmp/.X11-unix
export DISPLAY=$display

say "starting tarvok in the chroot on display $display"
chroot "$run" env DISPLAY="$display" NO_AT_BRIDGE=1 HOME=/root /usr/bin/tarvok \
    >"$here/tarvok.log" 2>&1 &
tarvok_pid=$!
window=
for _ in $(seq 100); do
    window=$(xwininfo -root -tree 2>/dev/null | awk '/"Tarvok": \(/ { print $1; exit }')
    [ -n "$window" ] && break
    kill -0 "$tarvok_pid" 2>/dev/null || break
    sleep 0.1
done
[ -n "$window" ] || fail "no tarvok window appeared ($(tr '\n' ' ' <"$here/tarvok.log"))"
props=$(xprop -id "$window" WM_CLASS _NET_WM_ICON)
grep -q '"tarvok", "Tarvok"' <<<"$props" || fail "the window's class is not tarvok/Tarvok"
grep -q '_NET_WM_ICON(CARDINAL)' <<<"$props" || fail "the window has no icon"
sleep 0.5
import -window "$window" "$here/screenshot.png"

# game_x11 prints a line for each change of the button it sees: "core" for
# its window's ButtonPress/ButtonRelease, "poll" for the pointer state it
# reads every frame.  Its window is at the top left, clear of tarvok's.
game_log=$here/game.log
build/linux/game_x11 --geometry 300x200+20+20 >"$game_log" 2>&1 &
game_pid=$!
wait_for_line() {   # wait_for_line PATTERN: true once game.log has it
    for _ in $(seq 100); do
        grep -q "$1" "$game_log" && return 0
        sleep 0.05
    done
    return 1
}
wait_for_line '^ready' || fail "game_x11 did not open ($(tr '\n' ' ' <"$game_log"))"
build/linux/press_altv 120 120 || fail "press_altv could not press Alt+V"
wait_for_line '^core press' || fail "Alt+V pressed no button ($(tr '\n' ' ' <"$game_log"))"
wait_for_line '^poll press' || fail "the pointer state never showed the button down"
sleep 0.5
! grep -q 'release' "$game_log" || fail "the button did not stay down ($(tr '\n' ' ' <"$game_log"))"
say "Alt+V: button 1 down and held for 0.5 s"
build/linux/press_altv || fail "press_altv could not press Alt+V"
wait_for_line '^core release' || fail "the second Alt+V released nothing ($(tr '\n' ' ' <"$game_log"))"
wait_for_line '^poll release' || fail "the pointer state never showed the button up"
for way in core poll; do
    seen=$(awk -v w="$way" '$1 == w { printf "%s ", $2 }' "$game_log")
    [ "$seen" = "press release " ] || fail "$way saw: $seen"
done
say "Alt+V again: button 1 released (core and poll each saw one press, one release)"

kill -TERM "$tarvok_pid"
status=0
wait "$tarvok_pid" || status=$?
tarvok_pid=
[ "$status" -eq 0 ] || fail "tarvok ended with status $status on SIGTERM"
echo "check-package: PASS: $(basename "$deb") installs on a fresh $debian ($release), tarvok shows its window and Alt+V holds and releases the button (screenshot: $here/screenshot.png)"
