/*
 * Implements the shared test helpers. TempDir makes a scratch folder with mkdtemp and, when
 * destroyed, restores owner permissions before deleting the whole tree. The file readers and
 * writers throw std::runtime_error when a file cannot be opened. RunCommand runs a line through
 * popen with stderr merged, and the mount factories build on it, returning null when the mount
 * command fails and unmounting in the destructor. Sha256Hex and RandomBytes give fixed, repeatable
 * digests and inputs.
 */
#include "tests/test_support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace selvane::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "selvane-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place inside pattern's buffer, so pattern holds the created
  // path afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // Errors go into ec instead of being thrown, because a destructor must not throw; an iteration
  // error ends the loop, but remove_all is still attempted.
  std::error_code ec;
  // Tests may leave read-only files behind; make everything removable first.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Links are skipped because std::filesystem::permissions follows symlinks by default and would
    // otherwise change the link's target, which may lie outside this folder.
    if (!it->is_symlink()) {
      // Adding owner rwx matters most for folders: without owner write and execute, remove_all
      // cannot delete what is inside them.
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
  }
  std::filesystem::remove_all(path_, ec);
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  // Reads to end of file; an empty file gives an empty vector.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string ReadFileText(const std::string& path) {
  const auto bytes = ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& data) {
  const auto parent = std::filesystem::path(path).parent_path();
  // A bare file name has an empty parent and needs no folder; create_directories throws if it
  // fails.
  if (!parent.empty()) std::filesystem::create_directories(parent);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

void WriteFileText(const std::string& path, const std::string& text) {
  WriteFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

int ReaderThreads() {
  const char* value = std::getenv("SELVANE_TEST_READER_THREADS");
  // atoi returns 0 for text that is not a number, so such a value acts the same as an unset
  // variable.
  return value != nullptr ? std::atoi(value) : 0;
}

std::string DataPath(const std::string& name) {
  return std::string(SELVANE_TEST_DATA) + "/" + name;
}

CommandResult RunCommand(const std::string& command) {
  CommandResult result;
  // Stderr is appended to stdout; a command that ends with its own redirections, like the one
  // Command builds, leaves output empty.
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  // When popen fails, exit_code stays -1 and output stays empty.
  if (pipe == nullptr) return result;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  const int status = ::pclose(pipe);
  // A command ended by a signal also reports -1.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      // Each quote closes the quoting, adds an escaped quote and reopens it: it's becomes
      // 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

bool HaveTool(const std::string& program) {
  return RunCommand("command -v " + ShellQuote(program) + " >/dev/null").exit_code == 0;
}

std::unique_ptr<ScopedMount> ScopedMount::Tmpfs(const std::string& folder,
                                                const std::string& size) {
  if (RunCommand("mount -t tmpfs -o size=" + ShellQuote(size) + " tmpfs " + ShellQuote(folder))
          .exit_code != 0) {
    return nullptr;
  }
  return std::unique_ptr<ScopedMount>(new ScopedMount(folder));
}

std::unique_ptr<ScopedMount> ScopedMount::ReadOnlyView(const std::string& source,
                                                       const std::string& folder) {
  if (RunCommand("mount --bind " + ShellQuote(source) + " " + ShellQuote(folder)).exit_code != 0) {
    return nullptr;
  }
  // The object exists before the remount, so if the remount fails and null is returned, its
  // destructor still unmounts the bind.
  std::unique_ptr<ScopedMount> mount(new ScopedMount(folder));
  // A bind mount takes its read-only flag only when remounted.
  if (RunCommand("mount -o remount,ro,bind " + ShellQuote(folder)).exit_code != 0) return nullptr;
  return mount;
}

std::unique_ptr<ScopedMount> ScopedMount::Bind(const std::string& source,
                                               const std::string& folder) {
  return Command("mount --bind " + ShellQuote(source) + " " + ShellQuote(folder), folder);
}

std::unique_ptr<ScopedMount> ScopedMount::Command(const std::string& command,
                                                  const std::string& folder) {
  if (RunCommand(command + " >/dev/null 2>&1").exit_code != 0) return nullptr;
  return std::unique_ptr<ScopedMount>(new ScopedMount(folder));
}

ScopedMount::~ScopedMount() {
  // The umount result is ignored.
  RunCommand("umount " + ShellQuote(folder_));
}

void FillFileSystem(const std::string& folder) {
  const int fd = ::open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::vector<char> block(4096, 'x');
  // Whole blocks are written until write returns 0 or fails, for example with ENOSPC; then single
  // bytes use up whatever space is left.
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  // A last partial block may still fit.
  while (::write(fd, block.data(), 1) > 0) {
  }
  ::close(fd);
}

// FIPS 180-4, written out plainly: the tests only hash small files.
std::string Sha256Hex(const std::vector<uint8_t>& data) {
  static constexpr uint32_t k[64] = {
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
      0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
      0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
      0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
      0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
      0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
      0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
      0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
      0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
      0xc67178f2};
  uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::vector<uint8_t> message = data;
  const uint64_t bits = static_cast<uint64_t>(data.size()) * 8;
  // Padding appends 0x80, then zeros until the length is 56 mod 64, then the bit count as 8
  // big-endian bytes. A 3-byte input becomes 3+1+52 = 56 bytes, then 64, which is one block.
  message.push_back(0x80);
  while (message.size() % 64 != 56) message.push_back(0);
  for (int i = 7; i >= 0; --i) message.push_back(static_cast<uint8_t>(bits >> (i * 8)));
  auto rotr = [](uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
  for (size_t block = 0; block < message.size(); block += 64) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
      const uint8_t* p = &message[block + i * 4];
      // Each message word is read big-endian from four bytes.
      w[i] = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    }
    for (int i = 16; i < 64; ++i) {
      const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      // The uint32_t additions wrap modulo 2^32, which the algorithm relies on.
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int i = 0; i < 64; ++i) {
      const uint32_t t1 =
          hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
      const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      hh = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
    h[5] += f;
    h[6] += g;
    h[7] += hh;
  }
  std::string hex;
  for (uint32_t word : h) {
    char piece[9];
    // %08x keeps leading zeros, so the eight words always give 64 hex characters.
    std::snprintf(piece, sizeof piece, "%08x", word);
    hex += piece;
  }
  return hex;
}

std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 generator(seed);
  std::vector<uint8_t> data(size);
  // Each byte is taken from the top 8 bits of a 32-bit output. std::mt19937's sequence is fixed by
  // the standard, so the same seed and size give the same bytes everywhere.
  for (auto& b : data) b = static_cast<uint8_t>(generator() >> 24);
  return data;
}

}  // namespace selvane::test
