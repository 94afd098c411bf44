#include <Arduino.h>

#include <cfloat>
#include <cmath>
#include <cstring>

// The digit loop works on the scaled value directly instead of printing through the C
// library, so every board gives the same text for the same double.
char* dtostrf(double value, signed char width, unsigned char precision, char* buffer) {
  if (std::isnan(value)) {
    std::memcpy(buffer, "nan", 4);
    return buffer;
  }
  if (std::fabs(value) > DBL_MAX) {
    std::memcpy(buffer, "inf", 4);
    return buffer;
  }

  const bool negative = value < 0;
  double magnitude = negative ? -value : value;

  double scale = 1.0;
  for (unsigned i = 0; i < precision; ++i) scale *= 10.0;
  magnitude += 0.5 / scale;  // round half up at the last printed decimal

  int integerDigits = 1;
  double leading = 1.0;
  while (magnitude >= 10.0 * leading) {
    leading *= 10.0;
    ++integerDigits;
  }

  // Nudged up by one unit in the last place so values that are exact decimals do not lose
  // their last digit to the division below.
  magnitude *= 1.0 + DBL_EPSILON;
  magnitude /= leading;

  char* out = buffer;
  int padding = width - integerDigits - (precision > 0 ? precision + 1 : 0) - (negative ? 1 : 0);
  while (padding-- > 0) *out++ = ' ';
  if (negative) *out++ = '-';

  const int digits = integerDigits + precision;
  for (int i = 0; i < digits; ++i) {
    int digit = static_cast<int>(magnitude);
    if (digit > 9) digit = 9;
    *out++ = static_cast<char>('0' + digit);
    magnitude = (magnitude - digit) * 10.0;
    if (i == integerDigits - 1 && precision > 0) *out++ = '.';
  }
  *out = '\0';
  return buffer;
}
