#include "fake_update_node.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <span>

#include "update/frame.h"

namespace orvane::monitor::testing_support {
namespace {

using update::FrameType;

void sendFrame(int fd, FrameType type, uint8_t sequence, std::span<const uint8_t> payload) {
  std::array<uint8_t, update::kMaxFrameSize> frame{};
  const size_t size = update::encodeFrame(type, sequence, payload, frame);
  [[maybe_unused]] const ssize_t sent = ::send(fd, frame.data(), size, MSG_NOSIGNAL);
}

}  // namespace

FakeUpdateNode::FakeUpdateNode(FakeUpdateNodeBehaviour behaviour)
    : behaviour_(std::move(behaviour)), thread_([this] { serve(); }) {}

FakeUpdateNode::~FakeUpdateNode() {
  stop_ = true;
  thread_.join();
}

std::vector<update::FrameType> FakeUpdateNode::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::string FakeUpdateNode::rawBytes() const {
  std::lock_guard lock(mutex_);
  return raw_;
}

std::string FakeUpdateNode::written() const {
  std::lock_guard lock(mutex_);
  return written_;
}

bool FakeUpdateNode::started() const {
  std::lock_guard lock(mutex_);
  return started_;
}

unsigned FakeUpdateNode::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

void FakeUpdateNode::serve() {
  while (!stop_) {
    const int fd = listener_.accept(50);
    if (fd < 0) continue;
    {
      std::lock_guard lock(mutex_);
      ++connections_;
    }
    serveClient(fd);
    ::close(fd);
  }
}

void FakeUpdateNode::serveClient(int fd) {
  update::FrameDecoder decoder;
  bool inUpdateMode = false;
  unsigned chunksHere = 0;
  while (!stop_) {
    pollfd readable{fd, POLLIN, 0};
    if (::poll(&readable, 1, 50) <= 0) continue;
    std::array<uint8_t, 1024> bytes{};
    const ssize_t got = ::read(fd, bytes.data(), bytes.size());
    if (got <= 0) return;
    {
      std::lock_guard lock(mutex_);
      raw_.append(reinterpret_cast<const char*>(bytes.data()), static_cast<size_t>(got));
    }
    for (ssize_t i = 0; i < got; ++i) {
      if (decoder.feed(bytes[static_cast<size_t>(i)]) != update::FrameDecoder::Step::Complete) {
        continue;
      }
      const update::FrameView frame = decoder.frame();
      const auto type = static_cast<FrameType>(frame.type);
      std::unique_lock lock(mutex_);
      received_.push_back(type);
      if (behaviour_.silent || (behaviour_.silentAfterDrop && drops_ > 0)) continue;
      const auto reply = [&](FrameType replyType, std::span<const uint8_t> payload) {
        sendFrame(fd, replyType, frame.sequence, payload);
      };
      const auto refuse = [&](update::RefusalReason reason) {
        const uint32_t next = static_cast<uint32_t>(written_.size());
        reply(FrameType::Refused, update::serializeRefusal({reason, next}));
      };
      if (type == FrameType::Hello) {
        update::HelloReply hello = behaviour_.hello;
        if (headerTaken_) {
          hello.heldBytes = static_cast<uint32_t>(written_.size());
          const auto header = update::parseImageHeader(
              std::span(reinterpret_cast<const uint8_t*>(behaviour_.header.data()),
                        behaviour_.header.size()));
          hello.heldImageHash = header->imageHash;
        }
        inUpdateMode = true;
        reply(FrameType::HelloReply, update::serializeHelloReply(hello));
        continue;
      }
      // An ordinary node has no answer to any other frame.
      if (!inUpdateMode) continue;
      switch (type) {
        case FrameType::Header: {
          if (behaviour_.refuseHeader) {
            refuse(*behaviour_.refuseHeader);
            break;
          }
          const std::string header(reinterpret_cast<const char*>(frame.payload.data()),
                                   frame.payload.size());
          if (header != behaviour_.header) {
            refuse(update::RefusalReason::BadSignature);
            break;
          }
          headerTaken_ = true;
          reply(FrameType::Accept, update::serializeOffset(static_cast<uint32_t>(written_.size())));
          break;
        }
        case FrameType::Data: {
          if (!headerTaken_) {
            refuse(update::RefusalReason::NoHeaderAccepted);
            break;
          }
          if (ignored_ < behaviour_.ignoreData) {
            ++ignored_;
            break;
          }
          const auto chunk = update::parseDataChunk(frame.payload);
          const size_t next = written_.size();
          const bool last = chunk && chunk->offset + chunk->bytes.size() == behaviour_.image.size();
          if (!chunk || (chunk->bytes.size() != update::kDataChunkSize && !last) ||
              chunk->offset + chunk->bytes.size() > behaviour_.image.size()) {
            refuse(update::RefusalReason::BadFrame);
            break;
          }
          if (chunk->offset > next) {
            refuse(update::RefusalReason::DataOutOfOrder);
            break;
          }
          if (chunk->offset == next) {
            written_.append(reinterpret_cast<const char*>(chunk->bytes.data()),
                            chunk->bytes.size());
          }
          reply(FrameType::Ack, update::serializeOffset(static_cast<uint32_t>(written_.size())));
          ++chunksHere;
          if (behaviour_.dropAfterChunks && chunksHere == *behaviour_.dropAfterChunks &&
              drops_ < behaviour_.dropTimes) {
            ++drops_;
            return;
          }
          break;
        }
        case FrameType::Finish:
          if (!headerTaken_) {
            refuse(update::RefusalReason::NoHeaderAccepted);
          } else if (written_ != behaviour_.image) {
            refuse(update::RefusalReason::ImageHashMismatch);
          } else {
            finished_ = true;
            reply(FrameType::Done, {});
          }
          break;
        case FrameType::Start:
          if (!finished_) {
            refuse(update::RefusalReason::NoHeaderAccepted);
            break;
          }
          started_ = true;
          reply(FrameType::Starting, {});
          return;
        case FrameType::Leave:
          inUpdateMode = false;
          reply(FrameType::Left, {});
          break;
        default:
          refuse(update::RefusalReason::BadFrame);
          break;
      }
    }
  }
}

}  // namespace orvane::monitor::testing_support
