#!/usr/bin/env bash
# Builds and runs every test: each stage in scripts/test-stages/, in name order, stopping at
# the first that fails. Installs what the stages need first.
set -euo pipefail
source "$(dirname "$0")/lib/setup.sh"
failed=0
for stage in "$ORVANE_ROOT"/scripts/test-stages/*.sh; do
  name="$(basename "$stage" .sh)"
  echo "=== $name"
  start=$(date +%s)
  if bash "$stage"; then
    echo "=== $name passed ($(($(date +%s) - start)) s)"
  else
    echo "=== $name FAILED ($(($(date +%s) - start)) s)"
    failed=1
    break
  fi
done
exit $failed
