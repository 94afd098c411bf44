#include <Arduino.h>

#include "usb_console.h"

int main() {
  // The host can enumerate the console while setup runs.
  platform::rp2040::startUsbConsole();
  setup();
  while (boardRunning()) loop();
  for (;;) {
  }
}

// Nothing stops the chip: it runs the application until it is reset or loses power.
bool boardRunning() {
  return true;
}
