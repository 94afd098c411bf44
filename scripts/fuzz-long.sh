#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) and runs each for a while.
#
#   scripts/fuzz-long.sh [--seconds N] [--jobs N] [TARGET...]
#
# --seconds  time per target (default 3600)
# --jobs     parallel fuzzing processes per target (libFuzzer's fork mode; default 1)
# TARGET     sensor; commands_<image> for the command stream of one image over real sockets
#            (commands_Orvane, ...: one per build profile), what only those show; or
#            commands_in_process_<image> for the same through the in-process link, many times
#            faster, the one CI searches; default: all
#
# The corpus grows in build/fuzz/corpus/<name>, kept between runs and started from the
# committed corpus; a crash leaves its input in build/fuzz/artifacts/<name>/ and fails the run.
# To reproduce one: build/fuzz/fuzz/fuzz_<name> build/fuzz/artifacts/<name>/crash-...
# Once fixed, commit the input to the target's corpus, where the CI stage replays it always.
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

source "$ORVANE_ROOT/scripts/lib/fuzz.sh"
orvane_fuzz_configure
dir="$ORVANE_FUZZ_DIR"
names=("${fuzz_names[@]}")
if [ ${#wanted[@]} -gt 0 ]; then
  for name in "${wanted[@]}"; do
    [ -n "${fuzz_binary[$name]+x}" ] ||
      { echo "fuzz-long: no fuzz target '$name' (have: ${names[*]})" >&2; exit 2; }
  done
  names=("${wanted[@]}")
fi
orvane_fuzz_build "${names[@]}"

failed=0
for name in "${names[@]}"; do
  work="$dir/corpus/$name"
  artifacts="$dir/artifacts/$name"
  log="$dir/fuzz-$name.log"
  mkdir -p "$work" "$artifacts"
  mode=()
  [ "$jobs" -gt 1 ] && mode=(-fork="$jobs")
  echo "fuzz: $name for ${seconds} s"
  if "${fuzz_binary[$name]}" "${mode[@]}" -max_total_time="$seconds" -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "$work" "${fuzz_corpus[$name]}" \
    >"$log" 2>&1; then
    echo "fuzz: $name passed: $(orvane_fuzz_runs_in "$log") runs in ${seconds} s, no crash (log: $log)"
  else
    echo "fuzz: $name FAILED (log: $log, inputs: $artifacts)" >&2
    tail -n 40 "$log" >&2
    failed=1
  fi
done
exit $failed
