// Whatever arrives on the Bluetooth port, in whatever order clients come and go and whether or
// not anyone reads the console, the node must echo every byte it takes, answer every "1" of a
// connected client with exactly one record, keep each output at its last command, and send a
// client nothing it did not ask for.
//
// One virtual node runs in this process for its whole life, so the application's globals,
// the outputs and the console's give-up state carry over from one input to the next. The
// model below carries over the same way: the output levels it expects persist, and every
// input ends with all clients gone and the console read again, which is where the next
// input starts.
//
// An input is a script of events, each an opcode byte (value % kEventKinds) and its operands
// (missing bytes read as 0):
//   Connect                      a new client dials in (at most kMaxClients open at once)
//   Send     client, n, n bytes  that client sends the bytes (n % 32)
//   Inject   n, n bytes          bytes arrive on the port as the connected client's
//   Close    client              the client closes the connection
//   Reset    client              the client resets it (SO_LINGER 0)
//   HalfClose client             the client stops sending but still reads
//   Stall / Resume               the console stops / starts reading again
//   Run                          the node handles everything that has arrived
// Nothing happens in the node between Runs: it only works inside loop(), so the script
// decides exactly what the node finds when it next looks.
#include <Arduino.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "build_profile.h"
#include "test_hooks.h"

namespace {

constexpr const orvane::BuildProfile& kProfile = orvane::kBuildProfiles[FUZZ_IMAGE_INDEX];
constexpr bool kRecordHasOutputs =
    kProfile.recordLayout == orvane::RecordLayout::FixedFieldsWithOutputs;

// The receive ring holds 31 bytes. Socket bytes are kept within that between Runs, so only
// injected bytes, whose fate the hook reports, can ever be dropped; whatever the kernel's
// timing, the script then says exactly which bytes the node takes.
constexpr size_t kRingCapacity = 31;
// The node's listen backlog takes this many dialling clients before connect() would block.
constexpr size_t kMaxUnresolved = 4;
constexpr size_t kMaxClients = 4;
constexpr int kWaitMs = 1000;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "command stream: %s\n", what.c_str());
  std::abort();
}

void require(bool condition, const std::string& what) {
  if (!condition) fail(what);
}

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t byte() { return offset_ < size_ ? data_[offset_++] : 0; }
  std::string bytes(size_t count) {
    std::string text;
    while (count-- > 0 && offset_ < size_) text += static_cast<char>(data_[offset_++]);
    return text;
  }
  bool exhausted() const { return offset_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t offset_ = 0;
};

enum class Event : uint8_t { Connect, Send, Inject, Close, Reset, HalfClose, Stall, Resume, Run };
constexpr unsigned kEventKinds = 9;

// A client as the script sees it. `fd` stays open while the script can still read from it.
struct Client {
  enum class End : uint8_t { Open, HalfClosed, Closed, Reset };
  int fd = -1;
  End end = End::Open;
  bool dialling = true;  // not yet taken or refused by the node
  std::string unsent;    // sent since the last Run, not yet looked at by the node
  std::string expected;  // records owed to it by the coming Run
};

// The record the node sends for given output levels; its numbers are those of the constant
// air around the simulated sensor, learnt once from the first record and checked then.
std::string numbersPart;
std::string recordFor(const std::array<bool, 3>& levels) {
  if (!kRecordHasOutputs) return numbersPart;
  std::string record = numbersPart;
  for (bool high : levels) record += std::string(",") + (high ? '1' : '0');
  return record;
}

struct Model {
  std::array<bool, 3> levels{};  // of outputs 1, 2 and 3, across all inputs
  uint32_t dropped = 0;          // bytes the ring refused, across all inputs
};
Model model;

int dial() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  require(fd >= 0, "no socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(host::test::port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // libFuzzer's timers interrupt system calls; the connection goes on being made.
    require(errno == EINTR, std::string("connect failed: ") + std::strerror(errno));
    pollfd out{fd, POLLOUT, 0};
    while (poll(&out, 1, kWaitMs) < 0 && errno == EINTR) {
    }
    int error = 0;
    socklen_t length = sizeof error;
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
    require(error == 0, std::string("connect failed: ") + std::strerror(error));
  }
  // Each send goes out at once, as the script says; Nagle would hold a second small one back
  // until the first is acknowledged, and the node would find it only in a later Run.
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

// What has arrived, waiting up to kWaitMs while less than `wanted` bytes have.
std::string receiveAvailable(int fd, size_t wanted, bool& closed) {
  std::string text;
  closed = false;
  for (;;) {
    char chunk[512];
    const ssize_t n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) {
      text.append(chunk, static_cast<size_t>(n));
      continue;
    }
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      closed = true;  // an orderly close, or a reset when the node left bytes unread
      return text;
    }
    if (text.size() >= wanted) return text;
    pollfd in{fd, POLLIN, 0};
    if (poll(&in, 1, kWaitMs) == 0) return text;
  }
}

// The node's end of the connection the client socket `clientFd` dialled, once the node has
// taken it (it shares this process); -1 while it waits in the backlog, or if it has a number
// past those searched, which only costs a slower wait below.
int nodeEndOf(int clientFd) {
  constexpr int kHighestFd = 64;
  sockaddr_in mine{};
  socklen_t length = sizeof mine;
  if (getsockname(clientFd, reinterpret_cast<sockaddr*>(&mine), &length) != 0) return -1;
  for (int fd = 0; fd < kHighestFd; ++fd) {
    if (fd == clientFd) continue;
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t localLength = sizeof local;
    socklen_t peerLength = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
        local.sin_family != AF_INET || ntohs(local.sin_port) != host::test::port()) {
      continue;
    }
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0 &&
        peer.sin_port == mine.sin_port) {
      return fd;
    }
  }
  return -1;
}

// send() only hands the bytes to this side's kernel, which may hold some back for a while:
// small segments sent in a burst outrun what TCP lets be in flight before the node's kernel
// acknowledges them, and it may delay that by tens of milliseconds; a segment that has left
// may still wait in a busy machine's loopback queue. A Run would then find only part of what
// the script sent, and a reset (SO_LINGER 0) would throw the rest away, so the node would
// rightly never see it. Before the node looks or a client ends, wait until the node's end
// holds every byte the client sent since the last Run (the node has read all before); for a
// client still in the backlog, until the node's kernel has acknowledged them all, which it
// does at once on a new connection. Either way the node reads them, even after a reset.
void waitUntilNodeHolds(int clientFd, size_t unsent) {
  constexpr int kSliceMs = 1;
  for (int waited = 0;; waited += kSliceMs) {
    int count = 0;
    const int nodeFd = nodeEndOf(clientFd);
    if (nodeFd >= 0) {
      require(ioctl(nodeFd, FIONREAD, &count) == 0,
              std::string("FIONREAD failed: ") + std::strerror(errno));
      if (static_cast<size_t>(count) >= unsent) return;
    } else {
      require(ioctl(clientFd, SIOCOUTQ, &count) == 0,
              std::string("SIOCOUTQ failed: ") + std::strerror(errno));
      if (count == 0) return;
    }
    require(waited < kWaitMs, std::to_string(unsent) + " bytes sent " + std::to_string(kWaitMs) +
                                  " ms ago have not reached the node");
    poll(nullptr, 0, kSliceMs);
  }
}

bool closedByNode(int fd) {
  pollfd in{fd, POLLIN, 0};
  int ready;
  while ((ready = poll(&in, 1, kWaitMs)) < 0 && errno == EINTR) {
  }
  if (ready <= 0) return false;
  char byte;
  const ssize_t n = recv(fd, &byte, 1, MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

class Script {
 public:
  ~Script() {
    for (auto& client : clients_) {
      if (client->fd >= 0) close(client->fd);
    }
  }

  void play(Input& in) {
    while (!in.exhausted()) {
      switch (static_cast<Event>(in.byte() % kEventKinds)) {
        case Event::Connect:
          connectClient();
          break;
        case Event::Send:
          send(in);
          break;
        case Event::Inject:
          inject(in);
          break;
        case Event::Close:
          end(pick(in), Client::End::Closed);
          break;
        case Event::Reset:
          end(pick(in), Client::End::Reset);
          break;
        case Event::HalfClose:
          end(pick(in), Client::End::HalfClosed);
          break;
        case Event::Stall:
          setConsoleReading(false);
          break;
        case Event::Resume:
          setConsoleReading(true);
          break;
        case Event::Run:
          run();
          break;
      }
    }
    // Everyone leaves and the console is read again: where the next input starts.
    for (auto& client : clients_) {
      if (client->fd >= 0 && client->end == Client::End::Open)
        end(client.get(), Client::End::Closed);
    }
    setConsoleReading(true);
    run();
    require(current_ == nullptr, "a client is still connected after all have left");
  }

 private:
  size_t unsentTotal() const {
    size_t total = injected_.size();
    for (const auto& client : clients_) total += client->unsent.size();
    return total;
  }

  void connectClient() {
    size_t open = 0;
    size_t unresolved = 0;
    for (const auto& client : clients_) {
      open += client->fd >= 0 ? 1 : 0;
      unresolved += client->dialling ? 1 : 0;
    }
    if (open >= kMaxClients) return;
    if (unresolved >= kMaxUnresolved) run();
    auto client = std::make_unique<Client>();
    client->fd = dial();
    clients_.push_back(std::move(client));
  }

  // A client the script can still act on, chosen by the next byte; nullptr if none.
  Client* pick(Input& in) {
    std::vector<Client*> candidates;
    for (auto& client : clients_) {
      if (client->fd >= 0 && client->end == Client::End::Open) candidates.push_back(client.get());
    }
    const uint8_t choice = in.byte();
    return candidates.empty() ? nullptr : candidates[choice % candidates.size()];
  }

  void send(Input& in) {
    Client* client = pick(in);
    std::string bytes = in.bytes(in.byte() % 32);
    if (client == nullptr) return;
    bytes.resize(std::min(bytes.size(), kRingCapacity - unsentTotal()));
    if (bytes.empty()) return;
    for (size_t sent = 0; sent < bytes.size();) {
      const ssize_t n = ::send(client->fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      require(n > 0 || errno == EINTR, std::string("send failed: ") + std::strerror(errno));
      if (n > 0) sent += static_cast<size_t>(n);
    }
    client->unsent += bytes;
  }

  void inject(Input& in) {
    const std::string bytes = in.bytes(in.byte() % 32);
    // Injected bytes are in the ring before the node reads the socket: keep that order true.
    for (const auto& client : clients_) {
      if (!client->unsent.empty()) return;
    }
    const size_t queued = host::test::receive(bytes);
    require(queued == std::min(bytes.size(), kRingCapacity - injected_.size()),
            "the ring took " + std::to_string(queued) + " of " + std::to_string(bytes.size()) +
                " bytes with " + std::to_string(injected_.size()) + " waiting");
    model.dropped += static_cast<uint32_t>(bytes.size() - queued);
    for (size_t i = 0; i < queued; ++i) injected_.push_back({bytes[i], current_});
  }

  void end(Client* client, Client::End how) {
    if (client == nullptr) return;
    waitUntilNodeHolds(client->fd, client->unsent.size());
    client->end = how;
    if (how == Client::End::HalfClosed) {
      shutdown(client->fd, SHUT_WR);
      return;
    }
    if (how == Client::End::Reset) {
      const linger abort{1, 0};
      setsockopt(client->fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    close(client->fd);
    client->fd = -1;
  }

  void setConsoleReading(bool reading) {
    consoleReading_ = reading;
    host::test::setConsoleStalled(!reading);
  }

  // The bytes the node will take in this Run, in order, each with the client it belongs to:
  // what was injected, then the connected client's, then those of each client that dialled
  // in, in turn. A client is turned away only while another one is connected and still
  // sending; one that has closed, reset or stopped sending is finished first, its bytes
  // answered to it or to nobody, and the next one is welcome.
  struct Taken {
    char byte;
    Client* owner;
  };

  void take(Client* client, std::vector<Taken>& taken) {
    for (char byte : client->unsent) taken.push_back({byte, client});
    current_ = client->end == Client::End::Open ? client : nullptr;
  }

  std::vector<Taken> planRun(std::vector<Client*>& refused) {
    std::vector<Taken> taken;
    for (const Injected& byte : injected_) taken.push_back({byte.byte, byte.owner});
    if (current_ != nullptr) take(current_, taken);
    for (auto& client : clients_) {
      if (!client->dialling) continue;
      client->dialling = false;
      if (current_ != nullptr) {
        refused.push_back(client.get());
      } else {
        take(client.get(), taken);
      }
    }
    return taken;
  }

  void run() {
    for (const auto& client : clients_) {
      if (client->fd >= 0 && !client->unsent.empty()) {
        waitUntilNodeHolds(client->fd, client->unsent.size());
      }
    }
    std::vector<Client*> refused;
    const std::vector<Taken> taken = planRun(refused);

    std::string console;
    for (const Taken& t : taken) {
      console += std::string(1, t.byte) + "\r\n";
      if (t.byte == '1') {
        const std::string record = recordFor(model.levels);
        console += record + "\r\n";
        if (t.owner != nullptr) t.owner->expected += record;
      } else if (t.byte >= '2' && t.byte <= '7') {
        const int offset = t.byte - '2';
        model.levels[static_cast<size_t>(offset / 2)] = offset % 2 == 0;
      }
    }

    host::test::runUntilIdle();

    const std::string shown = host::test::takeConsole();
    require(shown == (consoleReading_ ? console : ""),
            "console shows (" + std::to_string(shown.size()) + " bytes)\n" + shown +
                "\nexpected (" + std::to_string(console.size()) + " bytes, console " +
                (consoleReading_ ? "read" : "stalled") + ")\n" + console);
    host::test::takeTrace();
    require(host::test::droppedBytes() == model.dropped, "the ring dropped a byte it had room for");
    for (size_t i = 0; i < 3; ++i) {
      require((digitalRead(kProfile.outputPins[i]) == HIGH) == model.levels[i],
              "output " + std::to_string(i + 1) + " is not at its last command's level");
    }

    for (auto& client : clients_) {
      const bool turnedAway =
          std::find(refused.begin(), refused.end(), client.get()) != refused.end();
      if (client->fd >= 0) {
        bool closed = false;
        const std::string received = receiveAvailable(client->fd, client->expected.size(), closed);
        require(received == client->expected,
                "a client got '" + received + "' instead of '" + client->expected + "'");
        const bool finished = turnedAway || client->end == Client::End::HalfClosed;
        if (finished)
          require(closed || closedByNode(client->fd), "a finished client was not closed");
        if (finished) {
          close(client->fd);
          client->fd = -1;
        }
      }
      client->unsent.clear();
      client->expected.clear();
    }
    injected_.clear();
    std::erase_if(clients_, [this](const std::unique_ptr<Client>& client) {
      return client->fd < 0 && client.get() != current_;
    });
  }

  struct Injected {
    char byte;
    Client* owner;
  };
  std::vector<std::unique_ptr<Client>> clients_;
  std::vector<Injected> injected_;
  Client* current_ = nullptr;  // the client the node serves, as of the last Run
  bool consoleReading_ = true;
};

// The first record, with all outputs off, checked against the profile's layout.
void learnTheRecord() {
  require(host::test::receive("1") == 1, "the ring refused the first byte");
  host::test::runUntilIdle();
  const std::string console = host::test::takeConsole();
  const std::regex layout =
      kRecordHasOutputs ? std::regex(R"(1\r\n([- \d]\d\.\d,[ \d]\d\.\d, *\d{1,4}),0,0,0\r\n)")
                        : std::regex(R"(1\r\n((?: *-?\d+\.\d){3})\r\n)");
  std::smatch match;
  if (!std::regex_match(console, match, layout))
    fail("first record has the wrong layout: " + console);
  numbersPart = match[1];
  if (kRecordHasOutputs) require(numbersPart.size() == 14, "fields off their offsets: " + console);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  host::test::startBoard();
  setup();
  delay(50);  // the radio powering up and the sensor's first conversion
  host::test::skipStalledConsoleWaits(true);
  host::test::takeConsole();
  learnTheRecord();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  Script script;
  script.play(in);
  return 0;
}
