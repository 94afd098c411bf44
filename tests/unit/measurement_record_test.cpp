/*
 * Compares the text buildRecord() writes in two layouts with exact strings, covering rounding,
 * numbers too long for their field and the bytes beyond the NUL. The table tests go through
 * build(), which returns the record as a string; the last test reuses one array to see what a
 * shorter record leaves behind.
 */
#include "measurement_record.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

namespace {

using orvane::buildRecord;
using orvane::kRecordSize;
using orvane::Readings;
using orvane::RecordLayout;

struct Case {
  Readings readings;
  std::array<bool, 3> outputsHigh;
  const char* expected;
};

std::string build(RecordLayout layout, const Case& c, char (&data)[kRecordSize]) {
  buildRecord(data, layout, c.readings, c.outputsHigh);
  // A NUL has to lie inside the array, because the return below copies characters up to the first
  // one.
  EXPECT_NE(std::memchr(data, '\0', kRecordSize), nullptr);
  return data;
}

// Each number takes four characters: 100.0 is cut to "100.", 10000 to "1000", and 987.6 is rounded
// and padded to " 988".
TEST(MeasurementRecord, FixedFieldsWithOutputs) {
  const Case cases[] = {
      {{23.46F, 45.2F, 1013.25F}, {true, false, true}, "23.5,45.2,1013,1,0,1"},
      // Longer texts run on and are cut by the separators, which keep their offsets.
      {{-12.34F, 100.0F, 987.6F}, {false, false, false}, "-12.,100., 988,0,0,0"},
      {{0.0F, 0.0F, 0.0F}, {false, false, false}, " 0.0, 0.0,   0,0,0,0"},  // no sensor
      {{-5.25F, 45.2F, 999.4F}, {true, false, false}, "-5.3,45.2, 999,1,0,0"},
      {{-0.04F, 0.0F, 1013.5F}, {false, true, false}, "-0.0, 0.0,1014,0,1,0"},
      {{9.96F, 100.0F, 10000.0F}, {true, true, true}, "10.0,100.,1000,1,1,1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    char data[kRecordSize];
    std::memset(data, 'x', sizeof data);
    EXPECT_EQ(build(RecordLayout::FixedFieldsWithOutputs, c, data), c.expected);
  }
}

// Here the pressure keeps its full length, so the text varies: 4 + 4 + 8 characters with 101325.0,
// but 15 in all with 98765.4.
TEST(MeasurementRecord, NumbersRunTogether) {
  const Case cases[] = {
      {{23.46F, 45.2F, 101325.0F}, {}, "23.545.2101325.0"},
      {{23.46F, 45.2F, 98765.43F}, {}, "23.545.298765.4"},
      {{-12.34F, 45.2F, 98765.43F}, {}, "-12.45.298765.4"},
      {{23.4F, 100.0F, 101325.0F}, {}, "23.4100.101325.0"},
      {{0.0F, 0.0F, 0.0F}, {}, " 0.0 0.0 0.0"},
      // Outputs are not part of this layout.
      {{23.46F, 45.2F, 101325.0F}, {true, true, true}, "23.545.2101325.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    char data[kRecordSize];
    std::memset(data, 'x', sizeof data);
    EXPECT_EQ(build(RecordLayout::NumbersRunTogether, c, data), c.expected);
  }
}

TEST(MeasurementRecord, LeavesWhatFollowsTheNulAsItWas) {
  char data[kRecordSize];
  std::memset(data, 'x', sizeof data);
  buildRecord(data, RecordLayout::NumbersRunTogether, {23.46F, 45.2F, 101325.0F}, {});
  buildRecord(data, RecordLayout::NumbersRunTogether, {23.46F, 45.2F, 98765.43F}, {});
  // The shorter record's NUL sits at 15; the longer one's last character and NUL remain.
  EXPECT_EQ(std::string(data, 18), std::string("23.545.298765.4\0\0x", 18));
  EXPECT_EQ(std::string(data + 18, kRecordSize - 18), std::string(kRecordSize - 18, 'x'));

  std::memset(data, 'x', sizeof data);
  buildRecord(data, RecordLayout::FixedFieldsWithOutputs, {23.46F, 45.2F, 1013.25F}, {});
  // Three numbers of four characters, three output digits and five commas make 20 characters.
  EXPECT_EQ(data[20], '\0');
  EXPECT_EQ(std::string(data + 21, kRecordSize - 21), std::string(kRecordSize - 21, 'x'));
}

}  // namespace
