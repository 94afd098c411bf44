#!/bin/bash
# Makes the guest from the Debian packages installed here: Debian's kernel (linux-image-amd64)
# and an initramfs holding busybox-static, the kernel's USB host modules and our /init.
# Usage: make-guest.sh OUT_DIR  -> OUT_DIR/vmlinuz, OUT_DIR/initramfs.cpio.gz
set -euo pipefail
out=${1:?usage: make-guest.sh OUT_DIR}
here="$(cd "$(dirname "$0")" && pwd)"

# shellcheck source=../../scripts/lib/guest.sh
source "$here/../../scripts/lib/guest.sh"
guest_kernel
root="$out/root"
guest_busybox_root "$root" dev proc sys tmp lib/modules
# In the order they depend on each other; /init loads them by these names.
for module in usb-common usbcore xhci-hcd xhci-pci cdc-acm; do
  path=$(grep -o "^kernel/[^:]*/$module\.ko[^:]*" "$modules/modules.dep" | head -1)
  [ -n "$path" ] || { echo "make-guest: $module is not a module of $release" >&2; exit 1; }
  guest_copy_module "$path" "$root" "$module"
done
cp "$here/guest/init" "$root/init"
chmod 755 "$root/init"
(cd "$root" && find . | LC_ALL=C sort | cpio -o -H newc --quiet --reproducible) |
  gzip -n -1 > "$out/initramfs.cpio.gz"
cp "$kernel" "$out/vmlinuz"
echo "make-guest: kernel $release, initramfs $(stat -c %s "$out/initramfs.cpio.gz") bytes" >&2
