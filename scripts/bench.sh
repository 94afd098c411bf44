#!/usr/bin/env bash
# Benchmarks each node executable: the round trip from sending "1" to the whole record, p50
# and p99, beside a plain TCP echo on this machine as the floor; then the node's processor
# use while idle, with a client connected and silent and with none. A measurement, not a test:
# nothing fails on slow figures.
#
#   scripts/bench.sh [--rounds N] [--idle-seconds S] [IMAGE...]
#
# --rounds        round trips per side (default 20000)
# --idle-seconds  how long each idle processor use is measured (default 3)
# IMAGE           a build profile's name (boards/build_profile.h; default: every one)
#
# Built as Release in build/bench. Each node runs with its console on /dev/null.
source "$(dirname "$0")/lib/setup.sh"

usage() {
  echo "usage: scripts/bench.sh [--rounds N] [--idle-seconds S] [IMAGE...]" >&2
  exit 2
}

orvane_load_images
bench_args=()
images=()
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds | --idle-seconds)
      [ $# -ge 2 ] && [[ "$2" =~ ^[1-9][0-9]*$ ]] ||
        { echo "bench: $1 needs a positive whole number" >&2; exit 2; }
      bench_args+=("$1" "$2")
      shift 2
      ;;
    -h | --help) usage ;;
    *)
      known=0
      for name in "${ORVANE_IMAGES[@]}"; do [ "$name" != "$1" ] || known=1; done
      [ $known -eq 1 ] ||
        { echo "bench: unknown argument $1 (images: ${ORVANE_IMAGES[*]})" >&2; exit 2; }
      images+=("$1")
      shift
      ;;
  esac
done
[ ${#images[@]} -gt 0 ] || images=("${ORVANE_IMAGES[@]}")

orvane_setup host
dir="$ORVANE_ROOT/build/bench"
jobs=$(orvane_jobs)
[ "$jobs" -le 8 ] || jobs=8
cmake -S "$ORVANE_ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$dir" -j "$jobs" --target orvane_bench "${images[@]}" >/dev/null

node_pid=""
stderr_file="$(mktemp)"
cleanup() {
  [ -z "$node_pid" ] || kill "$node_pid" 2>/dev/null || true
  rm -f "$stderr_file"
}
trap cleanup EXIT

for image in "${images[@]}"; do
  : >"$stderr_file"
  "$dir/sketch/$image" --port 0 >/dev/null 2>"$stderr_file" &
  node_pid=$!
  port=""
  for _ in $(seq 50); do
    port=$(sed -n 's/^spp: .* listening on 127\.0\.0\.1:\([0-9]*\) .*/\1/p' "$stderr_file")
    [ -n "$port" ] && break
    sleep 0.1
  done
  [ -n "$port" ] || { echo "bench: $image did not start: $(cat "$stderr_file")" >&2; exit 1; }
  echo "== $image (pid $node_pid, port $port)"
  "$dir/bench/orvane_bench" --port "$port" --pid "$node_pid" "${bench_args[@]}"
  kill "$node_pid"
  wait "$node_pid" || true
  node_pid=""
done
