#!/usr/bin/env bash
# Whole remote pictures of a baseline commit against the current tree, in
# one interleaved run. Run by hand; not part of the tests: timings on a
# shared machine are for reading, not for asserting. See usage below.
set -euo pipefail

usage() {
    cat <<'EOF'
usage: bash bench/compare.sh BASELINE [RUNS]

Builds the commit BASELINE (a git worktree in build-bench/baseline-SHA/src,
built in build-bench/baseline-SHA/build; both are kept for the next run)
and the current tree (build-bench/current), then draws whole remote
pictures of both, interleaved (before, after, before, after, ...), RUNS
per side (default 8), in two placements: "free" (all cores) and "one-cpu"
(both programs, and the tap, on one CPU with taskset; Xvfb and the probe
stay free). Each picture: both programs on private FIFOs, the window on a
private Xvfb, "s" and then "1" typed into control_app, "q" into both after
the 100th "done computing: 1" line; both must exit 0.

Figures of each picture (a line per picture on stderr as it is done):
  CPU        control_app's, comp_module's (and frame_tap's) CPU seconds from
             the "1" to the 100th line (clock_getcpuclockid at both moments)
  peak RSS   of each program, MiB (wait4's ru_maxrss)
  wall       seconds from the "1" to the 100th line, and its ratio to the
             floor of 100 chunks x 100 ms; and without the phase of the
             first tick: from the first chunk's MSG_DONE to the 100th, as a
             ratio to the floor of 99 ticks
  tick       ms between two chunks' MSG_DONE writes, the median and the mean
             of all of them
  chunk lag  ms from comp_module's write() of each MSG_DONE (recorded by a
             preloaded shim) to the return of the read that brought
             control_app's matching line (its log line comes before the
             repaint), and to the repaint on screen (the first change of
             the window that the X server reports after it, XDamage)
  quit       ms from the "q" typed at idle, after the picture, until each
             program has ended (wait4 returned)
  mapped     ms from control_app's start (its fork) until its window is
             mapped
The table (stdout, Markdown): per placement and side the median and the
range (min-max) over the runs; for the chunk lag the median, the 99th
percentile and the maximum over all chunks of all runs; after/before: the
ratio of the medians (and for RSS the difference).

Environment:
  TAP=MODE    frame_tap --data=MODE (chunk, each, none) between the programs
              of both sides (the current tree's tap, the listing to a file),
              the module on two FIFOs of its own behind it
  TIMEOUT=60  seconds a picture may take from the "1"; one that takes longer
              fails the run
  PIN_CPU=n   the CPU of the one-cpu placement (default: the last one allowed)
  FLOOR=1     a third side: the floor, floor_app and floor_module (bench/),
              the cheapest programs that do the same work in one thread
              each, interleaved with the other two; the table adds it and
              the ratio of the current tree to it
  LOAD=n      n busy loops run throughout, on the CPUs but the one-cpu
              placement's, so that the programs' cores are never idle
  BUILD_TYPE=T  CMAKE_BUILD_TYPE of both sides (default: the project's own,
              RelWithDebInfo), each type in build folders of its own
Remove a baseline's build with: git worktree remove --force build-bench/baseline-SHA/src
EOF
}

die() { echo "compare: $*" >&2; exit 1; }
# The CPUs of a taskset list ("0-3,6") but one, as a list "0,1,2,3,6".
cpus_but() { # LIST CPU
    local part cpu out=()
    local -a parts
    IFS=, read -ra parts <<<"$1"
    for part in "${parts[@]}"; do
        for cpu in $(seq "${part%-*}" "${part#*-}"); do
            ((cpu == $2)) || out+=("$cpu")
        done
    done
    (IFS=,; echo "${out[*]}")
}
case ${1:-} in
    -h | --help) usage; exit 0 ;;
    "" | -*) usage >&2; exit 2 ;;
esac
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=${2:-8}
timeout=${TIMEOUT:-60}
tap=${TAP:-}
build_type=${BUILD_TYPE:-}
allowed=$(taskset -cp $$ | sed 's/.*: *//')
pin_cpu=${PIN_CPU:-${allowed##*[,-]}}
[[ $runs =~ ^[1-9][0-9]*$ ]] || die "RUNS must be a positive number, not '$runs'"
[[ $timeout =~ ^[1-9][0-9]*$ ]] || die "TIMEOUT must be a positive number of seconds, not '$timeout'"
[[ -z $tap || $tap =~ ^(chunk|each|none)$ ]] || die "TAP must be chunk, each or none, not '$tap'"
[[ -z $build_type || $build_type =~ ^(Debug|Release|RelWithDebInfo|MinSizeRel)$ ]] ||
    die "BUILD_TYPE must be Debug, Release, RelWithDebInfo or MinSizeRel, not '$build_type'"
taskset -c "$pin_cpu" true 2>/dev/null || die "PIN_CPU=$pin_cpu is not among the CPUs allowed here ($allowed)"
sha=$(git -C "$root" rev-parse --verify --quiet "$1^{commit}") || die "'$1' is no commit"

# The baseline's comp_module and control_app, the current tree's programs
# and helpers; both with the project's default build type, or BUILD_TYPE.
area=$root/build-bench
base=$area/baseline-${sha:0:12}
build() { # SOURCE BUILD_DIR JULIA_BUILD_BENCH TARGET...
    local src=$1 dir=$2 bench=$3
    shift 3
    mkdir -p "$dir"
    { cmake -S "$src" -B "$dir" --no-warn-unused-cli -DBUILD_TESTING=OFF -DJULIA_BUILD_BENCH="$bench" \
        ${build_type:+-DCMAKE_BUILD_TYPE="$build_type"} \
        && cmake --build "$dir" -j "$(nproc)" --target "$@"; } >"$dir/build.log" 2>&1 ||
        die "building $src failed; see $dir/build.log"
}
if [[ ! -d $base/src ]]; then
    git -C "$root" worktree prune
    git -C "$root" worktree add --detach "$base/src" "$sha" >/dev/null 2>&1 || die "cannot check out $sha in $base/src"
fi
suffix=${build_type:+-$build_type}
echo "compare: building ${sha:0:12} in $base and the current tree in $area/current$suffix${build_type:+ ($build_type)}" >&2
build "$base/src" "$base/build$suffix" OFF comp_module control_app
build "$root" "$area/current$suffix" ON comp_module control_app frame_tap picture_probe write_record_shim window_watch \
    floor_app floor_module
before_bin=$base/build$suffix/bin
after_bin=$area/current$suffix/bin
probe=$after_bin/picture_probe
shim=$after_bin/write_record_shim.so
watch=$after_bin/window_watch

# shellcheck source=scripts/private-xvfb.sh
. "$root/scripts/private-xvfb.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/compare.XXXXXX")
live=() # the guards (timeout) of the processes of the picture under way
stop_live() {
    ((${#live[@]} > 0)) || return 0
    kill -TERM "${live[@]}" 2>/dev/null || true
    wait "${live[@]}" 2>/dev/null || true
    live=()
}
load_pids=()
cleanup() {
    trap - EXIT INT TERM HUP
    stop_live
    if ((${#load_pids[@]} > 0)); then kill "${load_pids[@]}" 2>/dev/null || true; fi
    if [[ -n $xvfb_pid ]]; then kill "$xvfb_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP
start_private_xvfb "$work" || die "no private Xvfb"

# Says why a picture failed, with the last lines of its logs, and stops.
fail() {
    local d=$1 log
    echo "compare: $2" >&2
    for log in app.log module.log tap.log drive.log; do
        [[ -s $d/$log ]] && { echo "--- last lines of $log:" >&2; tail -n 5 "$d/$log" >&2; }
    done
    exit 1
}

done_text="INFO: Module reports the computation is done computing: 1"

# One picture: appends its figures to $work/runs, its chunk lags to
# $work/lags (to the log line) and $work/rlags (to the repaint), and the
# times between its chunks to $work/ticks.
picture() {
    local placement=$1 side=$2 n=$3 bin=$4
    local d=$work/$placement-$side-$n what="$placement picture $n of $side"
    mkdir "$d"
    mkfifo -m 600 "$d/to_module" "$d/to_app" "$d/app_keys" "$d/module_keys" "$d/app_err"
    local guard=(timeout -k 5 $((timeout + 30))) pin=()
    [[ $placement == free ]] || pin=(taskset -c "$pin_cpu")
    local module_in=$d/to_module module_out=$d/to_app pids=("$d/app.pid" "$d/module.pid") tap_job=""
    if [[ -n $tap ]]; then
        mkfifo -m 600 "$d/m.in" "$d/m.out"
        module_in=$d/m.in module_out=$d/m.out
        "${guard[@]}" "${pin[@]}" "$probe" run -o "$d/tap.usage" -p "$d/tap.pid" -- "$after_bin/frame_tap" \
            --data="$tap" "$d/to_module" "$module_in" "$module_out" "$d/to_app" >"$d/listing" 2>"$d/tap.log" &
        tap_job=$!
        live+=("$tap_job")
        pids+=("$d/tap.pid")
    fi
    "$watch" -m "$d/mapped" -d "$d/damage" -r "$d/watch.ready" 2>"$d/watch.log" &
    local watch_job=$!
    live+=("$watch_job")
    # The watch has its eye on the server before the window can come.
    local tries=0
    while [[ ! -e $d/watch.ready ]] && ((tries++ < 1000)) && kill -0 "$watch_job" 2>/dev/null; do
        sleep 0.01
    done
    [[ -e $d/watch.ready ]] || fail "$d" "$what: window_watch did not get to the X server: $(cat "$d/watch.log")"
    local module_prog=$bin/comp_module app_prog=$bin/control_app
    if [[ $side == floor ]]; then
        module_prog=$bin/floor_module app_prog=$bin/floor_app
    fi
    "${guard[@]}" "${pin[@]}" "$probe" run -o "$d/module.usage" -p "$d/module.pid" -T "$d/module.times" -e "LD_PRELOAD=$shim" \
        -e "JULIA_WRITE_RECORD=$d/writes.bin" -e "JULIA_WRITE_PIPE=$module_out" -- "$module_prog" "$module_in" "$module_out" \
        <"$d/module_keys" >/dev/null 2>"$d/module.log" &
    local module_job=$!
    live+=("$module_job")
    "${guard[@]}" "${pin[@]}" "$probe" run -o "$d/app.usage" -p "$d/app.pid" -T "$d/app.times" -- \
        "$app_prog" "$d/to_app" "$d/to_module" <"$d/app_keys" >/dev/null 2>"$d/app_err" &
    local app_job=$!
    live+=("$app_job")
    local drive_rc=0
    "$probe" drive -a "$d/app_keys" -m "$d/module_keys" -i "$d/app_err" -l "$d/app.log" -s "$d/stamps" \
        -c "$d/cpu" -x "$done_text" -n 100 -t "$timeout" -q "$d/quit" "${pids[@]}" 2>"$d/drive.log" || drive_rc=$?
    wait "$app_job" "$module_job" || true # their reports say how they ended
    kill -TERM "$watch_job" 2>/dev/null || true
    wait "$watch_job" || true
    if [[ -n $tap_job ]]; then
        kill -TERM "$tap_job"
        wait "$tap_job" || true
    fi
    live=()

    case $drive_rc in
        0) ;;
        3) fail "$d" "$what was not complete within TIMEOUT=$timeout s: $(wc -l <"$d/stamps") of 100 \"done computing: 1\" lines" ;;
        *) fail "$d" "$what: $(tail -n 1 "$d/drive.log")" ;;
    esac
    local program usage
    for program in app module ${tap:+tap}; do
        usage=$(cat "$d/$program.usage" 2>/dev/null) || usage="no report"
        [[ $usage == *" exit 0" ]] || fail "$d" "$what: $program ended with ${usage#* * * }"
    done
    local counts data_writes data done_frames lost broken
    counts=$("$probe" frames "$d/writes.bin" "$(head -n 1 "$d/cpu" | cut -d' ' -f1)" "$d/done_times") ||
        fail "$d" "$what: comp_module's write record cannot be read"
    read -r _ data_writes data done_frames _ lost broken <<<"$counts"
    ((data == 307200 && done_frames == 100 && lost == 0 && broken == 0)) ||
        fail "$d" "$what: comp_module wrote $data MSG_COMPUTE_DATA (not 307200), $done_frames MSG_DONE after the \"1\" (not 100), $broken writes not of whole frames"
    (($(wc -l <"$d/stamps") == 100)) || fail "$d" "$what: $(wc -l <"$d/stamps") \"done computing\" lines"

    paste "$d/done_times" "$d/stamps" | awk '{ printf "%.4f\n", ($2 - $1) * 1000 }' >"$d/lags"
    sed "s/^/$placement $side /" "$d/lags" >>"$work/lags"
    # The first change on screen after each MSG_DONE.
    awk 'NR == FNR { done[++n] = $1; next } { shown[++m] = $1 }
        END { j = 1; for (i = 1; i <= n; i++) { while (j <= m && shown[j] <= done[i]) j++
                  if (j > m) exit 1; printf "%.4f\n", (shown[j] - done[i]) * 1000 } }' \
        "$d/done_times" "$d/damage" >"$d/rlags" || fail "$d" "$what: a chunk's end was not followed by a change on screen"
    sed "s/^/$placement $side /" "$d/rlags" >>"$work/rlags"
    awk -v k="$placement $side" 'NR > 1 { printf "%s %.4f\n", k, ($1 - last) * 1000 } { last = $1 }' \
        "$d/done_times" >>"$work/ticks"
    local lag rss
    lag=$(sort -g "$d/lags" | awk '{ v[NR] = $1 } END { printf "%.2f", (v[50] + v[51]) / 2 }')
    rss=$(for program in app module tap; do cut -d' ' -f3 "$d/$program.usage" 2>/dev/null || echo 0; done | tr '\n' ' ')
    local first_done last_done quit_at app_end module_end app_start mapped_at
    first_done=$(head -n 1 "$d/done_times")
    last_done=$(tail -n 1 "$d/done_times")
    quit_at=$(cat "$d/quit")
    read -r app_start app_end <"$d/app.times"
    read -r _ module_end <"$d/module.times"
    mapped_at=$(cat "$d/mapped")
    awk -v k="$placement $side $n" -v end="$(tail -n 1 "$d/stamps")" -v lag="$lag" -v writes="$data_writes" \
        -v rss="$rss" -v out="$work/runs" -v d1="$first_done" -v d100="$last_done" -v q="$quit_at" \
        -v ae="$app_end" -v me="$module_end" -v as="$app_start" -v ma="$mapped_at" '
        NR == 1 { tap = split($0, a) > 3 } NR == 2 { split($0, b) }
        END {
            split(rss, r)
            printf "%s %.4f %.4f %.4f %.3f %.3f %.3f %.4f %.5f %.5f %.2f %.2f %.2f\n", k, b[2] - a[2], b[3] - a[3],
                b[4] - a[4], r[1] / 1024, r[2] / 1024, r[3] / 1024, end - a[1], (end - a[1]) / 10,
                (d100 - d1) / 9.9, (ae - q) * 1000, (me - q) * 1000, (ma - as) * 1000 >>out
            printf "%s: control_app %.3f s, comp_module %.3f s CPU%s, wall %.3f s, lag median %s ms, data in %d writes\n",
                k, b[2] - a[2], b[3] - a[3], tap ? sprintf(", frame_tap %.3f s", b[4] - a[4]) : "",
                end - a[1], lag, writes >"/dev/stderr"
        }' "$d/cpu"
    rm -rf "$d"
}

{
    echo "compare: $runs picture(s) per side and placement${tap:+, frame_tap --data=$tap between the programs}; Xvfb on $DISPLAY"
    echo "  before: ${sha:0:12} ($before_bin)"
    echo "  after:  the current tree, $(git -C "$root" describe --always --dirty) ($after_bin)"
    echo "  one-cpu placement: CPU $pin_cpu (of $allowed)"
} >&2
: >"$work/runs"
: >"$work/lags"
: >"$work/rlags"
: >"$work/ticks"
if [[ ${LOAD:-0} =~ ^[1-9][0-9]*$ ]]; then
    others=$(cpus_but "$allowed" "$pin_cpu")
    for _ in $(seq "$LOAD"); do
        taskset -c "$others" sh -c 'while :; do :; done' &
        load_pids+=($!)
    done
    echo "compare: $LOAD busy loops on CPUs $others" >&2
fi
for placement in free one-cpu; do
    for n in $(seq "$runs"); do
        picture "$placement" before "$n" "$before_bin"
        picture "$placement" after "$n" "$after_bin"
        [[ ${FLOOR:-} != 1 ]] || picture "$placement" floor "$n" "$after_bin"
    done
done

# The table.
awk -v base="${sha:0:12}" -v tap="$tap" -v floor="${FLOOR:-}" '
    function sorted(v, k,   i, j, t) {
        for (i = 2; i <= k; i++) { t = v[i]; for (j = i - 1; j >= 1 && v[j] > t; j--) v[j + 1] = v[j]; v[j + 1] = t }
    }
    function median(v, k) { return (k % 2) ? v[(k + 1) / 2] : (v[k / 2] + v[k / 2 + 1]) / 2 }
    # The median and range of column c over the runs of placement p, side s.
    function spread(p, s, c, f,   v, k, i) {
        k = 0
        for (i = 1; i <= nruns; i++) if (rp[i] == p && rs[i] == s) v[++k] = rc[i, c]
        sorted(v, k)
        mid[s] = median(v, k)
        return sprintf(f " (" f "–" f ")", mid[s], v[1], v[k])
    }
    function row(p, what, c, f, rss,   b, a, fl) {
        b = spread(p, "before", c, f); a = spread(p, "after", c, f)
        if (floor == 1) fl = spread(p, "floor", c, f)
        printf "| %s | %s | %s | %s | %.3f%s |", p, what, b, a, mid["after"] / mid["before"],
            rss ? sprintf(" (%+.2f MiB)", mid["after"] - mid["before"]) : ""
        if (floor == 1) printf " %s | %.3f |", fl, (mid["floor"] > 0 ? mid["after"] / mid["floor"] : 0)
        printf "\n"
    }
    # A row of figures of all values: before, after, their ratio (and the floor).
    function vrow(p, what, w, q, f,   b, a, fl) {
        b = lag(w, p, "before", q); a = lag(w, p, "after", q)
        printf "| %s | %s | " f " | " f " | %.4f |", p, what, b, a, a / b
        if (floor == 1) { fl = lag(w, p, "floor", q); printf " " f " | %.3f |", fl, a / fl }
        printf "\n"
    }
    # A figure q (median, p99, max, mean) of all values of series w.
    function lag(w, p, s, q,   v, k, i, sum) {
        k = 0; sum = 0
        for (i = 1; i <= nl[w]; i++) if (lp[w, i] == p && ls[w, i] == s) { v[++k] = lv[w, i]; sum += lv[w, i] }
        sorted(v, k)
        if (q == "mean") return sum / k
        return (q == "median") ? median(v, k) : (q == "p99") ? v[int(0.99 * k + 0.999999)] : v[k]
    }
    FILENAME ~ /(lags|rlags|ticks)$/ {
        w = FILENAME; sub(/.*\//, "", w); ++nl[w]; lp[w, nl[w]] = $1; ls[w, nl[w]] = $2; lv[w, nl[w]] = $3; next
    }
    { ++nruns; rp[nruns] = $1; rs[nruns] = $2; for (c = 4; c <= NF; c++) rc[nruns, c] = $c }
    END {
        printf "| placement | figure | before (%s) | after | after/before |", base
        if (floor == 1) printf " floor | after/floor |"
        printf "\n| --- | --- | --- | --- | --- |"
        if (floor == 1) printf " --- | --- |"
        printf "\n"
        for (pi = 1; pi <= 2; pi++) {
            p = (pi == 1) ? "free" : "one-cpu"
            row(p, "control_app CPU, s", 4, "%.3f")
            row(p, "comp_module CPU, s", 5, "%.3f")
            if (tap != "") row(p, "frame_tap CPU, s", 6, "%.3f")
            row(p, "control_app peak RSS, MiB", 7, "%.2f", 1)
            row(p, "comp_module peak RSS, MiB", 8, "%.2f", 1)
            if (tap != "") row(p, "frame_tap peak RSS, MiB", 9, "%.2f", 1)
            row(p, "wall from \"1\" to the 100th chunk, s", 10, "%.3f")
            row(p, "wall / 10.0 s floor", 11, "%.4f")
            row(p, "wall from the 1st to the 100th chunk / 9.9 s floor", 12, "%.4f")
            vrow(p, "time between two chunks, median, ms", "ticks", "median", "%.3f")
            vrow(p, "time between two chunks, mean, ms", "ticks", "mean", "%.3f")
            for (q = 1; q <= 3; q++) {
                what = (q == 1) ? "median" : (q == 2) ? "p99" : "max"
                vrow(p, "chunk lag to the log line, " what " of all chunks, ms", "lags", what, "%.2f")
            }
            for (q = 1; q <= 3; q++) {
                what = (q == 1) ? "median" : (q == 2) ? "p99" : "max"
                vrow(p, "chunk lag to the repaint on screen, " what " of all chunks, ms", "rlags", what, "%.2f")
            }
            row(p, "\"q\" at idle until control_app has ended, ms", 13, "%.1f")
            row(p, "\"q\" at idle until comp_module has ended, ms", 14, "%.1f")
            row(p, "control_app start to window mapped, ms", 15, "%.1f")
        }
    }' "$work/lags" "$work/rlags" "$work/ticks" "$work/runs"
