// The link to a node by its Bluetooth address: an RFCOMM socket of the kernel's, so no root,
// no bound /dev/rfcommN and no daemon in between. Pairing, when the node wants it, is done
// once beforehand (bluetoothctl); the kernel then finds the key itself.
#pragma once

#include <chrono>
#include <string>
#include <variant>

#include "link.h"
#include "rfcomm_address.h"

namespace orvane::monitor {

// Paging a device takes up to 5.12 s by default, and a node that wants its key checked adds
// a round of authentication: well within this, and far from the kernel's own 31 s.
inline constexpr std::chrono::milliseconds kRfcommConnectBound{10000};

// The connected socket, or what stopped it. Never waits past `bound`.
std::variant<int, LinkFailure> openRfcomm(const RfcommAddress& address,
                                          std::chrono::milliseconds bound = kRfcommConnectBound);

// A failed connect (the errno of socket() or connect(), or ETIME for the bound run out) as
// what the user can do about it.
LinkFailure rfcommConnectFailure(int error, const RfcommAddress& address,
                                 std::chrono::milliseconds bound);

// Why a connected RFCOMM link stopped working, from the errno of a read or write.
std::string rfcommLossReason(int error);

}  // namespace orvane::monitor
