// The deflate compressor: LZ77 over a 32 KB history with hash chains, then Huffman coding of
// the symbols block by block (RFC 1951).
//
// Window. Input goes into a 64 KB window; when the current position has used up the upper half
// the upper half moves down, the hash heads and chain links are rebased by 32 KB and entries that
// fall out become 0. Position 0 doubles as "no entry", so the string at window position 0 is
// never found as a match. A match may reach at most 32506 bytes back (32 KB less the lookahead
// kept ahead of the current position, 262 bytes = longest match + shortest match + 1).
//
// Matching. The hash of the three bytes at a position, ((h << 5) ^ byte) & 0x7FFF rolled over
// them, selects a chain of earlier positions with the same hash, newest first. The level table
// fixes how far each search goes: `chain` candidates at most (a quarter of that when the match
// in hand is already `good`), stopping at once on a match of `nice` bytes. Levels 1 to 3 parse
// greedily and enter the strings inside a match into the chains only while the match is at most
// `lazy` long; levels 4 to 9 evaluate lazily: a match found at one position is emitted only if
// the next position does not start a longer one, and no search is started when the match in hand
// is already `lazy` long. A 3-byte match more than 4096 bytes back costs more than its literals
// and is dropped at the lazy levels. Candidates are screened by their bytes at the end and at the
// start of the best length so far before being compared eight bytes at a time.
//
// Blocks. A block collects up to 32767 symbols (literal bytes, or length and distance). From
// level 3 on, every 4096 symbols an estimate may close the block early when it compresses well
// but has few matches, so that the next block's codes can follow a change in the data. Each
// block is sent in the smallest of three forms: stored (when its bytes are still in the window),
// with the fixed codes, or with codes built from its own symbol frequencies and sent in the
// block header. A source that fits in one block and gains nothing from compression is written
// raw, with no deflate framing, and becomes a stored entry.
//
// Text. The byte values of the first block decide the entry's text bit: text unless bytes 0-6
// and 128-255 make up more than a quarter of bytes 7-127.
#include "zip/deflate.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "zip/deflate_huffman.h"

namespace selvane {

namespace {

constexpr unsigned kWSize = 32768;
constexpr unsigned kWMask = kWSize - 1;
constexpr unsigned kWindowSize = 2 * kWSize;
constexpr unsigned kMinMatch = 3;
constexpr unsigned kMaxMatch = 258;
constexpr unsigned kMinLookahead = kMaxMatch + kMinMatch + 1;
constexpr unsigned kMaxDist = kWSize - kMinLookahead;
static_assert(kMinLookahead == 262 && kMaxDist == 32506);
// Match comparison may run up to kMaxMatch bytes (plus one 8-byte word) past the last byte of
// data; the padding keeps those reads inside the buffer.
constexpr unsigned kWindowPad = 512;
static_assert(kWindowPad >= kMaxMatch + 8);
constexpr unsigned kHashBits = 15;
constexpr unsigned kHashSize = 1u << kHashBits;
constexpr unsigned kHashMask = kHashSize - 1;
// Three bytes shifted this far apart fill the hash exactly.
constexpr unsigned kHashShift = (kHashBits + kMinMatch - 1) / kMinMatch;
static_assert(kHashShift == 5);
constexpr unsigned kTooFar = 4096;

constexpr unsigned kLitBufSize = 32768;
constexpr unsigned kDistBufSize = 32768;
constexpr unsigned kFlagBufSize = kLitBufSize / 8;
constexpr unsigned kOutBufSize = 1024;
// A source read asks for at most this much (the largest 16-bit count less one).
constexpr size_t kMaxRead = 65534;

constexpr int kLiterals = 256;
constexpr int kEndBlock = 256;
constexpr int kLengthCodes = 29;
constexpr int kLCodes = kLiterals + 1 + kLengthCodes;
constexpr int kDCodes = 30;
constexpr int kBLCodes = 19;
constexpr int kFixedLCodes = 288;
constexpr int kMaxBLBits = 7;
constexpr int kRep3To6 = 16;
constexpr int kRepZero3To10 = 17;
constexpr int kRepZero11To138 = 18;
static_assert(kLCodes == 286);

struct LevelRow {
  unsigned good;   // a match this long cuts the next search to a quarter of the chain
  unsigned lazy;   // greedy: longest match whose strings enter the chains; lazy: stop searching
  unsigned nice;   // a match this long ends the search
  unsigned chain;  // candidates examined per search
};
constexpr std::array<LevelRow, 10> kLevels{{
    {0, 0, 0, 0},
    {4, 4, 8, 4},
    {4, 5, 16, 8},
    {4, 6, 32, 32},
    {4, 4, 16, 16},
    {8, 16, 32, 32},
    {8, 16, 128, 128},
    {8, 32, 128, 256},
    {32, 128, 258, 1024},
    {32, 258, 258, 4096},
}};
constexpr int kFirstLazyLevel = 4;
constexpr int kFirstEstimatingLevel = 3;

constexpr std::array<uint8_t, kLengthCodes> kLengthExtra{
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<uint8_t, kDCodes> kDistExtra{0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                  4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                  9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::array<uint8_t, kBLCodes> kBLExtra{0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                 0, 0, 0, 0, 0, 0, 2, 3, 7};
constexpr std::array<uint8_t, kBLCodes> kBLOrder{16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                 11, 4,  12, 3, 13, 2, 14, 1, 15};

// Length and distance maps: the code of a match length (minus 3) and of a distance (minus 1),
// and the first value of each code.
struct CodeMaps {
  std::array<uint8_t, 256> length_code{};
  std::array<uint16_t, kLengthCodes> base_length{};
  // Distances below 256 index directly; the others by their bits above the lowest seven.
  std::array<uint8_t, 512> dist_code{};
  std::array<uint16_t, kDCodes> base_dist{};
};

constexpr CodeMaps MakeCodeMaps() {
  CodeMaps m;
  unsigned length = 0;
  for (int code = 0; code < kLengthCodes - 1; ++code) {
    m.base_length[code] = static_cast<uint16_t>(length);
    for (unsigned n = 0; n < (1u << kLengthExtra[code]); ++n) {
      m.length_code[length++] = static_cast<uint8_t>(code);
    }
  }
  // Length 258 (255 here) has a code of its own although 227 + 31 would also reach it.
  m.length_code[255] = kLengthCodes - 1;
  m.base_length[kLengthCodes - 1] = 255;
  unsigned dist = 0;
  for (int code = 0; code < 16; ++code) {
    m.base_dist[code] = static_cast<uint16_t>(dist);
    for (unsigned n = 0; n < (1u << kDistExtra[code]); ++n) {
      m.dist_code[dist++] = static_cast<uint8_t>(code);
    }
  }
  dist >>= 7;
  for (int code = 16; code < kDCodes; ++code) {
    m.base_dist[code] = static_cast<uint16_t>(dist << 7);
    for (unsigned n = 0; n < (1u << (kDistExtra[code] - 7)); ++n) {
      m.dist_code[256 + dist++] = static_cast<uint8_t>(code);
    }
  }
  return m;
}
constexpr CodeMaps kMaps = MakeCodeMaps();
static_assert(kMaps.base_dist[kDCodes - 1] == 24576 && kMaps.length_code[254] == 27);

inline unsigned DistCode(unsigned dist) {
  return dist < 256 ? kMaps.dist_code[dist] : kMaps.dist_code[256 + (dist >> 7)];
}

// Code lengths and bit-reversed codes of a block's two alphabets.
struct BlockCodes {
  std::array<uint8_t, kFixedLCodes> llen{};
  std::array<uint16_t, kFixedLCodes> lcode{};
  std::array<uint8_t, kDCodes> dlen{};
  std::array<uint16_t, kDCodes> dcode{};
};

BlockCodes MakeFixedCodes() {
  BlockCodes c;
  for (int n = 0; n < kFixedLCodes; ++n) {
    c.llen[n] = n < 144 ? 8 : n < 256 ? 9 : n < 280 ? 7 : 8;
  }
  AssignCanonicalCodes(c.llen.data(), kFixedLCodes, c.lcode.data());
  for (int n = 0; n < kDCodes; ++n) {
    c.dlen[n] = 5;
    c.dcode[n] = ReverseBits(n, 5);
  }
  return c;
}

const BlockCodes& FixedCodes() {
  static const BlockCodes codes = MakeFixedCodes();
  return codes;
}

inline uint16_t Load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void Store32LE(uint8_t* p, uint32_t v) {
  const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                        static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
  std::memcpy(p, b, 4);
}

// Number of equal bytes of a and b from `from` on, at most kMaxMatch in all.
inline unsigned CommonLength(const uint8_t* a, const uint8_t* b, unsigned from) {
  unsigned len = from;
  while (len < kMaxMatch) {
    const uint64_t diff = Load64(a + len) ^ Load64(b + len);
    if (diff != 0) {
      if constexpr (std::endian::native == std::endian::little) {
        len += static_cast<unsigned>(__builtin_ctzll(diff)) >> 3;
      } else {
        len += static_cast<unsigned>(__builtin_clzll(diff)) >> 3;
      }
      return std::min(len, kMaxMatch);
    }
    len += 8;
  }
  return kMaxMatch;
}

}  // namespace

uint16_t DeflateLevelFlags(int level) {
  if (level <= 2) return 4;
  if (level >= 8) return 2;
  return 0;
}

class Deflater::Engine {
 public:
  Engine() : buffers_(std::make_unique<Buffers>()) { FixedCodes(); }

  DeflateResult Compress(DeflateInput& input, DeflateOutput& output, int level,
                         bool may_store_whole) {
    // A call cut short by an exception leaves its data in the window; start from a clean one so
    // that the output depends on the input alone.
    if (window_dirty_) ClearWindow();
    window_dirty_ = true;
    input_ = &input;
    output_ = &output;
    level_ = std::clamp(level, 1, 9);
    params_ = kLevels[level_];
    may_store_whole_ = may_store_whole;
    result_ = DeflateResult{};
    result_.flags = DeflateLevelFlags(level_);
    text_decided_ = false;
    emitted_ = false;

    std::fill(std::begin(buffers_->head), std::end(buffers_->head), 0);
    strstart_ = 0;
    block_start_ = 0;
    match_start_ = 0;
    ins_h_ = 0;
    eof_ = false;
    source_spent_ = false;
    lookahead_ = Read(window(), kWSize);
    if (lookahead_ == 0) {
      eof_ = true;
    } else {
      while (lookahead_ < kMinLookahead && !eof_) FillWindow();
      for (unsigned j = 0; j < kMinMatch - 1; ++j) ins_h_ = UpdateHash(ins_h_, window()[j]);
    }
    bitbuf_ = 0;
    bitcount_ = 0;
    out_fill_ = 0;
    ResetBlock();

    if (level_ >= kFirstLazyLevel) {
      DeflateLazy();
    } else {
      DeflateGreedy();
    }

    ClearWindow();
    window_dirty_ = false;
    result_.is_text = is_text_;
    return result_;
  }

 private:
  struct Buffers {
    uint8_t window[kWindowSize + kWindowPad];
    uint16_t prev[kWSize];        // chain link of each position, indexed modulo 32 KB
    uint16_t head[kHashSize];     // newest position per hash, 0 for none
    uint8_t lit[kLitBufSize];     // per symbol: the literal, or the match length minus 3
    uint16_t dist[kDistBufSize];  // per match: the distance minus 1
    uint8_t flags[kFlagBufSize];  // per symbol one bit, 1 for a match, first symbol lowest
    uint8_t out[kOutBufSize];
  };

  uint8_t* window() { return buffers_->window; }

  void ClearWindow() { std::memset(buffers_->window, 0, sizeof buffers_->window); }

  // Fills the request as a file read would: completely, unless the source ends first; the read
  // after that returns 0. Pieces shorter than asked thus never change the stream: where the
  // window slides, and so which distant strings are still found, depends on the data alone.
  size_t Read(uint8_t* buffer, size_t n) {
    size_t total = 0;
    while (total < n && !source_spent_) {
      const size_t got = std::min(input_->Read(buffer + total, n - total), n - total);
      if (got == 0) {
        source_spent_ = true;
      } else {
        total += got;
      }
    }
    result_.uncompressed_size += total;
    return total;
  }

  static unsigned UpdateHash(unsigned h, uint8_t c) { return ((h << kHashShift) ^ c) & kHashMask; }

  // Enters the string at `pos` into its hash chain; returns the previous head of the chain.
  unsigned InsertString(unsigned pos) {
    ins_h_ = UpdateHash(ins_h_, window()[pos + kMinMatch - 1]);
    const unsigned head = buffers_->head[ins_h_];
    buffers_->prev[pos & kWMask] = static_cast<uint16_t>(head);
    buffers_->head[ins_h_] = static_cast<uint16_t>(pos);
    return head;
  }

  void FillWindow() {
    do {
      size_t more = kWindowSize - lookahead_ - strstart_;
      if (more >= kMaxRead + 1) {
        more = kMaxRead;
      } else if (strstart_ >= kWSize + kMaxDist) {
        Slide();
        more += kWSize;
      }
      if (more == 0) return;
      const size_t n = Read(window() + strstart_ + lookahead_, std::min(more, kMaxRead));
      if (n == 0) {
        eof_ = true;
      } else {
        lookahead_ += static_cast<unsigned>(n);
      }
    } while (lookahead_ < kMinLookahead && !eof_);
  }

  void Slide() {
    std::memcpy(window(), window() + kWSize, kWSize);
    match_start_ -= kWSize;
    strstart_ -= kWSize;
    block_start_ -= kWSize;
    for (auto& entry : buffers_->head) entry = entry >= kWSize ? entry - kWSize : 0;
    for (auto& entry : buffers_->prev) entry = entry >= kWSize ? entry - kWSize : 0;
  }

  // Walks the chain from `cur_match` and returns the best length found, starting from
  // prev_length_; match_start_ is set when a longer match turns up. The result may run past the
  // lookahead: callers cut it.
  unsigned LongestMatch(unsigned cur_match) {
    const uint8_t* const base = window();
    const uint8_t* const scan = base + strstart_;
    const uint16_t* const prev = buffers_->prev;
    unsigned chain = params_.chain;
    const unsigned nice = params_.nice;
    unsigned best_len = prev_length_;
    const unsigned limit = strstart_ > kMaxDist ? strstart_ - kMaxDist : 0;
    if (prev_length_ >= params_.good) chain >>= 2;

    if (best_len < kMinMatch) {
      // No match in hand: the first candidate whose first three bytes agree is an improvement
      // (shorter ones are never used), and the search goes on below from the next candidate.
      const uint16_t head2 = Load16(scan);
      for (;;) {
        const uint8_t* match = base + cur_match;
        if (Load16(match) == head2 && match[2] == scan[2]) {
          match_start_ = cur_match;
          best_len = CommonLength(scan, match, kMinMatch);
          if (best_len >= nice) return best_len;
          break;
        }
        if ((cur_match = prev[cur_match & kWMask]) <= limit || --chain == 0) return best_len;
      }
      if ((cur_match = prev[cur_match & kWMask]) <= limit || --chain == 0) return best_len;
    }

    // A candidate longer than best_len agrees with the scan on bytes 0..best_len, so the four
    // bytes ending at best_len and the first four must agree; both are cheap to test.
    uint32_t scan_end = Load32(scan + best_len - 3);
    const uint32_t scan_start = Load32(scan);
    do {
      const uint8_t* match = base + cur_match;
      if (Load32(match + best_len - 3) != scan_end || Load32(match) != scan_start) continue;
      const unsigned len = CommonLength(scan, match, 4);
      if (len > best_len) {
        match_start_ = cur_match;
        best_len = len;
        if (len >= nice) break;
        scan_end = Load32(scan + best_len - 3);
      }
    } while ((cur_match = prev[cur_match & kWMask]) > limit && --chain != 0);
    return best_len;
  }

  void DeflateGreedy() {
    prev_length_ = kMinMatch - 1;
    const unsigned max_insert = params_.lazy;
    while (lookahead_ != 0) {
      unsigned hash_head = 0;
      unsigned match_length = 0;
      if (lookahead_ >= kMinMatch) hash_head = InsertString(strstart_);
      if (hash_head != 0 && strstart_ - hash_head <= kMaxDist) {
        match_length = std::min(LongestMatch(hash_head), lookahead_);
      }
      bool flush;
      if (match_length >= kMinMatch) {
        flush = TallyMatch(strstart_ - match_start_, match_length - kMinMatch);
        lookahead_ -= match_length;
        if (match_length <= max_insert) {
          // The string at strstart_ is in the chains already.
          while (--match_length != 0) InsertString(++strstart_);
          ++strstart_;
        } else {
          strstart_ += match_length;
          ins_h_ = UpdateHash(window()[strstart_], window()[strstart_ + 1]);
        }
      } else {
        flush = TallyLiteral(window()[strstart_]);
        --lookahead_;
        ++strstart_;
      }
      if (flush) {
        FlushBlock(false);
        block_start_ = strstart_;
      }
      if (lookahead_ < kMinLookahead && !eof_) FillWindow();
    }
    FlushBlock(true);
  }

  void DeflateLazy() {
    unsigned match_length = kMinMatch - 1;
    bool match_available = false;
    const unsigned max_lazy = params_.lazy;
    while (lookahead_ != 0) {
      const unsigned hash_head = InsertString(strstart_);
      prev_length_ = match_length;
      const unsigned prev_match = match_start_;
      match_length = kMinMatch - 1;
      if (hash_head != 0 && prev_length_ < max_lazy && strstart_ - hash_head <= kMaxDist) {
        match_length = std::min(LongestMatch(hash_head), lookahead_);
        if (match_length == kMinMatch && strstart_ - match_start_ > kTooFar) --match_length;
      }
      if (prev_length_ >= kMinMatch && match_length <= prev_length_) {
        // The match found one position back wins; the strings it covers enter the chains.
        const bool flush = TallyMatch(strstart_ - 1 - prev_match, prev_length_ - kMinMatch);
        lookahead_ -= prev_length_ - 1;
        for (unsigned n = prev_length_ - 2; n != 0; --n) InsertString(++strstart_);
        match_available = false;
        match_length = kMinMatch - 1;
        ++strstart_;
        if (flush) {
          FlushBlock(false);
          block_start_ = strstart_;
        }
      } else {
        if (match_available && TallyLiteral(window()[strstart_ - 1])) {
          FlushBlock(false);
          block_start_ = strstart_;
        }
        match_available = true;
        ++strstart_;
        --lookahead_;
      }
      if (lookahead_ < kMinLookahead && !eof_) FillWindow();
    }
    if (match_available) TallyLiteral(window()[strstart_ - 1]);
    FlushBlock(true);
  }

  // Symbol recording. Each returns true when the block must be emitted now.
  bool TallyLiteral(uint8_t c) {
    buffers_->lit[last_lit_++] = c;
    ++lfreq_[c];
    return EndOfSymbol();
  }

  bool TallyMatch(unsigned dist, unsigned length_minus_3) {
    buffers_->lit[last_lit_++] = static_cast<uint8_t>(length_minus_3);
    --dist;
    ++lfreq_[kMaps.length_code[length_minus_3] + kLiterals + 1];
    ++dfreq_[DistCode(dist)];
    buffers_->dist[last_dist_++] = static_cast<uint16_t>(dist);
    flag_acc_ |= flag_bit_;
    return EndOfSymbol();
  }

  bool EndOfSymbol() {
    flag_bit_ <<= 1;
    if ((last_lit_ & 7) == 0) {
      buffers_->flags[last_flags_++] = static_cast<uint8_t>(flag_acc_);
      flag_acc_ = 0;
      flag_bit_ = 1;
    }
    if (level_ >= kFirstEstimatingLevel && (last_lit_ & 0xFFF) == 0) {
      // A block that compresses to under half its input with few matches is closed early.
      uint64_t out_length = uint64_t{last_lit_} * 8;
      for (int code = 0; code < kDCodes; ++code) {
        out_length += uint64_t{dfreq_[code]} * (5 + kDistExtra[code]);
      }
      out_length >>= 3;
      const uint64_t in_length = static_cast<uint64_t>(int64_t{strstart_} - block_start_);
      if (last_dist_ < last_lit_ / 2 && out_length < in_length / 2) return true;
    }
    return last_lit_ == kLitBufSize - 1 || last_dist_ == kDistBufSize;
  }

  void ResetBlock() {
    std::fill(std::begin(lfreq_), std::end(lfreq_), 0);
    std::fill(std::begin(dfreq_), std::end(dfreq_), 0);
    lfreq_[kEndBlock] = 1;
    last_lit_ = last_dist_ = last_flags_ = 0;
    flag_acc_ = 0;
    flag_bit_ = 1;
  }

  void DecideText() {
    uint16_t binary = 0;
    uint16_t text = 0;
    for (int n = 0; n < kLiterals; ++n) {
      if (n < 7 || n >= 128) {
        binary = static_cast<uint16_t>(binary + lfreq_[n]);
      } else {
        text = static_cast<uint16_t>(text + lfreq_[n]);
      }
    }
    is_text_ = binary <= (text >> 2);
    text_decided_ = true;
  }

  // Counts the code-length symbols that sending `lengths[0..max_code]` takes (run-length coded
  // with codes 16, 17 and 18), or sends them with the code `bl` when kSend.
  template <bool kSend>
  void WalkTreeLengths(const uint8_t* lengths, int max_code, const HuffmanCode* bl) {
    int prevlen = -1;
    int nextlen = lengths[0];
    int count = 0;
    int max_count = nextlen == 0 ? 138 : 7;
    int min_count = nextlen == 0 ? 3 : 4;
    auto symbol = [&](int sym) {
      if constexpr (kSend) {
        PutBits(bl->codes[sym], bl->lengths[sym]);
      } else {
        ++blfreq_[sym];
      }
    };
    for (int n = 0; n <= max_code; ++n) {
      const int curlen = nextlen;
      nextlen = n + 1 <= max_code ? lengths[n + 1] : -1;
      if (++count < max_count && curlen == nextlen) continue;
      if (count < min_count) {
        if constexpr (kSend) {
          do symbol(curlen);
          while (--count != 0);
        } else {
          blfreq_[curlen] += count;
        }
      } else if (curlen != 0) {
        if (curlen != prevlen) {
          symbol(curlen);
          --count;
        }
        symbol(kRep3To6);
        if constexpr (kSend) PutBits(count - 3, 2);
      } else if (count <= 10) {
        symbol(kRepZero3To10);
        if constexpr (kSend) PutBits(count - 3, 3);
      } else {
        symbol(kRepZero11To138);
        if constexpr (kSend) PutBits(count - 11, 7);
      }
      count = 0;
      prevlen = curlen;
      if (nextlen == 0) {
        max_count = 138;
        min_count = 3;
      } else if (curlen == nextlen) {
        max_count = 6;
        min_count = 3;
      } else {
        max_count = 7;
        min_count = 4;
      }
    }
  }

  void FlushBlock(bool last) {
    buffers_->flags[last_flags_] = static_cast<uint8_t>(flag_acc_);
    const uint8_t* const bytes = block_start_ >= 0 ? window() + block_start_ : nullptr;
    const uint64_t stored_len = static_cast<uint64_t>(int64_t{strstart_} - block_start_);
    if (!text_decided_) DecideText();

    BuildHuffmanCode(lfreq_, kLCodes, 15, ltree_);
    BuildHuffmanCode(dfreq_, kDCodes, 15, dtree_);
    std::fill(std::begin(blfreq_), std::end(blfreq_), 0);
    WalkTreeLengths<false>(ltree_.lengths.data(), ltree_.max_code, nullptr);
    WalkTreeLengths<false>(dtree_.lengths.data(), dtree_.max_code, nullptr);
    BuildHuffmanCode(blfreq_, kBLCodes, kMaxBLBits, bltree_);
    // The code-length code lengths go out in a fixed order; trailing zeros are cut, keeping 4.
    int max_blindex = kBLCodes - 1;
    while (max_blindex >= 4 && bltree_.lengths[kBLOrder[max_blindex]] == 0) --max_blindex;

    const BlockCodes& fixed = FixedCodes();
    uint64_t opt_bits = 0;
    uint64_t static_bits = 0;
    for (int n = 0; n < kLCodes; ++n) {
      const unsigned extra = n > kLiterals ? kLengthExtra[n - kLiterals - 1] : 0;
      opt_bits += uint64_t{lfreq_[n]} * (ltree_.lengths[n] + extra);
      static_bits += uint64_t{lfreq_[n]} * (fixed.llen[n] + extra);
    }
    for (int n = 0; n < kDCodes; ++n) {
      opt_bits += uint64_t{dfreq_[n]} * (dtree_.lengths[n] + kDistExtra[n]);
      static_bits += uint64_t{dfreq_[n]} * (5 + kDistExtra[n]);
    }
    for (int n = 0; n < kBLCodes; ++n) {
      opt_bits += uint64_t{blfreq_[n]} * (bltree_.lengths[n] + kBLExtra[n]);
    }
    opt_bits += 3 * (max_blindex + 1) + 5 + 5 + 4;

    const uint64_t opt_bytes = (opt_bits + 3 + 7) >> 3;
    const uint64_t static_bytes = (static_bits + 3 + 7) >> 3;
    const uint64_t best_bytes = std::min(opt_bytes, static_bytes);

    if (may_store_whole_ && last && !emitted_ && stored_len <= best_bytes && bytes != nullptr) {
      result_.stored_whole = true;
      WriteRaw(bytes, stored_len);
    } else if (stored_len + 4 <= best_bytes && bytes != nullptr) {
      SendStored(bytes, stored_len, last);
    } else if (static_bytes == best_bytes) {
      PutBits((1u << 1) + last, 3);
      CompressBlock(fixed);
    } else {
      PutBits((2u << 1) + last, 3);
      SendDynamicHeader(max_blindex + 1);
      BlockCodes codes;
      std::copy(ltree_.lengths.begin(), ltree_.lengths.end(), codes.llen.begin());
      std::copy(ltree_.codes.begin(), ltree_.codes.end(), codes.lcode.begin());
      std::copy(dtree_.lengths.begin(), dtree_.lengths.begin() + kDCodes, codes.dlen.begin());
      std::copy(dtree_.codes.begin(), dtree_.codes.begin() + kDCodes, codes.dcode.begin());
      CompressBlock(codes);
    }
    emitted_ = true;
    ResetBlock();
    if (last) {
      AlignToByte();
      FlushOut();
    }
  }

  void SendDynamicHeader(int blcodes) {
    const int lcodes = ltree_.max_code + 1;
    const int dcodes = dtree_.max_code + 1;
    PutBits(lcodes - 257, 5);
    PutBits(dcodes - 1, 5);
    PutBits(blcodes - 4, 4);
    for (int rank = 0; rank < blcodes; ++rank) PutBits(bltree_.lengths[kBLOrder[rank]], 3);
    WalkTreeLengths<true>(ltree_.lengths.data(), ltree_.max_code, &bltree_);
    WalkTreeLengths<true>(dtree_.lengths.data(), dtree_.max_code, &bltree_);
  }

  // Stored blocks carry at most 65535 bytes each; a longer run is split.
  void SendStored(const uint8_t* bytes, uint64_t length, bool last) {
    do {
      const unsigned piece = static_cast<unsigned>(std::min<uint64_t>(length, 65535));
      length -= piece;
      PutBits(last && length == 0 ? 1 : 0, 3);
      AlignToByte();
      PutByte(piece & 0xFF);
      PutByte(piece >> 8);
      PutByte(~piece & 0xFF);
      PutByte((~piece >> 8) & 0xFF);
      WriteRaw(bytes, piece);
      bytes += piece;
    } while (length != 0);
  }

  void CompressBlock(const BlockCodes& codes) {
    // Length symbols with their extra bits, looked up per match length.
    std::array<uint32_t, 256> len_bits;
    std::array<uint8_t, 256> len_count;
    for (unsigned lc = 0; lc < 256; ++lc) {
      const unsigned code = kMaps.length_code[lc];
      const unsigned sym = code + kLiterals + 1;
      len_bits[lc] = codes.lcode[sym] | ((lc - kMaps.base_length[code]) << codes.llen[sym]);
      len_count[lc] = static_cast<uint8_t>(codes.llen[sym] + kLengthExtra[code]);
    }
    const uint8_t* lit = buffers_->lit;
    const uint16_t* dist = buffers_->dist;
    const uint8_t* flags = buffers_->flags;
    unsigned flag = 0;
    for (unsigned i = 0; i < last_lit_; ++i) {
      if ((i & 7) == 0) flag = *flags++;
      const unsigned lc = lit[i];
      if ((flag & 1) == 0) {
        PutBits(codes.lcode[lc], codes.llen[lc]);
      } else {
        PutBits(len_bits[lc], len_count[lc]);
        const unsigned d = *dist++;
        const unsigned code = DistCode(d);
        PutBits(codes.dcode[code] | ((d - kMaps.base_dist[code]) << codes.dlen[code]),
                codes.dlen[code] + kDistExtra[code]);
      }
      flag >>= 1;
    }
    PutBits(codes.lcode[kEndBlock], codes.llen[kEndBlock]);
  }

  // Bit output: bits fill a 64-bit buffer from the least significant end; every full 32 bits
  // go to the output buffer, low byte first. `value` must fit in `count` bits, count <= 32.
  void PutBits(uint64_t value, unsigned count) {
    bitbuf_ |= value << bitcount_;
    bitcount_ += count;
    if (bitcount_ >= 32) {
      if (out_fill_ + 4 > kOutBufSize) FlushOut();
      Store32LE(buffers_->out + out_fill_, static_cast<uint32_t>(bitbuf_));
      out_fill_ += 4;
      bitbuf_ >>= 32;
      bitcount_ -= 32;
    }
  }

  void PutByte(unsigned byte) {
    if (out_fill_ == kOutBufSize) FlushOut();
    buffers_->out[out_fill_++] = static_cast<uint8_t>(byte);
  }

  void AlignToByte() {
    while (bitcount_ > 0) {
      PutByte(static_cast<unsigned>(bitbuf_ & 0xFF));
      bitbuf_ >>= 8;
      bitcount_ = bitcount_ > 8 ? bitcount_ - 8 : 0;
    }
    bitbuf_ = 0;
  }

  void FlushOut() {
    if (out_fill_ == 0) return;
    const size_t n = out_fill_;
    out_fill_ = 0;
    output_->Write(buffers_->out, n);
    result_.compressed_size += n;
  }

  void WriteRaw(const uint8_t* bytes, uint64_t n) {
    FlushOut();
    if (n == 0) return;
    output_->Write(bytes, n);
    result_.compressed_size += n;
  }

  std::unique_ptr<Buffers> buffers_;
  bool window_dirty_ = false;  // the buffers start zeroed

  DeflateInput* input_ = nullptr;
  DeflateOutput* output_ = nullptr;
  int level_ = 6;
  LevelRow params_{};
  bool may_store_whole_ = true;
  DeflateResult result_;
  bool text_decided_ = false;
  bool is_text_ = false;
  bool emitted_ = false;

  // Window state. block_start_ goes below 0 when the block began before the bytes now in the
  // window.
  unsigned strstart_ = 0;
  int64_t block_start_ = 0;
  unsigned lookahead_ = 0;
  unsigned match_start_ = 0;
  unsigned prev_length_ = 0;
  unsigned ins_h_ = 0;
  bool eof_ = false;
  bool source_spent_ = false;  // the source returned 0: it is not asked again

  // The block being collected.
  uint32_t lfreq_[kLCodes];
  uint32_t dfreq_[kDCodes];
  uint32_t blfreq_[kBLCodes];
  unsigned last_lit_ = 0;
  unsigned last_dist_ = 0;
  unsigned last_flags_ = 0;
  unsigned flag_acc_ = 0;
  unsigned flag_bit_ = 1;
  HuffmanCode ltree_;
  HuffmanCode dtree_;
  HuffmanCode bltree_;

  uint64_t bitbuf_ = 0;
  unsigned bitcount_ = 0;
  size_t out_fill_ = 0;
};

Deflater::Deflater() : engine_(std::make_unique<Engine>()) {}
Deflater::~Deflater() = default;

DeflateResult Deflater::Compress(DeflateInput& input, DeflateOutput& output, int level,
                                 bool may_store_whole) {
  return engine_->Compress(input, output, level, may_store_whole);
}

size_t SpanDeflateInput::Read(uint8_t* buffer, size_t n) {
  const size_t count = std::min({n, piece_, data_.size() - position_});
  if (count != 0) std::memcpy(buffer, data_.data() + position_, count);
  position_ += count;
  return count;
}

void VectorDeflateOutput::Write(const uint8_t* buffer, size_t n) {
  data_.insert(data_.end(), buffer, buffer + n);
}

std::vector<uint8_t> DeflateSpan(std::span<const uint8_t> data, int level, DeflateResult* result) {
  SpanDeflateInput input(data);
  VectorDeflateOutput output;
  Deflater deflater;
  const DeflateResult r = deflater.Compress(input, output, level, false);
  if (result != nullptr) *result = r;
  return std::move(output.Data());
}

}  // namespace selvane
