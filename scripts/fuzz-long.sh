#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) and runs each for a while.
#
#   scripts/fuzz-long.sh [--seconds N] [--jobs N] [TARGET...]
#
# --seconds  time per target (default 3600)
# --jobs     parallel fuzzing processes per target (libFuzzer's fork mode; default 1)
# TARGET     sensor, or commands_<image> for the command stream of one image (commands_Orvane,
#            commands_Orvane_I2C1); default: all
#
# The corpus grows in build/fuzz/corpus/<name>, kept between runs and started from the
# committed seeds; a crash leaves its input in build/fuzz/artifacts/<name>/ and fails the run.
# To reproduce one: build/fuzz/fuzz/fuzz_<name> build/fuzz/artifacts/<name>/crash-...
source "$(dirname "$0")/lib/setup.sh"

usage() {
  echo "usage: scripts/fuzz-long.sh [--seconds N] [--jobs N] [TARGET...]" >&2
  exit 2
}

seconds=3600
jobs=1
wanted=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds | --jobs)
      [ $# -ge 2 ] && [[ "$2" =~ ^[1-9][0-9]*$ ]] ||
        { echo "fuzz-long: $1 needs a positive whole number" >&2; exit 2; }
      if [ "$1" = --seconds ]; then seconds="$2"; else jobs="$2"; fi
      shift 2
      ;;
    -h | --help) usage ;;
    -*) echo "fuzz-long: unknown option $1" >&2; exit 2 ;;
    *) wanted+=("$1"); shift ;;
  esac
done

orvane_setup host test sanitize
dir="$ORVANE_ROOT/build/fuzz"
cmake -S "$ORVANE_ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DORVANE_SANITIZE=ON -DORVANE_FUZZ=ON >/dev/null

declare -A binary corpus
names=()
while IFS=$'\t' read -r name bin seeds; do
  [ -n "$name" ] || continue
  names+=("$name")
  binary[$name]="$bin"
  corpus[$name]="$seeds"
done <"$dir/fuzz-targets.txt"

if [ ${#wanted[@]} -gt 0 ]; then
  for name in "${wanted[@]}"; do
    [ -n "${binary[$name]+x}" ] ||
      { echo "fuzz-long: no fuzz target '$name' (have: ${names[*]})" >&2; exit 2; }
  done
  names=("${wanted[@]}")
fi
[ ${#names[@]} -gt 0 ] || { echo "fuzz-long: no fuzz targets are defined" >&2; exit 1; }

targets=()
for name in "${names[@]}"; do targets+=("fuzz_$name"); done
cmake --build "$dir" -j "$(orvane_jobs)" --target "${targets[@]}"

export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
failed=0
for name in "${names[@]}"; do
  work="$dir/corpus/$name"
  artifacts="$dir/artifacts/$name"
  log="$dir/fuzz-$name.log"
  mkdir -p "$work" "$artifacts"
  mode=()
  [ "$jobs" -gt 1 ] && mode=(-fork="$jobs")
  echo "fuzz: $name for ${seconds} s"
  if "${binary[$name]}" "${mode[@]}" -max_total_time="$seconds" -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "$work" "${corpus[$name]}" \
    >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    [ -n "$runs" ] || runs=$(sed -n 's/^#\([0-9]*\).*DONE.*/\1/p' "$log" | tail -1)
    echo "fuzz: $name passed: ${runs:-?} runs in ${seconds} s, no crash (log: $log)"
  else
    echo "fuzz: $name FAILED (log: $log, inputs: $artifacts)" >&2
    tail -n 40 "$log" >&2
    failed=1
  fi
done
exit $failed
