// The console port's transmit path: what the application offers leaves in packets the host can
// tell apart as transfers, in order, without loss while the port is open, and nothing stale
// survives the port closing or the bus resetting.
#include "cdc_acm.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "console_device.h"

namespace {

using platform::usb::CdcAcmFunction;
using platform::usb::ControlReply;
using platform::usb::EndpointPort;
using platform::usb::kConsoleLayout;
using platform::usb::SetupPacket;

// One packet at a time per IN endpoint, as the controller takes them.
class FakeEndpoints final : public EndpointPort {
 public:
  bool send(uint8_t endpointAddress, const uint8_t* data, uint16_t length) override {
    if (inFlight) return false;
    inFlight = true;
    packets.push_back({endpointAddress, std::string(data, data + length)});
    return true;
  }
  void receive(uint8_t endpointAddress) override { outArmed.push_back(endpointAddress); }

  struct Packet {
    uint8_t endpoint;
    std::string bytes;
  };
  bool inFlight = false;
  std::vector<Packet> packets;
  std::vector<uint8_t> outArmed;
};

class CdcAcmTransmit : public ::testing::Test {
 protected:
  void SetUp() override {
    port.configured(endpoints);
    setDtr(true);
  }

  void setDtr(bool on) {
    const SetupPacket setup{0x21, 0x22, static_cast<uint16_t>(on ? 3 : 2), 0, 0};
    ASSERT_EQ(port.classRequest(setup, nullptr, 0).kind, ControlReply::Kind::Accept);
  }

  size_t offer(const std::string& text) {
    return port.offer(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  }

  // The host reads every packet until the device has nothing more to send; returns the sizes.
  std::vector<size_t> hostReadsAll() {
    std::vector<size_t> sizes;
    port.pump();
    while (endpoints.inFlight) {
      sizes.push_back(endpoints.packets.back().bytes.size());
      endpoints.inFlight = false;
      port.sent(kConsoleLayout.dataInEndpoint);
    }
    return sizes;
  }

  std::string delivered() const {
    std::string all;
    for (const auto& packet : endpoints.packets) {
      EXPECT_EQ(packet.endpoint, kConsoleLayout.dataInEndpoint);
      all += packet.bytes;
    }
    return all;
  }

  static std::string pattern(size_t length) {
    std::string text;
    for (size_t i = 0; i < length; ++i) text += static_cast<char>('A' + i % 26);
    return text;
  }

  FakeEndpoints endpoints;
  CdcAcmFunction port{kConsoleLayout};
};

TEST_F(CdcAcmTransmit, EachWriteEndsOnAShortPacketSoTheHostSeesItComplete) {
  const struct {
    size_t length;
    std::vector<size_t> packets;
  } cases[] = {
      {1, {1}},
      {63, {63}},
      {64, {64, 0}},
      {65, {64, 1}},
      {128, {64, 64, 0}},
      {200, {64, 64, 64, 8}},
      {256, {64, 64, 64, 64, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    endpoints.packets.clear();
    const std::string text = pattern(c.length);
    ASSERT_EQ(offer(text), c.length);
    EXPECT_EQ(hostReadsAll(), c.packets);
    EXPECT_EQ(delivered(), text);
  }
}

TEST_F(CdcAcmTransmit, TakesWhatFitsAndLosesNothingItTook) {
  const std::string text = pattern(400);
  ASSERT_EQ(offer(text), CdcAcmFunction::kTransmitCapacity);
  EXPECT_EQ(port.room(), 0U);
  EXPECT_EQ(offer("x"), 0U) << "a full ring takes nothing";

  port.pump();  // the first packet moves to the controller and frees its room
  EXPECT_EQ(port.room(), 64U);
  const size_t more = offer(text.substr(CdcAcmFunction::kTransmitCapacity));
  EXPECT_EQ(more, 64U);

  hostReadsAll();
  EXPECT_EQ(delivered(), text.substr(0, CdcAcmFunction::kTransmitCapacity + more));
  EXPECT_EQ(port.room(), CdcAcmFunction::kTransmitCapacity);
}

TEST_F(CdcAcmTransmit, NothingIsTakenOrSentWhileThePortIsClosed) {
  setDtr(false);
  EXPECT_FALSE(port.open());
  EXPECT_EQ(offer("dropped"), 0U);
  EXPECT_TRUE(hostReadsAll().empty());
}

TEST_F(CdcAcmTransmit, ClosingThePortDropsWhatWaitsSoTheNextOpenStartsClean) {
  ASSERT_EQ(offer(pattern(100)), 100U);  // queued, not yet on its way
  setDtr(false);
  setDtr(true);
  ASSERT_EQ(offer("new\r\n"), 5U);
  hostReadsAll();
  EXPECT_EQ(delivered(), "new\r\n");
}

TEST_F(CdcAcmTransmit, ABusResetClosesThePortUntilTheHostConfiguresAndOpensItAgain) {
  ASSERT_EQ(offer(pattern(100)), 100U);
  port.pump();
  port.deconfigured();
  EXPECT_FALSE(port.open());
  EXPECT_EQ(offer("lost"), 0U);

  // The packet that was on its way is gone with the reset; the new configuration starts empty.
  FakeEndpoints fresh;
  port.configured(fresh);
  EXPECT_EQ(fresh.outArmed, std::vector<uint8_t>{kConsoleLayout.dataOutEndpoint});
  EXPECT_FALSE(port.open()) << "configured, but DTR not raised again yet";
  setDtr(true);
  ASSERT_EQ(offer("again"), 5U);
  port.pump();
  ASSERT_EQ(fresh.packets.size(), 1U);
  EXPECT_EQ(fresh.packets[0].bytes, "again");
}

// What a board hooks onto the port (the upload tools' 1200-baud touch among it): each line
// coding and DTR change as the host makes it.
TEST(CdcAcmLineState, TheHookHearsEachLineCodingAndDtrChange) {
  struct Seen {
    uint32_t baud;
    bool dtr;
    bool operator==(const Seen&) const = default;
  };
  static std::vector<Seen> seen;
  seen.clear();
  CdcAcmFunction port{kConsoleLayout};
  FakeEndpoints endpoints;
  port.onLineStateChange([](const CdcAcmFunction::LineCoding& coding, bool dtr) {
    seen.push_back({coding.baud, dtr});
  });
  port.configured(endpoints);
  const uint8_t baud1200[7] = {0xB0, 0x04, 0, 0, 0, 0, 8};
  const SetupPacket setLineCoding{0x21, 0x20, 0, 0, 7};
  const SetupPacket dtrOn{0x21, 0x22, 1, 0, 0};
  const SetupPacket dtrOff{0x21, 0x22, 0, 0, 0};
  ASSERT_EQ(port.classRequest(dtrOn, nullptr, 0).kind, ControlReply::Kind::Accept);
  ASSERT_EQ(port.classRequest(setLineCoding, baud1200, 7).kind, ControlReply::Kind::Accept);
  ASSERT_EQ(port.classRequest(dtrOff, nullptr, 0).kind, ControlReply::Kind::Accept);
  const uint8_t tooShort[3] = {1, 2, 3};
  ASSERT_EQ(port.classRequest(setLineCoding, tooShort, 3).kind, ControlReply::Kind::Stall);
  EXPECT_EQ(seen, (std::vector<Seen>{{115200, true}, {1200, true}, {1200, false}}))
      << "a refused request is not reported";
}

}  // namespace
