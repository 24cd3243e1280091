/*
 * Reads and writes the end of central directory record. FindEnd scans the stream's tail backwards
 * for the classic record and, when a ZIP64 locator stands right before it, takes the wide counts,
 * size and offset from the ZIP64 end record instead. Write puts the ZIP64 record and locator first
 * whenever NeedsZip64 finds a value too wide, then the classic record and the comment.
 * ClassicRecordAt and EndCentralSize apply the same NeedsZip64 test, so they predict Write only
 * while the fields stay as they will be when Write runs.
 */
#include "zip/end_central.h"

#include <algorithm>
#include <vector>

#include "zip/zip_format.h"

namespace selvane {

const std::string& TEndCentral::ZipComment() const {
  // A function-local static, so the returned reference stays valid when no text is held.
  static const std::string kNone;
  return comment_ ? *comment_ : kNone;
}

void TEndCentral::SetZipComment(std::string text) {
  // Checked before any field changes, so a rejected text leaves the record as it was.
  if (text.size() > kMaxCommentLength) throw Exception("Archive comment too long");
  ZipCommentLength = static_cast<uint16_t>(text.size());
  if (text.empty()) {
    comment_.reset();
  } else {
    comment_ = std::move(text);
  }
}

void TEndCentral::Clear() {
  Signature = kEndCentralSignature;
  ThisDisk = 0;
  CentralStartDisk = 0;
  EntriesThisDisk = 0;
  TotalEntries = 0;
  CentralDirSize = 0;
  CentralDirOffset = 0;
  ZipCommentLength = 0;
  ZipCommentOffset = 0;
  Zip64 = false;
  CommentModified = false;
  comment_.reset();
}

void TEndCentral::Assign(const TPersistent& source) {
  const auto* other = dynamic_cast<const TEndCentral*>(&source);
  if (other == nullptr) return TPersistent::Assign(source);
  if (other == this) return;
  Signature = other->Signature;
  ThisDisk = other->ThisDisk;
  CentralStartDisk = other->CentralStartDisk;
  EntriesThisDisk = other->EntriesThisDisk;
  TotalEntries = other->TotalEntries;
  CentralDirSize = other->CentralDirSize;
  CentralDirOffset = other->CentralDirOffset;
  ZipCommentLength = other->ZipCommentLength;
  // The length is taken from the copied text so that it matches what Write appends; without a held
  // text the source's length is kept as the count of a comment not yet loaded.
  if (other->ZipCommentLength != 0 && other->comment_) {
    comment_ = other->comment_;
    ZipCommentLength = static_cast<uint16_t>(comment_->size());
  } else {
    comment_.reset();
  }
  ZipCommentOffset = other->ZipCommentOffset;
  Zip64 = other->Zip64;
}

namespace {

// Reads the ZIP64 end record at `at`; false when none is there.
bool ReadZip64End(TStream& s, int64_t at, uint8_t (&record)[kZip64EndCentralSize]) {
  if (at < 0) return false;
  s.Seek(at, soFromBeginning);
  return s.Read(record, kZip64EndCentralSize) == static_cast<int64_t>(kZip64EndCentralSize) &&
         LoadLe32(record) == kZip64EndCentralSignature;
}

}  // namespace

bool TEndCentral::FindEnd(TStream& s) {
  const int64_t size = s.Size();
  // An empty stream is an empty archive (true); 1 to 21 bytes cannot hold a record (false).
  if (size < static_cast<int64_t>(kEndCentralSize)) return size == 0;
  const int64_t window = std::min<int64_t>(size, kEndSearchWindow);
  std::vector<uint8_t> buffer(static_cast<size_t>(window));
  s.Seek(size - window, soFromBeginning);
  if (s.Read(buffer.data(), window) != window) return false;

  // The signature's first byte is 'P'; test the whole signature only there. The last match
  // wins, even one inside a comment.
  for (int64_t i = window - static_cast<int64_t>(kEndCentralSize); i >= 0; --i) {
    const uint8_t* p = buffer.data() + i;
    if (p[0] != 0x50 || LoadLe32(p) != kEndCentralSignature) continue;
    Signature = kEndCentralSignature;
    ThisDisk = LoadLe16(p + kEndThisDisk);
    CentralStartDisk = LoadLe16(p + kEndCentralStartDisk);
    EntriesThisDisk = LoadLe16(p + kEndEntriesThisDisk);
    TotalEntries = LoadLe16(p + kEndTotalEntries);
    CentralDirSize = LoadLe32(p + kEndCentralDirSize);
    CentralDirOffset = LoadLe32(p + kEndCentralDirOffset);
    ZipCommentLength = LoadLe16(p + kEndCommentLength);
    // With a stream of 1000 bytes read whole and a match at i = 978, the record starts at 978 and
    // its comment at 1000.
    const int64_t record_at = size - window + i;
    ZipCommentOffset = static_cast<uint64_t>(record_at + kEndCentralSize);
    Zip64 = false;
    const int64_t locator_at = record_at - static_cast<int64_t>(kZip64LocatorSize);
    // No room for a locator in front: a classic-only archive.
    if (locator_at < 0) return true;
    uint8_t locator[kZip64LocatorSize];
    s.Seek(locator_at, soFromBeginning);
    if (s.Read(locator, sizeof locator) != static_cast<int64_t>(sizeof locator) ||
        LoadLe32(locator) != kZip64LocatorSignature) {
      return true;
    }
    uint8_t record[kZip64EndCentralSize];
    const uint64_t stated = LoadLe64(locator + kZip64LocatorEndOffset);
    // The offset the locator states is tried first when it does not point past the locator;
    // otherwise the spot right before the locator, which holds when bytes in front of the archive
    // shifted every stated offset.
    const bool found =
        (stated <= static_cast<uint64_t>(locator_at) &&
         ReadZip64End(s, static_cast<int64_t>(stated), record)) ||
        ReadZip64End(s, locator_at - static_cast<int64_t>(kZip64EndCentralSize), record);
    if (!found) return true;
    Zip64 = true;
    // The ZIP64 record's 32-bit disk numbers are clamped to fit the 16-bit fields.
    auto disk = [](uint32_t wide) {
      return static_cast<uint16_t>(std::min<uint32_t>(wide, 0xFFFF));
    };
    ThisDisk = disk(LoadLe32(record + kZip64EndThisDisk));
    CentralStartDisk = disk(LoadLe32(record + kZip64EndCentralStartDisk));
    EntriesThisDisk = LoadLe64(record + kZip64EndEntriesThisDisk);
    TotalEntries = LoadLe64(record + kZip64EndTotalEntries);
    CentralDirSize = LoadLe64(record + kZip64EndCentralDirSize);
    CentralDirOffset = LoadLe64(record + kZip64EndCentralDirOffset);
    return true;
  }
  // No signature in the window: the fields stay unchanged.
  return false;
}

bool TEndCentral::NeedsZip64() const {
  return EntriesThisDisk >= kZip64Mark16 || TotalEntries >= kZip64Mark16 ||
         CentralDirSize >= kZip64Mark32 || CentralDirOffset >= kZip64Mark32;
}

uint64_t TEndCentral::ClassicRecordAt(uint64_t position) const {
  // Without ZIP64 the classic record starts where Write is called: position 1000 gives 1000.
  return position + (NeedsZip64() ? kZip64EndCentralSize + kZip64LocatorSize : 0);
}

void TEndCentral::Write(TStream& s) {
  std::string record;
  // Decided from the current values, so a record read with ZIP64 is written classic once its
  // values fit.
  Zip64 = NeedsZip64();
  if (Zip64) {
    // The position before anything is written, which is where the ZIP64 end record will start and
    // what the locator must point to.
    const auto at = static_cast<uint64_t>(s.Position());
    record.assign(kZip64EndCentralSize + kZip64LocatorSize, '\0');
    auto* z = reinterpret_cast<uint8_t*>(record.data());
    StoreLe32(z, kZip64EndCentralSignature);
    // The size field counts what follows it: the record less its 4-byte signature and the 8-byte
    // field itself.
    StoreLe64(z + kZip64EndRecordSizeField, kZip64EndCentralSize - 12);
    StoreLe16(z + kZip64EndVersionMadeBy, (uint16_t{kHostUnix} << 8) | kVersion45);
    StoreLe16(z + kZip64EndVersionNeeded, kVersion45);
    StoreLe32(z + kZip64EndThisDisk, ThisDisk);
    StoreLe32(z + kZip64EndCentralStartDisk, CentralStartDisk);
    StoreLe64(z + kZip64EndEntriesThisDisk, EntriesThisDisk);
    StoreLe64(z + kZip64EndTotalEntries, TotalEntries);
    StoreLe64(z + kZip64EndCentralDirSize, CentralDirSize);
    StoreLe64(z + kZip64EndCentralDirOffset, CentralDirOffset);
    auto* l = z + kZip64EndCentralSize;
    StoreLe32(l, kZip64LocatorSignature);
    StoreLe32(l + kZip64LocatorDisk, ThisDisk);
    StoreLe64(l + kZip64LocatorEndOffset, at);
    StoreLe32(l + kZip64LocatorTotalDisks, uint32_t{ThisDisk} + 1);
  }
  // Values at or above the mark are written as the mark itself, which sends a reader to the ZIP64
  // record.
  auto field16 = [](uint64_t v) {
    return v >= kZip64Mark16 ? kZip64Mark16 : static_cast<uint16_t>(v);
  };
  auto field32 = [](uint64_t v) {
    return v >= kZip64Mark32 ? kZip64Mark32 : static_cast<uint32_t>(v);
  };
  const size_t classic = record.size();
  record.resize(classic + kEndCentralSize, '\0');
  auto* p = reinterpret_cast<uint8_t*>(record.data()) + classic;
  StoreLe32(p, Signature);
  StoreLe16(p + kEndThisDisk, ThisDisk);
  StoreLe16(p + kEndCentralStartDisk, CentralStartDisk);
  StoreLe16(p + kEndEntriesThisDisk, field16(EntriesThisDisk));
  StoreLe16(p + kEndTotalEntries, field16(TotalEntries));
  StoreLe32(p + kEndCentralDirSize, field32(CentralDirSize));
  StoreLe32(p + kEndCentralDirOffset, field32(CentralDirOffset));
  StoreLe16(p + kEndCommentLength, ZipCommentLength);
  // Appended to the same buffer, so the whole end of the archive goes out in one write.
  if (ZipCommentLength != 0 && comment_) record += *comment_;
  s.WriteBuffer(record.data(), static_cast<int64_t>(record.size()));
}

uint32_t TEndCentral::EndCentralSize() const {
  // ClassicRecordAt(0) is the size of the ZIP64 record and locator that Write puts first, or 0
  // when none is needed.
  return static_cast<uint32_t>(ClassicRecordAt(0)) + kEndCentralSize + ZipCommentLength;
}

}  // namespace selvane
