#!/usr/bin/env bash
# Checks that every C and C++ file in the repository is formatted as .clang-format says, and
# names each one that is not. With --fix, formats them in place instead.
#
#   scripts/check-format.sh [--fix]
#
# Needs clang-format 14, which the style is checked with: another version formats some
# constructs differently and would report files that are fine.
source "$(dirname "$0")/lib/setup.sh"

fix=0
case "${1:-}" in
  "") ;;
  --fix) fix=1 ;;
  *) echo "usage: scripts/check-format.sh [--fix]" >&2; exit 2 ;;
esac

orvane_setup format
version="$(clang-format --version | sed -n 's/.*version \([0-9][0-9]*\)\..*/\1/p')"
if [ "$version" != 14 ]; then
  echo "check-format: clang-format 14 is needed, found: $(clang-format --version)" >&2
  exit 1
fi

cd "$ORVANE_ROOT"
files=()
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  while IFS= read -r -d '' f; do files+=("$f"); done < <(
    git ls-files -z --cached --others --exclude-standard -- \
      '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
else
  while IFS= read -r -d '' f; do files+=("$f"); done < <(
    find . -path ./build -prune -o -path '*/node_modules' -prune -o -type f \
      \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.h' -o -name '*.hpp' \) \
      -print0)
fi
[ ${#files[@]} -gt 0 ] || { echo "check-format: no C or C++ files found" >&2; exit 1; }

if [ "$fix" = 1 ]; then
  clang-format -i "${files[@]}"
  echo "check-format: formatted ${#files[@]} files"
  exit 0
fi

existing=()
for f in "${files[@]}"; do [ -f "$f" ] && existing+=("$f"); done  # not deleted uncommitted
# One run for all; each finding starts with its file's name.
status=0
findings="$(clang-format --dry-run --Werror "${existing[@]}" 2>&1)" || status=$?
mapfile -t unformatted < <(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: .*/\1/p' <<<"$findings" | sort -u)
if [ "$status" -ne 0 ] && [ ${#unformatted[@]} -eq 0 ]; then
  echo "check-format: clang-format failed:" >&2
  echo "$findings" | tail -n 20 >&2
  exit 1
fi
if [ ${#unformatted[@]} -gt 0 ]; then
  echo "check-format: ${#unformatted[@]} of ${#files[@]} files are not formatted:" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  echo "run scripts/check-format.sh --fix (or clang-format -i FILE) and commit the result" >&2
  exit 1
fi
echo "check-format: all ${#files[@]} C and C++ files are formatted"
