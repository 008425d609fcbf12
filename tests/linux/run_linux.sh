#!/usr/bin/env bash
# Runs the Linux edition's tests on a private X display.
#   tests/linux/run_linux.sh [gtest arguments]   (e.g. --gtest_filter=HoldTest.*)
# Needs tools/build.sh linux first: build/linux/tarvok, the game-like
# programs and the test driver.  A second display without XTEST serves
# the test that tarvok refuses such a server.  Pictures for people land in
# build/linux/artifacts/, or in artifacts/ under TARVOK_LINUX_OUT: two
# runs side by side need an output folder each (a second run on a folder
# in use is refused).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${TARVOK_LINUX_BUILD:-$root/build/linux}
out=${TARVOK_LINUX_OUT:-$build}
artifacts=$out/artifacts
mkdir -p "$out"
exec {lock_fd}>>"$out/.run_linux.lock"
if ! flock -n "$lock_fd"; then
    echo "linux: refused: another run is using the output folder $out" \
        "(lock $out/.run_linux.lock); set TARVOK_LINUX_OUT to a folder of this run's own" >&2
    exit 3
fi
rm -rf "$artifacts" && mkdir -p "$artifacts"

# Two private displays (tools/display-lib.sh), each this run's own: the
# second without XTEST.
. "$root/tools/display-lib.sh"
DISPLAY_LOG_DIR=$artifacts
trap display_stop_all EXIT
display_start main_display
display_start noxtest_display -extension XTEST

export DISPLAY=$main_display
export TARVOK_NOXTEST_DISPLAY=$noxtest_display
export TARVOK_BIN=$build/tarvok TARVOK_BUILD=$build TARVOK_ARTIFACTS=$artifacts
# No accessibility bus to look for, and UTF-8 window titles.
export NO_AT_BRIDGE=1 LANG=C.UTF-8
unset WAYLAND_DISPLAY
echo "linux: $TARVOK_BIN on $DISPLAY (and $TARVOK_NOXTEST_DISPLAY without XTEST)"
"$build/tarvok_linux_tests" "$@"
