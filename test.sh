#!/usr/bin/env bash
# Checks the format of the sources, builds everything with the sanitizers (debug preset) and
# optimised (release preset), runs every test in both, then cross-builds for Windows and runs the
# tests under wine, builds the web page and tests it in Chromium, then a bounded fuzzing run.
# Installs what it needs first.
#
# Sized by the machine: builds and CTest run as many jobs as this process may use processors
# (nproc, which honours taskset and CPU sets); the tests that run whole programs take several of
# CTest's slots each (tests/CMakeLists.txt). MIRN_TEST_TIME_SCALE (a factor, default 1) stretches
# the tests' time limits on a slow machine; the limits only guard against hangs.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh test

jobs=$(nproc)
scale=${MIRN_TEST_TIME_SCALE:-1}
# CTest's limit for one test, far above what the longest takes on 2 cores with the sanitizers.
test_timeout=$(awk -v scale="$scale" 'BEGIN { s = scale + 0; if (s <= 0) s = 1; print int(1800 * s) }')
started=$(date +%s)
phase_start=$started
phases=()
# Ends a phase: its name and seconds go into the summary printed at the end.
phase_done() {
    local now
    now=$(date +%s)
    phases+=("$1: $((now - phase_start)) s")
    phase_start=$now
}
summary() {
    local done_phases="no phase done"
    if [ ${#phases[@]} -gt 0 ]; then
        done_phases=$(printf '%s, ' "${phases[@]}")
        done_phases=${done_phases%, }
    fi
    echo "test.sh: $done_phases; $(($(date +%s) - started)) s in all ($jobs jobs)"
}
trap summary EXIT

# Every tracked C++ source in the repository's format (.clang-format); a file out of format
# fails the run before anything is built.
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror

cmake --preset debug >/dev/null
cmake --build --preset debug --parallel "$jobs"
phase_done "debug build"
ctest --preset debug --parallel "$jobs" --timeout "$test_timeout"
phase_done "debug tests"

# The same tests once more on the optimised build, which is what the programs ship as (the
# optimiser also finds warnings the debug build does not).
cmake --preset release >/dev/null
cmake --build --preset release --parallel "$jobs"
phase_done "release build"
ctest --preset release --parallel "$jobs" --timeout "$test_timeout"
phase_done "release tests"

# The same tree cross-built for Windows, every test run under wine (scripts/test-windows.sh; it
# says so when it skips). MIRN_WINDOWS=0 skips it.
MIRN_JOBS=$jobs MIRN_TEST_TIMEOUT=$test_timeout scripts/test-windows.sh
phase_done "Windows build and tests"

# The browser build (scripts/build-web.sh) on the release build's data file, its frames
# compared with the release intro-capture's and its page run in a real Chromium
# (scripts/test-web.sh; it says so when it skips). MIRN_WEB=0 skips it.
MIRN_JOBS=$jobs scripts/test-web.sh
phase_done "web build and tests"

# A bounded run of every fuzz harness on top of the tests: MIRN_FUZZ_SECONDS each (default 60,
# as many harnesses at once as there are processors; 0 skips the step). Needs clang: skipped
# with a message without it.
fuzz_seconds=${MIRN_FUZZ_SECONDS:-60}
if [ "$fuzz_seconds" = 0 ]; then
    echo "test.sh: fuzz step skipped (MIRN_FUZZ_SECONDS=0)"
elif ! scripts/install-deps.sh fuzz || ! command -v clang++ >/dev/null 2>&1; then
    echo "test.sh: clang is missing: fuzz step skipped"
else
    # The seeds come from the release build's tools and media, so the fuzz folder builds only
    # the harnesses.
    MIRN_FUZZ_JOBS=$jobs MIRN_FUZZ_SEED_BUILD=build/release scripts/fuzz.sh "$fuzz_seconds"
    phase_done "fuzzing"
fi
