// The deflate compressor (RFC 1951) behind entries of method 8.
//
// One Deflater compresses one source after another; its buffers (about 300 KB: a 64 KB
// window in two halves, the hash heads and chain links, the symbol buffers of a block) are
// allocated once when it is made and reused by every call, so a writing run makes one Deflater
// and hands it every file. The source is pulled through a DeflateInput and the compressed bytes
// are pushed through a DeflateOutput, so nothing here knows about files, the cipher or the CRC;
// exceptions thrown by either pass through unchanged and leave the Deflater ready for the next
// call.
//
// Matching follows a fixed table of nine levels: greedy parsing at levels 1 to 3, lazy
// evaluation (a match is kept only if the next position does not start a longer one) at 4 to 9.
// Each block goes out stored, with the fixed codes or with its own codes, whichever is smallest.
// When the whole source fits in one block and compressing it does not pay, the source is written
// raw with no deflate framing at all and the entry becomes a stored one (stored_whole).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace selvane {

class DeflateInput {
 public:
  virtual ~DeflateInput() = default;
  // Copies up to n source bytes (n is at most 65534) into buffer and returns how many; 0 means
  // the source is spent, and Read is not called again. A short read is not the end: the rest is
  // asked for at once. May throw.
  virtual size_t Read(uint8_t* buffer, size_t n) = 0;
};

class DeflateOutput {
 public:
  virtual ~DeflateOutput() = default;
  // Takes n compressed bytes: pieces of at most 1024 bytes, except raw stored data, which comes
  // in one piece per block (or for the whole source when it is stored whole). May throw.
  virtual void Write(const uint8_t* buffer, size_t n) = 0;
};

struct DeflateResult {
  uint64_t compressed_size = 0;    // bytes passed to DeflateOutput
  uint64_t uncompressed_size = 0;  // bytes taken from DeflateInput
  // The output is the source itself, not a deflate stream: the entry's method becomes 0 (stored)
  // and compressed_size equals uncompressed_size.
  bool stored_whole = false;
  // The entry's internal attributes bit 0: decided from the byte values of the first block.
  bool is_text = false;
  // General purpose flag bits 1 and 2 that the level implies: 4 at levels 1 and 2 (fastest),
  // 2 at levels 8 and 9 (maximum), 0 otherwise. Set also when the entry is stored whole.
  uint16_t flags = 0;
};

// The general purpose flag bits for a level (see DeflateResult::flags).
uint16_t DeflateLevelFlags(int level);

class Deflater {
 public:
  Deflater();
  ~Deflater();
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Compresses the whole of `input` into `output` at `level` (clamped into 1..9). With
  // `may_store_whole` false the output is always a deflate stream, even when the source would
  // have been stored whole.
  DeflateResult Compress(DeflateInput& input, DeflateOutput& output, int level,
                         bool may_store_whole = true);

 private:
  class Engine;
  std::unique_ptr<Engine> engine_;
};

// A DeflateInput over bytes in memory, handed out in pieces of at most `piece` bytes.
class SpanDeflateInput : public DeflateInput {
 public:
  explicit SpanDeflateInput(std::span<const uint8_t> data, size_t piece = SIZE_MAX)
      : data_(data), piece_(piece == 0 ? 1 : piece) {}
  size_t Read(uint8_t* buffer, size_t n) override;

 private:
  std::span<const uint8_t> data_;
  size_t piece_;
  size_t position_ = 0;
};

// A DeflateOutput that collects everything in memory.
class VectorDeflateOutput : public DeflateOutput {
 public:
  void Write(const uint8_t* buffer, size_t n) override;
  std::vector<uint8_t>& Data() { return data_; }

 private:
  std::vector<uint8_t> data_;
};

// Deflates bytes held in memory into a raw deflate stream (never stored whole), for tests and
// fuzzers. `result` receives the details when given.
std::vector<uint8_t> DeflateSpan(std::span<const uint8_t> data, int level,
                                 DeflateResult* result = nullptr);

}  // namespace selvane
