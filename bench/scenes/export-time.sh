#!/bin/bash
# Wall time and frames per second of one intro-capture export: --frames (PNG files) or --video
# (MP4 through ffmpeg) of FROM to TO seconds at FPS, in JOBS processes (default 1). For
# before/after figures run it interleaved with another capture program and take medians.
#
#     bench/scenes/export-time.sh CAPTURE frames|video FROM TO FPS [JOBS]
#
# CAPTURE is an intro-capture program; its folder's mirn.dat is used. The output goes to a
# scratch directory that is removed afterwards.
set -euo pipefail
capture=${1:?usage: export-time.sh CAPTURE frames|video FROM TO FPS [JOBS]}
mode=${2:?mode: frames or video}
from=${3:?FROM}
to=${4:?TO}
fps=${5:?FPS}
jobs=${6:-1}
[ -x "$capture" ] || { echo "export-time: no $capture" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
jobsOption=()
if [ "$jobs" != 1 ]; then
    jobsOption=(--jobs "$jobs")
fi
case "$mode" in
frames) output=(--frames "$scratch/frames") ;;
video) output=(--video "$scratch/out.mp4") ;;
*) echo "export-time: mode is frames or video" >&2; exit 2 ;;
esac
start=$(date +%s.%N)
"$capture" "${output[@]}" --fps "$fps" --from "$from" --to "$to" --quiet "${jobsOption[@]}"
end=$(date +%s.%N)
frames=$(echo "($to - $from) * $fps" | bc -l)
printf '%s %s %s..%s s at %s frames/s, %s jobs: %.1f s, %.1f frames/s\n' "$(basename "$capture")" \
    "$mode" "$from" "$to" "$fps" "$jobs" "$(echo "$end - $start" | bc -l)" \
    "$(echo "$frames / ($end - $start)" | bc -l)"
