#!/usr/bin/env bash
# Measures Alt+V on Sway: tarvok's wlroots way against a bare program doing
# the same job (bench/wayland/reference_wlr.c), and prints a Markdown table
# for the README on stdout; progress goes to stderr.
#   bench/wayland/run_bench_sway.sh           the full run (about 2 minutes)
#   bench/wayland/run_bench_sway.sh --short   a short one (under a minute)
# Settings as bench/wayland/run_bench.sh's: WAYLAND_PRESSES (a program, over
# the rounds), WAYLAND_ROUNDS.
# In one headless Sway session (tools/sessions/sway.sh) wbench_driver types
# Alt+V on a virtual keyboard of its own to a native Wayland game (game_gtk,
# full screen and focused), the programs taking turns a block a round:
#   tarvok --wlr, Alt+V bound to `exec tarvok --toggle`;
#   reference_wlr owning a name of its own, Alt+V bound to
#   `exec reference_toggle NAME` (bench/linux/reference_toggle.c);
# rebound with swaymsg before each block.  A sample is the time from just
# before V goes down to the game seeing the press.
# Programs come from TARVOK_LINUX_BUILD (default build/linux, built here if
# something is missing); TARVOK_BIN is the tarvok measured.  Run as root,
# Sway and everything in its session run as the user tarvoktest: where it
# cannot read the build, it gets a copy of the build's programs and
# libraries.  Figures only: nothing is judged; exit status 1 if some figure
# could not be measured.  bench/wayland/report.py --sway computes them.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"

say() { echo "run_bench sway: $*" >&2; }

PRESSES=${WAYLAND_PRESSES:-600} ROUNDS=${WAYLAND_ROUNDS:-5}
if [ "${1:-}" = --short ]; then
    PRESSES=${WAYLAND_PRESSES:-100} ROUNDS=${WAYLAND_ROUNDS:-3}
fi

build=${TARVOK_LINUX_BUILD:-$root/build/linux}
tarvok=${TARVOK_BIN:-$build/tarvok}
targets=(tarvok reference_wlr reference_toggle wbench_driver game_gtk)
if [ -z "${TARVOK_LINUX_BUILD:-}" ]; then
    for t in "${targets[@]}"; do
        [ -x "$build/$t" ] || { say "building preset linux ($t is missing)"; tools/build.sh linux >&2; break; }
    done
fi

# shellcheck source=../../tools/display-lib.sh
source "${DISPLAY_LIB:-$root/tools/display-lib.sh}"
declare -F sway_session_run >/dev/null || { say "no sway_session_run in the display library"; exit 1; }

out=$(mktemp)
programs=$build
trap 'rm -f "$out"; [ "$programs" = "$build" ] || rm -rf "$programs"' EXIT
# Sway runs as tarvoktest, which cannot reach a build in a private folder
# (a clone under /root, say): it then gets a copy of the programs, with the
# libraries beside them that they load.
if [ "$(id -u)" -eq 0 ] && ! setpriv --reuid=nobody --regid=nogroup --clear-groups -- test -x "$build/wbench_driver"; then
    programs=$(mktemp -d "${TMPDIR:-/tmp}/tarvok-sway-bench.XXXXXX")
    chmod 0755 "$programs"
    find "$build" -maxdepth 1 -type f \( -perm -u+x -o -name '*.so' -o -name '*.so.*' \) -exec cp -p {} "$programs/" \;
    [ "$tarvok" = "$build/tarvok" ] && tarvok=$programs/tarvok
    say "$build is private; Sway's user runs a copy of its programs in $programs"
fi
export NO_AT_BRIDGE=1 LANG=C.UTF-8 SWAY_TARVOK=$tarvok
name=org.tarvok.Reference
game="GDK_BACKEND=wayland $programs/game_gtk"
status=0

say "Alt+V in a headless Sway ($(sway --version)): $PRESSES presses a program in $ROUNDS rounds"
sway_session_run "$programs/wbench_driver" press --desktop sway --presses "$PRESSES" --rounds "$ROUNDS" \
    tarvok-sway "$tarvok --wlr" Tarvok "$game" game_gtk gtk gtk_motion \
    org.tarvok.Tarvok "$tarvok --toggle" \
    reference-sway "$programs/reference_wlr $name" - "$game" game_gtk gtk gtk_motion \
    "$name" "$programs/reference_toggle $name" \
    >>"$out" || status=$?
[ "$status" -eq 0 ] || say "the driver reported a failure ($status)"

cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
version() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null; }
python3 bench/wayland/report.py --sway "$out" \
    "Measured $(date -u '+%Y-%m-%d %H:%M UTC') on $(uname -m), ${cpu:-unknown CPU} ($(nproc) CPUs), load $(cut -d' ' -f1 /proc/loadavg);" \
    "sway $(version sway) headless (wlroots $(version libwlroots10), pixman rendering), the game GTK $(version libgtk-3-0);" \
    "the two programs interleaved in $ROUNDS rounds." || status=1
exit "$status"
