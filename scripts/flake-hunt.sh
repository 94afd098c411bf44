#!/usr/bin/env bash
# Runs tests again and again on two cores with a busy process beside them, to find the tests
# whose answer depends on timing: what passes on fifteen idle cores may fail on a two-core
# machine that is doing something else.
#
#   scripts/flake-hunt.sh [--suite host|sanitize|emulator] [--regex R] [--exclude R]
#                         [--rounds N] [--cpus LIST] [--hogs N] [--jobs N] [--build]
#
# --suite    which tree's tests (default host): build/host, build/sanitize or build/emulator
# --regex    only the tests whose name matches (ctest -R); default: every test of the suite
# --exclude  leave out the tests whose name matches (ctest -E)
# --rounds   how many times the whole selection runs (default 20)
# --cpus     the processors everything is pinned to (taskset -c; default 0,1)
# --hogs     busy processes pinned beside the tests (default 1)
# --jobs     tests run side by side (ctest -j; default 2)
# --build    run the suite's test stage first (builds the tree from nothing and tests it once);
#            otherwise the tree must exist and is only rebuilt where sources changed
#
# Prints one line per failing test with how often it failed, then the totals: rounds, test
# runs, failures, time. Each failing round's output is kept in build/flake-hunt/<suite>/.
# Exit status 1 if any test failed, 2 on bad arguments.
source "$(dirname "$0")/lib/setup.sh"

usage() {
  echo "usage: scripts/flake-hunt.sh [--suite host|sanitize|emulator] [--regex R] [--exclude R]" \
    "[--rounds N] [--cpus LIST] [--hogs N] [--jobs N] [--build]" >&2
  exit 2
}
need_number() {
  [ $# -ge 2 ] && [[ "$2" =~ ^[1-9][0-9]*$ ]] ||
    { echo "flake-hunt: $1 needs a positive whole number" >&2; exit 2; }
}

suite=host
regex=""
exclude=""
rounds=20
cpus=0,1
hogs=1
jobs=2
build=0
while [ $# -gt 0 ]; do
  case "$1" in
    --suite)
      [ $# -ge 2 ] || usage
      case "$2" in host | sanitize | emulator) suite="$2" ;;
        *) echo "flake-hunt: unknown suite '$2' (host, sanitize, emulator)" >&2; exit 2 ;;
      esac
      shift 2 ;;
    --regex | --exclude)
      [ $# -ge 2 ] && [ -n "$2" ] || { echo "flake-hunt: $1 needs a pattern" >&2; exit 2; }
      if [ "$1" = --regex ]; then regex="$2"; else exclude="$2"; fi
      shift 2 ;;
    --rounds) need_number "$@"; rounds="$2"; shift 2 ;;
    --hogs)
      [ $# -ge 2 ] && [[ "$2" =~ ^[0-9]+$ ]] ||
        { echo "flake-hunt: --hogs needs a whole number" >&2; exit 2; }
      hogs="$2"; shift 2 ;;
    --jobs) need_number "$@"; jobs="$2"; shift 2 ;;
    --cpus)
      [ $# -ge 2 ] && [[ "$2" =~ ^[0-9]+([,-][0-9]+)*$ ]] ||
        { echo "flake-hunt: --cpus needs a processor list such as 0,1" >&2; exit 2; }
      cpus="$2"; shift 2 ;;
    --build) build=1; shift ;;
    -h | --help) usage ;;
    *) echo "flake-hunt: unknown argument $1" >&2; exit 2 ;;
  esac
done
taskset -c "$cpus" true 2>/dev/null ||
  { echo "flake-hunt: cannot pin to processors $cpus on this machine" >&2; exit 2; }

declare -A stage_of=([host]=10-host [sanitize]=20-sanitize [emulator]=50-emulator)
dir="$ORVANE_ROOT/build/$suite"
if [ $build -eq 1 ]; then
  echo "flake-hunt: running scripts/test-stages/${stage_of[$suite]}.sh first" >&2
  ORVANE_JOBS="${ORVANE_JOBS:-$jobs}" bash "$ORVANE_ROOT/scripts/test-stages/${stage_of[$suite]}.sh" \
    >/dev/null || { echo "flake-hunt: the ${stage_of[$suite]} stage failed; fix that first" >&2; exit 1; }
fi
[ -f "$dir/CTestTestfile.cmake" ] || {
  echo "flake-hunt: no $suite tree in $dir; run with --build (or scripts/test-stages/${stage_of[$suite]}.sh)" >&2
  exit 2
}
if [ "$suite" = emulator ] && [ -d "$ORVANE_ROOT/build/rp2040-emulator" ]; then
  cmake --build "$ORVANE_ROOT/build/rp2040-emulator" -j "$(orvane_jobs)" >/dev/null
fi
cmake --build "$dir" -j "$(orvane_jobs)" >/dev/null || { echo "flake-hunt: the $suite build failed" >&2; exit 1; }

# What the stages set for the sanitizers, so a report fails its test here as there.
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

select=()
[ -z "$regex" ] || select+=(-R "$regex")
[ -z "$exclude" ] || select+=(-E "$exclude")
[ "$suite" != emulator ] || select+=(-L emulator)
count=$(ctest --test-dir "$dir" -N "${select[@]}" | sed -n 's/^Total Tests: *//p')
[ "${count:-0}" -gt 0 ] || { echo "flake-hunt: no $suite test matches" >&2; exit 2; }

logs="$ORVANE_ROOT/build/flake-hunt/$suite"
rm -rf "$logs"
mkdir -p "$logs"

hog_pids=()
stop_hogs() {
  local pid
  for pid in "${hog_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${hog_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  hog_pids=()
}
trap stop_hogs EXIT
for _ in $(seq "$hogs"); do
  taskset -c "$cpus" bash -c 'while :; do :; done' &
  hog_pids+=($!)
done

echo "flake-hunt: $count $suite tests x $rounds rounds on processors $cpus, $hogs busy" \
  "process(es) beside them, ctest -j $jobs"
declare -A failures
failed_runs=0
start=$(date +%s)
for round in $(seq "$rounds"); do
  log="$logs/round-$round.log"
  if taskset -c "$cpus" ctest --test-dir "$dir" "${select[@]}" -j "$jobs" --output-on-failure \
    >"$log" 2>&1; then
    rm -f "$log"
    continue
  fi
  # "  3/40 Test  #7: name ......***Failed  1.2 sec" (or ***Timeout, ***Exception, Not Run)
  named=0
  while read -r name; do
    [ -n "$name" ] || continue
    failures[$name]=$((${failures[$name]:-0} + 1))
    failed_runs=$((failed_runs + 1))
    named=1
    echo "flake-hunt: round $round: $name failed (output: ${log#"$ORVANE_ROOT"/})"
  done < <(sed -n 's/^ *[0-9]*\/[0-9]* Test *#[0-9]*: \([^ ]*\) .*\(\*\*\*\|Not Run\).*/\1/p' "$log")
  if [ $named -eq 0 ]; then
    failures["(ctest itself)"]=$((${failures["(ctest itself)"]:-0} + 1))
    failed_runs=$((failed_runs + 1))
    echo "flake-hunt: round $round: ctest failed without naming a test (output: ${log#"$ORVANE_ROOT"/})"
  fi
done
seconds=$(($(date +%s) - start))
stop_hogs

for name in "${!failures[@]}"; do
  echo "flake-hunt: $name failed ${failures[$name]} of $rounds runs"
done
echo "flake-hunt: $suite: $rounds rounds, $((rounds * count)) test runs, $failed_runs failures," \
  "$seconds s"
[ "$failed_runs" -eq 0 ]
