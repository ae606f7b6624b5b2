#!/usr/bin/env bash
# Builds everything with the sanitizers (debug preset) and runs every test. Installs what it needs first.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh test
cmake --preset debug >/dev/null
cmake --build --preset debug --parallel "$(nproc)"
ctest --preset debug
