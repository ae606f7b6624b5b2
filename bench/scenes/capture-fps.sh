#!/bin/bash
# Frames per second of every scene through intro-capture itself: for each timeline row, the wall
# time of a sequence of FRAMES frames (--fps over the row, clear of the flashes) minus the time of
# a one-frame run (start-up, asset creation, the second drawn before a still, one frame), divided
# by the frames written less one. PNG encoding of
# every frame is included, so these figures sit above scene-fps's, which draws the same frames
# in-process without writing them.
#
#     bench/scenes/capture-fps.sh BUILD_DIR [FRAMES]    (default 30; LP_NUM_THREADS is passed on)
#
# Runs in a scratch directory holding a copy of BUILD_DIR/base (the generated media) and, when
# present, BUILD_DIR/mirn.dat.
set -euo pipefail
build=${1:?usage: capture-fps.sh BUILD_DIR [FRAMES]}
frames=${2:-30}
capture="$build/intro-capture"
[ -x "$capture" ] || { echo "capture-fps: no $capture" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
[ -d "$build/base" ] && cp -r "$build/base" "$scratch/"
[ -f "$build/mirn.dat" ] && cp "$build/mirn.dat" "$scratch/"
cd "$scratch"

seconds() { date +%s.%N; }
# Wall seconds of one intro-capture run with the given arguments.
timed() {
    local start end
    start=$(seconds)
    "$capture" "$@" >/dev/null
    end=$(seconds)
    echo "$end - $start" | bc -l
}

names=("city flight" "metaballs" "bent tunnel" "cube lattice" "wave landscape" "corridor walker"
       "greetings coil" "credits")
starts=(0 49 62 74 86 104 129 140)
ends=(49 62 74 86 104 129 140 159)
echo "intro-capture, LP_NUM_THREADS=${LP_NUM_THREADS:-(default)}, $frames frames per scene"
printf '%-3s %-16s %9s %7s\n' row scene ms/frame fps
for row in "${!names[@]}"; do
    from=$(echo "${starts[$row]} + 0.4" | bc -l)
    to=$(echo "${ends[$row]} - 0.4" | bc -l)
    fps=$(echo "($frames - 1) / ($to - $from)" | bc -l)
    one=$(timed --at "$from" --out "$scratch/one.png")
    many=$(timed --fps "$fps" --from "$from" --to "$to" --out "$scratch/seq")
    written=$(find "$scratch/seq" -name '*.png' | wc -l)
    rm -rf "$scratch/seq"
    ms=$(echo "($many - $one) * 1000 / ($written - 1)" | bc -l)
    printf '%-3d %-16s %9.1f %7.1f\n' "$row" "${names[$row]}" "$ms" "$(echo "1000 / $ms" | bc -l)"
done
