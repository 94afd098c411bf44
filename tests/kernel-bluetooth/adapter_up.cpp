// Brings Bluetooth controllers up and lets them be paged, as a daemon would on a real
// machine: bt_adapter_up hci0 [hci1 ...]. Needs CAP_NET_ADMIN (the guest runs as root).
#include <bluetooth/bluetooth.h>
#include <bluetooth/hci.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bt_adapter_up hciN...\n");
    return 2;
  }
  const int control = socket(AF_BLUETOOTH, SOCK_RAW | SOCK_CLOEXEC, BTPROTO_HCI);
  if (control < 0) {
    std::fprintf(stderr, "bt_adapter_up: no HCI socket: %s\n", std::strerror(errno));
    return 1;
  }
  for (int i = 1; i < argc; ++i) {
    const std::string_view name = argv[i];
    if (!name.starts_with("hci") || name.size() < 4) {
      std::fprintf(stderr, "bt_adapter_up: '%s' is no hciN\n", argv[i]);
      return 2;
    }
    const int id = std::atoi(argv[i] + 3);
    if (ioctl(control, HCIDEVUP, id) != 0 && errno != EALREADY) {
      std::fprintf(stderr, "bt_adapter_up: %s does not come up: %s\n", argv[i],
                   std::strerror(errno));
      return 1;
    }
    hci_dev_req request{};
    request.dev_id = static_cast<uint16_t>(id);
    request.dev_opt = SCAN_PAGE;
    if (ioctl(control, HCISETSCAN, &request) != 0) {
      std::fprintf(stderr, "bt_adapter_up: %s cannot be paged: %s\n", argv[i],
                   std::strerror(errno));
      return 1;
    }
  }
  close(control);
  return 0;
}
