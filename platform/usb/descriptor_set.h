// The descriptors a device hands out on GET_DESCRIPTOR.
#pragma once

#include <cstdint>
#include <span>

namespace platform::usb {

struct DescriptorSet {
  std::span<const uint8_t> device;
  // The whole configuration: configuration descriptor followed by every interface, functional
  // and endpoint descriptor. The device layer sets up the endpoints it finds here.
  std::span<const uint8_t> configuration;
  // String descriptor `index` (0: the language list), or an empty span if there is none.
  std::span<const uint8_t> (*string)(uint8_t index);
};

}  // namespace platform::usb
