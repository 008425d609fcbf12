#!/usr/bin/env bash
# check-package.sh - builds the Debian package of the Linux edition and
# shows that it installs on a fresh Debian 12 and that tarvok starts there.
#
# Run by hand, as root (debootstrap, chroot and mount need it); it is not
# part of tools/test.sh or CI.  The first run downloads a minimal Debian 12
# (bookworm, minbase) into build/chroot/base with debootstrap, installing
# debootstrap first if it is missing; later runs reuse it.  Each run copies
# it to build/chroot/run, a fresh system, and there:
#   apt-get install -y ./tarvok_<version>_amd64.deb
# pulls in the package's dependencies (GTK 3, libXtst, a CJK font), then
# tarvok is started inside on a private X display of the host, whose
# socket is shared with a bind mount.  Its window must appear, with its
# title, class and icon; tarvok is then ended again.  The last line says
# PASS or FAIL.  Downloaded packages are kept in build/chroot/apt-cache.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

say() { echo "check-package: $*" >&2; }
fail() { echo "check-package: FAIL: $*"; exit 1; }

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
say "built $deb"

base=$root/build/chroot/base
run=$root/build/chroot/run
cache=$root/build/chroot/apt-cache
mounts=()
tarvok_pid=
. "$root/tools/display-lib.sh"

# Unmounts everything under the run folder; refuses to go on otherwise,
# since removing the folder would then remove the host's files.
unmount_run() {
    local i
    for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
        umount "${mounts[$i]}" 2>/dev/null || umount -l "${mounts[$i]}"
    done
    mounts=()
    if grep -q " $run/" /proc/mounts; then
        echo "check-package: FAIL: something is still mounted under $run" >&2
        return 1
    fi
}
cleanup() {
    set +e      # go through all of it, whatever has already ended
    [ -n "$tarvok_pid" ] && kill "$tarvok_pid" 2>/dev/null && wait "$tarvok_pid" 2>/dev/null
    display_stop_all
    unmount_run
}
trap cleanup EXIT
bind() {    # bind HOST_PATH PATH_IN_CHROOT
    mkdir -p "$run$2"
    mount --bind "$1" "$run$2"
    mounts+=("$run$2")
}

if [ ! -x "$base/usr/bin/apt-get" ]; then
    say "making a minimal Debian 12 in $base (downloads about 40 MB, a few minutes)"
    rm -rf "$base"
    debootstrap --variant=minbase bookworm "$base" http://deb.debian.org/debian >&2
fi

say "copying it to a fresh $run"
unmount_run
rm -rf "$run"
cp -a "$base" "$run"
mkdir -p "$cache"
bind /proc /proc
bind /dev /dev
bind "$cache" /var/cache/apt/archives
cp /etc/resolv.conf "$run/etc/resolv.conf"
cp "$deb" "$run/tmp/"

say "installing $(basename "$deb") with apt-get"
chroot "$run" apt-get update -q >&2
chroot "$run" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -q "./tmp/$(basename "$deb")" >&2 ||
    fail "apt-get could not install the package"
chroot "$run" dpkg -s tarvok | grep -q '^Status: install ok installed' || fail "tarvok is not installed"
chroot "$run" dpkg -s fonts-wqy-microhei >/dev/null 2>&1 || say "note: the recommended CJK font was not installed"

display_start display || fail "no X display for the chroot"
bind /tmp/.X11-unix /tmp/.X11-unix

say "starting tarvok in the chroot on display $display"
chroot "$run" env DISPLAY="$display" NO_AT_BRIDGE=1 HOME=/root /usr/bin/tarvok \
    >"$root/build/chroot/tarvok.log" 2>&1 &
tarvok_pid=$!
window=
for _ in $(seq 100); do
    window=$(DISPLAY=$display xwininfo -root -tree 2>/dev/null | awk '/"Tarvok": \(/ { print $1; exit }')
    [ -n "$window" ] && break
    kill -0 "$tarvok_pid" 2>/dev/null || break
    sleep 0.1
done
[ -n "$window" ] || fail "no tarvok window appeared ($(tr '\n' ' ' <"$root/build/chroot/tarvok.log"))"
props=$(DISPLAY=$display xprop -id "$window" WM_CLASS _NET_WM_ICON)
grep -q '"tarvok", "Tarvok"' <<<"$props" || fail "the window's class is not tarvok/Tarvok"
grep -q '_NET_WM_ICON(CARDINAL)' <<<"$props" || fail "the window has no icon"
sleep 0.5
DISPLAY=$display import -window "$window" "$root/build/chroot/screenshot.png"

kill -TERM "$tarvok_pid"
status=0
wait "$tarvok_pid" || status=$?
tarvok_pid=
[ "$status" -eq 0 ] || fail "tarvok ended with status $status on SIGTERM"
echo "check-package: PASS: $(basename "$deb") installs on a fresh Debian 12 and tarvok shows its window (screenshot: build/chroot/screenshot.png)"
