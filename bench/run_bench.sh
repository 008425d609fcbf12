#!/usr/bin/env bash
# Measures Tarvok against a bare reference program doing the same job
# (bench/reference.cpp) and prints a Markdown table for the README.
#   bench/run_bench.sh
# Figures only: nothing is judged, since the machines this runs on are
# shared and noisy.  Progress goes to stderr, the table to stdout.  Exit
# status 1 only if some figure could not be measured at all.
#
# Under wine64 on a private Xvfb display (no window manager), in its own
# prefix, build/bench/wineprefix:
#   latency and start-up   by the driver, build/e2e/bench/tarvok_bench.exe
#   latency to a game      by the driver, with build/e2e/fixtures/game_window.exe
#                          reading the button each way games do
#   memory                 from Linux, in /proc, one program at a time, the
#                          programs interleaved over the rounds
#   idle cost              from Linux, in /proc, both programs at once
#   size                   of the 32-bit (product) executables
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# shellcheck source=SCRIPTDIR/../tools/wine-lib.sh
. tools/wine-lib.sh

say() { echo "run_bench: $*" >&2; }

IDLE_SECONDS=10
ROUNDS=3        # start-up and memory: rounds, each giving one ratio
GAME_PRESSES=${GAME_PRESSES:-500}   # per reading way of the game, and program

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
build_if_missing i686 "Tarvok reference" build/i686/Tarvok.exe build/i686/reference.exe
build_if_missing x64 "Tarvok reference" build/x64/Tarvok.exe build/x64/reference.exe
build_if_missing e2e "tarvok_bench game_window" build/e2e/bench/tarvok_bench.exe build/e2e/fixtures/game_window.exe

driver=$root/build/e2e/bench/tarvok_bench.exe
game_exe=$root/build/e2e/fixtures/game_window.exe
tarvok_exe=$root/build/x64/Tarvok.exe
ref_exe=$root/build/x64/reference.exe
prefix=$root/build/bench/wineprefix

trap wine_session_stop EXIT
say "starting Wine (the first run also creates the prefix)"
wine_session_start "$prefix"

# --- Latency and start-up (the driver, inside Wine) -------------------------
say "latency and start-up (about 90 s)"
drv_status=0
drv_out=$(run_wine "$driver" --toggles 1000 --runs 7 --rounds "$ROUNDS" \
    tarvok "$(winpath "$tarvok_exe")" '#32770' Tarvok \
    reference "$(winpath "$ref_exe")" TarvokReference Reference) || drv_status=$?
printf '%s\n' "$drv_out" >&2
[ "$drv_status" -eq 0 ] || say "the driver reported a failure ($drv_status)"

say "latency to a game's ways of reading the button, $GAME_PRESSES presses each (about $((GAME_PRESSES / 2)) s)"
game_out=$(run_wine "$driver" game "$(winpath "$game_exe")" "$GAME_PRESSES" \
    tarvok "$(winpath "$tarvok_exe")" '#32770' Tarvok \
    reference "$(winpath "$ref_exe")" TarvokReference Reference) || say "the game measurement reported a failure"
printf '%s\n' "$game_out" >&2
drv_out+=$'\n'"$game_out"

# A figure from a driver line: drv KIND NAME KEY, e.g. drv latency_us tarvok p99
drv() {
    awk -v kind="$1" -v name="$2" -v key="$3" '
        $1 == kind && $2 == name {
            for (i = 3; i <= NF; i++) { split($i, kv, "="); if (kv[1] == key) print kv[2] }
        }' <<<"$drv_out"
}

# --- Idle cost and memory (from Linux) --------------------------------------
# The Unix process of a program started in our prefix: other Wine sessions
# on this machine may be running a program of the same name.  The whole
# command line is searched: under emulation its first word is the
# interpreter's, and the program's path comes later.
unix_pid() {
    local pattern=$1 p
    for p in $(pgrep -f "$pattern" || true); do
        if tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qx "WINEPREFIX=$prefix"; then
            echo "$p"
            return
        fi
    done
}

# Starts a program and waits for its window; prints its Unix pid.
start_program() {
    local exe=$1 cls=$2 title=$3
    run_wine "$exe" >/dev/null 2>&1 &
    if ! run_wine "$driver" wait "$cls" "$title" 30000 >&2; then
        say "$(basename "$exe"): no window"
        return
    fi
    unix_pid "/$(basename "$exe" | sed 's/\./\\./g')"
}

close_program() {
    run_wine "$driver" close "$1" "$2" >&2 || say "$2 did not close"
}

status_kib() { awk -v k="$2:" '$1 == k { print $2 }' "/proc/$1/status" 2>/dev/null; }

# utime + stime in clock ticks: the fields after the command name, which
# may itself hold spaces.
cpu_ticks() { sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | awk '{ print $12 + $13 }'; }

# Context switches of all the process's threads: each is a wake-up.
ctx_switches() {
    cat /proc/"$1"/task/*/status 2>/dev/null |
        awk '/^(voluntary|nonvoluntary)_ctxt_switches:/ { n += $2 } END { print n + 0 }'
}

declare -A exe_of cls_of title_of
exe_of[tarvok]=$tarvok_exe cls_of[tarvok]='#32770' title_of[tarvok]=Tarvok
exe_of[reference]=$ref_exe cls_of[reference]=TarvokReference title_of[reference]=Reference

# Memory: one program at a time, interleaved (A, B, A, B ...) over the
# rounds; each round gives one ratio.
say "memory, $ROUNDS rounds (about $((ROUNDS * 8)) s)"
declare -A rss anon
for round in $(seq "$ROUNDS"); do
    for name in tarvok reference; do
        p=$(start_program "${exe_of[$name]}" "${cls_of[$name]}" "${title_of[$name]}")
        if [ -n "$p" ]; then
            sleep 1     # let it settle after showing its window
            rss[$name]+="$(status_kib "$p" VmRSS) "
            anon[$name]+="$(status_kib "$p" RssAnon) "
        fi
        close_program "${cls_of[$name]}" "${title_of[$name]}"
    done
done

# Idle: both at once, Tarvok first, so that it owns Alt+V (the reference
# ignores losing it; Tarvok would show a message instead of idling).
say "idle cost (about $((IDLE_SECONDS + 5)) s)"
declare -A pid cpu0 ctx0 cpu_ms wakeups
for name in tarvok reference; do
    pid[$name]=$(start_program "${exe_of[$name]}" "${cls_of[$name]}" "${title_of[$name]}")
done
say "Unix pids: tarvok=${pid[tarvok]:-?} reference=${pid[reference]:-?}"
sleep 1
hz=$(getconf CLK_TCK)
for name in tarvok reference; do
    p=${pid[$name]}
    [ -n "$p" ] || continue
    cpu0[$name]=$(cpu_ticks "$p")
    ctx0[$name]=$(ctx_switches "$p")
done
sleep "$IDLE_SECONDS"
for name in tarvok reference; do
    p=${pid[$name]}
    if [ -z "$p" ] || [ -z "${cpu0[$name]:-}" ]; then continue; fi
    t1=$(cpu_ticks "$p") c1=$(ctx_switches "$p")
    [ -n "$t1" ] || continue    # it ended while idling
    cpu_ms[$name]=$(( (t1 - cpu0[$name]) * 1000 / hz ))
    wakeups[$name]=$(( c1 - ctx0[$name] ))
done
wine_session_stop

# --- Size of the product (32-bit) executables -------------------------------
size_of() { stat -c %s "$1"; }
# The resources' own bytes (objdump shows the section's size before padding
# to the file alignment).
rsrc_bytes() {
    local hex
    hex=$(i686-w64-mingw32-objdump -h "$1" | awk '$2 == ".rsrc" { print $3 }')
    echo $((16#${hex:-0}))
}

# --- The table ---------------------------------------------------------------
missing=0
# One row: LABEL TARVOK REFERENCE [RATIO]  (empty figure: not measured).
# Without RATIO, the ratio of the two figures.
row() {
    local label=$1 t=$2 r=$3 ratio=${4:-}
    if [ -z "$t" ] || [ -z "$r" ]; then
        missing=1
        [ -n "$t" ] || t="n/a"
        [ -n "$r" ] || r="n/a"
    fi
    [ -n "$ratio" ] || ratio=$(awk -v t="$t" -v r="$r" 'BEGIN {
        if (t ~ /^[0-9.]+$/ && r ~ /^[0-9.]+$/ && r + 0 > 0) printf "%.2f", t / r; else print "–" }')
    printf '| %s | %s | %s | %s |\n' "$label" "$t" "$r" "$ratio"
}

# Median of numbers given as arguments.
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { if (NR) print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

# The per-round ratios A[i] / B[i] of two lists: "median (min–max over N
# rounds)".
round_ratios() {
    awk -v a="$1" -v b="$2" 'BEGIN {
        n = split(a, x, " "); m = split(b, y, " "); if (n != m || n == 0) exit
        for (i = 1; i <= n; i++) { if (y[i] + 0 <= 0) exit; q[i] = x[i] / y[i] }
        for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (q[j] < q[i]) { t = q[i]; q[i] = q[j]; q[j] = t }
        med = n % 2 ? q[(n + 1) / 2] : (q[n / 2] + q[n / 2 + 1]) / 2
        printf "%.2f (%.2f–%.2f over %d rounds)", med, q[1], q[n], n }'
}

# The per-round start-up medians of a program, as a list.
startup_rounds() { awk -v name="$1" '$1 == "startup_round" && $2 == name { sub("median=", "", $4); printf "%s ", $4 }' <<<"$drv_out"; }

cpu_model=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
echo
echo "Measured $(date -u '+%Y-%m-%d %H:%M UTC') on $(uname -m), ${cpu_model:-unknown CPU} ($(nproc) CPUs),"
echo "$("$WINE64" --version) on Xvfb without a window manager.  Run: the 64-bit builds (timings under the"
echo "emulation that runs the 32-bit product here say nothing about Windows); sizes: the 32-bit builds."
echo
echo "| Figure | Tarvok | Reference | Tarvok/reference |"
echo "|---|---:|---:|---:|"
row "Alt+V to injected button event, median (µs, n=$(drv latency_us tarvok n))" \
    "$(drv latency_us tarvok median)" "$(drv latency_us reference median)"
row "Alt+V to injected button event, 99th percentile (µs)" \
    "$(drv latency_us tarvok p99)" "$(drv latency_us reference p99)"
# One row for a way of reading the button: median / 99th percentile.
game_row() {
    local path=$1 label=$2 tm tp rm rp ratio
    tm=$(drv_game tarvok "$path" median) tp=$(drv_game tarvok "$path" p99)
    rm=$(drv_game reference "$path" median) rp=$(drv_game reference "$path" p99)
    if [ -z "$tm" ] || [ -z "$rm" ]; then
        missing=1
        printf '| Alt+V to the game seeing the press: %s (µs) | n/a | n/a | – |\n' "$label"
        return
    fi
    ratio=$(awk -v a="$tm" -v b="$rm" -v c="$tp" -v d="$rp" 'BEGIN { printf "%.2f / %.2f", a / b, c / d }')
    printf '| Alt+V to the game seeing the press: %s, median / p99 (µs, n=%s, missed %s) | %s / %s | %s / %s | %s |\n' \
        "$label" "$(drv_game tarvok "$path" n)" "$(drv_game tarvok "$path" missed)" "$tm" "$tp" "$rm" "$rp" "$ratio"
}
drv_game() { awk -v name="$1" -v path="$2" -v key="$3" '
    $1 == "game_us" && $2 == name && $3 == path {
        for (i = 4; i <= NF; i++) { split($i, kv, "="); if (kv[1] == key) print kv[2] } }' <<<"$drv_out"; }
game_row messages "window messages"
game_row GetAsyncKeyState "GetAsyncKeyState, read each frame"
game_row GetKeyState "GetKeyState, read each frame"
game_row raw_input "raw input"
game_row DirectInput "DirectInput 8, read each frame"
row "Start-up to visible window, median (ms, $(drv startup_ms tarvok runs) runs in $ROUNDS rounds; ratio: of the rounds)" \
    "$(drv startup_ms tarvok median)" "$(drv startup_ms reference median)" \
    "$(round_ratios "$(startup_rounds tarvok)" "$(startup_rounds reference)")"
row "Idle CPU time over ${IDLE_SECONDS} s (ms, utime+stime)" "${cpu_ms[tarvok]:-}" "${cpu_ms[reference]:-}"
row "Idle wake-ups over ${IDLE_SECONDS} s (context switches)" "${wakeups[tarvok]:-}" "${wakeups[reference]:-}"
# shellcheck disable=SC2086  # the lists split into numbers
row "Resident memory, VmRSS, median (KiB, $ROUNDS rounds; ratio: of the rounds)" "$(median ${rss[tarvok]:-})" \
    "$(median ${rss[reference]:-})" "$(round_ratios "${rss[tarvok]:-}" "${rss[reference]:-}")"
# shellcheck disable=SC2086
row "Private memory, RssAnon, median (KiB, $ROUNDS rounds; ratio: of the rounds)" "$(median ${anon[tarvok]:-})" \
    "$(median ${anon[reference]:-})" "$(round_ratios "${anon[tarvok]:-}" "${anon[reference]:-}")"
row "Executable, i686 (bytes)" "$(size_of build/i686/Tarvok.exe)" "$(size_of build/i686/reference.exe)"
row "Resources, .rsrc (bytes)" "$(rsrc_bytes build/i686/Tarvok.exe)" "$(rsrc_bytes build/i686/reference.exe)"

if [ "$missing" -ne 0 ]; then
    say "some figures could not be measured (n/a above)"
    exit 1
fi
exit 0
