# The monitor's page in Debian's chromium, its metrics scraped by Debian's Prometheus, and
# hostile clients against its listener (node's test runner). Builds only what they need into
# the host tree, configured as the host stage configures it.
source "$(dirname "$0")/../lib/setup.sh"
orvane_setup_host_tests
orvane_setup web
# Where Node.js comes with its own npm (as from NodeSource), Debian's npm cannot be added.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  orvane_setup emulator
fi
web="$ORVANE_ROOT/tests/web"
(cd "$web" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)

orvane_configure_host "${ORVANE_TEST_BUILD_OPTIONS[@]}"
orvane_load_images
cmake --build "$ORVANE_ROOT/build/host" -j "$(orvane_jobs)" \
  --target orvane-monitor board_facts "${ORVANE_IMAGES[0]}"
cd "$web" && node --test --test-concurrency="$(orvane_jobs)"
