#!/usr/bin/env bash
# Takes the README's pictures of the monitor's page again (docs/monitor/page-phone.png and
# page-desktop.png) in Debian's chromium. They show the clock and a port of the moment and
# fonts differ between machines, so they are redrawn by this script rather than checked for
# drift: run it after changing the page, look at them, and commit them.
set -euo pipefail
source "$(dirname "$0")/lib/setup.sh"
orvane_setup_host_tests
orvane_setup web
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  orvane_setup emulator
fi
(cd "$ORVANE_ROOT/tests/web" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
orvane_configure_host
orvane_load_images
cmake --build "$ORVANE_ROOT/build/host" -j "$(orvane_jobs)" \
  --target orvane-monitor board_facts "${ORVANE_IMAGES[0]}" >/dev/null
node "$ORVANE_ROOT/tests/web/capture.js" "$ORVANE_ROOT/docs/monitor"
