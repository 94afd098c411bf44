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

}  // namespace

SettingsResult makeSettings(Session& session, const char* pinText) {
  const std::string_view pin(pinText);
  SettingsResult result;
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
  const Reply uartQuery = session.exchange("AT+UART?");
  if (!note(result, uartQuery == Reply::Silent ? uartQuery : Reply::Ok)) return result;
  if (uartQuery == Reply::Ok) result.dataBaud = baudOfUartValue(session.value());
  if (uartQuery == Reply::Ok && session.value() == kDataModeUart) return result;
  const Reply uartWrite = session.exchange(CommandLine().add("AT+UART=").add(kDataModeUart).text());
  if (uartWrite == Reply::Ok) {
    result.wrote = true;
    result.dataBaud = kDataBaud;
  }
  note(result, uartWrite);
  return result;
}

}  // namespace platform::bt_module
