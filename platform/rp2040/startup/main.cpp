#include <Arduino.h>

#include "usb_console.h"

int main() {
  // The host can enumerate the console while setup runs.
  platform::rp2040::startUsbConsole();
  setup();
  for (;;) loop();
}
