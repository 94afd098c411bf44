#!/usr/bin/env bash
# Builds the virtual node and runs one image: scripts/run-node.sh [IMAGE] [options]
# IMAGE is one of the build profiles' names (boards/build_profile.h), the first by default.
# Options are the node's own; --help lists them.
set -euo pipefail
source "$(dirname "$0")/lib/setup.sh"
orvane_load_images
image="${ORVANE_IMAGES[0]}"
case "${1:-}" in
  "" | -*) ;;
  *)
    known=0
    for name in "${ORVANE_IMAGES[@]}"; do [ "$name" != "$1" ] || known=1; done
    if [ $known -eq 0 ]; then
      echo "run-node: unknown image '$1' (choose one of: ${ORVANE_IMAGES[*]})" >&2
      exit 2
    fi
    image="$1"
    shift
    ;;
esac
orvane_setup host host-peer
log="$ORVANE_ROOT/build/run-node-build.log"
mkdir -p "$ORVANE_ROOT/build"
echo "run-node: building (log in build/run-node-build.log)" >&2
# Only the node executable: a build that has the tests turned on keeps them, but they are
# not needed here.
if ! { orvane_configure_host && cmake --build "$ORVANE_ROOT/build/host" -j "$(orvane_jobs)" \
  --target "$image"; } >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  echo "run-node: the build failed; the whole log is $log" >&2
  exit 1
fi
exec "$ORVANE_ROOT/build/host/sketch/$image" "$@"
