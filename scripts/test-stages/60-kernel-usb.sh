# The USB console with the Linux kernel as its host: Debian's kernel in a QEMU guest (software
# emulation, no KVM) enumerates the firmware image running in the emulator through QEMU's
# usb-redir device, and its cdc_acm driver opens the port. Fails on any step the guest or the
# node gets wrong, and on any kernel error or warning about the device.
source "$(dirname "$0")/../lib/setup.sh"
orvane_setup host test kernel-usb
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  orvane_setup emulator
fi

emulator="$ORVANE_ROOT/tests/emulator"
[ -d "$emulator/node_modules/rp2040js" ] ||
  (cd "$emulator" && npm ci --no-audit --no-fund --loglevel=error)

# The same images and helpers as the emulator stage (the same folders, so a run after it
# builds nothing new).
firmware_build="$ORVANE_ROOT/build/rp2040-emulator"
bash "$ORVANE_ROOT/scripts/build-firmware.sh" --build-dir "$firmware_build" -DORVANE_BT_PIN=583016 \
  -DORVANE_WERROR=ON >/dev/null
build="$ORVANE_ROOT/build/emulator"
cmake -S "$ORVANE_ROOT" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORVANE_EMULATOR_TESTS=ON -DORVANE_FIRMWARE_DIR="$firmware_build/sketch" \
  "${ORVANE_TEST_BUILD_OPTIONS[@]}" >/dev/null
cmake --build "$build" -j "$(orvane_jobs)" --target host_sensor_registers board_facts \
  >/dev/null

guest="$ORVANE_ROOT/build/kernel-usb"
bash "$ORVANE_ROOT/tests/kernel-usb/make-guest.sh" "$guest"

cd "$ORVANE_ROOT/tests/kernel-usb"
ORVANE_GUEST_DIR="$guest" ORVANE_FIRMWARE_DIR="$firmware_build/sketch" \
  ORVANE_ORACLE_DIR="$build/tests/emulator" ORVANE_HOST_NODE_DIR="$build/sketch" \
  ORVANE_BOARD_FACTS="$build/boards/boards.json" \
  timeout 600 node --test --test-reporter=spec usbredir.test.js kernel-usb.test.js
