#!/bin/bash
# Makes the systemd guest from Debian's packages: Debian's kernel (linux-image-amd64), an
# initramfs of busybox-static and the kernel's virtio and ext4 modules that mounts the root
# and switches into systemd, and a root file system by mmdebstrap (systemd as PID 1, udev,
# dbus, mosquitto and the package's dependencies) holding the package to test, the virtual
# node and the checks, as an ext4 image.
# Usage: make-guest.sh OUT_DIR PACKAGE.deb NODE_EXECUTABLE
#   -> OUT_DIR/vmlinuz, OUT_DIR/initramfs.cpio.gz, OUT_DIR/root.img
set -euo pipefail
out=${1:?usage: make-guest.sh OUT_DIR PACKAGE.deb NODE_EXECUTABLE}
deb=${2:?usage: make-guest.sh OUT_DIR PACKAGE.deb NODE_EXECUTABLE}
node=${3:?usage: make-guest.sh OUT_DIR PACKAGE.deb NODE_EXECUTABLE}
here="$(cd "$(dirname "$0")" && pwd)"
mkdir -p "$out"

# shellcheck source=../../scripts/lib/guest.sh
source "$here/../../scripts/lib/guest.sh"
guest_kernel
initramfs="$out/initramfs"
guest_busybox_root "$initramfs" dev proc sys newroot lib/modules
# In the order they depend on each other (virtio_ring before virtio); /init loads them so.
guest_modules=(virtio_ring virtio virtio_pci_legacy_dev virtio_pci_modern_dev virtio_pci
  virtio_blk crc16 mbcache jbd2 crc32c_generic ext4)
for module in "${guest_modules[@]}"; do
  path=$(grep -o "^kernel/[^:]*/$module\.ko[^:]*" "$modules/modules.dep" | head -1)
  [ -n "$path" ] || { echo "make-guest: $module is not a module of $release" >&2; exit 1; }
  guest_copy_module "$path" "$initramfs" "$module"
done
printf '%s\n' "${guest_modules[@]}" > "$initramfs/lib/modules/order"
cp "$here/guest/init" "$initramfs/init"
chmod 755 "$initramfs/init"
(cd "$initramfs" && find . | LC_ALL=C sort | cpio -o -H newc --quiet --reproducible) |
  gzip -n -1 > "$out/initramfs.cpio.gz"
cp "$kernel" "$out/vmlinuz"

# What the package needs, as its control file says, installed beside the base system; the
# versions are left to the suite, which is this machine's.
depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed -E 's/\(.*\)//; s/\|.*//; s/ //g' |
  grep -v '^$' | paste -sd, -)
suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
# The tree's files belong to root and the system's users: made, and read into the image, as
# root (this version of mkfs.ext4 takes a directory, not a tarball).
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
tree="$out/root"
$sudo rm -rf "$tree"
$sudo mmdebstrap --quiet --mode=root --variant=minbase \
  --include="systemd-sysv,udev,dbus,mosquitto,mosquitto-clients,$depends" \
  --customize-hook="upload '$deb' /root/orvane-monitor.deb" \
  --customize-hook="upload '$node' /usr/local/bin/orvane-node" \
  --customize-hook="upload '$here/guest/checks.sh' /usr/local/bin/orvane-guest-checks" \
  --customize-hook="upload '$here/guest/orvane-guest-checks.service' /etc/systemd/system/orvane-guest-checks.service" \
  --customize-hook='chmod 755 "$1/usr/local/bin/orvane-node" "$1/usr/local/bin/orvane-guest-checks"' \
  --customize-hook='mkdir -p "$1/etc/systemd/system/multi-user.target.wants"' \
  --customize-hook='ln -s /etc/systemd/system/orvane-guest-checks.service "$1/etc/systemd/system/multi-user.target.wants/"' \
  --customize-hook='echo orvane-guest > "$1/etc/hostname"' \
  "$suite" "$tree"
# Room for what the checks write; the image is attached with snapshot=on, so it stays as made.
size=$(( $($sudo du -sm "$tree" | cut -f1) + 256 ))
rm -f "$out/root.img"
$sudo mkfs.ext4 -q -F -L orvane-root -d "$tree" "$out/root.img" "${size}M"
$sudo chown "$(id -u):$(id -g)" "$out/root.img"
$sudo rm -rf "$tree"
echo "make-guest: kernel $release, root image $(stat -c %s "$out/root.img") bytes" >&2
