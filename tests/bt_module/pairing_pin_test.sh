#!/usr/bin/env bash
# The firmware build's pairing PIN: a chosen one is checked and used, an unset one is drawn
# once per build tree and kept, and neither is readable by others.
#   pairing_pin_test.sh SCRATCH_DIR
set -euo pipefail
project="$(cd "$(dirname "$0")/pairing_pin_project" && pwd)"
scratch="$1"
rm -rf "$scratch"
mkdir -p "$scratch"
fail() { echo "pairing PIN: $*" >&2; exit 1; }
configure() { cmake -S "$project" -B "$scratch/$1" "${@:2}" >"$scratch/$1.log" 2>&1; }
header_pin() { sed -n 's/.*kPairingPin\[\] = "\([0-9]*\)";/\1/p' "$scratch/$1/generated/pairing_pin/bluetooth_pairing_pin.h"; }

for bad in 1234 0000 12345 000099 123 12345678901234567 58a016 " 583016"; do
  if configure "bad" "-DORVANE_BT_PIN=$bad"; then fail "'$bad' accepted"; fi
  grep -q "pairing PIN must" "$scratch/bad.log" || fail "'$bad': no clear message"
  rm -rf "$scratch/bad"
done

configure chosen -DORVANE_BT_PIN=583016 || fail "583016 refused"
[ "$(cat "$scratch/chosen/bluetooth-pairing-pin")" = 583016 ] || fail "chosen PIN not kept"
[ "$(header_pin chosen)" = 583016 ] || fail "chosen PIN not in the header"

configure drawn || fail "configure without a PIN failed"
pin="$(cat "$scratch/drawn/bluetooth-pairing-pin")"
[[ "$pin" =~ ^[0-9]{6}$ ]] || fail "drawn PIN '$pin' is not 6 digits"
[[ "$pin" != 1234* && "$pin" != 0000* ]] || fail "drawn PIN '$pin' begins with a factory PIN"
[ "$(header_pin drawn)" = "$pin" ] || fail "drawn PIN not in the header"
configure drawn || fail "reconfigure failed"
[ "$(cat "$scratch/drawn/bluetooth-pairing-pin")" = "$pin" ] || fail "the tree drew a second PIN"
grep -q "$pin" "$scratch/drawn.log" && fail "the PIN appears in the configure output"

for file in bluetooth-pairing-pin generated/pairing_pin/bluetooth_pairing_pin.h; do
  mode="$(stat -c %a "$scratch/drawn/$file")"
  [ "$mode" = 600 ] || fail "$file has mode $mode"
done
echo "pairing PIN checked, drawn once per tree and kept private"
