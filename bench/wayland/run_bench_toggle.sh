#!/usr/bin/env bash
# Measures `tarvok --toggle` against a bare caller making the same D-Bus
# call (bench/linux/reference_toggle.c) and prints a Markdown table for the
# README on stdout; progress goes to stderr.
#   bench/wayland/run_bench_toggle.sh           the full run (about a minute)
#   bench/wayland/run_bench_toggle.sh --short   a short one (some 15 s)
# Settings: TOGGLE_CALLS (calls a program, over the rounds), TOGGLE_ROUNDS.
# On a private Xvfb with a private session bus one tarvok --x11 runs
# throughout, and wbench_driver toggles it with the two callers in turn
# (A B, B A, ...); a sample is the caller's spawn to exit.  Programs come
# from TARVOK_LINUX_BUILD (default build/linux, built here if something is
# missing); TARVOK_BIN is the tarvok measured, both as the running copy and
# as the caller.  Figures only: nothing is judged; exit status 1 if some
# figure could not be measured.  bench/wayland/report.py --toggle computes
# the figures.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"

say() { echo "run_bench toggle: $*" >&2; }

CALLS=${TOGGLE_CALLS:-500} ROUNDS=${TOGGLE_ROUNDS:-5}
if [ "${1:-}" = --short ]; then
    CALLS=${TOGGLE_CALLS:-120} ROUNDS=${TOGGLE_ROUNDS:-3}
fi

build=${TARVOK_LINUX_BUILD:-$root/build/linux}
tarvok=${TARVOK_BIN:-$build/tarvok}
targets=(tarvok reference_toggle wbench_driver)
if [ -z "${TARVOK_LINUX_BUILD:-}" ]; then
    for t in "${targets[@]}"; do
        [ -x "$build/$t" ] || { say "building preset linux ($t is missing)"; tools/build.sh linux >&2; break; }
    done
fi

# shellcheck source=../../tools/display-lib.sh
source "${DISPLAY_LIB:-$root/tools/display-lib.sh}"
out=$(mktemp)
trap 'display_stop_all; rm -f "$out"' EXIT
export NO_AT_BRIDGE=1 LANG=C.UTF-8
status=0

say "on Xvfb: $CALLS calls a program in $ROUNDS rounds"
display_start x11_display
# A private session bus: the calls' way to the running copy.
DISPLAY=$x11_display WAYLAND_DISPLAY='' dbus-run-session -- "$build/wbench_driver" toggle \
    --calls "$CALLS" --rounds "$ROUNDS" \
    "GDK_BACKEND=x11 $tarvok --x11" Tarvok org.tarvok.Tarvok \
    tarvok-toggle "$tarvok --toggle" \
    reference-toggle "$build/reference_toggle" >>"$out" || status=$?
display_stop_all
[ "$status" -eq 0 ] || say "the driver reported a failure ($status)"

cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
python3 bench/wayland/report.py --toggle "$out" \
    "Measured $(date -u '+%Y-%m-%d %H:%M UTC') on $(uname -m), ${cpu:-unknown CPU} ($(nproc) CPUs), load $(cut -d' ' -f1 /proc/loadavg);" \
    "Xvfb $(dpkg-query -W -f='${Version}' xvfb 2>/dev/null) without a window manager, dbus-daemon $(dpkg-query -W -f='${Version}' dbus-daemon 2>/dev/null);" \
    "the two callers interleaved in $ROUNDS rounds." || status=1
exit "$status"
