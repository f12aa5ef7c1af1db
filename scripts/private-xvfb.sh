# shellcheck shell=bash
# Sourced by the scripts that need a private X server for a while.
#
# start_private_xvfb DIR [--own-session]: starts Xvfb on a display number it
# picks itself (-displayfd), waits until it is up, exports DISPLAY and sets
# xvfb_pid. With --own-session the server runs in a session of its own
# (setsid), so that it outlives the terminal of the script that started it.
# The caller stops it with `kill "$xvfb_pid"` (e.g. in its EXIT trap).
# Returns non-zero when Xvfb is missing or did not come up.
#
# -noreset: an X server resets when its last client disconnects, and a
# client that connects meanwhile is refused. control_app checks the display
# with one connection and opens its window with the next: a reset in between
# would end it.

xvfb_pid=""

start_private_xvfb() {
    local dir=$1 launch=()
    [[ ${2:-} == --own-session ]] && launch=(setsid)
    command -v Xvfb >/dev/null || { echo "Xvfb is missing (Debian: apt-get install xvfb)" >&2; return 1; }
    exec 3>"$dir/display"
    ${launch[@]+"${launch[@]}"} Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset \
        </dev/null >/dev/null 2>&1 &
    xvfb_pid=$!
    exec 3>&-
    local _
    for _ in $(seq 100); do
        [[ -s $dir/display ]] && break
        kill -0 "$xvfb_pid" 2>/dev/null || break
        sleep 0.1
    done
    [[ -s $dir/display ]] || { echo "the private Xvfb did not start" >&2; return 1; }
    DISPLAY=":$(tr -d '[:space:]' <"$dir/display")"
    export DISPLAY
}
