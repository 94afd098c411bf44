# Every host test (unit, board, end to end) on the ordinary build.
source "$(dirname "$0")/../lib/setup.sh"
orvane_setup_host_tests
orvane_build_host
ctest --test-dir "$ORVANE_ROOT/build/host" --output-on-failure -j "$(orvane_jobs)"

# The monitor without its optional libraries (pkg-config finds nothing, the Bluetooth header is
# taken as missing): it still builds, and refuses what it cannot do in one line each.
lean="$ORVANE_ROOT/build/host-lean"
PKG_CONFIG_LIBDIR=/nonexistent PKG_CONFIG_PATH='' cmake -S "$ORVANE_ROOT" -B "$lean" \
  -DCMAKE_BUILD_TYPE=Debug -DORVANE_WERROR=ON \
  -DORVANE_BLUETOOTH_HEADERS=ORVANE_BLUETOOTH_HEADERS-NOTFOUND >/dev/null
cmake --build "$lean" -j "$(orvane_jobs)" --target orvane-monitor >/dev/null
monitor="$lean/tools/orvane-monitor/orvane-monitor"
for args in "--mqtt mqtt://127.0.0.1 tcp://127.0.0.1:1" "--http 127.0.0.1:8080 tcp://127.0.0.1:1" \
  "bt://00:11:22:33:44:55"; do
  # shellcheck disable=SC2086
  if out=$("$monitor" $args 2>&1); then
    echo "host: the lean monitor accepted '$args'" >&2
    exit 1
  fi
  case "$out" in
    *"built without"*) ;;
    *) echo "host: the lean monitor said '$out' to '$args'" >&2; exit 1 ;;
  esac
done
# Its updater needs none of them: a file that is no update file is told as such (status 3).
printf 'not an update' >"$lean/not.update"
status=0
out=$("$monitor" --update "$lean/not.update" tcp://127.0.0.1:1 2>&1) || status=$?
case "$status:$out" in
  "3:"*"not an update file"*) ;;
  *) echo "host: the lean monitor's --update said '$out' (status $status)" >&2; exit 1 ;;
esac
echo "host: the monitor builds without its optional libraries and says what it lacks"
