// How Print hands lines to the port it writes to: a line that fits goes in one write, so a
// console that drops what it has no room for drops whole lines, never a record without its
// line end.
#include <Print.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class RecordingPort : public Print {
 public:
  size_t write(const uint8_t* buffer, size_t size) override {
    writes.emplace_back(reinterpret_cast<const char*>(buffer), size);
    return size;
  }
  using Print::write;
  std::vector<std::string> writes;
};

TEST(Print, EachLineThatFitsIsOneWrite) {
  struct Case {
    std::string text;
    std::vector<std::string> writes;
  };
  const std::string longest(62, 'x');  // with its line end, as much as one write joins
  const std::string tooLong(63, 'x');
  const Case cases[] = {
      {"23.5,45.2,1013,1,0,1", {"23.5,45.2,1013,1,0,1\r\n"}},
      {"", {"\r\n"}},
      {longest, {longest + "\r\n"}},
      {tooLong, {tooLong, "\r\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.size());
    RecordingPort port;
    EXPECT_EQ(port.println(c.text.c_str()), c.text.size() + 2);
    EXPECT_EQ(port.writes, c.writes);
  }
}

TEST(Print, ACharacterLineIsOneWrite) {
  RecordingPort port;
  EXPECT_EQ(port.println('1'), 3u);
  EXPECT_EQ(port.writes, std::vector<std::string>{"1\r\n"});
}

}  // namespace
