#!/usr/bin/env bash
# shellcheck disable=SC2094 # the log is written by the program and only read by the key feeder
# Wall time of a full remote picture: both programs on private FIFOs, the
# window in a private Xvfb, keys "s" then "1"; the time runs from the "1"
# to the 100th "done computing" line of control_app. Repeats RUNS times
# (default 5) and prints every run and the median. A picture that is not
# complete within TIMEOUT seconds (default 60) ends the script with a
# failure. Not part of the tests: timings on a shared machine are for
# reading, not for asserting.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=scripts/private-xvfb.sh
. "$root/scripts/private-xvfb.sh"
bin=${BIN_DIR:-$root/build/bin}
runs=${RUNS:-5}
timeout=${TIMEOUT:-60}

[[ -x $bin/control_app && -x $bin/comp_module ]] || { echo "full_picture: build first" >&2; exit 1; }

work=$(mktemp -d)
cleanup() {
    if [[ -n $xvfb_pid ]]; then kill "$xvfb_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

start_private_xvfb "$work"

now() { date +%s.%N; }

one_run() {
    local dir=$work/run$1
    mkdir "$dir"
    mkfifo -m 600 "$dir/to_module" "$dir/to_app"
    {
        for _ in $(seq 1200); do [[ -e $dir/done ]] && break; sleep 0.05; done
        printf q
    } | "$bin/comp_module" "$dir/to_module" "$dir/to_app" >/dev/null 2>"$dir/module.log" &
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
    if [[ -e $dir/timed_out ]]; then
        echo "full_picture: run $1: the picture was not complete after $timeout s" >&2
        return 1
    fi
    awk -v a="$(cat "$dir/start")" -v b="$(cat "$dir/end")" 'BEGIN { print b - a }'
}

times=()
for i in $(seq "$runs"); do
    t=$(one_run "$i") || exit 1
    printf 'run %d: %.2f s\n' "$i" "$t"
    times+=("$t")
done
median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}')
printf 'median of %d runs: %.2f s for 100 chunks of 64 x 48\n' "$runs" "$median"
