#!/usr/bin/env bash
# test.sh - builds everything and runs every test, then the benchmarks.
#
#   unit        native GoogleTest, AddressSanitizer + UndefinedBehaviorSanitizer
#   fuzz        the initialisation-record parser under libFuzzer, bounded
#   exe         headers, imports and resources of both Tarvok.exe files
#   e2e         the 64-bit build driven under Wine on a private Xvfb display
#   bench       figures against a bare reference program (printed, not judged)
#
# FUZZ_SECONDS (default 60) bounds the fuzzing; SKIP_BENCH=1 leaves out the
# benchmarks.  Ends with "Summary: N passed, M failed" over all tests.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

tools/setup.sh || exit 1
tools/build.sh i686 x64 e2e native fuzz || exit 1

passed=0
failed=0
count() { passed=$((passed + $1)); failed=$((failed + $2)); }
log=build/test-logs
mkdir -p "$log"

echo "== unit"
ctest --preset native 2>&1 | tee "$log/unit.txt"
# "100% tests passed, 0 tests failed out of 20"
f=$(grep -oP 'tests passed, \K\d+(?= tests failed out of)' "$log/unit.txt" || echo "")
total=$(grep -oP 'tests failed out of \K\d+' "$log/unit.txt" || echo 0)
if [ -n "$f" ] && [ "$total" -gt 0 ]; then count $((total - f)) "$f"; else count 0 1; fi

echo "== fuzz"
corpus=build/fuzz/corpus
mkdir -p "$corpus"
if build/fuzz/tests/fuzz/dlginit_fuzz -max_total_time="${FUZZ_SECONDS:-60}" -print_final_stats=1 \
    -dict=tests/fuzz/tags.dict -artifact_prefix=build/fuzz/ "$corpus" tests/fuzz/seeds \
    >"$log/fuzz.txt" 2>&1; then
    echo "fuzz: $(grep -oP 'number_of_executed_units: \K\d+' "$log/fuzz.txt") executions, 0 crashes"
    count 1 0
else
    tail -30 "$log/fuzz.txt"
    echo "fuzz: crash found; the input is in build/fuzz/crash-*: add it to the unit tests"
    count 0 1
fi

echo "== exe"
python3 tests/static/check_exe.py build/i686/Tarvok.exe build/x64/Tarvok.exe 2>&1 | tee "$log/exe.txt"
python3 tests/static/check_exe.py --selftest 2>&1 | tee -a "$log/exe.txt"
while read -r p f; do count "$p" "$f"; done < <(grep -oP '^(\d+) passed, (\d+) failed$' "$log/exe.txt" | sed 's/ passed, / /; s/ failed//')

echo "== e2e"
tests/e2e/run_e2e.sh 2>&1 | tee "$log/e2e.txt"
p=$(grep -oP '^\[  PASSED  \] \K\d+' "$log/e2e.txt" || echo 0)
f=$(grep -oP '^\[  FAILED  \] \K\d+(?= tests?, listed below)' "$log/e2e.txt" || echo 0)
if [ "$p" -eq 0 ] && [ "$f" -eq 0 ]; then count 0 1; else count "$p" "$f"; fi

if [ "${SKIP_BENCH:-0}" != 1 ]; then
    echo "== bench"
    bench/run_bench.sh || echo "bench: could not measure everything (not a test failure)"
fi

echo
echo "Summary: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
