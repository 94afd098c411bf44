// The boot stage's choice of slot, and what it reads from a slot to make it.
#include "slot_choice.h"

#include <gtest/gtest.h>

#include "fake_flash.h"
#include "slot_inspection.h"
#include "sodium_crypto.h"
#include "test_signing.h"
#include "update/slot_pages.h"
#include "warm_start.h"

namespace {

using namespace orvane::update;

constexpr SlotFacts kNone{};
SlotFacts fresh(uint32_t seq) {
  return {true, false, false, seq};
}
SlotFacts confirmed(uint32_t seq) {
  return {true, true, true, seq};
}
SlotFacts onTrial(uint32_t seq) {
  return {true, true, false, seq};
}

TEST(BootSlotChoice, Table) {
  struct Case {
    const char* what;
    SlotFacts a, b;
    BootChoice expected;
  };
  const Case cases[] = {
      {"a new image starts on trial", confirmed(1), fresh(2), {BootTarget::SlotB, true}},
      {"a confirmed new image stays", confirmed(1), confirmed(2), {BootTarget::SlotB, false}},
      {"tried and never confirmed: back to the other",
       confirmed(1),
       onTrial(2),
       {BootTarget::SlotA, false}},
      {"the same the other way round", onTrial(3), confirmed(2), {BootTarget::SlotB, false}},
      {"both tried and unconfirmed: the newer install",
       onTrial(1),
       onTrial(2),
       {BootTarget::SlotB, false}},
      {"an older install confirmed is not replaced by an older sequence",
       confirmed(5),
       confirmed(4),
       {BootTarget::SlotA, false}},
      {"the install sequence decides, not the slot",
       fresh(7),
       confirmed(6),
       {BootTarget::SlotA, true}},
      // A deliberate downgrade is installed with a higher sequence, like any other install.
      {"a downgrade installed last wins", confirmed(8), fresh(9), {BootTarget::SlotB, true}},
      {"a UF2 (confirmed, not tried, slot B erased)",
       {true, false, true, 1},
       kNone,
       {BootTarget::SlotA, true}},
      {"only slot B whole", kNone, onTrial(2), {BootTarget::SlotB, false}},
      {"a slot not whole is never started",
       {false, false, true, 9},
       confirmed(1),
       {BootTarget::SlotB, false}},
      {"none whole: USB boot", kNone, kNone, {BootTarget::UsbBoot, false}},
      {"equal sequences go to slot A", confirmed(3), confirmed(3), {BootTarget::SlotA, false}},
  };
  for (const Case& c : cases) EXPECT_EQ(chooseBootSlot(c.a, c.b), c.expected) << c.what;
}

constexpr uint32_t kFlash = 2 * 1024 * 1024;
constexpr uint32_t kSlotB = 0x100000;

struct SlotFixture {
  SlotFixture() {
    const auto key = test_support::testSigningKey(1);
    image.resize(5000);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 3);
    ImageHeader h;
    h.version = makeVersion(1, 0, 0);
    h.slotOffset = kSlotB;
    h.boardName = makeName("pico_w");
    h.imageName = makeName("Orvane");
    header = test_support::signImageHeader(h, image, key);
  }
  // The slot as an install leaves it, with the bytes given for the header.
  void install(const ImageHeaderBytes& headerBytes, uint32_t sequence = 3) {
    const FlashPage page = makeHeaderPage(headerBytes, sequence);
    flash.place(kSlotB, page);
    flash.place(kSlotB + kImageOffsetInSlot, image);
  }
  SlotFacts inspect() {
    SodiumSha256 sha;
    return inspectSlot(flash, sha, {kSlotB, kFlash, makeName("pico_w"), makeName("Orvane")});
  }

  test_support::FakeFlash flash{kFlash};
  std::vector<uint8_t> image;
  ImageHeader header;
};

TEST(SlotInspection, AWholeSlotWithItsTrialAndConfirmPages) {
  SlotFixture s;
  s.install(serializeImageHeader(s.header), 3);
  EXPECT_EQ(s.inspect(), (SlotFacts{true, false, false, 3}));
  const FlashPage trial = makeTrialPage();
  s.flash.place(kSlotB + kTrialPageOffset, trial);
  EXPECT_EQ(s.inspect(), (SlotFacts{true, true, false, 3}));
  const FlashPage confirm = makeConfirmPage(s.header.imageHash);
  s.flash.place(kSlotB + kConfirmPageOffset, confirm);
  EXPECT_EQ(s.inspect(), (SlotFacts{true, true, true, 3}));
}

TEST(SlotInspection, NotWholeTable) {
  struct Case {
    const char* what;
    void (*spoil)(SlotFixture&);
  };
  const Case cases[] = {
      {"erased", [](SlotFixture&) {}},
      {"an image byte changed",
       [](SlotFixture& s) {
         s.image[4999] ^= 1;
         s.install(serializeImageHeader(s.header));
       }},
      {"the image cut short (its last page erased)",
       [](SlotFixture& s) {
         s.install(serializeImageHeader(s.header));
         s.flash.eraseSector(kSlotB + kImageOffsetInSlot + 4096);
       }},
      {"another board",
       [](SlotFixture& s) {
         ImageHeader h = s.header;
         h.boardName = makeName("pico");
         s.install(serializeImageHeader(h));
       }},
      {"another image",
       [](SlotFixture& s) {
         ImageHeader h = s.header;
         h.imageName = makeName("Orvane_I2C1");
         s.install(serializeImageHeader(h));
       }},
      {"linked for the other slot",
       [](SlotFixture& s) {
         ImageHeader h = s.header;
         h.slotOffset = kSlotAOffset;
         s.install(serializeImageHeader(h));
       }},
      {"format 2",
       [](SlotFixture& s) {
         ImageHeader h = s.header;
         h.format = 2;
         s.install(serializeImageHeader(h));
       }},
      {"a size beyond the slot",
       [](SlotFixture& s) {
         ImageHeader h = s.header;
         h.imageSize = largestImage(kFlash) + 1;
         s.install(serializeImageHeader(h));
       }},
      {"the install record's CRC broken",
       [](SlotFixture& s) {
         FlashPage page = makeHeaderPage(serializeImageHeader(s.header), 3);
         page[153] ^= 1;
         s.flash.place(kSlotB, page);
         s.flash.place(kSlotB + kImageOffsetInSlot, s.image);
       }},
  };
  for (const Case& c : cases) {
    SlotFixture s;
    c.spoil(s);
    EXPECT_FALSE(s.inspect().whole) << c.what;
    EXPECT_TRUE(s.flash.faults().empty()) << c.what;
  }
}

// Counts the image bytes hashed, as the boot stage's start-up time goes with them.
class CountingSha256 final : public Sha256 {
 public:
  void start() override { inner_.start(); }
  void add(std::span<const uint8_t> bytes) override {
    hashed += bytes.size();
    inner_.add(bytes);
  }
  ImageHash finish() override { return inner_.finish(); }
  size_t hashed = 0;

 private:
  SodiumSha256 inner_;
};

// Both slots installed, each with an image of its own size, so the bytes hashed tell which.
struct TwoSlots {
  TwoSlots() {
    const auto key = test_support::testSigningKey(1);
    for (const uint32_t slot : {kSlotAOffset, kSlotB}) {
      std::vector<uint8_t>& bytes = slot == kSlotAOffset ? imageA : imageB;
      bytes.resize(slot == kSlotAOffset ? 5000 : 7000);
      for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + slot);
      ImageHeader h;
      h.version = makeVersion(1, 0, 0);
      h.slotOffset = slot;
      h.boardName = makeName("pico_w");
      h.imageName = makeName("Orvane");
      (slot == kSlotAOffset ? headerA : headerB) = test_support::signImageHeader(h, bytes, key);
    }
  }
  void install(uint32_t slot, uint32_t sequence, bool confirmedToo) {
    const bool isA = slot == kSlotAOffset;
    const ImageHeader& h = isA ? headerA : headerB;
    const FlashPage page = makeHeaderPage(serializeImageHeader(h), sequence);
    flash.place(slot, page);
    flash.place(slot + kImageOffsetInSlot, isA ? imageA : imageB);
    const FlashPage trial = makeTrialPage();
    flash.place(slot + kTrialPageOffset, trial);
    if (confirmedToo) {
      const FlashPage confirm = makeConfirmPage(h.imageHash);
      flash.place(slot + kConfirmPageOffset, confirm);
    }
  }
  void spoilImage(uint32_t slot) {
    std::vector<uint8_t> bytes = slot == kSlotAOffset ? imageA : imageB;
    bytes[100] ^= 1;
    flash.eraseSector(slot + kImageOffsetInSlot);
    flash.eraseSector(slot + kImageOffsetInSlot + 4096);
    flash.place(slot + kImageOffsetInSlot, bytes);
  }
  SlotStart start(CountingSha256& sha, StartCause cause, const WarmRecordWords& record) {
    return chooseSlotToStart(
        flash, sha, {kSlotAOffset, kFlash, makeName("pico_w"), makeName("Orvane")},
        {kSlotB, kFlash, makeName("pico_w"), makeName("Orvane")}, cause, record);
  }
  uint32_t pageCrc(uint32_t slot) {
    FlashPage page{};
    flash.read(slot, page);
    return headerPageCrc(page);
  }
  BootChoice choose(CountingSha256& sha) {
    return chooseWholeSlot(flash, sha,
                           {kSlotAOffset, kFlash, makeName("pico_w"), makeName("Orvane")},
                           {kSlotB, kFlash, makeName("pico_w"), makeName("Orvane")});
  }

  test_support::FakeFlash flash{kFlash};
  std::vector<uint8_t> imageA;
  std::vector<uint8_t> imageB;
  ImageHeader headerA;
  ImageHeader headerB;
};

TEST(BootSlotChoice, HashesOnlyTheSlotItStartsAndFallsBackPastABrokenImage) {
  struct Case {
    const char* what;
    void (*arrange)(TwoSlots&);
    BootTarget target;
    size_t hashed;
  };
  const Case cases[] = {
      {"both whole: the newer hashed alone",
       [](TwoSlots& s) {
         s.install(kSlotAOffset, 1, true);
         s.install(kSlotB, 2, true);
       },
       BootTarget::SlotB, 7000},
      {"the newer's image broken: the other one, both hashed",
       [](TwoSlots& s) {
         s.install(kSlotAOffset, 1, true);
         s.install(kSlotB, 2, true);
         s.spoilImage(kSlotB);
       },
       BootTarget::SlotA, 7000 + 5000},
      {"only one whole header: that one hashed",
       [](TwoSlots& s) { s.install(kSlotAOffset, 1, true); }, BootTarget::SlotA, 5000},
      {"the one header's image broken: USB boot",
       [](TwoSlots& s) {
         s.install(kSlotAOffset, 1, true);
         s.spoilImage(kSlotAOffset);
       },
       BootTarget::UsbBoot, 5000},
      {"nothing installed: nothing hashed", [](TwoSlots&) {}, BootTarget::UsbBoot, 0},
  };
  for (const Case& c : cases) {
    TwoSlots s;
    c.arrange(s);
    CountingSha256 sha;
    EXPECT_EQ(s.choose(sha).target, c.target) << c.what;
    EXPECT_EQ(sha.hashed, c.hashed) << c.what;
  }
}

TEST(WarmStart, StartCauseFromTheResetRegisters) {
  // hadPowerOn, hadRunPin, hadDebugReset, watchdogReason
  EXPECT_EQ(startCauseOf(true, false, false, false), StartCause::PowerUp);
  EXPECT_EQ(startCauseOf(true, false, false, true), StartCause::WatchdogRestart);
  EXPECT_EQ(startCauseOf(false, true, false, true), StartCause::WatchdogRestart);
  EXPECT_EQ(startCauseOf(false, true, false, false), StartCause::ResetPin);
  EXPECT_EQ(startCauseOf(false, false, true, false), StartCause::DebugReset);
  EXPECT_EQ(startCauseOf(false, false, false, false), StartCause::PowerUp);
}

TEST(WarmStart, RecordRoundTripsAndRefusesAnyChangedBit) {
  const WarmRecord record{kSlotB, 0x12345678u, 4};
  const WarmRecordWords words = encodeWarmRecord(record);
  EXPECT_EQ(decodeWarmRecord(words), record);
  for (size_t word = 0; word < kWarmRecordWords; ++word) {
    for (int bit = 0; bit < 32; bit += 7) {
      WarmRecordWords spoilt = words;
      spoilt[word] ^= 1u << bit;
      EXPECT_FALSE(decodeWarmRecord(spoilt)) << "word " << word << " bit " << bit;
    }
  }
  EXPECT_FALSE(decodeWarmRecord(WarmRecordWords{}));
}

TEST(WarmStart, SkipsTheHashOnlyAfterAWatchdogRestartWithTheSameSlotAndPage) {
  constexpr uint32_t kCrc = 0xCAFEF00Du;
  const WarmRecordWords good = encodeWarmRecord({kSlotB, kCrc, 0});
  WarmRecordWords corrupt = good;
  corrupt[3] ^= 0x100;
  struct Case {
    const char* what;
    StartCause cause;
    WarmRecordWords record;
    uint32_t slot;
    uint32_t crc;
    bool skip;
  };
  const Case cases[] = {
      {"watchdog, record intact", StartCause::WatchdogRestart, good, kSlotB, kCrc, true},
      {"power-up: SRAM is undefined", StartCause::PowerUp, good, kSlotB, kCrc, false},
      {"RUN pin: flash may have been written over SWD or the ROM's drive", StartCause::ResetPin,
       good, kSlotB, kCrc, false},
      {"debug reset", StartCause::DebugReset, good, kSlotB, kCrc, false},
      {"watchdog, record corrupt", StartCause::WatchdogRestart, corrupt, kSlotB, kCrc, false},
      {"watchdog, no record", StartCause::WatchdogRestart, WarmRecordWords{}, kSlotB, kCrc, false},
      {"watchdog, the record names the other slot", StartCause::WatchdogRestart, good, kSlotAOffset,
       kCrc, false},
      {"watchdog, the header page changed", StartCause::WatchdogRestart, good, kSlotB, kCrc ^ 1,
       false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(imageHashMayBeSkipped(c.cause, c.record, c.slot, c.crc), c.skip) << c.what;
  }
}

TEST(WarmStart, ChoiceHashesUnlessTheRecordVouchesForTheSlotItLandsOn) {
  struct Case {
    const char* what;
    void (*change)(TwoSlots&);  // after the record was taken
    StartCause cause;
    BootTarget target;
    size_t hashed;
  };
  const Case cases[] = {
      {"watchdog restart, nothing changed: not hashed", [](TwoSlots&) {},
       StartCause::WatchdogRestart, BootTarget::SlotB, 0},
      {"power-up, nothing changed: hashed", [](TwoSlots&) {}, StartCause::PowerUp,
       BootTarget::SlotB, 7000},
      {"slot B's header page rewritten (another install sequence): hashed",
       [](TwoSlots& s) {
         s.flash.eraseSector(kSlotB);
         s.install(kSlotB, 3, true);
       },
       StartCause::WatchdogRestart, BootTarget::SlotB, 7000},
      {"slot A installed newer: the choice moves, A hashed",
       [](TwoSlots& s) {
         s.flash.eraseSector(kSlotAOffset);
         s.install(kSlotAOffset, 3, true);
       },
       StartCause::WatchdogRestart, BootTarget::SlotA, 5000},
  };
  for (const Case& c : cases) {
    TwoSlots s;
    s.install(kSlotAOffset, 1, true);
    s.install(kSlotB, 2, true);
    const WarmRecordWords record = encodeWarmRecord({kSlotB, s.pageCrc(kSlotB), 0});
    c.change(s);
    CountingSha256 sha;
    const SlotStart start = s.start(sha, c.cause, record);
    EXPECT_EQ(start.choice.target, c.target) << c.what;
    EXPECT_EQ(sha.hashed, c.hashed) << c.what;
    EXPECT_EQ(start.hashed, c.hashed != 0) << c.what;
    EXPECT_EQ(start.headerPageCrc, s.pageCrc(c.target == BootTarget::SlotA ? kSlotAOffset : kSlotB))
        << c.what;
  }
}

}  // namespace
