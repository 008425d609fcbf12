#!/usr/bin/env bash
# Runs the wayland stage on KDE 6.3 instead of this machine's KDE 5.27:
# tests/wayland/run_wayland.sh inside the Debian 13 chroot that
# tests/wayland/kde6-chroot.sh makes (once per machine, about 4 minutes).
# The session starter sees KWin 6 and applies its fixes itself.
#   tests/wayland/run_wayland_kde6.sh [gtest arguments]
# Needs root and tools/build.sh linux first; the programs built on this
# machine run inside against Debian 13's libraries.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
exec "$root/tests/wayland/kde6-chroot.sh" run "$root/tests/wayland/run_wayland.sh" "$@"
