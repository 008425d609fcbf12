#!/usr/bin/env bash
# soak.sh [N] - starts each build of Tarvok.exe (i686 and x64) N times
# (default 1000) and checks every start: the dialog shows, Alt+V presses the
# button and a second Alt+V releases it.  Not part of tools/test.sh: it
# takes an hour or more.
#
# Each build runs the e2e driver's disabled soak test
# (RobustnessTest.DISABLED_SoakStartAndToggle) through tests/e2e/run_e2e.sh,
# both builds side by side, each with its own output folder
# ($TARVOK_SOAK_OUT/ARCH, default build/soak/ARCH), display, Wine prefix and
# wineserver.  Needs tools/build.sh i686 x64 e2e e2e-i686.
#
# Reading the result: each build's log is $TARVOK_SOAK_OUT/ARCH.txt.
#   [ soak     ] ARCH: G of R starts good, F failed; start to dialog ms ...
#       every 50 starts and at the end (the last one is the count reached);
#   [ soak FAIL] run K: WHAT after T ms; Tarvok ended with exit code ...
#       (ended by this harness or not); its Wine trace (FILE): its dialog
#       code ran / never ran; the run's X display: alive / GONE
#       one per failed start, the Wine trace of that start kept in FILE.
# The summary at the end repeats the failures; exit status 0 only if every
# start of both builds was good.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-1000}
out=${TARVOK_SOAK_OUT:-$root/build/soak}
mkdir -p "$out"

soak() {    # soak ARCH: one build's soak, its output in $out/ARCH.txt
    local arch=$1
    TARVOK_E2E_OUT=$out/$arch TARVOK_SOAK_RUNS=$runs \
        "$root/tests/e2e/run_e2e.sh" "$arch" --gtest_also_run_disabled_tests \
        --gtest_filter=RobustnessTest.DISABLED_SoakStartAndToggle >"$out/$arch.txt" 2>&1
}

echo "soak: $runs starts of each build; progress in $out/i686.txt and $out/x64.txt"
soak i686 &
i686_pid=$!
soak x64 &
x64_pid=$!
status=0
wait "$i686_pid" || status=1
wait "$x64_pid" || status=1

for arch in i686 x64; do
    echo "== $arch"
    grep -h '^\[ soak' "$out/$arch.txt" | grep -v '^\[ soak     \]' || true
    grep -h '^\[ soak     \]' "$out/$arch.txt" | tail -1
    grep -h '^e2e: ' "$out/$arch.txt" | grep -v ' build, ' || true
    grep -h '^\[  PASSED  \]\|^\[  FAILED  \]' "$out/$arch.txt" | head -1
done
exit $status
