// Enumeration of the console device through the device layer, against a fake controller whose
// host side runs each control transfer stage by stage: what goes out in which packets, when the
// address changes, which endpoints get set up, and what is refused.
#include "device.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "cdc_acm.h"
#include "console_device.h"

namespace {

using namespace platform::usb;

using Bytes = std::vector<uint8_t>;

// Records what the device layer asks of the controller; the test plays the host against it.
class FakeController final : public Bus, public ControlPipe {
 public:
  enum class Op { DataIn, DataOut, StatusIn, StatusOut, Stall };
  // One stage the device layer has asked for and the host has not run yet. The packet and first
  // carry meaning for DataIn only.
  struct Armed {
    Op op;
    Bytes packet;
    bool first = false;
  };
  struct EndpointSetUp {
    uint8_t address;
    uint8_t type;
    uint16_t maxPacket;
    bool operator==(const EndpointSetUp&) const = default;
  };

  // Bus
  bool enableEndpoint(uint8_t address, uint8_t type, uint16_t maxPacket) override {
    // Kept in the order of the calls, which the enumeration test compares along with the values.
    endpoints.push_back({address, type, maxPacket});
    return true;
  }
  void disableEndpoints() override { endpoints.clear(); }
  void resetDataToggle(uint8_t address) override { toggleResets.push_back(address); }
  void setAddress(uint8_t value) override { address = value; }
  // Accepts packets without recording them: these tests look at enumeration and control transfers,
  // not at the data the port sends.
  bool send(uint8_t, const uint8_t*, uint16_t) override { return true; }
  void receive(uint8_t endpoint) override { outArmed.push_back(endpoint); }

  // ControlPipe
  void dataIn(const uint8_t* data, uint16_t length, bool first) override {
    // The bytes are copied because the test looks at them after this call has returned, when the
    // device layer may have reused its buffer.
    armed.push_back({Op::DataIn, Bytes(data, data + length), first});
  }
  void dataOut() override { armed.push_back({Op::DataOut, {}, false}); }
  void statusIn() override { armed.push_back({Op::StatusIn, {}, false}); }
  void statusOut() override { armed.push_back({Op::StatusOut, {}, false}); }
  void stall() override { armed.push_back({Op::Stall, {}, false}); }

  // A queue, oldest first: the device layer appends the stages it arms and control() takes them
  // from the front.
  std::deque<Armed> armed;
  std::vector<EndpointSetUp> endpoints;
  std::vector<uint8_t> toggleResets;
  std::vector<uint8_t> outArmed;
  // Starts at -1, which no 7-bit address can be, so the 0 expected after a bus reset must have
  // come from a setAddress call.
  int address = -1;
};

// What the host saw of one control transfer. packets and firsts run in parallel, with one entry
// for each data packet sent to the host, empty packets included.
struct Transfer {
  bool stalled = false;
  std::vector<Bytes> packets;
  std::vector<bool> firsts;
  Bytes data() const {
    Bytes all;
    for (const auto& packet : packets) all.insert(all.end(), packet.begin(), packet.end());
    return all;
  }
};

class DeviceEnumeration : public ::testing::Test {
 protected:
  void SetUp() override {
    // The serial number is set through a free function and not on the device, so each test sets it
    // anew instead of relying on what an earlier test left.
    setConsoleSerialNumber("E661A4D41723262A");
    device.busReset();
  }

  // Runs one control transfer to its end as a host does: SETUP, data stage, status stage.
  Transfer control(const SetupPacket& setup, const Bytes& out = {}) {
    Transfer transfer;
    device.setupReceived(setup);
    // Each completion reported to the device lets it arm the next stage, which keeps the loop
    // going. For an 18-byte descriptor the SETUP arms DataIn, its completion arms StatusOut, and
    // completing that returns. A queue that runs empty earlier means the device left the host
    // waiting.
    while (!controller.armed.empty()) {
      // Copied, since pop_front destroys the queued element.
      const FakeController::Armed next = controller.armed.front();
      controller.armed.pop_front();
      switch (next.op) {
        case FakeController::Op::Stall:
          transfer.stalled = true;
          // A stall ends the transfer, so no other stage may be armed behind it.
          EXPECT_TRUE(controller.armed.empty());
          return transfer;
        case FakeController::Op::DataIn:
          EXPECT_TRUE(setup.deviceToHost()) << "data to the host in a host-to-device request";
          transfer.packets.push_back(next.packet);
          transfer.firsts.push_back(next.first);
          device.controlInDone();
          break;
        case FakeController::Op::DataOut:
          EXPECT_FALSE(setup.deviceToHost());
          // All of out goes as one packet whatever length the SETUP announced. That lets a test
          // deliver 3 bytes where 7 were promised.
          device.controlOutDone(out.data(), static_cast<uint16_t>(out.size()));
          break;
        case FakeController::Op::StatusOut:
          EXPECT_TRUE(setup.deviceToHost());
          // The host's status stage after a read is an empty OUT packet, hence null and zero.
          device.controlOutDone(nullptr, 0);
          return transfer;
        case FakeController::Op::StatusIn:
          EXPECT_FALSE(setup.deviceToHost());
          device.controlInDone();
          return transfer;
      }
    }
    ADD_FAILURE() << "the transfer stopped without a status stage";
    return transfer;
  }

  static SetupPacket getDescriptor(uint8_t type, uint8_t index, uint16_t length) {
    // The descriptor type goes into the high byte of the value and the index into the low byte, so
    // type 2 with index 0 gives 0x0200. 0x80 marks a standard request from device to host.
    return {0x80, kGetDescriptor, static_cast<uint16_t>(type << 8 | index), 0, length};
  }
  static SetupPacket standardOut(uint8_t request, uint16_t value, uint16_t index = 0,
                                 uint8_t recipient = kRecipientDevice) {
    // For a standard host-to-device request the other bits of the request type are zero, so the
    // recipient alone is the whole byte. The length of 0 means that there is no data stage.
    return {recipient, request, value, index, 0};
  }

  // A failed ASSERT here ends only this helper; the calling test is marked as failed but runs on.
  void configure() { ASSERT_FALSE(control(standardOut(kSetConfiguration, 1)).stalled); }

  // The device is given the port and the controller, so it is declared last: built after them and
  // destroyed before them.
  FakeController controller;
  CdcAcmFunction port{kConsoleLayout};
  Device device{consoleDescriptors(), port, controller, controller};
};

TEST_F(DeviceEnumeration, AnswersADesktopsEnumerationAndSetsUpTheConsolesEndpoints) {
  EXPECT_EQ(controller.address, 0);
  const Transfer first = control(getDescriptor(kDescriptorDevice, 0, 64));
  ASSERT_EQ(first.packets.size(), 1U);
  const Bytes device18 = first.data();
  ASSERT_EQ(device18.size(), 18U);
  EXPECT_EQ(device18[1], kDescriptorDevice);
  // Byte 7 of a device descriptor is the packet size of endpoint 0, which the host needs before it
  // can read longer replies.
  EXPECT_EQ(device18[7], kMaxPacketSize);

  // The new address is taken only once its status stage has gone out.
  device.setupReceived(standardOut(kSetAddress, 9));
  // This transfer is run by hand, because control() would complete the status stage at once and
  // leave no moment to see the old address still in use.
  ASSERT_EQ(controller.armed.size(), 1U);
  EXPECT_EQ(controller.armed.front().op, FakeController::Op::StatusIn);
  EXPECT_EQ(controller.address, 0);
  controller.armed.clear();
  // Reports the status stage as sent, and only this makes the device take address 9.
  device.controlInDone();
  EXPECT_EQ(controller.address, 9);

  const Bytes header = control(getDescriptor(kDescriptorConfiguration, 0, 9)).data();
  ASSERT_EQ(header.size(), 9U);
  // Bytes 2 and 3 hold the total length, low byte first. A host reads the 9-byte header to learn
  // it and then asks for the whole configuration. At 75 bytes that takes two packets, which is why
  // two flags are expected below.
  const uint16_t total = static_cast<uint16_t>(header[2] | header[3] << 8);
  const Transfer config = control(getDescriptor(kDescriptorConfiguration, 0, total));
  EXPECT_EQ(config.data().size(), total);
  EXPECT_EQ(config.firsts, (std::vector<bool>{true, false})) << "only a stage's first is DATA1";

  // Byte 16 of the device descriptor is the index of the serial number string.
  const Bytes serial = control(getDescriptor(kDescriptorString, device18[16], 255)).data();
  std::string text;
  // The text starts after two header bytes and has two bytes per character, low byte first. Taking
  // every second byte is enough for ASCII: 16 characters make a descriptor of 34 bytes.
  for (size_t i = 2; i < serial.size(); i += 2) text += static_cast<char>(serial[i]);
  EXPECT_EQ(serial[0], serial.size());
  EXPECT_EQ(text, "E661A4D41723262A");

  // Reading descriptors and taking an address must not set up endpoints; that waits for
  // SET_CONFIGURATION.
  EXPECT_TRUE(controller.endpoints.empty());
  configure();
  const std::vector<FakeController::EndpointSetUp> expected{
      {kConsoleLayout.notifyEndpoint, kTransferInterrupt, 16},
      {kConsoleLayout.dataOutEndpoint, kTransferBulk, 64},
      {kConsoleLayout.dataInEndpoint, kTransferBulk, 64},
  };
  EXPECT_EQ(controller.endpoints, expected);
  EXPECT_EQ(controller.outArmed, Bytes{kConsoleLayout.dataOutEndpoint}) << "the class got its port";
  EXPECT_EQ(control({0x80, kGetConfiguration, 0, 0, 1}).data(), Bytes{1});
}

TEST_F(DeviceEnumeration, AReplyEndsOnAShortPacketOrAnEmptyOneWhenShorterThanAsked) {
  // Serial numbers of 31 and 32 characters give string descriptors of 64 and 66 bytes.
  const std::string thirtyOne(31, 'A');
  const std::string thirtyTwo(32, 'B');
  const struct {
    std::string serial;
    uint8_t type;
    uint16_t requested;
    // The packet sizes in order, with 0 for an empty packet. The configuration has 75 bytes, so
    // asking for 1000 gives 64 and 11, and the short 11 already tells the host that the reply is
    // over. An empty packet is needed only when the reply fills its last packet and is still
    // shorter than asked.
    std::vector<size_t> packets;
  } cases[] = {
      {"", kDescriptorDevice, 8, {8}},
      {"", kDescriptorDevice, 18, {18}},
      {"", kDescriptorDevice, 255, {18}},
      {"", kDescriptorConfiguration, 64, {64}},  // all it asked for: no empty packet after it
      {"", kDescriptorConfiguration, 65, {64, 1}},
      {"", kDescriptorConfiguration, 1000, {64, 11}},
      {thirtyOne, kDescriptorString, 64, {64}},
      {thirtyOne, kDescriptorString, 255, {64, 0}},  // exactly a packet, less than asked
      {thirtyTwo, kDescriptorString, 255, {64, 2}},
      {thirtyTwo + "more", kDescriptorString, 255, {64, 2}},  // cut to the room there is
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.type) << " / " << c.requested << " / " << c.serial);
    if (!c.serial.empty()) setConsoleSerialNumber(c.serial);
    const uint8_t index = c.type == kDescriptorString ? kStringSerialNumber : 0;
    const Transfer transfer = control(getDescriptor(c.type, index, c.requested));
    std::vector<size_t> sizes;
    for (const auto& packet : transfer.packets) sizes.push_back(packet.size());
    EXPECT_EQ(sizes, c.packets);
  }
}

TEST_F(DeviceEnumeration, ANewSetupEndsTheTransferBeforeIt) {
  // SET_ADDRESS whose status stage never completed: the host gave up on it.
  device.setupReceived(standardOut(kSetAddress, 12));
  // Dropping the armed stage without reporting it done stands for a host that never ran it.
  controller.armed.clear();
  // This read also ends its data stage through controlInDone(), the call that would apply a
  // pending address. The new SETUP must therefore have forgotten address 12 by then.
  const Transfer next = control(getDescriptor(kDescriptorDevice, 0, 18));
  EXPECT_EQ(next.data().size(), 18U);
  EXPECT_EQ(controller.address, 0) << "the abandoned address was not taken";

  // A configuration read abandoned after its first packet: the next request starts afresh.
  device.setupReceived(getDescriptor(kDescriptorConfiguration, 0, 255));
  // One 64-byte packet was armed and 11 bytes were still to come; none of them may follow into the
  // next reply.
  controller.armed.clear();
  const Transfer again = control(getDescriptor(kDescriptorDevice, 0, 64));
  EXPECT_EQ(again.packets.size(), 1U);
  // The toggle starts over as well: the new reply's packet is marked as the first of its stage.
  EXPECT_EQ(again.firsts, std::vector<bool>{true});
}

TEST_F(DeviceEnumeration, RefusesWhatItDoesNotSupportAndAnswersTheNextRequest) {
  const struct {
    const char* what;
    SetupPacket setup;
    // Whether the device is configured before the request. Where it is, the stall cannot be put
    // down to a missing configuration; the two requests made before configuration are refused for
    // just that reason.
    bool configured;
  } refused[] = {
      {"a vendor request", {0xC0, 0x01, 0, 0, 4}, true},
      {"the device qualifier", getDescriptor(0x06, 0, 10), true},
      {"a string that does not exist", getDescriptor(kDescriptorString, 9, 255), true},
      {"a second configuration", getDescriptor(kDescriptorConfiguration, 1, 9), true},
      {"SET_CONFIGURATION 2", standardOut(kSetConfiguration, 2), true},
      {"an address past 127", standardOut(kSetAddress, 128), false},
      {"a class request before configuration", {0x21, kSetControlLineState, 1, 0, 0}, false},
      {"an interface request before configuration", {0x81, kGetStatus, 0, 0, 2}, false},
      {"an alternate setting", standardOut(kSetInterface, 1, 0, kRecipientInterface), true},
      {"the status of an endpoint that is not there", {0x82, kGetStatus, 0, 0x83, 2}, true},
      {"a halt feature on an endpoint that is not there",
       standardOut(kClearFeature, kFeatureEndpointHalt, 0x03, kRecipientEndpoint), true},
      {"a class request longer than a packet", {0x21, kSetLineCoding, 0, 0, 65}, true},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.what);
    // Returns the device to the unconfigured state, so a row does not inherit the configuration of
    // the row before.
    device.busReset();
    if (r.configured) configure();
    EXPECT_TRUE(control(r.setup).stalled);
    // A stall refuses one request only, so the next SETUP has to be answered in full.
    EXPECT_EQ(control(getDescriptor(kDescriptorDevice, 0, 18)).data().size(), 18U);
  }
}

TEST_F(DeviceEnumeration, ClassRequestsReachTheFunctionWithTheirData) {
  configure();
  // The rate comes first, low byte first: 0x80, 0x25 is 0x2580, which is 9600.
  const Bytes coding{0x80, 0x25, 0x00, 0x00, 0x02, 0x01, 0x07};  // 9600 baud, 2 stop, odd, 7
  EXPECT_FALSE(control({0x21, kSetLineCoding, 0, 0, 7}, coding).stalled);
  EXPECT_EQ(control({0xA1, kGetLineCoding, 0, 0, 7}).data(), coding);
  // The SETUP announces 7 bytes and 3 arrive, so the refusal can come only after the data stage,
  // as a stall in place of the status stage. The read below shows that the earlier coding was
  // kept.
  EXPECT_TRUE(control({0x21, kSetLineCoding, 0, 0, 7}, Bytes{1, 2, 3}).stalled) << "too short";
  EXPECT_EQ(control({0xA1, kGetLineCoding, 0, 0, 7}).data(), coding);

  EXPECT_FALSE(port.open());
  // Bit 0 of the value is DTR, and raising it is what opens the port.
  EXPECT_FALSE(control({0x21, kSetControlLineState, 1, 0, 0}).stalled);
  EXPECT_TRUE(port.open());
}

TEST_F(DeviceEnumeration, ABusResetOrConfigurationZeroTakesTheEndpointsAway) {
  configure();
  ASSERT_FALSE(control({0x21, kSetControlLineState, 1, 0, 0}).stalled);
  ASSERT_TRUE(port.open());
  // Configuration 0 is a valid request that is accepted, unlike configuration 2: it takes the
  // device back to unconfigured.
  ASSERT_FALSE(control(standardOut(kSetConfiguration, 0)).stalled);
  EXPECT_TRUE(controller.endpoints.empty());
  EXPECT_FALSE(port.open());
  EXPECT_EQ(control({0x80, kGetConfiguration, 0, 0, 1}).data(), Bytes{0});

  // Configured and addressed again, so that the reset below has endpoints and an address to take
  // away.
  configure();
  ASSERT_FALSE(control(standardOut(kSetAddress, 5)).stalled);
  EXPECT_EQ(controller.address, 5);
  device.busReset();
  EXPECT_TRUE(controller.endpoints.empty());
  EXPECT_EQ(controller.address, 0);
  EXPECT_EQ(device.configuration(), 0);
  EXPECT_TRUE(control({0x21, kSetControlLineState, 1, 0, 0}).stalled) << "not configured now";
}

TEST_F(DeviceEnumeration, ClearingAHaltRestartsTheEndpointsToggleAndCompletionsFollowTheEndpoints) {
  configure();
  // For a request to an endpoint the index carries the endpoint's address, direction bit included.
  EXPECT_FALSE(control(standardOut(kClearFeature, kFeatureEndpointHalt,
                                   kConsoleLayout.dataInEndpoint, kRecipientEndpoint))
                   .stalled);
  EXPECT_EQ(controller.toggleResets, Bytes{kConsoleLayout.dataInEndpoint});
  // The status is two bytes, and zero in the first means that the endpoint is not halted.
  EXPECT_EQ(control({0x82, kGetStatus, 0, kConsoleLayout.dataOutEndpoint, 2}).data(),
            (Bytes{0, 0}));

  // A packet delivered to the data OUT endpoint is taken and the next buffer offered; one
  // reported for an endpoint the configuration does not have goes nowhere.
  controller.outArmed.clear();
  const uint8_t byte = 'x';
  device.endpointOutDone(kConsoleLayout.dataOutEndpoint, &byte, 1);
  device.endpointOutDone(0x05, &byte, 1);
  // Exactly one entry: the delivery to the data endpoint armed it again, and the one for 0x05
  // armed nothing.
  EXPECT_EQ(controller.outArmed, Bytes{kConsoleLayout.dataOutEndpoint});
}

}  // namespace
