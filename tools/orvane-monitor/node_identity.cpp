/*
 * Checks and normalises the names a node can go by: an id from the user or a Bluetooth address.
 * The functions share no state, and handle ASCII only, so the locale has no influence.
 */
#include "node_identity.h"

namespace orvane::monitor {
namespace {

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool validNodeId(std::string_view id) {
  if (id.empty() || id.size() > kMaxNodeIdLength) return false;
  for (char c : id) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

std::optional<std::string> parseBluetoothAddress(std::string_view text) {
  constexpr size_t kLength = 17;  // six pairs and five colons
  if (text.size() != kLength) return std::nullopt;
  std::string address;
  for (size_t i = 0; i < kLength; ++i) {
    // True at 2, 5, 8, 11 and 14, the places of the five colons.
    const bool colonHere = i % 3 == 2;
    if (colonHere ? text[i] != ':' : !isHexDigit(text[i])) return std::nullopt;
    address += lower(text[i]);
  }
  return address;
}

// Different ids can meet here: "a-b" and "A_b" both become "a_b".
std::string entityIdPart(std::string_view nodeId) {
  std::string part;
  for (char c : nodeId) part += c == '-' ? '_' : lower(c);
  return part;
}

// Checks nothing, so pass an address that parseBluetoothAddress accepted.
std::string nodeIdFromBluetoothAddress(std::string_view address) {
  std::string id;
  for (char c : address) {
    if (c != ':') id += lower(c);
  }
  return id;
}

}  // namespace orvane::monitor
