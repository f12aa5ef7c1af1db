#!/usr/bin/env bash
# The one command that builds everything and runs every test:
#
#   bash scripts/test.sh [extra ctest arguments, e.g. -R e2e]
#
# Installs what is missing (scripts/install-deps.sh), configures and builds
# in build/ (BUILD_DIR overrides it, relative to the repository root) and
# runs ctest. Needs no terminal and no DISPLAY: the tests start their own X
# server. Exits non-zero when anything fails, or when no test ran at all.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

build_dir=${BUILD_DIR:-build}

cores=$(getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2)
# The process tests wait for real programs with generous but finite
# timeouts; more than four at once on a shared machine only adds noise.
test_jobs=${CTEST_JOBS:-$((cores < 4 ? cores : 4))}

step() { printf '\n== %s\n' "$*"; }

step "dependencies"
bash scripts/install-deps.sh </dev/null

step "configure ($build_dir)"
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo

step "build (-j$cores)"
cmake --build "$build_dir" -j "$cores"

step "test (-j$test_jobs)"
# --timeout is only the fallback for a test without a TIMEOUT property of
# its own; every test that starts a thread or a process sets one.
ctest --test-dir "$build_dir" --output-on-failure --no-tests=error \
    --timeout 600 -j "$test_jobs" "$@" </dev/null
