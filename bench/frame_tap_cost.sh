#!/usr/bin/env bash
# shellcheck disable=SC2094 # the log is written by the program and only read by the key feeder
# CPU time of frame_tap for a full remote picture: comp_module behind the
# tap, control_app on the other side, all on private FIFOs, the window in a
# private Xvfb, keys "s" then "1". Per run it prints the tap's CPU seconds
# (user, system, as the kernel accounts them for the whole life of the tap),
# the wall time from the "1" to the 100th "done computing" line of
# control_app and its ratio to the floor of 100 x 100 ms, and the lines of
# the listing; then the medians. Not part of the tests: timings on a shared
# machine are for reading, not for asserting.
#
#   RUNS=3          runs
#   DATA=chunk      the tap's --data mode (chunk, each, none)
#   BIN_DIR=build/bin  the programs, frame_tap and receive_path_tool
#                   (cmake --build build --target receive_path_tool)
#   TIMEOUT=60      seconds a picture may take before the script fails
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=scripts/private-xvfb.sh
. "$root/scripts/private-xvfb.sh"
bin=${BIN_DIR:-$root/build/bin}
runs=${RUNS:-3}
data=${DATA:-chunk}
timeout=${TIMEOUT:-60}

die() { echo "frame_tap_cost: $*" >&2; exit 1; }
for program in control_app comp_module frame_tap receive_path_tool; do
    [[ -x $bin/$program ]] || die "$bin/$program is missing: build first (cmake --build build --target $program)"
done
[[ $runs =~ ^[1-9][0-9]*$ ]] || die "RUNS must be a positive number"

work=$(mktemp -d)
tap_pid=""
cleanup() {
    if [[ -n $tap_pid ]]; then kill "$tap_pid" 2>/dev/null || true; fi
    if [[ -n $xvfb_pid ]]; then kill "$xvfb_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

start_private_xvfb "$work" || die "no private Xvfb"

now() { date +%s.%N; }

one_run() {
    local dir=$work/run$1
    mkdir "$dir"
    mkfifo -m 600 "$dir/app.in" "$dir/app.out" "$dir/m.in" "$dir/m.out"
    "$bin/receive_path_tool" run -o "$dir/tap.cpu" -- "$bin/frame_tap" --data="$data" \
        "$dir/app.in" "$dir/m.in" "$dir/m.out" "$dir/app.out" >"$dir/listing" 2>"$dir/tap.log" &
    tap_pid=$!
    {
        for _ in $(seq 1200); do [[ -e $dir/done ]] && break; sleep 0.05; done
        printf q
    } | "$bin/comp_module" "$dir/m.in" "$dir/m.out" >/dev/null 2>"$dir/module.log" &
    local module_pid=$!
    {
        sleep 1.5; printf s; sleep 0.5
        now >"$dir/start"; printf 1
        local deadline=$((SECONDS + timeout))
        until [[ $(grep -c "done computing" "$dir/app.log" 2>/dev/null || true) -ge 100 ]]; do
            ((SECONDS < deadline)) || { touch "$dir/timed_out"; break; }
            sleep 0.01
        done
        now >"$dir/end"
        printf q
        touch "$dir/done"
    } | "$bin/control_app" "$dir/app.out" "$dir/app.in" 2>"$dir/app.log" &
    local app_pid=$!
    wait "$app_pid" "$module_pid" || true
    kill -TERM "$tap_pid"
    wait "$tap_pid" || true
    tap_pid=""
    [[ ! -e $dir/timed_out ]] || die "run $1: the picture was not complete after $timeout s"
    local usr sys
    read -r usr sys _ <"$dir/tap.cpu"
    awk -v a="$(cat "$dir/start")" -v b="$(cat "$dir/end")" -v u="$usr" -v s="$sys" \
        -v lines="$(wc -l <"$dir/listing")" \
        'BEGIN { printf "%.3f %.3f %.3f %.3f %.4f %d\n", u, s, u + s, b - a, (b - a) / 10, lines }'
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

printf '%-6s %8s %8s %8s %8s %8s %8s\n' run "tap usr" "tap sys" "tap cpu" wall /10s lines
results=()
for i in $(seq "$runs"); do
    line=$(one_run "$i")
    results+=("$line")
    read -r usr sys cpu wall ratio lines <<<"$line"
    printf '%-6s %8s %8s %8s %8s %8s %8s\n' "$i" "$usr" "$sys" "$cpu" "$wall" "$ratio" "$lines"
done
col() { printf '%s\n' "${results[@]}" | awk -v c="$1" '{print $c}' | median; }
printf '%-6s %8s %8s %8s %8s %8s\n' median "$(col 1)" "$(col 2)" "$(col 3)" "$(col 4)" "$(col 5)"
printf 'frame_tap --data=%s, %d runs: %s s of CPU per picture (median)\n' "$data" "$runs" "$(col 3)"
