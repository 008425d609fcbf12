#!/usr/bin/env bash
# Runs the Linux edition's tests on a private Xvfb display.
#   tests/linux/run_linux.sh [gtest arguments]   (e.g. --gtest_filter=HoldTest.*)
# Needs tools/build.sh linux first: build/linux/tarvok, the game-like
# programs and the test driver.  A second Xvfb without XTEST serves the
# test that tarvok refuses such a server.  Pictures for people land in
# build/linux/artifacts/.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${TARVOK_LINUX_BUILD:-$root/build/linux}
artifacts=$build/artifacts
rm -rf "$artifacts" && mkdir -p "$artifacts"

# A free X display number (as tools/wine-lib.sh picks them).
free_display() {
    local n=${1:-90}
    while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
    echo "$n"
}

# start_xvfb N [options]: starts Xvfb on :N and waits for its socket.
xvfb_pids=()
start_xvfb() {
    local n=$1
    shift
    Xvfb ":$n" -screen 0 1024x768x24 -noreset -nolisten tcp "$@" >"$artifacts/xvfb-$n.log" 2>&1 &
    xvfb_pids+=($!)
    for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$n" ] && return 0; sleep 0.05; done
    echo "run_linux: Xvfb :$n did not start" >&2
    return 1
}
stop_xvfb() {
    for pid in "${xvfb_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
}
trap stop_xvfb EXIT

n=$(free_display)
start_xvfb "$n"
m=$(free_display $((n + 1)))
start_xvfb "$m" -extension XTEST

export DISPLAY=":$n"
export TARVOK_NOXTEST_DISPLAY=":$m"
export TARVOK_BIN=$build/tarvok TARVOK_BUILD=$build TARVOK_ARTIFACTS=$artifacts
# No accessibility bus to look for, and UTF-8 window titles.
export NO_AT_BRIDGE=1 LANG=C.UTF-8
unset WAYLAND_DISPLAY
echo "linux: $TARVOK_BIN on :$n (and :$m without XTEST)"
"$build/tarvok_linux_tests" "$@"
