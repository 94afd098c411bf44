/*
 * Checks how AT reply lines are read and how the values in them are used. A line is sorted by
 * kind, the text behind its colon is taken, and such values yield the module's name, the PIN
 * syntax and the baud. The functions are called directly on literal strings, with no port or
 * clock. Input that cannot be read must come back as Other, an empty string, false, Bare or 0.
 */
#include "bluetooth_module/at_replies.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::bt_module {
namespace {

TEST(AtReplies, ClassifiesTheLinesModulesSend) {
  EXPECT_EQ(classifyLine("OK"), LineKind::Ok);
  EXPECT_EQ(classifyLine("ERROR:(0)"), LineKind::Error);
  EXPECT_EQ(classifyLine("ERROR:(1D)"), LineKind::Error);
  EXPECT_EQ(classifyLine("FAIL"), LineKind::Error);
  EXPECT_EQ(classifyLine("+ADDR:98d3:31:fb1234"), LineKind::Value);
  EXPECT_EQ(classifyLine("+PIN:\"1234\""), LineKind::Value);
  EXPECT_EQ(classifyLine(""), LineKind::Other);
  // OK counts only as the whole line; a prefix match would accept this one.
  EXPECT_EQ(classifyLine("OKAY"), LineKind::Other);
  EXPECT_EQ(classifyLine("+NOCOLON"), LineKind::Other);
  EXPECT_EQ(classifyLine("AT+NAME?"), LineKind::Other);  // an echo
}

TEST(AtReplies, TakesTheValueAfterTheFirstColonWithoutQuotes) {
  // The name has colons of its own, so splitting at the last colon would leave just 34.
  EXPECT_EQ(replyValue("+NAME:PicoW Serial 98:D3:31:FB:12:34"), "PicoW Serial 98:D3:31:FB:12:34");
  EXPECT_EQ(replyValue("+PIN:\"123456\""), "123456");
  EXPECT_EQ(replyValue("+PSWD:1234"), "1234");
  EXPECT_EQ(replyValue("+PSWD:\""), "\"");  // one quote is not a pair
  EXPECT_EQ(replyValue("+NAME:"), "");
  EXPECT_EQ(replyValue("no colon"), "");
}

TEST(AtReplies, MakesTheNameFromTheAddressWithEachPartPadded) {
  struct Case {
    const char* address;
    const char* name;  // empty: refused
  };
  // The parts take at most 4, 2 and 6 hex digits and may lack leading zeros: 14:3:5ba2d pads to
  // 0014, 03 and 05ba2d, hence 00:14:03:05:BA:2D.
  const std::vector<Case> cases{
      {"98d3:31:fb1234", "PicoW Serial 98:D3:31:FB:12:34"},
      {"14:3:5ba2d", "PicoW Serial 00:14:03:05:BA:2D"},
      {"0:0:0", "PicoW Serial 00:00:00:00:00:00"},
      {"FFFF:FF:FFFFFF", "PicoW Serial FF:FF:FF:FF:FF:FF"},
      {"98d3:31", ""},          // no LAP
      {"98d3::fb1234", ""},     // empty UAP
      {"198d3:31:fb1234", ""},  // NAP too long
      {"98d3:31:fb12345", ""},  // LAP too long
      {"98d3:31:fb12g4", ""},   // not hex
      {"98d3:31:fb:1234", ""},  // a fourth part
      {"", ""},
  };
  for (const Case& c : cases) {
    // Left uninitialised, so the string check below also needs a refused address to write an empty
    // name.
    char name[kModuleNameSize];
    const bool made = moduleNameFromAddress(c.address, name);
    EXPECT_EQ(made, std::string(c.name) != "") << c.address;
    EXPECT_STREQ(name, c.name) << c.address;
  }
}

TEST(AtReplies, ChoosesThePinSyntaxFromTheVersion) {
  EXPECT_EQ(pinSyntaxForVersion("2.0-20100601"), PinSyntax::Bare);
  EXPECT_EQ(pinSyntaxForVersion("3.0-20170601"), PinSyntax::Quoted);
  EXPECT_EQ(pinSyntaxForVersion("hc01.comV2.1"), PinSyntax::Bare);
  EXPECT_EQ(pinSyntaxForVersion("VERSION 4.1"), PinSyntax::Quoted);
  EXPECT_EQ(pinSyntaxForVersion(""), PinSyntax::Bare);
  EXPECT_EQ(pinSyntaxForVersion("unknown"), PinSyntax::Bare);
  EXPECT_EQ(pinForSyntax("583016", PinSyntax::Quoted), "583016");
  EXPECT_EQ(pinForSyntax("583016", PinSyntax::Bare), "5830");
}

TEST(AtReplies, ReadsTheBaudOfAnUartValue) {
  EXPECT_EQ(baudOfUartValue("9600,0,0"), 9600U);
  EXPECT_EQ(baudOfUartValue("115200,1,2"), 115200U);
  EXPECT_EQ(baudOfUartValue("38400"), 38400U);
  EXPECT_EQ(baudOfUartValue(",0,0"), 0U);
  EXPECT_EQ(baudOfUartValue("96OO,0,0"), 0U);
  // Wrapped to 32 bits, this number would read as 1215752191.
  EXPECT_EQ(baudOfUartValue("99999999999,0,0"), 0U) << "no overflow into a plausible baud";
  EXPECT_EQ(baudOfUartValue(""), 0U);
}

}  // namespace
}  // namespace platform::bt_module
