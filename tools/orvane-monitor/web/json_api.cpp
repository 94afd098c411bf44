#include "json_api.h"

#include <nlohmann/json.hpp>

namespace orvane::monitor {
namespace {

using nlohmann::json;

json optionalNumber(const std::optional<double>& value) {
  return value ? json(*value) : json(nullptr);
}

json readingJson(const Reading& reading, EpochMs time) {
  const HistoryPoint point =
      historyPoint(reading, WallClock::time_point{} + std::chrono::milliseconds(time));
  return {{"time_ms", time},
          {"temperature_c", optionalNumber(point.temperatureC)},
          {"humidity_pct", optionalNumber(point.humidityPct)},
          {"pressure_pa", optionalNumber(point.pressurePa)},
          {"cut", reading.cutNames()},
          {"sensor", reading.sensor}};
}

}  // namespace

std::string stateJson(const std::vector<NodeSnapshot>& nodes, bool readOnly) {
  json list = json::array();
  for (const NodeSnapshot& node : nodes) {
    json outputs = json::array();
    for (const std::optional<bool>& level : node.outputs) {
      outputs.push_back(level ? json(*level) : json(nullptr));
    }
    list.push_back({
        {"id", node.description.id},
        {"name", node.description.name},
        {"link", node.description.link},
        {"interval_s", node.description.intervalSeconds},
        {"online", node.online},
        {"layout",
         node.layout ? json(std::string(protocol::recordLayoutName(*node.layout))) : json(nullptr)},
        {"last_seen_ms", node.lastSeen ? json(*node.lastSeen) : json(nullptr)},
        {"reading", node.reading && node.lastSeen ? readingJson(*node.reading, *node.lastSeen)
                                                  : json(nullptr)},
        {"outputs", outputs},
        {"polls", node.polls},
        {"failures", node.failures},
    });
  }
  // Invalid UTF-8 in a name is replaced, never a throw.
  return json{{"read_only", readOnly}, {"nodes", list}}.dump(-1, ' ', false,
                                                             json::error_handler_t::replace);
}

std::string historyJson(const std::string& nodeId, const std::vector<HistoryPoint>& points) {
  json rows = json::array();
  for (const HistoryPoint& point : points) {
    rows.push_back({point.time, optionalNumber(point.temperatureC),
                    optionalNumber(point.humidityPct), optionalNumber(point.pressurePa)});
  }
  return json{{"node", nodeId}, {"points", rows}}.dump(-1, ' ', false,
                                                       json::error_handler_t::replace);
}

}  // namespace orvane::monitor
