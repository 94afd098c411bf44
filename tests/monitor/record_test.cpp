#include "record.h"

#include <gtest/gtest.h>

#include <cmath>

namespace orvane::monitor {
namespace {

struct Expected {
  RecordLayout layout;
  bool sensor;
  std::optional<Quantity> temperatureC;
  std::optional<Quantity> humidityPct;
  std::optional<Quantity> pressurePa;
  // Empty means that the layout carries no outputs, which is not the same as all three being off.
  std::optional<std::array<bool, 3>> outputs;
  // Names of the fields that lost digits, in record order.
  std::vector<std::string> cut;
};

struct Case {
  const char* what;
  std::string_view record;
  std::optional<RecordLayout> forced;  // the --layout given, or none to detect it
  std::optional<Expected> decoded;     // none: the text must be refused
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
// Without it, a failing parameter would be shown as raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << '"' << c.record << '"';
}

// A number that arrived whole, with the count of decimals in its text.
Quantity q(double value, int decimals) {
  return {value, decimals, false};
}
// A number whose text ran into the next field. -12.3 needs five characters, the field keeps
// "-12.", and so the value is -12 with no decimals, although the real one lies between -12 and
// -13.
Quantity cut(double value, int decimals) {
  return {value, decimals, true};
}

constexpr auto kOrvane = RecordLayout::FixedFieldsWithOutputs;
constexpr auto kI2C1 = RecordLayout::NumbersRunTogether;
constexpr std::array<bool, 3> kAllOff = {false, false, false};

// Fixed records have 20 characters, with commas at offsets 4, 9, 14, 16 and 18; a pressure of 1013
// becomes 101300 Pa. Run-together records give four characters each to temperature and humidity,
// and the rest to pressure: "-12.100.101325.0" splits into "-12.", "100." and "101325.0". Losing
// one character shifts everything after it: "23.45.2101325.0" splits into "23.4", "5.21" and
// "01325.0", and the two decimals of humidity give it away. Only zeros in all three quantities
// mean an absent sensor; a temperature of 0.0 beside real values is a reading.
const Case kCases[] = {
    // Fixed layout.
    {"fixed, normal", "23.5,45.2,1013,1,0,1", std::nullopt,
     Expected{kOrvane, true, q(23.5, 1), q(45.2, 1), q(101300, 0), {{true, false, true}}, {}}},
    {"fixed, forced", "23.5,45.2,1013,1,0,1", kOrvane,
     Expected{kOrvane, true, q(23.5, 1), q(45.2, 1), q(101300, 0), {{true, false, true}}, {}}},
    {"fixed, run-on temperature and humidity cut to their digits", "-12.,100., 988,0,0,0",
     std::nullopt,
     Expected{kOrvane,
              true,
              cut(-12, 0),
              cut(100, 0),
              q(98800, 0),
              kAllOff,
              {"temperature", "humidity"}}},
    {"fixed, pressure below 1000 hPa is padded", "23.5,45.2, 988,0,1,0", std::nullopt,
     Expected{kOrvane, true, q(23.5, 1), q(45.2, 1), q(98800, 0), {{false, true, false}}, {}}},
    {"fixed, negative one-digit temperature keeps its sign", "-5.3,45.2,1013,0,0,0", kOrvane,
     Expected{kOrvane, true, q(-5.3, 1), q(45.2, 1), q(101300, 0), kAllOff, {}}},
    {"fixed, small negative temperature", "-0.0,45.2,1013,0,0,0", std::nullopt,
     Expected{kOrvane, true, q(-0.0, 1), q(45.2, 1), q(101300, 0), kAllOff, {}}},
    {"fixed, padded one-digit temperature", " 5.0,45.2,1014,0,0,1", std::nullopt,
     Expected{kOrvane, true, q(5.0, 1), q(45.2, 1), q(101400, 0), {{false, false, true}}, {}}},
    {"fixed, temperature of 100 ran on", "100.,45.2,1013,0,0,0", std::nullopt,
     Expected{kOrvane, true, cut(100, 0), q(45.2, 1), q(101300, 0), kAllOff, {"temperature"}}},
    {"fixed, run-on that lost its point too", "-100,45.2,1013,0,0,0", std::nullopt,
     Expected{kOrvane, true, cut(-100, 0), q(45.2, 1), q(101300, 0), kAllOff, {"temperature"}}},
    {"fixed, absent sensor", " 0.0, 0.0,   0,0,0,0", std::nullopt,
     Expected{kOrvane, false, std::nullopt, std::nullopt, std::nullopt, kAllOff, {}}},
    {"fixed, absent sensor still shows the outputs", " 0.0, 0.0,   0,1,1,0", kOrvane,
     Expected{kOrvane, false, std::nullopt, std::nullopt, std::nullopt, {{true, true, false}}, {}}},
    {"fixed, a real 0 degrees is a reading", " 0.0,45.2,1013,0,0,0", std::nullopt,
     Expected{kOrvane, true, q(0, 1), q(45.2, 1), q(101300, 0), kAllOff, {}}},
    {"fixed, short", "23.5,45.2,1013,1,0", kOrvane, std::nullopt},
    {"fixed, one character too many", "23.5,45.2,1013,1,0,1X", std::nullopt, std::nullopt},
    {"fixed, separator moved", "23.5,45.2,101,31,0,1", std::nullopt, std::nullopt},
    {"fixed, output neither 0 nor 1", "23.5,45.2,1013,1,2,1", std::nullopt, std::nullopt},
    {"fixed, two decimals", "2.35,45.2,1013,1,0,1", std::nullopt, std::nullopt},
    {"fixed, padded text cannot have run on", " 5.,45.2,1013,1,0,1", std::nullopt, std::nullopt},
    {"fixed, leading zero", "05.0,45.2,1013,1,0,1", std::nullopt, std::nullopt},
    {"fixed, pressure with a point", "23.5,45.2,10.3,1,0,1", std::nullopt, std::nullopt},
    {"fixed, not a number", "23.5,4x.2,1013,1,0,1", std::nullopt, std::nullopt},
    {"fixed, record of the other layout", "23.545.2101325.0", kOrvane, std::nullopt},
    {"fixed, a NaN temperature ends the record early", "nan", kOrvane, std::nullopt},

    // Run-together layout.
    {"run together, normal", "23.545.2101325.0", std::nullopt,
     Expected{kI2C1, true, q(23.5, 1), q(45.2, 1), q(101325.0, 1), std::nullopt, {}}},
    {"run together, forced", "23.545.2101325.0", kI2C1,
     Expected{kI2C1, true, q(23.5, 1), q(45.2, 1), q(101325.0, 1), std::nullopt, {}}},
    {"run together, pressure below 1000 hPa is one character shorter", "23.545.298765.4",
     std::nullopt, Expected{kI2C1, true, q(23.5, 1), q(45.2, 1), q(98765.4, 1), std::nullopt, {}}},
    {"run together, run-on negative temperature", "-12.45.298765.4", std::nullopt,
     Expected{kI2C1, true, cut(-12, 0), q(45.2, 1), q(98765.4, 1), std::nullopt, {"temperature"}}},
    {"run together, run-on humidity", "23.4100.101325.0", kI2C1,
     Expected{kI2C1, true, q(23.4, 1), cut(100, 0), q(101325.0, 1), std::nullopt, {"humidity"}}},
    {"run together, both cut", "-12.100.101325.0", std::nullopt,
     Expected{kI2C1,
              true,
              cut(-12, 0),
              cut(100, 0),
              q(101325.0, 1),
              std::nullopt,
              {"temperature", "humidity"}}},
    {"run together, negative one-digit temperature", "-5.345.2101325.0", std::nullopt,
     Expected{kI2C1, true, q(-5.3, 1), q(45.2, 1), q(101325.0, 1), std::nullopt, {}}},
    {"run together, small negative temperature", "-0.045.2101325.0", std::nullopt,
     Expected{kI2C1, true, q(-0.0, 1), q(45.2, 1), q(101325.0, 1), std::nullopt, {}}},
    {"run together, padded humidity", "23.5 5.0101325.0", std::nullopt,
     Expected{kI2C1, true, q(23.5, 1), q(5.0, 1), q(101325.0, 1), std::nullopt, {}}},
    {"run together, absent sensor", " 0.0 0.0 0.0", std::nullopt,
     Expected{kI2C1, false, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}}},
    {"run together, pressure lost its decimal", "23.545.2101325", kI2C1, std::nullopt},
    {"run together, pressure ends in its point", "23.545.2101325.", std::nullopt, std::nullopt},
    {"run together, a character lost on the way", "23.45.2101325.0", std::nullopt, std::nullopt},
    {"run together, padded pressure longer than its width", "23.545.2 101325.0", std::nullopt,
     std::nullopt},
    {"run together, record of the other layout", "23.5,45.2,1013,1,0,1", kI2C1, std::nullopt},
    {"run together, empty", "", std::nullopt, std::nullopt},
    {"run together, a NaN temperature ends the record early", "nan", std::nullopt, std::nullopt},
};

// The assertion returns from this helper only, so after a mismatch in one field the caller still
// compares the others. The trace tells which field failed.
void expectQuantity(const char* name, const std::optional<Quantity>& actual,
                    const std::optional<Quantity>& expected) {
  SCOPED_TRACE(name);
  ASSERT_EQ(actual.has_value(), expected.has_value());
  // Both are empty at this point, so there is nothing to compare or dereference.
  if (!expected) return;
  EXPECT_DOUBLE_EQ(actual->value, expected->value);
  // -0.0 equals 0.0 in a comparison of values, so only this line notices a lost minus sign in the
  // "-0.0" rows.
  EXPECT_EQ(std::signbit(actual->value), std::signbit(expected->value));
  EXPECT_EQ(actual->decimals, expected->decimals);
  EXPECT_EQ(actual->cut, expected->cut);
}

// Empty because it is needed only to give TEST_P its parameter type.
class RecordDecoding : public testing::TestWithParam<Case> {};

TEST_P(RecordDecoding, DecodesByOffset) {
  const Case& c = GetParam();
  const DecodeResult result = decodeRecord(c.record, c.forced);
  // A refusal must come with an explanation. The return keeps the test from reading a decoded
  // result that neither side has.
  if (!c.decoded) {
    EXPECT_FALSE(result.reading.has_value()) << "decoded \"" << c.record << "\"";
    EXPECT_FALSE(result.error.empty());
    return;
  }
  ASSERT_TRUE(result.reading.has_value()) << result.error;
  const Reading& r = *result.reading;
  const Expected& e = *c.decoded;
  EXPECT_EQ(r.layout, e.layout);
  EXPECT_EQ(r.sensor, e.sensor);
  expectQuantity("temperature", r.temperatureC, e.temperatureC);
  expectQuantity("humidity", r.humidityPct, e.humidityPct);
  expectQuantity("pressure", r.pressurePa, e.pressurePa);
  EXPECT_EQ(r.outputs, e.outputs);
  // The list of names is checked besides the cut flag of each quantity, so the two cannot drift
  // apart.
  EXPECT_EQ(r.cutNames(), e.cut);
}

// GoogleTest accepts only letters, digits and underscores in these names, and each must be unique.
// The first row, "fixed, normal", becomes "0_fixed__normal".
INSTANTIATE_TEST_SUITE_P(BothLayouts, RecordDecoding, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                           std::string name;
                           for (const char* p = info.param.what; *p; ++p) {
                             // The cast is needed because isalnum is undefined for negative
                             // values, which a plain char can have.
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           }
                           // The index keeps names apart even if two descriptions become equal
                           // once their punctuation is replaced.
                           return std::to_string(info.index) + "_" + name;
                         });

// The reader stops at what this says; a wrong answer either cuts a record short or waits out
// the quiet gap on every reading.
struct CompletionCase {
  std::string_view received;
  std::optional<RecordLayout> forced;
  bool complete;
};

// A run-together record ends one digit after the point of its pressure, so "23.545.2101325." is
// still open and the next '0' closes it. The last row fits neither layout, but at 31 characters it
// has reached the length at which reading stops anyway.
const CompletionCase kCompletionCases[] = {
    {"", std::nullopt, false},
    {"23.5", std::nullopt, false},
    {"23.5,45.2,1013,1,0,", std::nullopt, false},
    {"23.5,45.2,1013,1,0,1", std::nullopt, true},
    {"23.5,45.2,1013,1,0,1", kOrvane, true},
    {"-12.,100., 988,0,0,0", std::nullopt, true},
    {"23.545.2101325", std::nullopt, false},
    {"23.545.2101325.", std::nullopt, false},
    {"23.545.2101325.0", std::nullopt, true},
    {"23.545.298765.4", kI2C1, true},
    // Humidity's own point, cut at offset 7, is no sign of the end.
    {"23.4100.", std::nullopt, false},
    {"23.4100.1", std::nullopt, false},
    {"23.4100.101325.0", std::nullopt, true},
    {" 0.0 0.0 0.", std::nullopt, false},
    {" 0.0 0.0 0.0", std::nullopt, true},
    // A forced layout that does not match never completes early: the quiet gap ends it.
    {"23.545.2101325.0", kOrvane, false},
    {"23.5,45.2,1013,1,0,1", kI2C1, false},
    {"nan", std::nullopt, false},
    {"0123456789012345678901234567890", std::nullopt, true},
};

TEST(RecordCompletion, StopsExactlyAtTheEndOfEitherLayout) {
  for (const CompletionCase& c : kCompletionCases) {
    EXPECT_EQ(recordComplete(c.received, c.forced), c.complete)
        << "\"" << c.received << "\" forced "
        << (c.forced ? protocol::recordLayoutName(*c.forced) : "no");
  }
}

// Every complete record must be decodable from exactly what the reader collected.
TEST(RecordCompletion, EveryDecodableRecordIsCompleteOnlyAtItsLastCharacter) {
  for (const Case& c : kCases) {
    // Refused texts make no promise about their end: some never count as complete.
    if (!c.decoded) continue;
    const std::string_view record = c.record;
    EXPECT_TRUE(recordComplete(record, c.forced)) << record;
    // Tries every proper prefix, from the empty one to the one that lacks only the last character.
    // A 20-character record gets 20 such checks.
    for (size_t n = 0; n < record.size(); ++n) {
      EXPECT_FALSE(recordComplete(record.substr(0, n), c.forced)) << record << " at " << n;
    }
  }
}

// A read can hold more than one record (a late reply and the next one, or a record and
// noise): the record is taken by its own length and the rest is left for the reader to report.
TEST(RecordCompletion, ARecordIsTakenByItsLengthFromALongerRead) {
  const struct {
    std::string_view received;
    std::optional<RecordLayout> forced;
    std::optional<size_t> length;
  } cases[] = {
      {"21.5,45.0,1013,0,0,021.5,45.0,1013,0,0,0", std::nullopt, 20},
      {"21.5,45.0,1013,0,0,021.5,45.0,1", std::nullopt, 20},
      {"23.545.2101325.023.545.2101325.0", std::nullopt, 16},
      {"23.545.298765.4#!", kI2C1, 15},
      {" 0.0 0.0 0.0 0.0 0.0 0.0", std::nullopt, 12},
      // No rule fits: no record is longer than 31 characters.
      {"0123456789abcdef0123456789abcdef0123456789abcdef", std::nullopt, 31},
      {"0123456789abcdef0123456789abcdef", kOrvane, 20},
      {"0123456789abcdef0123456789abcd", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wholeRecordLength(c.received, c.forced), c.length) << c.received;
  }
}

}  // namespace
}  // namespace orvane::monitor
