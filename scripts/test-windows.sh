#!/usr/bin/env bash
# The Windows step of test.sh: cross-builds the programs, tools and tests for 64-bit Windows with
# mingw-w64 (the windows preset) and runs every test under wine, on a virtual X server of its own.
# Installs what it needs first. Says so and exits 0 when it cannot run (no packages, or
# MIRN_WINDOWS=0); a build or test failure fails it.
set -euo pipefail
cd "$(dirname "$0")/.."

say() { echo "test-windows: $*"; }

if [ "${MIRN_WINDOWS:-1}" = 0 ]; then
    say "Windows step skipped (MIRN_WINDOWS=0)"
    exit 0
fi
if ! scripts/install-deps.sh windows; then
    say "Windows step skipped: the mingw-w64 compilers, wine or Xvfb could not be installed"
    exit 0
fi
started=$(date +%s)

jobs=${MIRN_JOBS:-$(nproc)}
cmake --preset windows >/dev/null
cmake --build --preset windows --parallel "$jobs"

build=build/windows
# The programs and tools must run on Windows with nothing else installed.
scripts/check-windows-imports.sh "$build"/intro-*.exe "$build"/tools/mirnpack/mirnpack.exe \
    "$build"/tools/xmrender/xmrender.exe
# The Linux build's rendering of its soundtrack, for the bit-for-bit comparison of the two
# systems' players (the test skips without it).
linux=build/release
if [ -x "$linux/tools/xmrender/xmrender" ] && [ -f "$linux/base/music.xm" ]; then
    "$linux/tools/xmrender/xmrender" "$linux/base/music.xm" "$build/peer-soundtrack.wav" >/dev/null
else
    rm -f "$build/peer-soundtrack.wav"
    say "no Linux release build beside this one: the cross-system comparisons will skip"
fi

# What worked without hangs: one virtual X server for the whole run (wider than 4 : 3, so the
# program shows its picture between bands), a persistent wineserver for the prefix, a warm-up so
# that wine's background services are up before the tests start, and both ended afterwards.
export WINEPREFIX="$PWD/$build/wineprefix"
export WINEDEBUG=-all
# No mono or gecko installers; and no sound drivers, so that "no audio device" is what the tests
# see on every machine.
export WINEDLLOVERRIDES="mscoree,mshtml=;winealsa.drv,winepulse.drv,wineoss.drv=d"
export MIRN_EXPECT_NO_AUDIO=1
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine="$(command -v wine64)"
wineserver=/usr/lib/wine/wineserver
[ -x "$wineserver" ] || wineserver="$(command -v wineserver)"

# The build's own wineserver (its tools ran without a display) goes first: the desktop of the
# test run must be the virtual X server's.
"$wineserver" -k 2>/dev/null || true
"$wineserver" -w 2>/dev/null || true
. scripts/private-xvfb.sh
cleanup() {
    "$wineserver" -k 2>/dev/null || true
    stop_private_xvfb
}
trap cleanup EXIT
if ! start_private_xvfb 1280x720x24; then
    say "Xvfb did not start"
    exit 1
fi

"$wineserver" -p
"$wine" cmd /c exit >/dev/null 2>&1

log=$(mktemp)
status=0
# Under load wine now and then fails to start a program at all: the test then ends within a few
# hundredths of a second with no output of its own. Such a test is run once more; a test whose
# own code fails does so again, and fails the step.
if ! ctest --preset windows --parallel "$jobs" ${MIRN_TEST_TIMEOUT:+--timeout "$MIRN_TEST_TIMEOUT"} \
        --repeat until-pass:2 2>&1 | tee "$log"; then
    status=1
fi
summary=$(grep -E 'tests passed|tests failed' "$log" | tail -n1 || true)
skipped=$(grep -c '(Skipped)' "$log" || true)
# The tests that failed once and passed when run again: CTest counts them as passed, so they are
# named here, where a flaky one shows.
attempt_names() { # OUTCOME: the names of the tests with an attempt of that outcome
    sed -n -E "s/^ *([0-9]+\/[0-9]+ )?Test +#[0-9]+: ([^ ]+) .*(\*\*\*$1|  $1) .*/\2/p" "$log" | sort -u
}
retried=$(comm -12 <(attempt_names '(Failed|Timeout|Exception)') <(attempt_names Passed) |
          tr '\n' ' ')
rm -f "$log"
say "Windows tests under wine: ${summary:-no summary}; $skipped skipped; $(($(date +%s) - started)) s for the cross build and the run"
if [ -n "$retried" ]; then
    say "passed only when run a second time: $retried"
fi
exit "$status"
