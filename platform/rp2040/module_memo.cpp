#include "module_memo.h"

#include "registers/watchdog.h"

namespace platform::rp2040 {
namespace {

// SCRATCH4..7 are the boot ROM's, for its own restarts. The check word makes anything else
// found in these (a value another program left, the ROM's use of them, another image's memo)
// count as no memo.
constexpr unsigned kTagScratch = 0;
constexpr unsigned kBaudScratch = 1;
constexpr unsigned kCheckScratch = 2;
constexpr uint32_t kTag = 0x4F52'4D53;  // "ORMS": Orvane module set up

constexpr uint32_t checkOf(uint32_t baud, uint32_t fingerprint) {
  return ~(kTag ^ (baud * 0x9E37'79B9u) ^ fingerprint);
}

}  // namespace

uint32_t rememberedModuleBaud(uint32_t fingerprint) {
  const uint32_t baud = readReg(watchdog::scratch(kBaudScratch));
  const bool intact = readReg(watchdog::scratch(kTagScratch)) == kTag &&
                      readReg(watchdog::scratch(kCheckScratch)) == checkOf(baud, fingerprint);
  return intact ? baud : 0;
}

void rememberModuleSetUp(uint32_t dataBaud, uint32_t fingerprint) {
  writeReg(watchdog::scratch(kBaudScratch), dataBaud);
  writeReg(watchdog::scratch(kCheckScratch), checkOf(dataBaud, fingerprint));
  writeReg(watchdog::scratch(kTagScratch), kTag);
}

void forgetModuleSetUp() {
  writeReg(watchdog::scratch(kTagScratch), 0);
}

}  // namespace platform::rp2040
