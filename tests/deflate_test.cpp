/*
 * Tests the Deflater against zlib's raw inflate as the oracle, then checks its choices with a
 * plain symbol decoder, zlib's output sizes and, when installed, the zip command-line tool byte
 * for byte. The sources are built deterministically from seeded random bytes: text-like, runs,
 * structured binary, random and zeros. Inputs and outputs are DeflateInput and DeflateOutput
 * subclasses, some of which cut reads short, record request sizes or throw. These show that the
 * output does not depend on how data arrives and that errors pass through. DeflateSpan is used
 * where only the stream matters, while Deflater::Compress also reports sizes, flag bits, the text
 * bit and whether the entry was stored whole.
 */
#include "zip/deflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace selvane {
namespace {

using Bytes = std::vector<uint8_t>;

// zlib's raw inflate as the oracle for every stream we produce.
Bytes ZlibInflate(const Bytes& compressed, size_t expected_size) {
  z_stream z{};
  // Negative window bits select raw deflate with a 32 KiB window and no zlib header or trailer,
  // the form stored in ZIP entries.
  EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
  // One byte beyond the expected size, so a stream that decodes too much fails the end check or
  // the comparison instead of being cut to the right length.
  Bytes out(expected_size + 1);
  z.next_in = const_cast<Bytef*>(compressed.data());
  z.avail_in = static_cast<uInt>(compressed.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&z, Z_FINISH);
  EXPECT_EQ(rc, Z_STREAM_END);
  EXPECT_EQ(z.avail_in, 0u) << "bytes after the final block";
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

size_t ZlibRawSize(const Bytes& data, int level) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // deflateBound is large enough for a single Z_FINISH call to finish, so that one call must
  // return Z_STREAM_END.
  Bytes out(deflateBound(&z, data.size()));
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  const size_t size = z.total_out;
  deflateEnd(&z);
  return size;
}

// Words drawn from a small vocabulary with a skewed choice, in lines: compresses like prose.
Bytes TextLike(size_t size, uint32_t seed) {
  static const char* const kWords[] = {
      "the",     "archive", "entry",  "window", "of",     "and",  "compressed", "block",
      "header",  "to",      "a",      "file",   "folder", "is",   "locked",     "data",
      "version", "in",      "stored", "with",   "length", "code", "distance",   "match"};
  const Bytes noise = test::RandomBytes(size, seed);
  Bytes out;
  size_t i = 0;
  while (out.size() < size) {
    const uint8_t r = noise[i++ % noise.size()];
    // The product of r%7 and r%4 is at most 18, so only the first 19 words occur, and index 0
    // comes whenever either factor is 0; e.g. r = 13 gives 6 × 1 = 6, "compressed".
    const std::string word = kWords[(r % 7) * (r % 4) % 24];
    out.insert(out.end(), word.begin(), word.end());
    // About one separator in 13 is a newline, so the data comes in lines.
    out.push_back(r % 13 == 0 ? '\n' : ' ');
  }
  // Cutting to size may split the last word; the tests rely on the exact size.
  out.resize(size);
  return out;
}

// Runs of one byte with random lengths, some very long.
Bytes Runs(size_t size, uint32_t seed) {
  const Bytes noise = test::RandomBytes(size / 64 + 16, seed);
  Bytes out;
  for (size_t i = 0; out.size() < size; ++i) {
    // Every fifth run is up to 255 × 400 + 1 = 102001 bytes long and the others at most 766. The
    // byte repeated is the next noise value, so neighbouring runs may share the same byte.
    const size_t run = noise[i % noise.size()] * (i % 5 == 0 ? 400 : 3) + 1;
    out.insert(out.end(), std::min(run, size - out.size()), noise[(i + 1) % noise.size()]);
  }
  return out;
}

// Records of little-endian counters and small random fields: structured binary.
Bytes BinaryLike(size_t size, uint32_t seed) {
  const Bytes noise = test::RandomBytes(size, seed);
  Bytes out;
  for (uint32_t n = 0; out.size() < size; ++n) {
    // Each 12-byte record holds a 24-bit little-endian counter, fixed bytes, two noise-derived
    // bytes and the counter times 7, so neighbouring records share most bytes at the same offsets.
    const uint8_t record[12] = {uint8_t(n),
                                uint8_t(n >> 8),
                                uint8_t(n >> 16),
                                0,
                                uint8_t(noise[n % size] & 3),
                                0,
                                0xFF,
                                0x80,
                                uint8_t(n * 7),
                                uint8_t(noise[(n * 3) % size]),
                                0,
                                1};
    out.insert(out.end(), record, record + sizeof record);
  }
  out.resize(size);
  return out;
}

struct Source {
  const char* name;
  Bytes data;
};

const std::vector<Source>& Sources() {
  // The lambda runs once, on the first call, so the 1 MiB sources are built a single time and
  // shared by every test.
  static const std::vector<Source> sources = [] {
    constexpr size_t kMB = 1 << 20;
    return std::vector<Source>{
        {"empty", {}},
        {"one byte", {'x'}},
        {"random", test::RandomBytes(kMB, 1)},
        {"text", TextLike(kMB, 2)},
        {"runs", Runs(kMB, 3)},
        {"binary", BinaryLike(kMB, 4)},
        {"zeros", Bytes(kMB, 0)},
    };
  }();
  return sources;
}

const Bytes& SourceNamed(const std::string& name) {
  for (const Source& source : Sources()) {
    if (source.name == name) return source.data;
  }
  // An unknown name is a mistake in a test and throws, rather than returning a reference to
  // nothing.
  throw std::invalid_argument(name);
}

TEST(Deflate, ZlibInflatesEveryLevelBackToTheSource) {
  for (const Source& source : Sources()) {
    for (int level = 1; level <= 9; ++level) {
      SCOPED_TRACE(std::string(source.name) + " at level " + std::to_string(level));
      DeflateResult result;
      const Bytes compressed = DeflateSpan(source.data, level, &result);
      EXPECT_EQ(ZlibInflate(compressed, source.data.size()), source.data);
      EXPECT_EQ(result.compressed_size, compressed.size());
      EXPECT_EQ(result.uncompressed_size, source.data.size());
      // DeflateSpan is expected never to store whole, even for the empty and random sources, so
      // each yields a stream that zlib must inflate.
      EXPECT_FALSE(result.stored_whole);
    }
  }
}

// Records what the compressor asks of its source and hands out short pieces.
class PieceInput : public DeflateInput {
 public:
  PieceInput(const Bytes& data, size_t piece) : data_(data), piece_(piece) {}
  // Each call hands back at most piece bytes, whatever was asked, and records the largest request.
  size_t Read(uint8_t* buffer, size_t n) override {
    largest_request = std::max(largest_request, n);
    const size_t count = std::min({n, piece_, data_.size() - position_});
    std::copy_n(data_.begin() + position_, count, buffer);
    position_ += count;
    return count;
  }
  size_t largest_request = 0;

 private:
  const Bytes& data_;
  size_t piece_;
  size_t position_ = 0;
};

class PieceOutput : public VectorDeflateOutput {
 public:
  void Write(const uint8_t* buffer, size_t n) override {
    largest_piece = std::max(largest_piece, n);
    VectorDeflateOutput::Write(buffer, n);
  }
  size_t largest_piece = 0;
};

TEST(Deflate, OutputDoesNotDependOnHowTheSourceIsRead) {
  const Bytes data = TextLike(300000, 5);
  for (int level : {1, 4, 6, 9}) {
    const Bytes whole = DeflateSpan(data, level);
    for (size_t piece : {1, 7, 261, 4000, 40000}) {
      SCOPED_TRACE("level " + std::to_string(level) + ", pieces of " + std::to_string(piece));
      Deflater deflater;
      PieceInput input(data, piece);
      PieceOutput output;
      // The fourth argument is false here and in the reuse test, where output is compared with
      // DeflateSpan's. Only the three-argument calls are expected to store whole.
      deflater.Compress(input, output, level, false);
      EXPECT_EQ(output.Data(), whole);
      // Whatever the piece size, the compressor must never ask for more than 65534 bytes at once
      // or write more than 1024 bytes per call.
      EXPECT_LE(input.largest_request, 65534u);
      EXPECT_LE(output.largest_piece, 1024u);
    }
  }
}

TEST(Deflate, StoresTheWholeEntryWhenCompressionDoesNotPay) {
  const Bytes few_random = test::RandomBytes(40, 6);
  const Bytes random = test::RandomBytes(100000, 7);
  struct Case {
    const char* name;
    Bytes data;
    bool stored_whole;
  };
  // 40 and 30000 random bytes come out stored whole, but 100000 do not: past one block the data
  // goes out as stored blocks instead, which the bound below checks.
  const Case cases[] = {
      {"empty source: no bytes at all", {}, true},
      {"a few random bytes", few_random, true},
      {"one block of random bytes", Bytes(random.begin(), random.begin() + 30000), true},
      {"random bytes over several blocks", random, false},
      {"text", TextLike(5000, 8), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Deflater deflater;
    SpanDeflateInput input(c.data);
    VectorDeflateOutput output;
    const DeflateResult result = deflater.Compress(input, output, 6);
    EXPECT_EQ(result.stored_whole, c.stored_whole);
    EXPECT_EQ(result.compressed_size, output.Data().size());
    if (c.stored_whole) {
      // A stored-whole entry is the source bytes themselves, with no deflate framing at all.
      EXPECT_EQ(output.Data(), c.data);
    } else {
      EXPECT_EQ(ZlibInflate(output.Data(), c.data.size()), c.data);
    }
  }
  // Random data past one block goes out as stored blocks: 5 bytes of framing per block.
  const Bytes compressed = DeflateSpan(random, 6);
  // 100000 / 32767 = 3, plus 2, allows five blocks, so at most 25 bytes over the source.
  EXPECT_LE(compressed.size(), random.size() + 5 * (random.size() / 32767 + 2));
}

// Bytes with no 3-byte string repeated, so that every byte is a literal: `text` bytes of 7-127
// followed by `binary` bytes of 128-255.
Bytes Literals(size_t text, size_t binary) {
  Bytes out;
  for (size_t i = 0; out.size() < text; ++i) {
    // Pairs (7 + i%121, 7 + i/121) differ for each i, and the binary bytes 128 + i%128 do not
    // repeat below 128 of them, so no 3-byte string recurs for the sizes used.
    out.push_back(static_cast<uint8_t>(7 + i % 121));
    if (out.size() < text) out.push_back(static_cast<uint8_t>(7 + i / 121));
  }
  for (size_t i = 0; i < binary; ++i) out.push_back(static_cast<uint8_t>(128 + i % 128));
  return out;
}

TEST(Deflate, MarksTextWhenOtherBytesAreAtMostAQuarterOfPrintableOnes) {
  struct Case {
    const char* name;
    Bytes data;
    bool is_text;
  };
  const Case cases[] = {
      {"printable ASCII", TextLike(20000, 9), true},
      {"exactly a quarter binary", Literals(400, 100), true},
      {"one byte over a quarter", Literals(400, 101), false},
      {"control bytes 0-6 count as binary",
       [] {
         // Four in five bytes are 0-6, the others printable.
         Bytes b = test::RandomBytes(4000, 17);
         for (uint8_t& c : b) c = c % 5 == 0 ? static_cast<uint8_t>(7 + c % 121) : c % 7;
         return b;
       }(),
       false},
      {"random bytes", test::RandomBytes(20000, 10), false},
  };
  for (const Case& c : cases) {
    for (int level : {1, 6}) {
      SCOPED_TRACE(std::string(c.name) + " at level " + std::to_string(level));
      DeflateResult result;
      DeflateSpan(c.data, level, &result);
      EXPECT_EQ(result.is_text, c.is_text);
    }
  }
}

TEST(Deflate, LevelSetsGeneralPurposeFlagBits) {
  // Bit 2 marks the fastest levels, bit 1 the maximum ones.
  const uint16_t expected[10] = {0, 4, 4, 0, 0, 0, 0, 0, 2, 2};
  const Bytes data = TextLike(1000, 11);
  for (int level = 1; level <= 9; ++level) {
    SCOPED_TRACE(level);
    EXPECT_EQ(DeflateLevelFlags(level), expected[level]);
    DeflateResult result;
    DeflateSpan(data, level, &result);
    EXPECT_EQ(result.flags, expected[level]);
  }
  // Also a stored-whole entry carries them.
  Deflater deflater;
  SpanDeflateInput input(Bytes{});
  VectorDeflateOutput output;
  // The empty source at level 1 is stored whole through the three-argument Compress, yet still
  // carries the fast-level bit, 4.
  EXPECT_EQ(deflater.Compress(input, output, 1).flags, 4);
}

// A plain decoder of fixed and dynamic blocks that lists the symbols, to check the parse.
struct Symbol {
  unsigned length;  // 0 for a literal
  unsigned value;   // the literal, or the distance
  bool operator==(const Symbol&) const = default;
};

class SymbolReader {
 public:
  explicit SymbolReader(const Bytes& data) : data_(data) {}

  // Reads blocks until one has the final bit set, building the code lengths of a fixed or dynamic
  // block, then decodes symbols until end-of-block 256; each length-distance pair becomes one
  // Symbol.
  std::vector<Symbol> Read() {
    std::vector<Symbol> symbols;
    bool last = false;
    while (!last) {
      last = Bits(1);
      const unsigned type = Bits(2);
      std::vector<uint8_t> llen(288), dlen(30);
      if (type == 1) {
        // Fixed literal/length code lengths: 8 bits for 0–143, 9 for 144–255, 7 for 256–279 and 8
        // for 280–287; all 30 distance codes get 5 bits.
        for (int i = 0; i < 288; ++i) llen[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
        std::fill(dlen.begin(), dlen.end(), 5);
      } else if (type == 2) {
        // The three counts are stored less their minimums 257, 1 and 4.
        const unsigned hlit = Bits(5) + 257, hdist = Bits(5) + 1, hclen = Bits(4) + 4;
        // Code-length code lengths arrive in this fixed order, so clen is indexed by symbol, not
        // by read position.
        static const int kOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                       11, 4,  12, 3, 13, 2, 14, 1, 15};
        std::vector<uint8_t> clen(19);
        for (unsigned i = 0; i < hclen; ++i) clen[kOrder[i]] = static_cast<uint8_t>(Bits(3));
        std::vector<uint8_t> lengths;
        while (lengths.size() < hlit + hdist) {
          const unsigned sym = Decode(clen);
          if (sym < 16) {
            lengths.push_back(static_cast<uint8_t>(sym));
          } else if (sym == 16) {
            // Symbol 16 repeats the previous length 3–6 times; 17 writes 3–10 zeros and 18 writes
            // 11–138 zeros.
            lengths.insert(lengths.end(), 3 + Bits(2), lengths.back());
          } else {
            lengths.insert(lengths.end(), sym == 17 ? 3 + Bits(3) : 11 + Bits(7), 0);
          }
        }
        std::copy_n(lengths.begin(), hlit, llen.begin());
        std::copy_n(lengths.begin() + hlit, hdist, dlen.begin());
      } else {
        // A stored block has no symbols to list; none is expected for the inputs decoded here.
        ADD_FAILURE() << "stored block where symbols were expected";
        return symbols;
      }
      static const unsigned kLBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                          15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                          67, 83, 99, 115, 131, 163, 195, 227, 258};
      static const unsigned kDBase[30] = {
          1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
          193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
      for (;;) {
        const unsigned sym = Decode(llen);
        if (sym < 256) {
          symbols.push_back({0, sym});
        } else if (sym == 256) {
          break;
        } else {
          const unsigned code = sym - 257;
          // Length codes 0–7 and 28 (length 258) have no extra bits and the rest have (code − 4) /
          // 4; e.g. symbol 265 is code 8, base 11, with one extra bit, giving 11 or 12.
          const unsigned lextra = code < 8 || code == 28 ? 0 : (code - 4) / 4;
          const unsigned length = kLBase[code] + Bits(lextra);
          const unsigned dcode = Decode(dlen);
          // Distance codes 0–3 have no extra bits and the rest have (dcode − 2) / 2; e.g. dcode 4
          // has base 5 and one bit, giving 5 or 6.
          const unsigned dextra = dcode < 4 ? 0 : (dcode - 2) / 2;
          symbols.push_back({length, kDBase[dcode] + Bits(dextra)});
        }
      }
    }
    return symbols;
  }

 private:
  // Deflate packs bits from the least significant end of each byte, and a value's bits arrive
  // lowest first; reading past the data throws.
  unsigned Bits(unsigned n) {
    unsigned v = 0;
    for (unsigned i = 0; i < n; ++i, ++bit_) {
      if (bit_ / 8 >= data_.size()) throw std::runtime_error("past the end");
      v |= ((data_[bit_ / 8] >> (bit_ % 8)) & 1u) << i;
    }
    return v;
  }
  // Canonical decoding, one bit at a time.
  unsigned Decode(const std::vector<uint8_t>& lengths) {
    // Huffman code bits arrive most significant first, one per length step. first is the smallest
    // code of the current length, so code − first is the symbol's rank among those of that length,
    // in symbol order.
    unsigned code = 0, first = 0;
    for (unsigned len = 1; len <= 15; ++len) {
      code |= Bits(1);
      unsigned count = 0;
      for (uint8_t l : lengths) count += l == len;
      if (code < first + count) {
        unsigned k = 0;
        for (unsigned sym = 0; sym < lengths.size(); ++sym) {
          if (lengths[sym] == len && k++ == code - first) return sym;
        }
      }
      first = (first + count) << 1;
      code <<= 1;
    }
    // No code of up to 15 bits matched, so the lengths do not describe the bits read.
    throw std::runtime_error("bad code");
  }

  const Bytes& data_;
  size_t bit_ = 0;
};

TEST(Deflate, RepeatedByteGivesTwoLiteralsThenFullMatches) {
  // The string at window position 0 is never found, so the first match starts at position 2,
  // one byte back. The lazy levels then keep finding the nearest string; the greedy ones do not
  // enter the strings inside long matches, so the start of the previous match is the one found.
  const size_t size = 300000;
  const Bytes data(size, 'a');
  struct Case {
    int level;
    unsigned later_distance;
  };
  for (const Case c : {Case{1, 258}, Case{4, 1}, Case{6, 1}, Case{9, 1}}) {
    SCOPED_TRACE(c.level);
    const std::vector<Symbol> symbols = SymbolReader(DeflateSpan(data, c.level)).Read();
    std::vector<Symbol> expected = {{0, 'a'}, {0, 'a'}, {258, 1}};
    // Two literals and the first 258-byte match leave 299740 bytes; 1161 more full matches take
    // 299538 of them, leaving a last match of 202.
    size_t left = size - 2 - 258;
    for (; left > 258; left -= 258) expected.push_back({258, c.later_distance});
    expected.push_back({static_cast<unsigned>(left), c.later_distance});
    EXPECT_EQ(symbols, expected);
  }
}

TEST(Deflate, StaysWithinHalfAPercentOfZlibAtTheSameLevel) {
  // Blocks here hold twice as many symbols as zlib's, so data whose statistics change abruptly
  // mid-block can come out a little larger; each kind on its own stays close.
  for (const char* kind : {"text", "binary"}) {
    const Bytes& data = SourceNamed(kind);
    for (int level : {1, 6, 9}) {
      SCOPED_TRACE(std::string(kind) + " at level " + std::to_string(level));
      const double ours = static_cast<double>(DeflateSpan(data, level).size());
      const double zlib = static_cast<double>(ZlibRawSize(data, level));
      // Within 0.5 percent: e.g. a 300000-byte zlib stream allows ours up to 301500 bytes.
      EXPECT_LE(ours, zlib * 1.005);
    }
  }
}

// Reads width bytes at offset at as a little-endian value; at() throws on a short file rather than
// reading past it.
uint32_t Le(const Bytes& b, size_t at, int width) {
  uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | b.at(at + i);
  return v;
}

// The zip tool parses and chooses blocks by the same rules, so its entries are a byte-exact
// control for the stream, the stored-whole choice, the level's flag bits and the text bit.
TEST(Deflate, MatchesTheZipToolByteForByte) {
  if (!test::HaveTool("zip")) GTEST_SKIP() << "zip is not installed";
  test::TempDir dir;
  Bytes mixed = TextLike(100000, 18);
  const Bytes binary = BinaryLike(150000, 19);
  mixed.insert(mixed.end(), binary.begin(), binary.end());
  const Source sources[] = {
      {"text", TextLike(200000, 20)},
      {"text then binary", mixed},
      {"runs", Runs(300000, 21)},
      {"random past one block", test::RandomBytes(70000, 22)},
      {"a few random bytes", test::RandomBytes(50, 23)},
  };
  for (const Source& source : sources) {
    test::WriteFileBytes(dir / "src", source.data);
    for (int level = 1; level <= 9; ++level) {
      SCOPED_TRACE(std::string(source.name) + " at level " + std::to_string(level));
      // The old archive is removed so that zip creates a fresh one instead of updating it.
      std::remove((dir / "out.zip").c_str());
      const test::CommandResult run =
          test::RunCommand("cd " + test::ShellQuote(dir.path()) + " && zip -q -X -" +
                           std::to_string(level) + " out.zip src");
      ASSERT_EQ(run.exit_code, 0) << run.output;
      const Bytes zip = test::ReadFileBytes(dir / "out.zip");
      // Local header fields: flags at offset 6, method at 8, compressed size at 18, name and extra
      // lengths at 26 and 28, with the data after the 30-byte fixed part.
      const uint32_t flags = Le(zip, 6, 2);
      const uint32_t method = Le(zip, 8, 2);
      const uint32_t csize = Le(zip, 18, 4);
      const size_t data_at = 30 + Le(zip, 26, 2) + Le(zip, 28, 2);
      const Bytes theirs(zip.begin() + data_at, zip.begin() + data_at + csize);
      // With no archive comment the end record is the last 22 bytes; scanning back from it finds
      // the archive's only central header by its signature.
      size_t central = zip.size() - 22;
      while (Le(zip, central, 4) != 0x02014B50) --central;
      // Internal attributes sit at offset 36 of the central header, where 1 marks the entry as
      // text.
      const uint32_t internal = Le(zip, central + 36, 2);

      Deflater deflater;
      SpanDeflateInput input(source.data);
      VectorDeflateOutput output;
      const DeflateResult result = deflater.Compress(input, output, level);
      EXPECT_EQ(result.stored_whole, method == 0);
      EXPECT_TRUE(output.Data() == theirs) << output.Data().size() << " vs " << theirs.size();
      // Only bits 1 and 2 of the tool's flags are the level bits that Deflater reports.
      EXPECT_EQ(result.flags, flags & 6);
      EXPECT_EQ(result.is_text, internal == 1);
    }
  }
}

class FailingInput : public DeflateInput {
 public:
  FailingInput(const Bytes& data, size_t fail_after) : data_(data), fail_after_(fail_after) {}
  size_t Read(uint8_t* buffer, size_t n) override {
    // Any read at or after fail_after bytes throws, so with 100000 the compressor fails partway
    // through the 200000-byte source.
    if (position_ >= fail_after_) throw std::runtime_error("read failed");
    const size_t count = std::min(n, data_.size() - position_);
    std::copy_n(data_.begin() + position_, count, buffer);
    position_ += count;
    return count;
  }

 private:
  const Bytes& data_;
  size_t fail_after_;
  size_t position_ = 0;
};

class FailingOutput : public DeflateOutput {
 public:
  // Every write throws, so the failure comes at the compressor's first output.
  void Write(const uint8_t*, size_t) override { throw std::runtime_error("disk full"); }
};

TEST(Deflate, ErrorsOfSourceAndTargetPassThroughAndLeaveTheDeflaterReusable) {
  const Bytes data = TextLike(200000, 14);
  const Bytes other = Runs(150000, 15);
  Deflater deflater;
  {
    FailingInput input(data, 100000);
    VectorDeflateOutput output;
    EXPECT_THROW(deflater.Compress(input, output, 6), std::runtime_error);
  }
  {
    SpanDeflateInput input(data);
    FailingOutput output;
    EXPECT_THROW(deflater.Compress(input, output, 9), std::runtime_error);
  }
  // After two aborted runs the same Deflater must produce exactly what DeflateSpan does, so no
  // state from a failed run may reach the next one.
  SpanDeflateInput input(other);
  VectorDeflateOutput output;
  deflater.Compress(input, output, 6, false);
  EXPECT_EQ(output.Data(), DeflateSpan(other, 6));
}

TEST(Deflate, LevelsOutsideOneToNineAreClamped) {
  const Bytes data = TextLike(50000, 16);
  // Level 0 must behave as 1, and 42 as 9.
  EXPECT_EQ(DeflateSpan(data, 0), DeflateSpan(data, 1));
  EXPECT_EQ(DeflateSpan(data, 42), DeflateSpan(data, 9));
}

}  // namespace
}  // namespace selvane
