#!/usr/bin/env bash
# Runs the end-to-end tests against one build of Tarvok.exe, under Wine on a
# private X display (tools/display-lib.sh).
#   tests/e2e/run_e2e.sh ARCH [gtest arguments]
# ARCH is i686 (build/i686/Tarvok.exe, the product) or x64 (its 64-bit
# twin).  The driver is always the 64-bit build/e2e one; the fixtures that
# must match Tarvok's bitness come from build/e2e-i686 or build/e2e.  The
# 32-bit Tarvok needs the 32-bit Wine (tools/setup-i686.sh arranges it).
#
# TARVOK_E2E_BUILD and TARVOK_E2E_BUILD_I686 name other build folders for
# the driver and fixtures (default build/e2e, build/e2e-i686), and
# TARVOK_E2E_OUT another folder for the Wine prefix and the artifacts
# (default: the driver's build folder), so that two runs can go on side
# by side: each run has its own display, prefix and wineserver, and a
# second run on an output folder in use is refused.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/tools/wine-lib.sh"

e2e_build=${TARVOK_E2E_BUILD:-$root/build/e2e}
out=${TARVOK_E2E_OUT:-$e2e_build}
arch=${1:-}
case "$arch" in
i686) fixtures=${TARVOK_E2E_BUILD_I686:-$root/build/e2e-i686}/fixtures ;;
x64) fixtures=$e2e_build/fixtures ;;
*)
    echo "usage: tests/e2e/run_e2e.sh i686|x64 [gtest arguments]" >&2
    exit 2
    ;;
esac
shift

tarvok=$root/build/$arch/Tarvok.exe
driver=$e2e_build/tests/e2e/tarvok_e2e.exe
# The browser stand-in records the addresses it is given beside itself:
# each run has its own copy, so that runs side by side never read each
# other's.
browser=$out/browser
artifacts=$out/artifacts/$arch
prefix=$out/wineprefix
# Held until this script ends, before anything in the folder is touched.
if ! wine_prefix_lock "$prefix" 2>/dev/null; then
    echo "e2e: refused: another run is using the output folder $out" \
        "(its Wine prefix is locked: $prefix.lock); set TARVOK_E2E_OUT to a folder of this run's own" >&2
    exit 3
fi
rm -rf "$artifacts" "$browser" && mkdir -p "$artifacts" "$browser"
cp "$e2e_build/fixtures/url_recorder.exe" "$browser/"

trap wine_session_stop EXIT
# A work area that is not the whole screen, so that centring in the work
# area can be told from centring on the screen.
wine_session_start "$prefix" "0,100,1024,600"
# The tests say whether the display was still there when a start failed.
export TARVOK_XVFB_PID=$(display_pid "$DISPLAY")
# Wine draws window frames itself (there is no window manager), so the
# close box exists and can be clicked.
wine_reg 'HKCU\Software\Wine\X11 Driver' Decorated N
# http addresses open in our recorder instead of a browser.
wine_reg 'HKLM\Software\Classes\http\shell\open\command' @ "\"$(winpath "$browser/url_recorder.exe")\" \"%1\""

# Look for these libraries in a program's folder first, as Windows does for
# libraries that are not known DLLs (Wine prefers its own copies), so that
# the test of planted libraries means something.
export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;comctl32,rpcrt4,shell32,uxtheme=n,b"
# Wine's help viewer is left alone: Tarvok ships no help file, so it
# never asks for help, and the help test plants a stand-in viewer beside
# it.  (Disabling winhlp32.exe here would also stop the planted one.)

export TARVOK_ARCH=$arch
export TARVOK_EXE=$(winpath "$tarvok")
export TARVOK_FIXTURES=$(winpath "$fixtures")
export TARVOK_BROWSER=$(winpath "$browser")
export TARVOK_ARTIFACTS=$(winpath "$artifacts")
# Wine writes its notes on the calls programs make (with WINEDEBUG set for
# a test's process) to standard error; the tests read them from here.
wine_log=$artifacts/wine-stderr.log
export TARVOK_WINE_LOG=$(winpath "$wine_log")
echo "e2e: $arch build, $tarvok, display $DISPLAY, prefix $prefix"
if ! wine_session_alive; then
    echo "e2e: the run's X display $DISPLAY (its Xvfb) ended before the tests started" >&2
    exit 1
fi
# The driver itself runs with Wine's notes on process creation, each line
# headed by its process id, so that a CreateProcessW that fails leaves
# Wine's account of it in the log; the programs it starts get the
# session's WINEDEBUG back (TARVOK_CHILD_WINEDEBUG) unless a test sets one.
export TARVOK_CHILD_WINEDEBUG=$WINEDEBUG
status=0
WINEDEBUG="$WINEDEBUG,+pid,+process" run_wine "$driver" "$@" 2>"$wine_log" || status=$?
if ! wine_session_alive; then
    echo "e2e: the run's X display $DISPLAY (its Xvfb) was gone by the end of the run" >&2
    [ "$status" -ne 0 ] || status=1
fi

# Pictures the tests saved, for people to look at.
for bmp in "$artifacts"/*.bmp; do
    [ -e "$bmp" ] && convert "$bmp" "${bmp%.bmp}.png" && rm "$bmp"
done
exit $status
