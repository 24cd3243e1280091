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
  uint32_t CompressedSize;  // counts the encryption header of an encrypted entry
  uint32_t UncompressedSize;
  uint16_t ExtraFieldLength;       // the central record's
  uint16_t LocalExtraFieldLength;  // the local header's
  uint16_t FileCommentLength;      // valid while the comment text is not loaded
  uint16_t DiskNumberStart;
  uint16_t InternalAttributes;
  uint32_t ExternalAttributes;
  uint32_t RelativeOffset;  // of the local header in its volume
  uint32_t CentralOffset;   // where the central record was read; 0 otherwise
  bool Selected;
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
  uint32_t LocalSize() const;
  uint32_t CentralSize() const;

  // Reads the central record at the stream's position and leaves the stream at its extra
  // field. When the stream ends at or inside the fixed part of a central record and
  // next_volume is given, it is called once: it returns the stream that continues the archive
  // (the caller's archive stream now) or nullptr, and the rest is read from there; the old
  // stream is not touched again. False, with the record unchanged and the position of the
  // stream being read restored, when no complete central record is there.
  bool ReadCentral(TStream& s, const std::function<TStream*()>& next_volume = {});
  // Reads the local header at the stream's position and leaves the stream at its extra field;
  // RelativeOffset becomes that position. False, with the record unchanged and the position
  // restored, when no complete local header is there.
  bool ReadLocal(TStream& s);
  // Writes the central record, then central_extra when ExtraFieldLength is nonzero (it must
  // then hold exactly ExtraFieldLength bytes, or be empty to leave them to the caller), then
  // the comment text when one is held. Raises on short writes.
  void WriteCentral(TStream& s, std::span<const uint8_t> central_extra = {});
  // Sets RelativeOffset to the stream's position and writes the local header and the name; the
  // local extra field, if LocalExtraFieldLength announces one, is the caller's to write.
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
