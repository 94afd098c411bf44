// The update's byte layouts, held against fixed bytes where the layout is the point and round
// tripped where the fields are.
#include <gtest/gtest.h>

#include <memory>
#include <string_view>
#include <vector>

#include "update/crc32.h"
#include "update/frame.h"
#include "update/image_header.h"
#include "update/messages.h"
#include "update/slot_pages.h"
#include "update/update_file.h"

namespace {

using namespace orvane::update;

std::span<const uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST(Crc32, MatchesZlibCheckValues) {
  struct Case {
    std::string_view text;
    uint32_t crc;
  };
  const Case cases[] = {
      {"", 0x00000000u},
      {"a", 0xE8B7BE43u},
      {"123456789", 0xCBF43926u},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(crc32(bytesOf(c.text)), c.crc) << c.text;
    Crc32 pieces;  // byte by byte gives the same as all at once
    for (const uint8_t b : bytesOf(c.text)) pieces.add(b);
    EXPECT_EQ(pieces.value(), c.crc) << c.text;
  }
}

ImageHeader sampleHeader() {
  ImageHeader h;
  h.flags = kDowngradeFlag;
  h.version = makeVersion(1, 2, 3);
  h.slotOffset = 0x100000;
  h.imageSize = 0x12345;
  h.boardName = makeName("pico_w");
  h.imageName = makeName("Orvane_I2C1");
  for (size_t i = 0; i < h.imageHash.size(); ++i) h.imageHash[i] = static_cast<uint8_t>(0xA0 + i);
  for (size_t i = 0; i < h.signature.size(); ++i) h.signature[i] = static_cast<uint8_t>(i);
  return h;
}

TEST(ImageHeader, FieldsSitAtTheirOffsetsLittleEndian) {
  const ImageHeaderBytes b = serializeImageHeader(sampleHeader());
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(b.data()), 8), "ORVIMAGE");
  const std::vector<uint8_t> fixed(b.begin() + 8, b.begin() + 24);
  EXPECT_EQ(fixed, (std::vector<uint8_t>{0x01, 0x00, 0x01, 0x00, 0x03, 0x02, 0x01, 0x00, 0x00,
                                         0x00, 0x10, 0x00, 0x45, 0x23, 0x01, 0x00}));
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(&b[24]), 16),
            std::string_view("pico_w\0\0\0\0\0\0\0\0\0\0", 16));
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(&b[40]), 16),
            std::string_view("Orvane_I2C1\0\0\0\0\0", 16));
  EXPECT_EQ(b[56], 0xA0);
  EXPECT_EQ(b[87], 0xA0 + 31);
  EXPECT_EQ(b[88], 0);
  EXPECT_EQ(b[151], 63);
}

TEST(ImageHeader, RoundTripsAndRefusesWhatIsNoHeader) {
  const ImageHeaderBytes b = serializeImageHeader(sampleHeader());
  EXPECT_EQ(parseImageHeader(b), sampleHeader());
  EXPECT_FALSE(parseImageHeader(std::span<const uint8_t>(b.data(), b.size() - 1)));
  ImageHeaderBytes wrongMagic = b;
  wrongMagic[7] = 'F';
  EXPECT_FALSE(parseImageHeader(wrongMagic));
}

TEST(HeaderPage, CarriesHeaderSequenceAndCrcThenErasedBytes) {
  const ImageHeaderBytes header = serializeImageHeader(sampleHeader());
  const FlashPage page = makeHeaderPage(header, 7);
  EXPECT_TRUE(std::equal(header.begin(), header.end(), page.begin()));
  EXPECT_EQ(loadLe32(&page[152]), 7u);
  EXPECT_EQ(loadLe32(&page[156]), crc32(std::span<const uint8_t>(page.data(), 156)));
  for (size_t i = 160; i < page.size(); ++i) ASSERT_EQ(page[i], 0xFF) << i;
  EXPECT_EQ(installSequenceOf(page), 7u);
}

TEST(HeaderPage, AnyChangedBitBeforeTheCrcVoidsTheRecord) {
  const FlashPage good = makeHeaderPage(serializeImageHeader(sampleHeader()), 3);
  for (const size_t at : {size_t{0}, size_t{20}, size_t{100}, size_t{152}, size_t{155}, size_t{156},
                          size_t{159}}) {
    FlashPage page = good;
    page[at] ^= 0x10;
    EXPECT_FALSE(installSequenceOf(page)) << at;
  }
  FlashPage erased;
  erased.fill(0xFF);
  EXPECT_FALSE(installSequenceOf(erased));
}

TEST(TrialPage, TriedOnceAnyBitIsCleared) {
  FlashPage page;
  page.fill(0xFF);
  EXPECT_FALSE(trialPageSaysTried(page));
  page[255] = 0xFE;  // a page cut while being programmed
  EXPECT_TRUE(trialPageSaysTried(page));
  EXPECT_TRUE(trialPageSaysTried(makeTrialPage()));
}

TEST(ConfirmPage, ConfirmsOnlyTheExactRecordForThisImage) {
  ImageHash hash{};
  for (size_t i = 0; i < hash.size(); ++i) hash[i] = static_cast<uint8_t>(i * 7 + 1);
  const FlashPage good = makeConfirmPage(hash);
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(good.data()), 8), "ORVOKAY1");
  EXPECT_EQ(good[8], hash[0]);
  EXPECT_EQ(good[11], hash[3]);
  EXPECT_EQ(loadLe32(&good[12]), crc32(std::span<const uint8_t>(good.data(), 12)));
  EXPECT_TRUE(confirmPageConfirms(good, hash));

  struct Case {
    const char* what;
    size_t at;
  };
  const Case spoiled[] = {{"magic", 0}, {"magic end", 7}, {"hash", 9}, {"crc", 12}, {"crc end", 15}};
  for (const Case& c : spoiled) {
    FlashPage page = good;
    page[c.at] ^= 0x01;
    EXPECT_FALSE(confirmPageConfirms(page, hash)) << c.what;
  }
  ImageHash other = hash;
  other[2] ^= 0x80;
  EXPECT_FALSE(confirmPageConfirms(good, other)) << "another image's record";
  FlashPage erased;
  erased.fill(0xFF);
  EXPECT_FALSE(confirmPageConfirms(erased, hash));
}

std::vector<uint8_t> frameOf(FrameType type, uint8_t seq, std::span<const uint8_t> payload) {
  std::vector<uint8_t> out(payload.size() + kFrameOverhead);
  EXPECT_EQ(encodeFrame(type, seq, payload, out), out.size());
  return out;
}

TEST(Frame, EncodesPreambleHeadPayloadAndCrc) {
  const uint8_t payload[] = {0xAA, 0xBB};
  const std::vector<uint8_t> f = frameOf(FrameType::Ack, 0x42, payload);
  const std::vector<uint8_t> head(f.begin(), f.begin() + 10);
  EXPECT_EQ(head, (std::vector<uint8_t>{0x00, 0xF0, 0x4F, 0x55, 0x83, 0x42, 0x02, 0x00, 0xAA, 0xBB}));
  EXPECT_EQ(loadLe32(&f[10]), crc32(std::span<const uint8_t>(&f[4], 6)));

  std::vector<uint8_t> tooLong(kMaxFramePayload + 1);
  std::vector<uint8_t> out(kMaxFrameSize + 8);
  EXPECT_EQ(encodeFrame(FrameType::Data, 0, tooLong, out), 0u);
  std::vector<uint8_t> small(11);
  EXPECT_EQ(encodeFrame(FrameType::Ack, 0, payload, small), 0u);
}

using Step = FrameDecoder::Step;

// Feeds every byte and returns the step after each.
std::vector<Step> feedAll(FrameDecoder& decoder, std::span<const uint8_t> bytes) {
  std::vector<Step> steps;
  for (const uint8_t b : bytes) steps.push_back(decoder.feed(b));
  return steps;
}

TEST(FrameDecoder, SaysPrefixUntilTheLastByteOfAGoodFrame) {
  struct Case {
    const char* what;
    size_t payloadSize;
  };
  const Case cases[] = {{"empty", 0}, {"one byte", 1}, {"a chunk", 260}, {"largest", 512}};
  for (const Case& c : cases) {
    std::vector<uint8_t> payload(c.payloadSize);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 13);
    const std::vector<uint8_t> f = frameOf(FrameType::Data, 9, payload);
    auto decoder = std::make_unique<FrameDecoder>();
    const std::vector<Step> steps = feedAll(*decoder, f);
    for (size_t i = 0; i + 1 < steps.size(); ++i) ASSERT_EQ(steps[i], Step::Prefix) << c.what << i;
    ASSERT_EQ(steps.back(), Step::Complete) << c.what;
    EXPECT_EQ(decoder->frame().type, 0x03);
    EXPECT_EQ(decoder->frame().sequence, 9);
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), decoder->frame().payload.begin(),
                           decoder->frame().payload.end()))
        << c.what;
  }
}

TEST(FrameDecoder, TellsNoiseBadCrcAndOverlongFramesAndFindsTheNextFrame) {
  const std::vector<uint8_t> good = frameOf(FrameType::Finish, 1, {});
  struct Case {
    const char* what;
    std::vector<uint8_t> before;
    Step expectedLastOfBefore;
  };
  std::vector<uint8_t> badCrc = good;
  badCrc.back() ^= 0x01;
  std::vector<uint8_t> overlong = {0x00, 0xF0, 0x4F, 0x55, 0x03, 0x00, 0x01, 0x02};  // 513
  std::vector<uint8_t> wrongPreamble = {0x00, 0xF0, 0x4F, 0x56};
  const Case cases[] = {
      {"a bad CRC", badCrc, Step::BadCrc},
      {"a length above 512", overlong, Step::TooLong},
      {"a wrong preamble byte", wrongPreamble, Step::NotAFrame},
      {"ordinary text", {'1', '2'}, Step::NotAFrame},
  };
  for (const Case& c : cases) {
    FrameDecoder decoder;
    const std::vector<Step> steps = feedAll(decoder, c.before);
    EXPECT_EQ(steps.back(), c.expectedLastOfBefore) << c.what;
    const std::vector<Step> after = feedAll(decoder, good);
    EXPECT_EQ(after.back(), Step::Complete) << c.what;
  }
  // A lone 0x00 before the frame: the frame's own 0x00 breaks the first start and begins the
  // real one.
  FrameDecoder decoder;
  std::vector<uint8_t> bytes = {0x00};
  bytes.insert(bytes.end(), good.begin(), good.end());
  const std::vector<Step> steps = feedAll(decoder, bytes);
  EXPECT_EQ(steps[1], Step::NotAFrame);
  EXPECT_EQ(steps.back(), Step::Complete);
}

TEST(FrameDecoder, KnowsWhenItIsMidFrame) {
  FrameDecoder decoder;
  EXPECT_FALSE(decoder.midFrame());
  decoder.feed(0x00);
  EXPECT_TRUE(decoder.midFrame());
  decoder.reset();
  EXPECT_FALSE(decoder.midFrame());
}

std::vector<uint8_t> helloFrame(uint8_t seq) { return frameOf(FrameType::Hello, seq, kHelloPayload); }

TEST(HelloMatcher, MatchesAWholeHelloOfAnySequence) {
  for (const uint8_t seq : {0x00, 0x01, 0x7F, 0xFF}) {
    HelloMatcher matcher;
    const std::vector<uint8_t> f = helloFrame(seq);
    for (size_t i = 0; i + 1 < f.size(); ++i)
      ASSERT_EQ(matcher.feed(f[i]), HelloMatcher::Step::Prefix) << int(seq) << " " << i;
    EXPECT_EQ(matcher.feed(f.back()), HelloMatcher::Step::Hello);
    EXPECT_EQ(matcher.sequence(), seq);
  }
}

TEST(HelloMatcher, EndsTheMatchAtTheFirstByteThatDiffers) {
  const std::vector<uint8_t> f = helloFrame(5);
  for (size_t at = 0; at < f.size(); ++at) {
    if (at == 5) continue;  // the sequence may be anything
    std::vector<uint8_t> spoiled = f;
    spoiled[at] ^= 0x20;
    HelloMatcher matcher;
    for (size_t i = 0; i < at; ++i) ASSERT_EQ(matcher.feed(spoiled[i]), HelloMatcher::Step::Prefix);
    EXPECT_EQ(matcher.feed(spoiled[at]), HelloMatcher::Step::NoMatch) << at;
  }
  // Another request type with a good frame around it is no HELLO either.
  const std::vector<uint8_t> leave = frameOf(FrameType::Leave, 5, {});
  HelloMatcher matcher;
  for (size_t i = 0; i < 4; ++i) ASSERT_EQ(matcher.feed(leave[i]), HelloMatcher::Step::Prefix);
  EXPECT_EQ(matcher.feed(leave[4]), HelloMatcher::Step::NoMatch);
}

TEST(Messages, HelloReplyHasTheLayoutAPeerReads) {
  HelloReply r;
  r.runningVersion = makeVersion(0, 1, 0);
  r.runningSlotOffset = 0x10000;
  r.freeSlotOffset = 0x100000;
  r.boardName = makeName("pico_w");
  r.imageName = makeName("Orvane");
  r.heldBytes = 512;
  r.heldImageHash.fill(0x5A);
  const HelloReplyBytes b = serializeHelloReply(r);
  EXPECT_EQ(b.size(), 84u);
  EXPECT_EQ(loadLe16(&b[0]), 1u);
  EXPECT_EQ(loadLe32(&b[2]), 0x000100u);
  EXPECT_EQ(loadLe32(&b[6]), 0x10000u);
  EXPECT_EQ(loadLe32(&b[10]), 0x100000u);
  EXPECT_EQ(b[14], 'p');
  EXPECT_EQ(b[30], 'O');
  EXPECT_EQ(loadLe16(&b[46]), 256u);
  EXPECT_EQ(loadLe32(&b[48]), 512u);
  EXPECT_EQ(b[52], 0x5A);
  EXPECT_EQ(b[83], 0x5A);
  EXPECT_EQ(parseHelloReply(b), r);
  EXPECT_FALSE(parseHelloReply(std::span<const uint8_t>(b.data(), 83)));
}

TEST(Messages, OffsetAndRefusalRoundTrip) {
  EXPECT_EQ(parseOffset(serializeOffset(0x01020304)), 0x01020304u);
  EXPECT_FALSE(parseOffset(std::span<const uint8_t>(serializeOffset(1).data(), 3)));
  const Refusal r{RefusalReason::DataOutOfOrder, 768};
  const RefusalBytes b = serializeRefusal(r);
  EXPECT_EQ(b[0], 9);
  EXPECT_EQ(loadLe32(&b[1]), 768u);
  EXPECT_EQ(parseRefusal(b), r);
}

TEST(Messages, DataChunkRules) {
  struct Case {
    const char* what;
    uint32_t offset;
    size_t size;
    bool valid;
  };
  const Case cases[] = {
      {"a whole chunk", 512, 256, true},     {"a short last chunk", 256, 1, true},
      {"no bytes", 0, 0, false},             {"more than a chunk", 0, 257, false},
      {"offset off a page", 100, 256, false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> payload(4 + c.size, 0x33);
    storeLe32(payload.data(), c.offset);
    const auto chunk = parseDataChunk(payload);
    EXPECT_EQ(chunk.has_value(), c.valid) << c.what;
    std::vector<uint8_t> out(4 + 300);
    const std::vector<uint8_t> bytes(c.size, 0x33);
    EXPECT_EQ(serializeDataChunk(c.offset, bytes, out), c.valid ? 4 + c.size : 0) << c.what;
    if (chunk) {
      EXPECT_EQ(chunk->offset, c.offset);
      EXPECT_EQ(chunk->bytes.size(), c.size);
      EXPECT_TRUE(std::equal(payload.begin(), payload.end(), out.begin())) << c.what;
    }
  }
}

std::vector<uint8_t> updateFileOf(const std::vector<std::pair<ImageHeader, std::vector<uint8_t>>>& entries) {
  const UpdateFilePreamble pre = serializeUpdateFilePreamble(static_cast<uint32_t>(entries.size()));
  std::vector<uint8_t> file(pre.begin(), pre.end());
  for (const auto& [header, image] : entries) {
    const ImageHeaderBytes h = serializeImageHeader(header);
    file.insert(file.end(), h.begin(), h.end());
    file.insert(file.end(), image.begin(), image.end());
  }
  return file;
}

TEST(UpdateFile, ParsesBothEntriesAsViews) {
  ImageHeader a = sampleHeader();
  a.slotOffset = 0x10000;
  a.imageSize = 5;
  ImageHeader b = sampleHeader();
  b.imageSize = 3;
  const std::vector<uint8_t> file = updateFileOf({{a, {1, 2, 3, 4, 5}}, {b, {6, 7, 8}}});
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(file.data()), 8), "ORVUPDT1");
  const UpdateFileParse p = parseUpdateFile(file);
  ASSERT_EQ(p.error, UpdateFileError::None);
  ASSERT_EQ(p.entryCount, 2u);
  EXPECT_EQ(p.entries[0].header, a);
  EXPECT_EQ(p.entries[1].header, b);
  EXPECT_EQ(p.entries[0].headerBytes.data(), file.data() + 12);
  EXPECT_EQ(p.entries[1].image[0], 6);
  EXPECT_EQ(p.entries[1].image.size(), 3u);
}

TEST(UpdateFile, RefusesMalformedFiles) {
  ImageHeader a = sampleHeader();
  a.imageSize = 4;
  const std::vector<uint8_t> good = updateFileOf({{a, {1, 2, 3, 4}}});
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    UpdateFileError error;
  };
  std::vector<uint8_t> badMagic = good;
  badMagic[0] = 'X';
  std::vector<uint8_t> zeroEntries = good;
  storeLe32(&zeroEntries[8], 0);
  std::vector<uint8_t> threeEntries = good;
  storeLe32(&threeEntries[8], 3);
  std::vector<uint8_t> twoClaimed = good;
  storeLe32(&twoClaimed[8], 2);
  std::vector<uint8_t> shortImage(good.begin(), good.end() - 1);
  std::vector<uint8_t> trailing = good;
  trailing.push_back(0);
  std::vector<uint8_t> badHeader = good;
  badHeader[12] = 'X';
  const Case cases[] = {
      {"empty", {}, UpdateFileError::BadMagic},
      {"bad magic", badMagic, UpdateFileError::BadMagic},
      {"no entries", zeroEntries, UpdateFileError::BadEntryCount},
      {"three entries", threeEntries, UpdateFileError::BadEntryCount},
      {"a second entry missing", twoClaimed, UpdateFileError::Truncated},
      {"image cut short", shortImage, UpdateFileError::Truncated},
      {"bytes after the last entry", trailing, UpdateFileError::TrailingBytes},
      {"an entry without image magic", badHeader, UpdateFileError::BadHeader},
  };
  for (const Case& c : cases) EXPECT_EQ(parseUpdateFile(c.file).error, c.error) << c.what;
}

}  // namespace
