// USBCTRL: the RP2040's full-speed USB controller, used here in device mode. Its registers,
// and the layout of the 4 KiB dual-port RAM it shares with the processor for endpoint control
// and packet buffers.
#pragma once

#include <cstdint>

#include "../registers/mmio.h"

namespace platform::rp2040::usbctrl {

// --- Controller registers ---------------------------------------------------------------------
inline constexpr RegisterAddress USBCTRL_REGS_BASE = 0x50110000;
inline constexpr RegisterAddress ADDR_ENDP = USBCTRL_REGS_BASE + 0x00;
inline constexpr RegisterAddress MAIN_CTRL = USBCTRL_REGS_BASE + 0x40;
inline constexpr RegisterAddress SOF_RD = USBCTRL_REGS_BASE + 0x48;
inline constexpr RegisterAddress SIE_CTRL = USBCTRL_REGS_BASE + 0x4C;
inline constexpr RegisterAddress SIE_STATUS = USBCTRL_REGS_BASE + 0x50;
inline constexpr RegisterAddress BUFF_STATUS = USBCTRL_REGS_BASE + 0x58;
inline constexpr RegisterAddress EP_STALL_ARM = USBCTRL_REGS_BASE + 0x68;
inline constexpr RegisterAddress USB_MUXING = USBCTRL_REGS_BASE + 0x74;
inline constexpr RegisterAddress USB_PWR = USBCTRL_REGS_BASE + 0x78;
inline constexpr RegisterAddress INTR = USBCTRL_REGS_BASE + 0x8C;
inline constexpr RegisterAddress INTE = USBCTRL_REGS_BASE + 0x90;
inline constexpr RegisterAddress INTS = USBCTRL_REGS_BASE + 0x98;

// ADDR_ENDP
inline constexpr Field ADDR_ENDP_ADDRESS{0, 7};

// MAIN_CTRL
inline constexpr uint32_t MAIN_CTRL_CONTROLLER_EN = bit(0);
inline constexpr uint32_t MAIN_CTRL_HOST_NDEVICE = bit(1);

// SOF_RD: the frame number of the last SOF; reading it clears INTR's DEV_SOF.
inline constexpr Field SOF_RD_FRAME{0, 11};

// SIE_CTRL (device-mode bits)
inline constexpr uint32_t SIE_CTRL_PULLUP_EN = bit(16);
inline constexpr uint32_t SIE_CTRL_EP0_INT_1BUF = bit(29);

// SIE_STATUS (the event bits are write-one-to-clear)
inline constexpr uint32_t SIE_STATUS_SETUP_REC = bit(17);
inline constexpr uint32_t SIE_STATUS_BUS_RESET = bit(19);

// EP_STALL_ARM: lets the next IN or OUT on endpoint 0 answer STALL; cleared by a SETUP.
inline constexpr uint32_t EP_STALL_ARM_EP0_IN = bit(0);
inline constexpr uint32_t EP_STALL_ARM_EP0_OUT = bit(1);

// USB_MUXING
inline constexpr uint32_t USB_MUXING_TO_PHY = bit(0);
inline constexpr uint32_t USB_MUXING_SOFTCON = bit(3);

// USB_PWR: the Pico W senses VBUS through the radio chip, not through the controller's own
// pin, so presence is asserted by override.
inline constexpr uint32_t USB_PWR_VBUS_DETECT = bit(2);
inline constexpr uint32_t USB_PWR_VBUS_DETECT_OVERRIDE_EN = bit(3);

// INTR, INTE, INTS
inline constexpr uint32_t INT_BUFF_STATUS = bit(4);
inline constexpr uint32_t INT_BUS_RESET = bit(12);
inline constexpr uint32_t INT_SETUP_REQ = bit(16);
inline constexpr uint32_t INT_DEV_SOF = bit(17);

// BUFF_STATUS: one bit per endpoint and direction, endpoint n IN at bit 2n, OUT at bit 2n+1.
constexpr uint32_t buffStatusBit(unsigned endpoint, bool in) {
  return bit(endpoint * 2 + (in ? 0U : 1U));
}

// --- Dual-port RAM ----------------------------------------------------------------------------
inline constexpr RegisterAddress USBCTRL_DPRAM_BASE = 0x50100000;
inline constexpr uint32_t DPRAM_SIZE = 0x1000;

// The last SETUP packet received, 8 bytes.
inline constexpr RegisterAddress SETUP_PACKET = USBCTRL_DPRAM_BASE + 0x00;

// Endpoint control registers exist for endpoints 1 to 15 (endpoint 0 is fixed).
constexpr RegisterAddress epControl(unsigned endpoint, bool in) {
  return USBCTRL_DPRAM_BASE + 0x08 + (endpoint - 1) * 8 + (in ? 0U : 4U);
}
inline constexpr uint32_t EP_CTRL_ENABLE = bit(31);
inline constexpr uint32_t EP_CTRL_INTERRUPT_PER_BUFF = bit(29);
inline constexpr Field EP_CTRL_ENDPOINT_TYPE{26, 2};
inline constexpr Field EP_CTRL_BUFFER_ADDRESS{0, 16};  // byte offset in DPRAM, 64-byte aligned

// Buffer control registers, one per endpoint and direction, endpoint 0 included.
constexpr RegisterAddress bufferControl(unsigned endpoint, bool in) {
  return USBCTRL_DPRAM_BASE + 0x80 + endpoint * 8 + (in ? 0U : 4U);
}
// Buffer 0 half (we never double-buffer).
inline constexpr uint32_t BUF_CTRL_FULL_0 = bit(15);
inline constexpr uint32_t BUF_CTRL_LAST_0 = bit(14);
inline constexpr uint32_t BUF_CTRL_DATA_PID_0 = bit(13);  // set: DATA1
inline constexpr uint32_t BUF_CTRL_RESET = bit(12);
inline constexpr uint32_t BUF_CTRL_STALL = bit(11);
inline constexpr uint32_t BUF_CTRL_AVAILABLE_0 = bit(10);
inline constexpr Field BUF_CTRL_LENGTH_0{0, 10};

// Endpoint 0 has one fixed 64-byte buffer for both directions; the buffers we hand out to the
// other endpoints start after its optional second half.
inline constexpr uint32_t EP0_BUFFER_OFFSET = 0x100;
inline constexpr uint32_t FIRST_ENDPOINT_BUFFER_OFFSET = 0x180;
inline constexpr uint32_t BUFFER_ALIGNMENT = 64;

}  // namespace platform::rp2040::usbctrl
