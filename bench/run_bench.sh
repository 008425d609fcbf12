#!/usr/bin/env bash
# Measures Tarvok against two programs that do the same job: the floor
# (bench/floor.cpp: the start-up work Tarvok's design needs, in plain Win32)
# and the bare program (bench/reference.cpp: a window, Alt+V and the
# injection, nothing else); prints a Markdown table for the README and draws
# build/bench/bench.png.
#   bench/run_bench.sh
#   GAME_PRESSES=100 bench/run_bench.sh       the short form (tools/test.sh)
# Figures only: nothing is judged, since the machines this runs on are
# shared and noisy.  Progress goes to stderr, the table to stdout.  Exit
# status 1 only if some figure could not be measured at all.
#
# This script only arranges the runs and gathers raw samples into
# build/bench/samples.txt; bench/report.py (with bench/stats.py) computes
# every figure and draws the picture.  Under wine64 on a private Xvfb
# display (no window manager), in its own prefix, build/bench/wineprefix:
#   latency        the driver (tarvok_bench.exe game): the programs take
#                  turns in short blocks of Alt+V presses against the same
#                  game_window.exe, which reads the button each way games do
#   start-up       the driver (tarvok_bench.exe startup), launches interleaved
#   memory         from Linux, in /proc, one program at a time, interleaved
#   idle cost      from Linux, in /proc, all programs at once
#   size           of the 32-bit (product) executables
# (the last three by bench/unixside.py).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# shellcheck source=SCRIPTDIR/../tools/wine-lib.sh
. tools/wine-lib.sh

say() { echo "run_bench: $*" >&2; }

# Presses per way the game reads the button, and per program, over all
# rounds.  Each round gives one ratio per figure, and two runs agree only
# if each one's median ratio lies within the other's lowest-to-highest:
# a full run takes ten rounds (a short one, tools/test.sh, three).
GAME_PRESSES=${GAME_PRESSES:-1000}
if [ "$GAME_PRESSES" -ge 1000 ]; then ROUNDS=${ROUNDS:-10}; else ROUNDS=${ROUNDS:-3}; fi
BLOCK=50            # presses in one program's turn
STARTUP_RUNS=3      # launches per program in each round
MEMORY_ROUNDS=$(( ROUNDS < 5 ? ROUNDS : 5 ))
IDLE_SECONDS=10
# Debian's Python, which has matplotlib (a pyenv on the PATH may not).
PYTHON=${PYTHON:-/usr/bin/python3}

# Builds a preset's targets if any of its files is missing.  Only these
# targets: the others may be half-way through someone's edit.
build_if_missing() {
    local preset=$1 targets=$2; shift 2
    local f
    for f in "$@"; do
        if [ ! -f "$f" ]; then
            say "building preset $preset ($f is missing)"
            [ -f "build/$preset/CMakeCache.txt" ] || cmake --preset "$preset" >&2
            # shellcheck disable=SC2086  # several targets
            cmake --build --preset "$preset" --target $targets >&2
            return
        fi
    done
}
build_if_missing i686 "Tarvok reference floor" build/i686/Tarvok.exe build/i686/reference.exe build/i686/floor.exe
build_if_missing x64 "Tarvok reference floor" build/x64/Tarvok.exe build/x64/reference.exe build/x64/floor.exe
build_if_missing e2e "tarvok_bench game_window" build/e2e/bench/tarvok_bench.exe build/e2e/fixtures/game_window.exe

# The executables measured, copied first: a rebuild of build/x64 by someone
# else must not change them half-way through a run.
bin=$root/build/bench/bin
rm -rf "$bin"
mkdir -p "$bin/x64" "$bin/i686"
for name in Tarvok floor reference; do
    cp "build/x64/$name.exe" "$bin/x64/"
    cp "build/i686/$name.exe" "$bin/i686/"
done
cp build/e2e/bench/tarvok_bench.exe build/e2e/fixtures/game_window.exe "$bin/"
driver=$bin/tarvok_bench.exe
prefix=$root/build/bench/wineprefix
samples=$root/build/bench/samples.txt
: >"$samples"

names=(tarvok floor bare)
declare -A exe_of cls_of title_of
exe_of[tarvok]=$bin/x64/Tarvok.exe cls_of[tarvok]='#32770' title_of[tarvok]=Tarvok
exe_of[floor]=$bin/x64/floor.exe cls_of[floor]='#32770' title_of[floor]=Tarvok
exe_of[bare]=$bin/x64/reference.exe cls_of[bare]=TarvokReference title_of[bare]=Reference
programs=()
for name in "${names[@]}"; do
    programs+=("$name" "$(winpath "${exe_of[$name]}")" "${cls_of[$name]}" "${title_of[$name]}")
done

trap wine_session_stop EXIT
say "starting Wine (the first run also creates the prefix)"
wine_session_start "$prefix"

# --- Latency and start-up (the driver, inside Wine) -------------------------
failed=0
say "latency: $GAME_PRESSES presses per way and program in $ROUNDS rounds, blocks of $BLOCK" \
    "(about $((GAME_PRESSES * 6 * 17 / 100 / 60 + 1)) min)"
run_wine "$driver" game "$(winpath "$bin/game_window.exe")" --presses "$GAME_PRESSES" --rounds "$ROUNDS" \
    --block "$BLOCK" "${programs[@]}" >>"$samples" || { failed=1; say "the game measurement reported a failure"; }

say "start-up: $STARTUP_RUNS launches per program in each of $ROUNDS rounds"
run_wine "$driver" startup --runs "$STARTUP_RUNS" --rounds "$ROUNDS" "${programs[@]}" >>"$samples" ||
    { failed=1; say "the start-up measurement reported a failure"; }

# --- Idle cost and memory (from Linux) --------------------------------------
# bench/unixside.py reads them in /proc, finding each program's process by
# its name and this prefix.
measure() { "$PYTHON" bench/unixside.py "$@" >>"$samples" || say "bench/unixside.py $1 failed"; }

# Starts a program and waits for its window; status 1 if none came.
start_program() {
    run_wine "${exe_of[$1]}" >/dev/null 2>&1 &
    run_wine "$driver" wait "${cls_of[$1]}" "${title_of[$1]}" 30000 >&2 && return
    say "$1: no window"
    return 1
}

close_program() {
    run_wine "$driver" close "${cls_of[$1]}" "${title_of[$1]}" >&2 || say "$1 did not close"
}

# Memory: one program at a time, interleaved (A, B, C, A, B, C ...).
say "memory, $MEMORY_ROUNDS rounds (about $((MEMORY_ROUNDS * 12)) s)"
for round in $(seq "$MEMORY_ROUNDS"); do
    for name in "${names[@]}"; do
        if start_program "$name"; then
            sleep 1     # let it settle after showing its window
            measure memory --prefix "$prefix" "$name" "$round" "${exe_of[$name]}"
        fi
        close_program "$name"
    done
done

# Idle: all at once, Tarvok first, so that it owns Alt+V (the others ignore
# losing it; Tarvok would show a message instead of idling).
say "idle cost (about $((IDLE_SECONDS + 8)) s)"
idle=()
for name in "${names[@]}"; do
    start_program "$name" && idle+=("$name" "${exe_of[$name]}")
done
sleep 1
[ ${#idle[@]} -eq 0 ] || measure idle --prefix "$prefix" --seconds "$IDLE_SECONDS" "${idle[@]}"
wine_session_stop

# --- Size of the product (32-bit) executables -------------------------------
sizes=()
for name in "${names[@]}"; do
    sizes+=("$name" "$bin/i686/$(basename "${exe_of[$name]}")")
done
measure sizes "${sizes[@]}"

# --- The figures ---------------------------------------------------------------
echo
"$PYTHON" bench/report.py "$samples" --wine "$("$WINE64" --version)" --png build/bench/bench.png --tail || failed=1
if [ "$failed" -ne 0 ]; then
    say "some figures could not be measured (n/a above) or a measurement failed"
    exit 1
fi
exit 0
