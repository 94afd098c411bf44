/*
 * Checks how CsvLog starts, continues and refuses files, with a temporary directory for each test.
 * Where a log is expected to work, a test may lay down a starting file with write(), then calls
 * appendRows(), which opens, appends and closes as one run would, and compares the whole file
 * through contents(). Refusals call CsvLog::open directly and look at the error, and the last test
 * races several logs on one path.
 */
#include "csv_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <latch>
#include <sstream>
#include <thread>

#include "format.h"

namespace orvane::monitor {
namespace {

class CsvLogFile : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/orvane-monitor-csv-XXXXXX";
    // A fatal failure in SetUp keeps the test body from running without its directory.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ / "log.csv";
  }
  // Symbolic links are removed themselves and not followed, so the one to /dev/zero does no harm.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Replaces the whole file; the temporary stream closes with the statement, so the text is there
  // before a log opens it.
  void write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
  std::string contents() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // False means only that the log did not open; a failed append or close is reported here and
  // still returns true.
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
  // Unlike in the test above the file exists, with no bytes in it: being empty is enough to get
  // the header.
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
  // The torn row stays and gets a line end of its own; without that the last line would read "half
  // a rob".
  EXPECT_EQ(contents(), kHeader + "a\nhalf a ro\nb\n");
}

TEST_F(CsvLogFile, AnotherProgramsFileIsLeftAlone) {
  write("name,age\nx,1\n");
  std::string error;
  EXPECT_FALSE(CsvLog::open(path_.string(), error));
  EXPECT_NE(error.find("not a log of this program"), std::string::npos) << error;
  // The refusal must come before anything is written.
  EXPECT_EQ(contents(), "name,age\nx,1\n");
}

TEST_F(CsvLogFile, AnUnwritablePathIsAnError) {
  std::string error;
  // The parent directory does not exist, which stops even root, whom file permissions would not.
  EXPECT_FALSE(CsvLog::open((dir_ / "missing" / "log.csv").string(), error));
  EXPECT_NE(error.find("missing"), std::string::npos) << error;
}

TEST_F(CsvLogFile, AHeaderThatLostItsLineEndIsMended) {
  // The whole header without its line end is accepted and completed; a shorter beginning is
  // refused, as the partial.csv case below shows.
  write(std::string(kCsvHeader));
  ASSERT_TRUE(appendRows({"a"}));
  EXPECT_EQ(contents(), kHeader + "a\n");
}

// Only a regular file is a log. Anything else is refused in one line, at once, and left as
// it was: nothing that blocks, nothing read past the header's length.
TEST_F(CsvLogFile, WhatIsNoLogIsRefusedAtOnce) {
  const std::string fifo = (dir_ / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::filesystem::path toZero = dir_ / "to-zero";
  std::filesystem::create_symlink("/dev/zero", toZero);
  const std::filesystem::path toFifo = dir_ / "to-fifo";
  std::filesystem::create_symlink(fifo, toFifo);
  const std::filesystem::path huge = dir_ / "huge.csv";
  std::ofstream(huge) << std::string(10 * 1024 * 1024, 'x');
  const std::filesystem::path partial = dir_ / "partial.csv";
  std::ofstream(partial) << "time,temperature_c";
  const std::filesystem::path otherEnd = dir_ / "longer-header.csv";
  // Begins with the complete header and goes on, so comparing only the header's length would
  // wrongly accept it; what follows has to count too.
  std::ofstream(otherEnd) << kCsvHeader << ",output4\n";

  // For the two links the message names the kind of the target, so the kind is judged after the
  // link is followed.
  const struct {
    std::string path;
    std::string mentions;
  } cases[] = {
      {"/dev/zero", "a device, not a regular file"},
      {"/dev/null", "a device, not a regular file"},
      {toZero.string(), "a device, not a regular file"},
      {fifo, "a FIFO, not a regular file"},
      {toFifo.string(), "a FIFO, not a regular file"},
      {dir_.string(), "a directory, not a regular file"},
      {huge.string(), "not a log of this program"},
      {partial.string(), "not a log of this program"},
      {otherEnd.string(), "not a log of this program"},
  };
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    std::string error;
    EXPECT_FALSE(CsvLog::open(c.path, error)) << c.path;
    EXPECT_NE(error.find(c.mentions), std::string::npos) << c.path << ": " << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500)) << c.path;
  }
  // Unchanged sizes show that the refused files got no header, row or line end.
  EXPECT_EQ(std::filesystem::file_size(huge), 10u * 1024 * 1024);
  EXPECT_EQ(std::filesystem::file_size(partial), 18u);
}

// Monitors started together on one new file: the lock lets exactly one of them write the
// header, and every row lands whole below it.
TEST_F(CsvLogFile, FourLogsOpenedAtOnceWriteOneHeader) {
  constexpr int kWriters = 4;
  // Each round takes a new path, because the race for the header exists only while the file is
  // new.
  for (int round = 0; round < 50; ++round) {
    const std::string path = (dir_ / ("log" + std::to_string(round) + ".csv")).string();
    // Holds the threads until the fourth arrives; otherwise the first could be done before the
    // last has started.
    std::latch start(kWriters);
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
      // The loop changes w, so each thread needs its own copy; the rest may be shared by reference
      // because the threads are joined before it goes out of scope.
      writers.emplace_back([&, w] {
        start.arrive_and_wait();
        std::string error;
        std::optional<CsvLog> log = CsvLog::open(path, error);
        // Leaves only this thread's function; the row it did not write then shows in the line
        // count.
        ASSERT_TRUE(log) << error;
        EXPECT_TRUE(log->append("row " + std::to_string(w), error)) << error;
        EXPECT_TRUE(log->close(error)) << error;
      });
    }
    for (std::thread& t : writers) t.join();
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 1u + kWriters) << "round " << round;
    EXPECT_EQ(lines[0], kCsvHeader) << "round " << round;
    // The rows land in any order, so they are sorted below the header. Text order matches number
    // order only for single digits: with more than ten writers "row 10" would come before "row 2".
    std::sort(lines.begin() + 1, lines.end());
    for (int w = 0; w < kWriters; ++w) EXPECT_EQ(lines[1 + w], "row " + std::to_string(w));
  }
}

}  // namespace
}  // namespace orvane::monitor
