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
#include "command_script.h"

#include <Arduino.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "build_profile.h"
#include "test_hooks.h"
#include "virtual_devices.h"

namespace fuzz {

void fail(const std::string& what) {
  std::fprintf(stderr, "command stream: %s\n", what.c_str());
  std::abort();
}

void require(bool condition, const char* what) {
  if (!condition) fail(what);
}

void require(bool condition, const std::string& what) {
  if (!condition) fail(what);
}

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
const std::string& recordFor(const std::array<bool, 3>& levels) {
  if (!kRecordHasOutputs) return numbersPart;
  // Built once for each of the eight combinations of levels.
  static std::array<std::string, 8> records;
  const size_t index = (levels[0] ? 4 : 0) + (levels[1] ? 2 : 0) + (levels[2] ? 1 : 0);
  std::string& record = records[index];
  if (record.empty()) {
    record = numbersPart;
    for (bool high : levels) record += high ? ",1" : ",0";
  }
  return record;
}

struct Model {
  std::array<bool, 3> levels{};  // of outputs 1, 2 and 3, across all inputs
  uint32_t dropped = 0;          // bytes the ring refused, across all inputs
};
Model model;

class Script {
 public:
  explicit Script(ClientSide& side) : side_(side) {}
  ~Script() {
    for (auto& client : clients_) {
      if (client->fd >= 0) side_.release(client->fd);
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
    client->fd = side_.dial();
    clients_.push_back(std::move(client));
  }

  // A client the script can still act on, chosen by the next byte; nullptr if none.
  Client* pick(Input& in) {
    auto actable = [](const std::unique_ptr<Client>& client) {
      return client->fd >= 0 && client->end == Client::End::Open;
    };
    const auto count =
        static_cast<size_t>(std::count_if(clients_.begin(), clients_.end(), actable));
    const uint8_t choice = in.byte();
    if (count == 0) return nullptr;
    size_t skip = choice % count;
    for (auto& client : clients_) {
      if (actable(client) && skip-- == 0) return client.get();
    }
    return nullptr;
  }

  void send(Input& in) {
    Client* client = pick(in);
    std::string bytes = in.bytes(in.byte() % 32);
    if (client == nullptr) return;
    bytes.resize(std::min(bytes.size(), kRingCapacity - unsentTotal()));
    if (bytes.empty()) return;
    side_.send(client->fd, bytes);
    client->unsent += bytes;
  }

  void inject(Input& in) {
    const std::string bytes = in.bytes(in.byte() % 32);
    // Injected bytes are in the ring before the node reads the socket: keep that order true.
    for (const auto& client : clients_) {
      if (!client->unsent.empty()) return;
    }
    const size_t queued = host::test::receive(bytes);
    if (queued != std::min(bytes.size(), kRingCapacity - injected_.size())) {
      fail("the ring took " + std::to_string(queued) + " of " + std::to_string(bytes.size()) +
           " bytes with " + std::to_string(injected_.size()) + " waiting");
    }
    model.dropped += static_cast<uint32_t>(bytes.size() - queued);
    for (size_t i = 0; i < queued; ++i) injected_.push_back({bytes[i], current_});
  }

  void end(Client* client, Client::End how) {
    if (client == nullptr) return;
    side_.waitUntilNodeHolds(client->fd, client->unsent.size());
    client->end = how;
    if (how == Client::End::HalfClosed) {
      side_.halfClose(client->fd);
      return;
    }
    if (how == Client::End::Reset) {
      side_.reset(client->fd);
    } else {
      side_.close(client->fd);
    }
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

  void planRun(std::vector<Taken>& taken, std::vector<Client*>& refused) {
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
  }

  void run() {
    for (const auto& client : clients_) {
      if (client->fd >= 0 && !client->unsent.empty()) {
        side_.waitUntilNodeHolds(client->fd, client->unsent.size());
      }
    }
    // Kept from one Run to the next only for the memory they hold.
    static std::vector<Client*> refused;
    static std::vector<Taken> taken;
    taken.clear();
    refused.clear();
    planRun(taken, refused);

    static std::string console;
    console.clear();
    for (const Taken& t : taken) {
      console += t.byte;
      console += "\r\n";
      if (t.byte == '1') {
        const std::string& record = recordFor(model.levels);
        console += record + "\r\n";
        if (t.owner != nullptr) t.owner->expected += record;
      } else if (t.byte >= '2' && t.byte <= '7') {
        const int offset = t.byte - '2';
        model.levels[static_cast<size_t>(offset / 2)] = offset % 2 == 0;
      }
    }

    host::test::runUntilIdle();

    const std::string& shown = host::test::console();
    if (consoleReading_ ? shown != console : !shown.empty()) {
      fail("console shows (" + std::to_string(shown.size()) + " bytes)\n" + shown + "\nexpected (" +
           std::to_string(console.size()) + " bytes, console " +
           (consoleReading_ ? "read" : "stalled") + ")\n" + console);
    }
    host::test::clearConsole();
    require(host::test::droppedBytes() == model.dropped, "the ring dropped a byte it had room for");
    for (size_t i = 0; i < 3; ++i) {
      if ((digitalRead(kProfile.outputPins[i]) == HIGH) != model.levels[i]) {
        fail("output " + std::to_string(i + 1) + " is not at its last command's level");
      }
    }

    for (auto& client : clients_) {
      const bool turnedAway =
          std::find(refused.begin(), refused.end(), client.get()) != refused.end();
      if (client->fd >= 0) {
        bool closed = false;
        static std::string received;
        side_.receiveAvailable(client->fd, client->expected.size(), received, closed);
        if (received != client->expected) {
          fail("a client got '" + received + "' instead of '" + client->expected + "'");
        }
        const bool finished = turnedAway || client->end == Client::End::HalfClosed;
        if (finished)
          require(closed || side_.closedByNode(client->fd), "a finished client was not closed");
        if (finished) {
          side_.release(client->fd);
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
  ClientSide& side_;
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
  if (kRecordHasOutputs && numbersPart.size() != 14) fail("fields off their offsets: " + console);
}

}  // namespace

void startNode() {
  static virtual_board::VirtualDevices devices(kProfile);
  host::test::startBoard(devices);
  setup();
  delay(50);  // the radio powering up and the sensor's first conversion
  host::test::discardTrace();
  host::test::skipStalledConsoleWaits(true);
  host::test::takeConsole();
  learnTheRecord();
}

void playScript(ClientSide& clients, const uint8_t* data, size_t size) {
  Input in(data, size);
  Script script(clients);
  script.play(in);
}

}  // namespace fuzz
