#!/usr/bin/env bash
# build.sh [PRESET...] - configures and builds the given presets (default:
# the 32-bit product and the 64-bit build).
set -euo pipefail
cd "$(dirname "$0")/.."
presets=("$@")
[ ${#presets[@]} -eq 0 ] && presets=(i686 x64)
mkdir -p build
for preset in "${presets[@]}"; do
    # One build at a time per tree: two runs side by side (a test run and
    # a benchmark, say) would otherwise write the same objects at once.
    (
        flock 9
        cmake --preset "$preset" >/dev/null
        cmake --build --preset "$preset" -j "$(nproc)"
    ) 9>"build/.$preset.lock"
done
