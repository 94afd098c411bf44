// What the page and Prometheus are given: the metrics text, the history ring and the CSV log
// it starts from.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "format.h"
#include "record.h"
#include "web/csv_history.h"
#include "web/json_api.h"
#include "web/metrics.h"
#include "web/node_store.h"

namespace orvane::monitor {
namespace {

constexpr EpochMs kNow = 1'800'000'000'000;

Reading reading(double t, double h, double p, bool tCut = false) {
  Reading r{};
  r.layout = RecordLayout::FixedFieldsWithOutputs;
  r.sensor = true;
  r.temperatureC = Quantity{t, 1, tCut};
  r.humidityPct = Quantity{h, 1, false};
  r.pressurePa = Quantity{p, 0, false};
  r.outputs = std::array<bool, 3>{true, false, true};
  return r;
}

NodeSnapshot node(const std::string& id, std::optional<Reading> r, EpochMs seen, bool online) {
  NodeSnapshot n;
  n.description = {id, id, "tcp://127.0.0.1:7001", 2.0};
  n.online = online;
  n.layout = RecordLayout::FixedFieldsWithOutputs;
  n.reading = std::move(r);
  n.lastSeen = seen;
  if (online) n.outputs = {true, false, std::nullopt};
  n.polls = 7;
  n.failures = 2;
  return n;
}

bool has(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

TEST(Metrics, GivesEachQuantityInBaseUnitsWithTheNodeLabel) {
  const std::string text =
      metricsText({node("kitchen", reading(21.5, 45, 101300), kNow - 500, true)}, kNow, "1.2.3");
  EXPECT_TRUE(has(text, "orvane_temperature_celsius{node=\"kitchen\"} 21.5")) << text;
  EXPECT_TRUE(has(text, "orvane_humidity_ratio{node=\"kitchen\"} 0.45")) << text;
  EXPECT_TRUE(has(text, "orvane_pressure_pascals{node=\"kitchen\"} 101300")) << text;
  EXPECT_TRUE(has(text, "orvane_output_on{node=\"kitchen\",output=\"1\"} 1")) << text;
  EXPECT_TRUE(has(text, "orvane_output_on{node=\"kitchen\",output=\"2\"} 0")) << text;
  EXPECT_EQ(text.find("output=\"3\""), std::string::npos) << "an output not known is left out";
  EXPECT_TRUE(has(text, "orvane_node_up{node=\"kitchen\"} 1"));
  EXPECT_TRUE(has(text, "orvane_node_last_seen_timestamp_seconds{node=\"kitchen\"} 1799999999.5"));
  EXPECT_TRUE(has(text, "orvane_polls_total{node=\"kitchen\"} 7"));
  EXPECT_TRUE(has(text, "orvane_poll_failures_total{node=\"kitchen\"} 2"));
  EXPECT_TRUE(has(text, "# TYPE orvane_polls_total counter"));
  EXPECT_NE(text.find("orvane_node_info{node=\"kitchen\",name=\"kitchen\",link=\"tcp://127.0.0.1:"
                      "7001\",layout=\"FixedFieldsWithOutputs\",monitor_version=\"1.2.3\"} 1"),
            std::string::npos)
      << text;
}

TEST(Metrics, LeavesOutWhatIsOldCutOrUnknownButKeepsUpAndCounters) {
  const struct {
    const char* what;
    NodeSnapshot node;
    bool temperature;
    bool humidity;
  } cases[] = {
      {"fresh", node("n", reading(21.5, 45, 101300), kNow - 7999, true), true, true},
      // Three intervals of 2 s and the 2 s a reply may take.
      {"stale", node("n", reading(21.5, 45, 101300), kNow - 8001, false), false, false},
      {"cut", node("n", reading(-12, 45, 101300, true), kNow, true), false, true},
      {"never answered", node("n", std::nullopt, kNow, false), false, false},
  };
  for (const auto& c : cases) {
    const std::string text = metricsText({c.node}, kNow, "1");
    EXPECT_EQ(text.find("orvane_temperature_celsius{") != std::string::npos, c.temperature)
        << c.what;
    EXPECT_EQ(text.find("orvane_humidity_ratio{") != std::string::npos, c.humidity) << c.what;
    EXPECT_NE(text.find("orvane_node_up{node=\"n\"}"), std::string::npos) << c.what;
    EXPECT_NE(text.find("orvane_polls_total{node=\"n\"} 7"), std::string::npos) << c.what;
  }
  Reading noSensor = reading(0, 0, 0);
  noSensor.sensor = false;
  noSensor.temperatureC.reset();
  noSensor.humidityPct.reset();
  noSensor.pressurePa.reset();
  const std::string text = metricsText({node("n", noSensor, kNow, true)}, kNow, "1");
  EXPECT_EQ(text.find("orvane_temperature_celsius{"), std::string::npos);
}

TEST(Metrics, EscapesLabelValuesAndKeepsNamesOutOfTheSampleNames) {
  NodeSnapshot n = node("n", std::nullopt, kNow, false);
  n.description.name = "a \"b\" \\ c\nd";
  const std::string text = metricsText({n}, kNow, "1");
  EXPECT_NE(text.find("name=\"a \\\"b\\\" \\\\ c\\nd\""), std::string::npos) << text;
}

TEST(NodeStore, KeepsABoundedRingAndCoalescesSwitches) {
  NodeStore store(3);
  ASSERT_TRUE(
      store.add({"a", "A", "link", 1.0}, {{1, 1, 1, 1}, {2, 2, 2, 2}, {3, 3, 3, 3}, {4, 4, 4, 4}}));
  const auto atMs = [](EpochMs ms) {
    return WallClock::time_point{} + std::chrono::milliseconds(ms);
  };
  store.answered(0, reading(21.5, 45, 101300), atMs(5), {});
  const auto all = store.history("a", 0);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ(all->front().time, 3);
  EXPECT_EQ(all->back().time, 5);
  EXPECT_EQ(store.history("a", 4)->size(), 1u);
  EXPECT_FALSE(store.history("b", 0));

  EXPECT_TRUE(store.requestSwitch("a", 1, true));
  EXPECT_TRUE(store.requestSwitch("a", 1, false));
  EXPECT_TRUE(store.requestSwitch("a", 3, true));
  EXPECT_FALSE(store.requestSwitch("a", 4, true));
  EXPECT_FALSE(store.requestSwitch("b", 1, true));
  const std::vector<OutputLevel> levels = store.takeSwitches(0);
  ASSERT_EQ(levels.size(), 2u);
  EXPECT_EQ(levels[0].output, 1u);
  EXPECT_FALSE(levels[0].on);
  EXPECT_EQ(levels[1].output, 3u);
  EXPECT_TRUE(store.takeSwitches(0).empty());
}

TEST(JsonApi, ShowsACutValueAsUnknownAndTheNameAsItIs) {
  NodeSnapshot n = node("n", reading(-12, 45, 101300, true), kNow, true);
  n.description.name = "<img src=x onerror=alert(1)>";
  const std::string json = stateJson({n}, true);
  EXPECT_NE(json.find("\"temperature_c\":null"), std::string::npos) << json;
  EXPECT_NE(json.find("\"cut\":[\"temperature\"]"), std::string::npos) << json;
  EXPECT_NE(json.find("\"name\":\"<img src=x onerror=alert(1)>\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"read_only\":true"), std::string::npos);
  EXPECT_NE(json.find("\"outputs\":[true,false,null]"), std::string::npos) << json;
}

TEST(CsvHistory, StartsTheRingFromTheLogsLastRows) {
  const std::string path = ::testing::TempDir() + "web-history.csv";
  std::ofstream(path) << "time,temperature_c,humidity_pct,pressure_pa,output1,output2,output3\n"
                         "2027-01-04T08:00:00.000Z,21.5,45.0,101300,0,0,0\n"
                         "2027-01-04T08:00:02.000Z,,,,,,\n"
                         "not,a,row\n"
                         "2027-01-04T08:00:04.500Z,22.0,44.5,101325.5,1,0,1\n"
                         "2027-01-04T08:00:06.000Z,23";
  const std::vector<HistoryPoint> all = readCsvHistory(path, 10);
  ASSERT_EQ(all.size(), 3u) << "the header, a foreign row and a half-written row are left out";
  EXPECT_EQ(all[0].time, 1'799'049'600'000);
  EXPECT_EQ(all[0].temperatureC, 21.5);
  EXPECT_EQ(all[1].temperatureC, std::nullopt);
  EXPECT_EQ(all[2].time, 1'799'049'604'500);
  EXPECT_EQ(all[2].pressurePa, 101325.5);
  const std::vector<HistoryPoint> last = readCsvHistory(path, 1);
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].humidityPct, 44.5);
  EXPECT_TRUE(readCsvHistory(path + ".none", 10).empty());
  std::remove(path.c_str());
}

// Through the log's own writer: a value the node's text lost digits of is unknown after a
// restart, as it was on the page when it came, and never the digits that survived.
TEST(CsvHistory, AValueCutInTheRecordComesBackUnknown) {
  struct Case {
    const char* record;
    std::optional<double> temperature, humidity, pressure;
  };
  const Case cases[] = {
      {"21.5,45.0,1013,0,0,0", 21.5, 45.0, 101300},
      {"-12.,45.0,1013,0,0,0", std::nullopt, 45.0, 101300},
      {"21.5,100.,1013,1,0,0", 21.5, std::nullopt, 101300},
      {"-12.45.0101325.0", std::nullopt, 45.0, 101325.0},
      {" 5.0 9.998000.0", 5.0, 9.9, 98000.0},
  };
  for (const Case& c : cases) {
    const DecodeResult decoded = decodeRecord(c.record, std::nullopt);
    ASSERT_TRUE(decoded.reading) << c.record << ": " << decoded.error;
    const std::string path = ::testing::TempDir() + "web-history-cut.csv";
    const auto at = WallClock::time_point(std::chrono::milliseconds(kNow));
    std::ofstream(path) << kCsvHeader << "\n" << csvRow(*decoded.reading, at) << "\n";
    const std::vector<HistoryPoint> points = readCsvHistory(path, 10);
    ASSERT_EQ(points.size(), 1u) << c.record;
    EXPECT_EQ(points[0].time, kNow) << c.record;
    EXPECT_EQ(points[0].temperatureC, c.temperature) << c.record;
    EXPECT_EQ(points[0].humidityPct, c.humidity) << c.record;
    EXPECT_EQ(points[0].pressurePa, c.pressure) << c.record;
    std::remove(path.c_str());
  }
}

}  // namespace
}  // namespace orvane::monitor
