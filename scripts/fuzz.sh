#!/usr/bin/env bash
# Runs the libFuzzer harnesses of tests/fuzz for as long as asked:
#
#   bash scripts/fuzz.sh [options] [SECONDS]      (default 600 s each)
#
#   --only NAME       one harness: message, cutter, receiver or controller
#   --build-dir DIR   build folder (default build-fuzz), configured with clang
#   --no-build        use the harnesses already built there
#   --list            print the harnesses' names and exit
#
# The harnesses run side by side, each on its own growing corpus in
# DIR/fuzz-corpus/NAME, seeded from tests/fuzz/corpus/NAME (which is never
# written). A crash, a failed check or a hang stops that harness; its input
# is kept as DIR/fuzz-artifacts/NAME-* and the script exits non-zero. Each
# harness's log is DIR/fuzz-NAME.log; the summary shows libFuzzer's closing
# "Done N runs in S second(s)" line and the coverage reached.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

all=(message cutter receiver controller)
names=("${all[@]}")
build_dir=build-fuzz
do_build=1
seconds=600
while (($#)); do
    case $1 in
        --only)
            (($# >= 2)) || { echo "fuzz.sh: --only needs a name" >&2; exit 2; }
            names=("$2")
            shift ;;
        --build-dir)
            (($# >= 2)) || { echo "fuzz.sh: --build-dir needs a folder" >&2; exit 2; }
            build_dir=$2
            shift ;;
        --no-build) do_build=0 ;;
        --list) printf '%s\n' "${all[@]}"; exit 0 ;;
        -h|--help) sed -n '2,16s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"; exit 0 ;;
        *)
            [[ $1 =~ ^[0-9]+$ ]] || { echo "fuzz.sh: unknown argument '$1' (try --help)" >&2; exit 2; }
            seconds=$1 ;;
    esac
    shift
done
for name in "${names[@]}"; do
    [[ " ${all[*]} " == *" $name "* ]] || { echo "fuzz.sh: no harness '$name' (${all[*]})" >&2; exit 2; }
done

if ((do_build)); then
    command -v clang++ >/dev/null || { echo "fuzz.sh: clang++ is needed (bash scripts/install-deps.sh)" >&2; exit 1; }
    cmake -S . -B "$build_dir" -DCMAKE_CXX_COMPILER=clang++ -DJULIA_SANITIZE=fuzzer \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build_dir" -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
fi

# The programs' own sanitizer options do not apply to the harnesses.
unset ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS TSAN_OPTIONS

pids=()
for name in "${names[@]}"; do
    exe=$build_dir/bin/fuzz_$name
    [[ -x $exe ]] || { echo "fuzz.sh: $exe is not built" >&2; exit 1; }
    mkdir -p "$build_dir/fuzz-corpus/$name" "$build_dir/fuzz-artifacts"
    # -timeout: an input that runs for more than 25 s is a hang.
    "$exe" -max_total_time="$seconds" -timeout=25 -print_final_stats=1 \
        -artifact_prefix="$build_dir/fuzz-artifacts/$name-" \
        "$build_dir/fuzz-corpus/$name" "tests/fuzz/corpus/$name" >"$build_dir/fuzz-$name.log" 2>&1 &
    pids+=($!)
done

status=0
for i in "${!names[@]}"; do
    name=${names[$i]}
    log=$build_dir/fuzz-$name.log
    if wait "${pids[$i]}"; then
        grep -E '^Done [0-9]+ runs in [0-9]+ second' "$log" || true
        last=$(grep -E '^#[0-9]+[[:space:]]+(DONE|pulse|NEW|REDUCE|INITED)' "$log" | tail -n 1 || true)
        cov=$(sed -nE 's/.*cov: ([0-9]+) ft: ([0-9]+) corp: ([0-9]+).*/\1 edges, \2 features, \3 inputs in the corpus/p' <<<"$last")
        execs=$(sed -nE 's/^stat::number_of_executed_units: ([0-9]+)/\1/p' "$log")
        echo "fuzz: $name: passed, ${execs:-?} runs, ${cov:-coverage unknown}"
    else
        status=1
        echo "fuzz: $name: FAILED (log $log, input kept in $build_dir/fuzz-artifacts/)"
        tail -n 60 "$log"
    fi
done
exit "$status"
