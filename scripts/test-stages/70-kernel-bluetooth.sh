# The monitor reaching the virtual node by its Bluetooth address, with Linux's own Bluetooth
# stack in between: Debian's kernel in a QEMU guest (software emulation, no KVM), two virtual
# controllers from BlueZ's btvirt, the node serving RFCOMM on one and the monitor on the other.
# The guest runs the steps and reports; check_results.py judges what it saw.
source "$(dirname "$0")/../lib/setup.sh"
orvane_setup_host_tests
orvane_setup kernel-bluetooth
orvane_load_images
image="${ORVANE_IMAGES[0]}"

# The host stage's tree: after it, nothing new is built here.
orvane_configure_host "${ORVANE_TEST_BUILD_OPTIONS[@]}"
build="$ORVANE_ROOT/build/host"
cmake --build "$build" -j "$(orvane_jobs)" --target "$image" orvane-monitor bt_adapter_up \
  bt_round_trip board_facts >/dev/null

guest="$ORVANE_ROOT/build/kernel-bluetooth"
here="$ORVANE_ROOT/tests/kernel-bluetooth"
bash "$here/make-guest.sh" "$guest" "$build/sketch/$image" \
  "$build/tools/orvane-monitor/orvane-monitor" "$build/tests/kernel-bluetooth/bt_adapter_up" \
  "$build/tests/kernel-bluetooth/bt_round_trip"
ORVANE_IMAGE="$image" ORVANE_BOARDS_JSON="$build/boards/boards.json" \
  timeout 600 python3 "$here/check_results.py" "$guest"
