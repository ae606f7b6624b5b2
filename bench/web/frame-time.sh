#!/usr/bin/env bash
# Frame time of the web build in Chromium against the native build, per scene, on this machine:
# for one time in every scene, the wall time of a capture of FRAMES consecutive stills (1/60 s
# apart) minus that of a single still (start-up, the second drawn before a still, one frame),
# divided by FRAMES - 1. Both sides draw the same frames with the same code: the native
# intro-capture on Mesa's software renderer, the browser's capture page (dist/web/capture.html)
# in headful Chromium through ANGLE on the same renderer; both read every frame back and encode
# it as PNG. Prints milliseconds per frame for each side and their ratio.
#
#     bench/web/frame-time.sh [FRAMES]     (default 30; needs build/release, dist/web and
#                                          build/web-test/node_modules from scripts/test-web.sh)
# LP_NUM_THREADS is passed on to both sides.
set -euo pipefail
cd "$(dirname "$0")/../.."
frames=${1:-30}
native=build/release/intro-capture
[ -x "$native" ] || { echo "frame-time: no $native" >&2; exit 1; }
[ -f dist/web/capture.html ] || { echo "frame-time: no dist/web (scripts/build-web.sh)" >&2; exit 1; }
[ -d build/web-test/node_modules/playwright-core ] ||
    { echo "frame-time: no playwright-core in build/web-test (scripts/test-web.sh installs it)" >&2; exit 1; }
times=(25 55 68 80 95 116 135 150)
names=(city metaballs tunnel lattice landscape corridor greetings credits)
scratch=$(mktemp -d)
display_file=$(mktemp)
Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp 5>"$display_file" >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true; rm -rf "$scratch" "$display_file"' EXIT
for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$display_file")"

seconds() { date +%s.%N; }
native_run() { # AT COUNT: wall milliseconds of intro-capture writing COUNT stills from AT on
    local args=() start end
    for ((i = 0; i < $2; i++)); do
        args+=(--at "$(awk -v a="$1" -v i="$i" 'BEGIN { printf "%.17g", a + i / 60 }')"
               --out "$scratch/still-$i.png")
    done
    start=$(seconds)
    "$native" "${args[@]}" >/dev/null
    end=$(seconds)
    awk -v s="$start" -v e="$end" 'BEGIN { printf "%.1f", (e - s) * 1000 }'
}

browser=$(NODE_PATH=$PWD/build/web-test/node_modules node tests/web/browser-test.js bench dist/web \
          "$frames" "${times[@]}")
printf '%-10s %8s %8s %6s\n' scene native browser ratio
for i in "${!times[@]}"; do
    at=${times[$i]}
    one=$(native_run "$at" 1)
    many=$(native_run "$at" "$frames")
    read -r _ _ b_one b_many < <(grep "^bench $at " <<<"$browser")
    awk -v n="${names[$i]}" -v o="$one" -v m="$many" -v bo="$b_one" -v bm="$b_many" -v f="$frames" \
        'BEGIN { nf = (m - o) / (f - 1); bf = (bm - bo) / (f - 1);
                 printf "%-10s %8.1f %8.1f %6.2f\n", n, nf, bf, bf / nf }'
done
