#include "rfcomm_address.h"

#include <charconv>

#include "node_identity.h"
#include "shown_value.h"

namespace orvane::monitor {

std::variant<RfcommAddress, std::string> parseRfcommAddress(std::string_view text) {
  const std::string bad = "bad node address '" + shownValue(text) +
                          "' (expected bt://XX:XX:XX:XX:XX:XX or bt://XX:XX:XX:XX:XX:XX/CHANNEL)";
  if (!text.starts_with(kBluetoothScheme)) return bad;
  std::string_view rest = text.substr(kBluetoothScheme.size());
  RfcommAddress result;
  if (const size_t slash = rest.find('/'); slash != std::string_view::npos) {
    const std::string_view channel = rest.substr(slash + 1);
    const auto [end, ec] =
        std::from_chars(channel.data(), channel.data() + channel.size(), result.channel);
    if (ec != std::errc() || end != channel.data() + channel.size() || channel.starts_with('+') ||
        result.channel < 1 || result.channel > kMaxRfcommChannel) {
      return "bad RFCOMM channel in '" + shownValue(text) + "' (1 to " +
             std::to_string(kMaxRfcommChannel) + "; a node serves channel " +
             std::to_string(kDefaultRfcommChannel) + ")";
    }
    rest = rest.substr(0, slash);
  }
  const std::optional<std::string> address = parseBluetoothAddress(rest);
  if (!address) return bad;
  // No adapter answers for these: a connect would fail with a message that misleads.
  if (*address == "00:00:00:00:00:00" || *address == "ff:ff:ff:ff:ff:ff") {
    return "'" + shownValue(text) + "' names no device: give the node's own Bluetooth address";
  }
  result.address = *address;
  return result;
}

}  // namespace orvane::monitor
