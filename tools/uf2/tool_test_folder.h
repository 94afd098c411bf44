// What the image-tool command-line tests share: a folder of their own per test, files in and out
// of it, and a program run as the firmware build runs it, with its exit status and stderr.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

struct ToolRun {
  int status;
  std::string stderrText;
};

class ToolTestFolder : public ::testing::Test {
 protected:
  // A fresh folder named after the program and the test, so tests may run side by side.
  void makeFolder(const std::string& prefix) {
    dir_ = std::filesystem::temp_directory_path() /
           (prefix + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  void writeBytes(const std::string& name, const std::vector<uint8_t>& bytes) const {
    std::ofstream out(path(name), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }

  std::vector<uint8_t> readBytes(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // `command` through the shell, its stderr kept for the test to read.
  ToolRun runCommand(const std::string& command) const {
    const std::string errPath = path("stderr.txt");
    const int raw = std::system((command + " 2>" + errPath).c_str());
    std::ifstream err(errPath);
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1,
            std::string(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>())};
  }

  std::filesystem::path dir_;
};
