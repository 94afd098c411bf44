# Every fuzz target for a bounded time (ORVANE_FUZZ_SECONDS, default 60 s each).
exec bash "$(dirname "$0")/../fuzz-long.sh" --seconds "${ORVANE_FUZZ_SECONDS:-60}"
