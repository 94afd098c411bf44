// The node's side of an update against a strict fake flash, real libsodium and a scripted
// peer: what it refuses before touching flash, how it writes, resumes and finishes.
#include <gtest/gtest.h>

#include <functional>

#include "fake_flash.h"
#include "scripted_link.h"
#include "slot_inspection.h"
#include "sodium_crypto.h"
#include "test_signing.h"
#include "update/messages.h"
#include "update/slot_pages.h"
#include "update_session.h"

namespace {

using namespace orvane::update;
using test_support::FakeFlash;
using test_support::signImageHeader;
using test_support::testSigningKey;
using update_test::ManualClock;
using update_test::ScriptedLink;

constexpr uint32_t kFlash = 2 * 1024 * 1024;
constexpr uint32_t kSlotB = 0x100000;

// A feed after every flash operation: the watchdog records how many had been done.
class RecordingWatchdog final : public WatchdogFeed {
 public:
  explicit RecordingWatchdog(const FakeFlash& flash) : flash_(flash) {}
  void feed() override { opsAtFeed.push_back(flash_.journal().size()); }
  std::vector<size_t> opsAtFeed;

 private:
  const FakeFlash& flash_;
};

RunningImage runningImage() {
  RunningImage r;
  r.version = makeVersion(1, 0, 0);
  r.slotOffset = kSlotAOffset;
  r.installSequence = 4;
  r.boardName = makeName("pico_w");
  r.imageName = makeName("Orvane");
  r.flashSize = kFlash;
  return r;
}

// Two sectors and a short last chunk, so the data crosses sector bounds and ends mid-page.
std::vector<uint8_t> sampleImage(size_t size = 2 * 4096 + 300) {
  std::vector<uint8_t> image(size);
  for (size_t i = 0; i < size; ++i) image[i] = static_cast<uint8_t>((i * 31 + i / 256) & 0xFF);
  return image;
}

ImageHeader unsignedHeader() {
  ImageHeader h;
  h.version = makeVersion(1, 1, 0);
  h.slotOffset = kSlotB;
  h.boardName = makeName("pico_w");
  h.imageName = makeName("Orvane");
  return h;
}

std::vector<uint8_t> frame(FrameType type, uint8_t seq, std::span<const uint8_t> payload = {}) {
  std::vector<uint8_t> out(payload.size() + kFrameOverhead);
  encodeFrame(type, seq, payload, out);
  return out;
}

std::vector<uint8_t> headerFrame(const ImageHeader& h, uint8_t seq = 1) {
  const ImageHeaderBytes b = serializeImageHeader(h);
  return frame(FrameType::Header, seq, b);
}

std::vector<uint8_t> dataFrame(const std::vector<uint8_t>& image, uint32_t offset, uint8_t seq) {
  const size_t n = std::min<size_t>(kDataChunkSize, image.size() - offset);
  std::vector<uint8_t> payload(4 + n);
  serializeDataChunk(offset, std::span<const uint8_t>(image.data() + offset, n), payload);
  return frame(FrameType::Data, seq, payload);
}

struct Node {
  Node() : key(testSigningKey(7)), signatures(key.publicKey), link(clock), watchdog(flash) {}

  UpdateSession& session() {
    if (!session_) {
      session_.emplace(UpdateSeams{flash, sha, signatures, link, clock, watchdog}, running);
    }
    return *session_;
  }

  // Every data chunk from `from`, in order.
  void queueData(const std::vector<uint8_t>& image, uint32_t from = 0) {
    for (uint32_t at = from; at < image.size(); at += kDataChunkSize)
      link.queue(dataFrame(image, at, static_cast<uint8_t>(at / kDataChunkSize)));
  }

  SlotFacts slotB(ImageHeader* header = nullptr) {
    SodiumSha256 hasher;
    return inspectSlot(flash, hasher, SlotExpectation{kSlotB, kFlash, running.boardName, running.imageName},
                       header);
  }

  test_support::TestSigningKey key;
  FakeFlash flash{kFlash};
  SodiumSha256 sha;
  SodiumSignatureCheck signatures;
  ManualClock clock;
  ScriptedLink link;
  RecordingWatchdog watchdog;
  RunningImage running = runningImage();

 private:
  std::optional<UpdateSession> session_;
};

std::vector<FrameType> typesOf(const std::vector<ScriptedLink::Reply>& replies) {
  std::vector<FrameType> types;
  for (const auto& r : replies) types.push_back(r.type);
  return types;
}

uint32_t offsetIn(const ScriptedLink::Reply& r) {
  if (r.type == FrameType::Refused) return parseRefusal(r.payload)->nextOffset;
  return *parseOffset(r.payload);
}

TEST(UpdateSession, InstallsASignedImageInOrderAndProgramsItsHeaderPageLast) {
  Node node;
  const std::vector<uint8_t> image = sampleImage();
  const ImageHeader header = signImageHeader(unsignedHeader(), image, node.key);
  node.link.queue(headerFrame(header));
  node.queueData(image);
  node.link.queue(frame(FrameType::Finish, 90));
  node.link.queue(frame(FrameType::Start, 91));
  EXPECT_EQ(node.session().run(0x33), SessionEnd::Start);

  const auto replies = node.link.takeReplies();
  EXPECT_EQ(node.link.strayBytes(), 0u);
  const size_t chunks = (image.size() + 255) / 256;
  ASSERT_EQ(replies.size(), 2 + chunks + 2);
  EXPECT_EQ(replies[0].type, FrameType::HelloReply);
  EXPECT_EQ(replies[0].sequence, 0x33);
  const HelloReply hello = *parseHelloReply(replies[0].payload);
  EXPECT_EQ(hello.runningVersion, makeVersion(1, 0, 0));
  EXPECT_EQ(hello.freeSlotOffset, kSlotB);
  EXPECT_EQ(hello.heldBytes, 0u);
  EXPECT_EQ(replies[1].type, FrameType::Accept);
  EXPECT_EQ(offsetIn(replies[1]), 0u);
  for (size_t i = 0; i < chunks; ++i) {
    ASSERT_EQ(replies[2 + i].type, FrameType::Ack) << i;
    EXPECT_EQ(offsetIn(replies[2 + i]), std::min<size_t>((i + 1) * 256, image.size()));
  }
  EXPECT_EQ(replies[2 + chunks].type, FrameType::Done);
  EXPECT_EQ(replies[3 + chunks].type, FrameType::Starting);
  EXPECT_EQ(replies[3 + chunks].sequence, 91);

  EXPECT_TRUE(node.flash.faults().empty()) << node.flash.faults().front();
  using Kind = FakeFlash::Operation::Kind;
  const auto& journal = node.flash.journal();
  ASSERT_FALSE(journal.empty());
  EXPECT_EQ(journal.front().kind, Kind::Erase);
  EXPECT_EQ(journal.front().offset, kSlotB);
  EXPECT_EQ(journal.back().kind, Kind::Program);
  EXPECT_EQ(journal.back().offset, kSlotB);
  EXPECT_EQ(node.flash.erases(), 1u + 3u);  // the head sector, then each of the image's three
  EXPECT_EQ(node.flash.programs(), chunks + 1);

  ImageHeader onFlash;
  const SlotFacts facts = node.slotB(&onFlash);
  EXPECT_EQ(facts, (SlotFacts{true, false, false, 5}));  // sequence: the running one's plus one
  EXPECT_EQ(onFlash, header);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), node.flash.bytes().begin() + kSlotB + 0x1000));

  // The watchdog was fed after every one of the flash operations.
  for (size_t op = 1; op <= journal.size(); ++op) {
    EXPECT_NE(std::find(node.watchdog.opsAtFeed.begin(), node.watchdog.opsAtFeed.end(), op),
              node.watchdog.opsAtFeed.end())
        << "no feed right after operation " << op;
  }
}

struct RefusalCase {
  const char* what;
  std::function<std::vector<uint8_t>(const std::vector<uint8_t>& image)> headerPayload;
  RefusalReason reason;
};

ImageHeaderBytes signedWith(ImageHeader h, const std::vector<uint8_t>& image, uint8_t keySeed = 7) {
  return serializeImageHeader(signImageHeader(h, image, testSigningKey(keySeed)));
}

std::vector<uint8_t> asVector(const ImageHeaderBytes& b) { return {b.begin(), b.end()}; }

TEST(UpdateSession, RefusesABadHeaderBeforeAnythingIsErasedOrWritten) {
  const auto with = [](std::function<void(ImageHeader&)> change) {
    return [change](const std::vector<uint8_t>& image) {
      ImageHeader h = unsignedHeader();
      change(h);
      return asVector(signedWith(h, image));
    };
  };
  const auto afterSigning = [](size_t at, uint8_t bits) {
    return [at, bits](const std::vector<uint8_t>& image) {
      ImageHeaderBytes b = signedWith(unsignedHeader(), image);
      b[at] ^= bits;
      return asVector(b);
    };
  };
  const RefusalCase cases[] = {
      {"a version byte changed after signing", afterSigning(13, 0x01), RefusalReason::BadSignature},
      {"the image hash changed after signing", afterSigning(60, 0x80), RefusalReason::BadSignature},
      {"the signature changed", afterSigning(100, 0x04), RefusalReason::BadSignature},
      {"the downgrade flag set after signing", afterSigning(10, 0x01), RefusalReason::BadSignature},
      {"signed with another key",
       [](const std::vector<uint8_t>& image) { return asVector(signedWith(unsignedHeader(), image, 8)); },
       RefusalReason::BadSignature},
      {"an older version", with([](ImageHeader& h) { h.version = makeVersion(0, 9, 9); }),
       RefusalReason::NotNewer},
      {"the running version", with([](ImageHeader& h) { h.version = makeVersion(1, 0, 0); }),
       RefusalReason::NotNewer},
      {"another board", with([](ImageHeader& h) { h.boardName = makeName("pico"); }),
       RefusalReason::OtherBoard},
      {"another image", with([](ImageHeader& h) { h.imageName = makeName("Orvane_I2C1"); }),
       RefusalReason::OtherImage},
      {"linked for the running slot", with([](ImageHeader& h) { h.slotOffset = kSlotAOffset; }),
       RefusalReason::WrongSlot},
      {"format 2", with([](ImageHeader& h) { h.format = 2; }), RefusalReason::BadHeaderFormat},
      {"larger than a slot takes",
       [](const std::vector<uint8_t>&) {
         return asVector(signedWith(unsignedHeader(), std::vector<uint8_t>(largestImage(kFlash) + 1)));
       },
       RefusalReason::TooBig},
      {"a header a byte short",
       [](const std::vector<uint8_t>& image) {
         std::vector<uint8_t> v = asVector(signedWith(unsignedHeader(), image));
         v.pop_back();
         return v;
       },
       RefusalReason::BadHeaderFormat},
      {"no image magic", afterSigning(0, 0x20), RefusalReason::BadHeaderFormat},
  };
  const std::vector<uint8_t> image = sampleImage();
  for (const RefusalCase& c : cases) {
    Node node;
    node.link.queue(frame(FrameType::Header, 4, c.headerPayload(image)));
    node.queueData(image);  // a peer that goes on regardless gets nothing written either
    node.link.queue(frame(FrameType::Finish, 90));
    EXPECT_EQ(node.session().run(0), SessionEnd::Idle) << c.what;
    const auto replies = node.link.takeReplies();
    ASSERT_GE(replies.size(), 2u) << c.what;
    ASSERT_EQ(replies[1].type, FrameType::Refused) << c.what;
    EXPECT_EQ(replies[1].sequence, 4) << c.what;
    EXPECT_EQ(parseRefusal(replies[1].payload), (Refusal{c.reason, 0})) << c.what;
    for (size_t i = 2; i < replies.size(); ++i) {
      ASSERT_EQ(replies[i].type, FrameType::Refused) << c.what;
      EXPECT_EQ(parseRefusal(replies[i].payload)->reason, RefusalReason::NoHeaderAccepted) << c.what;
    }
    EXPECT_TRUE(node.flash.journal().empty()) << c.what;
    EXPECT_TRUE(node.flash.faults().empty()) << c.what;
  }
}

TEST(UpdateSession, TakesAnOlderImageOnlyWhenTheSignerAskedForTheDowngrade) {
  Node node;
  ImageHeader h = unsignedHeader();
  h.version = makeVersion(0, 9, 0);
  h.flags = kDowngradeFlag;
  const std::vector<uint8_t> image = sampleImage(600);
  node.link.queue(headerFrame(signImageHeader(h, image, node.key)));
  node.queueData(image);
  node.link.queue(frame(FrameType::Finish, 90));
  node.link.queue(frame(FrameType::Leave, 91));
  EXPECT_EQ(node.session().run(0), SessionEnd::Left);
  const auto types = typesOf(node.link.takeReplies());
  EXPECT_EQ(types, (std::vector<FrameType>{FrameType::HelloReply, FrameType::Accept, FrameType::Ack,
                                           FrameType::Ack, FrameType::Ack, FrameType::Done,
                                           FrameType::Left}));
  EXPECT_TRUE(node.slotB().whole);
}

TEST(UpdateSession, AcksADuplicateWithoutWritingAndRefusesAChunkAhead) {
  Node node;
  const std::vector<uint8_t> image = sampleImage();
  node.link.queue(dataFrame(image, 0, 1));  // before any header
  node.link.queue(headerFrame(signImageHeader(unsignedHeader(), image, node.key), 2));
  node.link.queue(dataFrame(image, 0, 3));
  node.link.queue(dataFrame(image, 256, 4));
  node.link.queue(dataFrame(image, 0, 5));     // its ACK was lost
  node.link.queue(dataFrame(image, 1024, 6));  // ahead of 512
  node.link.queue(frame(FrameType::Finish, 7));  // before all data
  node.session().run(0);
  const auto r = node.link.takeReplies();
  ASSERT_EQ(r.size(), 8u);
  EXPECT_EQ(parseRefusal(r[1].payload), (Refusal{RefusalReason::NoHeaderAccepted, 0}));
  EXPECT_EQ(r[2].type, FrameType::Accept);
  EXPECT_EQ(r[5].type, FrameType::Ack);
  EXPECT_EQ(offsetIn(r[5]), 512u);
  EXPECT_EQ(r[5].sequence, 5);
  EXPECT_EQ(parseRefusal(r[6].payload), (Refusal{RefusalReason::DataOutOfOrder, 512}));
  EXPECT_EQ(parseRefusal(r[7].payload), (Refusal{RefusalReason::DataOutOfOrder, 512}));
  EXPECT_EQ(node.flash.programs(), 2u);
  EXPECT_TRUE(node.flash.faults().empty());
}

TEST(UpdateSession, RefusesChunksThatBreakTheChunkRules) {
  Node node;
  const std::vector<uint8_t> image = sampleImage();
  node.link.queue(headerFrame(signImageHeader(unsignedHeader(), image, node.key)));
  std::vector<uint8_t> shortChunk(4 + 100, 0);  // not the last, yet short
  node.link.queue(frame(FrameType::Data, 2, shortChunk));
  std::vector<uint8_t> offPage(4 + 256, 0);
  storeLe32(offPage.data(), 10);
  node.link.queue(frame(FrameType::Data, 3, offPage));
  node.link.queue(frame(static_cast<FrameType>(0x44), 4));
  std::vector<uint8_t> spoiled = frame(FrameType::Finish, 5);
  spoiled.back() ^= 1;
  node.link.queue(spoiled);
  node.session().run(0);
  const auto r = node.link.takeReplies();
  ASSERT_EQ(r.size(), 6u);
  for (size_t i = 2; i < 6; ++i) {
    EXPECT_EQ(parseRefusal(r[i].payload), (Refusal{RefusalReason::BadFrame, 0})) << i;
  }
  EXPECT_EQ(node.flash.programs(), 0u);
}

TEST(UpdateSession, ResumesAfterADroppedLinkAndAfterIdleWithTheSameHeader) {
  for (const bool drop : {true, false}) {
    Node node;
    const std::vector<uint8_t> image = sampleImage();
    const ImageHeader header = signImageHeader(unsignedHeader(), image, node.key);
    node.link.queue(headerFrame(header));
    for (uint32_t at = 0; at < 5 * 256; at += 256) node.link.queue(dataFrame(image, at, 2));
    if (drop) node.link.queueDrop();
    EXPECT_EQ(node.session().run(0), drop ? SessionEnd::LinkDropped : SessionEnd::Idle);
    EXPECT_EQ(node.session().heldBytes(), 1280u);
    node.link.takeReplies();
    const size_t opsBefore = node.flash.journal().size();

    node.link.reconnect();
    node.link.queue(headerFrame(header, 9));
    node.queueData(image, 1280);
    node.link.queue(frame(FrameType::Finish, 10));
    node.link.queue(frame(FrameType::Leave, 11));
    EXPECT_EQ(node.session().run(8), SessionEnd::Left);
    const auto r = node.link.takeReplies();
    const HelloReply hello = *parseHelloReply(r[0].payload);
    EXPECT_EQ(hello.heldBytes, 1280u);
    EXPECT_EQ(hello.heldImageHash, header.imageHash);
    EXPECT_EQ(r[1].type, FrameType::Accept);
    EXPECT_EQ(offsetIn(r[1]), 1280u);
    EXPECT_EQ(r[r.size() - 2].type, FrameType::Done);
    // The resume erased nothing it had written: the first new operation programs offset 1280.
    ASSERT_GT(node.flash.journal().size(), opsBefore);
    EXPECT_EQ(node.flash.journal()[opsBefore].kind, FakeFlash::Operation::Kind::Program);
    EXPECT_EQ(node.flash.journal()[opsBefore].offset, kSlotB + 0x1000 + 1280);
    EXPECT_TRUE(node.flash.faults().empty());
    EXPECT_TRUE(node.slotB().whole);
  }
}

TEST(UpdateSession, ImageNotMatchingItsHashLeavesTheSlotNotWholeAndCanBeSentAgain) {
  Node node;
  const std::vector<uint8_t> image = sampleImage();
  const ImageHeader header = signImageHeader(unsignedHeader(), image, node.key);
  std::vector<uint8_t> tampered = image;
  tampered[5000] ^= 0x01;
  node.link.queue(headerFrame(header));
  node.queueData(tampered);
  node.link.queue(frame(FrameType::Finish, 90));
  node.link.queue(frame(FrameType::Start, 91));
  node.session().run(0);
  auto r = node.link.takeReplies();
  ASSERT_GE(r.size(), 2u);
  EXPECT_EQ(parseRefusal(r[r.size() - 2].payload), (Refusal{RefusalReason::ImageHashMismatch, 0}));
  EXPECT_EQ(parseRefusal(r.back().payload)->reason, RefusalReason::NoHeaderAccepted);  // no START
  EXPECT_FALSE(node.slotB().whole);
  for (const auto& op : node.flash.journal()) {
    EXPECT_FALSE(op.kind == FakeFlash::Operation::Kind::Program && op.offset == kSlotB)
        << "header page programmed";
  }

  // Sent again whole, it installs over what was there without a fault.
  node.link.queue(headerFrame(header));
  node.queueData(image);
  node.link.queue(frame(FrameType::Finish, 92));
  node.link.queue(frame(FrameType::Finish, 93));  // its DONE lost: the same answer, no write
  node.session().run(0);
  r = node.link.takeReplies();
  EXPECT_EQ(r[1].type, FrameType::Accept);
  EXPECT_EQ(offsetIn(r[1]), 0u);
  EXPECT_EQ(r[r.size() - 2].type, FrameType::Done);
  EXPECT_EQ(r.back().type, FrameType::Done);
  EXPECT_TRUE(node.flash.faults().empty()) << node.flash.faults().front();
  EXPECT_TRUE(node.slotB().whole);
}

TEST(UpdateSession, AFailingFlashIsReportedAndTheTransferStartsOver) {
  struct Case {
    const char* what;
    size_t succeeding;  // flash operations before the one that fails
    size_t refusedReply;
  };
  // Erase of the head sector; then the first sector's erase, its first page.
  const Case cases[] = {{"the head sector's erase", 0, 1}, {"a sector's erase", 1, 2},
                        {"a page program", 2, 2}};
  const std::vector<uint8_t> image = sampleImage();
  for (const Case& c : cases) {
    Node node;
    node.link.queue(headerFrame(signImageHeader(unsignedHeader(), image, node.key)));
    node.link.queue(dataFrame(image, 0, 2));
    node.link.queue(dataFrame(image, 256, 3));
    node.flash.failOperationAfter(c.succeeding);
    node.session().run(0);
    const auto r = node.link.takeReplies();
    ASSERT_GT(r.size(), c.refusedReply + 1) << c.what;
    EXPECT_EQ(parseRefusal(r[c.refusedReply].payload), (Refusal{RefusalReason::FlashFailed, 0}))
        << c.what;
    // Nothing is held after a failure: what follows needs a header again.
    EXPECT_EQ(parseRefusal(r[c.refusedReply + 1].payload)->reason, RefusalReason::NoHeaderAccepted)
        << c.what;
    EXPECT_EQ(node.session().heldBytes(), 0u) << c.what;
    EXPECT_TRUE(node.flash.faults().empty()) << c.what;
  }
}

}  // namespace
