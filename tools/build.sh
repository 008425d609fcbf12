#!/usr/bin/env bash
# build.sh [PRESET...] - configures and builds the given presets (default:
# the 32-bit product and the 64-bit build).
set -euo pipefail
cd "$(dirname "$0")/.."
presets=("$@")
[ ${#presets[@]} -eq 0 ] && presets=(i686 x64)
for preset in "${presets[@]}"; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$(nproc)"
done
