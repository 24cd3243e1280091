// Our deflate against zlib's at levels 1, 6 and 9 on about 8 MB of mixed data: log-like and
// prose-like text with repetition, structured binary records, machine-code-like bytes and some
// random bytes. Reports MB/s (bytes_per_second) and the compressed size (counter "size") and its
// ratio to the input.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "zip/deflate.h"

#ifdef SELVANE_HAVE_ZLIB
#include <zlib.h>
#endif

namespace {

using Bytes = std::vector<uint8_t>;

void Append(Bytes& out, const std::string& s) {
  out.insert(out.end(), s.begin(), s.end());
}

Bytes MixedData() {
  // Fixed seed, so both compressors and every run see byte for byte the same input.
  std::mt19937 engine(20240601);
  auto rng = [&engine] { return static_cast<unsigned>(engine()); };
  Bytes out;
  // Log lines: a few templates, changing numbers.
  static const char* const kLevels[] = {"INFO", "DEBUG", "WARN", "ERROR"};
  static const char* const kEvents[] = {"opened archive", "wrote entry", "closed volume",
                                        "skipped file",   "checked CRC", "walked folder"};
  char line[200];
  // Each section runs until the buffer reaches its cumulative bound: about 2.5 MB of log lines,
  // 1.5 MB of prose, 2 MB of records, 1.2 MB of code-like bytes, then random bytes up to exactly
  // 8,000,000; a section can pass its bound by at most one line, word or record.
  while (out.size() < 2'500'000) {
    std::snprintf(line, sizeof line,
                  "2024-06-01 %02u:%02u:%02u.%03u %s [worker-%u] %s #%u in %u ms\n", rng() % 24,
                  rng() % 60, rng() % 60, rng() % 1000, kLevels[rng() % 4], rng() % 8,
                  kEvents[rng() % 6], rng() % 100000, rng() % 500);
    Append(out, line);
  }
  // Prose from a vocabulary with a skewed choice.
  static const char* const kWords[] = {"the",     "of",      "and",      "a",      "to",   "in",
                                       "is",      "archive", "folder",   "locked", "with", "window",
                                       "program", "user",    "password", "entry",  "that", "for",
                                       "on",      "as",      "compress", "stored", "data", "when"};
  while (out.size() < 4'000'000) {
    const unsigned r = rng();
    // The multiplier 1 to 3 skews the choice toward some words: with r % 24 == 5 the index is 5,
    // 10 or 15.
    Append(out, kWords[(r % 24) * ((r >> 8) % 3 + 1) % 24]);
    out.push_back(r % 11 == 0 ? '\n' : ' ');
  }
  // Structured records: counters, small enums, floats.
  while (out.size() < 6'000'000) {
    // The counter is the buffer offset divided by 24, so consecutive records hold consecutive
    // numbers.
    const uint32_t n = static_cast<uint32_t>(out.size() / 24);
    const float f = static_cast<float>(rng() % 1000) / 8.0f;
    // Layout of each 24-byte record: counter at 0, a value 0 to 3 at 4, a float in eighths from 0
    // to 124.875 at 8, 0x40000000 plus a multiple of 16 at 16, zeros elsewhere; memcpy stores them
    // in the machine's byte order.
    uint8_t record[24] = {};
    std::memcpy(record, &n, 4);
    record[4] = static_cast<uint8_t>(rng() % 4);
    std::memcpy(record + 8, &f, 4);
    const uint32_t id = 0x40000000u + (rng() % 256) * 16;
    std::memcpy(record + 16, &id, 4);
    out.insert(out.end(), record, record + sizeof record);
  }
  // Code-like bytes: short opcode sequences repeated with varying operands.
  static const uint8_t kOps[][6] = {{0x48, 0x89, 0xE5, 0, 0, 0}, {0x48, 0x8B, 0x45, 0, 0, 0},
                                    {0xE8, 0, 0, 0, 0, 0},       {0x0F, 0x84, 0, 0, 0, 0},
                                    {0xC3, 0x90, 0x90, 0, 0, 0}, {0x89, 0x7D, 0, 0, 0, 0}};
  while (out.size() < 7'200'000) {
    const unsigned k = rng() % 6;
    uint8_t op[6];
    std::memcpy(op, kOps[k], 6);
    for (int i = 0; i < 6; ++i) {
      // Each zero operand byte is randomized half the time; the others stay zero.
      if (op[i] == 0 && rng() % 2) op[i] = static_cast<uint8_t>(rng());
    }
    // Only 3 + k % 3 bytes are kept: template 0 gives 3 bytes, 1 gives 4, 2 gives 5, 3 gives 3
    // again.
    out.insert(out.end(), op, op + 3 + k % 3);
  }
  // Incompressible tail.
  while (out.size() < 8'000'000) out.push_back(static_cast<uint8_t>(rng()));
  return out;
}

const Bytes& Data() {
  // Built once per process and shared, so every benchmark and level compresses the same input.
  static const Bytes data = MixedData();
  return data;
}

class DiscardOutput : public selvane::DeflateOutput {
 public:
  void Write(const uint8_t*, size_t n) override { size += n; }
  size_t size = 0;
};

void Report(benchmark::State& state, size_t size) {
  // Bytes processed counts input, giving MB/s of uncompressed data; size and ratio come from the
  // last iteration's output.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Data().size()));
  state.counters["size"] = static_cast<double>(size);
  state.counters["ratio"] = static_cast<double>(size) / static_cast<double>(Data().size());
}

void BM_SelvaneDeflate(benchmark::State& state) {
  const int level = static_cast<int>(state.range(0));
  selvane::Deflater deflater;
  size_t size = 0;
  for (auto _ : state) {
    selvane::SpanDeflateInput input(Data());
    DiscardOutput output;
    deflater.Compress(input, output, level);
    size = output.size;
    benchmark::DoNotOptimize(size);
  }
  Report(state, size);
}
BENCHMARK(BM_SelvaneDeflate)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);

#ifdef SELVANE_HAVE_ZLIB
void BM_ZlibDeflate(benchmark::State& state) {
  const int level = static_cast<int>(state.range(0));
  // Input plus 1% plus 1024 bytes, more than deflate's worst case for this input, so one Z_FINISH
  // call can write the whole stream.
  Bytes out(Data().size() + Data().size() / 100 + 1024);
  size_t size = 0;
  for (auto _ : state) {
    z_stream z{};
    // Window bits -15 selects raw deflate with a 32 KiB window and no zlib header or checksum, the
    // form ZIP entries store; memory level 8 is zlib's default.
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    z.next_in = const_cast<Bytef*>(Data().data());
    z.avail_in = static_cast<uInt>(Data().size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    size = z.total_out;
    deflateEnd(&z);
    benchmark::DoNotOptimize(size);
  }
  Report(state, size);
}
BENCHMARK(BM_ZlibDeflate)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
