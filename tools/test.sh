#!/usr/bin/env bash
# test.sh [STAGE...] - builds what the stages need and runs them; with no
# stage named, every stage in this order:
#
#   unit        native GoogleTest, AddressSanitizer + UndefinedBehaviorSanitizer
#   fuzz        the dialog resource parsers under libFuzzer, bounded
#   exe         headers, imports and resources of both Tarvok.exe files
#   repro       both Tarvok.exe files built twice more give the same bytes
#   e2e i686    the 32-bit product driven under Wine (through qemu-i386
#               where the kernel cannot run 32-bit programs itself)
#   e2e x64     the same tests against the 64-bit build, under wine64
#   linux       the Linux edition's tests on a private X display (tests/linux/run_linux.sh)
#   bench       figures against bare reference programs, Windows and Linux
#               (printed, not judged, not counted)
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
# A stage fails when its tool exits with an error or prints no result.
# Ends with "Summary: N passed, M failed" over all tests run, and exits
# non-zero if any failed.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

all_stages=(unit fuzz exe repro "e2e i686" "e2e x64" linux bench)

usage() {
    echo "usage: tools/test.sh [STAGE...]"
    echo "stages: unit fuzz exe repro e2e-i686 e2e-x64 linux bench (default: all)"
}

selected=()
for arg in "$@"; do
    case "$arg" in
    -h | --help)
        usage
        exit 0
        ;;
    esac
    name=${arg//-/ }
    known=0
    for stage in "${all_stages[@]}"; do
        [ "$stage" = "$name" ] && known=1
    done
    if [ "$known" = 0 ]; then
        echo "tools/test.sh: unknown stage '$arg'" >&2
        usage >&2
        exit 2
    fi
    selected+=("$name")
done
if [ ${#selected[@]} -eq 0 ]; then
    selected=("${all_stages[@]}")
    [ "${SKIP_BENCH:-0}" = 1 ] && selected=("${all_stages[@]:0:7}")   # all but bench
fi

# wants STAGE: true if STAGE is to run.
wants() {
    local stage
    for stage in "${selected[@]}"; do
        [ "$stage" = "$1" ] && return 0
    done
    return 1
}

log=build/test-logs
mkdir -p "$log"

tools/setup.sh || exit 1
i686_state=ready
if ! wants "e2e i686"; then
    i686_state=unneeded
elif [ "${TARVOK_SKIP_I686:-0}" = 1 ]; then
    i686_state=skipped
elif ! tools/setup-i686.sh 2>"$log/setup-i686.txt"; then
    i686_state=unavailable
fi

# The build presets each stage needs.
presets_of() {
    case "$1" in
    unit) echo native ;;
    fuzz) echo fuzz ;;
    exe | repro) echo i686 x64 ;;
    "e2e i686") echo i686 e2e e2e-i686 ;;
    "e2e x64") echo x64 e2e ;;
    linux) echo linux ;;
    bench) echo i686 x64 e2e linux ;;
    esac
}

# Builds each preset that a selected stage needs, once, in the usual order.
# A preset that does not build fails the stages that need it; the others
# still run.
broken_presets=" "
for preset in i686 x64 e2e e2e-i686 native fuzz linux; do
    needed=0
    for stage in "${selected[@]}"; do
        [[ " $(presets_of "$stage") " == *" $preset "* ]] && needed=1
    done
    [ "$needed" = 1 ] || continue
    echo "== build $preset"
    tools/build.sh "$preset" || broken_presets+="$preset "
done

# unbuilt STAGE: the first preset of STAGE that did not build, if any.
unbuilt() {
    local preset
    for preset in $(presets_of "$1"); do
        if [[ "$broken_presets" == *" $preset "* ]]; then
            echo "$preset"
            return
        fi
    done
}

passed=0
failed=0
stages=()
# count STAGE PASSED FAILED [NOTE]
count() {
    passed=$((passed + $2))
    failed=$((failed + $3))
    stages+=("$(printf '%-10s %4d passed, %d failed%s' "$1" "$2" "$3" "${4:+  ($4)}")")
}

# result FORMAT FILE STATUS: reads the counts a tool printed to FILE into
# r_passed and r_failed.  No result line at all counts as one failure (the
# tool died before its summary), and so do no tests at all and an error
# exit with no failed test counted; r_note then says which.  FORMAT is how the tool reports:
#   plain   "N passed, M failed" (its last such line)
#   ctest   "100% tests passed, 0 tests failed out of 20"
#   gtest   "[  PASSED  ] N" and "[  FAILED  ] N tests, listed below"
result() {
    local format=$1 file=$2 status=$3 p= f=
    case "$format" in
    plain)
        p=$(grep -oP '^\d+(?= passed, \d+ failed$)' "$file" | tail -1)
        f=$(grep -oP '^\d+ passed, \K\d+(?= failed$)' "$file" | tail -1)
        ;;
    ctest)
        f=$(grep -oP 'tests passed, \K\d+(?= tests failed out of)' "$file" | tail -1)
        local total
        total=$(grep -oP 'tests failed out of \K\d+' "$file" | tail -1)
        [ -n "$f" ] && [ -n "$total" ] && [ "$total" -gt 0 ] && p=$((total - f))
        ;;
    pyunit)
        # "Ran 12 tests in 0.01s", then "OK" or "FAILED (failures=1, errors=2)"
        local ran bad
        ran=$(grep -oP '^Ran \K\d+(?= tests?)' "$file" | tail -1)
        if grep -qx 'OK.*' "$file"; then
            bad=0
        elif grep -q '^FAILED (' "$file"; then
            bad=$(grep '^FAILED (' "$file" | tail -1 | grep -oP '(failures|errors)=\K\d+' | awk '{ n += $1 } END { print n + 0 }')
        fi
        [ -n "$ran" ] && [ -n "$bad" ] && p=$((ran - bad)) f=$bad
        ;;
    gtest)
        p=$(grep -oP '^\[  PASSED  \] \K\d+' "$file" | tail -1)
        f=$(grep -oP '^\[  FAILED  \] \K\d+(?= tests?, listed below)' "$file" | tail -1)
        # A run with failures prints both lines, one with none only the first.
        [ -n "$p" ] && [ -z "$f" ] && f=0
        ;;
    esac
    r_note=
    if [ -z "$p" ] || [ -z "$f" ]; then
        r_passed=0 r_failed=1 r_note="did not run: no result, exit status $status"
    elif [ $((p + f)) -eq 0 ]; then
        r_passed=0 r_failed=1 r_note="did not run: no tests, exit status $status"
    elif [ "$status" -ne 0 ] && [ "$f" -eq 0 ]; then
        r_passed=$p r_failed=1 r_note="exit status $status"
    else
        r_passed=$p r_failed=$f
    fi
}

# skip_unbuilt STAGE: counts STAGE as failed, and is true, if a preset it
# needs did not build.
skip_unbuilt() {
    local preset
    preset=$(unbuilt "$1")
    [ -n "$preset" ] || return 1
    echo "$1: not run: preset $preset did not build"
    count "$1" 0 1 "not run: preset $preset did not build"
    return 0
}

if wants unit && ! skip_unbuilt unit; then
    echo "== unit"
    ctest --preset native 2>&1 | tee "$log/unit.txt"
    result ctest "$log/unit.txt" "${PIPESTATUS[0]}"
    unit_passed=$r_passed unit_failed=$r_failed unit_note=$r_note
    # The benchmarks' statistics, which the figures stand on.
    python3 -m unittest discover -s bench -p 'test_*.py' 2>&1 | tee "$log/unit-stats.txt"
    result pyunit "$log/unit-stats.txt" "${PIPESTATUS[0]}"
    [ -n "$r_note" ] && r_note="bench statistics: $r_note"
    count unit $((unit_passed + r_passed)) $((unit_failed + r_failed)) "$unit_note${unit_note:+${r_note:+; }}$r_note"
fi

if wants fuzz && ! skip_unbuilt fuzz; then
    echo "== fuzz"
    corpus=build/fuzz/corpus
    mkdir -p "$corpus"
    if build/fuzz/tests/fuzz/dlginit_fuzz -max_total_time="${FUZZ_SECONDS:-60}" -print_final_stats=1 \
        -dict=tests/fuzz/tags.dict -artifact_prefix=build/fuzz/ "$corpus" tests/fuzz/seeds \
        >"$log/fuzz.txt" 2>&1; then
        executions=$(grep -oP 'number_of_executed_units: \K\d+' "$log/fuzz.txt")
        if [ -n "$executions" ]; then
            echo "fuzz: $executions executions, 0 crashes"
            count fuzz 1 0 "$executions executions"
        else
            tail -30 "$log/fuzz.txt"
            count fuzz 0 1 "did not run: no result"
        fi
    else
        tail -30 "$log/fuzz.txt"
        echo "fuzz: crash found; the input is in build/fuzz/crash-*: add it to the unit tests"
        count fuzz 0 1 "crash"
    fi
fi

if wants exe && ! skip_unbuilt exe; then
    echo "== exe"
    # The checker and its own self-test, each judged on its own: the
    # self-test's result must not stand in for a checker that died.
    python3 tests/static/check_exe.py build/i686/Tarvok.exe build/x64/Tarvok.exe 2>&1 | tee "$log/exe.txt"
    result plain "$log/exe.txt" "${PIPESTATUS[0]}"
    p=$r_passed f=$r_failed note=${r_note:+checker: $r_note}
    python3 tests/static/check_exe.py --selftest 2>&1 | tee "$log/exe-selftest.txt"
    result plain "$log/exe-selftest.txt" "${PIPESTATUS[0]}"
    note=$note${r_note:+${note:+; }self-test: $r_note}
    count exe $((p + r_passed)) $((f + r_failed)) "$note"
fi

if wants repro && ! skip_unbuilt repro; then
    echo "== repro"
    tools/check-reproducible.sh 2>&1 | tee "$log/repro.txt"
    result plain "$log/repro.txt" "${PIPESTATUS[0]}"
    count repro "$r_passed" "$r_failed" "$r_note"
fi

# gtest_stage STAGE LOG COMMAND...: a GoogleTest run, with its time and
# skipped tests in the note.
gtest_stage() {
    local stage=$1 out=$2 start s note
    shift 2
    start=$(date +%s)
    "$@" 2>&1 | tee "$out"
    result gtest "$out" "${PIPESTATUS[0]}"
    s=$(grep -oP '^\[  SKIPPED \] \K\d+(?= tests?, listed below)' "$out" | tail -1)
    note="$(($(date +%s) - start)) s"
    [ "${s:-0}" -gt 0 ] && note="$note, $s skipped: see $out"
    count "$stage" "$r_passed" "$r_failed" "${r_note:-$note}"
}

# Logs that may hold "[ limit    ]" lines, from this run's stages only.
limit_logs=()

if wants "e2e i686" && ! skip_unbuilt "e2e i686"; then
    echo "== e2e i686 (the product)"
    case "$i686_state" in
    ready)
        gtest_stage "e2e i686" "$log/e2e-i686.txt" tests/e2e/run_e2e.sh i686
        limit_logs+=("$log/e2e-i686.txt")
        ;;
    skipped)
        echo "e2e i686: skipped: TARVOK_SKIP_I686=1"
        stages+=("e2e i686   skipped (TARVOK_SKIP_I686=1)")
        ;;
    *)
        cat "$log/setup-i686.txt"
        count "e2e i686" 0 1 "$(tail -1 "$log/setup-i686.txt")"
        ;;
    esac
fi

if wants "e2e x64" && ! skip_unbuilt "e2e x64"; then
    echo "== e2e x64"
    gtest_stage "e2e x64" "$log/e2e-x64.txt" tests/e2e/run_e2e.sh x64
    limit_logs+=("$log/e2e-x64.txt")
fi

if wants linux && ! skip_unbuilt linux; then
    echo "== linux"
    if [ -x tests/linux/run_linux.sh ]; then
        gtest_stage linux "$log/linux.txt" tests/linux/run_linux.sh
        limit_logs+=("$log/linux.txt")
    else
        echo "linux: tests/linux/run_linux.sh is missing"
        count linux 0 1 "did not run: tests/linux/run_linux.sh is missing"
    fi
fi

if wants bench; then
    echo "== bench"
    bench_notes=()
    # Short runs (about 3 minutes and 30 s) instead of the full ones
    # (about 20 and 2.5 minutes), to keep the whole run short; the README's
    # figures come from full runs.
    if [[ "$broken_presets" =~ " "(i686|x64|e2e)" " ]]; then
        bench_notes+=("Windows: not run, a preset did not build")
    elif ! GAME_PRESSES=${GAME_PRESSES:-100} bench/run_bench.sh; then
        bench_notes+=("Windows: could not measure everything")
    fi
    echo "== bench linux"
    if [[ "$broken_presets" == *" linux "* ]]; then
        bench_notes+=("Linux: not run, preset linux did not build")
    elif [ ! -x bench/linux/run_bench.sh ]; then
        bench_notes+=("Linux: bench/linux/run_bench.sh is missing")
    elif ! LINUX_PRESSES=${LINUX_PRESSES:-120} LINUX_STARTS=${LINUX_STARTS:-2} bench/linux/run_bench.sh; then
        bench_notes+=("Linux: could not measure everything")
    fi
    # Figures, not tests: whatever happened, nothing is counted.
    note=$(IFS=';'; echo "${bench_notes[*]}" | sed 's/;/; /g')
    [ -n "$note" ] && echo "bench: $note (not a test failure)"
    stages+=("$(printf '%-10s not counted%s' bench "${note:+  ($note)}")")
fi

echo
printf '%s\n' "${stages[@]}"
# Ways of reading the button that a test found Wine (or Windows' rules)
# cannot deliver, with the evidence: not failures, but worth seeing.
if [ ${#limit_logs[@]} -gt 0 ]; then
    grep -h '^\[ limit    \]' "${limit_logs[@]}" 2>/dev/null | sed 's/^\[ limit    \]/limit:/' | sort -u
fi
echo "Summary: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
