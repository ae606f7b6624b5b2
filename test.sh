#!/usr/bin/env bash
# Checks the format of the sources, builds everything with the sanitizers (debug preset) and
# optimised (release preset), runs every test in both, then cross-builds for Windows and runs the
# tests under wine, then a bounded fuzzing run. Installs what it needs first.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh test

# Every tracked C++ source in the repository's format (.clang-format); a file out of format
# fails the run before anything is built.
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror

cmake --preset debug >/dev/null
cmake --build --preset debug --parallel "$(nproc)"
ctest --preset debug

# The same tests once more on the optimised build, which is what the programs ship as (the
# optimiser also finds warnings the debug build does not).
cmake --preset release >/dev/null
cmake --build --preset release --parallel "$(nproc)"
ctest --preset release

# The same tree cross-built for Windows, every test run under wine (scripts/test-windows.sh; it
# says so when it skips). MIRN_WINDOWS=0 skips it.
scripts/test-windows.sh

# A bounded run of every fuzz harness on top of the tests: MIRN_FUZZ_SECONDS each (default 60,
# the harnesses side by side; 0 skips the step). Needs clang: skipped with a message without it.
fuzz_seconds=${MIRN_FUZZ_SECONDS:-60}
if [ "$fuzz_seconds" = 0 ]; then
    echo "test.sh: fuzz step skipped (MIRN_FUZZ_SECONDS=0)"
elif ! scripts/install-deps.sh fuzz || ! command -v clang++ >/dev/null 2>&1; then
    echo "test.sh: clang is missing: fuzz step skipped"
else
    scripts/fuzz.sh "$fuzz_seconds"
fi
