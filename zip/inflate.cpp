// Inflate: decodes raw deflate streams (RFC 1951), the data of ZIP method 8.
//
// A stream is a chain of blocks, each stored, coded with the fixed Huffman codes, or coded with
// codes sent in its header. Coded blocks hold literals and (length, distance) pairs that copy
// earlier output, at most 32 KiB back.
//
// This decoder is built for speed on the extraction path:
//
// - Bit reader. A 64-bit buffer is topped up to at least 56 bits with one unaligned 8-byte load
//   and no branch, so one refill covers a whole length/distance pair (at most 15 + 5 + 15 + 13
//   = 48 bits). Bits above the count are the low bits of the next input byte, loaded early; they
//   always agree with what the next refill ORs in, which keeps the refill branch-free.
// - Input. Compressed bytes are pulled from the source into a 32 KiB buffer, in whatever pieces
//   it gives. When the source is spent the buffer is topped up with the last byte read, repeated:
//   a stream that stops early decodes that repetition until it fails, as the format's older
//   decoders do. After 64 KiB of such made-up input the stream is declared corrupt, so empty
//   blocks repeated forever cannot hang the decoder; output is bounded by the sink.
// - Tables. Each code is decoded by one look-up in a root table indexed by the next 11 bits
//   (literal/length) or 8 bits (distance), with a second look-up in a sub-table for the rare
//   longer codes. An entry carries the kind of symbol, the bits to drop (the codeword and the
//   extra bits together) and the literal byte or the base of the length or distance, so the
//   common literal costs a look-up, a shift and a store; up to three literals are decoded per
//   refill.
// - Output. The 32 KiB window and the output buffer are one array: output is decoded straight
//   after its history, matches copy within the array eight bytes at a time (overrunning their
//   end a little, which later output overwrites), and when the array fills its new part is
//   handed to the sink and the last 32 KiB are moved to the front. A distance reaching before
//   the entry's first byte is corrupt data.
//
// Code sets follow the classic checks: an over-subscribed set is a bad table; an incomplete set
// is corrupt unless it is a single code of one bit; a block may define no distance codes, and a
// length met in such a block is corrupt.
#include "zip/inflate.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "zip/errors.h"

// Not under ThreadSanitizer: the clones' resolver runs while the program is being loaded,
// before the sanitizer's runtime is up, and its instrumented code crashes there.
#if defined(__x86_64__) && defined(__linux__) && (defined(__GNUC__) || defined(__clang__)) && \
    !defined(__SANITIZE_THREAD__)
#define INFLATE_MULTIVERSION __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define INFLATE_MULTIVERSION
#endif

namespace selvane {
namespace {

constexpr unsigned kMaxCodeLength = 15;
constexpr unsigned kNumLitLenSymbols = 288;  // 286 and 287 exist only in the fixed code, invalid
constexpr unsigned kNumDistSymbols = 32;     // 30 and 31 likewise
constexpr unsigned kNumPrecodeSymbols = 19;
constexpr unsigned kMaxDynamicLitLen = 286;
constexpr unsigned kMaxDynamicDist = 30;
constexpr unsigned kEndOfBlockSymbol = 256;

constexpr unsigned kLitLenRootBits = 11;
constexpr unsigned kDistRootBits = 8;
constexpr unsigned kPrecodeRootBits = 7;  // the longest code-length code: no sub-tables

// Every sub-table belongs to a root slot holding at least one code longer than the root, and
// spans at most 2^(15 - root) entries, so root + symbols * 2^(15 - root) always suffices.
constexpr size_t TableCapacity(unsigned root_bits, unsigned symbols) {
  return (size_t{1} << root_bits) + (size_t{symbols} << (kMaxCodeLength - root_bits));
}
constexpr size_t kLitLenTableSize = TableCapacity(kLitLenRootBits, kNumLitLenSymbols);
constexpr size_t kDistTableSize = TableCapacity(kDistRootBits, kNumDistSymbols);
constexpr size_t kPrecodeTableSize = size_t{1} << kPrecodeRootBits;

// Table entry layout (32 bits):
//   bits 0-7    bits to drop: codeword length plus extra bits (the root bits for a link)
//   bits 8-11   codeword length, where the extra bits start (sub-table index bits for a link)
//   bits 12-15  flags below
//   bits 16-31  literal byte, length or distance base, code-length symbol, or sub-table start
// A length entry has no flag; an entry with kExceptional alone is an invalid code.
constexpr uint32_t kEndOfBlock = 0x1000;
constexpr uint32_t kSubtable = 0x2000;
constexpr uint32_t kExceptional = 0x4000;
constexpr uint32_t kLiteral = 0x8000;
constexpr uint32_t kInvalid = kExceptional;

// Per-symbol entries before the codeword length is added: value, flags and extra bits.
struct EntryTemplates {
  std::array<uint32_t, kNumLitLenSymbols> litlen{};
  std::array<uint32_t, kNumDistSymbols> dist{};
  std::array<uint32_t, kNumPrecodeSymbols> precode{};
};

constexpr EntryTemplates MakeEntryTemplates() {
  EntryTemplates t;
  for (uint32_t s = 0; s < 256; ++s) t.litlen[s] = kLiteral | (s << 16);
  t.litlen[kEndOfBlockSymbol] = kExceptional | kEndOfBlock;
  // Lengths 257..284 come in groups of four sharing an extra-bit count; 285 is 258 exactly.
  uint32_t base = 3;
  for (uint32_t c = 0; c < 28; ++c) {
    const uint32_t extra = c < 8 ? 0 : (c - 4) / 4;
    t.litlen[257 + c] = (base << 16) | extra;
    base += 1u << extra;
  }
  t.litlen[285] = 258u << 16;
  t.litlen[286] = t.litlen[287] = kInvalid;
  // Distances 0..29: two codes per extra-bit count from the fifth on.
  base = 1;
  for (uint32_t c = 0; c < 30; ++c) {
    const uint32_t extra = c < 4 ? 0 : (c - 2) / 2;
    t.dist[c] = (base << 16) | extra;
    base += 1u << extra;
  }
  t.dist[30] = t.dist[31] = kInvalid;
  for (uint32_t s = 0; s < kNumPrecodeSymbols; ++s) t.precode[s] = s << 16;
  return t;
}
constexpr EntryTemplates kTemplates = MakeEntryTemplates();
static_assert(kTemplates.litlen[284] >> 16 == 227 && (kTemplates.litlen[284] & 0xFF) == 5);
static_assert(kTemplates.dist[29] >> 16 == 24577 && (kTemplates.dist[29] & 0xFF) == 13);

// The order in which a dynamic header sends the code-length code lengths.
constexpr std::array<uint8_t, kNumPrecodeSymbols> kPrecodeOrder = {
    16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

constexpr size_t kWindowSize = 32768;
// Output decoded between two hand-overs to the sink; the array holds the window before it.
constexpr size_t kOutChunk = 128 * 1024;
constexpr size_t kOutBufferSize = kWindowSize + kOutChunk;
constexpr size_t kFlushPiece = 64 * 1024;
// Room the fast loop needs for one step: two literals, a 258-byte match and the match copy's
// overrun of at most 23 bytes.
constexpr size_t kOutMargin = 320;
static_assert(kOutChunk > kOutMargin);

constexpr size_t kInBufferSize = 32768;
// Input the fast loop needs for one step: three refills of at most 7 bytes, each loading 8.
constexpr size_t kInMargin = 32;
// Made-up input (the last byte repeated) a stream may consume before it is declared corrupt.
constexpr size_t kMaxVirtualInput = 64 * 1024;

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

inline void Copy8(uint8_t* dst, const uint8_t* src) {
  uint64_t v;
  std::memcpy(&v, src, 8);
  std::memcpy(dst, &v, 8);
}

inline void Store8(uint8_t* dst, uint64_t v) {
  std::memcpy(dst, &v, 8);
}

// For a match distance below 8, the smallest multiple of it that is at least 8.
constexpr std::array<uint8_t, 8> kPeriodStride = {0, 8, 8, 9, 8, 10, 12, 14};
// For distances that divide 8, the factor that repeats a period across a word.
constexpr std::array<uint64_t, 8> kSpread = {
    0, 0x0101010101010101ull, 0x0001000100010001ull, 0, 0x0000000100000001ull, 0, 0, 0};

// Tops the bit buffer up to 56..63 bits. Needs 8 readable bytes at `in`.
inline void Refill(uint64_t& bits, unsigned& count, const uint8_t*& in) {
  bits |= Load64(in) << count;
  in += (63 - count) >> 3;
  count |= 56;
}

inline void Drop(uint64_t& bits, unsigned& count, uint32_t entry) {
  const unsigned n = entry & 0xFF;
  bits >>= n;
  count -= n;
}

// The extra bits of a length or distance entry, taken from the bits as they were before the
// entry was dropped.
inline uint32_t ExtraBits(uint64_t saved, uint32_t entry) {
  const unsigned total = entry & 0xFF;
  const unsigned codeword = (entry >> 8) & 0xF;
  return static_cast<uint32_t>((saved & ((uint64_t{1} << total) - 1)) >> codeword);
}

constexpr std::array<uint8_t, 256> MakeByteReversal() {
  std::array<uint8_t, 256> t{};
  for (unsigned b = 0; b < 256; ++b) {
    for (unsigned i = 0; i < 8; ++i) t[b] |= static_cast<uint8_t>(((b >> i) & 1) << (7 - i));
  }
  return t;
}
constexpr std::array<uint8_t, 256> kByteReversal = MakeByteReversal();

// The low `length` bits of code, in reverse order.
constexpr uint32_t ReverseBits(uint32_t code, unsigned length) {
  const uint32_t r16 =
      (uint32_t{kByteReversal[code & 0xFF]} << 8) | kByteReversal[(code >> 8) & 0xFF];
  return r16 >> (16 - length);
}
static_assert(ReverseBits(0b110, 3) == 0b011 && ReverseBits(0x7FFE, 15) == 0x3FFF);

// Builds the decoding table of a canonical Huffman code from its code lengths (RFC 1951 3.2.2).
// An over-subscribed set is a bad table; an incomplete one is corrupt unless it is a single code
// of length 1 (the other half of the table then holds invalid entries), or has no codes at all
// where allow_empty says so (every entry invalid).
CodecStatus BuildTable(const uint8_t* lengths, unsigned num_symbols, const uint32_t* templates,
                       unsigned root_bits, bool allow_empty, uint32_t* table, size_t capacity) {
  std::array<unsigned, kMaxCodeLength + 1> count{};
  for (unsigned s = 0; s < num_symbols; ++s) ++count[lengths[s]];
  int32_t left = 1;  // unused code space, in units of the current length
  for (unsigned len = 1; len <= kMaxCodeLength; ++len) {
    left = 2 * left - static_cast<int32_t>(count[len]);
    if (left < 0) return CodecStatus::kBadTable;
  }
  const unsigned used = num_symbols - count[0];
  const uint32_t root_size = uint32_t{1} << root_bits;
  if (left != 0) {
    const bool lone_one_bit_code = used == 1 && count[1] == 1;
    if (!lone_one_bit_code && !(used == 0 && allow_empty)) return CodecStatus::kCorrupt;
    std::fill(table, table + root_size, kInvalid);
    if (used == 0) return CodecStatus::kOk;
  }

  // Symbols in canonical order: by code length, then by value.
  std::array<unsigned, kMaxCodeLength + 2> offset{};
  for (unsigned len = 1; len <= kMaxCodeLength; ++len) offset[len + 1] = offset[len] + count[len];
  std::array<uint16_t, kNumLitLenSymbols> sorted;
  for (unsigned s = 0; s < num_symbols; ++s) {
    if (lengths[s] != 0) sorted[offset[lengths[s]]++] = static_cast<uint16_t>(s);
  }
  // Their codewords, bit-reversed because the stream sends them most significant bit first.
  std::array<uint16_t, kNumLitLenSymbols> reversed;
  uint32_t code = 0;
  for (unsigned i = 0; i < used; ++i) {
    const unsigned len = lengths[sorted[i]];
    if (i != 0) code = (code + 1) << (len - lengths[sorted[i - 1]]);
    reversed[i] = static_cast<uint16_t>(ReverseBits(code, len));
  }

  const uint32_t root_mask = root_size - 1;
  size_t next_free = root_size;
  uint32_t sub_prefix = UINT32_MAX;
  uint32_t sub_start = 0;
  for (unsigned i = 0; i < used; ++i) {
    const unsigned sym = sorted[i];
    const unsigned len = lengths[sym];
    if (len <= root_bits) {
      const uint32_t entry = templates[sym] + len + (len << 8);
      for (uint32_t j = reversed[i]; j < root_size; j += uint32_t{1} << len) table[j] = entry;
      continue;
    }
    const uint32_t prefix = reversed[i] & root_mask;
    if (prefix != sub_prefix) {
      // A new sub-table, wide enough for the longest code sharing this prefix; those codes
      // follow this one in canonical order, the longest last.
      unsigned last = i;
      while (last + 1 < used && (reversed[last + 1] & root_mask) == prefix) ++last;
      const unsigned sub_bits = lengths[sorted[last]] - root_bits;
      if (next_free + (size_t{1} << sub_bits) > capacity) return CodecStatus::kBadTable;
      sub_prefix = prefix;
      sub_start = static_cast<uint32_t>(next_free);
      next_free += size_t{1} << sub_bits;
      table[prefix] = kExceptional | kSubtable | (sub_start << 16) | (sub_bits << 8) | root_bits;
    }
    const unsigned sub_len = len - root_bits;
    const uint32_t entry = templates[sym] + sub_len + (sub_len << 8);
    const uint32_t sub_size = (table[prefix] >> 8) & 0xF;
    for (uint32_t j = reversed[i] >> root_bits; j < (uint32_t{1} << sub_size);
         j += uint32_t{1} << sub_len) {
      table[sub_start + j] = entry;
    }
  }
  return CodecStatus::kOk;
}

}  // namespace

struct Inflater::State {
  std::array<uint8_t, kInBufferSize> input;
  std::array<uint8_t, kOutBufferSize> output;
  std::array<uint32_t, kLitLenTableSize> litlen;
  std::array<uint32_t, kDistTableSize> dist;
  std::array<uint32_t, kPrecodeTableSize> precode;
  std::array<uint8_t, kMaxDynamicLitLen + kMaxDynamicDist> lengths;
  bool fixed_tables_loaded = false;  // litlen and dist hold the fixed codes

  CodecSource* source = nullptr;
  CodecSink* sink = nullptr;
  const uint8_t* in = nullptr;  // next byte not yet in the bit buffer
  const uint8_t* in_end = nullptr;
  bool source_spent = false;
  uint8_t last_byte = 0;
  size_t virtual_input = 0;
  uint64_t bitbuf = 0;
  unsigned bitcount = 0;
  uint8_t* out = nullptr;      // next byte to decode
  uint8_t* flushed = nullptr;  // first byte not yet handed to the sink

  CodecStatus Decode(CodecSource& src, CodecSink& dst);

 private:
  bool RefillInput();
  bool Need(unsigned n);
  uint32_t Take(unsigned n);
  void FlushOutput(uint8_t* end);
  uint8_t* FlushAndSlide(uint8_t* end);
  CodecStatus DecodeStoredBlock();
  CodecStatus LoadFixedTables();
  CodecStatus ReadDynamicTables();
  CodecStatus DecodeHuffmanBlock();
};

// Moves the unread bytes to the front and fills the input buffer, from the source while it has
// bytes and with the last byte repeated after that. False once the stream has consumed more
// made-up input than any real stream could need.
bool Inflater::State::RefillInput() {
  const size_t keep = static_cast<size_t>(in_end - in);
  uint8_t* const begin = input.data();
  std::memmove(begin, in, keep);
  in = begin;
  uint8_t* end = begin + keep;
  uint8_t* const limit = begin + kInBufferSize;
  while (!source_spent && end < limit) {
    const size_t n = source->Refill({end, static_cast<size_t>(limit - end)});
    if (n == 0) {
      source_spent = true;
      break;
    }
    end += std::min(n, static_cast<size_t>(limit - end));
    last_byte = end[-1];
  }
  if (end < limit) {
    if (virtual_input >= kMaxVirtualInput) return false;
    std::memset(end, last_byte, static_cast<size_t>(limit - end));
    virtual_input += static_cast<size_t>(limit - end);
    end = limit;
  }
  in_end = end;
  return true;
}

bool Inflater::State::Need(unsigned n) {
  if (bitcount < n) {
    if (in_end - in < 8 && !RefillInput()) return false;
    Refill(bitbuf, bitcount, in);
  }
  return true;
}

uint32_t Inflater::State::Take(unsigned n) {
  const auto v = static_cast<uint32_t>(bitbuf & ((uint64_t{1} << n) - 1));
  bitbuf >>= n;
  bitcount -= n;
  return v;
}

void Inflater::State::FlushOutput(uint8_t* end) {
  while (flushed < end) {
    const size_t n = std::min(kFlushPiece, static_cast<size_t>(end - flushed));
    sink->Flush({flushed, n});
    flushed += n;
  }
}

// Hands the new output to the sink and keeps the last 32 KiB as the window; returns where
// decoding goes on. Only called with more than a window's worth of output in the array.
uint8_t* Inflater::State::FlushAndSlide(uint8_t* end) {
  FlushOutput(end);
  uint8_t* const window = output.data() + kWindowSize;
  std::memmove(output.data(), end - kWindowSize, kWindowSize);
  flushed = window;
  return window;
}

CodecStatus Inflater::State::DecodeStoredBlock() {
  Take(bitcount & 7);
  if (!Need(32)) return CodecStatus::kCorrupt;
  uint32_t len = Take(16);
  const uint32_t nlen = Take(16);
  if (len != (~nlen & 0xFFFF)) return CodecStatus::kCorrupt;
  uint8_t* o = out;
  uint8_t* const out_limit = output.data() + kOutBufferSize;
  // Whole bytes already in the bit buffer come first.
  for (; len != 0 && bitcount >= 8; --len) {
    if (o == out_limit) o = FlushAndSlide(o);
    *o++ = static_cast<uint8_t>(Take(8));
  }
  if (len != 0) {
    bitbuf = 0;  // its early-loaded bits are about to be copied directly
    while (len != 0) {
      if (in == in_end && !RefillInput()) return CodecStatus::kCorrupt;
      if (o == out_limit) o = FlushAndSlide(o);
      const size_t n = std::min({static_cast<size_t>(len), static_cast<size_t>(in_end - in),
                                 static_cast<size_t>(out_limit - o)});
      std::memcpy(o, in, n);
      o += n;
      in += n;
      len -= static_cast<uint32_t>(n);
    }
  }
  out = o;
  return CodecStatus::kOk;
}

CodecStatus Inflater::State::LoadFixedTables() {
  if (fixed_tables_loaded) return CodecStatus::kOk;
  std::array<uint8_t, kNumLitLenSymbols> lit{};
  std::fill(lit.begin(), lit.begin() + 144, 8);
  std::fill(lit.begin() + 144, lit.begin() + 256, 9);
  std::fill(lit.begin() + 256, lit.begin() + 280, 7);
  std::fill(lit.begin() + 280, lit.end(), 8);
  std::array<uint8_t, kNumDistSymbols> d;
  d.fill(5);
  CodecStatus status = BuildTable(lit.data(), kNumLitLenSymbols, kTemplates.litlen.data(),
                                  kLitLenRootBits, false, litlen.data(), litlen.size());
  if (status == CodecStatus::kOk) {
    status = BuildTable(d.data(), kNumDistSymbols, kTemplates.dist.data(), kDistRootBits, false,
                        dist.data(), dist.size());
  }
  fixed_tables_loaded = status == CodecStatus::kOk;
  return status;
}

CodecStatus Inflater::State::ReadDynamicTables() {
  fixed_tables_loaded = false;
  if (!Need(14)) return CodecStatus::kCorrupt;
  const unsigned hlit = Take(5) + 257;
  const unsigned hdist = Take(5) + 1;
  const unsigned hclen = Take(4) + 4;
  if (hlit > kMaxDynamicLitLen || hdist > kMaxDynamicDist) return CodecStatus::kCorrupt;

  std::array<uint8_t, kNumPrecodeSymbols> precode_lengths{};
  for (unsigned i = 0; i < hclen; ++i) {
    if (!Need(3)) return CodecStatus::kCorrupt;
    precode_lengths[kPrecodeOrder[i]] = static_cast<uint8_t>(Take(3));
  }
  CodecStatus status =
      BuildTable(precode_lengths.data(), kNumPrecodeSymbols, kTemplates.precode.data(),
                 kPrecodeRootBits, false, precode.data(), precode.size());
  if (status != CodecStatus::kOk) return status;

  // Literal/length and distance code lengths form one sequence; runs may cross from one to the
  // other but not past its end.
  const unsigned total = hlit + hdist;
  unsigned n = 0;
  while (n < total) {
    if (!Need(kPrecodeRootBits + 7)) return CodecStatus::kCorrupt;
    const uint32_t entry = precode[bitbuf & (kPrecodeTableSize - 1)];
    if (entry & kExceptional) return CodecStatus::kCorrupt;
    Take(entry & 0xFF);
    const unsigned sym = entry >> 16;
    if (sym < 16) {
      lengths[n++] = static_cast<uint8_t>(sym);
      continue;
    }
    uint8_t value = 0;
    unsigned repeat;
    if (sym == 16) {
      if (n == 0) return CodecStatus::kCorrupt;
      value = lengths[n - 1];
      repeat = 3 + Take(2);
    } else if (sym == 17) {
      repeat = 3 + Take(3);
    } else {
      repeat = 11 + Take(7);
    }
    if (repeat > total - n) return CodecStatus::kCorrupt;
    std::memset(lengths.data() + n, value, repeat);
    n += repeat;
  }

  status = BuildTable(lengths.data(), hlit, kTemplates.litlen.data(), kLitLenRootBits, false,
                      litlen.data(), litlen.size());
  if (status != CodecStatus::kOk) return status;
  return BuildTable(lengths.data() + hlit, hdist, kTemplates.dist.data(), kDistRootBits, true,
                    dist.data(), dist.size());
}

// The hot loop. Works on local copies of the bit reader and output position; each step checks
// once that a whole step's worth of input and output room is at hand. On x86-64 it is also
// compiled for processors with BMI2, whose flag-free variable shifts and bit extraction suit
// it, and the best copy is picked at load time.
INFLATE_MULTIVERSION CodecStatus Inflater::State::DecodeHuffmanBlock() {
  if (in_end - in < static_cast<ptrdiff_t>(kInMargin) && !RefillInput()) {
    return CodecStatus::kCorrupt;
  }
  const uint32_t* const lt = litlen.data();
  const uint32_t* const dt = dist.data();
  uint64_t bb = bitbuf;
  unsigned bc = bitcount;
  const uint8_t* ip = in;
  const uint8_t* in_fast_end = in_end - kInMargin;
  uint8_t* op = out;
  uint8_t* const out_begin = output.data();
  uint8_t* const out_fast_end = out_begin + kOutBufferSize - kOutMargin;
  constexpr uint64_t kLitLenMask = (uint64_t{1} << kLitLenRootBits) - 1;
  constexpr uint64_t kDistMask = (uint64_t{1} << kDistRootBits) - 1;

  // The entry for the next symbol is looked up ahead, at the end of the previous step, so that
  // its load overlaps the match copy; refills leave the bits it was looked up with alone.
  Refill(bb, bc, ip);
  uint32_t entry = lt[bb & kLitLenMask];
  for (;;) {
    if (ip > in_fast_end) [[unlikely]] {
      in = ip;
      if (!RefillInput()) return CodecStatus::kCorrupt;
      ip = in;
      in_fast_end = in_end - kInMargin;
    }
    if (op > out_fast_end) [[unlikely]] {
      op = FlushAndSlide(op);
    }
    Refill(bb, bc, ip);
    if (entry & kLiteral) {
      // Root literals are at most 11 bits: three fit in one refill.
      Drop(bb, bc, entry);
      *op++ = static_cast<uint8_t>(entry >> 16);
      entry = lt[bb & kLitLenMask];
      if (entry & kLiteral) {
        Drop(bb, bc, entry);
        *op++ = static_cast<uint8_t>(entry >> 16);
        entry = lt[bb & kLitLenMask];
        if (entry & kLiteral) {
          Drop(bb, bc, entry);
          *op++ = static_cast<uint8_t>(entry >> 16);
          entry = lt[bb & kLitLenMask];
          continue;
        }
      }
      Refill(bb, bc, ip);  // the low bits, and so `entry`, stay as they are
    }
    if (entry & kExceptional) [[unlikely]] {
      if (entry & kSubtable) {
        Drop(bb, bc, entry);
        entry = lt[(entry >> 16) + (bb & ((uint64_t{1} << ((entry >> 8) & 0xF)) - 1))];
        if (entry & kLiteral) {
          Drop(bb, bc, entry);
          *op++ = static_cast<uint8_t>(entry >> 16);
          entry = lt[bb & kLitLenMask];
          continue;
        }
      }
      if (entry & kEndOfBlock) {
        Drop(bb, bc, entry);
        break;
      }
      if (entry & kExceptional) return CodecStatus::kCorrupt;
    }

    uint64_t saved = bb;
    Drop(bb, bc, entry);
    const uint32_t length = (entry >> 16) + ExtraBits(saved, entry);

    entry = dt[bb & kDistMask];
    if (entry & kExceptional) [[unlikely]] {
      if (!(entry & kSubtable)) return CodecStatus::kCorrupt;  // no distance codes, or 30/31
      Drop(bb, bc, entry);
      entry = dt[(entry >> 16) + (bb & ((uint64_t{1} << ((entry >> 8) & 0xF)) - 1))];
      if (entry & kExceptional) return CodecStatus::kCorrupt;
    }
    saved = bb;
    Drop(bb, bc, entry);
    const uint32_t distance = (entry >> 16) + ExtraBits(saved, entry);
    if (distance > static_cast<size_t>(op - out_begin)) return CodecStatus::kCorrupt;
    Refill(bb, bc, ip);
    entry = lt[bb & kLitLenMask];

    // The copy may write up to 23 bytes past the match; kOutMargin leaves room for that.
    uint8_t* dst = op;
    const uint8_t* src = op - distance;
    op += length;
    if (distance >= 8) [[likely]] {
      Copy8(dst, src);
      Copy8(dst + 8, src + 8);
      Copy8(dst + 16, src + 16);
      dst += 24;
      src += 24;
      while (dst < op) {
        Copy8(dst, src);
        dst += 8;
        src += 8;
      }
    } else if (kSpread[distance] != 0) {
      // A period of 1, 2 or 4 bytes divides the word: spread it and store it repeatedly.
      const uint64_t run =
          (Load64(src) & ((uint64_t{1} << (8 * distance)) - 1)) * kSpread[distance];
      Store8(dst, run);
      Store8(dst + 8, run);
      Store8(dst + 16, run);
      for (dst += 24; dst < op; dst += 8) Store8(dst, run);
    } else {
      // A period of 3, 5, 6 or 7 bytes. Once the first stride - distance bytes are written,
      // the bytes one stride back (a multiple of the period, at least 8) are final and repeat
      // the pattern, so whole words follow.
      const size_t stride = kPeriodStride[distance];
      uint8_t* const head_end = std::min(op, dst + (stride - distance));
      while (dst < head_end) *dst++ = *src++;
      for (src = dst - stride; dst < op; dst += 8, src += 8) Copy8(dst, src);
    }
  }

  bitbuf = bb;
  bitcount = bc;
  in = ip;
  out = op;
  return CodecStatus::kOk;
}

CodecStatus Inflater::State::Decode(CodecSource& src, CodecSink& dst) {
  source = &src;
  sink = &dst;
  in = in_end = input.data();
  source_spent = false;
  last_byte = 0;
  virtual_input = 0;
  bitbuf = 0;
  bitcount = 0;
  out = flushed = output.data();

  for (;;) {
    if (!Need(3)) return CodecStatus::kCorrupt;
    const bool final_block = Take(1) != 0;
    CodecStatus status;
    switch (Take(2)) {
      case 0:
        status = DecodeStoredBlock();
        break;
      case 1:
        status = LoadFixedTables();
        if (status == CodecStatus::kOk) status = DecodeHuffmanBlock();
        break;
      case 2:
        status = ReadDynamicTables();
        if (status == CodecStatus::kOk) status = DecodeHuffmanBlock();
        break;
      default:
        return CodecStatus::kBadTable;
    }
    if (status != CodecStatus::kOk) return status;
    if (final_block) break;
  }
  FlushOutput(out);
  return CodecStatus::kOk;
}

Inflater::Inflater() : state_(std::make_unique<State>()) {}

Inflater::~Inflater() = default;

CodecStatus Inflater::Decode(CodecSource& source, CodecSink& sink) {
  return state_->Decode(source, sink);
}

CodecStatus InflateSpan(std::span<const uint8_t> in, std::vector<uint8_t>& out, size_t max_out) {
  out.clear();
  Inflater inflater;
  SpanSource source(in, in.size() == 0 ? 1 : in.size());
  VectorSink sink(max_out);
  const CodecStatus status = inflater.Decode(source, sink);
  out = std::move(sink.Data());
  return status;
}

}  // namespace selvane
