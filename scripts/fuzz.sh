#!/usr/bin/env bash
# Builds the libFuzzer harnesses (clang, AddressSanitizer and UndefinedBehaviorSanitizer, in
# build/fuzz) and runs each one for a given time, as many at once as there are processors, on a
# corpus seeded from the project's own writers (mirnpack, mediagen, the composer's base/) and
# ../shared/testdata, plus every saved finding in fuzz/regressions/. New findings are written to build/fuzz/findings/.
#
# Usage: scripts/fuzz.sh [SECONDS] [HARNESS...]
#   SECONDS   per harness; default $MIRN_FUZZ_SECONDS, else 60
#   HARNESS   archive xm bmp camera heights (default: all five)
# Environment: MIRN_FUZZ_BUILD (build folder, default build/fuzz), MIRN_FUZZ_JOBS (build jobs,
# and harnesses run at once; default nproc), MIRN_FUZZ_SEED_BUILD (a build folder of this tree
# whose mirnpack and generated base/ make the seeds, such as build/release; default: the fuzz
# folder, which then builds them too).
# The settings of the data file (MIRN_PASSPHRASE, MIRN_BYTE_OFFSET) are the build folder's own:
# configure it with -D first to fuzz with others.
# Exit status: 0 when no harness found anything, 1 when one did, 2 for wrong arguments.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

seconds=${1:-${MIRN_FUZZ_SECONDS:-60}}
[ $# -gt 0 ] && shift
# libFuzzer takes 0 as no limit at all, so a run is at least one second.
case "$seconds" in '' | *[!0-9]* | 0) echo "fuzz.sh: SECONDS must be a whole number above 0, not '$seconds'" >&2; exit 2 ;; esac
all_harnesses=(archive xm bmp camera heights)
harnesses=("$@")
[ ${#harnesses[@]} -eq 0 ] && harnesses=("${all_harnesses[@]}")
for harness in "${harnesses[@]}"; do
    case " ${all_harnesses[*]} " in *" $harness "*) ;; *) echo "fuzz.sh: unknown harness '$harness' (${all_harnesses[*]})" >&2; exit 2 ;; esac
done
if ! command -v clang++ >/dev/null 2>&1; then
    echo "fuzz.sh: clang++ is missing (scripts/install-deps.sh fuzz installs it)" >&2
    exit 1
fi

build=${MIRN_FUZZ_BUILD:-$root/build/fuzz}
jobs=${MIRN_FUZZ_JOBS:-$(nproc)}
testdata=$root/../shared/testdata

echo "fuzz.sh: building the harnesses in $build"
mkdir -p "$build"
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIRN_FUZZ=ON \
    -DMIRN_SANITIZE=ON -DMIRN_TESTS=OFF -DMIRN_BENCH=OFF >"$build/configure.log" 2>&1 ||
    { cat "$build/configure.log" >&2; exit 1; }
# The seeds' tools and media: another build's when it has them, else this folder's own.
seed_build=${MIRN_FUZZ_SEED_BUILD:-$build}
seed_build=$(cd "$seed_build" 2>/dev/null && pwd) || seed_build=$build
targets=(fuzz_all)
if [ ! -x "$seed_build/tools/mirnpack/mirnpack" ] || [ ! -f "$seed_build/base/ville.cam" ]; then
    if [ "$seed_build" != "$build" ]; then
        echo "fuzz.sh: $seed_build has no mirnpack and base/: making them here"
    fi
    seed_build=$build
    targets+=(mirn_media)
fi
cmake --build "$build" --target "${targets[@]}" --parallel "$jobs" >"$build/build.log" 2>&1 ||
    { tail -40 "$build/build.log" >&2; exit 1; }
# The passphrase the seeds' build enciphers its data file under: the configured one, so a build
# folder configured with -DMIRN_PASSPHRASE=... seeds the archive harness with its own.
passphrase=$(sed -n 's/^MIRN_PASSPHRASE:[A-Z]*=//p' "$seed_build/CMakeCache.txt")

# ---- Seeds, made afresh every run --------------------------------------------------------
seeds=$build/seeds
rm -rf "$seeds"
mkdir -p "$seeds"/{archive,xm,bmp,camera,heights}
base=$seed_build/base
mirnpack=$seed_build/tools/mirnpack/mirnpack

# archive: one byte of passphrase length (+ 64: also write the tree), the passphrase, the archive.
with_passphrase() { # PASSPHRASE ARCHIVE OUT
    { printf "\\$(printf '%03o' $((${#1} + 64)))"; printf '%s' "$1"; cat "$2"; } >"$3"
}
small_entries=(base/tex1.bmp base/ville.cam base/ville_quay.cam base/hlm.dat)
number=0
for method in store fast best; do
    for solid in "" --solid; do
        for key in "" "$passphrase"; do
            number=$((number + 1))
            raw=$seeds/archive/raw-$number.rar
            (cd "$seed_build" && "$mirnpack" create "$raw" --method "$method" $solid \
                ${key:+-p "$key"} "${small_entries[@]}" >/dev/null)
            with_passphrase "$key" "$raw" "$seeds/archive/mirnpack-$method${solid:+-solid}${key:+-enciphered}"
            rm -f "$raw"
        done
    done
done
if [ -d "$testdata/rar" ]; then
    for file in "$testdata"/rar/*.rar; do
        key=""
        case "$file" in *-psw.rar) key=password ;; esac
        with_passphrase "$key" "$file" "$seeds/archive/testdata-$(basename "$file" .rar)"
    done
fi

# xm: small modules of our own writer and the shared modules (the composed soundtrack is too
# large to mutate quickly).
"$build/fuzz/fuzz-seeds" "$seeds/xm"
if [ -d "$testdata/xm" ]; then
    find "$testdata/xm" -iname '*.xm' -size -256k -exec cp {} "$seeds/xm/" \;
fi

# bmp: byte 0 width - 1, byte 1 height - 1, then the file, at the sizes the loading step uses.
bmp_seed() { # NAME WIDTH HEIGHT
    { printf "\\$(printf '%03o' $(($2 - 1)))\\$(printf '%03o' $(($3 - 1)))"; cat "$base/$1"; } \
        >"$seeds/bmp/$1"
}
bmp_seed tex1.bmp 16 16; bmp_seed g_b.bmp 16 32; bmp_seed g_p.bmp 16 16
bmp_seed g_p2.bmp 16 32; bmp_seed bump.bmp 32 32; bmp_seed des1.bmp 60 40

# camera: the cue file, then each segment file as NUL, its name, a newline and its text.
{
    cat "$base/ville.cam"
    for segment in $(sed -n 's#^\(base/[A-Za-z0-9_.-]*\)$#\1#p' "$base/ville.cam"); do
        printf '\0%s\n' "$segment"
        cat "$seed_build/$segment"
    done
} >"$seeds/camera/ville"

cp "$base/hlm.dat" "$seeds/heights/hlm.dat"

# ---- The runs ---------------------------------------------------------------------------
declare -A max_len=([archive]=65536 [xm]=262144 [bmp]=8192 [camera]=16384 [heights]=8192)
# Scratch files in memory where the system offers it: the harnesses write one file per input.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    scratch=$(mktemp -d /dev/shm/mirn-fuzz-XXXXXX)
else
    scratch=$(mktemp -d "$build/scratch-XXXXXX")
fi
trap 'rm -rf "$scratch"' EXIT
failed=0
passed=0
# Starts one process of a harness in the background for the given seconds, its log named by
# tag; its pid goes into pids.
start_harness() { # HARNESS SECONDS TAG
    local harness=$1 corpus=$build/corpus/$1 findings=$build/findings/$1
    local regressions=$root/fuzz/regressions/$1
    mkdir -p "$corpus" "$findings" "$regressions"
    # The scratch files of each harness stay under one folder, removed below whatever happens.
    # An input may legitimately take some seconds (a tiny module declaring 128 MB of samples is
    # loaded as 128 MB of silence), so only a unit past two minutes counts as a hang.
    TMPDIR=$scratch "$build/fuzz/fuzz-$harness" -max_total_time="$2" -timeout=120 \
        -rss_limit_mb=2560 -max_len="${max_len[$harness]}" -print_final_stats=1 \
        -artifact_prefix="$findings/" "$corpus" "$seeds/$harness" "$regressions" \
        </dev/null >"$build/fuzz-$3.log" 2>&1 &
    pids+=($!)
}
# Waits for the processes of pids, which ran the harness with the logs of tags, and reports it.
finish_harness() { # HARNESS PID... -- TAG...
    local harness=$1 ok=1 runs=0 log
    shift
    local waited=()
    while [ "$1" != -- ]; do waited+=("$1"); shift; done
    shift
    for pid in "${waited[@]}"; do
        wait "$pid" || ok=0
    done
    if [ "$ok" = 1 ]; then
        passed=$((passed + 1))
        for tag in "$@"; do
            log=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/fuzz-$tag.log")
            runs=$((runs + ${log:-0}))
        done
        echo "fuzz.sh: fuzz-$harness: $runs executions, no finding"
    else
        failed=$((failed + 1))
        for tag in "$@"; do
            echo "fuzz.sh: fuzz-$harness FOUND A FAULT (log: $build/fuzz-$tag.log):"
            grep -E "ERROR|SUMMARY|fuzz check failed|Test unit written" "$build/fuzz-$tag.log" ||
                true
        done
    fi
}
# As many processes at once as MIRN_FUZZ_JOBS (a harness is one process of one thread), each
# harness for its whole time on processors of its own: in full rounds of one process per harness,
# and the harnesses left over after them share the last round's processors, each run as several
# processes on its one corpus that split its time (so no processor waits through that round).
count=${#harnesses[@]}
full=$((count / jobs * jobs))
for ((first = 0; first < full; first += jobs)); do
    round=("${harnesses[@]:first:jobs}")
    pids=()
    for harness in "${round[@]}"; do
        echo "fuzz.sh: fuzz-$harness for $seconds s"
        start_harness "$harness" "$seconds" "$harness"
    done
    for index in "${!round[@]}"; do
        finish_harness "${round[$index]}" "${pids[$index]}" -- "${round[$index]}"
    done
done
left=("${harnesses[@]:full}")
copies=1
# The log name of part COPY of a harness: the harness's own when it runs as one process.
part_tag() { # HARNESS COPY
    if [ "$copies" -gt 1 ]; then echo "$1-$2"; else echo "$1"; fi
}
if [ ${#left[@]} -gt 0 ]; then
    copies=$((jobs / ${#left[@]}))
    share=$(((seconds + copies - 1) / copies))
    pids=()
    for harness in "${left[@]}"; do
        if [ "$copies" -gt 1 ]; then
            echo "fuzz.sh: fuzz-$harness for $seconds s ($copies processes of $share s)"
        else
            echo "fuzz.sh: fuzz-$harness for $seconds s"
        fi
        for ((copy = 1; copy <= copies; copy++)); do
            start_harness "$harness" "$share" "$(part_tag "$harness" "$copy")"
        done
    done
    for index in "${!left[@]}"; do
        tags=()
        for ((copy = 1; copy <= copies; copy++)); do
            tags+=("$(part_tag "${left[$index]}" "$copy")")
        done
        finish_harness "${left[$index]}" "${pids[@]:index * copies:copies}" -- "${tags[@]}"
    done
fi
rm -rf "$scratch"
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
