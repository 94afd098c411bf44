# Every host test again, built with clang under AddressSanitizer and UndefinedBehaviorSanitizer.
# A report ends the process that made it, which fails its test, and the stage stops there.
source "$(dirname "$0")/../lib/setup.sh"
orvane_setup_host_tests
orvane_setup sanitize
dir="$ORVANE_ROOT/build/sanitize"
cmake -S "$ORVANE_ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DORVANE_SANITIZE=ON \
  "${ORVANE_TEST_BUILD_OPTIONS[@]}" >/dev/null
cmake --build "$dir" -j "$(orvane_jobs)"
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
ctest --test-dir "$dir" --output-on-failure --stop-on-failure -j "$(orvane_jobs)"
