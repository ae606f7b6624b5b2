#!/usr/bin/env bash
# Makes the Windows folder dist/windows/: the three demo programs, the headless capture programs,
# the tools and the data file, cross-built with mingw-w64 (the windows preset) and linked
# statically, so the folder runs on 64-bit Windows with nothing else installed. Installs what it
# needs first. The build runs its media generators and the packer under wine.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh windows
cmake --preset windows >/dev/null
programs=(intro-final intro-nograin intro-dev intro-capture intro-capture-nograin
          intro-capture-dev mirnpack xmrender)
cmake --build --preset windows --parallel "${MIRN_JOBS:-8}" --target "${programs[@]}" mirn_media
# The server wine-run.sh left for the build's prefix is not needed any more.
WINEPREFIX="$PWD/build/windows/wineprefix" /usr/lib/wine/wineserver -k 2>/dev/null || true

build=build/windows
dist=dist/windows
rm -rf "$dist"
mkdir -p "$dist"
for program in intro-final intro-nograin intro-dev intro-capture intro-capture-nograin \
               intro-capture-dev; do
    cp "$build/$program.exe" "$dist/"
done
cp "$build/tools/mirnpack/mirnpack.exe" "$build/tools/xmrender/xmrender.exe" "$dist/"
cp "$build/mirn.dat" "$dist/"
# No symbols in what ships; and nothing but the system's own libraries may be needed.
x86_64-w64-mingw32-strip "$dist"/*.exe
scripts/check-windows-imports.sh "$dist"/*.exe
# Windows' own line ends for the one text file of the folder.
sed 's/$/\r/' > "$dist/README.txt" <<'EOF'
mirn for Windows (64-bit)

  intro-final.exe     the demo: a six-second loading screen, then 160 seconds of picture and
                      sound over the whole screen. Escape or closing the window ends it.
  intro-nograin.exe   the same without the grain of the final image pass
  intro-dev.exe       the development build (extension check, fog tunnel, the city's craft)
  intro-capture.exe   draws frames of the demo into PNG files without showing anything:
                      intro-capture.exe --at 20 --out city.png   (--help says more; the
                      -nograin and -dev twins do the same for the other two programs)
  mirnpack.exe        the archive tool (list, test, extract, create, scramble, unscramble)
  xmrender.exe        renders an XM module into a WAV file: xmrender.exe IN.xm OUT.wav
  mirn.dat            the media: every program finds it in the working folder or beside itself

Nothing needs installing; the programs leave nothing behind (the media are unpacked into a
private folder under the user's temporary folder and removed at the end).
EOF
echo "build-windows: $dist holds $(ls "$dist" | wc -l) files, $(du -sh "$dist" | cut -f1) in all"
