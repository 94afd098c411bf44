# Every host test (unit, board, end to end) on the ordinary build.
source "$(dirname "$0")/../lib/setup.sh"
orvane_setup_host_tests
orvane_build_host
ctest --test-dir "$ORVANE_ROOT/build/host" --output-on-failure -j "$(orvane_jobs)"
