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

# Debian's source packages come from the archive the machine's apt already uses: where no
# deb-src entry names this release yet, one is added beside each deb entry for it (deb822
# .sources files and one-line .list files alike), and the lists are read again.
orvane_enable_deb_src() {
  local codename sources=() f
  codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
  [ -n "$codename" ] || { echo "setup: /etc/os-release names no release" >&2; return 1; }
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && sources+=("$f")
  done
  [ ${#sources[@]} -gt 0 ] || { echo "setup: apt has no sources" >&2; return 1; }
  # An entry for this release that already fetches sources is enough.
  if awk -v rel="$codename" '
      /^[ \t]*deb-src[ \t]/ { for (i = 2; i <= NF; i++) if ($i == rel) found = 1 }
      /^Types:/ { src = ($0 ~ /deb-src/) } /^Suites:/ { if (src) for (i = 2; i <= NF; i++) if ($i == rel) found = 1 }
      /^[ \t]*$/ { src = 0 }
      END { exit !found }' "${sources[@]}"; then
    return 0
  fi
  local entries
  # One-line entries become one-line deb-src entries; each deb822 stanza naming this release
  # (or its -updates/-security) is copied with its Types set to deb-src.
  entries="$(awk -v rel="$codename" '
      function flush() { if (keep && deb) printf "%s", stanza; stanza = ""; keep = 0; deb = 0 }
      function names_release(first,   i) {
        for (i = first; i <= NF; i++) if ($i ~ ("^" rel "(-|$)")) return 1
        return 0
      }
      FNR == 1 { flush() }
      /^[ \t]*#/ { next }
      /^[ \t]*deb[ \t]/ { if (names_release(2)) { sub(/deb/, "deb-src"); oneline = oneline $0 "\n" }; next }
      /^[ \t]*$/ { flush(); next }
      /^Types:/ { for (i = 2; i <= NF; i++) if ($i == "deb") deb = 1; stanza = stanza "Types: deb-src\n"; next }
      /^Suites:/ { keep = names_release(2) }
      { stanza = stanza $0 "\n" }
      END { flush(); if (oneline != "") printf "#ONELINE\n%s", oneline }' "${sources[@]}")"
[ -n "$entries" ] || { echo "setup: apt has no entry for $codename to derive a deb-src entry from" >&2; return 1; }
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  local stanzas="${entries%%#ONELINE*}" lines=""
  # Stanzas are separated by a blank line.
  stanzas="$(printf '%s' "$stanzas" | awk '/^Types:/ && NR > 1 { print "" } { print }')"
  [[ "$entries" == *"#ONELINE"* ]] && lines="${entries#*#ONELINE$'\n'}"
  echo "setup: adding deb-src entries for $codename" >&2
  if [ -n "${stanzas//[$'\n' ]/}" ]; then
    printf '%s' "$stanzas" | $sudo tee /etc/apt/sources.list.d/orvane-deb-src.sources >/dev/null
  fi
  if [ -n "$lines" ]; then
    printf '%s' "$lines" | $sudo tee /etc/apt/sources.list.d/orvane-deb-src.list >/dev/null
  fi
  $sudo apt-get update -qq
}

# Fetches and unpacks (with Debian's patches applied) the source package PACKAGE into DIR,
# unless DIR already holds it: DIR/.orvane-source-version names what is there.
orvane_fetch_source_package() {
  local package="$1" dir="$2" version
  orvane_enable_deb_src
  version="$(apt-cache showsrc "$package" 2>/dev/null | sed -n 's/^Version: //p' | head -n 1)"
  if [ -z "$version" ]; then
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    version="$(apt-cache showsrc "$package" | sed -n 's/^Version: //p' | head -n 1)"
  fi
  [ -n "$version" ] || { echo "setup: apt knows no source package $package" >&2; return 1; }
  if [ -f "$dir/.orvane-source-version" ] && [ "$(cat "$dir/.orvane-source-version")" = "$version" ]; then
    return 0
  fi
  local work
  work="$(mktemp -d "${TMPDIR:-/tmp}/orvane-source.XXXXXX")"
  # _apt cannot write into a private temporary folder; the download then runs as the caller.
  (cd "$work" && apt-get source -qq "$package=$version" >/dev/null 2>"$work/apt-get.log") || {
    cat "$work/apt-get.log" >&2; rm -rf "$work"; echo "setup: could not fetch $package's source" >&2; return 1; }
  local unpacked
  unpacked="$(find "$work" -mindepth 1 -maxdepth 1 -type d | head -n 1)"
  [ -n "$unpacked" ] || { rm -rf "$work"; echo "setup: $package's source did not unpack" >&2; return 1; }
  rm -rf "$dir"
  mkdir -p "$(dirname "$dir")"
  mv "$unpacked" "$dir"
  echo "$version" >"$dir/.orvane-source-version"
  rm -rf "$work"
}
