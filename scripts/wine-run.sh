#!/usr/bin/env bash
# Runs a Windows program of the cross build under wine:
#     wine-run.sh [--prefix DIR] PROGRAM.exe [ARGUMENT...]
# The wine prefix is DIR, else $WINEPREFIX, else build/windows/wineprefix in this tree; wine makes
# it on first use (the cross build passes its own folder's wineprefix). Wine's own chatter is silenced, and so are its mono and gecko
# installers, which would otherwise ask questions on first start.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
prefix="${WINEPREFIX:-$here/build/windows/wineprefix}"
if [ "${1:-}" = --prefix ]; then
    prefix="$2"
    shift 2
fi
export WINEPREFIX="$prefix"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
# Debian 12 keeps the 64-bit loader out of PATH.
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine="$(command -v wine64 || command -v wine)"
wineserver=/usr/lib/wine/wineserver
[ -x "$wineserver" ] || wineserver="$(command -v wineserver64 || command -v wineserver)"
mkdir -p "$WINEPREFIX"
# The first run makes the prefix; parallel runs wait for that under a lock instead of racing to
# make it too. Then one server for the prefix outlives single runs by a minute: without it every
# run would start and stop its own. It is asked for only once the prefix is made: asked for while
# wine still makes it, it kept that run, and the lock with it, waiting the whole minute.
if [ ! -f "$WINEPREFIX/.ready" ]; then
    flock "$WINEPREFIX/.made" sh -c \
        '[ -f "$WINEPREFIX/.ready" ] || { "$0" cmd /c exit && touch "$WINEPREFIX/.ready"; }' \
        "$wine" >/dev/null 2>&1 || true
fi
"$wineserver" -p60 2>/dev/null || true
exec "$wine" "$@"
