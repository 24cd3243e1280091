// The decoders one thread uses for one entry after another, and the frame that runs an
// entry's data through them. The extraction step on the calling thread and every worker of a
// parallel run each hold their own set: decoders keep windows and tables between calls.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "zip/codec.h"
#include "zip/errors.h"
#include "zip/explode.h"
#include "zip/inflate.h"
#include "zip/strong_cipher.h"
#include "zip/unreduce.h"
#include "zip/unshrink.h"
#include "zip/zip_format.h"

namespace selvane {

struct EntryDecoders {
  // Compressed bytes are read, and decoded bytes written, in pieces of at most this size.
  static constexpr size_t kPiece = 32768;

  EntryDecoders() : input(kPiece), output(kPiece) {}

  std::vector<uint8_t> input;
  std::vector<uint8_t> output;
  // Where a worker reads a small entry at once, kept from entry to entry: a mapping of its own
  // for each would cost a page fault per page. Larger entries get a mapping each.
  static constexpr size_t kReusedWhole = 256 * 1024;
  std::vector<uint8_t> whole;
  Inflater inflater;
  Unshrinker unshrinker;
  Unreducer unreducer;
  Exploder exploder;
};

// Compares authentication codes in time that does not depend on where they differ.
inline bool SameMac(std::span<const uint8_t, kStrongMacSize> a,
                    std::span<const uint8_t, kStrongMacSize> b) {
  uint8_t difference = 0;
  for (size_t i = 0; i < kStrongMacSize; ++i) difference |= a[i] ^ b[i];
  return difference == 0;
}

// What the data of one entry came to, short of its size and CRC, which the sink knows.
struct DecodeOutcome {
  bool succeeded = true;
  // Also false when a strong entry's authentication code does not match.
  bool authentic = true;
  CodecStatus status = CodecStatus::kOk;
};

// Decodes `compressed` bytes of `method` from source into sink; with a strong cipher it then
// authenticates every byte of the entry, also what a decoder left unread. Corrupt data and an
// entry longer than its declared size fail the outcome; any other exception (a short archive
// outside inflate, a failed write, a stop) leaves the caller. Source is a CodecSource with
// ReadRaw(data, n) for exact reads past the compressed data.
template <class Source>
DecodeOutcome DecodeEntryData(EntryDecoders& d, Source& source, CodecSink& sink, uint16_t method,
                              uint16_t flags, uint64_t uncompressed, uint64_t compressed,
                              StrongEntryCipher* strong) {
  DecodeOutcome outcome;
  try {
    switch (method) {
      case kMethodStored:
        for (;;) {
          const size_t n = source.Refill(d.output);
          if (n == 0) break;
          sink.Flush(std::span<const uint8_t>(d.output.data(), n));
        }
        break;
      case kMethodShrunk:
        outcome.status = d.unshrinker.Decode(source, sink);
        break;
      case kMethodReduced1:
      case kMethodReduced2:
      case kMethodReduced3:
      case kMethodReduced4:
        outcome.status = d.unreducer.Decode(source, sink, method - 1, uncompressed);
        break;
      case kMethodImploded:
        outcome.status = d.exploder.Decode(source, sink, flags, uncompressed, compressed);
        break;
      case kMethodDeflated:
        try {
          outcome.status = d.inflater.Decode(source, sink);
        } catch (const EFatalUnzipError&) {
          // Inside inflate a short archive only ends the stream; the verdict reports it.
          outcome.succeeded = false;
        }
        break;
      default:
        break;
    }
    if (strong != nullptr) {
      outcome.authentic = false;
      if (outcome.succeeded) {
        try {
          // Bytes the decoder left unread are part of what the code authenticates.
          while (source.Refill(d.input) != 0) {
          }
          std::array<uint8_t, kStrongMacSize> stored_mac;
          source.ReadRaw(stored_mac.data(), stored_mac.size());
          outcome.authentic = SameMac(stored_mac, strong->Mac());
        } catch (const EFatalUnzipError&) {
          // The archive ends before the entry's declared end, as it may after a decoder that
          // stopped early: the entry fails, the run goes on.
        }
      }
    }
  } catch (const EBiggerThanUncompressed&) {
    outcome.succeeded = false;
    outcome.authentic = false;
  }
  return outcome;
}

}  // namespace selvane
