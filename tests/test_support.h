// Helpers shared by the test suites: scratch folders, whole-file I/O, running peer tools.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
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

// The Threads a reader or lock suite gives its engine: SELVANE_TEST_READER_THREADS when set
// (the suites run once more with 1 and with 4, so that both paths run on any machine),
// else the default.
int ReaderThreads();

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

// A file system mounted for a fault test, unmounted when this goes: declare it after the
// TempDir that holds its folder. Mounting needs root; a test skips when a factory returns null.
class ScopedMount {
 public:
  // A tmpfs of `size` (mount's notation: "1m") at `folder`, which must exist: a full disk.
  static std::unique_ptr<ScopedMount> Tmpfs(const std::string& folder, const std::string& size);
  // `source` seen read-only at `folder`, which must exist: writes and renames through `folder`
  // fail (EROFS), even for root, while `source` itself stays writable.
  static std::unique_ptr<ScopedMount> ReadOnlyView(const std::string& source,
                                                   const std::string& folder);
  // `source` seen at `folder` too: a mount point inside a tree.
  static std::unique_ptr<ScopedMount> Bind(const std::string& source, const std::string& folder);
  // Whatever `command` mounts at `folder` (a loop device of a file system made for the test).
  static std::unique_ptr<ScopedMount> Command(const std::string& command,
                                              const std::string& folder);
  ~ScopedMount();
  ScopedMount(const ScopedMount&) = delete;
  ScopedMount& operator=(const ScopedMount&) = delete;

 private:
  explicit ScopedMount(std::string folder) : folder_(std::move(folder)) {}
  std::string folder_;
};

// Writes one file until the file system refuses more; the file is kept so it stays full.
void FillFileSystem(const std::string& folder);

// Lower-case hex SHA-256 of the bytes (the fixture manifests name files by it).
std::string Sha256Hex(const std::vector<uint8_t>& data);

// Deterministic pseudo-random bytes for test inputs.
std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed);

}  // namespace selvane::test
