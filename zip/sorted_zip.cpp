/*
 * Orders archive entries for TSortedZip: the name modes compare ASCII-case-folded directory and
 * file name as one text, the size and date modes put larger or newer first, the rate mode puts the
 * higher RoundPercent value first, and only ByNone falls through to volume, then local header
 * offset.
 */
#include "zip/sorted_zip.h"

#include <algorithm>
#include <string_view>

#include "zip/percent.h"
#include "zip/valid_date.h"

namespace selvane {
namespace {

uint8_t FoldCase(char ch) {
  const auto c = static_cast<uint8_t>(ch);
  // Only 'a' to 'z' are folded; bytes above 127 compare unsigned as they are.
  return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c;
}

// Compares a1 + a2 with b1 + b2 without building either.
int CompareText(std::string_view a1, std::string_view a2, std::string_view b1 = {},
                std::string_view b2 = {}) {
  const size_t a_size = a1.size() + a2.size();
  const size_t b_size = b1.size() + b2.size();
  const size_t n = std::min(a_size, b_size);
  for (size_t i = 0; i < n; ++i) {
    const char ca = i < a1.size() ? a1[i] : a2[i - a1.size()];
    const char cb = i < b1.size() ? b1[i] : b2[i - b1.size()];
    const int d = FoldCase(ca) - FoldCase(cb);
    if (d != 0) return d;
  }
  // A common prefix puts the shorter text first; e.g. "abc" against "ABCD" is equal over three
  // bytes and returns -1.
  return a_size < b_size ? -1 : a_size > b_size ? 1 : 0;
}

}  // namespace

int TSortedZip::CompareEntries(TZipSortMode mode, const TZipHeaderInfo& a,
                               const TZipHeaderInfo& b) {
  switch (mode) {
    case ByName:
      return CompareText(a.Directory(), a.FileName(), b.Directory(), b.FileName());
    case ByFileName:
      return CompareText(a.FileName(), {}, b.FileName());
    case ByDirectoryName:
      return CompareText(a.Directory(), {}, b.Directory());
    case ByDate:
      // A tie yields -1, so these modes never return 0.
      return DosDateTimeSerial(b.DateTime) > DosDateTimeSerial(a.DateTime) ? 1 : -1;
    case ByCompressedSize:
      return b.CompressedSize > a.CompressedSize ? 1 : -1;
    case ByUnCompressedSize:
      return b.UncompressedSize > a.UncompressedSize ? 1 : -1;
    case ByRate:
      return RoundPercent(b.CompressedSize, b.UncompressedSize) -
             RoundPercent(a.CompressedSize, a.UncompressedSize);
    case ByNone:
      break;
  }
  // Returns 0 only when both volume and offset match.
  if (a.DiskNumberStart != b.DiskNumberStart) return a.DiskNumberStart < b.DiskNumberStart ? -1 : 1;
  if (a.RelativeOffset != b.RelativeOffset) return a.RelativeOffset < b.RelativeOffset ? -1 : 1;
  return 0;
}

int TSortedZip::Compare(const void* key1, const void* key2) const {
  // Keys are the items themselves (KeyOf is the base's identity).
  const auto* a = static_cast<const TZipHeaderInfo*>(static_cast<const TObject*>(key1));
  const auto* b = static_cast<const TZipHeaderInfo*>(static_cast<const TObject*>(key2));
  return CompareEntries(SortMode, *a, *b);
}

}  // namespace selvane
