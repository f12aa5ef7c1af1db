#!/usr/bin/env bash
# Whole-run cost of a full remote picture on the receiving side: CPU time of
# both programs, CPU per frame control_app receives, the latency from the
# module's MSG_DONE write to control_app's "done computing" line, and the
# wall time of the picture. Run by hand; not part of the tests: timings on a
# shared machine are for reading, not for asserting. See usage below.
set -euo pipefail

usage() {
    cat <<'EOF'
usage: bash bench/receive_path.sh [--help]

Runs a full remote picture RUNS times in each mode and prints one table:
both programs on private FIFOs, the window on a private Xvfb, keys "s" and
"1" typed into control_app, "q" into both after the 100th
"done computing" line; both must exit 0.

Per run and as median / worst:
  app usr, app sys   control_app CPU seconds, user and system, whole run
  frames             frames control_app was sent after "s" (exact count,
                     from the frame record of comp_module)
  app us/frame       control_app CPU (user + system) per such frame
  mod usr, mod sys   comp_module CPU seconds, whole run
  Xvfb               CPU seconds of the X server during the run (clock ticks)
  wall               from typing "1" to the 100th "done computing" line
  /10s               wall over the floor of 100 chunks x 100 ms
  lat med, lat max   per chunk: from comp_module's write() of MSG_DONE
                     (03 fc) to control_app's matching log line, median
                     and worst chunk of the run; in the summary, "lat med"
                     of the median row and "lat max" of the worst row are
                     over all chunks of all runs

Modes: "free" (all cores) and "pinned" (both programs and every helper on
one core, taskset; Xvfb stays free unless PIN_XVFB=1).

Environment:
  RUNS=10              runs per mode (and per folder)
  BIN_DIR=build/bin    the programs measured
  BEFORE_BIN_DIR=dir   also measure the programs in dir, runs interleaved
                       (before, after, before, after, ...)
  TOOL_DIR=build/bin   receive_path_tool and receive_path_shim.so
                       (cmake --build build --target receive_path_tool receive_path_shim)
  MODES="free pinned"  the modes to run, in this order
  PIN_CPU=n            the core of the pinned mode (default: the last one
                       this shell may use)
  PIN_XVFB=1           pin Xvfb to that core too in the pinned mode
  TIMEOUT=60           seconds a picture may take before the run fails
EOF
}

case ${1:-} in
    -h | --help) usage; exit 0 ;;
    "") ;;
    *) usage >&2; exit 2 ;;
esac

die() { echo "receive_path: $*" >&2; exit 1; }

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=scripts/private-xvfb.sh
. "$root/scripts/private-xvfb.sh"

runs=${RUNS:-10}
timeout=${TIMEOUT:-60}
modes=${MODES:-free pinned}
tool_dir=${TOOL_DIR:-$root/build/bin}
[[ $runs =~ ^[1-9][0-9]*$ ]] || die "RUNS must be a positive number, not '$runs'"
[[ $timeout =~ ^[1-9][0-9]*$ ]] || die "TIMEOUT must be a positive number of seconds, not '$timeout'"
for mode in $modes; do
    [[ $mode == free || $mode == pinned ]] || die "MODES may hold only 'free' and 'pinned', not '$mode'"
done

# The folders measured, as "label dir" pairs.
programs_in() {
    local dir=$1 what=$2
    [[ -d $dir ]] || die "$what '$dir' is no folder"
    for program in control_app comp_module; do
        [[ -x $dir/$program ]] || die "$what: $dir/$program is missing; build first (cmake -S . -B build && cmake --build build -j8)"
    done
    (cd "$dir" && pwd)
}
after_dir=$(programs_in "${BIN_DIR:-$root/build/bin}" BIN_DIR)
labels=(after)
dirs=("$after_dir")
if [[ -n ${BEFORE_BIN_DIR:-} ]]; then
    labels=(before after)
    dirs=("$(programs_in "$BEFORE_BIN_DIR" BEFORE_BIN_DIR)" "$after_dir")
fi

tool=$tool_dir/receive_path_tool
shim=$tool_dir/receive_path_shim.so
[[ -x $tool && -f $shim ]] ||
    die "the helpers are not built in $tool_dir (cmake --build build --target receive_path_tool receive_path_shim)"
tool=$(cd "$tool_dir" && pwd)/receive_path_tool
shim=$(cd "$tool_dir" && pwd)/receive_path_shim.so

# The core of the pinned mode.
allowed=""
pin_cpu=""
if [[ " $modes " == *" pinned "* ]]; then
    command -v taskset >/dev/null || die "taskset is missing (util-linux); set MODES=free to run without it"
    allowed=$(taskset -cp $$ | sed 's/.*: *//')
    cpus=()
    IFS=, read -r -a parts <<<"$allowed"
    for part in "${parts[@]}"; do
        part=${part%%:*}
        if [[ $part == *-* ]]; then
            mapfile -t -O "${#cpus[@]}" cpus < <(seq "${part%-*}" "${part#*-}")
        else
            cpus+=("$part")
        fi
    done
    pin_cpu=${PIN_CPU:-${cpus[-1]}}
    [[ " ${cpus[*]} " == *" $pin_cpu "* ]] || die "PIN_CPU=$pin_cpu is not among the cores allowed here ($allowed)"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/receive_path.XXXXXX")
live_pids=()

stop_live() {
    local pid alive=()
    for pid in "${live_pids[@]}"; do
        kill -TERM "$pid" 2>/dev/null && alive+=("$pid")
    done
    for _ in $(seq 20); do
        local still=()
        for pid in "${alive[@]}"; do kill -0 "$pid" 2>/dev/null && still+=("$pid"); done
        alive=("${still[@]}")
        ((${#alive[@]} > 0)) || break
        sleep 0.1
    done
    for pid in "${alive[@]}"; do
        pkill -KILL -P "$pid" 2>/dev/null || true # a runner's program
        kill -KILL "$pid" 2>/dev/null || true
    done
    live_pids=()
}

cleanup() {
    trap - EXIT INT TERM HUP
    stop_live
    if [[ -n $xvfb_pid ]]; then kill "$xvfb_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

start_private_xvfb "$work" || die "no private Xvfb"
clk_tck=$(getconf CLK_TCK)

# A FIFO nobody writes to: reading it with a timeout is a sleep that needs
# no process of its own (the waits of a pinned run stay off its core).
mkfifo -m 600 "$work/never"
exec {never_fd}<>"$work/never"
snooze() { read -r -t "$1" -u "$never_fd" _ || true; }

xvfb_ticks() {
    local stat
    read -r -a stat <"/proc/$xvfb_pid/stat" || { echo 0; return; }
    echo $((stat[13] + stat[14]))
}

results=$work/results       # one line per run
latencies=$work/latencies   # "mode label ms", one line per chunk

done_text="INFO: Module reports the computation is done computing: "

# Tells what a failed run left behind and stops.
fail_run() {
    local d=$1
    shift
    echo "receive_path: $*" >&2
    for log in app.log module.log; do
        if [[ -s $d/$log ]]; then
            echo "--- last lines of $log:" >&2
            tail -n 5 "$d/$log" >&2
        fi
    done
    exit 1
}

one_run() {
    local mode=$1 label=$2 dir=$3 n=$4
    local d=$work/$mode-$label-$n
    mkdir "$d"
    mkfifo -m 600 "$d/to_module" "$d/to_app" "$d/app_keys" "$d/module_keys" "$d/app_err" \
        "$d/app_done" "$d/module_quit"
    local app_done_fd module_quit_fd
    exec {app_done_fd}<>"$d/app_done" {module_quit_fd}<>"$d/module_quit"
    local ticks_before
    ticks_before=$(xvfb_ticks)

    # Keys of control_app: s, 1, and q once the stamper has seen the 100th
    # line (or the picture timed out, or the main shell saw the program end).
    (
        snooze 1.5
        "$tool" now >"$d/t_s"
        printf s
        snooze 0.5
        "$tool" now >"$d/t_1"
        printf 1
        read -r -t "$timeout" -u "$app_done_fd" _ || echo timeout >"$d/timed_out"
        printf q
        echo q >&"$module_quit_fd"
    ) >"$d/app_keys" &
    live_pids+=($!)
    # Keys of comp_module: q when control_app gets its q.
    (
        read -r -t "$((timeout + 10))" -u "$module_quit_fd" _ || true
        printf q
    ) >"$d/module_keys" &
    live_pids+=($!)

    "$tool" run -o "$d/module.rusage" -e "LD_PRELOAD=$shim" -e "RECEIVE_PATH_WRITE_LOG=$d/frames.bin" \
        -- "$dir/comp_module" "$d/to_module" "$d/to_app" \
        <"$d/module_keys" >/dev/null 2>"$d/module.log" &
    local module_pid=$!
    live_pids+=("$module_pid")
    "$tool" lines -m "$done_text" -s "$d/stamps" -l "$d/app.log" -n 100 -f "$app_done_fd" <"$d/app_err" &
    local stamper_pid=$!
    live_pids+=("$stamper_pid")
    "$tool" run -o "$d/app.rusage" -- "$dir/control_app" "$d/to_app" "$d/to_module" \
        <"$d/app_keys" >/dev/null 2>"$d/app_err" &
    local app_pid=$!
    live_pids+=("$app_pid")
    # Whatever hangs, the run ends: both programs get SIGTERM, then SIGKILL.
    (
        snooze "$((timeout + 20))"
        echo hung >"$d/hung"
        kill -TERM "$app_pid" "$module_pid" 2>/dev/null || true
        snooze 5
        for pid in "$app_pid" "$module_pid"; do
            pkill -KILL -P "$pid" 2>/dev/null || true
        done
    ) &
    local watchdog_pid=$!
    live_pids+=("$watchdog_pid")

    local app_rc=0 module_rc=0
    wait "$app_pid" || app_rc=$?
    echo gone >&"$app_done_fd"
    echo q >&"$module_quit_fd"
    wait "$module_pid" || module_rc=$?
    wait "$stamper_pid" || true
    kill "$watchdog_pid" 2>/dev/null || true
    wait "$watchdog_pid" 2>/dev/null || true
    local pid
    for pid in "${live_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    live_pids=()
    exec {app_done_fd}>&- {module_quit_fd}>&-
    local ticks_after
    ticks_after=$(xvfb_ticks)

    local what="$mode run $n of $label ($dir)"
    if [[ -e $d/hung ]]; then
        local ends=() program
        for program in app module; do
            if [[ -s $d/$program.rusage ]]; then
                ends+=("$(cut -d' ' -f4- "$d/$program.rusage")")
            else
                ends+=("running")
            fi
        done
        fail_run "$d" "$what hung and was killed after $((timeout + 20)) s (control_app: ${ends[0]}, comp_module: ${ends[1]})"
    fi
    [[ ! -e $d/timed_out ]] ||
        fail_run "$d" "$what: fewer than 100 \"done computing\" lines within $timeout s ($(wc -l <"$d/stamps") seen)"
    local app_usage module_usage
    read -r -a app_usage <"$d/app.rusage" || fail_run "$d" "$what: no CPU report of control_app"
    read -r -a module_usage <"$d/module.rusage" || fail_run "$d" "$what: no CPU report of comp_module"
    ((app_rc == 0)) || fail_run "$d" "$what: control_app ended with ${app_usage[3]:-status} ${app_usage[4]:-$app_rc}"
    ((module_rc == 0)) || fail_run "$d" "$what: comp_module ended with ${module_usage[3]:-status} ${module_usage[4]:-$module_rc}"
    local lines
    lines=$(wc -l <"$d/stamps")
    ((lines == 100)) || fail_run "$d" "$what: $lines \"done computing\" lines instead of 100"

    local counts
    read -r -a counts < <("$tool" frames "$d/frames.bin" "$(cat "$d/t_s")" "$d/done_times") ||
        fail_run "$d" "$what: the frame record of comp_module cannot be read"
    ((counts[3] == 100)) || fail_run "$d" "$what: comp_module wrote ${counts[3]} MSG_DONE after \"s\" instead of 100"
    ((counts[1] == 307200)) || fail_run "$d" "$what: comp_module wrote ${counts[1]} MSG_COMPUTE_DATA instead of 307200"
    ((counts[5] == 0)) || fail_run "$d" "$what: the frame record overflowed"

    # k-th MSG_DONE write against the k-th line.
    paste "$d/done_times" "$d/stamps" |
        awk -v m="$mode" -v l="$label" '{ printf "%s %s %.6f\n", m, l, ($2 - $1) * 1000 }' >"$d/latency"
    cat "$d/latency" >>"$latencies"
    local lat
    lat=$(awk '{ print $3 }' "$d/latency" | sort -g |
        awk '{ a[NR] = $1 } END { printf "%s %s", (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2, a[NR] }')
    local wall
    wall=$(awk -v a="$(cat "$d/t_1")" -v b="$(tail -n 1 "$d/stamps")" 'BEGIN { printf "%.6f", b - a }')

    awk -v m="$mode" -v l="$label" -v n="$n" \
        -v au="${app_usage[0]}" -v as="${app_usage[1]}" -v fr="${counts[0]}" \
        -v mu="${module_usage[0]}" -v ms="${module_usage[1]}" \
        -v x="$((ticks_after - ticks_before))" -v hz="$clk_tck" -v w="$wall" -v lat="$lat" 'BEGIN {
            split(lat, L, " ")
            printf "%s %s %s %.3f %.3f %d %.3f %.3f %.3f %.2f %.3f %.4f %.3f %.3f\n",
                m, l, n, au, as, fr, (au + as) / fr * 1e6, mu, ms, x / hz, w, w / 10.0, L[1], L[2]
        }' | tee -a "$results" >"$d/row"
    printf '%-6s %-6s run %2d: control_app %.2f s CPU, wall %.2f s, chunk latency median %.2f ms\n' \
        "$mode" "$label" "$n" "$(awk '{ print $4 + $5 }' "$d/row")" "$wall" "${lat%% *}" >&2
}

{
    echo "receive_path: $runs run(s) per mode of: ${modes}; Xvfb on $DISPLAY"
    for i in "${!labels[@]}"; do echo "  ${labels[i]}: ${dirs[i]}"; done
    [[ -z $pin_cpu ]] || echo "  pinned mode: core $pin_cpu (of $allowed)$([[ ${PIN_XVFB:-0} == 1 ]] && echo ", Xvfb too")"
} >&2

: >"$results"
: >"$latencies"
for mode in $modes; do
    if [[ $mode == pinned ]]; then
        taskset -cp "$pin_cpu" $$ >/dev/null
        if [[ ${PIN_XVFB:-0} == 1 ]]; then taskset -cp "$pin_cpu" "$xvfb_pid" >/dev/null; fi
    fi
    for n in $(seq "$runs"); do
        for i in "${!labels[@]}"; do
            one_run "$mode" "${labels[i]}" "${dirs[i]}" "$n"
        done
    done
    if [[ $mode == pinned ]]; then
        taskset -cp "$allowed" $$ >/dev/null
        if [[ ${PIN_XVFB:-0} == 1 ]]; then taskset -cp "$allowed" "$xvfb_pid" >/dev/null; fi
    fi
done

# The table: every run, then median and worst over the runs per mode and
# folder; there "lat med" of the median row and "lat max" of the worst row
# are taken over all chunks of all runs.
echo
awk -v modes="$modes" -v labels="${labels[*]}" '
    function median(v, k,   s, i, j, t) {
        for (i = 1; i <= k; i++) s[i] = v[i]
        for (i = 2; i <= k; i++) { t = s[i]; for (j = i - 1; j >= 1 && s[j] > t; j--) s[j + 1] = s[j]; s[j + 1] = t }
        return (k % 2) ? s[(k + 1) / 2] : (s[k / 2] + s[k / 2 + 1]) / 2
    }
    function worst(v, k,   i, w) { w = v[1]; for (i = 2; i <= k; i++) if (v[i] > w) w = v[i]; return w }
    function row(m, l, what, f) {
        printf "%-6s %-6s %-6s %7.3f %7.3f %7d %9.3f %7.3f %7.3f %6.2f %7.3f %6.3f %8.3f %8.3f\n",
            m, l, what, f[4], f[5], f[6], f[7], f[8], f[9], f[10], f[11], f[12], f[13], f[14]
    }
    FNR == NR { key = $1 " " $2; k = ++lat_n[key]; lat[key, k] = $3; next }
    {
        key = $1 " " $2; k = ++run_n[key]
        for (c = 4; c <= 14; c++) val[key, c, k] = $c
        line[key, k] = $0
    }
    END {
        printf "%-6s %-6s %-6s %7s %7s %7s %9s %7s %7s %6s %7s %6s %8s %8s\n",
            "mode", "bins", "run", "app", "app", "frames", "app", "mod", "mod", "Xvfb", "wall", "wall", "lat med", "lat max"
        printf "%-6s %-6s %-6s %7s %7s %7s %9s %7s %7s %6s %7s %6s %8s %8s\n",
            "", "", "", "usr s", "sys s", "", "us/frame", "usr s", "sys s", "s", "s", "/10s", "ms", "ms"
        nm = split(modes, M, " "); nl = split(labels, B, " ")
        for (a = 1; a <= nm; a++) {
            m = M[a]
            for (r = 1; ; r++) {
                any = 0
                for (b = 1; b <= nl; b++) {
                    key = m " " B[b]
                    if (r > run_n[key]) continue
                    any = 1; split(line[key, r], f, " "); row(m, B[b], r, f)
                }
                if (!any) break
            }
            for (s = 1; s <= 2; s++) {
                for (b = 1; b <= nl; b++) {
                    key = m " " B[b]; k = run_n[key]
                    if (k == 0) continue
                    for (c = 4; c <= 14; c++) {
                        delete v; for (i = 1; i <= k; i++) v[i] = val[key, c, i]
                        f[c] = (s == 1) ? median(v, k) : worst(v, k)
                    }
                    delete v; kl = lat_n[key]; for (i = 1; i <= kl; i++) v[i] = lat[key, i]
                    if (s == 1) f[13] = median(v, kl); else f[14] = worst(v, kl)
                    row(m, B[b], (s == 1) ? "median" : "worst", f)
                }
            }
        }
    }' "$latencies" "$results"
echo
echo "frames: all frames comp_module wrote after \"s\" (MSG_OK, 100 x (3072 MSG_COMPUTE_DATA + MSG_DONE));"
echo "latency: CLOCK_MONOTONIC before comp_module's write() of MSG_DONE to the return of the read that"
echo "brought control_app's \"done computing\" line. Median row, lat med: median of all chunks of all runs;"
echo "worst row, lat max: worst chunk of all runs; the other two latency figures are over the runs' own."
