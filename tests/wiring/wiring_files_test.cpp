#include "wiring_files.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "fixture_boards.h"

namespace orvane::wiring {
namespace {

std::string contents(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string everything(std::FILE* file) {
  std::rewind(file);
  std::string text;
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) text += static_cast<char>(c);
  return text;
}

// A board the build takes (its pins route, the header brings them out) whose picture cannot be
// drawn: the sensor's SDA on the left edge, its SCL on the right.
constexpr BuildProfile kSplitSensor = [] {
  BuildProfile profile = fixture::kBoards[1];
  profile.name = "Split";
  profile.i2cController = 0;
  profile.sdaPin = 12;
  profile.sclPin = 17;
  return profile;
}();
static_assert(soundProfile(kSplitSensor));

TEST(WiringFiles, AProfileWithoutAPictureGetsANoteAndAWarningNotAFailure) {
  const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / "wiring_files_test";
  std::filesystem::remove_all(dir);
  std::FILE* warnings = std::tmpfile();
  ASSERT_NE(warnings, nullptr);
  const std::array<BuildProfile, 2> profiles{fixture::kBoards[0], kSplitSensor};

  ASSERT_NO_THROW(writeWiringFiles(profiles, dir / "out", dir / "labels", warnings));

  const std::string warned = everything(warnings);
  std::fclose(warnings);
  EXPECT_EQ(warned.rfind("orvane_wiring: warning: no picture: Split: ", 0), 0U) << warned;
  EXPECT_EQ(warned.find('\n'), warned.size() - 1) << "one line: " << warned;
  for (const char* named : {"GP12", "GP17", "must be on that edge"}) {
    EXPECT_NE(warned.find(named), std::string::npos) << named << " in: " << warned;
  }
  const std::string drawn = contents(dir / "out" / "Orvane.svg");
  const std::string note = contents(dir / "out" / "Split.svg");
  EXPECT_NE(drawn.find("BME280 breakout"), std::string::npos);
  EXPECT_EQ(drawn.find("No picture"), std::string::npos);
  EXPECT_NE(note.find("No picture could be drawn"), std::string::npos) << note;
  EXPECT_NE(contents(dir / "labels" / "Split.tsv").find("No picture could be drawn"),
            std::string::npos);
  EXPECT_NE(contents(dir / "out" / "README.md").find("](Split.svg)"), std::string::npos);
}

TEST(WiringFiles, AProfileThatCannotBeWiredStopsTheToolNamingThePin) {
  BuildProfile offHeader = fixture::kBoards[0];
  offHeader.outputPins[0] = 24;
  const std::filesystem::path dir =
      std::filesystem::path(testing::TempDir()) / "wiring_files_unwired";
  std::filesystem::remove_all(dir);
  try {
    writeWiringFiles(std::array{offHeader}, dir, {}, stderr);
    ADD_FAILURE() << "written";
  } catch (const std::invalid_argument& error) {
    EXPECT_NE(std::string(error.what()).find("GP24"), std::string::npos) << error.what();
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "Orvane.svg"));
}

}  // namespace
}  // namespace orvane::wiring
