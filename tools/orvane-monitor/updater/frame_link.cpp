#include "updater/frame_link.h"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace orvane::monitor {

bool FrameLink::send(update::FrameType type, uint8_t sequence, std::string_view payload,
                     std::string& error) {
  std::array<uint8_t, update::kMaxFrameSize> frame{};
  const size_t size = update::encodeFrame(
      type, sequence,
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(payload.data()), payload.size()),
      frame);
  if (size == 0) {
    error = "a frame of " + std::to_string(payload.size()) + " bytes is too long";
    return false;
  }
  return link_.send(std::string_view(reinterpret_cast<const char*>(frame.data()), size), error);
}

FrameLink::Got FrameLink::await(uint8_t sequence, Clock::time_point deadline, Reply& reply,
                                std::string& error, bool stoppable) {
  const int stopFd = stoppable ? stopFd_ : -1;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return Got::Timeout;
    pollfd watched[2] = {{link_.fd(), POLLIN, 0}, {stopFd, POLLIN, 0}};
    const int ready = ::poll(watched, stopFd >= 0 ? 2 : 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      error = link_.lossReason(errno);
      return Got::Lost;
    }
    if (ready == 0) continue;  // the deadline is checked at the top
    if (stopFd >= 0 && (watched[1].revents & POLLIN)) return Got::Stopped;
    std::array<uint8_t, 1024> bytes{};
    const ssize_t got = ::read(link_.fd(), bytes.data(), bytes.size());
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (got < 0) {
      error = link_.lossReason(errno);
      return Got::Lost;
    }
    if (got == 0) {
      error = "the node closed the link";
      return Got::Lost;
    }
    // Stop-and-wait: nothing the node sends after the reply to the one request out is of use,
    // so what follows a reply in the same read is dropped with the rest.
    for (ssize_t i = 0; i < got; ++i) {
      if (decoder_.feed(bytes[static_cast<size_t>(i)]) != update::FrameDecoder::Step::Complete) {
        continue;
      }
      const update::FrameView frame = decoder_.frame();
      if (frame.sequence != sequence) continue;
      reply.type = frame.type;
      reply.payload.assign(reinterpret_cast<const char*>(frame.payload.data()),
                           frame.payload.size());
      return Got::Reply;
    }
  }
}

}  // namespace orvane::monitor
