// The boundary between the decoders and the codec frame that drives them. A decoder pulls
// compressed bytes (already decrypted) from a CodecSource and pushes decoded bytes to a
// CodecSink; it never touches files, the cipher or the CRC. The extraction step supplies a
// source that reads the archive within the entry's compressed budget and a sink that checks
// the size, writes the target and updates the CRC; tests and fuzzers use the span forms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace selvane {

// Result of a decoder. Corrupt data never throws: the decoder stops with one of these codes
// and the entry's CRC verdict reports it.
enum class CodecStatus {
  kOk = 0,
  kCorrupt = 1,   // bad data: invalid code, bad stored length, incomplete table, ...
  kBadTable = 2,  // over-subscribed code lengths, bad block type
  kNoMemory = 3,  // a decoding table could not be allocated
};

class CodecSource {
 public:
  virtual ~CodecSource() = default;
  // Copies up to buffer.size() compressed bytes into buffer; 0 means the compressed data is
  // spent. May throw (a short read of the archive, a missing volume).
  virtual size_t Refill(std::span<uint8_t> buffer) = 0;
};

class CodecSink {
 public:
  virtual ~CodecSink() = default;
  // Takes decoded bytes. May throw (output beyond the uncompressed size, a short write).
  virtual void Flush(std::span<const uint8_t> data) = 0;
};

// A source over bytes held in memory, handed out in pieces of at most `piece` bytes so that
// tests exercise refills at every boundary.
class SpanSource : public CodecSource {
 public:
  explicit SpanSource(std::span<const uint8_t> data, size_t piece = 32768)
      : data_(data), piece_(piece == 0 ? 1 : piece) {}
  size_t Refill(std::span<uint8_t> buffer) override;
  size_t Consumed() const { return position_; }

 private:
  std::span<const uint8_t> data_;
  size_t piece_;
  size_t position_ = 0;
};

// A sink that collects output in memory, refusing more than `limit` bytes (as the frame does
// with the entry's uncompressed size) by throwing EBiggerThanUncompressed.
class VectorSink : public CodecSink {
 public:
  explicit VectorSink(size_t limit = SIZE_MAX) : limit_(limit) {}
  void Flush(std::span<const uint8_t> data) override;
  std::vector<uint8_t>& Data() { return data_; }

 private:
  std::vector<uint8_t> data_;
  size_t limit_;
};

}  // namespace selvane
