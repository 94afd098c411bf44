#include <cerrno>
#include <cstring>

#include "rfcomm_link.h"

namespace orvane::monitor {
namespace {

std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

}  // namespace

LinkFailure rfcommConnectFailure(int error, const RfcommAddress& address,
                                 std::chrono::milliseconds bound) {
  const std::string who = upper(address.address);
  const std::string channel = std::to_string(address.channel);
  switch (error) {
    case EAFNOSUPPORT:
    case EPROTONOSUPPORT:
    case ESOCKTNOSUPPORT:
      // Trying again cannot bring the sockets: it is the kernel, or a sandbox that forbids
      // the address family.
      return {
          "this system gives no Bluetooth RFCOMM sockets (the kernel's bluetooth and "
          "rfcomm modules; under systemd, AF_BLUETOOTH in RestrictAddressFamilies)",
          true};
    case EACCES:
    case EPERM:
    case EKEYREJECTED:
    case EKEYEXPIRED:
    case EKEYREVOKED:
      return {who +
              " refused the connection: not paired, or the pairing is lost; pair once "
              "with 'bluetoothctl pair " +
              who + "' and the node's PIN"};
    case ECONNRESET:
    case ECONNABORTED:
      return {who +
              " ended the connection as it was made: it may want pairing first "
              "('bluetoothctl pair " +
              who + "'), or serve another client"};
    case EHOSTUNREACH:
    case ENETDOWN:
    case ENETUNREACH:
    case ENODEV:
    case EADDRNOTAVAIL:
      return {
          "no Bluetooth adapter is up: plug one in, or switch it on ('bluetoothctl power "
          "on'; 'rfkill list' shows one that is blocked)"};
    case EHOSTDOWN:
    case ETIMEDOUT:
      return {"nobody answers at " + who +
              ": the node is switched off, out of range, or that is not its address "
              "('bluetoothctl devices' lists the ones paired)"};
    case ECONNREFUSED:
      return {who + " serves no RFCOMM channel " + channel + " (a node serves channel " +
              std::to_string(kDefaultRfcommChannel) + ")"};
    case EBUSY:
    case EMLINK:
    case EUSERS:
      return {"the adapter holds no more links at once: fewer nodes on it, or a second adapter"};
    case ETIME:
      return {"no answer from " + who + " within " + std::to_string(bound.count() / 1000) +
              " s: the node is out of range, or busy with another client"};
    default:
      return {std::strerror(error)};
  }
}

std::string rfcommLossReason(int error) {
  switch (error) {
    case ECONNRESET:
      return "the node closed the link: it restarted, was switched off or took another client";
    case EHOSTDOWN:
    case ETIMEDOUT:
      return "the node stopped answering: out of range, or switched off";
    case ENETDOWN:
    case EHOSTUNREACH:
    case ENOTCONN:
      return "the adapter went away or was switched off";
    default:
      return std::strerror(error);
  }
}

}  // namespace orvane::monitor
