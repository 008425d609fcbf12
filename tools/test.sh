#!/usr/bin/env bash
# test.sh [STAGE...] - builds what the stages need and runs their tools;
# with no stage named, every stage.  tools/test.sh --help lists them: the
# stages, their presets and their tools are one table, in tools/results.py,
# which also counts what the tools reported.
#
# Name stages as the summary prints them; "e2e-i686" stands for "e2e i686".
# For example: tools/test.sh exe, or tools/test.sh unit e2e-i686.
#
# FUZZ_SECONDS (default 60) bounds the fuzzing; SKIP_BENCH=1 leaves out the
# benchmarks when no stage is named; GAME_PRESSES (default 100 here) and
# LINUX_PRESSES (120) set the benchmarks' game runs' lengths;
# TARVOK_SKIP_I686=1 leaves out the 32-bit end-to-end run (for machines
# that cannot run 32-bit programs; the summary says so).
#
# A stage fails when its tool exits with an error or reports no result.
# Ends with "Summary: N passed, M failed" over all tests run, and exits
# non-zero if any failed.  Each tool's output, exit status and report are
# in build/test-logs/.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

results() { python3 tools/results.py "$@"; }
# results.py needs Python, which a fresh machine gets from tools/setup.sh.
command -v python3 >/dev/null || tools/setup.sh || exit 1

for arg in "$@"; do
    case "$arg" in
    -h | --help)
        results help
        exit 0
        ;;
    esac
done
# "setup STAGE PROGRAM" and "build PRESET" lines; an unknown stage gives
# the usage and status 2.
plan=$(results plan -- "$@") || exit

log=build/test-logs
mkdir -p "$log"
tools/setup.sh || exit 1

# What went wrong before any test ran: presets that did not build (their
# stages fail; the others still run) and stages whose own setup failed.
before=()
while read -r -u 3 what name program; do
    case "$what" in
    setup)
        if ! "$program" 2>"$log/$name-setup.txt"; then
            cat "$log/$name-setup.txt"
            before+=(--unready "$name")
        fi
        ;;
    build)
        echo "== build $name"
        tools/build.sh "$name" || before+=(--broken "$name")
        ;;
    esac
done 3<<<"$plan"

# Each tool run: NAME, tee or quiet (output to the log only), the command's
# words as results.py quoted them.  A run's old files go first, so that a
# tool that dies is not credited with an earlier report.
runs=$(results runs "${before[@]}" -- "$@") || exit
while read -r -u 3 name output command; do
    [ -n "$name" ] || continue
    eval "words=($command)"
    rm -f "$log/$name".*
    echo "== $name"
    start=$(date +%s)
    if [ "$output" = quiet ]; then
        "${words[@]}" >"$log/$name.txt" 2>&1 3<&-
        status=$?
    else
        "${words[@]}" 2>&1 3<&- | tee "$log/$name.txt"
        status=${PIPESTATUS[0]}
    fi
    echo "$status $(($(date +%s) - start))" >"$log/$name.status"
done 3<<<"$runs"

results summary "${before[@]}" -- "$@"
