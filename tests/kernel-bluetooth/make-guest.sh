#!/bin/bash
# Makes the Bluetooth guest from the Debian packages installed here: Debian's kernel
# (linux-image-amd64) and an initramfs holding busybox-static, the kernel's Bluetooth and
# AF_ALG crypto modules with what they depend on, BlueZ's btvirt (bluez-test-tools), the
# broker and its clients (mosquitto, mosquitto-clients), the programs given, every shared
# library those need, and our /init.
# Usage: make-guest.sh OUT_DIR PROGRAM...  -> OUT_DIR/vmlinuz, OUT_DIR/initramfs.cpio.gz
set -euo pipefail
out=${1:?usage: make-guest.sh OUT_DIR PROGRAM...}
shift
here="$(cd "$(dirname "$0")" && pwd)"

# shellcheck source=../../scripts/lib/guest.sh
source "$here/../../scripts/lib/guest.sh"
guest_kernel
root="$out/root"
guest_busybox_root "$root" dev proc sys tmp etc lib/modules run

# Each module after the ones it needs (modules.dep lists every one, the deepest last); /init
# loads them in the order of lib/modules/order.
order=()
path_of() {
  grep -o "^kernel/[^:]*/$1\.ko[^:]*" "$modules/modules.dep" | head -1
}
add_module() {
  local name=$1 path dep
  path=$(path_of "$name")
  [ -n "$path" ] || { echo "make-guest: $name is not a module of $release" >&2; exit 1; }
  local deps
  deps=$(grep "^$path:" "$modules/modules.dep" | cut -d: -f2)
  local reversed=()
  for dep in $deps; do reversed=("$dep" "${reversed[@]}"); done
  for dep in "${reversed[@]}"; do
    dep=$(basename "$dep"); dep=${dep%%.ko*}
    add_one "$dep"
  done
  add_one "$name"
}
add_one() {
  local name=$1 m path
  for m in "${order[@]}"; do [ "$m" != "$1" ] || return 0; done
  path=$(path_of "$name")
  guest_copy_module "$path" "$root" "$name"
  order+=("$name")
}
# btvirt's controllers do their crypto through AF_ALG.
for module in bluetooth rfcomm hci_vhci af_alg algif_hash algif_skcipher cmac ecb; do
  add_module "$module"
done
printf '%s\n' "${order[@]}" > "$root/lib/modules/order"

# Programs with their shared libraries and the loader, where ldd finds them.
add_program() {
  local program=$1 lib
  [ -x "$program" ] || { echo "make-guest: no program $program" >&2; exit 1; }
  # Without their debugging sections: a smaller image for the guest to unpack.
  strip --strip-debug -o "$root/bin/$(basename "$program")" "$program"
  for lib in $(ldd "$program" | grep -o '/[^ ]*'); do
    mkdir -p "$root$(dirname "$lib")"
    [ -e "$root$lib" ] || strip --strip-debug -o "$root$lib" "$lib"
  done
}
for program in /usr/bin/btvirt /usr/sbin/mosquitto /usr/bin/mosquitto_sub "$@"; do
  add_program "$program"
done
printf 'root:x:0:0:root:/:/bin/sh\n' > "$root/etc/passwd"
printf 'root:x:0:\n' > "$root/etc/group"
printf 'listener 1883 127.0.0.1\nallow_anonymous true\nuser root\n' > "$root/etc/mosquitto.conf"

cp "$here/guest/init" "$root/init"
chmod 755 "$root/init"
(cd "$root" && find . | LC_ALL=C sort | cpio -o -H newc --quiet --reproducible) |
  gzip -n -1 > "$out/initramfs.cpio.gz"
cp "$kernel" "$out/vmlinuz"
echo "make-guest: kernel $release, ${#order[@]} modules, initramfs" \
  "$(stat -c %s "$out/initramfs.cpio.gz") bytes" >&2
