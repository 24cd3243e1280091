// Inflate throughput against zlib's raw inflate on the same stream: about 8 MB of mixed data
// (text-like, binary records, runs) deflated by zlib at level 6, read in 32 KiB pieces, output
// discarded. Figures are uncompressed bytes per second.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

#include "zip/inflate.h"

#ifdef SELVANE_HAVE_ZLIB
#include <zlib.h>
#endif

namespace selvane {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kPiece = 32768;

Bytes MixedData() {
  static const char* const kWords[] = {"the ", "archive ", "folder ", "locked ", "entry ",  "of ",
                                       "and ", "data ",    "window ", "block\n", "stream ", "a ",
                                       "to ",  "length, ", "file ",   "name "};
  std::mt19937 rng(7);
  Bytes out;
  // Chunks are picked at random until the data reaches 8 MiB (8,388,608 bytes); the last chunk may
  // run past it.
  while (out.size() < (8u << 20)) {
    switch (rng() % 3) {
      case 0:  // prose
        for (int i = 0; i < 2000; ++i) {
          const char* w = kWords[rng() % std::size(kWords)];
          out.insert(out.end(), w, w + std::strlen(w));
        }
        break;
      case 1: {  // records of counters and noise
        // Records: 4000 five-byte entries, a little-endian counter that grows by 0 to 15 each time
        // followed by a byte from 0 to 3, 20,000 bytes in all.
        uint32_t value = rng();
        for (int i = 0; i < 4000; ++i) {
          value += rng() % 16;
          for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(value >> (8 * b)));
          out.push_back(static_cast<uint8_t>(rng() % 4));
        }
        break;
      }
      default:  // runs
        // Runs: 40 runs of one random byte, each 0 to 599 bytes long.
        for (int i = 0; i < 40; ++i)
          out.insert(out.end(), rng() % 600, static_cast<uint8_t>(rng()));
    }
  }
  return out;
}

class NullSink : public CodecSink {
 public:
  void Flush(std::span<const uint8_t> data) override { total += data.size(); }
  size_t total = 0;
};

struct Corpus {
  Bytes data = MixedData();
  Bytes stream;
  // Without zlib the stream stays empty, and BM_InflateSelvane skips itself.
  Corpus() {
#ifdef SELVANE_HAVE_ZLIB
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives room for the whole stream in one Z_FINISH call; after it the buffer is
    // cut down to the bytes actually written.
    stream.resize(deflateBound(&z, data.size()));
    z.next_in = data.data();
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = stream.data();
    z.avail_out = static_cast<uInt>(stream.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate failed");
    stream.resize(z.total_out);
    deflateEnd(&z);
#endif
  }
};

const Corpus& TheCorpus() {
  // Built on first use and shared, so the data is made and compressed once per process.
  static const Corpus corpus;
  return corpus;
}

void BM_InflateSelvane(benchmark::State& state) {
  const Corpus& corpus = TheCorpus();
  if (corpus.stream.empty()) {
    state.SkipWithError("needs zlib to make the stream");
    return;
  }
  Inflater inflater;
  for (auto _ : state) {
    SpanSource source(corpus.stream, kPiece);
    NullSink sink;
    // A wrong status or byte count stops the benchmark, so no speed is reported for a bad decode.
    if (inflater.Decode(source, sink) != CodecStatus::kOk || sink.total != corpus.data.size()) {
      state.SkipWithError("decode failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus.data.size()));
  state.counters["ratio"] = static_cast<double>(corpus.stream.size()) / corpus.data.size();
}
BENCHMARK(BM_InflateSelvane)->Unit(benchmark::kMillisecond);

#ifdef SELVANE_HAVE_ZLIB
void BM_InflateZlib(benchmark::State& state) {
  const Corpus& corpus = TheCorpus();
  Bytes out(64 * 1024);
  for (auto _ : state) {
    z_stream z{};
    inflateInit2(&z, -15);
    size_t offset = 0, total = 0;
    int result = Z_OK;
    // The loop ends on the first result other than Z_OK: Z_STREAM_END on success, anything else on
    // error or when no progress is possible.
    while (result == Z_OK) {
      // A new piece is offered only when zlib has consumed the previous one, so input arrives 32
      // KiB at a time.
      if (z.avail_in == 0 && offset < corpus.stream.size()) {
        const size_t n = std::min(kPiece, corpus.stream.size() - offset);
        z.next_in = const_cast<uint8_t*>(corpus.stream.data() + offset);
        z.avail_in = static_cast<uInt>(n);
        offset += n;
      }
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      result = inflate(&z, Z_NO_FLUSH);
      // Bytes produced by this call: the buffer size minus what is left unused.
      total += out.size() - z.avail_out;
      benchmark::DoNotOptimize(out.data());
    }
    inflateEnd(&z);
    if (result != Z_STREAM_END || total != corpus.data.size()) {
      state.SkipWithError("zlib inflate failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus.data.size()));
}
BENCHMARK(BM_InflateZlib)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
}  // namespace selvane
