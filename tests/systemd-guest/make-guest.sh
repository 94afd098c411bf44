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

# The kernel the metapackage stands for, not the one this machine happens to run.
release=$(dpkg-query -W -f='${Depends}' linux-image-amd64 | grep -o 'linux-image-[^ ,]*' | head -1)
release=${release#linux-image-}
kernel=/boot/vmlinuz-$release
modules=/lib/modules/$release
if [ ! -r "$kernel" ] || [ ! -d "$modules" ]; then
  echo "make-guest: no kernel $release in /boot and /lib/modules" >&2
  exit 1
fi

initramfs="$out/initramfs"
rm -rf "$initramfs"
mkdir -p "$initramfs"/{bin,dev,proc,sys,newroot,lib/modules}
cp /bin/busybox "$initramfs/bin/busybox"
for applet in $("$initramfs/bin/busybox" --list); do
  [ -e "$initramfs/bin/$applet" ] || ln -s busybox "$initramfs/bin/$applet"
done
# In the order they depend on each other (virtio_ring before virtio); /init loads them so.
guest_modules=(virtio_ring virtio virtio_pci_legacy_dev virtio_pci_modern_dev virtio_pci
  virtio_blk crc16 mbcache jbd2 crc32c_generic ext4)
for module in "${guest_modules[@]}"; do
  path=$(grep -o "^kernel/[^:]*/$module\.ko[^:]*" "$modules/modules.dep" | head -1)
  [ -n "$path" ] || { echo "make-guest: $module is not a module of $release" >&2; exit 1; }
  case "$path" in
    *.xz) xz -dc "$modules/$path" > "$initramfs/lib/modules/$module.ko" ;;
    *.zst) zstd -qdc "$modules/$path" > "$initramfs/lib/modules/$module.ko" ;;
    *) cp "$modules/$path" "$initramfs/lib/modules/$module.ko" ;;
  esac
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
