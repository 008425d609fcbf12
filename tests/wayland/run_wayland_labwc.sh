#!/usr/bin/env bash
# Runs the wayland stage on labwc 0.8: the tests of the wlroots way
# (tests/wayland/run_wayland_sway.sh --labwc) inside the Debian 13 chroot
# that tests/wayland/kde6-chroot.sh makes (once per machine), in a headless
# labwc session with Alt+V bound in its rc.xml.
#   tests/wayland/run_wayland_labwc.sh [gtest arguments]
# Needs root and tools/build.sh linux first; the programs built on this
# machine run inside against Debian 13's libraries.  labwc's output lands
# in build/linux/artifacts-labwc/labwc.log.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
exec "$root/tests/wayland/kde6-chroot.sh" run "$root/tests/wayland/run_wayland_sway.sh" --labwc "$@"
