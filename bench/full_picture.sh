#!/usr/bin/env bash
# shellcheck disable=SC2094 # the log is written by the program and only read by the key feeder
# Wall time of a full remote picture: both programs on private FIFOs, the
# window in a private Xvfb, keys "s" then "1"; the time runs from the "1"
# to the 100th "done computing" line of control_app. Repeats RUNS times
# (default 5) and prints every run and the median. A picture that is not
# complete within TIMEOUT seconds (default 60) ends the script with a
# failure. Not part of the tests: timings on a shared machine are for
# reading, not for asserting.
#
# TAP=MODE puts frame_tap --data=MODE (chunk, each, none) between the two
# programs, the module on two FIFOs of its own behind it, and adds the tap's
# CPU seconds (user, system, as the kernel accounts them for the tap's whole
# run; receive_path_tool measures them, build it with
# cmake --build build --target receive_path_tool) and the lines it listed.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=scripts/private-xvfb.sh
. "$root/scripts/private-xvfb.sh"
bin=${BIN_DIR:-$root/build/bin}
runs=${RUNS:-5}
timeout=${TIMEOUT:-60}
tap=${TAP:-}

[[ -x $bin/control_app && -x $bin/comp_module ]] || { echo "full_picture: build first" >&2; exit 1; }
if [[ -n $tap ]]; then
    [[ $tap == chunk || $tap == each || $tap == none ]] || { echo "full_picture: TAP is chunk, each or none" >&2; exit 1; }
    [[ -x $bin/frame_tap && -x $bin/receive_path_tool ]] ||
        { echo "full_picture: build frame_tap and receive_path_tool first" >&2; exit 1; }
fi

work=$(mktemp -d)
tap_pid=""
cleanup() {
    if [[ -n $tap_pid ]]; then kill "$tap_pid" 2>/dev/null || true; fi
    if [[ -n $xvfb_pid ]]; then kill "$xvfb_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

start_private_xvfb "$work"

now() { date +%s.%N; }

# Prints "WALL" for the picture, and with TAP "WALL TAP_USER TAP_SYSTEM LINES".
one_run() {
    local dir=$work/run$1
    mkdir "$dir"
    mkfifo -m 600 "$dir/to_module" "$dir/to_app"
    local module_in=$dir/to_module module_out=$dir/to_app
    if [[ -n $tap ]]; then
        mkfifo -m 600 "$dir/m.in" "$dir/m.out"
        module_in=$dir/m.in module_out=$dir/m.out
        "$bin/receive_path_tool" run -o "$dir/tap.cpu" -- "$bin/frame_tap" --data="$tap" \
            "$dir/to_module" "$module_in" "$module_out" "$dir/to_app" >"$dir/listing" 2>"$dir/tap.log" &
        tap_pid=$!
    fi
    {
        for _ in $(seq 1200); do [[ -e $dir/done ]] && break; sleep 0.05; done
        printf q
    } | "$bin/comp_module" "$module_in" "$module_out" >/dev/null 2>"$dir/module.log" &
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
    } | "$bin/control_app" "$dir/to_app" "$dir/to_module" 2>"$dir/app.log" &
    local app_pid=$!
    wait "$app_pid" "$module_pid" || true
    if [[ -n $tap_pid ]]; then
        kill -TERM "$tap_pid"
        wait "$tap_pid" || true
        tap_pid=""
    fi
    if [[ -e $dir/timed_out ]]; then
        echo "full_picture: run $1: the picture was not complete after $timeout s" >&2
        return 1
    fi
    local wall
    wall=$(awk -v a="$(cat "$dir/start")" -v b="$(cat "$dir/end")" 'BEGIN { print b - a }')
    if [[ -n $tap ]]; then
        local usr sys
        read -r usr sys _ <"$dir/tap.cpu"
        echo "$wall $usr $sys $(wc -l <"$dir/listing")"
    else
        echo "$wall"
    fi
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

times=()
tap_cpu=()
for i in $(seq "$runs"); do
    result=$(one_run "$i") || exit 1
    read -r t usr sys lines <<<"$result"
    times+=("$t")
    if [[ -n $tap ]]; then
        cpu=$(awk -v u="$usr" -v s="$sys" 'BEGIN { printf "%.3f", u + s }')
        tap_cpu+=("$cpu")
        printf 'run %d: %.2f s; frame_tap --data=%s: %s s CPU (%s user, %s system), %d lines\n' \
            "$i" "$t" "$tap" "$cpu" "$usr" "$sys" "$lines"
    else
        printf 'run %d: %.2f s\n' "$i" "$t"
    fi
done
median=$(printf '%s\n' "${times[@]}" | median)
printf 'median of %d runs: %.2f s for 100 chunks of 64 x 48\n' "$runs" "$median"
if [[ -n $tap ]]; then
    printf 'frame_tap --data=%s: median %s s of CPU per picture\n' "$tap" "$(printf '%s\n' "${tap_cpu[@]}" | median)"
fi
