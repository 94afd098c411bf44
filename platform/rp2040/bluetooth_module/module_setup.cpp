#include "module_setup.h"

#include "at_replies.h"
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
// Kept back from the bound for the step that leaves the module in data mode: at worst a wait
// for the module to fall quiet, a query and an AT+RESET, each as long as the module may take.
constexpr uint64_t kLeaveReserveUs = 3'500'000;

// What set-up has learnt of the module so far.
struct ModuleState {
  // The baud it answered commands at; 0 while not found.
  uint32_t foundBaud = 0;
  // KEY was high as a boot of the module may have ended, so it may be in full command mode at
  // 38400, which only a reset ends.
  bool mayBeInFullCommandMode = false;
  // The baud its data mode runs at now, or will once the reboot it is in is over. Until the
  // module says otherwise, the one the node gives every module.
  uint32_t dataModeBaud = kDataBaud;
};

void pauseUntil(Session& session, uint64_t untilUs) {
  const uint64_t now = session.port().nowUs();
  if (untilUs > now) session.pauseFor(untilUs - now);
}

// "AT" answered with OK at `baud`: the module is in command mode at that baud. An error reply
// means the baud is right but the line began with noise from a probe at another baud, so it
// gets a second try. Nothing changes once a remote device has connected.
bool answersAt(Session& session, uint32_t baud) {
  if (!session.mayGoOn()) return false;
  session.port().setBaud(baud);
  for (int attempt = 0; attempt < 2; ++attempt) {
    const Reply reply = session.exchange("AT");
    if (reply == Reply::Ok) return true;
    if (reply == Reply::Silent) return false;
  }
  return false;
}

// Finds the baud the module answers commands at. KEY is high from `keyRaisedUs` on. A module
// that has not answered may be in full command mode whenever KEY was high as a boot of it may
// have ended: the boot that follows power-up, or one the chip's restart caught half way.
void findModule(Session& session, ModulePower power, uint64_t keyRaisedUs, ModuleState& state) {
  ModulePort& port = session.port();
  state.mayBeInFullCommandMode = power == ModulePower::UpWithChip;
  if (power == ModulePower::UpWithChip) {
    // One that had booted before KEY rose is in mini command mode at its data baud, most likely
    // the one it was given before. One still booting will read KEY high and come up in full
    // command mode at 38400, which is asked until a probe has gone out after any boot is
    // over: a module hears nothing while it boots.
    if (answersAt(session, kDataBaud)) {
      state.foundBaud = kDataBaud;
      state.mayBeInFullCommandMode = false;
      return;
    }
    for (uint64_t sentUs = 0; sentUs < kModuleBootUs && session.mayGoOn();) {
      sentUs = port.nowUs();
      if (answersAt(session, kFullCommandBaud)) {
        state.foundBaud = kFullCommandBaud;
        return;
      }
    }
  }
  for (const uint32_t baud : kModuleBauds) {
    if (answersAt(session, baud)) {
      state.foundBaud = baud;
      // Full command mode runs at 38400 only.
      if (baud != kFullCommandBaud) state.mayBeInFullCommandMode = false;
      return;
    }
  }
  // A module that was rebooting as KEY rose (the chip restarted during its AT+RESET) is in
  // full command mode once that boot is over.
  state.mayBeInFullCommandMode = true;
  if (!session.mayGoOn()) return;
  pauseUntil(session, keyRaisedUs + kModuleBootUs);
  if (answersAt(session, kFullCommandBaud)) state.foundBaud = kFullCommandBaud;
}

// KEY goes high only while no remote device is connected: on a module that reads KEY as a
// level it would take a live link out of data mode.
bool raiseKey(Session& session) {
  if (session.port().remoteConnected()) return false;
  session.port().setKey(true);
  session.pauseFor(kKeySettleUs);
  return true;
}

// AT+RESET goes with KEY high, or a module that takes commands only while KEY is high would
// take it as data. KEY goes low the moment the module has answered, long before its reboot can
// end (50 ms at the quickest), so it reads KEY low and comes up in data mode, at `dataBaud`.
// The UART moves there at once too: a remote device paired before reconnects the moment the
// reboot ends, and sends at once. A module that refuses the reset stays where it is; one that
// does not answer is taken to be rebooting, since a silent module is lost either way.
Reply resetIntoDataMode(Session& session, uint32_t dataBaud, ModuleState& state) {
  const Reply reply = session.exchange("AT+RESET");
  session.port().setKey(false);
  if (reply == Reply::Error) return reply;
  state.dataModeBaud = dataBaud;
  session.port().setBaud(dataBaud);
  return reply;
}

// Leaves mini command mode, the data baud unchanged. Modules that read KEY as a level are in
// data mode as soon as it is low; those that keep command mode until a reset need AT+RESET.
// Sent with KEY low, AT+RESET tells which and does what each needs: in data mode it is data,
// going nowhere while no remote is connected (nothing is sent once one is, and a remote
// connecting shows the module in data mode); a module that still takes commands answers and
// reboots, reading KEY low as its boot ends. It goes out the moment KEY falls: a module that
// has not seen KEY fall yet takes it as a command and reboots into data mode all the same, and
// a remote would have to finish connecting within the line's own time (0.9 ms at 115200; a
// connection takes several radio slots of 625 us and a few exchanges) to receive any of it.
void leaveCommandMode(Session& session) {
  session.port().setKey(false);
  (void)session.exchange("AT+RESET");
}

// Ends a set-up that could not finish with the module in data mode at a baud the UART then
// uses. A module too slow for the usual wait is the likely reason set-up gave up, so each
// answer is waited for as long as the module may take: one that came after the data path
// opened would be taken for a remote's bytes.
void giveUp(Session& session, ModuleState& state, uint32_t flashBaud) {
  ModulePort& port = session.port();
  const bool heardLate = !port.remoteConnected() && session.waitForQuiet();
  if (port.remoteConnected()) {
    // Nothing more may be sent. The module is in data mode, as a remote connecting shows.
  } else if (state.mayBeInFullCommandMode) {
    // Full command mode ends only at a reset, which goes with KEY high, KEY dropping once it is
    // answered or the wait is over, before the reboot can end. The data baud it reboots into is
    // asked first where not known yet. A module that never said anything, not even late, is
    // absent or deaf: the reset goes out blind and unawaited.
    port.setBaud(state.foundBaud != 0 ? state.foundBaud : kFullCommandBaud);
    if (state.foundBaud == 0 && !heardLate) {
      port.discardReceived();
      port.write("AT+RESET\r\n");
    } else {
      if (flashBaud == 0 && session.patientExchange("AT+UART?") == Reply::Ok) {
        flashBaud = baudOfUartValue(session.value());
      }
      (void)session.patientExchange("AT+RESET");
    }
    if (flashBaud != 0) state.dataModeBaud = flashBaud;
  } else if (state.foundBaud != 0) {
    // Mini command mode is left as a finished set-up leaves it; a module that answers the reset
    // reboots into the data baud its flash holds. An answer with a value in it is a query's,
    // come later still, not the reset's.
    port.setKey(false);
    const Reply reset = session.patientExchange("AT+RESET");
    if (reset == Reply::Ok && session.value().empty() && flashBaud != 0) {
      state.dataModeBaud = flashBaud;
    }
  }
  port.setKey(false);
  port.setBaud(state.dataModeBaud);
}

}  // namespace

// No check is made after the reset that applies written settings (KEY raised again once the
// reboot is over, "AT" at the new data baud). On a module that keeps command mode until a
// reset, leaving it again would cost a second reboot, a second more on the first start of
// every factory module, and KEY raised after a reboot slower than the wait would itself put
// the module in full command mode. What the check would show is read back before the reset
// instead: the module's flash holds 115200,0,0. A module that took the write and still runs
// at its old baud after a reset would be reached again at the next power-up or RUN-pin start,
// which finds it at that baud and resets it again; a watchdog restart trusts the memo of this
// set-up, as it trusts the set-up itself.
SetupResult setUpModule(ModulePort& port, const char* pin, ModulePower power) {
  // A connected remote device would receive every command as data, the PIN among them.
  if (port.remoteConnected()) return {SetupOutcome::RemoteConnected, kDataBaud};

  const uint64_t start = port.nowUs();
  Session session(port, start + kSetupBoundUs - kLeaveReserveUs);
  (void)raiseKey(session);
  ModuleState state;
  findModule(session, power, port.nowUs(), state);
  const auto finish = [&](SetupOutcome outcome, uint32_t flashBaud) -> SetupResult {
    session.setDeadline(start + kSetupBoundUs);
    if (port.remoteConnected()) outcome = SetupOutcome::RemoteConnected;
    giveUp(session, state, flashBaud);
    return {outcome, state.dataModeBaud};
  };
  if (state.foundBaud == 0) return finish(SetupOutcome::NotFound, 0);
  // Mini command mode runs at the data baud, so that is the one KEY low leaves it at.
  if (!state.mayBeInFullCommandMode) state.dataModeBaud = state.foundBaud;

  const SettingsResult settings = makeSettings(session, pin);
  if (settings.silent) return finish(SetupOutcome::WentSilent, settings.dataBaud);
  const SetupOutcome settled = settings.refused ? SetupOutcome::SomeRefused : SetupOutcome::Done;
  // The baud the module's data mode runs at from its next reset on.
  const uint32_t flashBaud = settings.dataBaud != 0 ? settings.dataBaud : state.foundBaud;
  session.setDeadline(start + kSetupBoundUs);
  // Found at another baud than its flash holds, the module is in full command mode, or in mini
  // command mode not reset since the baud was written. Full command mode ends only at a reset,
  // which goes with KEY high, as some modules may take no command with KEY low in it.
  if (settings.wrote || flashBaud != state.foundBaud || state.mayBeInFullCommandMode) {
    switch (resetIntoDataMode(session, flashBaud, state)) {
      case Reply::Ok:
        return {settled, state.dataModeBaud};
      case Reply::Error:
        return {SetupOutcome::SomeRefused, state.dataModeBaud};
      case Reply::Silent:
        return {SetupOutcome::WentSilent, state.dataModeBaud};
    }
  }
  // Mini command mode, its data baud the flash's: the port is at it already.
  leaveCommandMode(session);
  return {settled, state.dataModeBaud};
}

}  // namespace platform::bt_module
