# Cross-builds every firmware image and checks that each came out whole: both slot builds, the
# .update file and the .uf2, each checked against the tree's signing key by the signing tool
# (every entry signed and matching its image; the UF2 with a sealed boot block, slot A
# installed and confirmed, slot B's head erased).
source "$(dirname "$0")/../lib/setup.sh"
bash "$ORVANE_ROOT/scripts/build-firmware.sh" -DORVANE_WERROR=ON
orvane_load_images
build="$ORVANE_ROOT/build/rp2040"
status=0
for image in "${ORVANE_IMAGES[@]}"; do
  for file in "$image.elf" "$image-slot-b.elf" "$image.bin" "$image.update" "$image.uf2"; do
    if [ ! -s "$build/sketch/$file" ]; then
      echo "40-firmware: $build/sketch/$file is missing or empty" >&2
      status=1
    fi
  done
done
[ $status -eq 0 ] || exit $status
for image in "${ORVANE_IMAGES[@]}"; do
  "$build/host-tools/orvane-image-sign" check --key "$build/image-signing-key" \
    "$build/sketch/$image.update" "$build/sketch/$image.uf2" || status=1
done
[ $status -eq 0 ] || exit $status

# Each image names its version in plain text: in the linked .elf and in the flash contents
# (.bin, what the .uf2 carries), as the project's version says.
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")"
[ -n "$version" ] || { echo "40-firmware: no project version in the build's cache" >&2; exit 1; }
for image in "${ORVANE_IMAGES[@]}"; do
  for suffix in elf bin; do
    file="$build/sketch/$image.$suffix"
    # grep reads to the end (no -q), so strings is not cut off by a closed pipe.
    if ! strings "$file" | grep -x "orvane version $version" >/dev/null; then
      echo "40-firmware: $file does not carry 'orvane version $version'" >&2
      status=1
    fi
  done
done
exit $status
