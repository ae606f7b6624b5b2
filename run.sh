#!/usr/bin/env bash
# Builds the demo (release) and runs it. Installs what it needs first.
# Usage: ./run.sh [final|nograin|dev]   (default: final)
set -euo pipefail
cd "$(dirname "$0")"
variant="${1:-final}"
case "$variant" in final|nograin|dev) ;; *) echo "run.sh: choose final, nograin or dev" >&2; exit 2 ;; esac
scripts/install-deps.sh run
cmake --preset release >/dev/null
cmake --build --preset release --parallel "$(nproc)" --target intro-"$variant"
exec build/release/intro-"$variant"
