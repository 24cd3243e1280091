// CRC-32 and the traditional cipher over 32 KiB buffers, the size the engine hands them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "zip/cipher.h"
#include "zip/crc32.h"
#if SELVANE_HAVE_ZLIB
#include <zlib.h>
#endif

namespace {

// Every benchmark except BM_DecryptArchive works on one buffer of this many bytes.
constexpr size_t kBufferSize = 32768;

std::vector<uint8_t> Buffer() {
  std::vector<uint8_t> data(kBufferSize);
  // A fixed seed makes every run and every benchmark see the same bytes; each byte is the low
  // eight bits of one draw.
  std::mt19937 random(1);
  for (auto& b : data) b = static_cast<uint8_t>(random());
  return data;
}

void BM_Crc32(benchmark::State& state) {
  const auto data = Buffer();
  for (auto _ : state) {
    benchmark::DoNotOptimize(selvane::Crc32Buffer(0xFFFFFFFF, data.data(), data.size()));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kBufferSize);
  // The label shows whether Crc32HasClmul reported true, so results from machines with and without
  // it can be told apart.
  state.SetLabel(selvane::Crc32HasClmul() ? "clmul" : "tables");
}
BENCHMARK(BM_Crc32);

// Forces the table path, giving a baseline beside BM_Crc32 whatever the machine supports.
void BM_Crc32Tables(benchmark::State& state) {
  const auto data = Buffer();
  for (auto _ : state) {
    benchmark::DoNotOptimize(selvane::Crc32BufferTables(0xFFFFFFFF, data.data(), data.size()));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kBufferSize);
}
BENCHMARK(BM_Crc32Tables);

#if SELVANE_HAVE_ZLIB
void BM_Crc32Zlib(benchmark::State& state) {
  const auto data = Buffer();
  for (auto _ : state) benchmark::DoNotOptimize(crc32(0, data.data(), kBufferSize));
  state.SetBytesProcessed(int64_t(state.iterations()) * kBufferSize);
}
BENCHMARK(BM_Crc32Zlib);
#endif

void BM_Decrypt(benchmark::State& state) {
  auto data = Buffer();
  // The cipher is keyed once outside the loop and the buffer is worked on in place, so each
  // iteration takes the previous iteration's output as input; ClobberMemory keeps those writes
  // from being dropped.
  selvane::ZipCipher cipher;
  cipher.InitKeys("CwvdSooiUybktcDgfHzyvsxj");
  for (auto _ : state) {
    cipher.Decrypt(data.data(), data.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kBufferSize);
}
BENCHMARK(BM_Decrypt);

void BM_Encrypt(benchmark::State& state) {
  auto data = Buffer();
  selvane::ZipCipher cipher;
  cipher.InitKeys("CwvdSooiUybktcDgfHzyvsxj");
  for (auto _ : state) {
    cipher.Encrypt(data.data(), data.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kBufferSize);
}
BENCHMARK(BM_Encrypt);

// What extracting a stored encrypted entry costs per buffer: decrypt, then CRC.
void BM_DecryptAndCrc(benchmark::State& state) {
  auto data = Buffer();
  selvane::ZipCipher cipher;
  cipher.InitKeys("CwvdSooiUybktcDgfHzyvsxj");
  // The CRC runs on across iterations, as over one long entry, and is observed only after the
  // loop.
  uint32_t crc = 0xFFFFFFFF;
  for (auto _ : state) {
    cipher.Decrypt(data.data(), data.size());
    crc = selvane::Crc32Buffer(crc, data.data(), data.size());
  }
  benchmark::DoNotOptimize(crc);
  state.SetBytesProcessed(int64_t(state.iterations()) * kBufferSize);
}
BENCHMARK(BM_DecryptAndCrc);

}  // namespace

// The decryption limit of extracting a whole archive: every byte of the file named by
// SELVANE_BENCH_ARCHIVE decrypted in 32 KiB pieces, from memory. The extraction benchmark
// compares selvane-zip's time with this.
void BM_DecryptArchive(benchmark::State& state) {
  const char* path = std::getenv("SELVANE_BENCH_ARCHIVE");
  if (path == nullptr) {
    state.SkipWithError("SELVANE_BENCH_ARCHIVE is not set");
    return;
  }
  std::ifstream in(path, std::ios::binary);
  // The whole file is read before timing starts, so disk reads are not measured.
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), {});
  for (auto _ : state) {
    // A fresh cipher each iteration, so every pass starts from the same keys, as one extraction
    // would.
    selvane::ZipCipher cipher;
    cipher.InitKeys("bench-password");
    // A 70,000-byte file goes through as 32768, 32768 and 4464 bytes; the min keeps the last piece
    // inside the buffer.
    for (size_t offset = 0; offset < data.size(); offset += 32768) {
      cipher.Decrypt(data.data() + offset, std::min<size_t>(32768, data.size() - offset));
    }
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
// Iterations(1) fixes the run at a single pass instead of letting the library repeat it until
// timings settle.
BENCHMARK(BM_DecryptArchive)->Unit(benchmark::kMillisecond)->Iterations(1);
