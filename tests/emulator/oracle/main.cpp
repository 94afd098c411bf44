// Prints what the node sends to a Bluetooth client for a scripted session against a sensor
// whose registers read as given:
//   <image>_record_oracle --registers HEX512 [--absent] --send BYTES
// HEX512 is the sensor's 256 registers, 0x00 first. Output: the bytes sent, nothing else.
#include <cstdio>
#include <cstring>
#include <string>

#include "build_profile.h"
#include "scripted_board.h"

namespace {

constexpr int kUsageError = 2;

int usage(const char* problem) {
  std::fprintf(stderr, "record oracle: %s (usage: --registers HEX512 [--absent] --send BYTES)\n",
               problem);
  return kUsageError;
}

bool parseHex(const char* text, std::array<uint8_t, 256>& out) {
  if (std::strlen(text) != 2 * out.size()) return false;
  for (size_t i = 0; i < out.size(); ++i) {
    unsigned value = 0;
    if (std::sscanf(text + 2 * i, "%2x", &value) != 1) return false;
    out[i] = static_cast<uint8_t>(value);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  oracle::Session session;
  session.sensorAddress = orvane::kProfile.sensorAddress;
  bool haveRegisters = false;
  bool haveBytes = false;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--absent") {
      session.sensorPresent = false;
    } else if (option == "--registers" && i + 1 < argc) {
      if (!parseHex(argv[++i], session.sensorRegisters)) {
        return usage("--registers takes 512 hex digits");
      }
      haveRegisters = true;
    } else if (option == "--send" && i + 1 < argc) {
      session.clientBytes = argv[++i];
      haveBytes = true;
    } else {
      return usage(("unknown option " + option).c_str());
    }
  }
  if (!haveRegisters || !haveBytes) return usage("--registers and --send are needed");
  const std::string sent = oracle::run(session);
  std::fwrite(sent.data(), 1, sent.size(), stdout);
  return 0;
}
