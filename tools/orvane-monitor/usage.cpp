// --help, laid out from the option table.
#include "option_table.h"

namespace orvane::monitor {
namespace {

constexpr std::string_view kIntroduction =
    R"(usage: orvane-monitor NODE [options]
       orvane-monitor --config FILE [--check-config]
       orvane-monitor --update FILE NODE

Polls an Orvane node for measurement records and prints one reading a line. With --config,
polls every node FILE lists, each on its own, and bridges them to the broker it names
(--check-config only reads FILE and says whether it is fine).

NODE is bt://ADDRESS[/CHANNEL] (the node's Bluetooth address, paired once; RFCOMM channel 1
by default), tcp://HOST:PORT (a virtual node, or a TCP bridge to a real one) or the path of
a serial device bound to the node's Bluetooth serial port (e.g. /dev/rfcomm0).

With --update, sends NODE the signed image in FILE (the entry for the slot the node is not
running from), asks it to start the image on trial and exits; progress goes to standard
error, one line at every 10 %.

options:
)";

constexpr std::string_view kClosing = R"(
Standard output and error are never waited for: a reader that stops reading loses lines
(their number is told on standard error) but holds up neither polling nor the MQTT bridge.

exit status: 0 done (the count reached, or an endless run stopped by a signal), 1 not done
(no reading in time, node unreachable, a switch not confirmed), 2 bad arguments or log file

exit status of --update: 0 the node is starting the image, 1 not done (node unreachable or
silent, link lost and not had back, interrupted), 2 bad arguments, 3 bad update file (or no
entry in it for the node's free slot), 4 refused (by the node, its reason told in words, or
here for an image of another board or name)
)";

constexpr size_t kHelpColumn = 24;
constexpr size_t kLineWidth = 92;

// The option's name and value, then its help in words wrapped at the line width, every line
// of it at the help column.
std::string entry(const OptionRow& row) {
  std::string line = "  " + std::string(row.flag);
  if (!row.valueName.empty()) line += " " + std::string(row.valueName);
  line += line.size() + 2 <= kHelpColumn ? std::string(kHelpColumn - line.size(), ' ') : "  ";
  std::string text;
  size_t at = 0;
  const std::string_view help = row.help;
  while (at < help.size()) {
    size_t end = help.find(' ', at);
    if (end == std::string_view::npos) end = help.size();
    const std::string_view word = help.substr(at, end - at);
    const bool first = line.back() == ' ';
    if (!first && line.size() + 1 + word.size() > kLineWidth) {
      text += line + "\n";
      line = std::string(kHelpColumn, ' ');
    } else if (!first) {
      line += ' ';
    }
    line += word;
    at = end + 1;
  }
  return text + line + "\n";
}

}  // namespace

std::string usageText() {
  std::string usage(kIntroduction);
  for (const OptionRow& row : optionTable()) {
    if (!row.flag.empty() && !row.help.empty()) usage += entry(row);
  }
  return usage + std::string(kClosing);
}

}  // namespace orvane::monitor
