#include "module_settings.h"

#include <string_view>

#include "at_replies.h"
#include "module_setup.h"

namespace platform::bt_module {

namespace {

constexpr std::string_view kDataModeUart = "115200,0,0";
constexpr std::string_view kSlaveRole = "0";

// The PIN in the form the firmware's version suggests, and if that is refused, the other one.
Reply writePin(Session& session, std::string_view pin, PinSyntax preferred) {
  const PinSyntax other = preferred == PinSyntax::Quoted ? PinSyntax::Bare : PinSyntax::Quoted;
  Reply reply = Reply::Error;
  for (const PinSyntax syntax : {preferred, other}) {
    const std::string_view digits = pinForSyntax(pin, syntax);
    CommandLine command;
    command.add("AT+PSWD=");
    if (syntax == PinSyntax::Quoted) {
      command.add("\"").add(digits).add("\"");
    } else {
      command.add(digits);
    }
    reply = session.exchange(command.text());
    if (reply != Reply::Error) return reply;
  }
  return reply;
}

// Notes a reply; false once the module has gone silent, which ends the settings.
bool note(SettingsResult& result, Reply reply) {
  if (reply == Reply::Error) result.refused = true;
  if (reply == Reply::Silent) result.silent = true;
  return !result.silent;
}

// Brings one setting to `wanted`: a query, and a write only if the answer differs. An error
// reply to the query counts as a difference, so the write's answer is what decides.
template <typename Write>
bool ensureSetting(Session& session, SettingsResult& result, std::string_view query,
                   std::string_view wanted, Write write) {
  const Reply answer = session.exchange(query);
  if (!note(result, answer == Reply::Silent ? answer : Reply::Ok)) return false;
  if (answer == Reply::Ok && session.value() == wanted) return true;
  const Reply written = write();
  if (written == Reply::Ok) result.wrote = true;
  return note(result, written);
}

// The module's data baud as its flash holds it, read back from AT+UART?.
bool readDataBaud(Session& session, SettingsResult& result, bool& asWanted) {
  const Reply reply = session.exchange("AT+UART?");
  if (!note(result, reply == Reply::Silent ? reply : Reply::Ok)) return false;
  const uint32_t baud = reply == Reply::Ok ? baudOfUartValue(session.value()) : 0;
  if (baud != 0) result.dataBaud = baud;
  asWanted = reply == Reply::Ok && session.value() == kDataModeUart;
  return true;
}

}  // namespace

SettingsResult makeSettings(Session& session, const char* pinText) {
  const std::string_view pin(pinText);
  SettingsResult result;
  // The data baud first: should the module stop answering part way, set-up still knows which
  // baud its data mode runs at after a reset.
  bool uartAsWanted = false;
  if (!readDataBaud(session, result, uartAsWanted)) return result;
  const Reply address = session.exchange("AT+ADDR?");
  if (!note(result, address == Reply::Silent ? address : Reply::Ok)) return result;
  // Without its address the module cannot be given its name; the rest is still worth doing.
  char name[kModuleNameSize] = {};
  const bool named = address == Reply::Ok && moduleNameFromAddress(session.value(), name);
  if (!named) result.refused = true;

  const Reply version = session.exchange("AT+VERSION?");
  if (!note(result, version == Reply::Silent ? version : Reply::Ok)) return result;
  const PinSyntax syntax =
      version == Reply::Ok ? pinSyntaxForVersion(session.value()) : PinSyntax::Bare;

  if (named && !ensureSetting(session, result, "AT+NAME?", name, [&] {
        return session.exchange(CommandLine().add("AT+NAME=").add(name).text());
      })) {
    return result;
  }
  if (!ensureSetting(session, result, "AT+ROLE?", kSlaveRole,
                     [&] { return session.exchange("AT+ROLE=0"); })) {
    return result;
  }
  if (!ensureSetting(session, result, "AT+PSWD?", pinForSyntax(pin, syntax),
                     [&] { return writePin(session, pin, syntax); })) {
    return result;
  }
  if (uartAsWanted) return result;
  const Reply uartWrite = session.exchange(CommandLine().add("AT+UART=").add(kDataModeUart).text());
  // A write left unanswered may still have been taken: a module slow to answer it has most
  // likely written it, so the baud asked for is the likelier one from the next reset on.
  if (uartWrite == Reply::Silent) result.dataBaud = kDataBaud;
  if (!note(result, uartWrite)) return result;
  if (uartWrite != Reply::Ok) return result;
  result.wrote = true;
  result.dataBaud = kDataBaud;
  // Read back rather than taken on trust: the link runs at whatever baud this says from the
  // module's next reset on, and no check after that reset is made (see module_setup.cpp).
  if (!readDataBaud(session, result, uartAsWanted)) return result;
  if (!uartAsWanted) result.refused = true;
  return result;
}

}  // namespace platform::bt_module
