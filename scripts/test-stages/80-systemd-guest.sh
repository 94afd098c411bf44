# The monitor's Debian package under a real systemd: a Debian guest made here from Debian's
# packages, booted in QEMU, installs the built .deb with dpkg and runs the service against a
# mosquitto and virtual nodes in the guest (tests/systemd-guest/README.md).
source "$(dirname "$0")/../lib/setup.sh"
orvane_setup host host-monitor-libs host-mqtt host-package systemd-guest
orvane_load_images

build="$ORVANE_ROOT/build/systemd-guest"
cmake -S "$ORVANE_ROOT" -B "$build/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_WERROR=ON \
  >/dev/null
cmake --build "$build/build" -j "$(orvane_jobs)" >/dev/null
rm -rf "$build/package"
cpack -G DEB --config "$build/build/CPackConfig.cmake" -B "$build/package" >/dev/null
deb=$(find "$build/package" -maxdepth 1 -name '*.deb')
[ -n "$deb" ] || { echo "80-systemd-guest: cpack made no package" >&2; exit 1; }

bash "$ORVANE_ROOT/tests/systemd-guest/make-guest.sh" "$build/guest" "$deb" \
  "$build/build/sketch/${ORVANE_IMAGES[0]}"
bash "$ORVANE_ROOT/tests/systemd-guest/run-guest.sh" "$build/guest"
