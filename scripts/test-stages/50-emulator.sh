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

# For updates: the same images as a newer version, signed with the first tree's key, so a board
# flashed from the first tree takes them; from the same objects, re-signed by the tool (cheap,
# no second build): the newer images signed with another key, and the first tree's images
# signed as a deliberate downgrade.
newer_build="$ORVANE_ROOT/build/rp2040-emulator-newer"
base_version="$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$firmware_build/CMakeCache.txt")"
IFS=. read -r major minor patch <<<"$base_version"
newer_version="$major.$((minor + 1)).$patch"
bash "$ORVANE_ROOT/scripts/build-firmware.sh" --build-dir "$newer_build" -DORVANE_BT_PIN=583016 \
  -DORVANE_IMAGE_VERSION="$newer_version" -DORVANE_IMAGE_SIGNING_KEY="$firmware_build/image-signing-key" \
  -DORVANE_WERROR=ON >/dev/null
sign="$firmware_build/host-tools/orvane-image-sign"
other_key="$newer_build/other-image-signing-key"
[ -e "$other_key" ] || "$sign" keygen "$other_key"
orvane_load_images
for image in "${ORVANE_IMAGES[@]}"; do
  "$sign" update --key "$other_key" --version "$newer_version" --board pico_w --image "$image" \
    --slot-a "$newer_build/sketch/$image.image" --slot-b "$newer_build/sketch/$image-slot-b.image" \
    -o "$newer_build/sketch/$image-other-key.update"
  "$sign" update --key "$firmware_build/image-signing-key" --version "$base_version" --downgrade \
    --board pico_w --image "$image" --slot-a "$firmware_dir/$image.image" \
    --slot-b "$firmware_dir/$image-slot-b.image" -o "$firmware_dir/$image-downgrade.update"
done

build="$ORVANE_ROOT/build/emulator"
cmake -S "$ORVANE_ROOT" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORVANE_EMULATOR_TESTS=ON -DORVANE_FIRMWARE_DIR="$firmware_dir" \
  -DORVANE_SECOND_PIN_FIRMWARE_DIR="$second_pin_build/sketch" \
  -DORVANE_NEWER_FIRMWARE_DIR="$newer_build/sketch" \
  "${ORVANE_TEST_BUILD_OPTIONS[@]}" >/dev/null
targets=(host_sensor_registers board_facts)
for image in "${ORVANE_IMAGES[@]}"; do targets+=("$image" "${image}_record_oracle"); done
cmake --build "$build" -j "$(orvane_jobs)" --target "${targets[@]}"
ctest --test-dir "$build" -L emulator --output-on-failure -j "$(orvane_jobs)"
