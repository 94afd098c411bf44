#include <Arduino.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

std::string text(double value, signed char width, unsigned char precision) {
  char buffer[64];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(dtostrf(value, width, precision, buffer), buffer);
  return buffer;
}

struct Case {
  double value;
  unsigned char precision;
  const char* expected;
};

// Every result the number-text rules list, at width 4.
const Case kListedResults[] = {
    {23.456, 1, "23.5"}, {5.0, 1, " 5.0"},    {-0.04, 1, "-0.0"},        {-5.25, 1, "-5.3"},
    {9.96, 1, "10.0"},   {100.0, 1, "100.0"}, {1013.25, 0, "1013"},      {1013.5, 0, "1014"},
    {987.6, 0, " 988"},  {0.0, 0, "   0"},    {101325.0, 1, "101325.0"},
};

TEST(Dtostrf, ListedResults) {
  for (const Case& c : kListedResults) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(text(c.value, 4, c.precision), c.expected);
  }
}

// The application hands over floats widened to double; the listed values must come out
// the same that way.
TEST(Dtostrf, ListedResultsFromFloats) {
  for (const Case& c : kListedResults) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(text(static_cast<float>(c.value), 4, c.precision), c.expected);
  }
}

TEST(Dtostrf, NotANumberAndInfinityHaveNoSignOrPadding) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(text(std::nan(""), 4, 1), "nan");
  EXPECT_EQ(text(-std::nan(""), 8, 1), "nan");
  EXPECT_EQ(text(inf, 4, 1), "inf");
  EXPECT_EQ(text(-inf, 8, 0), "inf");
}

TEST(Dtostrf, WidthAndSignEdges) {
  const Case cases[] = {
      {-12.34, 1, "-12.3"},                       // wider than 4: no padding, nothing cut
      {0.05, 1, " 0.1"},                          // half rounds up
      {-0.05, 1, "-0.1"},   {99.95, 1, "100.0"},  // rounding adds an integer digit
      {-0.0, 1, " 0.0"},                          // negative zero is not below zero
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(text(c.value, 4, c.precision), c.expected);
  }
}

TEST(Dtostrf, LargestFloatFitsTheRecordFormatterBuffer) {
  const std::string t = text(std::numeric_limits<float>::max(), 4, 1);
  EXPECT_EQ(t.size(), 39u + 2u);  // 39 integer digits, point, one decimal
  EXPECT_EQ(t.substr(0, 8), "34028234");
}

}  // namespace
