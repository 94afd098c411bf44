# Sourced by the fuzz scripts after setup.sh. orvane_fuzz_configure sets up the libFuzzer build
# (clang, ASan + UBSan) in build/fuzz and reads the targets it defines into
#   fuzz_names                  every target's name, in the order the build lists them
#   fuzz_binary[NAME]           its executable
#   fuzz_corpus[NAME]           its committed corpus
#   fuzz_ci_runs[NAME]          how many inputs the CI stage tries
# orvane_fuzz_build NAME... then builds those targets.
ORVANE_FUZZ_DIR="$ORVANE_ROOT/build/fuzz"
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

declare -A fuzz_binary fuzz_corpus fuzz_ci_runs
fuzz_names=()

orvane_fuzz_configure() {
  orvane_setup host test sanitize
  cmake -S "$ORVANE_ROOT" -B "$ORVANE_FUZZ_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DORVANE_SANITIZE=ON -DORVANE_FUZZ=ON "${ORVANE_TEST_BUILD_OPTIONS[@]}" >/dev/null
  local name bin corpus runs
  while IFS=$'\t' read -r name bin corpus runs; do
    [ -n "$name" ] || continue
    fuzz_names+=("$name")
    fuzz_binary[$name]="$bin"
    fuzz_corpus[$name]="$corpus"
    fuzz_ci_runs[$name]="$runs"
  done <"$ORVANE_FUZZ_DIR/fuzz-targets.txt"
  [ ${#fuzz_names[@]} -gt 0 ] || { echo "fuzz: no fuzz targets are defined" >&2; return 1; }
}

orvane_fuzz_build() {
  local targets=() name
  for name in "$@"; do targets+=("fuzz_$name"); done
  cmake --build "$ORVANE_FUZZ_DIR" -j "$(orvane_jobs)" --target "${targets[@]}"
}

# The executed-input count from a libFuzzer log, or "?".
orvane_fuzz_runs_in() {
  local runs
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$1" | tail -1)
  [ -n "$runs" ] || runs=$(sed -n 's/^#\([0-9]*\).*DONE.*/\1/p' "$1" | tail -1)
  echo "${runs:-?}"
}
