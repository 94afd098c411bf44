#!/usr/bin/env bash
# Fetches Debian's source package of libsodium (a deb-src entry for the archive apt already
# uses is added where none is) and unpacks it, Debian's patches applied, into DIR, which the
# chip's build compiles its crypto from. Nothing of it is committed.
#   scripts/fetch-libsodium.sh DIR
set -euo pipefail
source "$(dirname "$0")/lib/setup.sh"
[ $# -eq 1 ] && [ -n "$1" ] || { echo "usage: fetch-libsodium.sh DIR" >&2; exit 2; }
orvane_setup rp2040
orvane_fetch_source_package libsodium "$1"
