#include "module_setup.h"

#include "command_session.h"
#include "module_settings.h"

namespace platform::bt_module {

namespace {

// Time for the module to see KEY change before the next command.
constexpr uint64_t kKeySettleUs = 10'000;
// A module boots for up to about a second after power-up or AT+RESET; a wait for a boot to be
// over allows this much.
constexpr uint64_t kModuleBootUs = 1'100'000;
// The baud of full command mode, whatever the data baud.
constexpr uint32_t kFullCommandBaud = 38400;
// One round finds the module, makes the settings and, if a reset is needed for them, shows
// that they took hold; a second round repairs what the first could not show.
constexpr int kRounds = 2;
// Kept back from the bound for the step that leaves the module in data mode.
constexpr uint64_t kLeaveReserveUs = 300'000;

void pauseUntil(Session& session, uint64_t untilUs) {
  const uint64_t now = session.port().nowUs();
  if (untilUs > now) session.pauseFor(untilUs - now);
}

// "AT" answered with OK at `baud`: the module is in command mode at that baud. An error reply
// means the baud is right but the line began with noise from a probe at another baud, so it
// gets a second try.
bool answersAt(Session& session, uint32_t baud) {
  session.port().setBaud(baud);
  for (int attempt = 0; attempt < 2; ++attempt) {
    const Reply reply = session.exchange("AT");
    if (reply == Reply::Ok) return true;
    if (reply == Reply::Silent) return false;
  }
  return false;
}

// The baud the module answers commands at, or 0. KEY is high from `keyRaisedUs` on.
uint32_t findModule(Session& session, ModulePower power, uint64_t keyRaisedUs) {
  ModulePort& port = session.port();
  if (power == ModulePower::UpWithChip) {
    // Still booting, the module will read KEY high and come up in full command mode at 38400;
    // one that had booted before KEY rose is in mini command mode at its data baud, most
    // likely the one it was given before. Both are asked by turns until any boot is over.
    while (port.nowUs() < kModuleBootUs && session.mayGoOn()) {
      for (const uint32_t baud : {kDataBaud, kFullCommandBaud}) {
        if (answersAt(session, baud)) return baud;
      }
    }
  }
  for (const uint32_t baud : kModuleBauds) {
    if (!session.mayGoOn()) return 0;
    if (answersAt(session, baud)) return baud;
  }
  if (!session.mayGoOn()) return 0;
  // A module that was rebooting as KEY rose (the chip restarted during its AT+RESET) is in
  // full command mode once that boot is over.
  pauseUntil(session, keyRaisedUs + kModuleBootUs);
  return answersAt(session, kFullCommandBaud) ? kFullCommandBaud : 0;
}

void raiseKey(Session& session) {
  session.port().setKey(true);
  session.pauseFor(kKeySettleUs);
}

// AT+RESET goes with KEY high, or a module that takes commands only while KEY is high would
// take it as data. KEY goes low the moment the module has answered, long before its reboot can
// end (50 ms at the quickest), so it reads KEY low and comes up in data mode.
Reply resetIntoDataMode(Session& session) {
  const Reply reply = session.exchange("AT+RESET");
  session.port().setKey(false);
  return reply;
}

// Leaves command mode for data mode. Modules that read KEY as a level are in data mode as soon
// as it is low; those that keep command mode until a reset (and full command mode on every
// module) need AT+RESET. An "AT" with KEY low tells which: in data mode it is data, and goes
// nowhere while no remote is connected (nothing is sent once one is).
void leaveCommandMode(Session& session, bool commandModeUntilReset) {
  if (!commandModeUntilReset) {
    session.port().setKey(false);
    session.pauseFor(kKeySettleUs);
    // A remote connecting shows the module in data mode.
    if (session.exchange("AT") == Reply::Silent) return;
    raiseKey(session);
  }
  (void)resetIntoDataMode(session);
}

// After the reset that applies the settings: KEY raised again briefly and "AT" at the data
// baud they set. Mini command mode runs at the data baud, so an answer shows the baud took
// hold. KEY may rise only once the reboot is over, or the module would come up in full command
// mode instead. A module that keeps command mode until a reset then needs a second reset to
// leave it, a second or so more; that is paid only after settings were written (once in a
// module's life, as a rule), and it buys a link known to work rather than one that may stay
// dead until the next start.
bool settingsTookHold(Session& session, uint32_t dataBaud, uint64_t resetAnsweredUs) {
  pauseUntil(session, resetAnsweredUs + kModuleBootUs);
  raiseKey(session);
  return answersAt(session, dataBaud);
}

}  // namespace

SetupResult setUpModule(ModulePort& port, const char* pin, ModulePower power) {
  // A connected remote device would receive every command as data, the PIN among them.
  if (port.remoteConnected()) return {SetupOutcome::RemoteConnected, kDataBaud};

  const uint64_t start = port.nowUs();
  Session session(port, start + kSetupBoundUs - kLeaveReserveUs);
  raiseKey(session);
  uint64_t keyRaisedUs = port.nowUs();

  SetupOutcome outcome = SetupOutcome::NotFound;
  uint32_t dataBaud = kDataBaud;
  for (int round = 0; round < kRounds; ++round) {
    const uint32_t foundBaud = findModule(session, power, keyRaisedUs);
    if (foundBaud == 0) break;
    const SettingsResult settings = makeSettings(session, pin);
    if (settings.silent) {
      outcome = SetupOutcome::WentSilent;
      break;
    }
    const uint32_t settingsBaud = settings.dataBaud != 0 ? settings.dataBaud : foundBaud;
    // Mini command mode runs at the data baud: found at 38400 with another one set, the module
    // is in full command mode. Found in mini command mode at another baud than it has set, it
    // has not been reset since that was written.
    const bool fullCommandMode = foundBaud == kFullCommandBaud && settingsBaud != foundBaud;
    const bool needsReset = settings.wrote || (!fullCommandMode && settingsBaud != foundBaud);
    const SetupOutcome settled = settings.refused ? SetupOutcome::SomeRefused : SetupOutcome::Done;
    dataBaud = settingsBaud;
    if (!needsReset) {
      session.setDeadline(start + kSetupBoundUs);
      leaveCommandMode(session, fullCommandMode);
      port.setBaud(dataBaud);
      return {settled, dataBaud};
    }
    (void)resetIntoDataMode(session);
    if (settingsTookHold(session, dataBaud, port.nowUs())) {
      session.setDeadline(start + kSetupBoundUs);
      leaveCommandMode(session, false);
      port.setBaud(dataBaud);
      return {settled, dataBaud};
    }
    // A remote that connected meanwhile found the module in data mode; nothing more may be
    // sent, so the settings stay unshown until the next start.
    if (port.remoteConnected()) {
      outcome = SetupOutcome::Unconfirmed;
      break;
    }
    // Not shown: the reboot took longer than a module's usual, the reset never happened, or the
    // baud did not take. KEY is high again, so the next round finds the module in command
    // mode wherever it is (38400 after a late reboot), writes whatever is still missing and
    // resets it again. If that cannot show the settings either, the node gives up for this
    // start with KEY low, running the link at the baud the module was given, and tries again
    // at the next start.
    outcome = SetupOutcome::Unconfirmed;
    keyRaisedUs = port.nowUs();
  }
  session.setDeadline(start + kSetupBoundUs);
  port.setKey(false);
  port.setBaud(dataBaud);
  return {outcome, dataBaud};
}

}  // namespace platform::bt_module
