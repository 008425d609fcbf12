#!/usr/bin/env bash
# run.sh - builds Tarvok.exe and starts it.
#
# The build needs Debian (it cross-compiles with mingw-w64).  There the
# product, the 32-bit build/i686/Tarvok.exe, runs under Wine (through
# qemu-i386 where the kernel cannot run 32-bit programs itself;
# tools/setup-i686.sh arranges it): on your display if DISPLAY is set
# (close the window to end), otherwise on a private X display, where a
# screenshot is saved to build/run/screenshot.png and Tarvok is closed
# again.  With TARVOK_SKIP_I686=1 it starts the 64-bit twin instead.  From
# a Windows shell (Git Bash, MSYS2) on a copy of the tree built on Debian,
# it starts the 32-bit build directly.
#
# tools/run.sh linux builds the native Linux edition (preset linux) and
# starts build/linux/tarvok: on your display if DISPLAY is set, otherwise
# on a private X display, where a screenshot is saved to
# build/run/screenshot-linux.png and tarvok is ended again.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

case "$(uname -s)" in
MINGW* | MSYS* | CYGWIN*)
    if [ ! -f build/i686/Tarvok.exe ]; then
        echo "build/i686/Tarvok.exe is built on Debian: run tools/run.sh there first." >&2
        exit 1
    fi
    exec build/i686/Tarvok.exe
    ;;
esac

if [ "${1:-}" = linux ]; then
    tools/setup.sh
    tools/build.sh linux
    echo "Built build/linux/tarvok."
    if [ -n "${DISPLAY:-}" ]; then
        exec build/linux/tarvok
    fi
    mkdir -p build/run
    . tools/display-lib.sh
    tarvok=
    end_run() {
        if [ -n "$tarvok" ]; then kill "$tarvok" 2>/dev/null; wait "$tarvok" 2>/dev/null; fi
        display_stop_all
    }
    trap end_run EXIT
    display_start DISPLAY
    export DISPLAY NO_AT_BRIDGE=1
    build/linux/tarvok &
    tarvok=$!
    window=
    for _ in $(seq 100); do
        window=$(xwininfo -root -tree 2>/dev/null | awk '/"Tarvok": \(/ { print $1; exit }')
        [ -n "$window" ] && break
        sleep 0.1
    done
    [ -n "$window" ] || { echo "tarvok showed no window" >&2; exit 1; }
    sleep 0.5
    import -window "$window" build/run/screenshot-linux.png
    echo "build/linux/tarvok started on a private display; screenshot: build/run/screenshot-linux.png (ended again on exit)"
    exit 0
fi

tools/setup.sh
tools/build.sh i686 x64
echo "Built build/i686/Tarvok.exe (the product) and build/x64/Tarvok.exe (its 64-bit twin)."
tarvok=build/i686/Tarvok.exe
if [ "${TARVOK_SKIP_I686:-0}" = 1 ]; then
    tarvok=build/x64/Tarvok.exe
    echo "TARVOK_SKIP_I686=1: starting the 64-bit twin, $tarvok, instead of the product."
else
    tools/setup-i686.sh || exit 1
fi

. tools/wine-lib.sh
mkdir -p build/run
prefix=$root/build/run/wineprefix

if [ -n "${DISPLAY:-}" ]; then
    export WINEPREFIX=$prefix WINEDEBUG=${WINEDEBUG:--all}
    exec "$WINE64" "$tarvok"
fi

trap wine_session_stop EXIT
wine_session_start "$prefix"
# Wine's own fonts (Tahoma; Marlett for the caption buttons) where this
# Wine build looks for them, and a Chinese font behind the dialog font.
cp -n /usr/share/wine/fonts/*.ttf "$prefix/drive_c/windows/Fonts/" 2>/dev/null || true
for face in "MS Shell Dlg" "MS Shell Dlg 2" "Tahoma" "Microsoft Sans Serif"; do
    wine_reg 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' "$face" \
        "wqy-microhei.ttc,WenQuanYi Micro Hei" REG_MULTI_SZ
done
# A desktop window of Wine's own draws the window frame and caption.
run_wine explorer /desktop=Tarvok,420x200 "$root/$tarvok" &
for _ in $(seq 300); do    # 32-bit programs start in a second or two
    xwininfo -root -tree 2>/dev/null | grep -q '"Tarvok"' && break
    sleep 0.1
done
sleep 1
import -window root -crop 420x200+0+0 build/run/screenshot.png
echo "$tarvok started under Wine on a private display; screenshot: build/run/screenshot.png (closed again on exit)"
