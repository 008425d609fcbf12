#!/usr/bin/env bash
# Measures the Linux edition against bare references on GNOME Shell 48 and
# prints a Markdown table for the README on stdout; progress goes to stderr.
#   bench/wayland/run_bench_gnome.sh           the full run
#   bench/wayland/run_bench_gnome.sh --short   a short one
# Settings as bench/wayland/run_bench.sh's (WAYLAND_PRESSES, WAYLAND_ROUNDS,
# WAYLAND_STARTS, WAYLAND_IDLE_SECONDS).  Inside the Debian 13 chroot of
# tests/wayland/kde6-chroot.sh (needs root), each part in a headless GNOME
# session of its own (tools/sessions/gnome.sh):
#   1. start-up and memory of tarvok (installed, approved in the warm-up)
#      and a bare GTK window (bench/linux/reference_gtk.c);
#   2. Alt+V typed through mutter's input API to a native Wayland game
#      seeing the press: tarvok's portal way and the bare portal program
#      (bench/linux/reference_portal.c, with tarvok's app ID), interleaved
#      in every round.
# Needs tools/build.sh linux first.  Figures only: nothing is judged; exit
# status 1 if some figure could not be measured.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
if [ -z "${TARVOK_IN_GNOME_CHROOT:-}" ]; then
    export TARVOK_IN_GNOME_CHROOT=1
    exec "$root/tests/wayland/kde6-chroot.sh" run "$root/bench/wayland/run_bench_gnome.sh" "$@"
fi
cd "$root"

say() { echo "run_bench gnome: $*" >&2; }

PRESSES=${WAYLAND_PRESSES:-600} ROUNDS=${WAYLAND_ROUNDS:-5}
STARTS=${WAYLAND_STARTS:-5} IDLE=${WAYLAND_IDLE_SECONDS:-10}
if [ "${1:-}" = --short ]; then
    PRESSES=${WAYLAND_PRESSES:-100} ROUNDS=${WAYLAND_ROUNDS:-3}
    STARTS=${WAYLAND_STARTS:-2} IDLE=${WAYLAND_IDLE_SECONDS:-3}
fi

build=${TARVOK_LINUX_BUILD:-$root/build/linux}
tarvok=$build/tarvok
# shellcheck source=../../tools/display-lib.sh
source "$root/tools/display-lib.sh"

out=$(mktemp)
trap 'rm -f "$out"' EXIT
export NO_AT_BRIDGE=1 LANG=C.UTF-8 TARVOK_SOURCE=$root TARVOK_BIN=$tarvok
driver=$build/wbench_driver
status=0

say "start-up in a headless GNOME Shell: $STARTS starts a program in each of $ROUNDS rounds"
gnome_session_run "$driver" startup --mapped gnome \
    --starts "$STARTS" --rounds "$ROUNDS" --idle-seconds "$IDLE" \
    tarvok-gnome Tarvok "GDK_BACKEND=wayland $tarvok" \
    gtk-gnome TarvokReference "GDK_BACKEND=wayland $build/reference_gtk" >>"$out" || status=$?

say "Alt+V in a headless GNOME Shell: $PRESSES presses a program in $ROUNDS rounds"
game="SDL_VIDEODRIVER=wayland $build/game_sdl --fullscreen"
gnome_session_run "$driver" press --desktop gnome --presses "$PRESSES" --rounds "$ROUNDS" \
    tarvok-gnome-portal "$tarvok --portal" Tarvok "$game" game_sdl sdl_event sdl_motion \
    reference-gnome-portal "$build/reference_portal" - "$game" game_sdl sdl_event sdl_motion \
    >>"$out" || status=$?
[ "$status" -eq 0 ] || say "the driver reported a failure ($status)"

cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
version() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null; }
python3 bench/wayland/report.py --gnome "$out" \
    "Measured $(date -u '+%Y-%m-%d %H:%M UTC') on $(uname -m), ${cpu:-unknown CPU} ($(nproc) CPUs), load $(cut -d' ' -f1 /proc/loadavg);" \
    "gnome-shell $(version gnome-shell) headless (software rendering), xdg-desktop-portal $(version xdg-desktop-portal)," \
    "xdg-desktop-portal-gnome $(version xdg-desktop-portal-gnome); each pair interleaved in $ROUNDS rounds." || status=1
exit "$status"
