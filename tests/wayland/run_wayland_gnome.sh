#!/usr/bin/env bash
# Runs the GNOME part of the wayland stage: tarvok_gnome_tests inside a
# private headless GNOME Shell 48 session (tools/sessions/gnome.sh), in the
# Debian 13 chroot that tests/wayland/kde6-chroot.sh makes once per machine.
#   tests/wayland/run_wayland_gnome.sh [gtest arguments]
# Needs root and tools/build.sh linux first.  The shell's and the portals'
# output lands in build/linux/artifacts-gnome/gnome-shell.log.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
if [ -z "${TARVOK_IN_GNOME_CHROOT:-}" ]; then
    export TARVOK_IN_GNOME_CHROOT=1
    exec "$root/tests/wayland/kde6-chroot.sh" run "$root/tests/wayland/run_wayland_gnome.sh" "$@"
fi
build=${TARVOK_LINUX_BUILD:-$root/build/linux}
artifacts=$build/artifacts-gnome
rm -rf "$artifacts" && mkdir -p "$artifacts"
# shellcheck source=../../tools/display-lib.sh
source "$root/tools/display-lib.sh"
export TARVOK_SOURCE=$root TARVOK_BIN=${TARVOK_BIN:-$build/tarvok} TARVOK_BUILD=$build TARVOK_ARTIFACTS=$artifacts
export NO_AT_BRIDGE=1 LANG=C.UTF-8
echo "wayland: $TARVOK_BIN in a headless GNOME session"
start=$(date +%s)
status=0
DISPLAY_LOG_DIR=$artifacts gnome_session_run "$build/tarvok_gnome_tests" "$@" || status=$?
echo "wayland: the GNOME session took $(($(date +%s) - start)) s"
exit "$status"
