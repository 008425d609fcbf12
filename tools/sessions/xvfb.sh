# sessions/xvfb.sh - private Xvfb displays; sourced by tools/display-lib.sh
# (see there for the interface).
#
# Xvfb picks a free display number itself (-displayfd), so two runs side by
# side never reach for the same one; a display that another run holds is
# never used or stopped here.  Xvfb's messages go to $DISPLAY_LOG_DIR/xvfb.log
# when DISPLAY_LOG_DIR is set.

declare -A _display_pids=()

display_start() {
    local var=$1 numfile pid n= log=/dev/null
    shift
    [ -n "${DISPLAY_LOG_DIR:-}" ] && log=$DISPLAY_LOG_DIR/xvfb.log
    numfile=$(mktemp)
    # -noreset: keep root window properties (a work area, say) between
    # clients; no TCP, so nothing outside this machine can reach it.
    Xvfb -displayfd 3 -screen 0 1024x768x24 -noreset -nolisten tcp "$@" 3>"$numfile" >>"$log" 2>&1 &
    pid=$!
    # Xvfb writes the number once it accepts connections.
    for _ in $(seq 200); do
        n=$(head -n 1 "$numfile" 2>/dev/null)
        [ -n "$n" ] && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
    rm -f "$numfile"
    if [ -z "$n" ] || ! kill -0 "$pid" 2>/dev/null; then
        echo "display-lib: Xvfb did not start" >&2
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
        return 1
    fi
    _display_pids[":$n"]=$pid
    printf -v "$var" ':%s' "$n"
}

display_alive() {
    local pid=${_display_pids[$1]:-}
    [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null
}

display_pid() {
    [ -n "${_display_pids[$1]:-}" ] && echo "${_display_pids[$1]}"
}

display_stop_all() {
    local name pid
    for name in "${!_display_pids[@]}"; do
        pid=${_display_pids[$name]}
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
        unset "_display_pids[$name]"
    done
    return 0
}

