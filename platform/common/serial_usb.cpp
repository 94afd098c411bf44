#include <SerialUSB.h>

#include "console_writer.h"

SerialUSB Serial;

namespace {
platform::ConsoleWriter consoleWriter;
}

void SerialUSB::begin(unsigned long /*baud*/) {}

size_t SerialUSB::write(const uint8_t* buffer, size_t size) {
  return consoleWriter.write(buffer, size);
}
