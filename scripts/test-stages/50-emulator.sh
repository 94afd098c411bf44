# Boots every firmware image in the RP2040 emulator and runs the node's tests on them, with
# the emulated sensor, Bluetooth module and outputs; compares records with the host build's.
source "$(dirname "$0")/../lib/setup.sh"
orvane_setup host test
# Where Node.js comes with its own npm (as from NodeSource), Debian's npm cannot be added.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  orvane_setup emulator
fi

emulator="$ORVANE_ROOT/tests/emulator"
(cd "$emulator" && npm ci --no-audit --no-fund --loglevel=error)

# A tree of their own with a PIN fixed here, so every run sets up the emulated module alike and
# build/rp2040 never holds images with this published PIN.
firmware_build="$ORVANE_ROOT/build/rp2040-emulator"
bash "$ORVANE_ROOT/scripts/build-firmware.sh" --build-dir "$firmware_build" -DORVANE_BT_PIN=583016 \
  -DORVANE_WERROR=ON
firmware_dir="$firmware_build/sketch"
# The same images with another PIN: what a board is reflashed with to change its module's PIN.
second_pin_build="$ORVANE_ROOT/build/rp2040-emulator-second-pin"
bash "$ORVANE_ROOT/scripts/build-firmware.sh" --build-dir "$second_pin_build" -DORVANE_BT_PIN=730195 \
  -DORVANE_WERROR=ON >/dev/null

# Images an update test sends to a board running the first tree's: signed with that tree's key,
# with its PIN, one newer, one newer that never confirms itself on trial. Only the first
# profile's, which is all those tests run.
update_image() {
  local dir="$ORVANE_ROOT/build/rp2040-emulator-$1"
  shift
  cmake -S "$ORVANE_ROOT" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$ORVANE_ROOT/cmake/toolchain-rp2040.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_BT_PIN=583016 -DORVANE_WERROR=ON \
    -DORVANE_LIBSODIUM_SOURCE_DIR="$firmware_build/libsodium" \
    -DORVANE_IMAGE_SIGNING_KEY="$firmware_build/image-signing-key" "$@" >/dev/null
  cmake --build "$dir" -j "$(orvane_jobs)" --target Orvane_signed >/dev/null
}
base_version="$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$firmware_build/CMakeCache.txt")"
IFS=. read -r major minor patch <<<"$base_version"
update_image newer -DORVANE_IMAGE_VERSION="$major.$((minor + 1)).$patch"
update_image never-confirms -DORVANE_IMAGE_VERSION="$major.$((minor + 2)).$patch" \
  -DORVANE_IMAGE_NEVER_CONFIRMS=ON

build="$ORVANE_ROOT/build/emulator"
cmake -S "$ORVANE_ROOT" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORVANE_EMULATOR_TESTS=ON -DORVANE_FIRMWARE_DIR="$firmware_dir" \
  -DORVANE_SECOND_PIN_FIRMWARE_DIR="$second_pin_build/sketch" \
  -DORVANE_NEWER_FIRMWARE_DIR="$ORVANE_ROOT/build/rp2040-emulator-newer/sketch" \
  -DORVANE_NEVER_CONFIRMS_FIRMWARE_DIR="$ORVANE_ROOT/build/rp2040-emulator-never-confirms/sketch" \
  "${ORVANE_TEST_BUILD_OPTIONS[@]}" >/dev/null
orvane_load_images
targets=(host_sensor_registers board_facts)
for image in "${ORVANE_IMAGES[@]}"; do targets+=("$image" "${image}_record_oracle"); done
cmake --build "$build" -j "$(orvane_jobs)" --target "${targets[@]}"
ctest --test-dir "$build" -L emulator --output-on-failure -j "$(orvane_jobs)"
