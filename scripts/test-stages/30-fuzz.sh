# Every fuzz target, with one answer per commit: first each input of its committed corpus
# (every input ever found, those that once failed included), then, for a target whose search
# repeats from its seed, a fixed number of new inputs from a fixed seed (ORVANE_FUZZ_SEED,
# default 1), never a time limit. The targets run
# side by side. Open-ended searching is scripts/fuzz-long.sh; what it finds is committed to
# the corpus with its fix.
#
# A failure leaves the log and the failing input in build/fuzz/ci/<target>/.
source "$(dirname "$0")/../lib/setup.sh"
source "$ORVANE_ROOT/scripts/lib/fuzz.sh"
seed="${ORVANE_FUZZ_SEED:-1}"
[[ "$seed" =~ ^[0-9]+$ ]] || { echo "30-fuzz: ORVANE_FUZZ_SEED must be a whole number" >&2; exit 2; }

orvane_fuzz_configure
orvane_fuzz_build "${fuzz_names[@]}"

# The seed alone does not fix the search: libFuzzer learns from the values the code compares,
# pointers among them, which address randomisation moves from run to run. Without it, and
# without comparison tracing, the sensor target and the in-process command targets
# (commands_in_process_<image>: the node's link in memory, its clock stepped) try the same
# inputs every time. The socket command targets talk to the node over real sockets, where how
# often a loop turns depends on timing, so the new inputs they would try drift apart from run
# to run: they are replayed only; what they replay does not drift.
fixed=()
setarch "$(uname -m)" -R true 2>/dev/null && fixed=(setarch "$(uname -m)" -R)

# One target: replay, then fuzz from a fresh copy of nothing but the committed corpus, so
# what earlier runs on this machine found makes no difference.
fuzz_one() {
  local name="$1" bin="${fuzz_binary[$1]}" corpus="${fuzz_corpus[$1]}"
  local work="$ORVANE_FUZZ_DIR/ci/$name"
  rm -rf "$work"
  mkdir -p "$work/found" "$work/artifacts"
  local inputs=("$corpus"/*)
  # Named one by one, each is reported as it runs: the log's last "Running:" is the culprit.
  # -timeout turns an input that hangs into a failure that names it.
  if ! "$bin" -timeout=30 -artifact_prefix="$work/artifacts/" "${inputs[@]}" >"$work/replay.log" 2>&1; then
    echo "replay" >"$work/failed"
    return 1
  fi
  # A target whose search does not repeat from its seed is only replayed here.
  [ "${fuzz_ci_runs[$name]}" -gt 0 ] || return 0
  # -timeout only catches a hung input; it cannot cut the run short.
  if ! "${fixed[@]}" "$bin" -seed="$seed" -runs="${fuzz_ci_runs[$name]}" -use_cmp=0 -timeout=30 \
    -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/" "$work/found" "$corpus" >"$work/fuzz.log" 2>&1; then
    echo "fuzz" >"$work/failed"
    return 1
  fi
}

declare -A pid
for name in "${fuzz_names[@]}"; do
  fuzz_one "$name" &
  pid[$name]=$!
done

status=0
for name in "${fuzz_names[@]}"; do
  work="$ORVANE_FUZZ_DIR/ci/$name"
  if wait "${pid[$name]}"; then
    inputs="$(find "${fuzz_corpus[$name]}" -type f | wc -l)"
    if [ "${fuzz_ci_runs[$name]}" -gt 0 ]; then
      echo "30-fuzz: $name passed: $inputs committed inputs, then" \
        "$(orvane_fuzz_runs_in "$work/fuzz.log") runs from seed $seed"
    else
      echo "30-fuzz: $name passed: $inputs committed inputs (replayed only: its search does" \
        "not repeat from a seed; scripts/fuzz-long.sh searches)"
    fi
    continue
  fi
  status=1
  step="$(cat "$work/failed" 2>/dev/null || echo "fuzz")"
  log="$work/$step.log"
  if [ "$step" = replay ]; then
    echo "30-fuzz: $name FAILED on a committed input: $(grep '^Running: ' "$log" | tail -1 |
      cut -d' ' -f2-)" >&2
  else
    echo "30-fuzz: $name FAILED on a new input (in $work/artifacts/; reproduce with" \
      "$(basename "${fuzz_binary[$name]}") FILE, then commit it to ${fuzz_corpus[$name]#"$ORVANE_ROOT"/} with the fix)" >&2
  fi
  tail -n 40 "$log" >&2
done
exit $status
