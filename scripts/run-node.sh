#!/usr/bin/env bash
# Builds the virtual node and runs one image: scripts/run-node.sh [Orvane|Orvane_I2C1] [options]
# Options are the node's own; --help lists them.
set -euo pipefail
source "$(dirname "$0")/lib/setup.sh"
image="${1:-Orvane}"
case "$image" in
  Orvane | Orvane_I2C1) shift || true ;;
  -*) image=Orvane ;;
  *)
    echo "run-node: unknown image '$image' (choose Orvane or Orvane_I2C1)" >&2
    exit 2
    ;;
esac
orvane_setup host host-peer
log="$ORVANE_ROOT/build/run-node-build.log"
mkdir -p "$ORVANE_ROOT/build"
echo "run-node: building (log in build/run-node-build.log)" >&2
# Only the node executables: a build that has the tests turned on keeps them, but they are
# not needed here.
if ! { orvane_configure_host && cmake --build "$ORVANE_ROOT/build/host" -j "$(orvane_jobs)" \
  --target Orvane Orvane_I2C1; } >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  echo "run-node: the build failed; the whole log is $log" >&2
  exit 1
fi
exec "$ORVANE_ROOT/build/host/sketch/$image" "$@"
