// One archive entry: the fields of its local file header and of its central directory record
// in one object, with the routines that read and write both records.
//
// Names. In memory the separator is '/' and Directory ends with '/' when it is not empty; a
// directory entry has an empty FileName. Reading takes a name flagged UTF-8 (flag bit 11) as it
// is, converts a name from code page 437 when the OEM flag is on and the name comes from an
// MS-DOS host (a central record's host byte 0; a local header has no host byte, so the flag
// alone decides there), and otherwise keeps the stored bytes. A '\' in a stored name is a
// separator only in a central record from an MS-DOS or Windows host (HostUsesBackslash); on
// any other host, and in a local header, which names no host, it is part of the name, as it is
// on this system, so that "a\b" never becomes "a/b". Writing stores the name as held: a name that
// is well-formed UTF-8 but not ASCII gets flag bit 11, set in Flags itself so that the local and
// central records agree.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/stream.h"
#include "zip/persistent.h"

namespace selvane {

class TZipHeaderInfo : public TPersistent {
 public:
  TZipHeaderInfo() { Clear(); }
  const char* ClassName() const override { return "TZipHeaderInfo"; }

  uint16_t VersionMadeBy;  // 0 after a local header read
  uint16_t VersionNeeded;
  uint16_t Flags;
  uint16_t CompressionMethod;
  uint32_t DateTime;  // DOS date and time, through ValidDosDateTime when read
  uint32_t CRC;
  // Sizes and offsets are the real values: a record's ZIP64 field has been applied on reading
  // and is built on writing wherever a value does not fit its 32-bit field.
  uint64_t CompressedSize;  // counts the encryption header of an encrypted entry
  uint64_t UncompressedSize;
  // The central record's extra field. After a read it is the whole stored field, a ZIP64
  // field included; for writing it counts the caller's bytes only, the ZIP64 field being
  // WriteCentral's own.
  uint16_t ExtraFieldLength;
  uint16_t LocalExtraFieldLength;  // the local header's
  uint16_t FileCommentLength;      // valid while the comment text is not loaded
  uint16_t DiskNumberStart;
  uint16_t InternalAttributes;
  uint32_t ExternalAttributes;
  uint64_t RelativeOffset;  // of the local header in its volume
  uint64_t CentralOffset;   // where the central record was read; 0 otherwise
  bool Selected;
  // For writing: the local header carries a ZIP64 field with both sizes (its classic size
  // fields hold the mark), written by WriteLocal after the name and before the caller's local
  // extra field. Decided before the entry's data is written, since the header is written
  // again over its placeholder. False after a read, whose LocalExtraFieldLength counts all.
  bool LocalZip64 = false;
  // After a local header read: it held a ZIP64 field, so a data descriptor after the data
  // has 8-byte sizes.
  bool LocalHadZip64 = false;
  // Convert names from code page 437 when reading (see above). The record's owner sets it from
  // its OEMConvert setting; Clear and Assign leave it alone.
  bool OEMFlag = false;

  // Byte length of Directory + FileName: the length the write routines store.
  uint16_t FileNameLength() const;
  const std::string& FileName() const { return file_name_; }
  void SetFileName(const std::string& name);
  const std::string& Directory() const { return directory_; }
  // Appends '/' to a non-empty path that lacks it.
  void SetDirectory(const std::string& path);
  // Directory + FileName.
  std::string FullName() const { return directory_ + file_name_; }
  // Length of the name bytes of the record last read or written; after a code page conversion
  // it differs from FileNameLength.
  uint16_t StoredNameLength() const { return stored_name_length_; }

  // The comment text, or nullptr while none is held (FileCommentLength may still be nonzero:
  // comments are loaded on demand).
  const char* FileComment() const { return comment_ ? comment_->c_str() : nullptr; }
  const std::optional<std::string>& FileCommentText() const { return comment_; }
  bool HasCommentText() const { return comment_.has_value(); }
  // Stores a copy and sets FileCommentLength to its byte length; nullptr drops the text and
  // sets 0. A text above 65535 bytes raises Exception.
  void SetFileComment(const char* text);
  void SetFileComment(std::string_view text);

  // Every field to its default, strings emptied, comment dropped.
  void Clear();
  // From another TZipHeaderInfo: every field but the OEM flag, the comment text duplicated when
  // the source holds one with a nonzero length.
  void Assign(const TPersistent& source) override;

  bool HasComment() const { return FileCommentLength != 0; }
  bool Encrypted() const;
  bool HasDataDescriptor() const;
  // The records as WriteLocal and WriteCentral write them, ZIP64 fields included.
  uint32_t LocalSize() const;
  uint32_t CentralSize() const;
  // The central record needs a ZIP64 field for its sizes or offset.
  bool CentralNeedsZip64() const;

  // Reads the central record at the stream's position and leaves the stream at its extra
  // field; a ZIP64 field there replaces the marked sizes, offset and disk number. When the stream
  // ends at or inside the fixed part of a central record and next_volume is given, it is called
  // once: it returns the stream that continues the archive (the caller's archive stream now) or
  // nullptr, and the rest is read from there; the old stream is not touched again. False, with the
  // record unchanged and the position of the stream being read restored, when no complete central
  // record is there.
  bool ReadCentral(TStream& s, const std::function<TStream*()>& next_volume = {});
  // Reads the local header at the stream's position and leaves the stream at its extra field;
  // RelativeOffset becomes that position, and a ZIP64 field replaces marked sizes. False, with the
  // record unchanged and the position restored, when no complete local header is there.
  bool ReadLocal(TStream& s);
  // Writes the central record, then a ZIP64 field when CentralNeedsZip64, then central_extra
  // when ExtraFieldLength is nonzero (it must then hold exactly ExtraFieldLength bytes, or be
  // empty to leave them to the caller), then the comment text when one is held. Raises on
  // short writes.
  void WriteCentral(TStream& s, std::span<const uint8_t> central_extra = {});
  // Sets RelativeOffset to the stream's position and writes the local header, the name and,
  // with LocalZip64, the ZIP64 field; the local extra field, if LocalExtraFieldLength announces
  // one, is the caller's to write. EZipTooLarge when a size needs ZIP64 and LocalZip64 is off.
  void WriteLocal(TStream& s);

 private:
  void SetStoredName(std::string_view raw, bool convert_oem, bool backslash_separates);
  // The name as written; marks Flags when it is UTF-8 beyond ASCII.
  std::string PrepareNameForWrite();

  std::string file_name_;
  std::string directory_;
  std::optional<std::string> comment_;
  uint16_t stored_name_length_ = 0;
};

}  // namespace selvane
