# Cross-builds both firmware images and checks that each came out whole: the linked .elf and
# the .uf2, which the UF2 writer only produces for an image whose boot block the boot ROM
# would accept.
source "$(dirname "$0")/../lib/setup.sh"
bash "$ORVANE_ROOT/scripts/build-firmware.sh" -DORVANE_WERROR=ON
status=0
for image in Orvane Orvane_I2C1; do
  for suffix in elf uf2; do
    file="$ORVANE_ROOT/build/rp2040/sketch/$image.$suffix"
    if [ ! -s "$file" ]; then
      echo "40-firmware: $file is missing or empty" >&2
      status=1
    fi
  done
done
exit $status
