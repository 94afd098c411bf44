#include "metrics.h"

#include <charconv>
#include <cmath>

#include "node_commands.h"

namespace orvane::monitor {
namespace {

// A label value: backslash, double quote and line feed escaped.
std::string labelValue(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    if (c == '\\') {
      escaped += "\\\\";
    } else if (c == '"') {
      escaped += "\\\"";
    } else if (c == '\n') {
      escaped += "\\n";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

// The shortest text that reads back as the same double: 0.45, not 0.45000000000000001.
std::string number(double value) {
  char text[40];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  return ec == std::errc() ? std::string(text, end) : "NaN";
}

struct Family {
  const char* name;
  const char* type;
  const char* help;
};

class Writer {
 public:
  void family(const Family& f) {
    text_ +=
        std::string("# HELP ") + f.name + " " + f.help + "\n# TYPE " + f.name + " " + f.type + "\n";
  }
  void sample(const char* name, const std::string& labels, double value) {
    text_ += std::string(name) + "{" + labels + "} " + number(value) + "\n";
  }
  std::string take() { return std::move(text_); }

 private:
  std::string text_;
};

std::string nodeLabel(const NodeSnapshot& node) {
  return "node=\"" + labelValue(node.description.id) + "\"";
}

// The reading when it is recent enough to be exported.
const Reading* freshReading(const NodeSnapshot& node, EpochMs now) {
  if (!node.reading || !node.lastSeen) return nullptr;
  const double limitMs =
      kStaleIntervals * node.description.intervalSeconds * 1000.0 + 2000.0;  // the reply's own time
  if (static_cast<double>(now - *node.lastSeen) > limitMs) return nullptr;
  return &*node.reading;
}

void quantity(Writer& out, const Family& f, const std::vector<NodeSnapshot>& nodes, EpochMs now,
              std::optional<Quantity> Reading::*field, double scale) {
  out.family(f);
  for (const NodeSnapshot& node : nodes) {
    const Reading* reading = freshReading(node, now);
    if (!reading) continue;
    const std::optional<Quantity>& q = reading->*field;
    // A value the record cut is unknown, not the digits that survived.
    if (!q || q->cut) continue;
    out.sample(f.name, nodeLabel(node), q->value * scale);
  }
}

}  // namespace

std::string metricsText(const std::vector<NodeSnapshot>& nodes, EpochMs now,
                        const std::string& version) {
  Writer out;
  quantity(out, {"orvane_temperature_celsius", "gauge", "Air temperature the node measured."},
           nodes, now, &Reading::temperatureC, 1.0);
  quantity(out, {"orvane_humidity_ratio", "gauge", "Relative humidity the node measured, 0 to 1."},
           nodes, now, &Reading::humidityPct, 0.01);
  quantity(out, {"orvane_pressure_pascals", "gauge", "Air pressure the node measured."}, nodes, now,
           &Reading::pressurePa, 1.0);

  const Family output{"orvane_output_on", "gauge", "1 while the output is on, as last confirmed."};
  out.family(output);
  for (const NodeSnapshot& node : nodes) {
    if (!node.online) continue;
    for (unsigned i = 0; i < kOutputCount; ++i) {
      if (!node.outputs[i]) continue;
      out.sample(output.name, nodeLabel(node) + ",output=\"" + std::to_string(i + 1) + "\"",
                 *node.outputs[i] ? 1 : 0);
    }
  }

  const Family up{"orvane_node_up", "gauge", "1 while the node answers its polls."};
  out.family(up);
  for (const NodeSnapshot& node : nodes) out.sample(up.name, nodeLabel(node), node.online ? 1 : 0);

  const Family seen{"orvane_node_last_seen_timestamp_seconds", "gauge",
                    "When the node last answered, in seconds since the epoch."};
  out.family(seen);
  for (const NodeSnapshot& node : nodes) {
    if (node.lastSeen) {
      out.sample(seen.name, nodeLabel(node), static_cast<double>(*node.lastSeen) / 1000.0);
    }
  }

  const Family polls{"orvane_polls_total", "counter", "Requests for a reading sent to the node."};
  out.family(polls);
  for (const NodeSnapshot& node : nodes) {
    out.sample(polls.name, nodeLabel(node), static_cast<double>(node.polls));
  }
  const Family failures{"orvane_poll_failures_total", "counter",
                        "Requests the node did not answer with a readable record."};
  out.family(failures);
  for (const NodeSnapshot& node : nodes) {
    out.sample(failures.name, nodeLabel(node), static_cast<double>(node.failures));
  }

  const Family info{"orvane_node_info", "gauge", "The node's name, link and record layout."};
  out.family(info);
  for (const NodeSnapshot& node : nodes) {
    const std::string layout =
        node.layout ? std::string(protocol::recordLayoutName(*node.layout)) : "";
    out.sample(info.name,
               nodeLabel(node) + ",name=\"" + labelValue(node.description.name) + "\",link=\"" +
                   labelValue(node.description.link) + "\",layout=\"" + labelValue(layout) +
                   "\",monitor_version=\"" + labelValue(version) + "\"",
               1);
  }
  return out.take();
}

}  // namespace orvane::monitor
