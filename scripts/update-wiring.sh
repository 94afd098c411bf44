#!/usr/bin/env bash
# Redraws the wiring pictures and tables from the build profiles and puts them in docs/wiring/.
#   scripts/update-wiring.sh [BUILD_DIR]     (default build/host)
set -euo pipefail
source "$(dirname "$0")/lib/setup.sh"
build="${1:-$ORVANE_ROOT/build/host}"
if [ ! -f "$build/CMakeCache.txt" ]; then
  orvane_setup host test
  cmake -S "$ORVANE_ROOT" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target wiring_pictures -j "$(orvane_jobs)"
docs="$ORVANE_ROOT/docs/wiring"
mkdir -p "$docs"
rm -f "$docs"/*.svg "$docs"/README.md
cp "$build"/wiring/out/*.svg "$build"/wiring/out/README.md "$docs"/
echo "updated $docs; review and commit it"
