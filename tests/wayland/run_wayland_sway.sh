#!/usr/bin/env bash
# Runs the wayland stage on Sway: tarvok_sway_tests inside a private
# headless Sway session (tools/sessions/sway.sh), with Alt+V bound to this
# build's `tarvok --toggle` as tarvok tells a Sway user to bind it; with
# --labwc, the same tests in a headless labwc session
# (tools/sessions/labwc.sh), Alt+V bound in its rc.xml.
#   tests/wayland/run_wayland_sway.sh [--labwc] [gtest arguments]
# Needs tools/build.sh linux first.  Run as root, the session runs as the
# user tarvoktest, which must be able to read the build.  The desktop's and
# the portals' output lands in build/linux/artifacts-sway/sway.log
# (artifacts-labwc/labwc.log).  Paths come from this script's place,
# programs from PATH: the session starter can run inside a chroot too
# (tests/wayland/run_wayland_sway110.sh, run_wayland_labwc.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${TARVOK_LINUX_BUILD:-$root/build/linux}
desktop=sway name=Sway
if [ "${1:-}" = --labwc ]; then
    desktop=labwc name=labwc
    shift
fi
artifacts=$build/artifacts-$desktop
rm -rf "$artifacts" && mkdir -p "$artifacts"
# shellcheck source=../../tools/display-lib.sh
source "$root/tools/display-lib.sh"
# The session runs as tarvoktest, which cannot reach a build in a private
# folder (a clone under /root, say): it then gets a copy of the build's
# programs and of the libraries beside them (tarvok's desktop part).
programs=$build
if [ "$(id -u)" -eq 0 ] && ! setpriv --reuid=nobody --regid=nogroup --clear-groups -- test -x "$build/tarvok_sway_tests"; then
    programs=$(mktemp -d "${TMPDIR:-/tmp}/tarvok-$desktop-programs.XXXXXX")
    trap 'rm -rf "$programs"' EXIT
    chmod 0755 "$programs"
    find "$build" -maxdepth 1 -type f \( -perm -u+x -o -name '*.so' -o -name '*.so.*' \) -exec cp -p {} "$programs/" \;
    [ "${TARVOK_BIN:-}" = "$build/tarvok" ] && TARVOK_BIN=$programs/tarvok
    echo "wayland: $build is private; $name's user runs a copy of its programs in $programs"
fi
export TARVOK_SOURCE=$root TARVOK_BIN=${TARVOK_BIN:-$programs/tarvok} TARVOK_BUILD=$programs TARVOK_ARTIFACTS=$artifacts
export SWAY_TARVOK=$TARVOK_BIN LABWC_TARVOK=$TARVOK_BIN
export NO_AT_BRIDGE=1 LANG=C.UTF-8
echo "wayland: $TARVOK_BIN in a headless $name session ($($desktop --version))"
# The same user writes GoogleTest's report: into a folder of its own, then
# copied where it was asked for.
args=() report=
for arg in "$@"; do
    if [ "$(id -u)" -eq 0 ] && [ "${arg#--gtest_output=xml:}" != "$arg" ]; then
        report=${arg#--gtest_output=xml:}
        reports=$(mktemp -d "${TMPDIR:-/tmp}/tarvok-$desktop-report.XXXXXX")
        chmod 0777 "$reports"
        arg=--gtest_output=xml:$reports/report.xml
    fi
    args+=("$arg")
done
start=$(date +%s)
status=0
DISPLAY_LOG_DIR=$artifacts "${desktop}_session_run" "$programs/tarvok_sway_tests" "${args[@]}" || status=$?
if [ -n "$report" ]; then
    cp "$reports/report.xml" "$report" || status=1
    rm -rf "$reports"
fi
echo "wayland: the $name session took $(($(date +%s) - start)) s"
exit "$status"
