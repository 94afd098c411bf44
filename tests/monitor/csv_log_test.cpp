#include "csv_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "format.h"

namespace orvane::monitor {
namespace {

class CsvLogFile : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/orvane-monitor-csv-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ / "log.csv";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
  std::string contents() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool appendRows(std::initializer_list<std::string> rows) {
    std::string error;
    std::optional<CsvLog> log = CsvLog::open(path_.string(), error);
    if (!log) return false;
    for (const std::string& row : rows) EXPECT_TRUE(log->append(row, error)) << error;
    EXPECT_TRUE(log->close(error)) << error;
    return true;
  }

  std::filesystem::path dir_;
  std::filesystem::path path_;
};

const std::string kHeader = std::string(kCsvHeader) + "\n";

TEST_F(CsvLogFile, NewFileStartsWithTheHeader) {
  ASSERT_TRUE(appendRows({"a", "b"}));
  EXPECT_EQ(contents(), kHeader + "a\nb\n");
}

TEST_F(CsvLogFile, EmptyFileGetsTheHeader) {
  write("");
  ASSERT_TRUE(appendRows({"a"}));
  EXPECT_EQ(contents(), kHeader + "a\n");
}

TEST_F(CsvLogFile, ALaterRunAppendsWithoutASecondHeader) {
  ASSERT_TRUE(appendRows({"a"}));
  ASSERT_TRUE(appendRows({"b"}));
  EXPECT_EQ(contents(), kHeader + "a\nb\n");
}

TEST_F(CsvLogFile, ARowCutOffByAKilledRunDoesNotSwallowTheNext) {
  write(kHeader + "a\nhalf a ro");
  ASSERT_TRUE(appendRows({"b"}));
  EXPECT_EQ(contents(), kHeader + "a\nhalf a ro\nb\n");
}

TEST_F(CsvLogFile, AnotherProgramsFileIsLeftAlone) {
  write("name,age\nx,1\n");
  std::string error;
  EXPECT_FALSE(CsvLog::open(path_.string(), error));
  EXPECT_NE(error.find("not a log of this program"), std::string::npos) << error;
  EXPECT_EQ(contents(), "name,age\nx,1\n");
}

TEST_F(CsvLogFile, AnUnwritablePathIsAnError) {
  std::string error;
  EXPECT_FALSE(CsvLog::open((dir_ / "missing" / "log.csv").string(), error));
  EXPECT_NE(error.find("missing"), std::string::npos) << error;
}

}  // namespace
}  // namespace orvane::monitor
