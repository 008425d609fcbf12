#!/usr/bin/env bash
# setup.sh - installs what building and testing Tarvok needs on Debian 12,
# and only what is missing.  Sourced or run by tools/run.sh and tools/test.sh.
set -euo pipefail

TARVOK_PACKAGES=(
    cmake make g++ python3 procps
    # Cross compilers (win32 threads for Tarvok; posix threads for the test
    # programs, because GoogleTest needs std::mutex) and windres
    g++-mingw-w64-i686-win32 g++-mingw-w64-x86-64-win32 g++-mingw-w64-x86-64-posix
    binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
    # llvm-rc keeps dialog class names as written; it preprocesses with clang
    llvm clang
    # Native unit tests and the fuzzer's runtime
    googletest libgtest-dev libclang-rt-14-dev
    # Running the 64-bit build: Wine on a virtual X display
    wine wine64 fonts-wine xvfb x11-utils imagemagick
    # Chinese text in screenshots and in the Linux edition's window
    fonts-wqy-microhei
    # The Linux edition (GTK 3, XTEST for the button) and its package;
    # XInput 2 and SDL2 for the game-like test programs
    libgtk-3-dev libxtst-dev libxi-dev libsdl2-dev dpkg-dev file
    # The wayland stage: a headless KWin with Xwayland and the real portals
    # on a private session bus (qtwayland5 lets the KDE portal backend reach
    # KWin; capsh starts KWin without realtime priority); GIO for the test
    # driver and the bare portal reference; python3-gi for the stand-in
    # portal without GlobalShortcuts; wev and gdbus to look by hand
    kwin-wayland xwayland xdg-desktop-portal xdg-desktop-portal-kde qtwayland5
    libcap2-bin dbus-daemon dbus-bin libglib2.0-dev python3-gi wev libglib2.0-bin
    # The wayland stage on Sway 1.7: headless Sway with Xwayland; wlroots'
    # protocols for tarvok's wlroots way and the Sway driver's own virtual
    # keyboard (wayland-scanner, xkbcommon)
    sway libwayland-dev libwayland-bin libxkbcommon-dev
    # The benchmarks' picture
    python3-matplotlib
    # The wayland stage on KDE 6.3: a Debian 13 chroot (tests/wayland/kde6-chroot.sh)
    debootstrap
)

missing=()
for pkg in "${TARVOK_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$pkg")
    fi
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    sudo=
    [ "$(id -u)" -ne 0 ] && sudo=sudo
    $sudo apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
