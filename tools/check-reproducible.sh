#!/usr/bin/env bash
# check-reproducible.sh - builds both executables twice more, in two fresh
# folders of different names one after the other, and checks that every
# build gives the same bytes as build/i686 and build/x64: no time stamps,
# no build paths, no ordering that changes between builds.  Prints the
# SHA-256 of each executable and the toolchain it came from; ends with
# "N passed, M failed".
#
# Anyone can so check a downloaded Tarvok.exe: build the same commit on
# Debian 12 with the same toolchain and compare `sha256sum` of the two.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

passed=0 failed=0
scratch=build/repro
rm -rf "$scratch"

# The Debian packages the bytes depend on.
echo "toolchain: $(dpkg-query -W -f='${Package} ${Version}, ' g++-mingw-w64-i686-win32 g++-mingw-w64-x86-64-win32 \
    binutils-mingw-w64-i686 binutils-mingw-w64-x86-64 mingw-w64-common llvm 2>/dev/null | sed 's/, $//')"
for arch in i686 x64; do
    toolchain=$root/cmake/mingw-${arch/x64/x86_64}.cmake
    want=$(sha256sum "build/$arch/Tarvok.exe" | cut -d' ' -f1)
    ok=1
    for dir in "$scratch/one-$arch" "$scratch/a-second-folder-$arch"; do
        if ! { cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=MinSizeRel >/dev/null &&
            cmake --build "$dir" --target Tarvok -j "$(nproc)" >/dev/null; }; then
            echo "FAIL $arch: the build in $dir failed"
            ok=0
            continue
        fi
        got=$(sha256sum "$dir/Tarvok.exe" | cut -d' ' -f1)
        if [ "$got" != "$want" ]; then
            echo "FAIL $arch: $dir/Tarvok.exe differs from build/$arch/Tarvok.exe; first bytes that differ:"
            cmp -l "$dir/Tarvok.exe" "build/$arch/Tarvok.exe" | head -5
            ok=0
        fi
        sleep 1     # a later build, so a time stamp would show
    done
    if [ "$ok" = 1 ]; then
        echo "ok   $arch: $want  build/$arch/Tarvok.exe, the same from three builds"
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
    fi
done
rm -rf "$scratch"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
