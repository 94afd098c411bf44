# Every C and C++ file formatted as .clang-format says; first, as it takes seconds.
exec bash "$(dirname "$0")/../check-format.sh"
