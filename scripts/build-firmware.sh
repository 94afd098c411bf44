#!/usr/bin/env bash
# Builds both firmware images for the Pico W into build/rp2040/sketch/ (Orvane.elf/.uf2 and
# Orvane_I2C1.elf/.uf2) and prints their flash and RAM use. Extra arguments go to the CMake
# configure step.
set -euo pipefail
source "$(dirname "$0")/lib/setup.sh"
orvane_setup host rp2040
dir="$ORVANE_ROOT/build/rp2040"
cmake -S "$ORVANE_ROOT" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$ORVANE_ROOT/cmake/toolchain-rp2040.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
jobs="$(orvane_jobs)"
[ "$jobs" -le 8 ] || jobs=8  # leave cores for others sharing the machine
cmake --build "$dir" -j "$jobs"
arm-none-eabi-size "$dir"/sketch/Orvane.elf "$dir"/sketch/Orvane_I2C1.elf
