# Sourced by the entry scripts: installs the Debian packages listed in scripts/packages/*.txt
# that are missing, then npm packages where a stage needs them. Safe to run again.
set -euo pipefail

orvane_root() { cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd; }
ORVANE_ROOT="$(orvane_root)"

orvane_apt_install() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
      missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "setup: installing ${missing[*]}" >&2
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# Lists: one package per line, '#' comments allowed. `host` is what building and running the
# node needs; every other list is what a test stage needs.
orvane_packages() {
  local list
  for list in "$@"; do
    grep -v -E '^\s*(#|$)' "$ORVANE_ROOT/scripts/packages/$list.txt"
  done
}

orvane_setup() {
  # shellcheck disable=SC2046
  orvane_apt_install $(orvane_packages "$@")
}

# Every list a room of the host build has added for its tests (scripts/packages/host-*.txt).
orvane_setup_host_tests() {
  local lists=(host test) f
  for f in "$ORVANE_ROOT"/scripts/packages/host-*.txt; do
    [ -e "$f" ] && lists+=("$(basename "$f" .txt)")
  done
  orvane_setup "${lists[@]}"
}

# ORVANE_IMAGES: the images, one per build profile, in the table's order, read from
# boards/build_profile.h as boards/CMakeLists.txt reads them, for the scripts that need them
# before any build has run.
orvane_load_images() {
  mapfile -t ORVANE_IMAGES < <(sed -n -E 's/^ +\.name = "([A-Za-z0-9_]+)",$/\1/p' \
    "$ORVANE_ROOT/boards/build_profile.h")
  [ ${#ORVANE_IMAGES[@]} -gt 0 ] ||
    { echo "boards/build_profile.h: no profile names found" >&2; return 1; }
}

# Parallel build and test jobs: every core, or ORVANE_JOBS on a shared machine.
orvane_jobs() { echo "${ORVANE_JOBS:-$(nproc 2>/dev/null || echo 2)}"; }

# What every test stage's build adds: the tests, and warnings as errors.
ORVANE_TEST_BUILD_OPTIONS=(-DBUILD_TESTING=ON -DORVANE_WERROR=ON)

# The ordinary host build in build/host; extra arguments go to the configure step.
orvane_configure_host() {
  cmake -S "$ORVANE_ROOT" -B "$ORVANE_ROOT/build/host" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" \
    >/dev/null
}

# The whole host tree with its tests, as the host test stage builds it.
orvane_build_host() {
  orvane_configure_host "${ORVANE_TEST_BUILD_OPTIONS[@]}" "$@"
  cmake --build "$ORVANE_ROOT/build/host" -j "$(orvane_jobs)"
}
