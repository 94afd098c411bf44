// The HELLO gate in the ordinary receive path: what reaches the application, in what order,
// and when.
#include "hello_gate.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace orvane::update;

class Collected final : public OrdinaryBytes {
 public:
  void take(uint8_t byte) override { bytes.push_back(byte); }
  std::vector<uint8_t> bytes;
};

std::vector<uint8_t> hello(uint8_t seq) {
  std::vector<uint8_t> out(kHelloFrameSize);
  encodeFrame(FrameType::Hello, seq, kHelloPayload, out);
  return out;
}

std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(HelloGate, PassesOrdinaryBytesAtOnce) {
  Collected app;
  HelloGate gate(app);
  for (const uint8_t b : std::vector<uint8_t>{'1', '2', 0xFF, 'x'}) {
    EXPECT_FALSE(gate.feed(b, 0));
    EXPECT_EQ(app.bytes.back(), b);
    EXPECT_FALSE(gate.holding());
  }
}

TEST(HelloGate, ReleasesHeldBytesInOrder) {
  std::vector<uint8_t> badCrc = hello(3);
  badCrc.back() ^= 0x01;
  std::vector<uint8_t> wrongType = hello(3);
  wrongType[4] = 0x02;
  const std::vector<uint8_t> whole = hello(3);
  const std::vector<uint8_t> cutShort(whole.begin(), whole.begin() + 12);
  struct Case {
    const char* what;
    std::vector<uint8_t> sent;
    // Bytes the application has once everything is sent, before any time passes.
    size_t releasedAtOnce;
  };
  const Case cases[] = {
      {"0x00 then a command", {0x00, '1'}, 2},
      {"the preamble then a command", {0x00, 0xF0, 0x4F, 0x55, '1'}, 5},
      {"a HELLO with a bad CRC", badCrc, badCrc.size()},
      {"another frame type", wrongType, wrongType.size()},
      // The second 0x00 may begin a HELLO: only the first is released.
      {"two zeros", {0x00, 0x00}, 1},
      {"a HELLO cut short", cutShort, 0},
  };
  for (const Case& c : cases) {
    Collected app;
    HelloGate gate(app);
    bool entered = false;
    for (const uint8_t b : c.sent) entered |= gate.feed(b, 500);
    EXPECT_FALSE(entered) << c.what;
    EXPECT_EQ(app.bytes.size(), c.releasedAtOnce) << c.what;
    gate.poll(500 + HelloGate::kHoldMs - 1);
    EXPECT_EQ(app.bytes.size(), c.releasedAtOnce) << c.what << ": released before 100 ms";
    gate.poll(500 + HelloGate::kHoldMs);
    EXPECT_EQ(app.bytes, c.sent) << c.what;  // everything, in order, once the time is up
    EXPECT_FALSE(gate.holding()) << c.what;
  }
}

TEST(HelloGate, TheHoldRunsFromTheLastByte) {
  Collected app;
  HelloGate gate(app);
  const std::vector<uint8_t> h = hello(1);
  for (size_t i = 0; i < 6; ++i) gate.feed(h[i], static_cast<uint32_t>(90 * i));
  gate.poll(90 * 5 + 99);
  EXPECT_TRUE(app.bytes.empty());
  gate.poll(90 * 5 + 100);
  EXPECT_EQ(app.bytes, std::vector<uint8_t>(h.begin(), h.begin() + 6));
}

TEST(HelloGate, ConsumesAWholeHelloAndFindsOneBehindOtherBytes) {
  struct Case {
    const char* what;
    std::vector<uint8_t> before;
  };
  const Case cases[] = {
      {"alone", {}},
      {"after commands", {'1', '4'}},
      {"after a stray zero", {0x00}},
      {"after a broken preamble", {0x00, 0xF0, 0x00}},
  };
  for (const Case& c : cases) {
    Collected app;
    HelloGate gate(app);
    const std::vector<uint8_t> sent = concat(c.before, hello(0x2A));
    size_t helloAt = 0;
    for (size_t i = 0; i < sent.size(); ++i) {
      if (gate.feed(sent[i], 10)) helloAt = i + 1;
    }
    EXPECT_EQ(helloAt, sent.size()) << c.what;
    EXPECT_EQ(gate.helloSequence(), 0x2A) << c.what;
    EXPECT_EQ(app.bytes, c.before) << c.what;
    gate.poll(10'000);
    EXPECT_EQ(app.bytes, c.before) << c.what << ": nothing of the HELLO later either";
  }
}

}  // namespace
