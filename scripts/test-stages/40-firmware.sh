# Cross-builds every firmware image and checks that each came out whole: the linked .elf and
# the .uf2, which the UF2 writer only produces for an image whose boot block the boot ROM
# would accept.
source "$(dirname "$0")/../lib/setup.sh"
bash "$ORVANE_ROOT/scripts/build-firmware.sh" -DORVANE_WERROR=ON
orvane_load_images
status=0
for image in "${ORVANE_IMAGES[@]}"; do
  for suffix in elf uf2; do
    file="$ORVANE_ROOT/build/rp2040/sketch/$image.$suffix"
    if [ ! -s "$file" ]; then
      echo "40-firmware: $file is missing or empty" >&2
      status=1
    fi
  done
done
[ $status -eq 0 ] || exit $status

# Each image names its version in plain text: in the linked .elf and in the flash contents
# (.bin, what the .uf2 carries), as the project's version says.
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$ORVANE_ROOT/build/rp2040/CMakeCache.txt")"
[ -n "$version" ] || { echo "40-firmware: no project version in the build's cache" >&2; exit 1; }
for image in "${ORVANE_IMAGES[@]}"; do
  for suffix in elf bin; do
    file="$ORVANE_ROOT/build/rp2040/sketch/$image.$suffix"
    # grep reads to the end (no -q), so strings is not cut off by a closed pipe.
    if ! strings "$file" | grep -x "orvane version $version" >/dev/null; then
      echo "40-firmware: $file does not carry 'orvane version $version'" >&2
      status=1
    fi
  done
done
exit $status
