// A node reached by its Bluetooth address: "bt://98:D3:31:FB:12:34" or ".../CHANNEL".
#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace orvane::monitor {

// The channel every node serves its serial port on.
inline constexpr unsigned kDefaultRfcommChannel = 1;
// RFCOMM's server channels are 1 to 30.
inline constexpr unsigned kMaxRfcommChannel = 30;
// A BR/EDR adapter keeps at most seven links to other devices at once; many keep fewer.
inline constexpr unsigned kMaxBluetoothLinks = 7;

struct RfcommAddress {
  std::string address;  // "98:d3:31:fb:12:34"
  unsigned channel = kDefaultRfcommChannel;
};

inline constexpr std::string_view kBluetoothScheme = "bt://";

// "bt://ADDRESS[/CHANNEL]"; an error line for anything else.
std::variant<RfcommAddress, std::string> parseRfcommAddress(std::string_view text);

}  // namespace orvane::monitor
