#!/usr/bin/env bash
# Measures the Linux edition against bare references on X11 and Wayland and
# prints a Markdown table for the README on stdout; progress goes to stderr.
#   bench/wayland/run_bench.sh           the full run (15 minutes on 2 busy CPUs)
#   bench/wayland/run_bench.sh --short   a short one (4 to 7 minutes there; a
#                                        press block that fails costs 30 s)
# Settings: WAYLAND_PRESSES (a program, over the rounds), WAYLAND_ROUNDS,
# WAYLAND_STARTS (a program and round), WAYLAND_IDLE_SECONDS.
#   1. start-up and memory of tarvok and a bare GTK window
#      (bench/linux/reference_gtk.c): on Xvfb, then in a headless KWin;
#   2. in a headless KWin, Alt+V sent through the driver's own RemoteDesktop
#      keyboard to a game seeing the press: tarvok's portal way and the bare
#      portal program (bench/linux/reference_portal.c) to a native Wayland
#      game, tarvok --x11 and bare Xlib (reference_x11) to an X game under
#      Xwayland; the four interleaved in every round.
# Programs come from TARVOK_LINUX_BUILD (default build/linux, built here if
# something is missing); TARVOK_BIN is the tarvok measured.  The headless
# KWin is tools/display-lib.sh's wayland_session_run (DISPLAY_LIB names
# another copy of that file).  Figures only: nothing is judged; exit status
# 1 if some figure could not be measured.  bench/wayland/report.py computes
# the figures from wbench_driver's lines.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"

say() { echo "run_bench wayland: $*" >&2; }

PRESSES=${WAYLAND_PRESSES:-600} ROUNDS=${WAYLAND_ROUNDS:-5}
STARTS=${WAYLAND_STARTS:-5} IDLE=${WAYLAND_IDLE_SECONDS:-10}
if [ "${1:-}" = --short ]; then
    PRESSES=${WAYLAND_PRESSES:-100} ROUNDS=${WAYLAND_ROUNDS:-3}
    STARTS=${WAYLAND_STARTS:-2} IDLE=${WAYLAND_IDLE_SECONDS:-3}
fi

build=${TARVOK_LINUX_BUILD:-$root/build/linux}
tarvok=${TARVOK_BIN:-$build/tarvok}
targets=(tarvok reference_gtk reference_x11 reference_portal wbench_driver game_sdl game_x11)
if [ -z "${TARVOK_LINUX_BUILD:-}" ]; then
    for t in "${targets[@]}"; do
        [ -x "$build/$t" ] || { say "building preset linux ($t is missing)"; tools/build.sh linux >&2; break; }
    done
fi

# shellcheck source=../../tools/display-lib.sh
source "${DISPLAY_LIB:-$root/tools/display-lib.sh}"
declare -F wayland_session_run >/dev/null || { say "no wayland_session_run in the display library"; exit 1; }

out=$(mktemp)
logs=$(mktemp -d)
trap 'display_stop_all; rm -rf "$out" "$logs"' EXIT
export NO_AT_BRIDGE=1 LANG=C.UTF-8
driver=$build/wbench_driver
status=0

say "start-up on Xvfb: $STARTS starts a program in each of $ROUNDS rounds"
display_start x11_display
# A private session bus, as every desktop has: without one, a program that
# asks GIO for the session bus has dbus-launch start a bus daemon on the X
# display (which outlives the run) and pays that in its start-up.
DISPLAY=$x11_display WAYLAND_DISPLAY='' dbus-run-session -- "$driver" startup --mapped x11 \
    --starts "$STARTS" --rounds "$ROUNDS" --idle-seconds "$IDLE" \
    tarvok-x11 Tarvok "GDK_BACKEND=x11 $tarvok" \
    gtk-x11 TarvokReference "GDK_BACKEND=x11 $build/reference_gtk" >>"$out" || status=$?
display_stop_all

# KWin's log goes there (display_start would misname Xvfb's log with it set).
export DISPLAY_LOG_DIR=$logs
say "start-up in a headless KWin"
wayland_session_run "$driver" startup --mapped kwin \
    --starts "$STARTS" --rounds "$ROUNDS" --idle-seconds "$IDLE" \
    tarvok-wayland Tarvok "GDK_BACKEND=wayland $tarvok" \
    gtk-wayland TarvokReference "GDK_BACKEND=wayland $build/reference_gtk" >>"$out" || status=$?

say "Alt+V in a headless KWin: $PRESSES presses a program in $ROUNDS rounds"
wayland_game="SDL_VIDEODRIVER=wayland $build/game_sdl --fullscreen"
x11_game="-WAYLAND_DISPLAY $build/game_x11 --geometry 1024x768+0+0"
wayland_session_run "$driver" press --presses "$PRESSES" --rounds "$ROUNDS" \
    tarvok-portal "$tarvok --portal" Tarvok "$wayland_game" game_sdl sdl_event sdl_motion \
    reference-portal "$build/reference_portal" - "$wayland_game" game_sdl sdl_event sdl_motion \
    tarvok-xwayland "-WAYLAND_DISPLAY $tarvok --x11" Tarvok "$x11_game" game_x11 core motion \
    reference-xwayland "-WAYLAND_DISPLAY $build/reference_x11" TarvokReference "$x11_game" game_x11 core motion \
    >>"$out" || status=$?
[ "$status" -eq 0 ] || say "the driver reported a failure ($status)"

cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
version() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null; }
python3 bench/wayland/report.py "$out" \
    "Measured $(date -u '+%Y-%m-%d %H:%M UTC') on $(uname -m), ${cpu:-unknown CPU} ($(nproc) CPUs), load $(cut -d' ' -f1 /proc/loadavg);" \
    "Xvfb $(version xvfb) without a window manager, kwin-wayland $(version kwin-wayland) headless with Xwayland $(version xwayland)," \
    "xdg-desktop-portal-kde $(version xdg-desktop-portal-kde); each pair interleaved in $ROUNDS rounds." || status=1
exit "$status"
