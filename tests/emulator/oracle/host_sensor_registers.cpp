// Prints the registers of the host board's simulated BME280 for given air, as the node's
// start-up leaves the chip (humidity, temperature and pressure x1, normal mode) once it has
// converted, so an emulated chip can be given exactly the same calibration and raw codes:
//   host_sensor_registers --temperature C --humidity PERCENT --pressure PA
// Output: the 256 registers, 0x00 first, as 512 hex digits.
#include <bme280_registers.h>
#include <emul/simulated_bme280.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int kUsageError = 2;
constexpr uint64_t kPowerUpUs = 2000;
constexpr uint64_t kAfterFirstConversionUs = 50000;

int usage(const std::string& problem) {
  std::fprintf(stderr,
               "host_sensor_registers: %s (usage: --temperature C --humidity PERCENT "
               "--pressure PA)\n",
               problem.c_str());
  return kUsageError;
}

bool parseNumber(const char* text, double& value) {
  char* end = nullptr;
  value = std::strtod(text, &end);
  return end != text && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
  bme280::emul::Environment air;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    double* target = option == "--temperature" ? &air.temperatureC
                     : option == "--humidity"  ? &air.humidityPercent
                     : option == "--pressure"  ? &air.pressurePa
                                               : nullptr;
    if (target == nullptr) return usage("unknown option " + option);
    if (i + 1 >= argc || !parseNumber(argv[++i], *target)) {
      return usage(option + " needs a number");
    }
  }

  bme280::emul::SimulatedBme280 sensor(bme280::BME280_CHIP_ID);
  sensor.setEnvironment(air);
  using namespace bme280;
  const uint8_t ctrlHum[] = {REG_CTRL_HUM, OSRS_X1};
  const uint8_t ctrlMeas[] = {
      REG_CTRL_MEAS, static_cast<uint8_t>(OSRS_X1 << CTRL_MEAS_OSRS_T_SHIFT |
                                          OSRS_X1 << CTRL_MEAS_OSRS_P_SHIFT | MODE_NORMAL)};
  sensor.onWrite(ctrlHum, sizeof ctrlHum, kPowerUpUs);
  sensor.onWrite(ctrlMeas, sizeof ctrlMeas, kPowerUpUs);

  const uint8_t first = 0x00;
  uint8_t registers[256];
  sensor.onWrite(&first, 1, kAfterFirstConversionUs);
  sensor.onRead(registers, sizeof registers, kAfterFirstConversionUs);
  for (const uint8_t value : registers) std::printf("%02x", value);
  std::printf("\n");
  return 0;
}
