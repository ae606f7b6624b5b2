#!/bin/bash
# Whole-process time of `mirnpack test` on an audio-mode archive: the build's soundtrack rendered
# by xmrender (SECONDS of base/music.xm, 44100 Hz 16-bit stereo) and packed once by the first
# build's mirnpack with the best method, into memory-backed storage (/dev/shm) so that disk speed
# stays out of the figures. Every build's mirnpack then tests that one archive (start-up, reading,
# decoding, checksum) in turn within every round, so a busy spell of the machine hits all of
# them; the figure per build is the median of ROUNDS rounds.
#
#     bench/archive/audio-archive.sh BUILD_DIR[,BUILD_DIR...] [ROUNDS] [SECONDS]
#         (defaults: 15 rounds, 160 s)
#
# Several build folders (each holding tools/mirnpack/mirnpack) compare builds in the same run,
# for example one of an older commit against the current one. Prints per build the median and
# the fastest run in milliseconds and the first build's median over this one's (above 1: this
# build is faster).
set -euo pipefail
builds=${1:?usage: audio-archive.sh BUILD_DIR[,BUILD_DIR...] [ROUNDS] [SECONDS]}
rounds=${2:-15}
seconds=${3:-160}
[[ "$seconds" =~ ^[1-9][0-9]*$ ]] || { echo "audio-archive: SECONDS must be a whole number above 0" >&2; exit 2; }
[[ "$rounds" =~ ^[1-9][0-9]*$ ]] || { echo "audio-archive: ROUNDS must be a whole number above 0" >&2; exit 2; }
IFS=, read -r -a build_dirs <<<"$builds"
packers=()
for dir in "${build_dirs[@]}"; do
    [ -x "$dir/tools/mirnpack/mirnpack" ] ||
        { echo "audio-archive: no $dir/tools/mirnpack/mirnpack (build it first)" >&2; exit 1; }
    packers+=("$dir/tools/mirnpack/mirnpack")
done
# The sound comes from the first build folder that has the renderer and the media.
source_dir=
for dir in "${build_dirs[@]}"; do
    if [ -x "$dir/tools/xmrender/xmrender" ] && [ -f "$dir/base/music.xm" ]; then
        source_dir=$dir
        break
    fi
done
[ -n "$source_dir" ] ||
    { echo "audio-archive: no build folder has tools/xmrender/xmrender and base/music.xm" >&2; exit 1; }
out=$(mktemp -d /dev/shm/mirn-bench.XXXXXX)
trap 'rm -rf "$out"' EXIT

"$source_dir/tools/xmrender/xmrender" "$source_dir/base/music.xm" "$out/sound.wav" \
    --seconds "$seconds" >/dev/null
"${packers[0]}" create "$out/audio.rar" --method best "$out/sound.wav" >/dev/null
echo "audio-archive: $(stat -c %s "$out/sound.wav") bytes of sound, $(stat -c %s "$out/audio.rar") packed"

# Wall microseconds of one test of the archive; the run stops when a build rejects it.
timed() {
    local start=$EPOCHREALTIME
    "$1" test "$out/audio.rar" >/dev/null 2>&1 </dev/null ||
        { echo "audio-archive: $1 rejects the archive" >&2; exit 1; }
    local end=$EPOCHREALTIME
    echo $(( ${end/./} - ${start/./} ))
}

declare -a times
for ((round = 0; round < rounds; ++round)); do
    for i in "${!packers[@]}"; do
        times[$i]+="$(timed "${packers[$i]}") "
    done
done
median_of() { tr ' ' '\n' <<<"$1" | sed '/^$/d' | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
least_of() { tr ' ' '\n' <<<"$1" | sed '/^$/d' | sort -n | head -1; }
base=$(median_of "${times[0]}")
printf '%-40s %12s %12s %8s\n' build "median ms" "fastest ms" ratio
for i in "${!packers[@]}"; do
    median=$(median_of "${times[$i]}")
    least=$(least_of "${times[$i]}")
    printf '%-40s %12.1f %12.1f %8.2f\n' "${build_dirs[$i]}" "$(bc -l <<<"$median / 1000")" \
        "$(bc -l <<<"$least / 1000")" "$(bc -l <<<"$base / $median")"
done
