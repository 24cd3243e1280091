// The legacy decoders (unshrink, unreduce, explode) against archives made by another ZIP tool,
// against hand-built streams with known answers, and against malformed data.
#include <gtest/gtest.h>
#include <zlib.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.h"
#include "zip/codec.h"
#include "zip/errors.h"
#include "zip/explode.h"
#include "zip/unreduce.h"
#include "zip/unshrink.h"

namespace selvane {
namespace {

using test::DataPath;
using test::ReadFileBytes;

// One entry of an archive: central directory fields plus the span of its stored data.
struct Entry {
  std::string name;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc = 0;
  uint32_t compressed_size = 0;
  uint32_t uncompressed_size = 0;
  std::vector<uint8_t> data;
};

uint32_t Le16(const std::vector<uint8_t>& b, size_t at) {
  return b.at(at) | b.at(at + 1) << 8;
}
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return Le16(b, at) | static_cast<uint32_t>(Le16(b, at + 2)) << 16;
}

// Sizes and CRC come from the central directory, which holds them also for entries written
// with a data descriptor; the local header only tells where the data starts.
std::vector<Entry> ReadArchive(const std::string& fixture) {
  const std::vector<uint8_t> zip = ReadFileBytes(DataPath("fixtures/" + fixture));
  size_t end = zip.size() - 22;
  while (Le32(zip, end) != 0x06054b50) {
    if (end == 0) throw std::runtime_error("no end record in " + fixture);
    --end;
  }
  std::vector<Entry> entries;
  size_t at = Le32(zip, end + 16);
  for (uint32_t i = 0; i < Le16(zip, end + 10); ++i) {
    if (Le32(zip, at) != 0x02014b50) throw std::runtime_error("bad central header");
    Entry e;
    e.flags = Le16(zip, at + 8);
    e.method = Le16(zip, at + 10);
    e.crc = Le32(zip, at + 16);
    e.compressed_size = Le32(zip, at + 20);
    e.uncompressed_size = Le32(zip, at + 24);
    const size_t name_length = Le16(zip, at + 28);
    e.name.assign(zip.begin() + at + 46, zip.begin() + at + 46 + name_length);
    const size_t local = Le32(zip, at + 42);
    if (Le32(zip, local) != 0x04034b50) throw std::runtime_error("bad local header");
    const size_t data = local + 30 + Le16(zip, local + 26) + Le16(zip, local + 28);
    e.data.assign(zip.begin() + data, zip.begin() + data + e.compressed_size);
    entries.push_back(std::move(e));
    at += 46 + name_length + Le16(zip, at + 30) + Le16(zip, at + 32);
  }
  return entries;
}

uint32_t Crc(const std::vector<uint8_t>& data) {
  return crc32(crc32(0, nullptr, 0), data.data(), static_cast<uInt>(data.size()));
}

// One decoder of each kind, reused for every entry as the extraction run does.
struct Decoders {
  Unshrinker unshrinker;
  Unreducer unreducer;
  Exploder exploder;

  CodecStatus Run(const Entry& e, std::span<const uint8_t> data, size_t piece, VectorSink& sink) {
    SpanSource source(data, piece);
    switch (e.method) {
      case 1:
        return unshrinker.Decode(source, sink);
      case 2:
      case 3:
      case 4:
      case 5:
        return unreducer.Decode(source, sink, e.method - 1, e.uncompressed_size);
      case 6:
        return exploder.Decode(source, sink, e.flags, e.uncompressed_size, e.compressed_size);
    }
    throw std::logic_error("not a legacy method");
  }
};

const char* const kFixtures[] = {
    "fx_hw_shrink.zip",     "fx_hw_shrink_dd.zip",  "fx_hw_reduce1.zip",    "fx_hw_reduce2.zip",
    "fx_hw_reduce3.zip",    "fx_hw_reduce4.zip",    "fx_hw_implode_f0.zip", "fx_hw_implode_f2.zip",
    "fx_hw_implode_f4.zip", "fx_hw_implode_f6.zip", "fx_hw_implode_dd.zip",
};

bool IsLegacy(const Entry& e) {
  return e.method >= 1 && e.method <= 6;
}

TEST(LegacyDecoders, DecodeArchivesOfAnotherToolToTheirCrc) {
  Decoders decoders;
  for (const char* fixture : kFixtures) {
    int decoded = 0;
    for (const Entry& e : ReadArchive(fixture)) {
      if (!IsLegacy(e)) continue;
      // Whole buffers, then a source that hands out 7 bytes at a time to cross every refill.
      for (size_t piece : {size_t{32768}, size_t{7}}) {
        SCOPED_TRACE(std::string(fixture) + " " + e.name + " piece " + std::to_string(piece));
        VectorSink sink(e.uncompressed_size);
        EXPECT_EQ(decoders.Run(e, e.data, piece, sink), CodecStatus::kOk);
        EXPECT_EQ(sink.Data().size(), e.uncompressed_size);
        EXPECT_EQ(Crc(sink.Data()), e.crc);
      }
      ++decoded;
    }
    EXPECT_EQ(decoded, 3) << fixture;
  }
}

TEST(LegacyDecoders, TruncatedDataEndsWithShortOutputOrWrongCrc) {
  Decoders decoders;
  for (const char* fixture : kFixtures) {
    for (const Entry& e : ReadArchive(fixture)) {
      // FILL.BIN is one byte value throughout, which the repeated last byte rebuilds.
      if (!IsLegacy(e) || e.name.ends_with("FILL.BIN")) continue;
      for (size_t keep : {size_t{0}, size_t{1}, e.data.size() / 2, e.data.size() - 2}) {
        SCOPED_TRACE(std::string(fixture) + " " + e.name + " keep " + std::to_string(keep));
        VectorSink sink(e.uncompressed_size);
        decoders.Run(e, std::span(e.data).first(keep), 32768, sink);
        EXPECT_FALSE(sink.Data().size() == e.uncompressed_size && Crc(sink.Data()) == e.crc);
      }
    }
  }
}

TEST(LegacyDecoders, SinkAndSourceExceptionsPassThrough) {
  Decoders decoders;
  for (const char* fixture : {"fx_hw_shrink.zip", "fx_hw_reduce2.zip", "fx_hw_implode_f6.zip"}) {
    for (const Entry& e : ReadArchive(fixture)) {
      if (!IsLegacy(e)) continue;
      SCOPED_TRACE(std::string(fixture) + " " + e.name);
      VectorSink small(e.uncompressed_size - 1);
      EXPECT_THROW(decoders.Run(e, e.data, 32768, small), EBiggerThanUncompressed);
    }
  }
  struct ThrowingSource : CodecSource {
    size_t Refill(std::span<uint8_t>) override { throw EFatalUnzipError("short"); }
  };
  ThrowingSource source;
  VectorSink sink;
  EXPECT_THROW(decoders.unshrinker.Decode(source, sink), EFatalUnzipError);
  EXPECT_THROW(decoders.unreducer.Decode(source, sink, 1, 10), EFatalUnzipError);
  EXPECT_THROW(decoders.exploder.Decode(source, sink, 0, 10, 10), EFatalUnzipError);
}

// Packs values LSB first, as all three methods do.
class BitWriter {
 public:
  BitWriter& Put(uint32_t value, int bits) {
    for (int i = 0; i < bits; ++i) {
      if (count_ % 8 == 0) bytes_.push_back(0);
      bytes_.back() |= ((value >> i) & 1) << (count_ % 8);
      ++count_;
    }
    return *this;
  }
  // A prefix code: its most significant bit goes first, inverted as implode sends it.
  BitWriter& PutInvertedCode(uint32_t code, int bits) {
    for (int i = bits - 1; i >= 0; --i) Put(((code >> i) & 1) ^ 1, 1);
    return *this;
  }
  BitWriter& PutBytes(std::vector<uint8_t> bytes) {
    for (uint8_t b : bytes) Put(b, 8);
    return *this;
  }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t count_ = 0;
};

struct Decoded {
  CodecStatus status;
  std::string output;
};

Decoded Unshrink(const BitWriter& w) {
  Unshrinker decoder;
  SpanSource source(w.Bytes());
  VectorSink sink;
  const CodecStatus status = decoder.Decode(source, sink);
  return {status, std::string(sink.Data().begin(), sink.Data().end())};
}

TEST(Unshrink, KnownAnswersForHandBuiltStreams) {
  struct Case {
    const char* what;
    std::vector<std::pair<uint32_t, int>> codes;  // value, width
    CodecStatus status;
    std::string output;
  };
  const Case cases[] = {
      {"KwKwK: 257 read before it is defined is 'A' + 'A'",
       {{'A', 9}, {257, 9}},
       CodecStatus::kOk,
       "AAA"},
      {"widening to 10 bits, then a 10-bit code",
       {{'A', 9}, {256, 9}, {1, 9}, {'B', 10}, {257, 10}},
       CodecStatus::kOk,
       "ABAB"},
      {"control values other than 1 and 2 do nothing",
       {{'A', 9}, {256, 9}, {7, 9}, {'B', 9}},
       CodecStatus::kOk,
       "AB"},
      // a b | ab (258=ba) | c (259=abc) | ab (260=ca) | clear: 257 is 259's prefix and stays,
      // 258 to 260 are freed | d goes to 258 as "abd" | 258 | 259 = "da" (the next free slot)
      {"partial clear keeps prefixes and refills the lowest free slots",
       {{'a', 9},
        {'b', 9},
        {257, 9},
        {'c', 9},
        {257, 9},
        {256, 9},
        {2, 9},
        {'d', 9},
        {258, 9},
        {259, 9}},
       CodecStatus::kOk,
       "ababcabdabdda"},
      {"a code freed by a partial clear and not the next free slot",
       {{'a', 9}, {'b', 9}, {'c', 9}, {256, 9}, {2, 9}, {258, 9}},
       CodecStatus::kCorrupt,
       "abc"},
      {"a code far beyond the next free slot", {{'A', 9}, {300, 9}}, CodecStatus::kCorrupt, "A"},
      {"a string code before any byte", {{257, 9}}, CodecStatus::kCorrupt, ""},
      {"widening past 13 bits",
       {{'A', 9},
        {256, 9},
        {1, 9},
        {256, 10},
        {1, 10},
        {256, 11},
        {1, 11},
        {256, 12},
        {1, 12},
        {'B', 13},
        {256, 13},
        {1, 13},
        {'C', 13}},
       CodecStatus::kCorrupt,
       "AB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BitWriter w;
    for (auto [value, width] : c.codes) w.Put(value, width);
    const Decoded d = Unshrink(w);
    EXPECT_EQ(d.status, c.status);
    EXPECT_EQ(d.output, c.output);
  }
}

TEST(Unshrink, CyclicTableEndsAsCorruptInsteadOfLooping) {
  // a b | ab (258=ba) | clear frees 257 and 258, previous (257) is freed too | c lands in 257
  // with 257 as its own prefix | 257 now names a cycle.
  BitWriter w;
  for (uint32_t code : {uint32_t{'a'}, uint32_t{'b'}, 257u, 256u, 2u, uint32_t{'c'}, 257u})
    w.Put(code, 9);
  const Decoded d = Unshrink(w);
  EXPECT_EQ(d.status, CodecStatus::kCorrupt);
  EXPECT_EQ(d.output, "ababc");
}

TEST(Unreduce, CopyBeforeTheFirstByteYieldsZeros) {
  BitWriter w;
  for (int set = 0; set < 256; ++set) w.Put(0, 6);  // no follower sets: bytes go plain
  // A B, escape, V = 0x01 (length 1 + 3, no distance high bit), distance 2 + 1.
  w.PutBytes({'A', 'B', 144, 0x01, 2});
  w.PutBytes({144, 0, 'C'});  // escape 0 is a literal 144
  Unreducer decoder;
  SpanSource source(w.Bytes());
  VectorSink sink;
  EXPECT_EQ(decoder.Decode(source, sink, 1, 8), CodecStatus::kOk);
  EXPECT_EQ(sink.Data(), (std::vector<uint8_t>{'A', 'B', 0, 'A', 'B', 0, 144, 'C'}));
}

TEST(Unreduce, FollowerIndexesPickFromTheSetAndMustLieInIt) {
  // Only byte 0 (the predecessor of the first byte) has followers: x y z, 2-bit indexes.
  auto stream = [](uint32_t index) {
    BitWriter w;
    for (int set = 255; set >= 0; --set) {
      if (set == 0) {
        w.Put(3, 6).PutBytes({'x', 'y', 'z'});
      } else {
        w.Put(0, 6);
      }
    }
    w.Put(0, 1).Put(index, 2);  // flag 0: an index into the set
    return w;
  };
  Unreducer decoder;
  const BitWriter good = stream(1);
  SpanSource good_source(good.Bytes());
  VectorSink good_sink;
  EXPECT_EQ(decoder.Decode(good_source, good_sink, 2, 1), CodecStatus::kOk);
  EXPECT_EQ(good_sink.Data(), std::vector<uint8_t>{'y'});

  const BitWriter bad = stream(3);  // index 3 of a set of three
  SpanSource bad_source(bad.Bytes());
  VectorSink bad_sink;
  EXPECT_EQ(decoder.Decode(bad_source, bad_sink, 2, 10), CodecStatus::kCorrupt);
  EXPECT_TRUE(bad_sink.Data().empty());
}

// A complete tree of 64 six-bit codes in compressed form: one count byte (4 bytes follow),
// each byte bit length 6 (low nibble 5) repeated 16 times (high nibble 15).
const std::vector<uint8_t> kFlatTree64 = {0x03, 0xF5, 0xF5, 0xF5, 0xF5};

TEST(Explode, KnownAnswerWithFlatTreesAndZerosBeforeTheStart) {
  BitWriter w;
  w.PutBytes(kFlatTree64).PutBytes(kFlatTree64);  // length tree, distance tree
  w.Put(1, 1).Put('A', 8);                        // literal 'A' as 8 plain bits
  // Copy: 6 low distance bits (2), distance code 0, length code 2 (+2): distance 3, length 4.
  w.Put(0, 1).Put(2, 6).PutInvertedCode(0, 6).PutInvertedCode(2, 6);
  // Copy with the long length: code 63 + 8 extra bits (1) + 2 = 66 bytes at distance 1.
  w.Put(0, 1).Put(0, 6).PutInvertedCode(0, 6).PutInvertedCode(63, 6).Put(1, 8);
  Exploder decoder;
  SpanSource source(w.Bytes());
  VectorSink sink;
  EXPECT_EQ(decoder.Decode(source, sink, 0, 5 + 66, w.Bytes().size()), CodecStatus::kOk);
  std::vector<uint8_t> expected = {'A', 0, 0, 'A', 0};
  expected.resize(5 + 66, 0);
  EXPECT_EQ(sink.Data(), expected);
}

TEST(Explode, RejectsBadTreesWithoutOutput) {
  struct Case {
    const char* what;
    uint16_t flags;
    std::vector<uint8_t> trees;
  };
  const Case cases[] = {
      {"length tree counts 4 codes, not 64", 0, {0x00, 0x35}},
      {"length tree counts 80 codes", 0, {0x04, 0xF5, 0xF5, 0xF5, 0xF5, 0xF5}},
      {"distance tree counts 63 codes",
       0,
       {0x03, 0xF5, 0xF5, 0xF5, 0xF5, 0x03, 0xF5, 0xF5, 0xF5, 0xE5}},
      {"literal tree counts 64 codes, not 256", 4, {0x03, 0xF5, 0xF5, 0xF5, 0xF5}},
      {"64 codes of one bit are over-subscribed", 0, {0x03, 0xF0, 0xF0, 0xF0, 0xF0}},
      {"64 codes of 16 bits are incomplete", 0, {0x03, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  Exploder decoder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> data = c.trees;
    data.resize(data.size() + 64, 0x55);  // plenty of data after the trees
    SpanSource source(data);
    VectorSink sink;
    EXPECT_EQ(decoder.Decode(source, sink, c.flags, 1000, data.size()), CodecStatus::kCorrupt);
    EXPECT_TRUE(sink.Data().empty());
  }
}

TEST(LegacyDecoders, EmptyInputEndsWithoutRunningOn) {
  // The repeated last byte of an empty source is 0: unreduce and explode must give up after
  // a bounded stretch of invented input rather than decode a gigabyte of it.
  Unreducer unreducer;
  Exploder exploder;
  Unshrinker unshrinker;
  const std::vector<uint8_t> nothing;
  {
    SpanSource source(nothing);
    VectorSink sink;
    EXPECT_EQ(unshrinker.Decode(source, sink), CodecStatus::kOk);
    EXPECT_TRUE(sink.Data().empty());
  }
  for (int factor = 1; factor <= 4; ++factor) {
    SpanSource source(nothing);
    VectorSink sink;
    EXPECT_EQ(unreducer.Decode(source, sink, factor, uint64_t{1} << 32), CodecStatus::kCorrupt);
    EXPECT_LT(sink.Data().size(), 64u << 20);
  }
  // Flat trees, then nothing: every further bit is 0, a copy of distance 1, length 2.
  std::vector<uint8_t> trees = kFlatTree64;
  trees.insert(trees.end(), kFlatTree64.begin(), kFlatTree64.end());
  trees.push_back(0);
  SpanSource source(trees);
  VectorSink sink;
  EXPECT_EQ(exploder.Decode(source, sink, 0, uint64_t{1} << 32, trees.size()),
            CodecStatus::kCorrupt);
  EXPECT_LT(sink.Data().size(), 64u << 20);
}

}  // namespace
}  // namespace selvane
