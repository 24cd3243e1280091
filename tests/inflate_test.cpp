#include "zip/inflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "tests/test_support.h"
#include "zip/errors.h"

namespace selvane {
namespace {

using test::RandomBytes;
using Bytes = std::vector<uint8_t>;

// ---- Inputs -------------------------------------------------------------------------------

Bytes Text(size_t size, uint32_t seed) {
  static const char* const kWords[] = {"the ",     "archive ", "folder ", "locked ", "entry ",
                                       "of ",      "and ",     "data ",   "window ", "block\n",
                                       "Huffman ", "stream ",  "a ",      "to ",     "length, "};
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < size) {
    const char* w = kWords[rng() % std::size(kWords)];
    out.insert(out.end(), w, w + std::strlen(w));
  }
  out.resize(size);
  return out;
}

Bytes Runs(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < size) out.insert(out.end(), 1 + rng() % 3000, static_cast<uint8_t>(rng()));
  out.resize(size);
  return out;
}

// Little-endian counters with noise and short periods: distances below 8 and odd match sizes.
Bytes Binary(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out;
  uint64_t value = 0x0123456789ABCDEFull;
  while (out.size() < size) {
    value += rng() % 5;
    const int period = 2 + static_cast<int>(rng() % 6);
    for (int i = 0; i < 4 + static_cast<int>(rng() % 40); ++i) {
      out.push_back(static_cast<uint8_t>(value >> (8 * (i % period))));
    }
  }
  out.resize(size);
  return out;
}

// Raw deflate by zlib. `chunks` > 1 cuts the input into that many parts with a sync flush and a
// level change between them, so stored, fixed and dynamic blocks follow one another.
Bytes ZlibDeflate(const Bytes& data, int level, int strategy = Z_DEFAULT_STRATEGY, int chunks = 1) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
  Bytes out(deflateBound(&z, data.size()) + 64 * chunks + 64);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  for (int c = 0; c < chunks; ++c) {
    const size_t begin = data.size() * c / chunks;
    const size_t end = data.size() * (c + 1) / chunks;
    z.next_in = const_cast<uint8_t*>(data.data() + begin);
    z.avail_in = static_cast<uInt>(end - begin);
    const bool last = c + 1 == chunks;
    const int result = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    EXPECT_TRUE(last ? result == Z_STREAM_END : result == Z_OK || result == Z_BUF_ERROR);
    if (!last) deflateParams(&z, (level + 4 * (c + 1)) % 10, strategy);
  }
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A source handing out pieces of random sizes between 1 and `max_piece`.
class RandomPieceSource : public CodecSource {
 public:
  RandomPieceSource(const Bytes& data, size_t max_piece, uint32_t seed)
      : data_(data), max_piece_(max_piece), rng_(seed) {}
  size_t Refill(std::span<uint8_t> buffer) override {
    size_t n = std::min({buffer.size(), 1 + rng_() % max_piece_, data_.size() - position_});
    std::copy_n(data_.begin() + static_cast<ptrdiff_t>(position_), n, buffer.begin());
    position_ += n;
    return n;
  }

 private:
  const Bytes& data_;
  size_t max_piece_;
  std::mt19937 rng_;
  size_t position_ = 0;
};

enum class Pieces { kWhole, kOneByte, kRandom };

CodecStatus Decode(Inflater& inflater, const Bytes& stream, Bytes& out, Pieces pieces,
                   size_t limit = SIZE_MAX) {
  VectorSink sink(limit);
  CodecStatus status;
  if (pieces == Pieces::kRandom) {
    RandomPieceSource source(stream, 5000, static_cast<uint32_t>(stream.size()));
    status = inflater.Decode(source, sink);
  } else {
    SpanSource source(stream, pieces == Pieces::kOneByte ? 1 : stream.size() + 1);
    status = inflater.Decode(source, sink);
  }
  out = std::move(sink.Data());
  return status;
}

// ---- Hand-built streams ------------------------------------------------------------------

// Writes a deflate bit stream: fields least significant bit first, Huffman codewords most
// significant bit first (RFC 1951 3.1.1).
class Bits {
 public:
  Bits& Put(uint32_t value, int count) {
    for (int i = 0; i < count; ++i) PutBit((value >> i) & 1);
    return *this;
  }
  Bits& Code(uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i) PutBit((code >> i) & 1);
    return *this;
  }
  Bits& Align() {
    while (bit_ != 0) PutBit(0);
    return *this;
  }
  Bits& Raw(const std::string& bytes) {
    Align();
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  // Padding so that a decoder that misses an error meets plenty of real input first.
  Bytes Done() {
    Align();
    bytes_.insert(bytes_.end(), 16, 0);
    return bytes_;
  }

 private:
  void PutBit(uint32_t bit) {
    if (bit_ == 0) bytes_.push_back(0);
    bytes_.back() |= static_cast<uint8_t>(bit << bit_);
    bit_ = (bit_ + 1) % 8;
  }
  Bytes bytes_;
  int bit_ = 0;
};

// A canonical Huffman code (RFC 1951 3.2.2) given its code lengths.
struct HuffmanCode {
  explicit HuffmanCode(std::vector<int> lens) : lengths(std::move(lens)), codes(lengths.size()) {
    int count[16] = {};
    for (int len : lengths) ++count[len];
    count[0] = 0;
    int next[16] = {};
    for (int len = 1, code = 0; len < 16; ++len) {
      code = (code + count[len - 1]) << 1;
      next[len] = code;
    }
    for (size_t s = 0; s < lengths.size(); ++s) {
      if (lengths[s] != 0) codes[s] = static_cast<uint32_t>(next[lengths[s]]++);
    }
  }
  std::vector<int> lengths;
  std::vector<uint32_t> codes;
};

Bits& Sym(Bits& bits, const HuffmanCode& code, int symbol) {
  return bits.Code(code.codes[symbol], code.lengths[symbol]);
}

const HuffmanCode& FixedLitLen() {
  static const HuffmanCode code([] {
    std::vector<int> lens(288, 8);
    std::fill(lens.begin() + 144, lens.begin() + 256, 9);
    std::fill(lens.begin() + 256, lens.begin() + 280, 7);
    return lens;
  }());
  return code;
}

constexpr int kPrecodeOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                   11, 4,  12, 3, 13, 2, 14, 1, 15};

// A complete code-length code over all 19 symbols: 16, 17, 18 and 0..9 of 4 bits, 10..15 of 5.
const HuffmanCode& FullPrecode() {
  static const HuffmanCode code([] {
    std::vector<int> lens(19, 4);
    std::fill(lens.begin() + 10, lens.begin() + 16, 5);
    return lens;
  }());
  return code;
}

// BFINAL=1, BTYPE=2, HLIT, HDIST, HCLEN=19 and the code-length code lengths of `precode`.
Bits DynamicHeader(int hlit, int hdist, const HuffmanCode& precode = FullPrecode()) {
  Bits bits;
  bits.Put(1, 1).Put(2, 2).Put(hlit - 257, 5).Put(hdist - 1, 5).Put(19 - 4, 4);
  for (int sym : kPrecodeOrder) bits.Put(precode.lengths[sym], 3);
  return bits;
}

// A dynamic header that sends every literal/length and distance code length plainly.
Bits DynamicBlock(const std::vector<int>& lit, const std::vector<int>& dist) {
  Bits bits = DynamicHeader(static_cast<int>(lit.size()), static_cast<int>(dist.size()));
  for (int len : lit) Sym(bits, FullPrecode(), len);
  for (int len : dist) Sym(bits, FullPrecode(), len);
  return bits;
}

// 257 literal/length codes: all bytes of 9 bits and end-of-block of 1 bit (complete).
std::vector<int> AllLiterals() {
  std::vector<int> lens(257, 9);
  lens[256] = 1;
  return lens;
}

// 258 codes: 'a' of 1 bit, end-of-block and length 3 (symbol 257) of 2 bits (complete).
const HuffmanCode& SmallLitLen() {
  static const HuffmanCode code([] {
    std::vector<int> lens(258, 0);
    lens['a'] = 1;
    lens[256] = lens[257] = 2;
    return lens;
  }());
  return code;
}

struct StreamCase {
  const char* name;
  Bytes stream;
  CodecStatus status;
  std::string output;  // checked when status is kOk
};

std::vector<StreamCase> MalformedStreams() {
  const HuffmanCode& pre = FullPrecode();
  const HuffmanCode& fixed = FixedLitLen();
  const HuffmanCode& small = SmallLitLen();
  std::vector<StreamCase> cases;
  auto add = [&](const char* name, Bits bits, CodecStatus status) {
    cases.push_back({name, bits.Done(), status, {}});
  };
  add("block type 3",  //
      Bits().Put(1, 1 /*BFINAL*/).Put(3, 2 /*BTYPE=3*/), CodecStatus::kBadTable);
  add("stored NLEN not the complement of LEN",
      Bits()
          .Put(1, 1 /*BFINAL*/)
          .Put(0, 2 /*stored*/)
          .Align()
          .Put(5, 16 /*LEN*/)
          .Put(0xFFFB, 16 /*NLEN, should be 0xFFFA*/)
          .Raw("hello"),
      CodecStatus::kCorrupt);
  add("HLIT 287",
      Bits().Put(1, 1).Put(2, 2 /*dynamic*/).Put(30, 5 /*HLIT=287*/).Put(0, 5).Put(0, 4),
      CodecStatus::kCorrupt);
  add("HLIT 288",
      Bits().Put(1, 1).Put(2, 2 /*dynamic*/).Put(31, 5 /*HLIT=288*/).Put(0, 5).Put(0, 4),
      CodecStatus::kCorrupt);
  add("HDIST 31",
      Bits().Put(1, 1).Put(2, 2 /*dynamic*/).Put(0, 5).Put(30, 5 /*HDIST=31*/).Put(0, 4),
      CodecStatus::kCorrupt);
  add("HDIST 32",
      Bits().Put(1, 1).Put(2, 2 /*dynamic*/).Put(0, 5).Put(31, 5 /*HDIST=32*/).Put(0, 4),
      CodecStatus::kCorrupt);
  {
    Bits b = DynamicHeader(257, 1);
    Sym(b, pre, 16).Put(0, 2);                     // repeat the previous length, but there is none
    for (int i = 0; i < 255; ++i) Sym(b, pre, 1);  // were it taken: an over-subscribed code
    add("repeat of the previous length first", b, CodecStatus::kCorrupt);
  }
  {
    Bits b = DynamicHeader(257, 1);  // 258 lengths in all
    Sym(b, pre, 18).Put(127, 7);     // 138 zeros
    Sym(b, pre, 18).Put(127, 7);     // 138 more: past the end
    add("zero run past the last length", b, CodecStatus::kCorrupt);
  }
  {
    Bits b = DynamicHeader(257, 1);
    Sym(b, pre, 18).Put(127, 7);  // 138 zeros
    Sym(b, pre, 18).Put(107, 7);  // 118 zeros: 256 lengths
    Sym(b, pre, 1);               // 257
    Sym(b, pre, 16).Put(0, 2);    // 3 copies, one place left
    add("repeat run past the last length", b, CodecStatus::kCorrupt);
  }
  add("over-subscribed literal/length code",  //
      DynamicBlock(std::vector<int>(257, 8) /*257 codes of 8 bits*/, {1}), CodecStatus::kBadTable);
  add("over-subscribed distance code",  //
      DynamicBlock(AllLiterals(), {1, 1, 1} /*three codes of 1 bit*/), CodecStatus::kBadTable);
  {
    std::vector<int> lit = AllLiterals();
    lit[256] = 2;  // three quarters of the code space used
    add("incomplete literal/length code", DynamicBlock(lit, {1, 1}), CodecStatus::kCorrupt);
  }
  add("incomplete distance code",  //
      DynamicBlock(AllLiterals(), {2, 2} /*half the space*/), CodecStatus::kCorrupt);
  {
    std::vector<int> lit(257, 0);
    lit[256] = 2;  // a lone code of 2 bits
    add("lone literal/length code longer than one bit", DynamicBlock(lit, {1}),
        CodecStatus::kCorrupt);
  }
  {
    Bits b = Bits().Put(1, 1).Put(2, 2).Put(0, 5).Put(0, 5).Put(15, 4 /*HCLEN=19*/);
    for (int i = 0; i < 19; ++i) b.Put(1, 3);  // every code-length code 1 bit long
    add("over-subscribed code-length code", b, CodecStatus::kBadTable);
  }
  {
    Bits b = Bits().Put(1, 1).Put(2, 2).Put(0, 5).Put(0, 5).Put(1, 4 /*HCLEN=5*/);
    b.Put(0, 3).Put(0, 3).Put(0, 3);  // 16, 17, 18 unused
    b.Put(2, 3).Put(2, 3);            // 0 and 8: two codes of 2 bits, half the space
    add("incomplete code-length code", b, CodecStatus::kCorrupt);
  }
  {
    // A lone 1-bit code-length code is accepted; the 258 lengths of 8 it then yields make an
    // over-subscribed literal/length code, which tells the two checks apart.
    Bits b = Bits().Put(1, 1).Put(2, 2).Put(0, 5).Put(0, 5).Put(1, 4 /*HCLEN=5*/);
    b.Put(0, 3).Put(0, 3).Put(0, 3).Put(0, 3);  // 16, 17, 18, 0 unused
    b.Put(1, 3);                                // 8: the only code, 1 bit
    for (int i = 0; i < 258; ++i) b.Put(0, 1);  // 8, 258 times
    add("lone one-bit code-length code accepted", b, CodecStatus::kBadTable);
  }
  {
    Bits b = Bits().Put(1, 1).Put(2, 2).Put(0, 5).Put(0, 5).Put(1, 4 /*HCLEN=5*/);
    b.Put(0, 3).Put(0, 3).Put(0, 3).Put(0, 3).Put(1, 3);  // only symbol 8, code "0"
    b.Put(1, 1);                                          // code "1" is not assigned
    add("unassigned code-length codeword", b, CodecStatus::kCorrupt);
  }
  {
    Bits b = DynamicBlock(small.lengths, {0} /*no distance codes*/);
    Sym(b, small, 'a');
    Sym(b, small, 257);  // a length, and no distance code to follow it
    add("length in a block without distance codes", b, CodecStatus::kCorrupt);
  }
  {
    Bits b = DynamicBlock(small.lengths, {1} /*distance 1, code "0"*/);
    Sym(b, small, 'a');
    Sym(b, small, 257).Put(1, 1);  // length 3, then the unassigned distance code "1"
    add("unassigned half of a lone distance code", b, CodecStatus::kCorrupt);
  }
  add("fixed literal/length 286", Sym(Bits().Put(1, 1).Put(1, 2 /*fixed*/), fixed, 286),
      CodecStatus::kCorrupt);
  add("fixed literal/length 287", Sym(Bits().Put(1, 1).Put(1, 2 /*fixed*/), fixed, 287),
      CodecStatus::kCorrupt);
  {
    Bits b = Bits().Put(1, 1).Put(1, 2);
    Sym(b, fixed, 'a');
    Sym(b, fixed, 257).Code(30, 5);  // length 3, distance code 30
    add("fixed distance 30", b, CodecStatus::kCorrupt);
  }
  {
    Bits b = Bits().Put(1, 1).Put(1, 2);
    Sym(b, fixed, 'a');
    Sym(b, fixed, 257).Code(31, 5);  // length 3, distance code 31
    add("fixed distance 31", b, CodecStatus::kCorrupt);
  }
  {
    Bits b = Bits().Put(1, 1).Put(1, 2);
    Sym(b, fixed, 'a');
    Sym(b, fixed, 257).Code(1, 5);  // length 3, distance 2: one byte before the first
    add("distance before the first byte", b, CodecStatus::kCorrupt);
  }
  {
    Bits b = Bits().Put(1, 1).Put(1, 2);
    Sym(b, fixed, 257).Code(0, 5);  // length 3, distance 1, with no output yet
    add("match with no output yet", b, CodecStatus::kCorrupt);
  }
  return cases;
}

std::vector<StreamCase> AcceptedStreams() {
  const HuffmanCode& fixed = FixedLitLen();
  const HuffmanCode& small = SmallLitLen();
  std::vector<StreamCase> cases;
  auto add = [&](const char* name, Bits bits, const std::string& output) {
    cases.push_back({name, bits.Done(), CodecStatus::kOk, output});
  };
  {
    Bits b = Bits().Put(1, 1).Put(1, 2 /*fixed*/);
    for (char c : std::string("ab")) Sym(b, fixed, c);
    Sym(b, fixed, 258).Code(1, 5);             // length 4, distance 2: "abab"
    Sym(b, fixed, 284).Put(31, 5).Code(0, 5);  // length 227 + 31 = 258, distance 1
    Sym(b, fixed, 255);                        // a 9-bit literal
    Sym(b, fixed, 256);                        // end of block
    add("fixed block", b, "ababab" + std::string(258, 'b') + "\xff");
  }
  {
    Bits b = Bits().Put(0, 1).Put(0, 2 /*stored*/).Align().Put(3, 16).Put(0xFFFC, 16).Raw("abc");
    b.Put(0, 1).Put(1, 2 /*fixed*/);
    Sym(b, fixed, 257).Code(2, 5);  // length 3, distance 3
    Sym(b, fixed, 256);
    b.Put(1, 1).Put(0, 2 /*stored*/).Align().Put(0, 16).Put(0xFFFF, 16);  // empty, final
    add("stored, fixed, empty stored", b, "abcabc");
  }
  {
    Bits b = DynamicBlock(small.lengths, {0} /*no distance codes*/);
    Sym(b, small, 'a');
    Sym(b, small, 256);
    add("block without distance codes and only literals", b, "a");
  }
  {
    Bits b = DynamicBlock(small.lengths, {1} /*one distance code of 1 bit*/);
    Sym(b, small, 'a');
    Sym(b, small, 257).Put(0, 1);  // length 3, distance 1
    Sym(b, small, 256);
    add("lone one-bit distance code", b, "aaaa");
  }
  {
    std::vector<int> lit(257, 0);
    lit[256] = 1;
    Bits b = DynamicBlock(lit, {0});
    b.Put(0, 1);  // end of block, the only code
    add("lone one-bit literal/length code", b, "");
  }
  return cases;
}

TEST(Inflate, RejectsMalformedStreamsWithTheirCodes) {
  Inflater inflater;
  for (const StreamCase& c : MalformedStreams()) {
    for (Pieces pieces : {Pieces::kWhole, Pieces::kOneByte}) {
      Bytes out;
      EXPECT_EQ(Decode(inflater, c.stream, out, pieces), c.status) << c.name;
    }
  }
}

TEST(Inflate, DecodesHandBuiltStreams) {
  Inflater inflater;
  for (const StreamCase& c : AcceptedStreams()) {
    for (Pieces pieces : {Pieces::kWhole, Pieces::kOneByte}) {
      Bytes out;
      ASSERT_EQ(Decode(inflater, c.stream, out, pieces), CodecStatus::kOk) << c.name;
      EXPECT_EQ(std::string(out.begin(), out.end()), c.output) << c.name;
    }
  }
}

// ---- Round trips with zlib ---------------------------------------------------------------

struct Sample {
  const char* name;
  Bytes data;
};

const std::vector<Sample>& Samples() {
  static const std::vector<Sample> samples = {
      {"empty", {}},
      {"one byte", {'x'}},
      {"random 1 MB", RandomBytes(1 << 20, 1)},
      {"text 1 MB", Text(1 << 20, 2)},
      {"runs 300 KB", Runs(300 << 10, 3)},
      {"binary 300 KB", Binary(300 << 10, 4)},
  };
  return samples;
}

TEST(Inflate, RoundTripsZlibStreamsAtEveryLevelAndPieceSize) {
  Inflater inflater;
  for (const Sample& sample : Samples()) {
    for (int level : {0, 1, 6, 9}) {
      const Bytes stream = ZlibDeflate(sample.data, level);
      for (Pieces pieces : {Pieces::kWhole, Pieces::kOneByte, Pieces::kRandom}) {
        Bytes out;
        ASSERT_EQ(Decode(inflater, stream, out, pieces), CodecStatus::kOk)
            << sample.name << " level " << level << " pieces " << static_cast<int>(pieces);
        ASSERT_TRUE(out == sample.data) << sample.name << " level " << level;
      }
    }
  }
}

TEST(Inflate, RoundTripsFixedHuffmanOnlyRleAndMixedBlockStreams) {
  struct Variant {
    const char* name;
    int level, strategy, chunks;
  };
  const Variant variants[] = {
      {"fixed codes", 6, Z_FIXED, 1},
      {"Huffman only", 6, Z_HUFFMAN_ONLY, 1},
      {"run-length", 6, Z_RLE, 1},
      {"levels changing after sync flushes", 1, Z_DEFAULT_STRATEGY, 7},
  };
  Inflater inflater;
  for (const Sample& sample : Samples()) {
    for (const Variant& v : variants) {
      const Bytes stream = ZlibDeflate(sample.data, v.level, v.strategy, v.chunks);
      for (Pieces pieces : {Pieces::kWhole, Pieces::kRandom}) {
        Bytes out;
        ASSERT_EQ(Decode(inflater, stream, out, pieces), CodecStatus::kOk)
            << sample.name << " " << v.name;
        ASSERT_TRUE(out == sample.data) << sample.name << " " << v.name;
      }
    }
  }
}

// Entries deflated by other tools, found by walking the local headers; each must match the size
// and CRC its header records.
TEST(Inflate, DecodesEntriesOfPeerArchives) {
  for (const char* name : {"fx_sz_mx9.zip", "fx_iz_level9.zip", "fx_py_deflate_l1.zip"}) {
    const Bytes zip = test::ReadFileBytes(test::DataPath(std::string("fixtures/") + name));
    auto u16 = [&](size_t at) { return static_cast<uint32_t>(zip[at] | zip[at + 1] << 8); };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    int deflated = 0;
    for (size_t at = 0; at + 30 <= zip.size() && u32(at) == 0x04034b50;) {
      const uint32_t flags = u16(at + 6), method = u16(at + 8), crc = u32(at + 14);
      const uint32_t packed = u32(at + 18), size = u32(at + 22);
      ASSERT_EQ(flags & 8, 0u) << name;  // sizes are in the local header
      const size_t data = at + 30 + u16(at + 26) + u16(at + 28);
      ASSERT_LE(data + packed, zip.size());
      if (method == 8) {
        Bytes out;
        ASSERT_EQ(InflateSpan({zip.data() + data, packed}, out, size), CodecStatus::kOk) << name;
        EXPECT_EQ(out.size(), size);
        EXPECT_EQ(crc32(0, out.data(), static_cast<uInt>(out.size())), crc) << name;
        ++deflated;
      }
      at = data + packed;
    }
    EXPECT_GT(deflated, 0) << name;
  }
}

// ---- Ends, limits and reuse --------------------------------------------------------------

TEST(Inflate, TruncatedStreamEndsWithoutTheOriginalData) {
  const Bytes& text = Samples()[3].data;
  const Bytes stream = ZlibDeflate(text, 6);
  Inflater inflater;
  for (size_t cut :
       {size_t{0}, size_t{1}, stream.size() / 4, stream.size() / 2, stream.size() - 100}) {
    const Bytes head(stream.begin(), stream.begin() + static_cast<ptrdiff_t>(cut));
    Bytes out;
    try {
      // The frame's limit is the entry's size, as in extraction.
      const CodecStatus status = Decode(inflater, head, out, Pieces::kRandom, text.size());
      EXPECT_FALSE(status == CodecStatus::kOk && out == text) << cut;
    } catch (const EBiggerThanUncompressed&) {
    }
  }
}

// Past the end of the input the last byte repeats; whatever it decodes to, the decoder stops
// by itself within a bounded amount of that made-up input, even with no output limit.
TEST(Inflate, StopsOnEveryRepeatedByteWithoutALimit) {
  Inflater inflater;
  size_t most = 0;
  for (int first = 0; first < 256; ++first) {
    Bytes out;
    Decode(inflater, Bytes{static_cast<uint8_t>(first)}, out, Pieces::kWhole);
    most = std::max(most, out.size());
  }
  // 64 KiB of made-up input could at worst hold 2-bit matches of 258 bytes.
  EXPECT_LT(most, size_t{80} << 20);
  Bytes out;
  EXPECT_EQ(Decode(inflater, {}, out, Pieces::kWhole), CodecStatus::kCorrupt);
}

TEST(Inflate, OutputBeyondTheLimitThrowsFromTheSink) {
  const Bytes& text = Samples()[3].data;
  const Bytes stream = ZlibDeflate(text, 6);
  Bytes out;
  EXPECT_THROW(InflateSpan(stream, out, text.size() - 1), EBiggerThanUncompressed);
  EXPECT_EQ(InflateSpan(stream, out, text.size()), CodecStatus::kOk);
  EXPECT_TRUE(out == text);
}

class ThrowingSource : public CodecSource {
 public:
  explicit ThrowingSource(const Bytes& data) : data_(data) {}
  size_t Refill(std::span<uint8_t> buffer) override {
    if (position_ >= data_.size() / 2) throw EFatalUnzipError("Premature end of file reached");
    const size_t n = std::min(buffer.size(), size_t{1000});
    std::copy_n(data_.begin() + static_cast<ptrdiff_t>(position_), n, buffer.begin());
    position_ += n;
    return n;
  }

 private:
  const Bytes& data_;
  size_t position_ = 0;
};

// One Inflater serves many entries: neither a source's exception nor the previous entry's
// window and tables leak into the next.
TEST(Inflate, ReusedInflaterStartsEachStreamAfresh) {
  const Bytes& text = Samples()[3].data;
  const Bytes stream = ZlibDeflate(text, 6);
  Inflater inflater;
  {
    ThrowingSource source(stream);
    VectorSink sink;
    EXPECT_THROW(inflater.Decode(source, sink), EFatalUnzipError);
  }
  Bytes out;
  ASSERT_EQ(Decode(inflater, stream, out, Pieces::kRandom), CodecStatus::kOk);
  EXPECT_TRUE(out == text);
  // A match into what would be the previous entry's window.
  Bits b = Bits().Put(1, 1).Put(1, 2);
  Sym(b, FixedLitLen(), 257).Code(0, 5);
  EXPECT_EQ(Decode(inflater, b.Done(), out, Pieces::kWhole), CodecStatus::kCorrupt);
  const Bytes fixed = ZlibDeflate(text, 6, Z_FIXED);
  ASSERT_EQ(Decode(inflater, fixed, out, Pieces::kWhole), CodecStatus::kOk);
  EXPECT_TRUE(out == text);
  ASSERT_EQ(Decode(inflater, stream, out, Pieces::kOneByte), CodecStatus::kOk);
  EXPECT_TRUE(out == text);
}

}  // namespace
}  // namespace selvane
