#include "updater/update_sender.h"

#include <poll.h>

#include <algorithm>
#include <optional>

#include "node_commands.h"
#include "update/messages.h"
#include "updater/frame_link.h"
#include "updater/refusal_reason.h"
#include "updater/update_bytes.h"

namespace orvane::monitor {
namespace {

using update::FrameType;
using Clock = std::chrono::steady_clock;

using update::HelloReply;
using update::RefusalReason;

// Every chunk but the last is this long, at offsets that are multiples of it.
constexpr uint32_t kChunk = update::kDataChunkSize;
// A node that keeps sending the sender back without taking anything new is confused.
constexpr unsigned kMostSetBacks = 8;

std::string seconds(std::chrono::milliseconds wait) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", static_cast<double>(wait.count()) / 1000);
  return text;
}

std::string typeName(uint8_t type) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", type);
  return text;
}

// A node running an image from before updates takes every byte as it comes: a HELLO must hold
// none it would carry out (a record asked for, an output switched). The sequence is the one
// free byte; the CRC follows from it.
bool harmlessToOldNodes(uint8_t sequence) {
  std::array<uint8_t, update::kHelloFrameSize> frame{};
  update::encodeFrame(FrameType::Hello, sequence, update::kHelloPayload, frame);
  return std::none_of(frame.begin(), frame.end(), [](uint8_t byte) {
    const char c = static_cast<char>(byte);
    return c == kMeasureCommand || switchOf(c).has_value();
  });
}

class Sender {
 public:
  Sender(const NodeDescription& node, const UpdateFile& file, const UpdateTiming& timing,
         int stopFd, const UpdateOutput& output)
      : node_(node), file_(file), timing_(timing), stopFd_(stopFd), output_(output) {}

  int run() {
    unsigned attempts = 0;
    for (;;) {
      progressed_ = false;
      const std::optional<int> status = connection();
      link_.reset();
      if (status) return *status;
      if (progressed_) attempts = 0;
      if (attempts == timing_.reconnects) {
        say("the link was lost (" + lost_ + ") and could not be had back in " +
            std::to_string(timing_.reconnects) + " attempts; run the update again to go on " +
            "where it stopped");
        return kUpdateNotDone;
      }
      const auto wait =
          std::min(timing_.firstBackoff * (1u << std::min(attempts, 16u)), timing_.longestBackoff);
      ++attempts;
      say("the link was lost (" + lost_ + "); opening it again in " + seconds(wait) + " (attempt " +
          std::to_string(attempts) + " of " + std::to_string(timing_.reconnects) + ")");
      pollfd stop{stopFd_, POLLIN, 0};
      if (stopFd_ >= 0 && ::poll(&stop, 1, static_cast<int>(wait.count())) > 0) {
        say("interrupted while the link was lost; the node leaves update mode by itself");
        return kUpdateNotDone;
      }
    }
  }

 private:
  enum class Exchanged { Reply, NoReply, Lost, Stopped };

  void say(const std::string& line) { output_.say(node_.link + ": " + line); }

  // One connection: open, HELLO, and as far as it goes. A final status, or nothing when the
  // link was lost and another connection may go on.
  std::optional<int> connection() {
    auto opened = Link::open(node_.address, node_.baud);
    if (const LinkFailure* failure = std::get_if<LinkFailure>(&opened)) {
      // A path that is no serial device, or bt:// where there is no Bluetooth, is a bad
      // argument, as for any run.
      if (failure->notALink) {
        say(failure->reason);
        return kUpdateBadNode;
      }
      if (!answered_) {
        say("cannot reach the node: " + failure->reason);
        return kUpdateNotDone;
      }
      lost_ = failure->reason;
      return std::nullopt;
    }
    link_.emplace(std::get<Link>(std::move(opened)), stopFd_);
    inUpdateMode_ = false;

    Reply reply;
    switch (exchange(FrameType::Hello, asText(update::kHelloPayload), reply)) {
      case Exchanged::Reply:
        break;
      case Exchanged::Stopped:
        return interrupted();
      case Exchanged::NoReply:
        if (!answered_) {
          say("no answer to the update's HELLO in " +
              seconds(timing_.replyWait * (timing_.resends + 1)) +
              ": is the node running an image that takes updates?");
          return kUpdateNotDone;
        }
        return std::nullopt;
      case Exchanged::Lost:
        if (!answered_) {
          say("the link was lost before the node answered: " + lost_);
          return kUpdateNotDone;
        }
        return std::nullopt;
    }
    // Whatever it answered, it may now be in update mode.
    inUpdateMode_ = true;
    if (reply.type != static_cast<uint8_t>(FrameType::HelloReply)) {
      return confused("answered HELLO with a frame of type " + typeName(reply.type));
    }
    const std::optional<HelloReply> hello = update::parseHelloReply(asBytes(reply.payload));
    if (!hello || hello->format != update::kUpdateProtocolFormat) {
      return confused("sent a HELLO_REPLY this program cannot read");
    }
    answered_ = true;
    if (startSent_) return afterStart(*hello);

    const UpdateEntry* entry = entryForSlot(file_, hello->freeSlotOffset);
    if (!entry) {
      std::string held;
      for (const UpdateEntry& each : file_.entries) {
        held += (held.empty() ? "" : ", ") + hexOffset(each.header.slotOffset);
      }
      say("the update file has no image for the node's free slot at " +
          hexOffset(hello->freeSlotOffset) + " (only for " + held + ")");
      return leave(kUpdateBadFile);
    }
    if (entry->header.boardName != hello->boardName) {
      say("refused here: the image is for the board " + nameText(entry->header.boardName) +
          ", the node is a " + nameText(hello->boardName));
      return leave(kUpdateRefused);
    }
    if (entry->header.imageName != hello->imageName) {
      say("refused here: the image is " + nameText(entry->header.imageName) + ", the node runs " +
          nameText(hello->imageName) + " (another image)");
      return leave(kUpdateRefused);
    }
    if (hello->largestChunk < kChunk) {
      return confused("takes chunks of at most " + std::to_string(hello->largestChunk) +
                      " bytes; this program sends " + std::to_string(kChunk));
    }
    if (entry_ != entry) {
      entry_ = entry;
      shownStep_ = 0;
      say("sending " + nameText(entry->header.imageName) + " " +
          versionText(entry->header.version) + " (" + std::to_string(entry->header.imageSize) +
          " bytes) to the slot at " + hexOffset(entry->header.slotOffset) + "; the node runs " +
          versionText(hello->runningVersion));
    }
    if (hello->heldBytes > 0 && hello->heldImageHash != entry->header.imageHash) {
      say("the node holds " + std::to_string(hello->heldBytes) +
          " bytes of another image; this one starts from the beginning");
    }
    return transfer();
  }

  // HEADER, the data from where the node is, FINISH and START.
  std::optional<int> transfer() {
    const update::ImageHeader& facts = entry_->header;
    Reply reply;
    if (const auto halt = request(FrameType::Header, entry_->headerBytes, reply))
      return halt->status;
    std::optional<uint32_t> next;
    if (reply.type == static_cast<uint8_t>(FrameType::Accept)) {
      next = update::parseOffset(asBytes(reply.payload));
    } else if (reply.type == static_cast<uint8_t>(FrameType::Refused)) {
      return refused(reply);
    }
    if (!next || !validNext(*next)) return confused("answered HEADER with " + shown(reply));
    if (*next > 0) {
      say("the node holds " + std::to_string(*next) + " of " + std::to_string(facts.imageSize) +
          " bytes of this image; going on from there");
    }

    unsigned setBacks = 0;
    while (*next < facts.imageSize) {
      const uint32_t offset = *next;
      const uint32_t length = std::min(kChunk, facts.imageSize - offset);
      std::array<uint8_t, update::kDataOffsetSize + kChunk> payload{};
      const size_t size = update::serializeDataChunk(
          offset, asBytes(std::string_view(entry_->image).substr(offset, length)), payload);
      if (const auto halt = request(FrameType::Data, asText({payload.data(), size}), reply)) {
        return halt->status;
      }
      std::optional<uint32_t> told;
      if (reply.type == static_cast<uint8_t>(FrameType::Ack)) {
        told = update::parseOffset(asBytes(reply.payload));
        // The chunk may have been written before and its acknowledgement lost: the node tells
        // where it is, which is never past what it was given.
        if (told && *told > offset + length) told.reset();
      } else if (reply.type == static_cast<uint8_t>(FrameType::Refused)) {
        const std::optional<update::Refusal> refusal = update::parseRefusal(asBytes(reply.payload));
        if (!refusal || refusal->reason != RefusalReason::DataOutOfOrder) return refused(reply);
        told = refusal->nextOffset;
      }
      if (!told || !validNext(*told)) return confused("answered DATA with " + shown(reply));
      if (*told <= offset && ++setBacks > kMostSetBacks) {
        return confused("keeps asking for data before " + std::to_string(offset) +
                        " without taking more");
      }
      if (*told > offset) {
        setBacks = 0;
        progressed_ = true;
      }
      next = told;
      showProgress(*next);
    }

    if (const auto halt = request(FrameType::Finish, {}, reply)) return halt->status;
    if (reply.type == static_cast<uint8_t>(FrameType::Refused)) return refused(reply);
    if (reply.type != static_cast<uint8_t>(FrameType::Done)) {
      return confused("answered FINISH with " + shown(reply));
    }
    startSent_ = true;
    if (const auto halt = request(FrameType::Start, {}, reply)) return halt->status;
    if (reply.type == static_cast<uint8_t>(FrameType::Refused)) return refused(reply);
    if (reply.type != static_cast<uint8_t>(FrameType::Starting)) {
      return confused("answered START with " + shown(reply));
    }
    inUpdateMode_ = false;
    output_.done(node_.link + ": " + nameText(facts.imageName) + " " + versionText(facts.version) +
                 " written to the slot at " + hexOffset(facts.slotOffset) +
                 "; the node is starting it on trial");
    return kUpdateStarted;
  }

  // The link was lost after START went out: the node may have started the image before its
  // reply could be sent. What it runs now tells.
  int afterStart(const HelloReply& hello) {
    const update::ImageHeader& facts = entry_->header;
    if (hello.runningSlotOffset == facts.slotOffset && hello.runningVersion == facts.version) {
      leave(kUpdateStarted);
      output_.done(node_.link + ": " + nameText(facts.imageName) + " " +
                   versionText(facts.version) + " written to the slot at " +
                   hexOffset(facts.slotOffset) + "; the node has started it on trial");
      return kUpdateStarted;
    }
    say("the node was asked to start the new image but runs " + versionText(hello.runningVersion) +
        " from the slot at " + hexOffset(hello.runningSlotOffset));
    return leave(kUpdateNotDone);
  }

  // Why a connection ends before its reply: with a status when the update ends, without one
  // when the link is lost and another connection may go on.
  struct Halt {
    std::optional<int> status;
  };

  // A request of the transfer and its reply in `reply`, or why there is none.
  std::optional<Halt> request(FrameType type, std::string_view payload, Reply& reply) {
    switch (exchange(type, payload, reply)) {
      case Exchanged::Reply:
        return std::nullopt;
      case Exchanged::Stopped:
        return Halt{interrupted()};
      case Exchanged::NoReply:
      case Exchanged::Lost:
        break;
    }
    return Halt{};
  }

  // Sends the request, and again after each wait without its reply. A node that could not
  // read it (a frame garbled on the way) says so, and is sent it again too.
  Exchanged exchange(FrameType type, std::string_view payload, Reply& reply,
                     std::optional<unsigned> resends = std::nullopt) {
    uint8_t sequence = ++sequence_;
    if (type == FrameType::Hello) {
      while (!harmlessToOldNodes(sequence)) sequence = ++sequence_;
    }
    const unsigned tries = resends.value_or(timing_.resends) + 1;
    bool garbled = false;
    for (unsigned attempt = 0; attempt < tries; ++attempt) {
      if (!link_->send(type, sequence, payload, lost_)) return Exchanged::Lost;
      const auto deadline = Clock::now() + timing_.replyWait;
      switch (link_->await(sequence, deadline, reply, lost_, type != FrameType::Leave)) {
        case FrameLink::Got::Reply:
          if (reply.type == static_cast<uint8_t>(FrameType::Refused)) {
            const auto refusal = update::parseRefusal(asBytes(reply.payload));
            garbled = refusal && refusal->reason == RefusalReason::BadFrame;
            if (garbled) continue;
          }
          return Exchanged::Reply;
        case FrameLink::Got::Timeout:
          continue;
        case FrameLink::Got::Lost:
          return Exchanged::Lost;
        case FrameLink::Got::Stopped:
          return Exchanged::Stopped;
      }
    }
    // A request that never arrives whole is not the link's fault: the node's word stands.
    if (garbled) return Exchanged::Reply;
    lost_ = "no reply in " + seconds(timing_.replyWait * tries);
    return Exchanged::NoReply;
  }

  // Takes the node out of update mode on purpose; `status` passed through.
  int leave(int status) {
    if (!link_ || !inUpdateMode_) return status;
    inUpdateMode_ = false;
    Reply reply;
    if (exchange(FrameType::Leave, {}, reply, 1u) != Exchanged::Reply ||
        reply.type != static_cast<uint8_t>(FrameType::Left)) {
      say("the node did not confirm it left update mode; it leaves by itself after 10 s");
    }
    return status;
  }

  int interrupted() {
    const bool told = inUpdateMode_;
    leave(kUpdateNotDone);
    say(told ? "interrupted; the node was told to leave update mode" : "interrupted");
    return kUpdateNotDone;
  }

  int refused(const Reply& reply) {
    const std::optional<update::Refusal> refusal = update::parseRefusal(asBytes(reply.payload));
    if (!refusal) return confused("sent a REFUSED this program cannot read");
    say("the node refused the image: " + refusalText(refusal->reason));
    return leave(kUpdateRefused);
  }

  int confused(const std::string& what) {
    say("the node " + what + "; giving up");
    return leave(kUpdateNotDone);
  }

  // Where a node may ask the data to go on: a chunk's start, or the end.
  bool validNext(uint32_t next) const {
    const uint32_t size = entry_->header.imageSize;
    return next == size || (next < size && next % kChunk == 0);
  }

  std::string shown(const Reply& reply) const {
    return "a frame of type " + typeName(reply.type) + " and " +
           std::to_string(reply.payload.size()) + " bytes";
  }

  void showProgress(uint32_t next) {
    const uint64_t size = entry_->header.imageSize;
    const unsigned step = std::max(1u, timing_.progressStep);
    const unsigned reached = static_cast<unsigned>(next * 100ull / size / step);
    if (reached <= shownStep_) return;
    shownStep_ = reached;
    say(std::to_string(next * 100ull / size) + "% (" + std::to_string(next) + " of " +
        std::to_string(size) + " bytes)");
  }

  const NodeDescription& node_;
  const UpdateFile& file_;
  const UpdateTiming& timing_;
  const int stopFd_;
  const UpdateOutput& output_;

  std::optional<FrameLink> link_;
  uint8_t sequence_ = 0;
  std::string lost_;           // why the last connection ended
  bool answered_ = false;      // some connection's HELLO had its reply
  bool inUpdateMode_ = false;  // on this connection
  bool startSent_ = false;
  bool progressed_ = false;  // this connection took data
  const UpdateEntry* entry_ = nullptr;
  unsigned shownStep_ = 0;
};

}  // namespace

int sendUpdate(const NodeDescription& node, const UpdateFile& file, const UpdateTiming& timing,
               int stopFd, const UpdateOutput& output) {
  return Sender(node, file, timing, stopFd, output).run();
}

}  // namespace orvane::monitor
