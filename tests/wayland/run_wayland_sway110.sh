#!/usr/bin/env bash
# Runs the wayland stage on Sway 1.10 instead of this machine's Sway 1.7:
# tests/wayland/run_wayland_sway.sh inside the Debian 13 chroot that
# tests/wayland/kde6-chroot.sh makes (once per machine).
#   tests/wayland/run_wayland_sway110.sh [gtest arguments]
# Needs root and tools/build.sh linux first; the programs built on this
# machine run inside against Debian 13's libraries.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
exec "$root/tests/wayland/kde6-chroot.sh" run "$root/tests/wayland/run_wayland_sway.sh" "$@"
