// The updater against a stand-in node in update mode, in this process with short waits: the
// image that arrives is the file's entry for the node's free slot, byte for byte; a refusal,
// a node that never answers and a link that drops each end as the user is told; and a node
// taken into update mode is never left there on purpose.
#include "updater/update_sender.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <thread>

#include "child_process.h"
#include "fake_update_node.h"
#include "loopback_ports.h"
#include "update/update_file.h"
#include "updater/update_file.h"

namespace orvane::monitor::testing_support {
namespace {

using namespace std::chrono_literals;
using update::FrameType;
using update::RefusalReason;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kSlotA = 0x010000;
constexpr uint32_t kSlotB = 0x100000;

UpdateTiming shortWaits() {
  UpdateTiming timing;
  timing.replyWait = 100ms;
  timing.resends = 5;
  timing.reconnects = 3;
  timing.firstBackoff = 10ms;
  timing.longestBackoff = 40ms;
  return timing;
}

// Bytes that differ from chunk to chunk and from slot to slot, so a chunk sent twice, left out
// or taken from the other entry shows.
std::string imageBytes(size_t size, uint8_t salt) {
  std::string image(size, '\0');
  for (size_t i = 0; i < size; ++i) image[i] = static_cast<char>((i * 31 + i / 256 + salt) & 0xff);
  return image;
}

std::string headerFor(uint32_t slot, const std::string& image, std::string_view board = "pico_w",
                      std::string_view name = "Orvane") {
  update::ImageHeader header;
  header.version = update::makeVersion(1, 4, 0);
  header.slotOffset = slot;
  header.imageSize = static_cast<uint32_t>(image.size());
  header.boardName = update::makeName(board);
  header.imageName = update::makeName(name);
  for (size_t i = 0; i < header.imageHash.size(); ++i) {
    header.imageHash[i] = static_cast<uint8_t>(image[i % image.size()] ^ slot >> 16);
  }
  const update::ImageHeaderBytes bytes = update::serializeImageHeader(header);
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

struct Entry {
  std::string header;
  std::string image;
};

std::string fileOf(const std::vector<Entry>& entries) {
  const auto preamble = update::serializeUpdateFilePreamble(static_cast<uint32_t>(entries.size()));
  std::string file(reinterpret_cast<const char*>(preamble.data()), preamble.size());
  for (const Entry& entry : entries) file += entry.header + entry.image;
  return file;
}

// A node that runs from slot A: it takes the entry for slot B.
struct Scene {
  Entry slotA;
  Entry slotB;
  std::string file;
  FakeUpdateNodeBehaviour behaviour;
};

Scene setupWith(size_t imageSize) {
  Scene setup;
  setup.slotA.image = imageBytes(imageSize, 1);
  setup.slotA.header = headerFor(kSlotA, setup.slotA.image);
  setup.slotB.image = imageBytes(imageSize, 2);
  setup.slotB.header = headerFor(kSlotB, setup.slotB.image);
  setup.file = fileOf({setup.slotA, setup.slotB});
  update::HelloReply& hello = setup.behaviour.hello;
  hello.runningVersion = update::makeVersion(1, 3, 0);
  hello.runningSlotOffset = kSlotA;
  hello.freeSlotOffset = kSlotB;
  hello.boardName = update::makeName("pico_w");
  hello.imageName = update::makeName("Orvane");
  setup.behaviour.header = setup.slotB.header;
  setup.behaviour.image = setup.slotB.image;
  return setup;
}

struct Outcome {
  int status;
  std::vector<std::string> said;
  std::vector<std::string> done;
  Clock::duration took;

  bool saidSomething(std::string_view text) const {
    return std::any_of(said.begin(), said.end(),
                       [&](const std::string& line) { return line.find(text) != line.npos; });
  }
};

Outcome updateOn(uint16_t port, const std::string& fileBytes, int stopFd = -1,
                 const UpdateTiming& timing = shortWaits()) {
  auto parsed = parseUpdateFile(fileBytes);
  EXPECT_TRUE(std::holds_alternative<UpdateFile>(parsed)) << std::get<std::string>(parsed);
  const std::string link = "tcp://127.0.0.1:" + std::to_string(port);
  NodeDescription node;
  node.link = link;
  node.address = std::get<NodeAddress>(parseNodeAddress(link));
  Outcome outcome{};
  const UpdateOutput output{[&](const std::string& line) { outcome.said.push_back(line); },
                            [&](const std::string& line) { outcome.done.push_back(line); }};
  const auto began = Clock::now();
  outcome.status = sendUpdate(node, std::get<UpdateFile>(parsed), timing, stopFd, output);
  outcome.took = Clock::now() - began;
  return outcome;
}

std::string shown(const Outcome& outcome) {
  std::string text;
  for (const std::string& line : outcome.said) text += line + "\n";
  return text;
}

TEST(UpdateSender, SendsTheFreeSlotsImageWholeAndStartsIt) {
  // Not a whole number of chunks: the last one is short.
  for (const uint32_t freeSlot : {kSlotB, kSlotA}) {
    Scene setup = setupWith(40 * 256 + 17);
    const Entry& wanted = freeSlot == kSlotB ? setup.slotB : setup.slotA;
    setup.behaviour.hello.freeSlotOffset = freeSlot;
    setup.behaviour.hello.runningSlotOffset = freeSlot == kSlotB ? kSlotA : kSlotB;
    setup.behaviour.header = wanted.header;
    setup.behaviour.image = wanted.image;
    FakeUpdateNode node(setup.behaviour);
    const Outcome outcome = updateOn(node.port(), setup.file);

    EXPECT_EQ(outcome.status, kUpdateStarted) << shown(outcome);
    EXPECT_EQ(node.written(), wanted.image);
    EXPECT_TRUE(node.started());
    ASSERT_EQ(outcome.done.size(), 1u);
    EXPECT_NE(outcome.done[0].find("1.4.0"), std::string::npos) << outcome.done[0];
    const std::vector<FrameType> frames = node.received();
    ASSERT_GE(frames.size(), 5u);
    EXPECT_EQ(frames.front(), FrameType::Hello);
    EXPECT_EQ(frames[1], FrameType::Header);
    EXPECT_EQ(std::count(frames.begin(), frames.end(), FrameType::Data), 41);
    EXPECT_EQ(frames[frames.size() - 2], FrameType::Finish);
    EXPECT_EQ(frames.back(), FrameType::Start);
    // Progress by the tenth, not by the chunk, ending at the whole.
    const auto progress = std::count_if(outcome.said.begin(), outcome.said.end(),
                                        [](const std::string& l) { return l.find('%') != l.npos; });
    EXPECT_GE(progress, 5);
    EXPECT_LE(progress, 10);
    EXPECT_TRUE(outcome.saidSomething("100% (10257 of 10257 bytes)")) << shown(outcome);
  }
}

TEST(UpdateSender, ARefusalEndsItWithItsReasonInWordsAndTakesTheNodeOutOfUpdateMode) {
  const struct {
    RefusalReason reason;
    std::string_view words;
  } cases[] = {
      {RefusalReason::BadSignature, "bad signature"},
      {RefusalReason::OtherBoard, "another board"},
      {RefusalReason::OtherImage, "another one than the node runs"},
      {RefusalReason::NotNewer, "not newer"},
      {RefusalReason::TooBig, "too big"},
      {RefusalReason::WrongSlot, "slot the node runs from"},
      {RefusalReason::BadHeaderFormat, "format the node does not know"},
      {RefusalReason::FlashFailed, "flash failed"},
      {static_cast<RefusalReason>(200), "reason 200"},
  };
  for (const auto& c : cases) {
    Scene setup = setupWith(1000);
    setup.behaviour.refuseHeader = c.reason;
    FakeUpdateNode node(setup.behaviour);
    const Outcome outcome = updateOn(node.port(), setup.file);
    EXPECT_EQ(outcome.status, kUpdateRefused) << c.words;
    EXPECT_TRUE(outcome.saidSomething("refused the image: ")) << shown(outcome);
    EXPECT_TRUE(outcome.saidSomething(c.words)) << shown(outcome);
    EXPECT_EQ(node.received().back(), FrameType::Leave) << c.words;
    EXPECT_TRUE(node.written().empty());
  }
}

TEST(UpdateSender, AnImageThatDoesNotFitTheNodeIsNotSentAtAll) {
  const struct {
    std::string_view board;
    std::string_view name;
    uint32_t freeSlot;
    int status;
    std::string_view says;
  } cases[] = {
      {"pico", "Orvane", kSlotB, kUpdateRefused, "for the board pico, the node is a pico_w"},
      {"pico_w", "Orvane_I2C1", kSlotB, kUpdateRefused, "the image is Orvane_I2C1, the node runs"},
      {"pico_w", "Orvane", 0x080000, kUpdateBadFile,
       "no image for the node's free slot at 0x080000"},
  };
  for (const auto& c : cases) {
    Scene setup = setupWith(1000);
    setup.slotB.header = headerFor(kSlotB, setup.slotB.image, c.board, c.name);
    setup.slotA.header = headerFor(kSlotA, setup.slotA.image, c.board, c.name);
    setup.behaviour.hello.freeSlotOffset = c.freeSlot;
    FakeUpdateNode node(setup.behaviour);
    const Outcome outcome = updateOn(node.port(), fileOf({setup.slotA, setup.slotB}));
    EXPECT_EQ(outcome.status, c.status) << c.says;
    EXPECT_TRUE(outcome.saidSomething(c.says)) << shown(outcome);
    EXPECT_EQ(node.received(), (std::vector{FrameType::Hello, FrameType::Leave})) << c.says;
  }
}

TEST(UpdateSender, ADroppedLinkIsOpenedAgainAndTheImageGoesOnWhereTheNodeIs) {
  Scene setup = setupWith(30 * 256 + 100);
  setup.behaviour.dropAfterChunks = 7;
  setup.behaviour.dropTimes = 3;
  FakeUpdateNode node(setup.behaviour);
  const Outcome outcome = updateOn(node.port(), setup.file);

  EXPECT_EQ(outcome.status, kUpdateStarted) << shown(outcome);
  EXPECT_EQ(node.written(), setup.slotB.image);
  EXPECT_EQ(node.connections(), 4u);
  EXPECT_TRUE(outcome.saidSomething("holds 1792 of 7780 bytes of this image; going on"))
      << shown(outcome);
  EXPECT_TRUE(outcome.saidSomething("holds 5376 of 7780 bytes")) << shown(outcome);
  // Every chunk was taken once: none was sent again from the start.
  const std::vector<FrameType> frames = node.received();
  EXPECT_EQ(std::count(frames.begin(), frames.end(), FrameType::Data), 31);
  EXPECT_EQ(std::count(frames.begin(), frames.end(), FrameType::Header), 4);
}

TEST(UpdateSender, ALostReplyIsMadeGoodBySendingTheRequestAgain) {
  Scene setup = setupWith(5 * 256);
  setup.behaviour.ignoreData = 3;
  FakeUpdateNode node(setup.behaviour);
  const Outcome outcome = updateOn(node.port(), setup.file);
  EXPECT_EQ(outcome.status, kUpdateStarted) << shown(outcome);
  EXPECT_EQ(node.written(), setup.slotB.image);
  EXPECT_EQ(node.connections(), 1u);
}

TEST(UpdateSender, ANodeThatNeverAnswersIsGivenUpOnInBoundedTime) {
  Scene setup = setupWith(1000);
  setup.behaviour.silent = true;
  FakeUpdateNode node(setup.behaviour);
  const UpdateTiming timing = shortWaits();
  const Outcome outcome = updateOn(node.port(), setup.file);
  EXPECT_EQ(outcome.status, kUpdateNotDone);
  EXPECT_TRUE(outcome.saidSomething("no answer to the update's HELLO")) << shown(outcome);
  // Sent once and again `resends` times; never a LEAVE to a node that may take its bytes as
  // commands, nor a connection more.
  EXPECT_EQ(node.received(), std::vector<FrameType>(timing.resends + 1, FrameType::Hello));
  EXPECT_EQ(node.connections(), 1u);
  EXPECT_LT(outcome.took, timing.replyWait * (timing.resends + 1) + 2s);
}

TEST(UpdateSender, NoHelloHoldsAByteAnOldNodeWouldTakeForACommand) {
  // Many HELLOs, so that many sequences and their CRCs are sent.
  Scene setup = setupWith(1000);
  setup.behaviour.silent = true;
  FakeUpdateNode node(setup.behaviour);
  UpdateTiming timing = shortWaits();
  timing.replyWait = 5ms;
  timing.resends = 250;
  updateOn(node.port(), setup.file, -1, timing);
  const std::string bytes = node.rawBytes();
  ASSERT_GT(bytes.size(), 200u * update::kHelloFrameSize);
  EXPECT_EQ(bytes.find_first_of("1234567"), std::string::npos);
}

TEST(UpdateSender, ALinkThatDoesNotComeBackEndsItAfterTheAttemptsWithTheNodeHoldingTheBytes) {
  Scene setup = setupWith(20 * 256);
  setup.behaviour.dropAfterChunks = 4;
  setup.behaviour.silentAfterDrop = true;
  FakeUpdateNode node(setup.behaviour);
  const UpdateTiming timing = shortWaits();
  const Outcome outcome = updateOn(node.port(), setup.file);
  EXPECT_EQ(outcome.status, kUpdateNotDone);
  EXPECT_TRUE(outcome.saidSomething("could not be had back in 3 attempts")) << shown(outcome);
  EXPECT_EQ(node.connections(), 1 + timing.reconnects);
  EXPECT_EQ(node.written(), setup.slotB.image.substr(0, 4 * 256));
}

TEST(UpdateSender, ANodeThatCannotBeReachedIsALinkFailure) {
  const Scene setup = setupWith(1000);
  const test_support::RefusingPort refusing;
  const Outcome outcome = updateOn(refusing.port(), setup.file);
  EXPECT_EQ(outcome.status, kUpdateNotDone);
  EXPECT_TRUE(outcome.saidSomething("cannot reach the node")) << shown(outcome);
}

TEST(UpdateSender, AStopMidTransferTakesTheNodeOutOfUpdateMode) {
  Scene setup = setupWith(10 * 256);
  setup.behaviour.ignoreData = 1000;  // the transfer hangs on its first chunk
  FakeUpdateNode node(setup.behaviour);
  int stop[2];
  ASSERT_EQ(::pipe(stop), 0);
  std::thread stopper([&] {
    const auto dataSent = [&] {
      const std::vector<FrameType> frames = node.received();
      return std::count(frames.begin(), frames.end(), FrameType::Data) > 0;
    };
    while (!dataSent()) {
      std::this_thread::sleep_for(5ms);
    }
    [[maybe_unused]] const ssize_t written = ::write(stop[1], "x", 1);
  });
  UpdateTiming timing = shortWaits();
  timing.replyWait = 10s;  // only the stop can end the wait
  const Outcome outcome = updateOn(node.port(), setup.file, stop[0], timing);
  stopper.join();
  ::close(stop[0]);
  ::close(stop[1]);
  EXPECT_EQ(outcome.status, kUpdateNotDone);
  EXPECT_TRUE(outcome.saidSomething("interrupted; the node was told to leave update mode"))
      << shown(outcome);
  EXPECT_EQ(node.received().back(), FrameType::Leave);
  EXPECT_LT(outcome.took, 5s);
}

// The program itself: the command line, the file read from disk, the outcome on standard
// output and the exit status.
std::string writtenFile(const std::string& name, const std::string& bytes) {
  const std::string path = ::testing::TempDir() + name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

TEST(UpdateCommand, TheProgramTellsTheOutcomeByItsExitStatus) {
  Scene setup = setupWith(12 * 256 + 5);
  FakeUpdateNode node(setup.behaviour);
  const std::string good = writtenFile("good.update", setup.file);
  const std::string bad = writtenFile("bad.update", setup.file.substr(0, 100));
  const std::string link = "tcp://127.0.0.1:" + std::to_string(node.port());
  {
    ChildProcess monitor({ORVANE_MONITOR_PATH, "--update", good, link});
    EXPECT_EQ(monitor.wait(20s), kUpdateStarted);
    ASSERT_EQ(monitor.lines(ChildProcess::Stream::Out).size(), 1u);
    EXPECT_NE(monitor.lines(ChildProcess::Stream::Out)[0].find("starting it on trial"),
              std::string::npos);
    EXPECT_EQ(node.written(), setup.slotB.image);
  }
  {
    ChildProcess monitor({ORVANE_MONITOR_PATH, "--update", bad, link});
    EXPECT_EQ(monitor.wait(20s), kUpdateBadFile);
    ASSERT_EQ(monitor.lines(ChildProcess::Stream::Err).size(), 1u);
    EXPECT_EQ(monitor.lines(ChildProcess::Stream::Err)[0],
              "orvane-monitor: " + bad + ": cut short: its 100 bytes end inside an entry");
  }
  {
    ChildProcess monitor({ORVANE_MONITOR_PATH, "--update", good, ::testing::TempDir()});
    EXPECT_EQ(monitor.wait(20s), kUpdateBadNode);
  }
  std::remove(good.c_str());
  std::remove(bad.c_str());
}

TEST(UpdateFile, ABadFileIsToldInOnePhrase) {
  const Scene setup = setupWith(600);
  const std::string good = setup.file;
  std::string wrongFormat = good;
  wrongFormat[12 + 8] = 2;
  std::string emptyHeader = setup.slotB.header;
  std::fill_n(emptyHeader.begin() + 20, 4, '\0');
  const std::string zeroSize = fileOf({{emptyHeader, ""}});
  std::string threeEntries = good;
  threeEntries[8] = 3;
  const struct {
    std::string bytes;
    std::string_view says;
  } cases[] = {
      {"", "not an update file"},
      {good.substr(0, 11), "not an update file"},
      {"ORVUPDT2" + good.substr(8), "not an update file"},
      {threeEntries, "entry count is not 1 to 2"},
      {good.substr(0, 12 + 100), "cut short"},
      {good.substr(0, 12 + 152 + 599), "cut short"},
      {good.substr(0, good.size() - 1), "cut short"},
      {good + "x", "bytes after its last entry"},
      {good.substr(0, 12) + "ORVIMAGX" + good.substr(20), "does not start with ORVIMAGE"},
      {wrongFormat, "entry 1's header is of format 2"},
      {zeroSize, "entry 1's header gives an image size of 0 bytes"},
      {fileOf({setup.slotB, setup.slotB}), "two entries for the slot at 0x100000"},
  };
  for (const auto& c : cases) {
    const auto parsed = parseUpdateFile(c.bytes);
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << c.says;
    EXPECT_NE(std::get<std::string>(parsed).find(c.says), std::string::npos)
        << std::get<std::string>(parsed) << " / " << c.says;
  }
  const auto parsed = parseUpdateFile(good);
  ASSERT_TRUE(std::holds_alternative<UpdateFile>(parsed));
  const UpdateFile& file = std::get<UpdateFile>(parsed);
  ASSERT_EQ(file.entries.size(), 2u);
  EXPECT_EQ(entryForSlot(file, kSlotB)->image, setup.slotB.image);
  EXPECT_EQ(entryForSlot(file, kSlotB)->headerBytes, setup.slotB.header);
  EXPECT_EQ(entryForSlot(file, 0x123456), nullptr);
}

}  // namespace
}  // namespace orvane::monitor::testing_support
