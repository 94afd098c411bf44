// The start of a host node image: the virtual board's devices as this image's profile wires
// them, handed to the board. Built into each image with its ORVANE_PROFILE_INDEX.
#include "build_profile.h"
#include "node.h"
#include "virtual_devices.h"

int main(int argc, char** argv) {
  static virtual_board::VirtualDevices devices(orvane::kProfile);
  return host::runNode(argc, argv, devices);
}
