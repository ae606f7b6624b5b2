#!/usr/bin/env bash
# The web step of test.sh: builds the page (scripts/build-web.sh, on the native release build's
# data file) and tests it in a real Chromium, headful on a virtual X server of its own, drawing
# with Mesa through ANGLE like the native capture (tests/web/browser-test.js, driven by
# playwright-core from npm):
#   - the capture page's still of every scene against the Linux intro-capture's frame of the
#     same time, at least 60 dB PSNR;
#   - the real page: loading screen, a run to the end on a fast clock with sound flowing,
#     silence and the end screen after it, Escape ending a second run, no WebGL or console
#     errors.
# Installs what it needs first. Says so and exits 0 when it cannot run (MIRN_WEB=0, or
# emscripten, Chromium or npm's browser driver cannot be had); a build or test failure fails it.
set -euo pipefail
cd "$(dirname "$0")/.."

say() { echo "test-web: $*"; }

if [ "${MIRN_WEB:-1}" = 0 ]; then
    say "web step skipped (MIRN_WEB=0)"
    exit 0
fi
if ! scripts/install-deps.sh webtest; then
    say "web step skipped: emscripten, Chromium or Xvfb could not be installed"
    exit 0
fi
if ! command -v npm >/dev/null 2>&1 && ! scripts/install-deps.sh node; then
    say "web step skipped: no npm to install the browser driver with"
    exit 0
fi
started=$(date +%s)
jobs=${MIRN_JOBS:-$(nproc)}
native=build/release
if [ ! -x "$native/intro-capture" ] || [ ! -f "$native/mirn.dat" ]; then
    say "no native release build in $native (test.sh builds it first)"
    exit 1
fi

# One still of every scene, in the timeline's order.
times=(25 55 68 80 95 116 135 150)
work=build/web-test
linux=$work/linux-frames
rm -rf "$linux"
mkdir -p "$linux"
# The Linux frames, drawn while the page builds.
capture_args=()
for at in "${times[@]}"; do
    capture_args+=(--at "$at" --out "$PWD/$linux/still-$at.png")
done
"$native/intro-capture" "${capture_args[@]}" >"$linux/capture.log" 2>&1 &
capture=$!

# The tests run intro-final's page and the capture page: intro-nograin is not built here.
MIRN_NATIVE_BUILD=$native MIRN_JOBS=$jobs MIRN_WEB_NOGRAIN=0 scripts/build-web.sh

# The browser driver, once per build folder (npm's registry).
driver_version=1.66.1
if [ ! -f "$work/node_modules/playwright-core/package.json" ] ||
   ! grep -q "\"version\": \"$driver_version\"" "$work/node_modules/playwright-core/package.json"; then
    if ! npm install --prefix "$work" --no-save --no-audit --no-fund --loglevel=error \
            "playwright-core@$driver_version" >/dev/null; then
        say "web step skipped: npm cannot install playwright-core $driver_version"
        wait "$capture" || true
        exit 0
    fi
fi

if ! wait "$capture"; then
    cat "$linux/capture.log" >&2
    say "the native intro-capture failed"
    exit 1
fi

. scripts/private-xvfb.sh
trap stop_private_xvfb EXIT
if ! start_private_xvfb 1024x768x24; then
    say "Xvfb did not start"
    exit 1
fi
export NODE_PATH=$PWD/$work/node_modules

status=0
node tests/web/browser-test.js capture dist/web "$linux" "${times[@]}" || status=1
node tests/web/browser-test.js live dist/web || status=1
say "$(($(date +%s) - started)) s for the web build and its browser tests"
exit "$status"
