#!/usr/bin/env bash
# kde6-check.sh - checks, with the bare portal_probe, what the portal way
# relies on in KDE 6.3 (the Debian 13 chroot of kde6-chroot.sh), in one
# fresh headless session:
#   - RemoteDesktop reports version 2;
#   - pre-approved through the permission store (as the session starter
#     does) Start answers 0; with no approval the desktop asks the user
#     (the tests answer its dialog; here the question is withdrawn);
#   - persist_mode 2 returns a restore token, and a new process passing it
#     starts with the approval taken back;
#   - BindShortcuts answers 0 and binds ALT+V, and Alt+V pressed through a
#     RemoteDesktop keyboard gives Activated;
#   - a left press and release through NotifyPointerButton reach a native
#     Wayland client (game_sdl on SDL's Wayland driver).
# Prints one "ok|FAIL what" line a check; exits non-zero if any failed.
#   tests/wayland/kde6-check.sh          (needs tools/build.sh linux)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${TARVOK_LINUX_BUILD:-$root/build/linux}

if [ "${1:-}" != --in-session ]; then
    exec "$root/tests/wayland/kde6-chroot.sh" run /usr/bin/env TARVOK_LINUX_BUILD="$build" \
        bash -c 'source "$1/tools/display-lib.sh" && wayland_session_run "$1/tests/wayland/kde6-check.sh" --in-session' \
        - "$root"
fi

# --- Inside the session ---------------------------------------------------------
probe=$build/portal_probe
passed=0 failed=0
out=
check() { # WHAT PATTERN: PATTERN is a whole line of the last probe's output
    if grep -qx -- "$2" <<<"$out"; then
        echo "ok   $1"
        passed=$((passed + 1))
    else
        echo "FAIL $1: no line '$2' in:"
        sed 's/^/       /' <<<"$out"
        failed=$((failed + 1))
    fi
}
run_probe() {
    local start=$EPOCHREALTIME
    out=$("$probe" "$@" 2>&1) || true
    echo "     portal_probe $* ($(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.2f s", b - a }'))"
}

run_probe
check "RemoteDesktop version 2" "remote_desktop_version 2"
check "approved by the session starter: Start answers 0" "start 0"

run_probe --approve --persist 2
check "approved: Start answers 0" "start 0"
check "persist_mode 2: a restore token" "restore_token [0-9a-f-]*"
token=$(sed -n 's/^restore_token //p' <<<"$out")

run_probe --revoke --ask-ms 3000
check "not approved: the desktop asks the user" "start asking"
run_probe --revoke --persist 2 --token "${token:-none}"
check "restore token: starts without approval" "start 0"
check "restore token: the same one back" "restore_token ${token:-none}"

run_probe --approve --alt-v
check "BindShortcuts answers 0" "bind 0"
check "ALT+V bound" "shortcut toggle Alt+V"
check "Alt+V gives Activated" "activated toggle"

# A native Wayland client over the whole output, under the pointer.
game_out=$(mktemp)
SDL_VIDEODRIVER=wayland "$build/game_sdl" --fullscreen >"$game_out" 2>&1 &
game=$!
for _ in $(seq 100); do grep -q '^ready' "$game_out" && break; sleep 0.1; done
run_probe --approve --click
check "click sent" "clicked"
sleep 0.5
kill "$game" 2>/dev/null
wait "$game" 2>/dev/null || true
out=$(cut -d' ' -f1-2 "$game_out")
check "game_sdl on Wayland ready" "ready wayland"
check "press reaches the Wayland client" "sdl_event press"
check "release reaches the Wayland client" "sdl_event release"
rm -f "$game_out"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
