#!/usr/bin/env bash
# test.sh - builds everything and runs every test, then the benchmarks.
#
#   unit        native GoogleTest, AddressSanitizer + UndefinedBehaviorSanitizer
#   fuzz        the dialog resource parsers under libFuzzer, bounded
#   exe         headers, imports and resources of both Tarvok.exe files
#   repro       both Tarvok.exe files built twice more give the same bytes
#   e2e i686    the 32-bit product driven under Wine (through qemu-i386
#               where the kernel cannot run 32-bit programs itself)
#   e2e x64     the same tests against the 64-bit build, under wine64
#   bench       figures against a bare reference program (printed, not judged)
#
# FUZZ_SECONDS (default 60) bounds the fuzzing; SKIP_BENCH=1 leaves out the
# benchmarks, GAME_PRESSES (default 100 here) sets their game run's length; TARVOK_SKIP_I686=1 leaves out the 32-bit end-to-end run (for
# machines that cannot run 32-bit programs; the summary says so).  Ends
# with "Summary: N passed, M failed" over all tests.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

log=build/test-logs
mkdir -p "$log"

tools/setup.sh || exit 1
i686_state=ready
if [ "${TARVOK_SKIP_I686:-0}" = 1 ]; then
    i686_state=skipped
elif ! tools/setup-i686.sh 2>"$log/setup-i686.txt"; then
    i686_state=unavailable
fi
tools/build.sh i686 x64 e2e e2e-i686 native fuzz || exit 1

passed=0
failed=0
stages=()
# count STAGE PASSED FAILED [NOTE]
count() {
    passed=$((passed + $2))
    failed=$((failed + $3))
    stages+=("$(printf '%-10s %4d passed, %d failed%s' "$1" "$2" "$3" "${4:+  ($4)}")")
}

echo "== unit"
ctest --preset native 2>&1 | tee "$log/unit.txt"
# "100% tests passed, 0 tests failed out of 20"
f=$(grep -oP 'tests passed, \K\d+(?= tests failed out of)' "$log/unit.txt" || echo "")
total=$(grep -oP 'tests failed out of \K\d+' "$log/unit.txt" || echo 0)
if [ -n "$f" ] && [ "$total" -gt 0 ]; then count unit $((total - f)) "$f"; else count unit 0 1 "did not run"; fi

echo "== fuzz"
corpus=build/fuzz/corpus
mkdir -p "$corpus"
if build/fuzz/tests/fuzz/dlginit_fuzz -max_total_time="${FUZZ_SECONDS:-60}" -print_final_stats=1 \
    -dict=tests/fuzz/tags.dict -artifact_prefix=build/fuzz/ "$corpus" tests/fuzz/seeds \
    >"$log/fuzz.txt" 2>&1; then
    executions=$(grep -oP 'number_of_executed_units: \K\d+' "$log/fuzz.txt")
    echo "fuzz: $executions executions, 0 crashes"
    count fuzz 1 0 "$executions executions"
else
    tail -30 "$log/fuzz.txt"
    echo "fuzz: crash found; the input is in build/fuzz/crash-*: add it to the unit tests"
    count fuzz 0 1 "crash"
fi

echo "== exe"
python3 tests/static/check_exe.py build/i686/Tarvok.exe build/x64/Tarvok.exe 2>&1 | tee "$log/exe.txt"
python3 tests/static/check_exe.py --selftest 2>&1 | tee -a "$log/exe.txt"
p=0 f=0
while read -r a b; do p=$((p + a)) f=$((f + b)); done < <(grep -oP '^(\d+) passed, (\d+) failed$' "$log/exe.txt" | sed 's/ passed, / /; s/ failed//')
count exe "$p" "$f"

echo "== repro"
tools/check-reproducible.sh 2>&1 | tee "$log/repro.txt"
p=$(grep -oP '^\d+(?= passed, \d+ failed$)' "$log/repro.txt" || echo 0)
f=$(grep -oP '^\d+ passed, \K\d+(?= failed$)' "$log/repro.txt" || echo 1)
count repro "$p" "$f"

# e2e_stage ARCH: the end-to-end suite against build/ARCH/Tarvok.exe.
e2e_stage() {
    local arch=$1 out start p f s
    out=$log/e2e-$arch.txt
    start=$(date +%s)
    tests/e2e/run_e2e.sh "$arch" 2>&1 | tee "$out"
    p=$(grep -oP '^\[  PASSED  \] \K\d+' "$out" || echo 0)
    f=$(grep -oP '^\[  FAILED  \] \K\d+(?= tests?, listed below)' "$out" || echo 0)
    s=$(grep -oP '^\[  SKIPPED \] \K\d+(?= tests?, listed below)' "$out" || echo 0)
    local note="$(($(date +%s) - start)) s"
    [ "$s" -gt 0 ] && note="$note, $s skipped: see $out"
    if [ "$p" -eq 0 ] && [ "$f" -eq 0 ]; then count "e2e $arch" 0 1 "did not run"; else count "e2e $arch" "$p" "$f" "$note"; fi
}

echo "== e2e i686 (the product)"
case "$i686_state" in
ready) e2e_stage i686 ;;
skipped)
    echo "e2e i686: skipped: TARVOK_SKIP_I686=1"
    stages+=("e2e i686   skipped (TARVOK_SKIP_I686=1)")
    ;;
*)
    cat "$log/setup-i686.txt"
    count "e2e i686" 0 1 "$(tail -1 "$log/setup-i686.txt")"
    ;;
esac

echo "== e2e x64"
e2e_stage x64

if [ "${SKIP_BENCH:-0}" != 1 ]; then
    echo "== bench"
    # A shorter game run than bench/run_bench.sh's own 500 presses per way
    # (about 4 minutes), to keep the whole run short; the README's figures
    # come from a full run.
    GAME_PRESSES=${GAME_PRESSES:-100} bench/run_bench.sh ||
        echo "bench: could not measure everything (not a test failure)"
fi

echo
printf '%s\n' "${stages[@]}"
# Ways of reading the button that a test found Wine (or Windows' rules)
# cannot deliver, with the evidence: not failures, but worth seeing.
grep -h '^\[ limit    \]' "$log"/e2e-*.txt 2>/dev/null | sed 's/^\[ limit    \]/limit:/' | sort -u
echo "Summary: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
