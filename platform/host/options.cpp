#include "options.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace host {
namespace {

constexpr std::string_view kRfcommPrefix = "rfcomm:";
constexpr unsigned long kMaxRfcommChannel = 30;

struct EnvironmentLimits {
  const char* name;
  const char* unit;
  // A pointer to member lets one loop check and store whichever quantity was named, so a new
  // quantity needs a row in the table rather than a branch of its own.
  double Environment::*field;
  double min;
  double max;
};

constexpr EnvironmentLimits kEnvironmentLimits[] = {
    {"temperature", "C", &Environment::temperatureC, kMinTemperatureC, kMaxTemperatureC},
    {"humidity", "%", &Environment::humidityPercent, kMinHumidityPercent, kMaxHumidityPercent},
    {"pressure", "Pa", &Environment::pressurePa, kMinPressurePa, kMaxPressurePa},
};

bool isDigitOf(char c, int base) {
  if (c >= '0' && c <= '9') return true;
  const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return base == 16 && lower >= 'a' && lower <= 'f';
}

// Digits of `base` only: no sign, no spaces, no prefix.
bool parseUnsigned(const std::string& text, int base, unsigned long max, unsigned long& value) {
  // The length limit counts leading zeros too, so 00000000080 is refused. Ten digits can still
  // overflow a 32-bit unsigned long; strtoul then gives ULONG_MAX, which the test against `max`
  // turns away.
  if (text.empty() || text.size() > 10) return false;
  for (char c : text) {
    if (!isDigitOf(c, base)) return false;
  }
  const unsigned long parsed = std::strtoul(text.c_str(), nullptr, base);
  if (parsed > max) return false;
  value = parsed;
  return true;
}

bool parseBdAddress(const std::string& text, std::array<uint8_t, 6>& address) {
  // Exactly XX:XX:XX:XX:XX:XX.
  if (text.size() != 17) return false;
  // Pair i starts at character 3i and its colon stands at 3i + 2; the last pair, characters 15 and
  // 16, has none. Bytes are stored as they are read, so after a failure `address` may hold the
  // first few and must not be used.
  for (size_t i = 0; i < 6; ++i) {
    const std::string pair = text.substr(i * 3, 2);
    if (i < 5 && text[i * 3 + 2] != ':') return false;
    unsigned long byte = 0;
    for (char c : pair) {
      if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    if (!parseUnsigned(pair, 16, 0xFF, byte)) return false;
    address[i] = static_cast<uint8_t>(byte);
  }
  return true;
}

// A chip id is written in hex as the datasheet does (0x60), or in decimal (96): one "0x"
// prefix and hex digits, or decimal digits.
bool parseChipId(const std::string& text, uint8_t& id) {
  unsigned long value = 0;
  // The base follows from the prefix alone: 0x60 is read as 96, but a bare 60 is decimal sixty. A
  // lone "0x" is too short to count as hex and then fails as decimal at the x.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  if (!parseUnsigned(hex ? text.substr(2) : text, hex ? 16 : 10, 0xFF, value)) return false;
  id = static_cast<uint8_t>(value);
  return true;
}

// An optional sign, digits with at most one decimal point (at least one digit), then an
// optional exponent: what a person writes for a decimal number.
bool isDecimalNumber(const std::string& text) {
  // This runs before strtod(), which would also take leading spaces, "inf", "nan" and hex floats,
  // and would stop silently at trailing text. Here ".5", "5." and "1e3" pass; "1e" lacks its
  // exponent digits, and "1.2.3" stops at the second point, short of the end.
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t digits = 0;
  bool point = false;
  for (; i < text.size(); ++i) {
    if (std::isdigit(static_cast<unsigned char>(text[i]))) {
      ++digits;
    } else if (text[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t exponentDigits = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
      ++exponentDigits;
    }
    if (exponentDigits == 0) return false;
  }
  return i == text.size();
}

bool isNumericAddress(const std::string& text) {
  // An in6_addr has room for either family, so one buffer serves both attempts.
  in6_addr scratch{};
  return inet_pton(AF_INET, text.c_str(), &scratch) == 1 ||
         inet_pton(AF_INET6, text.c_str(), &scratch) == 1;
}

std::string formatNumber(double value) {
  char text[32];
  // Six significant digits are enough for the present limits, so 110000 prints in full; a limit of
  // 1000000 would print as 1e+06.
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// Which kind of multicast or broadcast address `text` is, or nullptr for a unicast (or the
// "any") address a client can connect to.
const char* notUnicast(const std::string& text) {
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    // IN_MULTICAST and INADDR_BROADCAST work in host byte order, while inet_pton() stores network
    // order. Text that is no address at all also ends in nullptr, so the caller has to check
    // isNumericAddress() first.
    const uint32_t address = ntohl(v4.s_addr);
    if (address == INADDR_BROADCAST) return "the broadcast address";
    if (IN_MULTICAST(address)) return "a multicast address";
    return nullptr;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_MULTICAST(&v6)) return "a multicast address";
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
      const uint32_t address = (uint32_t{v6.s6_addr[12]} << 24) | (uint32_t{v6.s6_addr[13]} << 16) |
                               (uint32_t{v6.s6_addr[14]} << 8) | v6.s6_addr[15];
      if (address == INADDR_BROADCAST) return "the broadcast address";
      if (IN_MULTICAST(address)) return "a multicast address";
    }
  }
  return nullptr;
}

}  // namespace

// The field is written only after every check has passed, so a refused value leaves `environment`
// as it was.
bool setEnvironmentValue(Environment& environment, const std::string& name, const std::string& text,
                         std::string& error) {
  for (const EnvironmentLimits& limits : kEnvironmentLimits) {
    if (name != limits.name) continue;
    if (!isDecimalNumber(text)) {
      error = "'" + text + "' is not a number";
      return false;
    }
    // strtod() sets errno on a range error but never clears it, so an old ERANGE would otherwise
    // be taken for this number's.
    errno = 0;
    const double value = std::strtod(text.c_str(), nullptr);
    // ERANGE stands for both ends, and the size of the result tells them apart: 1e400 comes back
    // as infinity and gets the range message below, while 1e-400 comes back as zero or nearly so
    // and gets a message of its own.
    const bool tooSmallToHold = errno == ERANGE && std::fabs(value) < 1.0;
    if (tooSmallToHold) {
      error = "'" + text + "' is out of range: too close to zero to hold (write 0)";
      return false;
    }
    // Both limits are themselves allowed.
    if (errno == ERANGE || value < limits.min || value > limits.max) {
      error = name + " " + text + " " + limits.unit + " is outside the sensor's range " +
              formatNumber(limits.min) + " to " + formatNumber(limits.max) + " " + limits.unit;
      return false;
    }
    environment.*limits.field = value;
    return true;
  }
  error = "unknown quantity '" + name + "'";
  return false;
}

std::string usage(const std::string& program) {
  return "Usage: " + program +
         " [options]\n"
         "Runs the sensor node on a virtual Pico W board. The Bluetooth serial port is a TCP\n"
         "listener; the USB console is standard output.\n"
         "\n"
         "  --port N              TCP port of the Bluetooth stand-in (default 7001, 0 = any free)\n"
         "  --listen ADDR         address to listen on (default 127.0.0.1; 0.0.0.0 or :: for\n"
         "                        every one; anyone who can reach a non-loopback address can\n"
         "                        switch the outputs)\n"
         "  --listen rfcomm:CHANNEL  serve real Bluetooth instead: RFCOMM CHANNEL (1 to 30; a\n"
         "                        node's is 1) on this machine's first adapter that is up\n"
         "  --bd-addr XX:..:XX    the board's Bluetooth address (default 02:00:00:00:00:01);\n"
         "                        with rfcomm: the adapter to serve on (default: the first up),\n"
         "                        whose address the node then has\n"
         "  --temperature C       air temperature the sensor sees (default 21.5, -40 to 85);\n"
         "                        numbers are decimal, such as -5.25 or 1e3\n"
         "  --humidity PERCENT    relative humidity (default 45, 0 to 100)\n"
         "  --pressure PA         air pressure in pascals (default 101325, 30000 to 110000)\n"
         "  --environment-file F  read the three quantities from F at start and again on\n"
         "                        every SIGUSR1 (lines 'temperature 23.4', 'humidity 40',\n"
         "                        'pressure 99000'; '#' starts a comment); F is a regular\n"
         "                        file of at most 4096 bytes whose every line ends in a line\n"
         "                        end; change it by writing a new file beside it and renaming\n"
         "                        that over F, so the node never reads it half-written\n"
         "  --no-sensor           nothing answers at the sensor's bus address\n"
         "  --chip-id ID          the id the sensor reports: 0x and hex digits, or decimal\n"
         "                        (default 0x60)\n"
         "  --trace               print pin changes and client connections on standard error\n"
         "  --help                print this text\n"
         "  --version             print the program's name and version\n"
         "\n"
         "One client at a time: a second one is accepted and closed at once. SIGINT or SIGTERM\n"
         "ends the node with status 0.\n";
}

ParseResult parseOptions(int argc, const char* const* argv) {
  ParseResult result;
  Options& options = result.options;
  auto fail = [&result](std::string message) {
    result.outcome = ParseOutcome::Error;
    result.error = std::move(message);
    return result;
  };

  bool portGiven = false;
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    std::string value;
    bool hasInlineValue = false;
    if (const size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      hasInlineValue = true;
    }
    auto takeValue = [&](std::string& out) {
      if (hasInlineValue) {
        out = value;
        return true;
      }
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    if (name == "--help" || name == "--version" || name == "--no-sensor" || name == "--trace") {
      if (hasInlineValue) return fail(name + " takes no value");
      if (name == "--help") {
        result.outcome = ParseOutcome::Help;
        return result;
      }
      if (name == "--version") {
        result.outcome = ParseOutcome::Version;
        return result;
      }
      if (name == "--no-sensor") options.sensorPresent = false;
      if (name == "--trace") options.trace = true;
      continue;
    }

    const bool takesValue = name == "--port" || name == "--listen" || name == "--bd-addr" ||
                            name == "--temperature" || name == "--humidity" ||
                            name == "--pressure" || name == "--chip-id" ||
                            name == "--environment-file";
    if (!takesValue) return fail("unknown option '" + name + "' (try --help)");
    std::string text;
    if (!takeValue(text)) return fail(name + " needs a value");

    if (name == "--port") {
      portGiven = true;
      unsigned long port = 0;
      if (!parseUnsigned(text, 10, 65535, port)) {
        return fail("--port: '" + text + "' is not a port number 0 to 65535");
      }
      options.port = static_cast<uint16_t>(port);
    } else if (name == "--listen" && text.rfind(kRfcommPrefix, 0) == 0) {
      unsigned long channel = 0;
      if (!parseUnsigned(text.substr(kRfcommPrefix.size()), 10, kMaxRfcommChannel, channel) ||
          channel == 0) {
        return fail("--listen: '" + text + "' is not rfcomm: and a channel 1 to 30");
      }
      options.rfcommChannel = static_cast<unsigned>(channel);
    } else if (name == "--listen") {
      if (!isNumericAddress(text)) {
        return fail("--listen: '" + text + "' is not an IPv4 or IPv6 address");
      }
      if (const char* kind = notUnicast(text)) {
        return fail("--listen: '" + text + "' is " + kind + ", which no client can connect to");
      }
      options.listenAddress = text;
    } else if (name == "--bd-addr") {
      if (!parseBdAddress(text, options.bdAddress)) {
        return fail("--bd-addr: '" + text + "' is not of the form XX:XX:XX:XX:XX:XX");
      }
      options.bdAddressGiven = true;
    } else if (name == "--chip-id") {
      if (!parseChipId(text, options.chipId)) {
        return fail("--chip-id: '" + text + "' is not a byte such as 0x60 or 96");
      }
    } else if (name == "--environment-file") {
      if (text.empty()) return fail("--environment-file needs a file name");
      options.environmentFile = text;
    } else {
      std::string error;
      if (!setEnvironmentValue(options.environment, name.substr(2), text, error)) {
        return fail(name + ": " + error);
      }
    }
  }
  if (portGiven && options.rfcommChannel != 0) {
    return fail("--port is for TCP; --listen rfcomm: gives the channel");
  }
  return result;
}

}  // namespace host
