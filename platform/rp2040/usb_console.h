// The console on the chip: a USB CDC serial port the host opens like any other.
#pragma once

namespace platform::rp2040 {

// Connects the USB device to the bus; the host then enumerates it in the background. Needs
// the 48 MHz USB clock running. Calling it again changes nothing.
void startUsbConsole();

}  // namespace platform::rp2040
