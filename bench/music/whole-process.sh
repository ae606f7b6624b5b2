#!/bin/bash
# Whole-process render time of xmrender against the two peer players, libxmp's `xmp` and
# libopenmpt's `openmpt123`, on every .xm song of a folder: each program starts, loads the song,
# renders SECONDS of it at 44100 Hz 16-bit stereo with linear interpolation and writes a WAV file
# into memory-backed storage (/dev/shm), so disk speed stays out of the figures. The programs
# take turns song by song within every round, so a busy spell of the machine hits all three; the
# figure per song is the median of ROUNDS rounds.
#
#     bench/music/whole-process.sh BUILD_DIR [ROUNDS] [SECONDS] [SONG_FOLDER]
#         (defaults: 15 rounds, 120 s, ../shared/testdata/xm/songs beside the source tree)
#
# Prints per song the three medians in milliseconds and the ratios xmrender / xmp and
# xmrender / openmpt123 (below 1: ours is faster), then the same for the sums over all songs.
# A song xmrender refuses shows "-" and stays out of the sums.
set -euo pipefail
build=${1:?usage: whole-process.sh BUILD_DIR [ROUNDS] [SECONDS] [SONG_FOLDER]}
rounds=${2:-15}
seconds=${3:-120}
# xmp's -t takes whole seconds, and with -l a time of 0 would never end.
[[ "$seconds" =~ ^[1-9][0-9]*$ ]] || { echo "whole-process: SECONDS must be a whole number above 0" >&2; exit 2; }
[[ "$rounds" =~ ^[1-9][0-9]*$ ]] || { echo "whole-process: ROUNDS must be a whole number above 0" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
songs=${4:-$here/../../../shared/testdata/xm/songs}
xmrender="$build/tools/xmrender/xmrender"
[ -x "$xmrender" ] || { echo "whole-process: no $xmrender (build it first)" >&2; exit 1; }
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
    if ! "$@" >/dev/null 2>&1; then
        echo "-"
        return
    fi
    local end=$EPOCHREALTIME
    echo "$(( (${end/./} - ${start/./}) / 1000 )).$(( (${end/./} - ${start/./}) % 1000 / 100 ))"
}

run_ours() { "$xmrender" "$1" "$out/ours.wav" --seconds "$seconds"; }
run_xmp() { xmp -q --norc -i linear -f 44100 -l -t "$seconds" -o "$out/xmp.wav" "$1"; }
run_mpt() {
    openmpt123 -q --batch --no-details --samplerate 44100 --filter 2 --no-float --repeat -1 \
        --end-time "$seconds" --force -o "$out/mpt.wav" "$1"
}

declare -A times
for ((round = 0; round < rounds; ++round)); do
    for file in "${files[@]}"; do
        for player in ours xmp mpt; do
            times[$player,$file]+="$(timed "run_$player" "$file") "
        done
    done
done

median() {
    tr ' ' '\n' <<<"$1" | grep -v '^$' | sort -g |
        awk '{ v[NR] = $1 } END { if (v[1] == "-" || NR == 0) print "-";
              else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
ratio() { [ "$1" = "-" ] || [ "$2" = "-" ] && echo "-" || awk "BEGIN { printf \"%.2f\", $1 / $2 }"; }

echo "$seconds s of each song, 44100 Hz 16-bit stereo, linear interpolation, WAV in /dev/shm;"
echo "median of $rounds interleaved rounds, wall milliseconds of the whole process"
printf '%-28s %9s %9s %11s %9s %9s\n' song xmrender xmp openmpt123 ours/xmp ours/mpt
sum_ours=0 sum_xmp=0 sum_mpt=0
for file in "${files[@]}"; do
    ours=$(median "${times[ours,$file]}")
    xmp=$(median "${times[xmp,$file]}")
    mpt=$(median "${times[mpt,$file]}")
    name=$(basename "$file" .xm)
    printf '%-28s %9s %9s %11s %9s %9s\n' "${name:0:28}" "$ours" "$xmp" "$mpt" \
        "$(ratio "$ours" "$xmp")" "$(ratio "$ours" "$mpt")"
    if [ "$ours" != "-" ] && [ "$xmp" != "-" ] && [ "$mpt" != "-" ]; then
        sum_ours=$(awk "BEGIN { print $sum_ours + $ours }")
        sum_xmp=$(awk "BEGIN { print $sum_xmp + $xmp }")
        sum_mpt=$(awk "BEGIN { print $sum_mpt + $mpt }")
    fi
done
printf '%-28s %9s %9s %11s %9s %9s\n' "all songs xmrender loads" "$sum_ours" "$sum_xmp" \
    "$sum_mpt" "$(ratio "$sum_ours" "$sum_xmp")" "$(ratio "$sum_ours" "$sum_mpt")"
