#!/bin/bash
# The viewer's wait at start-up with and without the drawing warm-up of the loading screen:
# bench-first-frame run RUNS times each way, interleaved (warm-up on, off, on, off, ...), once
# with Mesa's shader cache as it is and once with it disabled (a first run on a machine, where
# every drawing path is compiled from scratch), then the median of every figure.
#
#     bench/app/first-frame.sh BUILD_DIR [RUNS]      (default 7; each run takes about 7 s)
#
# The music starts on SDL's disk driver writing to /dev/null, so its step holds a device that
# opens and the ring's first fill, as on a machine with a sound card; set SDL_AUDIODRIVER
# yourself to choose otherwise. LP_NUM_THREADS is passed on. warm-up-steps is how many of the
# warm-up's steps the loading screen drew before its time ran out.
set -euo pipefail
build=$(cd "${1:?usage: first-frame.sh BUILD_DIR [RUNS]}" && pwd)
runs=${2:-7}
bench="$build/bench/app/bench-first-frame"
[ -x "$bench" ] || { echo "first-frame: no $bench" >&2; exit 1; }
[ -f "$build/mirn.dat" ] || { echo "first-frame: no $build/mirn.dat (build mirn_media)" >&2; exit 1; }
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-disk}
export SDL_DISKAUDIOFILE=${SDL_DISKAUDIOFILE:-/dev/null}
results=$(mktemp)
trap 'rm -f "$results"' EXIT
cd "$build"

for cache in kept disabled; do
    for ((run = 0; run < runs; ++run)); do
        for warm in on off; do
            flags=(--scenes)
            [ "$warm" = off ] && flags+=(--no-warm-up)
            if [ "$cache" = disabled ]; then
                line=$(MESA_SHADER_CACHE_DISABLE=true "$bench" "${flags[@]}" 2>/dev/null)
            else
                line=$("$bench" "${flags[@]}" 2>/dev/null)
            fi
            echo "cache=$cache $line" >>"$results"
        done
    done
done
warm=$(MESA_SHADER_CACHE_DISABLE=true "$bench" --time-warm-up 2>/dev/null)

echo "bench-first-frame, $runs runs each way, interleaved; medians in ms"
echo "LP_NUM_THREADS=${LP_NUM_THREADS:-(default)}, music on SDL_AUDIODRIVER=$SDL_AUDIODRIVER"
awk '
    {
        key = $1 " " $2
        if (!(key in seen)) { seen[key] = 1; order[++groups] = key }
        for (i = 3; i <= NF; ++i) {
            split($i, pair, "=")
            if (!((key, pair[1]) in count)) {
                if (groups == 1) names[++nameCount] = pair[1]
            }
            values[key, pair[1], ++count[key, pair[1]]] = pair[2]
        }
    }
    function median(key, name,    n, i, j, t, list) {
        n = count[key, name]
        for (i = 1; i <= n; ++i) list[i] = values[key, name, i] + 0
        for (i = 2; i <= n; ++i) for (j = i; j > 1 && list[j - 1] > list[j]; --j) {
            t = list[j]; list[j] = list[j - 1]; list[j - 1] = t
        }
        return n % 2 ? list[(n + 1) / 2] : (list[n / 2] + list[n / 2 + 1]) / 2
    }
    END {
        printf "%-16s", "step"
        for (g = 1; g <= groups; ++g) printf " %24s", order[g]
        printf "\n"
        for (k = 1; k <= nameCount; ++k) {
            printf "%-16s", names[k]
            for (g = 1; g <= groups; ++g) printf " %24.2f", median(order[g], names[k])
            printf "\n"
        }
    }' "$results"
echo "whole warm-up, shader cache disabled, each step finished: $warm"
