// The sensor node: three outputs switched by single command bytes, and a measurement record
// sent back for "1". One source for every image; the build profile says what differs.
#include <Arduino.h>
#include <BME280.h>
#include <SerialBT.h>
#include <Wire.h>

#include <array>
#include <cstring>

#include "build_profile.h"
#include "measurement_record.h"

using orvane::kProfile;

BME280 sensor;
float temp;
float humi;
float pres;
char data[orvane::kRecordSize];
char rcv;

namespace {

TwoWire& profileBus() {
  return kProfile.i2cController == 0 ? Wire : Wire1;
}

bool outputHigh(size_t output) {
  return digitalRead(kProfile.outputPins[output]) == HIGH;
}

void measurementReply() {
  temp = sensor.readTempC();  // first: humidity and pressure compensation reuse its t_fine
  humi = sensor.readFloatHumidity();
  pres = sensor.readFloatPressure();
  if (orvane::protocol::pressureUnitOf(kProfile.recordLayout) ==
      orvane::protocol::PressureUnit::Hectopascal) {
    pres /= 100.0F;
  }

  orvane::buildRecord(data, kProfile.recordLayout, {temp, humi, pres},
                      {outputHigh(0), outputHigh(1), outputHigh(2)});
  // The console copy goes first. The send holds the loop until the client has the bytes, and
  // sends nothing at all when the client has gone meanwhile; the console is the record of
  // every measurement the node made, so it must neither wait on a slow client nor miss the
  // record of a request whose client left before its reply.
  Serial.println(data);
  SerialBT.write(data, std::strlen(data));
}

void switchOutput(const orvane::protocol::OutputLevel& level) {
  digitalWrite(kProfile.outputPins[level.output - 1], level.on ? HIGH : LOW);
}

void handleCommand(char command) {
  if (command == orvane::protocol::kMeasureCommand) {
    measurementReply();
  } else if (const auto level = orvane::protocol::switchOf(command)) {
    switchOutput(*level);
  }
}

}  // namespace

void setup() {
  for (const uint8_t pin : outputPinsInSetupOrder(kProfile)) pinMode(pin, OUTPUT);

  TwoWire& bus = profileBus();
  bus.setSDA(kProfile.sdaPin);
  bus.setSCL(kProfile.sclPin);
  bus.begin();

  sensor.settings.I2CAddress = kProfile.sensorAddress;
  // A missing sensor must not keep the outputs from working: its readings are then zero.
  (void)sensor.beginI2C(bus);

  Serial.begin();
  const orvane::SerialLinkWiring& link = kProfile.link;
  SerialBT.setPins(
      {.txPin = link.txPin, .rxPin = link.rxPin, .statePin = link.statePin, .keyPin = link.keyPin});
  // Where the port is a wired module, begin() sets the module up through its KEY line first.
  SerialBT.begin();
}

// Returns only when the board stops running the application, which the chip never does.
void loop() {
  while (SerialBT && boardRunning()) {
    while (SerialBT.available() != 0) {
      rcv = static_cast<char>(SerialBT.read() & 0xFF);
      Serial.println(rcv);
      handleCommand(rcv);
    }
  }
}
