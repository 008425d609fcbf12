#!/usr/bin/env bash
# Runs the Wayland stage: the test driver inside a private headless KDE
# session (KWin with Xwayland, the real desktop portals), started by
# tools/display-lib.sh.
#   tests/wayland/run_wayland.sh [gtest arguments]
# Needs tools/build.sh linux first.  The program under test is
# TARVOK_HOLDER: by default build/linux/tarvok when it has a portal way
# (its --help names --portal), else the bare bench/linux/reference_portal,
# on which the tests that need tarvok itself are skipped.  KWin's log and
# other leftovers for people land in build/linux/artifacts-wayland/.
# Paths come from this script's place, programs from PATH: the session
# starter can run inside a chroot too.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${TARVOK_LINUX_BUILD:-$root/build/linux}
artifacts=$build/artifacts-wayland
rm -rf "$artifacts" && mkdir -p "$artifacts"
# shellcheck source=../../tools/display-lib.sh
source "$root/tools/display-lib.sh"

holder=${TARVOK_HOLDER:-}
if [ -z "$holder" ]; then
    if "$build/tarvok" --help 2>&1 | grep -q -- --portal; then
        holder=$build/tarvok
    else
        holder=$build/reference_portal
        echo "wayland: build/linux/tarvok has no portal way yet: the tests run against $holder"
    fi
fi

export TARVOK_HOLDER=$holder TARVOK_SOURCE=$root TARVOK_BIN=$build/tarvok TARVOK_BUILD=$build TARVOK_ARTIFACTS=$artifacts
# No accessibility bus to look for, and UTF-8 window titles.
export NO_AT_BRIDGE=1 LANG=C.UTF-8
echo "wayland: $holder in a headless KDE session"
start=$(date +%s)
status=0
DISPLAY_LOG_DIR=$artifacts wayland_session_run "$build/tarvok_wayland_tests" "$@" || status=$?
echo "wayland: the session took $(($(date +%s) - start)) s"
exit "$status"
