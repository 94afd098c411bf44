// Two's complement arithmetic that wraps at the operand width instead of overflowing, for
// the compensation formulas. Signed overflow is undefined in C++, so each operation is done
// on the unsigned type of the same width and converted back (well defined since C++20).
// Right shifts stay on the signed type: C++20 defines them as arithmetic shifts.
#pragma once

#include <cstdint>
#include <limits>
#include <type_traits>

namespace bme280::wrapping {

template <typename T>
concept SignedWord = std::is_same_v<T, int32_t> || std::is_same_v<T, int64_t>;

template <SignedWord T>
using Unsigned = std::make_unsigned_t<T>;

template <SignedWord T>
constexpr T add(T a, T b) {
  return static_cast<T>(static_cast<Unsigned<T>>(a) + static_cast<Unsigned<T>>(b));
}
template <SignedWord T>
constexpr T sub(T a, T b) {
  return static_cast<T>(static_cast<Unsigned<T>>(a) - static_cast<Unsigned<T>>(b));
}
template <SignedWord T>
constexpr T mul(T a, T b) {
  return static_cast<T>(static_cast<Unsigned<T>>(a) * static_cast<Unsigned<T>>(b));
}
// `count` must be below the width, as in every formula that uses it.
template <SignedWord T>
constexpr T shl(T a, unsigned count) {
  return static_cast<T>(static_cast<Unsigned<T>>(a) << count);
}
// Truncating division; the one quotient that does not fit (minimum / -1) wraps to the
// minimum. `b` must not be 0.
template <SignedWord T>
constexpr T divide(T a, T b) {
  if (b == -1) return sub(T{0}, a);
  return a / b;
}

}  // namespace bme280::wrapping
