#!/usr/bin/env bash
# The one command that builds everything and runs every test:
#
#   bash scripts/test.sh [--quick | --only STAGES] [--fuzz-seconds N] [ctest arguments]
#
# Stages, each in a build folder of its own:
#   normal  the suite in the normal build (BUILD_DIR, default build/)
#   release everything, benchmarks included, built as the package is built
#           (Release, -O3) with warnings as errors (build-release-check/);
#           g++ warns at -O3 where it does not at -O2. Builds only.
#   asan    the suite built with AddressSanitizer + UndefinedBehaviorSanitizer
#           (build-asan/)
#   tsan    the suite built with ThreadSanitizer (build-tsan/)
#   fuzz    a short smoke run of every libFuzzer harness of tests/fuzz, built
#           with clang (build-fuzz/); FUZZ_SECONDS (default 30) each
# Without options all five run, one after the other; this is what CI runs.
#   --quick          the normal suite only, for local work
#   --only a,b       just these stages (e.g. --only tsan, --only normal,fuzz)
#   --fuzz-seconds N length of each fuzz smoke run
# Any other argument goes to ctest for every suite that runs (-R common.,
# -R e2e., --repeat until-fail:3, ...).
#
# Installs what is missing (scripts/install-deps.sh) and needs no terminal and
# no DISPLAY: the tests start their own X server. A sanitizer report in a test
# or in a program that a test started fails the run. Exits non-zero when
# anything fails, or when a suite ran no test at all. Every configure gives
# the settings its stage needs (BUILD_TESTING=ON among them), whatever an
# earlier configure of the folder left in its cache; the step's line says them.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

usage() { sed -n '2,30s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"; }

stages=(normal release asan tsan fuzz)
fuzz_seconds=${FUZZ_SECONDS:-30}
ctest_args=()
while (($#)); do
    case $1 in
        --quick) stages=(normal) ;;
        --only)
            (($# >= 2)) || { echo "test.sh: --only needs a list of stages" >&2; exit 2; }
            IFS=, read -r -a stages <<<"$2"
            shift ;;
        --only=*) IFS=, read -r -a stages <<<"${1#--only=}" ;;
        --fuzz-seconds)
            (($# >= 2)) || { echo "test.sh: --fuzz-seconds needs a number" >&2; exit 2; }
            fuzz_seconds=$2
            shift ;;
        --fuzz-seconds=*) fuzz_seconds=${1#--fuzz-seconds=} ;;
        -h|--help) usage; exit 0 ;;
        *) ctest_args+=("$1") ;;
    esac
    shift
done
for stage in "${stages[@]}"; do
    case $stage in
        normal|release|asan|tsan|fuzz) ;;
        *) echo "test.sh: unknown stage '$stage' (normal, release, asan, tsan, fuzz)" >&2; exit 2 ;;
    esac
done
[[ $fuzz_seconds =~ ^[0-9]+$ ]] || { echo "test.sh: --fuzz-seconds takes whole seconds" >&2; exit 2; }

build_dir=${BUILD_DIR:-build}
# nproc counts the cores this process may run on (affinity included).
cores=$(nproc 2>/dev/null || getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2)
# The process tests wait for real programs with generous but finite
# timeouts; more than four at once on a shared machine only adds noise.
test_jobs=${CTEST_JOBS:-$((cores < 4 ? cores : 4))}

step() { printf '\n== %s\n' "$*"; }
summary=()
failed=()
timed() { # label command...: runs the command, records its time and result
    local label=$1 start=$SECONDS status=0
    shift
    "$@" || status=$?
    local took=$((SECONDS - start))
    if ((status == 0)); then
        summary+=("$(printf '%-8s %4d s  ok' "$label" "$took")")
    else
        summary+=("$(printf '%-8s %4d s  FAILED (status %d)' "$label" "$took" "$status")")
        failed+=("$label")
    fi
}

step "dependencies"
bash scripts/install-deps.sh </dev/null

# The sanitizers' run-time options. Every report halts the process that made
# it. The test programs write theirs under <build>/sanitizer-reports, swept
# after the suite; the programs that a test starts get a log_path of their own
# from the test (peer_check/harness/child_process), so that a report fails that
# very test and never mixes into the standard error it compares.
sanitizer_env() { # build-dir
    local reports="$root/$1/sanitizer-reports"
    rm -rf "$reports"
    mkdir -p "$reports"
    export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:strict_init_order=1:check_initialization_order=1:log_path=$reports/report"
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/report"
    export LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0:log_path=$reports/report"
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:log_path=$reports/report"
}

# Fails when a test program left a sanitizer report behind, and shows it.
sweep_reports() { # build-dir
    local reports="$root/$1/sanitizer-reports" found=0 f
    for f in "$reports"/report.*; do
        [[ -s $f ]] || continue
        found=1
        echo "---- sanitizer report $f"
        cat "$f"
    done
    return "$found"
}

# Every setting a suite depends on is given on each configure, so that what
# an earlier configure of the same folder left in its cache (a build of the
# programs alone, -DBUILD_TESTING=OFF, say) cannot change what is tested.
build() { # build-dir build-type cmake-arguments...
    local dir=$1 type=$2
    shift 2
    local settings=(-DCMAKE_BUILD_TYPE="$type" -DBUILD_TESTING=ON -DJULIA_WERROR=ON "$@")
    step "configure ($dir: ${settings[*]})"
    cmake -S . -B "$dir" "${settings[@]}" || return
    step "build ($dir, -j$cores)"
    cmake --build "$dir" -j "$cores"
}

suite() { # build-dir
    step "test ($1, -j$test_jobs)"
    # --timeout is only the fallback for a test without a TIMEOUT property
    # of its own; every test that starts a thread or a process sets one.
    ctest --test-dir "$1" --output-on-failure --no-tests=error \
        --timeout 900 -j "$test_jobs" "${ctest_args[@]}" </dev/null
}

# The benchmarks are off by default; the normal build compiles them wherever
# they can be built, so that they keep building.
bench=OFF
[[ $(uname -s) == Linux ]] && bench=ON

run_normal() {
    build "$build_dir" RelWithDebInfo -DJULIA_SANITIZE= -DJULIA_BUILD_BENCH="$bench" &&
        (unset ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS TSAN_OPTIONS; suite "$build_dir")
}

run_release() {
    build build-release-check Release -DJULIA_SANITIZE= -DJULIA_BUILD_BENCH="$bench"
}

run_sanitized() { # build-dir sanitizer
    local dir=$1 status=0
    build "$dir" RelWithDebInfo -DJULIA_SANITIZE="$2" -DJULIA_BUILD_BENCH=OFF || return
    (sanitizer_env "$dir"; suite "$dir") || status=$?
    sweep_reports "$dir" || status=1
    return "$status"
}

run_fuzz() {
    build build-fuzz RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DJULIA_SANITIZE=fuzzer || return
    step "fuzz smoke runs (${fuzz_seconds} s each, side by side)"
    bash scripts/fuzz.sh --build-dir build-fuzz --no-build "$fuzz_seconds"
}

for stage in "${stages[@]}"; do
    case $stage in
        normal) timed normal run_normal ;;
        release) timed release run_release ;;
        asan) timed asan run_sanitized build-asan address ;;
        tsan) timed tsan run_sanitized build-tsan thread ;;
        fuzz) timed fuzz run_fuzz ;;
    esac
done

step "summary"
printf '%s\n' "${summary[@]}"
if ((${#failed[@]})); then
    echo "FAILED: ${failed[*]}"
    exit 1
fi
