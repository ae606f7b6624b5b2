#!/usr/bin/env bash
# Installs the Debian packages the demo, its tools, tests, benchmarks and fuzzers need.
# Every package is named once, here.
# Usage: install-deps.sh [run|test|bench|fuzz|video|windows|web|webtest|node|all]...
# Runs apt-get directly as root, through sudo otherwise; says so clearly when it can do neither.
set -euo pipefail

# What building and running the demo needs.
RUN_PACKAGES=(
    build-essential cmake pkg-config
    libsdl2-dev libgl1-mesa-dev libglu1-mesa-dev libgl1-mesa-dri libegl1 libegl-mesa0
    libx11-dev libfreetype-dev libfontconfig-dev fonts-dejavu-core
    freeglut3-dev zlib1g-dev
)
# What the tests add: GoogleTest, a virtual X server for the GLUT build, ffprobe for video export,
# clang-format for the format check; libxmp as the peer player the music renders are compared with.
TEST_PACKAGES=(libgtest-dev googletest xvfb xauth ffmpeg clang-format libxmp-dev)
# Peers and helpers of the benchmarks.
BENCH_PACKAGES=(libbenchmark-dev libxmp-dev libopenmpt-dev gzip xz-utils valgrind)
# The fuzzers: clang with libFuzzer and the sanitizer runtimes.
FUZZ_PACKAGES=(clang libclang-rt-14-dev)
# Video export.
VIDEO_PACKAGES=(ffmpeg)
# The Windows cross build and its test run under wine (on top of the test group, whose GoogleTest
# sources are built with the cross compiler and whose Xvfb shows wine's windows): the mingw-w64
# compilers with the posix thread model, zlib for the sysroot, the 64-bit wine and its fonts.
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev
                  wine wine64 fonts-wine)
# The web build (scripts/build-web.sh): emscripten and the Debian source packages' tools (zlib
# and GLU are built from their sources for it); its tests add Chromium, driven headful under
# Xvfb; Debian's node and npm for the browser driver where no node with npm is installed.
WEB_PACKAGES=(emscripten dpkg-dev)
WEB_TEST_PACKAGES=(chromium)
NODE_PACKAGES=(nodejs npm)

wanted=()
[ $# -eq 0 ] && set -- run
for group in "$@"; do
    case "$group" in
        run) wanted+=("${RUN_PACKAGES[@]}") ;;
        test) wanted+=("${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}") ;;
        bench) wanted+=("${RUN_PACKAGES[@]}" "${BENCH_PACKAGES[@]}") ;;
        fuzz) wanted+=("${RUN_PACKAGES[@]}" "${FUZZ_PACKAGES[@]}") ;;
        video) wanted+=("${RUN_PACKAGES[@]}" "${VIDEO_PACKAGES[@]}") ;;
        windows) wanted+=("${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}") ;;
        web) wanted+=("${RUN_PACKAGES[@]}" "${WEB_PACKAGES[@]}") ;;
        webtest) wanted+=("${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${WEB_PACKAGES[@]}"
                          "${WEB_TEST_PACKAGES[@]}") ;;
        node) wanted+=("${NODE_PACKAGES[@]}") ;;
        all) wanted+=("${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${BENCH_PACKAGES[@]}"
                      "${FUZZ_PACKAGES[@]}" "${VIDEO_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}"
                      "${WEB_PACKAGES[@]}" "${WEB_TEST_PACKAGES[@]}") ;;
        *) echo "install-deps: unknown group '$group' (run, test, bench, fuzz, video, windows, web, webtest, node, all)" >&2; exit 2 ;;
    esac
done

# Only ask apt for what is missing, so a machine that has everything needs no rights at all.
missing=()
for package in $(printf '%s\n' "${wanted[@]}" | sort -u); do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    as_root=()
elif command -v sudo >/dev/null 2>&1; then
    as_root=(sudo)
else
    echo "install-deps: these Debian packages are missing: ${missing[*]}" >&2
    echo "install-deps: this needs root or sudo to install them; ask your administrator, or run as root:" >&2
    echo "  apt-get install ${missing[*]}" >&2
    exit 1
fi

echo "install-deps: installing ${missing[*]}" >&2
"${as_root[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
