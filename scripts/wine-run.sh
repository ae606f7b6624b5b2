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
# One server for the prefix that outlives single runs by a minute: without it every run would
# start and stop its own. The first run makes the prefix; parallel runs wait for that under a
# lock instead of racing to make it too.
"$wineserver" -p60 2>/dev/null || true
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    flock "$WINEPREFIX/.made" sh -c '[ -f "$WINEPREFIX/system.reg" ] || "$0" cmd /c exit' "$wine" \
        >/dev/null 2>&1 || true
fi
exec "$wine" "$@"
