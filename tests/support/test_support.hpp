#pragma once
// Small helpers shared by the tests: a temporary folder and a log capture.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/detail_log.hpp"
#include "core/log.hpp"

namespace vantrel::test {

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() / ("vantrel-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // The name is UTF-8 (on Windows a narrow string would be read in the C library's code page).
  std::filesystem::path operator/(const std::string& name) const {
    return path_ / std::filesystem::path(std::u8string(name.begin(), name.end()));
  }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& p, const std::string& content) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << content;
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The lines given to a log (log_line's, or the detail log's) while it lives.
template <LogSink (*Replace)(LogSink)>
class SinkCapture {
 public:
  SinkCapture() {
    previous_ = Replace([this](std::string_view line) { lines.emplace_back(line); });
  }
  ~SinkCapture() { Replace(std::move(previous_)); }
  bool contains(const std::string& text) const {
    for (const auto& l : lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> lines;

 private:
  LogSink previous_;
};
using LogCapture = SinkCapture<set_log_sink>;
using DetailCapture = SinkCapture<set_detail_sink>;

// Runs a shell command and returns what it printed on standard output.
inline std::string run_command(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  return out;
}

inline std::filesystem::path fixture(const std::string& name) { return std::filesystem::path(VANTREL_FIXTURES_DIR) / name; }

}  // namespace vantrel::test
