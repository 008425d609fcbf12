#!/usr/bin/env bash
# Measures the Linux edition, build/linux/tarvok, against a bare Xlib
# reference doing the same job (bench/linux/reference_x11.c), and prints a
# Markdown table for the README on stdout; progress goes to stderr.
#   bench/linux/run_bench.sh            the full run (about 3 minutes)
#   LINUX_PRESSES=120 LINUX_STARTS=2 bench/linux/run_bench.sh   a short one
# Figures only: nothing is judged.  Exit status 1 only if some figure could
# not be measured.  Everything runs on a private Xvfb display without a
# window manager; the driver (tarvok_bench_linux) interleaves the two
# programs and bench/linux/report.py computes the figures.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"

say() { echo "run_bench linux: $*" >&2; }

PRESSES=${LINUX_PRESSES:-1200}  # Alt+V presses a program, over the rounds
STARTS=${LINUX_STARTS:-5}       # starts a program in each round
ROUNDS=${LINUX_ROUNDS:-3}

# The programs measured; the preset is built if one is missing.
targets=(tarvok reference_x11 tarvok_bench_linux game_x11)
for t in "${targets[@]}"; do
    [ -x "build/linux/$t" ] || { say "building preset linux ($t is missing)"; tools/build.sh linux >&2; break; }
done

# shellcheck source=SCRIPTDIR/../../tools/display-lib.sh
. tools/display-lib.sh
out=$(mktemp)
trap 'display_stop_all; rm -f "$out"' EXIT
display_start DISPLAY || exit 1
export DISPLAY NO_AT_BRIDGE=1

say "on display $DISPLAY: $PRESSES presses and $((STARTS * ROUNDS)) starts a program, in $ROUNDS rounds"
status=0
build/linux/tarvok_bench_linux --game build/linux/game_x11 \
    --presses "$PRESSES" --rounds "$ROUNDS" --starts "$STARTS" \
    tarvok build/linux/tarvok Tarvok \
    reference build/linux/reference_x11 TarvokReference >"$out" || status=$?
[ "$status" -eq 0 ] || say "the driver reported a failure ($status)"

cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
python3 bench/linux/report.py "$out" \
    "Measured $(date -u '+%Y-%m-%d %H:%M UTC') on $(uname -m), ${cpu:-unknown CPU} ($(nproc) CPUs)," \
    "Xvfb $(dpkg-query -W -f='${Version}' xvfb 2>/dev/null) without a window manager; tarvok and the reference interleaved."
