#include "rfcomm_transport.h"

#include <bluetooth/bluetooth.h>
#include <bluetooth/hci.h>
#include <bluetooth/rfcomm.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "board.h"
#include "listening_line.h"
#include "socket_transport_base.h"
#include "standard_error.h"

namespace host::link {
namespace {

constexpr int kListenBacklog = 4;
// More adapters than any machine has.
constexpr int kMaxAdapters = 16;

using Address = std::array<uint8_t, 6>;

// The kernel keeps an address last pair first.
Address fromKernel(const bdaddr_t& kernel) {
  Address address{};
  for (size_t i = 0; i < address.size(); ++i) address[i] = kernel.b[5 - i];
  return address;
}

bdaddr_t toKernel(const Address& address) {
  bdaddr_t kernel{};
  for (size_t i = 0; i < address.size(); ++i) kernel.b[5 - i] = address[i];
  return kernel;
}

std::string text(const Address& a) {
  char out[sizeof "XX:XX:XX:XX:XX:XX"];
  std::snprintf(out, sizeof out, "%02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1], a[2], a[3], a[4],
                a[5]);
  return out;
}

// The addresses of the adapters that are up, in the kernel's order; asking needs no
// privilege.
std::string adaptersUp(std::array<Address, kMaxAdapters>& found, int& count) {
  count = 0;
  const int hci = socket(AF_BLUETOOTH, SOCK_RAW | SOCK_CLOEXEC, BTPROTO_HCI);
  if (hci < 0) return std::strerror(errno);
  // The list ends in a flexible array: room for it after the header.
  alignas(hci_dev_list_req)
      uint8_t buffer[sizeof(hci_dev_list_req) + kMaxAdapters * sizeof(hci_dev_req)] = {};
  auto& list = *reinterpret_cast<hci_dev_list_req*>(buffer);
  list.dev_num = kMaxAdapters;
  if (ioctl(hci, HCIGETDEVLIST, buffer) != 0) {
    const int error = errno;
    close(hci);
    return std::strerror(error);
  }
  for (int i = 0; i < list.dev_num && i < kMaxAdapters; ++i) {
    hci_dev_info info{};
    info.dev_id = list.dev_req[i].dev_id;
    if (ioctl(hci, HCIGETDEVINFO, &info) != 0) continue;
    if (((info.flags >> HCI_UP) & 1U) == 0) continue;
    found[static_cast<size_t>(count++)] = fromKernel(info.bdaddr);
  }
  close(hci);
  return {};
}

// The adapter the node is: the one --bd-addr names, else the first that is up. The node's
// address is then that adapter's, as a real node's is its module's.
Address chooseAdapter(const Options& options) {
  std::array<Address, kMaxAdapters> up{};
  int count = 0;
  if (const std::string error = adaptersUp(up, count); !error.empty()) {
    failStart("--listen rfcomm: cannot list the Bluetooth adapters: " + error +
              " (the kernel's bluetooth module)");
  }
  if (count == 0) {
    failStart(
        "--listen rfcomm: no Bluetooth adapter is up (plug one in, or 'bluetoothctl "
        "power on')");
  }
  if (!options.bdAddressGiven) return up[0];
  std::string names;
  for (int i = 0; i < count; ++i) {
    const Address& adapter = up[static_cast<size_t>(i)];
    if (adapter == options.bdAddress) return adapter;
    names += (i == 0 ? "" : ", ") + text(adapter);
  }
  failStart("--listen rfcomm: no adapter that is up has the address " + text(options.bdAddress) +
            " (up: " + names + ")");
}

class RfcommTransport final : public SocketTransportBase {
 public:
  void open() override {
    const Options& options = boardOptions();
    const Address adapter = chooseAdapter(options);
    const std::string where = "bt://" + text(adapter) + "/" + std::to_string(options.rfcommChannel);
    const int fd = socket(AF_BLUETOOTH, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, BTPROTO_RFCOMM);
    if (fd < 0) failStart("cannot open an RFCOMM socket: " + std::string(std::strerror(errno)));
    sockaddr_rc local{};
    local.rc_family = AF_BLUETOOTH;
    local.rc_bdaddr = toKernel(adapter);
    local.rc_channel = static_cast<uint8_t>(options.rfcommChannel);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        listen(fd, kListenBacklog) != 0) {
      const int error = errno;
      close(fd);
      if (error == EADDRINUSE) failStart("RFCOMM channel of " + where + " is in use");
      failStart("cannot listen on " + where + ": " + std::strerror(error));
    }
    listenFd_ = fd;
    // Peers in range can connect without pairing where the adapter allows it: the same
    // warning as a listener off loopback.
    standard_error::writeLine(programName() + ": warning: listening on Bluetooth at " + where +
                              ": anyone in range who may connect to the adapter can switch the "
                              "outputs");
    standard_error::writeLine(listeningLine(text(adapter), where, options.rfcommChannel));
  }

  uint16_t port() const override { return boardOptions().rfcommChannel; }

  Connection accept() override {
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    return fd < 0 ? kNoConnection : fd;
  }
};

RfcommTransport rfcomm;

}  // namespace

Transport& rfcommTransport() {
  return rfcomm;
}

}  // namespace host::link
