#!/bin/bash
# Peak resident memory and time of `mirnpack test` and `mirnpack extract` on one compressed entry
# of 1 GiB and of 2^31 bytes (zeros, a few MB of archive made by bench-big-entry), and of
# `mirnpack create` on a 1 GiB file, for one build or several side by side, so that an older
# commit's figures stand beside this one's. Work files go to a scratch folder under /var/tmp
# (the extracted and created files take up to 2 GiB each, one at a time).
#
#     bench/archive/big-entry.sh BUILD_DIR[,BUILD_DIR...]
#
# Each build folder holds tools/mirnpack/mirnpack; the archives are made by the first one that
# holds bench/archive/bench-big-entry (an older build need not have it). Prints one line per build and case: peak resident MiB, wall seconds, exit code.
set -euo pipefail
builds=${1:?usage: big-entry.sh BUILD_DIR[,BUILD_DIR...]}
IFS=, read -r -a build_dirs <<<"$builds"
maker=
for dir in "${build_dirs[@]}"; do
    if [ -x "$dir/bench/archive/bench-big-entry" ]; then
        maker=$dir/bench/archive/bench-big-entry
        break
    fi
done
[ -n "$maker" ] || { echo "big-entry: no build folder has bench/archive/bench-big-entry" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "big-entry: needs /usr/bin/time" >&2; exit 1; }
out=$(mktemp -d /var/tmp/mirn-big-entry.XXXXXX)
trap 'rm -rf "$out"' EXIT
"$maker" "$out/1g.rar" 1073741824
"$maker" "$out/2g.rar" 2147483648
mkdir "$out/src"
head -c 1073741824 /dev/zero > "$out/src/zeros.bin"
measure() { # label command...
    local label=$1
    shift
    local status=0
    /usr/bin/time -f "%M %e" -o "$out/time" "$@" > /dev/null 2>&1 || status=$?
    read -r kib seconds < <(tail -n 1 "$out/time")
    printf '%-40s %8.1f MiB %7.2f s  exit %d\n' "$label" "$(echo "$kib / 1024" | bc -l)" "$seconds" "$status"
}
for dir in "${build_dirs[@]}"; do
    tool=$dir/tools/mirnpack/mirnpack
    echo "== $dir"
    for size in 1g 2g; do
        measure "test, one entry of $size" "$tool" test "$out/$size.rar"
        rm -rf "$out/x"
        measure "extract, one entry of $size" "$tool" extract "$out/$size.rar" "$out/x"
        rm -rf "$out/x"
    done
    measure "create --method best, a 1 GiB file" "$tool" create "$out/c.rar" "$out/src"
    rm -f "$out/c.rar"
done
