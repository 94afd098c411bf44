#!/bin/bash
# Boots the guest that make-guest.sh made under software emulation and reads its checks'
# results from its second serial port: status 0 when every check passed.
# Usage: run-guest.sh GUEST_DIR
set -euo pipefail
guest=${1:?usage: run-guest.sh GUEST_DIR}
results="$guest/results.log"
console="$guest/console.log"
rm -f "$results" "$console"
# The root image is attached with snapshot=on: the guest writes to a throwaway layer, so the
# image is the same for every run. No network: the broker and the nodes are on its loopback.
# Nothing is waited for but the guest's own end; the bound is for a guest that hangs.
status=0
timeout 600 qemu-system-x86_64 -machine q35 -accel tcg -m 1024 -smp 1 \
  -display none -monitor none -no-reboot -nic none \
  -kernel "$guest/vmlinuz" -initrd "$guest/initramfs.cpio.gz" \
  -append "console=ttyS0 panic=-1 quiet systemd.show_status=false" \
  -drive "file=$guest/root.img,format=raw,if=virtio,snapshot=on" \
  -serial "file:$console" -serial "file:$results" || status=$?
# A serial port ends its lines with "\r\n".
[ -f "$results" ] && tr -d '\r' < "$results" > "$results.txt" && mv "$results.txt" "$results"
[ -f "$results" ] && sed 's/^/systemd-guest: /' "$results"
if [ "$status" -ne 0 ]; then
  echo "systemd-guest: QEMU ended with status $status (124: the guest did not end in 600 s)" >&2
fi
if ! grep -qx 'done 0' "$results" 2>/dev/null || [ "$status" -ne 0 ]; then
  echo "systemd-guest: the checks failed; the guest's console ends:" >&2
  tail -n 40 "$console" >&2 || true
  exit 1
fi
