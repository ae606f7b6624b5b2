#!/bin/bash
# What the exact-tracker rules cost: whole-process time of `xmrender SONG OUT --tracker` against
# `xmrender SONG OUT` (the player's own rules) on every .xm song of a folder, SECONDS of each
# written to memory-backed storage (/dev/shm). The two run in turn, run by run, under farm-bench,
# which takes the ratio pair by pair; the line per song is farm-bench's own summary.
#
#     bench/music/tracker-cost.sh BUILD_DIR [RUNS] [SECONDS] [SONG_FOLDER]
#         (defaults: 9 runs, 120 s, ../shared/testdata/xm/songs beside the source tree)
set -euo pipefail
build=${1:?usage: tracker-cost.sh BUILD_DIR [RUNS] [SECONDS] [SONG_FOLDER]}
runs=${2:-9}
seconds=${3:-120}
here=$(cd "$(dirname "$0")" && pwd)
songs=${4:-$here/../../../shared/testdata/xm/songs}
tool=$build/tools/xmrender/xmrender
[ -x "$tool" ] || { echo "tracker-cost: no $tool (build it first)" >&2; exit 1; }
command -v farm-bench >/dev/null || { echo "tracker-cost: farm-bench is missing" >&2; exit 1; }
shopt -s nullglob
files=("$songs"/*.xm)
[ ${#files[@]} -gt 0 ] || { echo "tracker-cost: no .xm files in $songs" >&2; exit 1; }
out=$(mktemp -d /dev/shm/mirn-tracker-cost.XXXXXX)
trap 'rm -rf "$out"' EXIT
for file in "${files[@]}"; do
    echo "== $(basename "$file"): --tracker (A) against the player's own rules (B)"
    farm-bench -n "$runs" --timeout 600 --vs "$tool $file $out/own.wav --seconds $seconds" -- \
        "$tool" "$file" "$out/tracker.wav" --tracker --seconds "$seconds" 2>&1 |
        grep -iE 'ratio|wall' || true
done
