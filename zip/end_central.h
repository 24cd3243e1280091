// The end of central directory record: where the directory is, how many entries it holds, and
// the archive comment. Counts, sizes and offsets that pass the classic record's fields live in
// the ZIP64 end record, found through the locator just before the classic one; the fields here
// hold the real values either way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/stream.h"
#include "zip/persistent.h"

namespace selvane {

class TEndCentral : public TPersistent {
 public:
  TEndCentral() { Clear(); }
  const char* ClassName() const override { return "TEndCentral"; }

  uint32_t Signature;
  uint16_t ThisDisk;
  uint16_t CentralStartDisk;
  uint64_t EntriesThisDisk;
  uint64_t TotalEntries;
  uint64_t CentralDirSize;
  uint64_t CentralDirOffset;
  uint16_t ZipCommentLength;  // valid while the comment text is not loaded
  uint64_t ZipCommentOffset;  // file offset of the comment: the record's position + 22
  // The record was read with a ZIP64 end record, or Write writes one.
  bool Zip64;
  bool CommentModified;  // a comment was changed in memory; the owner keeps it

  // The comment text; empty when none is held (see HasCommentText).
  const std::string& ZipComment() const;
  bool HasCommentText() const { return comment_.has_value(); }
  // Stores the text (none for an empty one) and sets ZipCommentLength to its byte length. A
  // text above 65535 bytes raises Exception.
  void SetZipComment(std::string text);

  void Clear();
  // From another TEndCentral: the record's fields, ZipCommentOffset, and a copy of the comment
  // text when the source holds one with a nonzero length.
  void Assign(const TPersistent& source) override;

  // Finds the last end record within the final 65557 bytes of the stream (one read, scanned
  // backwards) and takes its fields; the comment is not read. A ZIP64 locator right before it
  // that leads to a ZIP64 end record (where it says, or right before the locator, for an
  // archive with bytes in front) gives the counts, size and offset instead. True for an empty
  // stream, which is an empty archive. False when the stream is 1 to 21 bytes long, the read comes
  // up short, or no record is there; the fields are then unchanged.
  bool FindEnd(TStream& s);
  // With NeedsZip64, the ZIP64 end record and its locator at the stream's position first; then
  // the 22 bytes (marks in the fields that do not fit), then the comment text when
  // ZipCommentLength is nonzero and a text is held.
  void Write(TStream& s);

  bool HasComment() const { return ZipCommentLength != 0; }
  // A count, size or offset does not fit the classic record.
  bool NeedsZip64() const;
  // What Write writes, ZIP64 records included.
  uint32_t EndCentralSize() const;
  // Where the classic record starts when Write is called at `position`.
  uint64_t ClassicRecordAt(uint64_t position) const;

 private:
  std::optional<std::string> comment_;
};

}  // namespace selvane
