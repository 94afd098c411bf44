#!/usr/bin/env bash
# Builds the firmware images for the Pico W, one per build profile, into build/rp2040/sketch/
# (Orvane.elf/.uf2, Orvane_I2C1.elf/.uf2, ...) and prints their flash and RAM use and the
# Bluetooth pairing PIN they give the module.
#   scripts/build-firmware.sh [--build-dir DIR] [CMAKE_ARGS...]
# --build-dir builds elsewhere (the emulator tests build with a fixed PIN in a tree of their
# own, so an image with that public PIN never lands in build/rp2040). The other arguments go to
# the CMake configure step, e.g. -DORVANE_BT_PIN=482913 to choose the PIN.
set -euo pipefail
source "$(dirname "$0")/lib/setup.sh"
dir="$ORVANE_ROOT/build/rp2040"
if [ "${1:-}" = "--build-dir" ]; then
  [ $# -ge 2 ] && [ -n "$2" ] || { echo "build-firmware: --build-dir needs a folder" >&2; exit 2; }
  dir="$2"
  shift 2
fi
orvane_setup host rp2040
# The chip's crypto is built from Debian's source package, fetched into the tree once.
orvane_fetch_source_package libsodium "$dir/libsodium"
cmake -S "$ORVANE_ROOT" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$ORVANE_ROOT/cmake/toolchain-rp2040.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
jobs="$(orvane_jobs)"
[ "$jobs" -le 8 ] || jobs=8  # leave cores for others sharing the machine
cmake --build "$dir" -j "$jobs"
orvane_load_images
elves=()
for image in "${ORVANE_IMAGES[@]}"; do elves+=("$dir/sketch/$image.elf"); done
arm-none-eabi-size "${elves[@]}"
# Modules with 2.0 firmware keep only the first four digits.
pin="$(cat "$dir/bluetooth-pairing-pin")"
echo "Bluetooth pairing PIN of these images: $pin (modules with 2.0 firmware: ${pin:0:4})"
echo "It is kept in $dir/bluetooth-pairing-pin; the images carry it, so do not share them."
