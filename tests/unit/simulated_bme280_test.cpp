// The simulated BME280 on its own: register file, modes and timing, and the air it reports.
#include <bme280_calibration.h>
#include <bme280_registers.h>
#include <emul/simulated_bme280.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace {

using bme280::emul::Environment;
using bme280::emul::RawCodes;
using Bme280Device = bme280::emul::SimulatedBme280;

constexpr uint64_t kPowerOn = 0;
constexpr uint64_t kAwake = 5000;            // past the 2 ms calibration copy
constexpr uint64_t kMeasurementX1 = 8000;    // typical, all three at x1
constexpr uint64_t kPeriodX1 = 8000 + 500;   // with t_sb 0.5 ms
// In binary 001 001 11: three bits of temperature oversampling, three of pressure, two of mode.
// The next two constants differ from it in the mode bits alone, 01 for forced and 00 for sleep.
constexpr uint8_t kCtrlMeasX1Normal = 0x27;  // osrs_t x1, osrs_p x1, normal
constexpr uint8_t kCtrlMeasX1Forced = 0x25;
constexpr uint8_t kCtrlMeasX1Sleep = 0x24;
// Three bytes of pressure, three of temperature and two of humidity, in register order. The 20-bit
// codes are left-aligned, so 0x80, 0x00, 0x00 is the code 0x80000.
const std::vector<uint8_t> kDataResetPattern = {0x80, 0x00, 0x00, 0x80, 0x00, 0x00, 0x80, 0x00};

// Sends all the bytes as one transaction at a single instant, so the order of the pairs matters
// but no time passes between them.
void write(Bme280Device& chip, std::initializer_list<uint8_t> bytes, uint64_t nowUs) {
  const std::vector<uint8_t> data(bytes);
  chip.onWrite(data.data(), data.size(), nowUs);
}

// Sets the register pointer with a one-byte write, then reads from there. Both halves carry the
// same time, so no conversion can finish between them.
std::vector<uint8_t> read(Bme280Device& chip, uint8_t first, size_t count, uint64_t nowUs) {
  chip.onWrite(&first, 1, nowUs);
  std::vector<uint8_t> bytes(count);
  chip.onRead(bytes.data(), count, nowUs);
  return bytes;
}

uint8_t readOne(Bme280Device& chip, uint8_t reg, uint64_t nowUs) {
  return read(chip, reg, 1, nowUs)[0];
}

// Takes the time as an argument because the chip has no clock of its own here: the tests step
// through a conversion by asking about chosen microseconds.
bool measuring(Bme280Device& chip, uint64_t nowUs) {
  return (readOne(chip, bme280::REG_STATUS, nowUs) & bme280::STATUS_MEASURING) != 0;
}

std::vector<uint8_t> dataRegisters(Bme280Device& chip, uint64_t nowUs) {
  return read(chip, bme280::REG_PRESS_MSB, 8, nowUs);
}

// Starts continuous measurement at x1 with humidity on, at `nowUs`.
void startNormalX1(Bme280Device& chip, uint64_t nowUs) {
  write(chip, {bme280::REG_CTRL_HUM, 0x01, bme280::REG_CTRL_MEAS, kCtrlMeasX1Normal}, nowUs);
}

// Compares all 18 words, three for temperature, nine for pressure and six for humidity. A word
// missing from this list could be decoded wrongly without the round trip test noticing.
bool sameCalibration(const bme280::Calibration& a, const bme280::Calibration& b) {
  return a.dig_T1 == b.dig_T1 && a.dig_T2 == b.dig_T2 && a.dig_T3 == b.dig_T3 &&
         a.dig_P1 == b.dig_P1 && a.dig_P2 == b.dig_P2 && a.dig_P3 == b.dig_P3 &&
         a.dig_P4 == b.dig_P4 && a.dig_P5 == b.dig_P5 && a.dig_P6 == b.dig_P6 &&
         a.dig_P7 == b.dig_P7 && a.dig_P8 == b.dig_P8 && a.dig_P9 == b.dig_P9 &&
         a.dig_H1 == b.dig_H1 && a.dig_H2 == b.dig_H2 && a.dig_H3 == b.dig_H3 &&
         a.dig_H4 == b.dig_H4 && a.dig_H5 == b.dig_H5 && a.dig_H6 == b.dig_H6;
}

TEST(Bme280Device, CalibrationMemoryReadsBackAsItsCalibration) {
  bme280::Calibration negativeHumidityWords = Bme280Device::typicalCalibration();
  // As 12-bit words, -100 is 0xF9C and -2048 is 0x800, the lowest value there is. The byte they
  // share holds the low nibbles C and 0, so swapped nibbles or a lost sign would change the
  // result.
  negativeHumidityWords.dig_H4 = -100;  // 12-bit words sharing a byte: signs and nibbles
  negativeHumidityWords.dig_H5 = -2048;
  negativeHumidityWords.dig_H6 = -7;
  negativeHumidityWords.dig_H2 = -300;
  for (const bme280::Calibration& calibration :
       {Bme280Device::typicalCalibration(), negativeHumidityWords}) {
    Bme280Device chip(0x60, kPowerOn, calibration);
    const std::vector<uint8_t> one = read(chip, bme280::REG_CALIB00, 26, kAwake);
    const std::vector<uint8_t> two = read(chip, bme280::REG_CALIB26, 7, kAwake);
    uint8_t block1[26];
    uint8_t block2[7];
    std::copy(one.begin(), one.end(), block1);
    std::copy(two.begin(), two.end(), block2);
    EXPECT_TRUE(sameCalibration(bme280::parseCalibration(block1, block2), calibration));
  }
}

TEST(Bme280Device, StartsAsleepWithResetValuesAndCopiesCalibrationFor2ms) {
  // Powered on at 1000, the chip copies until 3000. The burst at 2999 therefore still shows status
  // 0x01, and the read at 3000 shows it cleared.
  Bme280Device chip(0x60, 1000);
  // One burst from ctrl_hum to the last data register: ctrl_hum, status, ctrl_meas, config,
  // an unused byte, then the data registers.
  std::vector<uint8_t> expected = {0x00, 0x01, 0x00, 0x00, 0x00};
  expected.insert(expected.end(), kDataResetPattern.begin(), kDataResetPattern.end());
  // 13 registers run from 0xF2 to 0xFE: the five listed above and the eight data registers.
  EXPECT_EQ(read(chip, bme280::REG_CTRL_HUM, 13, 2999), expected);
  EXPECT_EQ(readOne(chip, bme280::REG_STATUS, 3000), 0x00);
  EXPECT_EQ(readOne(chip, bme280::REG_ID, 3000), 0x60);
  EXPECT_EQ(readOne(chip, bme280::REG_RESET, 3000), 0x00);
  Bme280Device bmp280Id(bme280::BMP280_CHIP_ID);
  EXPECT_EQ(readOne(bmp280Id, bme280::REG_ID, 3000), bme280::BMP280_CHIP_ID);
}

TEST(Bme280Device, NormalModeMakesAFreshConversionEveryPeriod) {
  Bme280Device chip(0x60);
  chip.setEnvironment({20.0, 40.0, 100000.0});
  const uint64_t start = kAwake;
  startNormalX1(chip, start);

  // The boundary is exact: one microsecond before the end the chip is still measuring and the data
  // registers hold their reset values; at the end itself the result is there.
  EXPECT_TRUE(measuring(chip, start + kMeasurementX1 - 1));
  EXPECT_EQ(dataRegisters(chip, start + kMeasurementX1 - 1), kDataResetPattern);
  EXPECT_FALSE(measuring(chip, start + kMeasurementX1));
  const RawCodes first = chip.dataCodes(start + kMeasurementX1);
  EXPECT_NE(dataRegisters(chip, start + kMeasurementX1), kDataResetPattern);

  // The air changes while the second cycle measures; its result shows the new air.
  EXPECT_TRUE(measuring(chip, start + kPeriodX1 + 10));
  // Set after the second cycle has begun at start + 8500, so the rise checked below shows that a
  // conversion uses the air present when it completes, not when it starts.
  chip.setEnvironment({30.0, 60.0, 90000.0});
  // Until the second conversion ends, at start + 16500, reads keep returning the first result.
  EXPECT_EQ(chip.dataCodes(start + kPeriodX1 + kMeasurementX1 - 1).adcT, first.adcT);
  const RawCodes second = chip.dataCodes(start + kPeriodX1 + kMeasurementX1);
  EXPECT_GT(second.adcT, first.adcT);
  EXPECT_GT(second.adcH, first.adcH);
  EXPECT_GT(second.adcP, first.adcP);  // less pressure, higher code
}

TEST(Bme280Device, StandbyTimeSetsThePeriod) {
  Bme280Device chip(0x60);
  // The top three bits of 0xA0, 101, select the standby time. Config has to come before the mode
  // change, since the chip ignores it in normal mode.
  write(chip, {bme280::REG_CONFIG, 0xA0}, kAwake);  // t_sb 1000 ms, while asleep
  startNormalX1(chip, kAwake);
  // Standby counts from the end of a measurement: 5000 + 8000 + 1000000 puts the second start at
  // 1013000.
  const uint64_t secondCycle = kAwake + kMeasurementX1 + 1000000;
  EXPECT_FALSE(measuring(chip, secondCycle - 1));
  EXPECT_TRUE(measuring(chip, secondCycle));
}

TEST(Bme280Device, HumiditySettingTakesEffectAtTheNextCtrlMeasWrite) {
  Bme280Device chip(0x60);
  uint64_t now = kAwake;
  write(chip, {bme280::REG_CTRL_MEAS, kCtrlMeasX1Normal}, now);  // humidity still skipped
  now += kPeriodX1;
  EXPECT_EQ(chip.dataCodes(now).adcH, bme280::ADC_H_SKIPPED);

  write(chip, {bme280::REG_CTRL_HUM, 0x01}, now);
  EXPECT_EQ(readOne(chip, bme280::REG_CTRL_HUM, now), 0x01);  // reads back at once...
  // Two periods give time for whole conversions to run after the ctrl_hum write, so a skipped code
  // here is not just an old result.
  now += 2 * kPeriodX1;
  EXPECT_EQ(chip.dataCodes(now).adcH, bme280::ADC_H_SKIPPED);  // ...but is not used yet

  // The same value as before: the act of writing ctrl_meas is what brings the humidity setting
  // into use, not a change in its bits.
  write(chip, {bme280::REG_CTRL_MEAS, kCtrlMeasX1Normal}, now);
  now += kPeriodX1;
  EXPECT_NE(chip.dataCodes(now).adcH, bme280::ADC_H_SKIPPED);
}

TEST(Bme280Device, SkippedQuantitiesReadTheSkippedPattern) {
  Bme280Device chip(0x60);
  // 0x23 is 001 000 11: temperature at x1, pressure off, normal mode.
  write(chip, {bme280::REG_CTRL_HUM, 0x01, bme280::REG_CTRL_MEAS, 0x23}, kAwake);  // no pressure
  const RawCodes codes = chip.dataCodes(kAwake + kPeriodX1);
  EXPECT_EQ(codes.adcP, bme280::ADC_P_SKIPPED);
  EXPECT_NE(codes.adcT, bme280::ADC_T_SKIPPED);
  // The skipped pressure code as the bus shows it, with its 20 bits spread left-aligned over three
  // registers.
  EXPECT_EQ(read(chip, bme280::REG_PRESS_MSB, 3, kAwake + kPeriodX1),
            (std::vector<uint8_t>{0x80, 0x00, 0x00}));
}

TEST(Bme280Device, ConfigIsTakenAsleepAndIgnoredInNormalMode) {
  Bme280Device chip(0x60);
  write(chip, {bme280::REG_CONFIG, 0xFF}, kAwake);
  EXPECT_EQ(readOne(chip, bme280::REG_CONFIG, kAwake), 0xFD);  // bit 1 does not exist
  startNormalX1(chip, kAwake);
  write(chip, {bme280::REG_CONFIG, 0x00}, kAwake + 10);
  EXPECT_EQ(readOne(chip, bme280::REG_CONFIG, kAwake + 10), 0xFD);
  // Pairs in one transaction apply in order, so the chip is already asleep when the config byte
  // arrives. The other way round, config would be ignored and still read 0xFD.
  write(chip, {bme280::REG_CTRL_MEAS, kCtrlMeasX1Sleep, bme280::REG_CONFIG, 0x00}, kAwake + 20);
  EXPECT_EQ(readOne(chip, bme280::REG_CONFIG, kAwake + 20), 0x00);
}

TEST(Bme280Device, ForcedModeMeasuresOnceThenSleeps) {
  Bme280Device chip(0x60);
  write(chip, {bme280::REG_CTRL_HUM, 0x01, bme280::REG_CTRL_MEAS, kCtrlMeasX1Forced}, kAwake);
  EXPECT_TRUE(measuring(chip, kAwake + kMeasurementX1 - 1));
  EXPECT_EQ(dataRegisters(chip, kAwake + kMeasurementX1 - 1), kDataResetPattern);
  const RawCodes once = chip.dataCodes(kAwake + kMeasurementX1);
  EXPECT_FALSE(measuring(chip, kAwake + kMeasurementX1));
  // The chip clears the mode bits itself once the conversion is done, which turns 0x25 into 0x24.
  EXPECT_EQ(readOne(chip, bme280::REG_CTRL_MEAS, kAwake + kMeasurementX1), kCtrlMeasX1Sleep);
  // New air makes a further conversion visible: had the chip gone on measuring, the temperature
  // code would have changed ten periods later.
  chip.setEnvironment({40.0, 80.0, 80000.0});
  EXPECT_EQ(chip.dataCodes(kAwake + 10 * kPeriodX1).adcT, once.adcT);
}

TEST(Bme280Device, SoftResetPutsEveryRegisterBack) {
  Bme280Device chip(0x60);
  write(chip, {bme280::REG_CONFIG, 0xA0}, kAwake);
  startNormalX1(chip, kAwake);
  // By now conversions have filled the data registers, so the reset pattern expected below cannot
  // be left over from power-on.
  const uint64_t later = kAwake + 3 * kPeriodX1;
  write(chip, {bme280::REG_RESET, 0x00}, later);  // not the reset command: nothing happens
  EXPECT_EQ(readOne(chip, bme280::REG_CTRL_MEAS, later), kCtrlMeasX1Normal);

  write(chip, {bme280::REG_RESET, bme280::RESET_COMMAND}, later);
  std::vector<uint8_t> expected = {0x00, 0x01, 0x00, 0x00, 0x00};  // im_update while copying
  expected.insert(expected.end(), kDataResetPattern.begin(), kDataResetPattern.end());
  EXPECT_EQ(read(chip, bme280::REG_CTRL_HUM, 13, later + 1), expected);
  EXPECT_EQ(readOne(chip, bme280::REG_STATUS, later + 2000), 0x00);
  // A chip still in normal mode would have converted several times by now. The pattern staying put
  // shows that the reset also ended the measuring.
  EXPECT_EQ(dataRegisters(chip, later + 10 * kPeriodX1), kDataResetPattern);  // asleep
}

TEST(Bme280Device, LogsEveryWrittenPairAndALoneLastByteOnlyPointsTheReads) {
  Bme280Device chip(0x60);
  // Five bytes make two pairs and a lone register address. The write to the chip id is logged as
  // it arrived although the register does not take it.
  write(chip, {bme280::REG_CTRL_HUM, 0x01, bme280::REG_ID, 0x12, bme280::REG_CONFIG}, kAwake);
  using Write = Bme280Device::Write;
  EXPECT_EQ(chip.writeLog(), (std::vector<Write>{{0xF2, 0x01}, {0xD0, 0x12}}));
  uint8_t byte = 0;
  // Reads without setting the pointer first, as readOne() would, because the pointer left by the
  // lone byte is what is being checked.
  chip.onRead(&byte, 1, kAwake);
  EXPECT_EQ(byte, 0x00) << "the read should start at config, which was not written";
  EXPECT_EQ(readOne(chip, bme280::REG_ID, kAwake), 0x60) << "chip id is read only";
}

TEST(Bme280Device, ABurstReadsOneConversionEvenAcrossAPeriod) {
  Bme280Device chip(0x60);
  chip.setEnvironment({20.0, 40.0, 100000.0});
  startNormalX1(chip, kAwake);
  const uint8_t reg = bme280::REG_PRESS_MSB;
  chip.onWrite(&reg, 1, kAwake + kMeasurementX1);
  uint8_t firstHalf[4];
  chip.onRead(firstHalf, 4, kAwake + kMeasurementX1);
  chip.setEnvironment({30.0, 60.0, 90000.0});
  // A separate transaction after the next conversion sees the new air; the burst above did
  // not straddle two conversions.
  const std::vector<uint8_t> later = dataRegisters(chip, kAwake + kPeriodX1 + kMeasurementX1);
  // Compares the three pressure bytes; the fourth byte read above already belongs to temperature.
  EXPECT_NE(std::vector<uint8_t>(firstHalf, firstHalf + 3),
            std::vector<uint8_t>(later.begin(), later.begin() + 3));
}

// Codes carry 16 bits at x1, one more per oversampling step, 20 with the IIR filter on.
TEST(Bme280Device, CodesCarryTheSignificantBitsOfTheSettings) {
  // zeroLowBits masks the bits of the 20-bit code that must stay clear. 0x4B is 010 010 11, so x2
  // for both: 17 significant bits leave three unused, mask 0x7. With 0x04 in config the filter is
  // on and x1 also yields all 20 bits, mask 0.
  struct Case {
    uint8_t ctrlMeas;
    uint8_t config;
    int32_t zeroLowBits;
  };
  const Case cases[] = {
      {0x27, 0x00, 0xF}, {0x4B, 0x00, 0x7}, {0x6F, 0x00, 0x3},
      {0x93, 0x00, 0x1}, {0xB7, 0x00, 0x0}, {0x27, 0x04, 0x0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "ctrl_meas " << int{c.ctrlMeas} << " config " << int{c.config});
    // Collects the low bits seen over the whole sweep. Checking for zeros alone would pass for a
    // chip that rounds too coarsely, so the bits that may be used must also turn up at least once.
    int32_t usedLowBits = 0;
    // Steps temperature through -40 to 85 while pressure rises with it from 30000 to about 110000
    // Pa, so that the codes land on many different low bits.
    for (double t = -40; t <= 85; t += 1.37) {
      Bme280Device chip(0x60);
      chip.setEnvironment({t, 50.0, 30000.0 + (t + 40) * 640.0});
      // Config goes first, while the chip sleeps, and ctrl_meas last, because it starts the
      // measuring and puts the humidity setting into use.
      write(chip,
            {bme280::REG_CONFIG, c.config, bme280::REG_CTRL_HUM, 0x01, bme280::REG_CTRL_MEAS,
             c.ctrlMeas},
            kAwake);
      // Two seconds leave room for a finished conversion even at the highest oversampling in the
      // table.
      const RawCodes codes = chip.dataCodes(kAwake + 2'000'000);
      EXPECT_EQ(codes.adcT & c.zeroLowBits, 0);
      EXPECT_EQ(codes.adcP & c.zeroLowBits, 0);
      usedLowBits |= (codes.adcT | codes.adcP) & 0xF;
    }
    EXPECT_EQ(usedLowBits, 0xF & ~c.zeroLowBits) << "finer codes were never chosen";
  }
}

// What the driver would compute from the reported codes.
bme280::emul::CompensatedReadings reported(const Environment& air, int bits) {
  // The same calibration turns air into codes and codes back into air, so what differs from the
  // input comes from the resolution of the codes and the rounding of the arithmetic.
  const bme280::Calibration calibration = Bme280Device::typicalCalibration();
  return bme280::emul::compensate(bme280::emul::rawCodesFor(air, calibration, {bits, bits, 16}),
                                  calibration);
}

// Includes the ends of the range, -40 and 85 C, 30000 and 110000 Pa, 0 and 100 %, and values just
// below zero, where rounding and signs are easiest to get wrong.
const Environment kAirTable[] = {
    {21.5, 45.0, 101325.0}, {23.46, 45.2, 101325.0},  {-12.34, 100.0, 98765.43},
    {-0.04, 0.0, 99999.0},  {-40.0, 3.3, 30000.0},    {85.0, 99.99, 110000.0},
    {0.0, 50.0, 101325.0},  {37.77, 12.345, 87654.3},
};

TEST(Bme280Device, ReportsTheAirWithinTheResolutionOfItsCodes) {
  // Temperature comes in steps of 0.01; at 16 bits a pressure code step is about 2.9 Pa and a
  // humidity code step about 0.012 %.
  for (const Environment& air : kAirTable) {
    SCOPED_TRACE(testing::Message() << air.temperatureC << " C " << air.humidityPercent << " % "
                                    << air.pressurePa << " Pa");
    const auto at16 = reported(air, 16);
    // Half of a 0.01 step, plus a sliver for the floating-point subtraction.
    EXPECT_LE(std::fabs(at16.temperatureC - air.temperatureC), 0.005 + 1e-9);
    EXPECT_LE(std::fabs(at16.humidityPercent - air.humidityPercent), 0.0065);
    // Half of a 2.9 Pa step is 1.45, and the rest is margin. At 20 bits the steps are 16 times
    // finer, about 0.18 Pa, hence the limit of 0.1 below.
    EXPECT_LE(std::fabs(at16.pressurePa - air.pressurePa), 1.6);
    const auto at20 = reported(air, 20);
    EXPECT_LE(std::fabs(at20.pressurePa - air.pressurePa), 0.1);
  }
}

// Tries all 65536 codes of 16 bits for each quantity and requires that none beats the one
// rawCodesFor() chose. A tie is accepted, since neighbouring codes can compensate to the same
// value.
TEST(Bme280Device, NoOtherCodeComesNearer) {
  const bme280::Calibration calibration = Bme280Device::typicalCalibration();
  for (const Environment& air : kAirTable) {
    SCOPED_TRACE(testing::Message() << air.temperatureC << " C " << air.humidityPercent << " % "
                                    << air.pressurePa << " Pa");
    const RawCodes chosen = bme280::emul::rawCodesFor(air, calibration, {16, 16, 16});
    const auto best = bme280::emul::compensate(chosen, calibration);
    const double tError = std::fabs(best.temperatureC - air.temperatureC);
    const double hError = std::fabs(best.humidityPercent - air.humidityPercent);
    const double pError = std::fabs(best.pressurePa - air.pressurePa);
    // The index is shifted by 4 for temperature and pressure, whose 16 significant bits sit at the
    // top of a 20-bit code; humidity codes are 16 bits wide and use it as it is.
    for (int32_t index = 0; index < 0x10000; ++index) {
      const auto otherTemperature =
          bme280::emul::compensate({index << 4, chosen.adcP, chosen.adcH}, calibration);
      ASSERT_GE(std::fabs(otherTemperature.temperatureC - air.temperatureC), tError)
          << "adc_T " << (index << 4);
      // Humidity and pressure are compensated with the chosen temperature, as the driver does.
      const auto others = bme280::emul::compensate({chosen.adcT, index << 4, index}, calibration);
      ASSERT_GE(std::fabs(others.humidityPercent - air.humidityPercent), hError)
          << "adc_H " << index;
      ASSERT_GE(std::fabs(others.pressurePa - air.pressurePa), pError) << "adc_P " << (index << 4);
    }
  }
}

TEST(Bme280Device, HeldDataReadsAsGivenUntilReleased) {
  Bme280Device chip(0x60);
  chip.setEnvironment({20.0, 40.0, 100000.0});
  startNormalX1(chip, kAwake);
  const uint64_t converted = kAwake + kMeasurementX1;
  const std::vector<uint8_t> measured = dataRegisters(chip, converted);
  // Hides the measured data behind fixed bytes although conversions go on in normal mode.
  chip.holdData(Bme280Device::kDataResetPattern);
  EXPECT_EQ(dataRegisters(chip, converted + 3 * kPeriodX1), kDataResetPattern);
  chip.releaseData();
  // The air has not changed since the first conversion, so later ones give the same codes and the
  // released data can be compared with the early reading.
  EXPECT_EQ(dataRegisters(chip, converted + 3 * kPeriodX1), measured);
}

}  // namespace
