// Helpers shared by the test suites: scratch folders, whole-file I/O, running peer tools.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace selvane::test {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() + "/" + relative
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

std::vector<uint8_t> ReadFileBytes(const std::string& path);
std::string ReadFileText(const std::string& path);
// Writes the file, creating its parent folders.
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& data);
void WriteFileText(const std::string& path, const std::string& text);

// A file of the project's test data folder.
std::string DataPath(const std::string& name);

struct CommandResult {
  int exit_code = -1;
  std::string output;  // stdout and stderr together
};
// Runs a shell command line (tests build it from fixed parts and quoted paths).
CommandResult RunCommand(const std::string& command);
// Single-quotes a path for the shell.
std::string ShellQuote(const std::string& text);
// True when the program is on PATH.
bool HaveTool(const std::string& program);

// Lower-case hex SHA-256 of the bytes (the fixture manifests name files by it).
std::string Sha256Hex(const std::vector<uint8_t>& data);

// Deterministic pseudo-random bytes for test inputs.
std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed);

}  // namespace selvane::test
