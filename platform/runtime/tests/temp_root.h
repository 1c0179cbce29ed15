// Test fixture pieces: a fresh data root per test (OAHOA_DATA) and helpers to
// read the files the programs write under it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace oahoa::testing {

class TempDataRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/oahoa-platform-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    setenv("OAHOA_DATA", root_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("OAHOA_DATA");
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  std::string file(const std::string& name) const { return root_ + "/" + name; }
  std::string read(const std::string& name) const {
    std::ifstream in(file(name), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The usage records this process keeps are in usage.log once it has forked.
  static void writeKeptUsage() {
    const pid_t pid = ::fork();
    if (pid == 0) _exit(0);
    if (pid > 0) ::waitpid(pid, nullptr, 0);
  }
  std::vector<std::string> lines(const std::string& name) const {
    std::vector<std::string> out;
    std::stringstream text(read(name));
    for (std::string line; std::getline(text, line);) out.push_back(line);
    return out;
  }

  std::string root_;
};

// A fixed-width text field: the text, then spaces.
inline std::string field(const std::string& text, size_t width) {
  std::string out = text.substr(0, width);
  out.resize(width, ' ');
  return out;
}

}  // namespace oahoa::testing
