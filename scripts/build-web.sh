#!/usr/bin/env bash
# Builds the demo for web browsers into dist/web/: the page (index.html, page.js), the program's
# script and module (intro.js, intro.wasm) and its preloaded files (intro.data: the data file and
# the text face's outlines). Any static web server serves the folder, e.g.
#   cd dist/web && python3 -m http.server 8000     (then http://localhost:8000/ in a browser)
# Installs what it needs first (emscripten; Debian's zlib and GLU sources, through a private
# source list, built for the browser into build/web-deps/). The data file and the outlines come
# from the native release build (built here when it lacks them; MIRN_NATIVE_BUILD names another).
# Also intro-nograin (nograin.*, shown by index.html?nograin; MIRN_WEB_NOGRAIN=0 leaves it out)
# and the capture page (capture.html, capture.js, capture.wasm, capture.data: intro-capture's
# stills drawn in the browser; MIRN_WEB_CAPTURE=0 leaves it out).
# MIRN_JOBS sets the build jobs (default: the processors this process may use).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

say() { echo "build-web: $*" >&2; }
fail() {
    say "$*"
    exit 1
}

scripts/install-deps.sh web || fail "emscripten could not be installed"
jobs=${MIRN_JOBS:-$(nproc)}
# Debian's emscripten finds its JavaScript modules (acorn) in Debian's node folder, also under a
# node of another origin.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
export EM_CACHE=${EM_CACHE:-}
[ -n "$EM_CACHE" ] || unset EM_CACHE

# [1] The native build's data file and outline file.
native=${MIRN_NATIVE_BUILD:-build/release}
if [ ! -f "$native/mirn.dat" ] || [ ! -x "$native/tools/outlinebake/outlinebake" ]; then
    say "building the data file and the outline tool in $native"
    if [ "$native" = build/release ]; then
        cmake --preset release >/dev/null
    fi
    cmake --build "$native" --parallel "$jobs" --target mirn_data outlinebake >/dev/null
fi
mkdir -p build/web-deps
"$native/tools/outlinebake/outlinebake" build/web-deps/outlines.bin

# [2] zlib and GLU for the browser, from Debian's source packages (once).
deps=build/web-deps
prefix=$root/$deps/prefix
if [ ! -f "$prefix/lib/libGLU.a" ] || [ ! -f "$prefix/lib/libz.a" ]; then
    say "building zlib and GLU for the browser"
    sources=$deps/sources
    rm -rf "$sources" "$prefix"
    mkdir -p "$sources/lists/partial" "$sources/parts" "$prefix/lib" "$prefix/include/GL"
    # The archive the machine's apt uses, for sources, in a list of our own: the system's lists
    # stay as they are.
    archive=$(grep -rhoE '^URIs: *[^ ]+/debian/?$' /etc/apt/sources.list.d/*.sources 2>/dev/null |
              head -n1 | sed -E 's/^URIs: *//')
    [ -n "$archive" ] || archive=$(grep -hoE '^deb +[^ ]+/debian/? ' /etc/apt/sources.list 2>/dev/null |
                                   head -n1 | awk '{print $2}')
    [ -n "$archive" ] || fail "no Debian archive in apt's sources to fetch zlib's and GLU's sources from"
    codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
    printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
        "$archive" "$codename" >"$sources/parts/web.sources"
    apt_options=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$root/$sources/parts"
                 -o "Dir::State::Lists=$root/$sources/lists" -o "Dir::Cache=$root/$sources/cache"
                 -o "APT::Sandbox::User=root")
    apt-get "${apt_options[@]}" update -qq || fail "apt-get cannot read the source lists of $archive"
    (cd "$sources" && apt-get "${apt_options[@]}" source --download-only -qq zlib libglu >/dev/null) ||
        fail "apt-get cannot fetch the sources of zlib and libglu"
    tar -xjf "$sources"/zlib_*.orig.tar.bz2 -C "$sources"
    tar -xzf "$sources"/libglu_*.orig.tar.gz -C "$sources"
    zlib=$(echo "$sources"/zlib-*/)
    glu=$(echo "$sources"/glu-*/)
    objects=$deps/objects
    rm -rf "$objects" && mkdir -p "$objects/z" "$objects/glu"
    for file in adler32 compress crc32 deflate infback inffast inflate inftrees trees uncompr zutil; do
        echo "emcc -O2 -c $zlib$file.c -o $objects/z/$file.o"
    done | xargs -P "$jobs" -I{} sh -c '{}'
    emar rcs "$prefix/lib/libz.a" "$objects"/z/*.o
    cp "$zlib/zlib.h" "$zlib/zconf.h" "$prefix/include/"
    # GLU's utilities (projection, quadrics, mipmaps) and tessellator, its drawing through our GL
    # layer like the program's.
    # (priorityq-heap.c is included by priorityq.c, not built on its own.)
    for file in "$glu"src/libutil/*.c "$glu"src/libtess/*.c; do
        [ "$(basename "$file")" = priorityq-heap.c ] && continue
        name=$(basename "$(dirname "$file")")-$(basename "$file" .c)
        echo "emcc -O2 -DNDEBUG -DLIBRARYBUILD -include $root/platform/media/web/GlLayer.h -I${glu}include -I${glu}src/include -c $file -o $objects/glu/$name.o"
    done | xargs -P "$jobs" -I{} sh -c '{}'
    emar rcs "$prefix/lib/libGLU.a" "$objects"/glu/*.o
    cp "${glu}include/GL/glu.h" "$prefix/include/GL/"
fi

# [3] The programs.
web=build/web
emcmake cmake -S . -B "$web" -DCMAKE_BUILD_TYPE=Release -DZLIB_ROOT="$prefix" \
    -DZLIB_INCLUDE_DIR="$prefix/include" -DZLIB_LIBRARY="$prefix/lib/libz.a" \
    -DMIRN_WEB_PREFIX="$prefix" -DMIRN_WEB_DATA_FILE="$root/$native/mirn.dat" \
    -DMIRN_WEB_OUTLINE_FILE="$root/$deps/outlines.bin" >/dev/null 2> >(grep -v '^configure: ' >&2)
targets=(intro-final)
[ "${MIRN_WEB_NOGRAIN:-1}" = 1 ] && targets+=(intro-nograin)
[ "${MIRN_WEB_CAPTURE:-1}" = 1 ] && targets+=(intro-capture)
cmake --build "$web" --parallel "$jobs" --target "${targets[@]}"

# [4] The folder to serve.
out=dist/web
mkdir -p "$out"
cp platform/media/web/page/index.html platform/media/web/page/page.js "$out/"
# A program's script, module and preloaded files under the page's name for them.
copy_program() { # TARGET NAME
    for ext in js wasm data; do
        cp "$web/$1.$ext" "$out/$2.$ext"
    done
    sed -i "s/$1\\.\\(wasm\\|data\\)/$2.\\1/g" "$out/$2.js"
}
copy_program intro-final intro
[ "${MIRN_WEB_NOGRAIN:-1}" = 1 ] && copy_program intro-nograin nograin
if [ "${MIRN_WEB_CAPTURE:-1}" = 1 ]; then
    cp platform/media/web/page/capture.html "$out/"
    copy_program intro-capture capture
fi
size() { stat -c %s "$1"; }
say "dist/web/: intro.wasm $(size "$out/intro.wasm") bytes, intro.js $(size "$out/intro.js") bytes, intro.data $(size "$out/intro.data") bytes"
