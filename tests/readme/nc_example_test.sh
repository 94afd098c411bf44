#!/bin/sh
# The README's example as a user types it: OpenBSD nc sends "261" and half-closes, the node
# switches outputs 1 and 3 on, answers with a record and closes.
#   nc_example_test.sh NODE_EXECUTABLE
set -eu
node="$1"
dir="$(mktemp -d)"
pid=""
trap '[ -z "$pid" ] || kill "$pid" 2>/dev/null; rm -rf "$dir"' EXIT

command -v nc >/dev/null || { echo "nc is missing (netcat-openbsd)"; exit 1; }
# Made before the node starts: the background job opens it only once it runs, and the wait
# below may look first.
: >"$dir/stderr"
"$node" --port 0 >/dev/null 2>"$dir/stderr" &
pid=$!
port=""
for _ in $(seq 300); do
  port="$(sed -n 's/^spp: .* listening on 127\.0\.0\.1:\([0-9]*\) .*/\1/p' "$dir/stderr")"
  [ -n "$port" ] && break
  kill -0 "$pid" 2>/dev/null || { echo "the node ended: $(cat "$dir/stderr")"; exit 1; }
  sleep 0.1
done
[ -n "$port" ] || { echo "the node did not listen within 30 s: $(cat "$dir/stderr")"; exit 1; }

reply="$(printf 261 | timeout 10 nc -N 127.0.0.1 "$port")" || {
  echo "nc failed or hung (status $?)"
  exit 1
}
expected="21.5,45.0,1013,1,0,1"
[ "$reply" = "$expected" ] || { echo "nc got '$reply', the README shows '$expected'"; exit 1; }
echo "nc got '$reply', as the README shows"
