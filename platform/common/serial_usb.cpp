/*
 * Sends console output through one shared ConsoleWriter, whose give-up state thus carries over
 * between writes.
 */
#include <SerialUSB.h>

#include "console_writer.h"

UsbSerial Serial;

namespace {
platform::ConsoleWriter consoleWriter;
}

void UsbSerial::begin(unsigned long /*baud*/) {}

size_t UsbSerial::write(const uint8_t* buffer, size_t size) {
  return consoleWriter.write(buffer, size);
}
