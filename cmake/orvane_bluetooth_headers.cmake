# Sets ORVANE_BLUETOOTH_HEADERS where the kernel's Bluetooth socket definitions can be included
# (Debian: libbluetooth-dev, its headers only: nothing of the library is linked). The node's
# --listen rfcomm: and the monitor's bt:// links need them; without them each is refused in one
# line.
include(CheckIncludeFiles)
check_include_files("sys/socket.h;bluetooth/bluetooth.h;bluetooth/rfcomm.h" ORVANE_BLUETOOTH_HEADERS
                    LANGUAGE CXX)
