#!/bin/bash
# Whole-process render time of xmrender against the two peer players, libxmp's `xmp` and
# libopenmpt's `openmpt123`, on every .xm song of a folder: each program starts, loads the song,
# renders SECONDS of it at 44100 Hz 16-bit stereo with linear interpolation and writes a WAV file
# into memory-backed storage (/dev/shm), so disk speed stays out of the figures. The programs
# take turns song by song within every round, so a busy spell of the machine hits all of them;
# the figure per song is the median of ROUNDS rounds.
#
#     bench/music/whole-process.sh BUILD_DIR[,BUILD_DIR...] [ROUNDS] [SECONDS] [SONG_FOLDER]
#         (defaults: 15 rounds, 120 s, ../shared/testdata/xm/songs beside the source tree)
#
# Several build folders (each holding tools/xmrender/xmrender) compare builds in the same run,
# for example one of an older commit against the current one. Prints per song the medians in
# milliseconds and, for each build, the ratios xmrender / xmp and xmrender / openmpt123 (below 1:
# ours is faster), then the same for the sums over the songs every program renders. A song a
# build refuses shows "-" and stays out of the sums.
set -euo pipefail
builds=${1:?usage: whole-process.sh BUILD_DIR[,BUILD_DIR...] [ROUNDS] [SECONDS] [SONG_FOLDER]}
rounds=${2:-15}
seconds=${3:-120}
# xmp's -t takes whole seconds, and with -l a time of 0 would never end.
[[ "$seconds" =~ ^[1-9][0-9]*$ ]] || { echo "whole-process: SECONDS must be a whole number above 0" >&2; exit 2; }
[[ "$rounds" =~ ^[1-9][0-9]*$ ]] || { echo "whole-process: ROUNDS must be a whole number above 0" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
songs=${4:-$here/../../../shared/testdata/xm/songs}
IFS=, read -r -a build_dirs <<<"$builds"
renderers=()
for dir in "${build_dirs[@]}"; do
    [ -x "$dir/tools/xmrender/xmrender" ] ||
        { echo "whole-process: no $dir/tools/xmrender/xmrender (build it first)" >&2; exit 1; }
    renderers+=("$dir/tools/xmrender/xmrender")
done
for peer in xmp openmpt123; do
    command -v "$peer" >/dev/null ||
        { echo "whole-process: $peer is missing (scripts/install-deps.sh bench)" >&2; exit 1; }
done
shopt -s nullglob
files=("$songs"/*.xm)
[ ${#files[@]} -gt 0 ] || { echo "whole-process: no .xm files in $songs" >&2; exit 1; }
out=$(mktemp -d /dev/shm/mirn-bench.XXXXXX)
trap 'rm -rf "$out"' EXIT

# Wall milliseconds of one run of the command, or "-" when it fails.
timed() {
    local start=$EPOCHREALTIME
    if ! "$@" >/dev/null 2>&1 </dev/null; then
        echo "-"
        return
    fi
    local end=$EPOCHREALTIME
    local micros=$(( ${end/./} - ${start/./} ))
    echo "$(( micros / 1000 )).$(( micros % 1000 / 100 ))"
}

run_ours() { "${renderers[$1]}" "$2" "$out/ours$1.wav" --seconds "$seconds"; }
run_xmp() { xmp -q --norc -i linear -f 44100 -l -t "$seconds" -o "$out/xmp.wav" "$1"; }
run_mpt() {
    openmpt123 -q --batch --no-details --samplerate 44100 --filter 2 --no-float --repeat -1 \
        --end-time "$seconds" --force -o "$out/mpt.wav" "$1"
}

declare -A times
for ((round = 0; round < rounds; ++round)); do
    for file in "${files[@]}"; do
        for k in "${!renderers[@]}"; do
            times[ours$k,$file]+="$(timed run_ours "$k" "$file") "
        done
        times[xmp,$file]+="$(timed run_xmp "$file") "
        times[mpt,$file]+="$(timed run_mpt "$file") "
    done
done

median() {
    tr ' ' '\n' <<<"$1" | grep -v '^$' | sort -g |
        awk '{ v[NR] = $1 } END { if (NR == 0 || v[1] == "-") print "-";
              else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
ratio() { [ "$1" = "-" ] || [ "$2" = "-" ] && echo "-" || awk "BEGIN { printf \"%.2f\", $1 / $2 }"; }
add() { awk "BEGIN { print $1 + $2 }"; }

echo "$seconds s of each song, 44100 Hz 16-bit stereo, linear interpolation, WAV in /dev/shm;"
echo "median of $rounds interleaved rounds, wall milliseconds of the whole process"
for k in "${!renderers[@]}"; do
    echo "  xmrender#$k = ${renderers[$k]}"
done
header=$(printf '%-24s' song)
for k in "${!renderers[@]}"; do header+=$(printf ' %11s' "xmrender#$k"); done
header+=$(printf ' %8s %11s' xmp openmpt123)
for k in "${!renderers[@]}"; do header+=$(printf ' %8s %8s' "#$k/xmp" "#$k/mpt"); done
echo "$header"
declare -A sums
complete_songs=0
for file in "${files[@]}"; do
    xmp=$(median "${times[xmp,$file]}")
    mpt=$(median "${times[mpt,$file]}")
    name=$(basename "$file" .xm)
    line=$(printf '%-24s' "${name:0:24}")
    complete=yes
    declare -A ours=()
    for k in "${!renderers[@]}"; do
        ours[$k]=$(median "${times[ours$k,$file]}")
        line+=$(printf ' %11s' "${ours[$k]}")
        [ "${ours[$k]}" = "-" ] && complete=no
    done
    line+=$(printf ' %8s %11s' "$xmp" "$mpt")
    for k in "${!renderers[@]}"; do
        line+=$(printf ' %8s %8s' "$(ratio "${ours[$k]}" "$xmp")" "$(ratio "${ours[$k]}" "$mpt")")
    done
    echo "$line"
    if [ "$complete" = yes ] && [ "$xmp" != "-" ] && [ "$mpt" != "-" ]; then
        complete_songs=$((complete_songs + 1))
        sums[xmp]=$(add "${sums[xmp]:-0}" "$xmp")
        sums[mpt]=$(add "${sums[mpt]:-0}" "$mpt")
        for k in "${!renderers[@]}"; do
            sums[ours$k]=$(add "${sums[ours$k]:-0}" "${ours[$k]}")
        done
    fi
done
line=$(printf '%-24s' "all $complete_songs rendered by all")
for k in "${!renderers[@]}"; do line+=$(printf ' %11s' "${sums[ours$k]:--}"); done
line+=$(printf ' %8s %11s' "${sums[xmp]:--}" "${sums[mpt]:--}")
for k in "${!renderers[@]}"; do
    line+=$(printf ' %8s %8s' "$(ratio "${sums[ours$k]:--}" "${sums[xmp]:--}")" \
        "$(ratio "${sums[ours$k]:--}" "${sums[mpt]:--}")")
done
echo "$line"
