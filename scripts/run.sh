#!/usr/bin/env bash
# Builds both programs and opens them side by side in tmux, each in a pane
# (a terminal) of its own, on the default pipes:
#
#   bash scripts/run.sh
#
# Steps: check that there is a display for the window, install what is
# missing (scripts/install-deps.sh), build comp_module and control_app in
# build/ (BUILD_DIR overrides it), create the two FIFOs in /tmp
# (scripts/make-fifos.sh), then start a tmux session "julia" with
# control_app on the left and comp_module on the right. Inside tmux a new
# window is opened instead. Type the keys into the control_app pane.
#
# Environment:
#   RUN_HEADLESS=1  no display needed: the window goes to a private Xvfb that
#                   lives as long as the tmux window (for a look without X).
#   RUN_DETACHED=1  start the session but do not attach to it (also chosen
#                   when there is no terminal); attach with: tmux attach -t julia
#   RUN_TAP=1       put frame_tap between the two programs: comp_module runs
#                   on two extra FIFOs, /tmp/m.in and /tmp/m.out (made like
#                   the default ones), behind the tap, and a third pane at
#                   the bottom shows the tap's listing of every frame.
#   BUILD_DIR       build folder, relative to the repository root (build).
#
# When a program ends, its pane stays open with the last log lines and its
# exit status until a key is pressed there; the session ends when both panes
# are closed.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
session=julia
fifo_to_module=/tmp/computational_module.in
fifo_from_module=/tmp/computational_module.out
# RUN_TAP=1: the module's own pipes behind the tap.
tap_to_module=/tmp/m.in
tap_from_module=/tmp/m.out

say() { echo "run: $*" >&2; }
die() { say "ERROR: $*"; exit 1; }

# --- one pane: legend, the program, and its last words ---------------------

legend_control_app() {
    cat <<'EOF'
control_app -- type its keys here (single keys, no Enter):
  s    send the computation parameters to comp_module
  1-5  compute the picture on comp_module, chunk by chunk
  a    abort the computation
  g    ask comp_module for its version
  r    chunk reset request
  c    compute the whole picture locally
  l    clear the picture
  p    repaint the window
  q    quit control_app (comp_module keeps running: press q there too)
Try "s", then "1": the picture fills the window "VOK SEM" chunk by chunk.
EOF
}

legend_comp_module() {
    cat <<'EOF'
comp_module -- its own keys (single keys, no Enter):
  r    send the start-up announcement again
  a    abort the computation
  q    quit comp_module
The commands come from control_app: type "s", then "1" in the left pane.
EOF
}

legend_frame_tap() {
    cat <<'EOF'
frame_tap -- every frame between control_app and comp_module, one line each:
the time since the tap started, the direction (app>mod or mod>app), the type
and its fields. Ctrl-C stops the tap (both programs then see their pipes close).
EOF
}

run_pane() { # name binary [arguments...]
    local name=$1 bin=$2 status
    shift 2
    "legend_$name"
    echo "----------------------------------------------------------------"
    set +e
    "$bin" "$@"
    status=$?
    set -e
    echo
    echo "== $name ended with status $status. Press any key to close this pane."
    read -rsn1 || true
}

if [[ ${1:-} == --pane ]]; then
    (($# >= 3)) || die "usage: run.sh --pane control_app|comp_module|frame_tap BINARY [ARGUMENTS...]"
    case $2 in
        control_app|comp_module|frame_tap) shift; run_pane "$@"; exit 0 ;;
        *) die "unknown pane '$2'" ;;
    esac
fi
(($# == 0)) || die "run.sh takes no arguments (see the comment at its top)"

# --- a display for the window ----------------------------------------------

headless=${RUN_HEADLESS:-0}
[[ $headless == 1 ]] || headless=0
with_tap=${RUN_TAP:-0}
[[ $with_tap == 1 ]] || with_tap=0

if ((!headless)); then
    if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
        cat >&2 <<'EOF'
run: ERROR: there is no display for control_app's window (DISPLAY is not set).
run: Run this script where a window can appear:
run:   - from a terminal of a desktop session (X11, or Wayland with XWayland);
run:   - over ssh with X forwarding: ssh -X user@host, then bash scripts/run.sh;
run:   - or without any screen, on a private X server (the window is not
run:     visible, but can be captured): RUN_HEADLESS=1 bash scripts/run.sh
EOF
        exit 1
    fi
    if [[ -n ${DISPLAY:-} ]] && command -v xdpyinfo >/dev/null &&
        ! timeout 10 xdpyinfo >/dev/null 2>&1; then
        die "DISPLAY=$DISPLAY is set but no X server answers there; start the desktop session (or ssh -X) again, or use RUN_HEADLESS=1"
    fi
fi

# --- tmux: where the two panes go ------------------------------------------

detached=${RUN_DETACHED:-0}
[[ $detached == 1 ]] || detached=0
inside_tmux=0
[[ -n ${TMUX:-} ]] && inside_tmux=1
if ((!inside_tmux)) && ! [[ -t 0 && -t 1 ]]; then
    detached=1
fi

if ((!inside_tmux)) && command -v tmux >/dev/null &&
    tmux has-session -t "=$session" 2>/dev/null; then
    die "a tmux session '$session' exists already: attach to it (tmux attach -t $session) or end it (tmux kill-session -t $session)"
fi

# --- install, build, pipes ---------------------------------------------------

cd "$root"
build_dir=${BUILD_DIR:-build}
[[ $build_dir == /* ]] || build_dir=$root/$build_dir
cores=$(getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2)

bash scripts/install-deps.sh </dev/null
programs=(comp_module control_app)
fifos=("$fifo_to_module" "$fifo_from_module")
if ((with_tap)); then
    programs+=(frame_tap)
    fifos+=("$tap_to_module" "$tap_from_module")
fi
say "building ${programs[*]} in $build_dir"
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" -j "$cores" --target "${programs[@]}"
bin=$build_dir/bin
for program in "${programs[@]}"; do
    [[ -x $bin/$program ]] || die "the build did not produce $bin/$program"
done

bash scripts/make-fifos.sh "${fifos[@]}"

# Programs left from an earlier run that still hold the default pipes would
# take part of every message; a new pair must not start beside them.
if [[ -d /proc/self/fd ]] && command -v pgrep >/dev/null; then
    holders=()
    for pid in $(pgrep -x comp_module || true) $(pgrep -x control_app || true) $(pgrep -x frame_tap || true); do
        for fd in /proc/"$pid"/fd/*; do
            case $(readlink "$fd" 2>/dev/null) in
                "$fifo_to_module"|"$fifo_from_module"|"$tap_to_module"|"$tap_from_module")
                    holders+=("$pid ($(cat /proc/"$pid"/comm 2>/dev/null))")
                    break ;;
            esac
        done
    done
    if ((${#holders[@]})); then
        die "these processes still use the default pipes: ${holders[*]}; quit them (q in their terminal) or kill them first"
    fi
fi

# --- private X server (RUN_HEADLESS=1) ---------------------------------------

xvfb_pid=""
stop_xvfb() {
    if [[ -n $xvfb_pid ]]; then kill "$xvfb_pid" 2>/dev/null || true; fi
    xvfb_pid=""
}
trap stop_xvfb EXIT
if ((headless)); then
    # shellcheck source=scripts/private-xvfb.sh
    . "$root/scripts/private-xvfb.sh"
    # In a session of its own: it lives as long as the tmux window, not as
    # long as this script's terminal.
    display_dir=$(mktemp -d)
    started=0
    start_private_xvfb "$display_dir" --own-session && started=1
    rm -rf "$display_dir"
    ((started)) || die "no private X server (RUN_HEADLESS=1)"
    unset WAYLAND_DISPLAY
    say "private X server on DISPLAY=$DISPLAY (pid $xvfb_pid)"
fi

# --- the two panes -------------------------------------------------------------

# Pane commands run under the tmux server's shell and environment, which may
# come from another login: hand the display variables over explicitly.
# (env takes its -u options before the assignments.)
pane_unset=() pane_set=()
for var in DISPLAY WAYLAND_DISPLAY XAUTHORITY XDG_RUNTIME_DIR; do
    if [[ -n ${!var:-} ]]; then
        pane_set+=("$var=${!var}")
    else
        pane_unset+=(-u "$var")
    fi
done
pane_command() { # program [arguments...]
    local words=(env "${pane_unset[@]}" "${pane_set[@]}"
        bash "$root/scripts/run.sh" --pane "$1" "$bin/$1" "${@:2}")
    printf '%q ' "${words[@]}"
}
# Behind the tap the module reads and writes its own pair of pipes; the tap
# passes them on to and from the default ones that control_app uses.
module_args=()
if ((with_tap)); then
    module_args=("$tap_to_module" "$tap_from_module")
fi

if ((inside_tmux)); then
    target=$(tmux new-window -P -F '#{window_id}' -n "$session" -c "$root" \
        "$(pane_command control_app)")
else
    target=$(tmux new-session -d -P -F '#{window_id}' -s "$session" -n "$session" \
        -x 200 -y 50 -c "$root" "$(pane_command control_app)")
    # Only in a session of our own: click a pane to type into it.
    tmux set-option -t "$target" mouse on >/dev/null
fi
app_pane=$(tmux display-message -p -t "$target" '#{pane_id}')
module_pane=$(tmux split-window -h -P -F '#{pane_id}' -t "$app_pane" -c "$root" \
    "$(pane_command comp_module "${module_args[@]}")")
tap_pane=""
if ((with_tap)); then
    # The listing's lines are long: the whole width at the bottom.
    tap_pane=$(tmux split-window -v -f -l 40% -P -F '#{pane_id}' -t "$app_pane" -c "$root" \
        "$(pane_command frame_tap "$fifo_to_module" "$tap_to_module" "$tap_from_module" "$fifo_from_module")")
fi
# Titles on the pane borders; older tmux versions lack them, which is harmless.
tmux set-option -w -t "$target" pane-border-status top >/dev/null 2>&1 || true
tmux select-pane -t "$app_pane" -T control_app >/dev/null 2>&1 || true
tmux select-pane -t "$module_pane" -T comp_module >/dev/null 2>&1 || true
if [[ -n $tap_pane ]]; then
    tmux select-pane -t "$tap_pane" -T frame_tap >/dev/null 2>&1 || true
fi
tmux select-pane -t "$app_pane"

if ((headless)); then
    # The private X server lives as long as the window with the two panes.
    # shellcheck disable=SC2016 # $1 and $2 belong to the inner shell
    setsid bash -c 'while tmux list-panes -t "$1" >/dev/null 2>&1; do sleep 2; done
                    kill "$2" 2>/dev/null' _ "$target" "$xvfb_pid" \
        </dev/null >/dev/null 2>&1 &
    xvfb_pid=""
    # The window, not the whole screen: xwininfo finds it by its title.
    # shellcheck disable=SC2016 # the command is printed for the user to run
    say "a screenshot of the window: export DISPLAY=$DISPLAY; import -window \"\$(xwininfo -name 'VOK SEM' | awk '/Window id:/ {print \$4}')\" $(printf %q "$build_dir/julia-shot.png") (x11-utils, ImageMagick)"
fi

if ((with_tap)); then
    say "started: control_app (left pane), comp_module (right pane) behind frame_tap (bottom pane)."
else
    say "started: control_app (left pane) and comp_module (right pane)."
fi
say "type the keys in the control_app pane, e.g. \"s\" then \"1\"; \"q\" in each pane quits it."
if ((inside_tmux)); then
    exit 0
fi
if ((detached)); then
    say "the session runs detached: attach with  tmux attach -t $session"
    exit 0
fi
trap - EXIT
exec tmux attach -t "=$session"
