#!/bin/bash
# Makes the guest from the Debian packages installed here: Debian's kernel (linux-image-amd64)
# and an initramfs holding busybox-static, the kernel's USB host modules and our /init.
# Usage: make-guest.sh OUT_DIR  -> OUT_DIR/vmlinuz, OUT_DIR/initramfs.cpio.gz
set -euo pipefail
out=${1:?usage: make-guest.sh OUT_DIR}
here="$(cd "$(dirname "$0")" && pwd)"

# The kernel the metapackage stands for, not the one this machine happens to run.
release=$(dpkg-query -W -f='${Depends}' linux-image-amd64 | grep -o 'linux-image-[^ ,]*' | head -1)
release=${release#linux-image-}
kernel=/boot/vmlinuz-$release
modules=/lib/modules/$release
if [ ! -r "$kernel" ] || [ ! -d "$modules" ]; then
  echo "make-guest: no kernel $release in /boot and /lib/modules" >&2
  exit 1
fi

root="$out/root"
rm -rf "$root"
mkdir -p "$root"/{bin,dev,proc,sys,tmp,lib/modules}
cp /bin/busybox "$root/bin/busybox"
for applet in $("$root/bin/busybox" --list); do
  [ -e "$root/bin/$applet" ] || ln -s busybox "$root/bin/$applet"
done
# In the order they depend on each other; /init loads them by these names.
for module in usb-common usbcore xhci-hcd xhci-pci cdc-acm; do
  path=$(grep -o "^kernel/[^:]*/$module\.ko[^:]*" "$modules/modules.dep" | head -1)
  [ -n "$path" ] || { echo "make-guest: $module is not a module of $release" >&2; exit 1; }
  case "$path" in
    *.xz) xz -dc "$modules/$path" > "$root/lib/modules/$module.ko" ;;
    *.zst) zstd -qdc "$modules/$path" > "$root/lib/modules/$module.ko" ;;
    *) cp "$modules/$path" "$root/lib/modules/$module.ko" ;;
  esac
done
cp "$here/guest/init" "$root/init"
chmod 755 "$root/init"
(cd "$root" && find . | LC_ALL=C sort | cpio -o -H newc --quiet --reproducible) |
  gzip -n -1 > "$out/initramfs.cpio.gz"
cp "$kernel" "$out/vmlinuz"
echo "make-guest: kernel $release, initramfs $(stat -c %s "$out/initramfs.cpio.gz") bytes" >&2
