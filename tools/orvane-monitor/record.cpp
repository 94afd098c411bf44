#include "record.h"

#include <charconv>

namespace orvane::monitor {
namespace {

namespace fixed = protocol::fixed_fields;
namespace run_together = protocol::numbers_run_together;
using protocol::kNumberWidth;

constexpr size_t kFixedLength = fixed::kLength;
constexpr std::array<size_t, 5> kFixedSeparators = fixed::kSeparators;
constexpr std::array<size_t, 3> kFixedOutputs = fixed::kOutputs;
constexpr char kSeparator = fixed::kSeparator;

constexpr size_t kRunTogetherPressure = run_together::kPressure.offset;
constexpr size_t kRunTogetherMinLength = run_together::kShortestLength;

using protocol::noSensorText;

// In pascals, from the number the record carried in its layout's unit.
Quantity inPascals(const Quantity& quantity, RecordLayout layout) {
  const double pascals = protocol::pascalsPer(protocol::pressureUnitOf(layout));
  return Quantity{quantity.value * pascals, quantity.decimals, quantity.cut};
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Whether a number text sat in a field of exactly its width, so that a longer text would have
// been cut there by the field written after it.
enum class Field { Bounded, Last };

// Reads one number written with `decimals` decimals. In a bounded field, a text that fills the
// field without room for all its decimals ran on and was cut: it keeps the digits it has. A
// text that does not look like the node's number text is refused.
std::optional<Quantity> parseNumber(std::string_view text, unsigned decimalsWritten, Field field) {
  const int decimals = static_cast<int>(decimalsWritten);
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  const bool padded = i > 0;
  if (padded && text.size() != kNumberWidth) return std::nullopt;
  if (text.size() < kNumberWidth) return std::nullopt;

  const size_t numberStart = i;
  if (i < text.size() && text[i] == '-') ++i;
  const size_t integerStart = i;
  while (i < text.size() && isDigit(text[i])) ++i;
  const size_t integerDigits = i - integerStart;
  if (integerDigits == 0) return std::nullopt;
  if (integerDigits > 1 && text[integerStart] == '0') return std::nullopt;

  int fractionDigits = 0;
  if (i < text.size()) {
    if (text[i] != '.' || decimals == 0) return std::nullopt;
    ++i;
    while (i < text.size() && isDigit(text[i])) {
      ++i;
      ++fractionDigits;
    }
    if (i != text.size()) return std::nullopt;
  }

  bool cut = false;
  if (fractionDigits != decimals) {
    // Short of decimals: only a run-on text, cut at the end of its field, looks like that.
    const bool couldRunOn = field == Field::Bounded && !padded && text.size() == kNumberWidth;
    if (!couldRunOn || fractionDigits > decimals) return std::nullopt;
    cut = true;
  }

  // A cut text may end in its point, which from_chars does not take.
  std::string_view digits = text.substr(numberStart, i - numberStart);
  if (!digits.empty() && digits.back() == '.') digits.remove_suffix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return Quantity{value, fractionDigits, cut};
}

DecodeResult failure(std::string why) {
  return DecodeResult{std::nullopt, std::move(why)};
}

DecodeResult decodeFixed(std::string_view record) {
  if (record.size() != kFixedLength) {
    return failure("expected " + std::to_string(kFixedLength) + " characters, got " +
                   std::to_string(record.size()));
  }
  for (size_t offset : kFixedSeparators) {
    if (record[offset] != kSeparator) {
      return failure("no ',' at offset " + std::to_string(offset));
    }
  }
  std::array<bool, 3> outputs{};
  for (size_t i = 0; i < kFixedOutputs.size(); ++i) {
    const char level = record[kFixedOutputs[i]];
    if (level != '0' && level != '1') {
      return failure("output " + std::to_string(i + 1) + " is neither 0 nor 1");
    }
    outputs[i] = level == '1';
  }

  const std::string_view temperature = record.substr(fixed::kTemperature.offset, kNumberWidth);
  const std::string_view humidity = record.substr(fixed::kHumidity.offset, kNumberWidth);
  const std::string_view pressure = record.substr(fixed::kPressure.offset, kNumberWidth);
  Reading reading{RecordLayout::FixedFieldsWithOutputs,
                  true,
                  std::nullopt,
                  std::nullopt,
                  std::nullopt,
                  outputs};
  if (temperature == noSensorText(fixed::kTemperature) &&
      humidity == noSensorText(fixed::kHumidity) && pressure == noSensorText(fixed::kPressure)) {
    reading.sensor = false;
    return DecodeResult{reading, {}};
  }

  reading.temperatureC = parseNumber(temperature, fixed::kTemperature.decimals, Field::Bounded);
  if (!reading.temperatureC) return failure("temperature is no number");
  reading.humidityPct = parseNumber(humidity, fixed::kHumidity.decimals, Field::Bounded);
  if (!reading.humidityPct) return failure("humidity is no number");
  // Whole hectopascals in four characters: a run-on would need 10000 hPa, which no sensor
  // reports, so this field is never taken as cut.
  const std::optional<Quantity> carried =
      parseNumber(pressure, fixed::kPressure.decimals, Field::Bounded);
  if (!carried) return failure("pressure is no number");
  reading.pressurePa =
      inPascals(Quantity{carried->value, carried->decimals, false}, reading.layout);
  return DecodeResult{reading, {}};
}

DecodeResult decodeRunTogether(std::string_view record) {
  if (record.size() < kRunTogetherMinLength || record.size() > kMaxRecordLength) {
    return failure("expected " + std::to_string(kRunTogetherMinLength) + " to " +
                   std::to_string(kMaxRecordLength) + " characters, got " +
                   std::to_string(record.size()));
  }
  Reading reading{RecordLayout::NumbersRunTogether,
                  true,
                  std::nullopt,
                  std::nullopt,
                  std::nullopt,
                  std::nullopt};
  if (record.size() == kRunTogetherMinLength &&
      record.substr(run_together::kTemperature.offset, kNumberWidth) ==
          noSensorText(run_together::kTemperature) &&
      record.substr(run_together::kHumidity.offset, kNumberWidth) ==
          noSensorText(run_together::kHumidity) &&
      record.substr(kRunTogetherPressure) == noSensorText(run_together::kPressure)) {
    reading.sensor = false;
    return DecodeResult{reading, {}};
  }
  reading.temperatureC = parseNumber(record.substr(run_together::kTemperature.offset, kNumberWidth),
                                     run_together::kTemperature.decimals, Field::Bounded);
  if (!reading.temperatureC) return failure("temperature is no number");
  reading.humidityPct = parseNumber(record.substr(run_together::kHumidity.offset, kNumberWidth),
                                    run_together::kHumidity.decimals, Field::Bounded);
  if (!reading.humidityPct) return failure("humidity is no number");
  const std::optional<Quantity> carried = parseNumber(
      record.substr(kRunTogetherPressure), run_together::kPressure.decimals, Field::Last);
  if (!carried) return failure("pressure is no number");
  reading.pressurePa = inPascals(*carried, reading.layout);
  return DecodeResult{reading, {}};
}

// The fixed layout has its first separator where the other layout has humidity's first
// character, which is never a ','.
RecordLayout layoutOf(std::string_view record) {
  const size_t firstSeparator = kFixedSeparators[0];
  return record.size() > firstSeparator && record[firstSeparator] == kSeparator
             ? RecordLayout::FixedFieldsWithOutputs
             : RecordLayout::NumbersRunTogether;
}

}  // namespace

std::vector<std::string> Reading::cutNames() const {
  std::vector<std::string> names;
  if (temperatureC && temperatureC->cut) names.emplace_back("temperature");
  if (humidityPct && humidityPct->cut) names.emplace_back("humidity");
  if (pressurePa && pressurePa->cut) names.emplace_back("pressure");
  return names;
}

DecodeResult decodeRecord(std::string_view record, std::optional<RecordLayout> layout) {
  const RecordLayout chosen = layout.value_or(layoutOf(record));
  DecodeResult result;
  switch (chosen) {
    case RecordLayout::FixedFieldsWithOutputs:
      result = decodeFixed(record);
      break;
    case RecordLayout::NumbersRunTogether:
      result = decodeRunTogether(record);
      break;
  }
  if (!result.reading) {
    result.error =
        "not a " + std::string(protocol::recordLayoutName(chosen)) + " record: " + result.error;
  }
  return result;
}

std::optional<size_t> wholeRecordLength(std::string_view received,
                                        std::optional<RecordLayout> layout) {
  if (!layout) {
    // Until offset 4 has arrived the layout is unknown.
    if (received.size() <= kFixedSeparators[0]) return std::nullopt;
    layout = layoutOf(received);
  }
  switch (*layout) {
    case RecordLayout::FixedFieldsWithOutputs:
      if (received.size() >= kFixedLength) return kFixedLength;
      break;
    case RecordLayout::NumbersRunTogether: {
      const size_t point = received.substr(0, kMaxRecordLength).find('.', kRunTogetherPressure);
      if (point != std::string_view::npos && point + 1 < received.size()) return point + 2;
      break;
    }
  }
  if (received.size() >= kMaxRecordLength) return kMaxRecordLength;
  return std::nullopt;
}

bool recordComplete(std::string_view received, std::optional<RecordLayout> layout) {
  return wholeRecordLength(received, layout).has_value();
}

}  // namespace orvane::monitor
