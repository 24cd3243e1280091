/*
 * Reads and writes the ZIP central directory and local header records of one entry, keeping the
 * stored name split into a directory part ending in '/' and a file name. ReadCentral and ReadLocal
 * parse the fixed header and then the name, and widen the sizes, offset and disk from a Zip64
 * extra field. They peek at that extra field and leave the stream at its start. On a short or
 * wrong record they seek back and return false, so nothing past the header is consumed. WriteLocal
 * and WriteCentral check limits first, then take the name from PrepareNameForWrite, build the
 * whole record in memory and write it in one call. ReadCentral can finish a header split across
 * volumes through its callback.
 */
#include "zip/header_info.h"

#include <algorithm>
#include <cstring>

#include "platform/codepage.h"
#include "zip/errors.h"
#include "zip/valid_date.h"
#include "zip/zip64_extra.h"
#include "zip/zip_format.h"

namespace selvane {
namespace {

// How many of the bytes read so far can still be the start of the signature.
bool StartsWithSignature(const uint8_t* data, int64_t got, uint32_t signature) {
  // Only the min(got, 4) bytes read so far are compared, so a partial read that matches the
  // signature's first bytes counts as a start; with got 0 nothing is compared and the result is
  // true.
  uint8_t expected[4];
  StoreLe32(expected, signature);
  return got >= 4 ? std::memcmp(data, expected, 4) == 0
                  : std::memcmp(data, expected, static_cast<size_t>(got)) == 0;
}

// Reads up to count bytes; a failed read counts as nothing read.
int64_t ReadSome(TStream& s, void* buffer, int64_t count) {
  // Clamped at zero so callers can add the result to counts and offsets, and compare it with the
  // expected size, without a negative value slipping through.
  return std::max<int64_t>(s.Read(buffer, count), 0);
}

}  // namespace

uint16_t TZipHeaderInfo::FileNameLength() const {
  // The two parts are capped at kMaxNameLength before the narrowing cast; PrepareNameForWrite
  // throws on longer names, so only sizes reported before a write can see the cap.
  return static_cast<uint16_t>(std::min(directory_.size() + file_name_.size(), kMaxNameLength));
}

void TZipHeaderInfo::SetFileName(const std::string& name) {
  if (name != file_name_) file_name_ = name;
}

void TZipHeaderInfo::SetDirectory(const std::string& path) {
  // A missing trailing slash is added once through the recursive call, so "docs" is stored as
  // "docs/"; an empty path stays empty and names the top.
  if (!path.empty() && path.back() != '/') {
    SetDirectory(path + '/');
  } else if (path != directory_) {
    directory_ = path;
  }
}

void TZipHeaderInfo::SetFileComment(const char* text) {
  // A null text drops both the text and its announced length, unlike an empty view, which stores
  // an empty string.
  if (text == nullptr) {
    comment_.reset();
    FileCommentLength = 0;
  } else {
    SetFileComment(std::string_view(text));
  }
}

void TZipHeaderInfo::SetFileComment(std::string_view text) {
  // Checked before anything changes, so a throw leaves the previous comment and length as they
  // were.
  if (text.size() > kMaxCommentLength) throw Exception("File comment too long");
  comment_ = std::string(text);
  FileCommentLength = static_cast<uint16_t>(text.size());
}

void TZipHeaderInfo::Clear() {
  VersionMadeBy = kVersion20;
  VersionNeeded = kVersion20;
  Flags = 0;
  CompressionMethod = kMethodDeflated;
  DateTime = 0;
  CRC = 0xFFFFFFFF;
  CompressedSize = 0;
  UncompressedSize = 0;
  ExtraFieldLength = 0;
  LocalExtraFieldLength = 0;
  FileCommentLength = 0;
  DiskNumberStart = 0;
  InternalAttributes = 1;
  ExternalAttributes = kDosArchive;
  RelativeOffset = 0;
  CentralOffset = 0;
  Selected = false;
  LocalZip64 = false;
  LocalHadZip64 = false;
  file_name_.clear();
  directory_.clear();
  comment_.reset();
  stored_name_length_ = 0;
}

void TZipHeaderInfo::Assign(const TPersistent& source) {
  // Other types go to the base class, and self-assignment returns before any field is touched.
  const auto* other = dynamic_cast<const TZipHeaderInfo*>(&source);
  if (other == nullptr) return TPersistent::Assign(source);
  if (other == this) return;
  VersionMadeBy = other->VersionMadeBy;
  VersionNeeded = other->VersionNeeded;
  Flags = other->Flags;
  CompressionMethod = other->CompressionMethod;
  DateTime = other->DateTime;
  CRC = other->CRC;
  CompressedSize = other->CompressedSize;
  UncompressedSize = other->UncompressedSize;
  ExtraFieldLength = other->ExtraFieldLength;
  LocalExtraFieldLength = other->LocalExtraFieldLength;
  FileCommentLength = other->FileCommentLength;
  DiskNumberStart = other->DiskNumberStart;
  InternalAttributes = other->InternalAttributes;
  ExternalAttributes = other->ExternalAttributes;
  RelativeOffset = other->RelativeOffset;
  CentralOffset = other->CentralOffset;
  Selected = other->Selected;
  LocalZip64 = other->LocalZip64;
  LocalHadZip64 = other->LocalHadZip64;
  // Both parts pass through their setters, so the directory gets its trailing slash even if the
  // source's lacked one.
  SetFileName(other->file_name_);
  SetDirectory(other->directory_);
  stored_name_length_ = other->stored_name_length_;
  // The text is copied only when the source announces a length and holds text; otherwise it is
  // dropped, so a copy keeps the source's pairing of length and text.
  if (other->FileCommentLength != 0 && other->comment_) {
    comment_ = other->comment_;
  } else {
    comment_.reset();
  }
}

bool TZipHeaderInfo::Encrypted() const {
  return (Flags & kFlagEncrypted) != 0;
}
bool TZipHeaderInfo::HasDataDescriptor() const {
  return (Flags & kFlagDataDescriptor) != 0;
}

uint32_t TZipHeaderInfo::LocalSize() const {
  // The same parts, in the same order, that WriteLocal announces for the header, the name and both
  // extra fields.
  return kLocalHeaderSize + FileNameLength() + LocalExtraFieldLength +
         (LocalZip64 ? kZip64LocalExtraSize : 0);
}

bool TZipHeaderInfo::CentralNeedsZip64() const {
  return NeedsZip64(UncompressedSize) || NeedsZip64(CompressedSize) || NeedsZip64(RelativeOffset);
}

uint32_t TZipHeaderInfo::CentralSize() const {
  // The Zip64 extra is built only to take its size, so the result matches what WriteCentral adds
  // for the same sizes and offset.
  const size_t zip64 =
      MakeCentralZip64Extra(UncompressedSize, CompressedSize, RelativeOffset).size();
  return static_cast<uint32_t>(kCentralHeaderSize + FileNameLength() + ExtraFieldLength + zip64 +
                               FileCommentLength);
}

namespace {

// Reads the extra field that follows the name, where a marked field sends the reader, and
// returns the stream to the start of it.
std::vector<uint8_t> PeekExtra(TStream& s, uint16_t length) {
  std::vector<uint8_t> extra(length);
  const int64_t got = ReadSome(s, extra.data(), length);
  // Seeking back by what was actually read returns the stream to the extra field's start even
  // after a short read, which then gives a shorter vector instead of a failure.
  s.Seek(-got, soFromCurrent);
  extra.resize(static_cast<size_t>(got));
  return extra;
}

}  // namespace

void TZipHeaderInfo::SetStoredName(std::string_view raw, bool convert_oem,
                                   bool backslash_separates) {
  // The last '/' splits the name after any conversion: "a/b/c.txt" gives directory "a/b/" and name
  // "c.txt", while "a/b/" gives an empty file name.
  std::string name = convert_oem ? platform::OemToAnsi(raw) : std::string(raw);
  if (backslash_separates) std::replace(name.begin(), name.end(), '\\', '/');
  const size_t slash = name.rfind('/');
  if (slash == std::string::npos) {
    SetDirectory(std::string());
    SetFileName(name);
  } else {
    SetFileName(name.substr(slash + 1));
    SetDirectory(name.substr(0, slash + 1));
  }
  // The raw byte count is kept, since OEM conversion can change the name's length.
  stored_name_length_ = static_cast<uint16_t>(raw.size());
}

bool TZipHeaderInfo::ReadCentral(TStream& s, const std::function<TStream*()>& next_volume) {
  TStream* in = &s;
  const int64_t record_start = s.Position();
  int64_t start = record_start;
  uint8_t h[kCentralHeaderSize];
  // A header cut short at the end of a volume may go on in the next one, but only when a callback
  // is given and the bytes read so far can begin the signature.
  int64_t got = ReadSome(s, h, kCentralHeaderSize);
  if (got < static_cast<int64_t>(kCentralHeaderSize) && next_volume &&
      StartsWithSignature(h, got, kCentralHeaderSignature)) {
    TStream* next = next_volume();
    if (next == nullptr) {
      // With no next volume, the first stream is put back where the record began.
      s.Seek(start, soFromBeginning);
      return false;
    }
    // The caller has moved on to the next volume; the old stream may be gone.
    in = next;
    // From here on, failures seek the new stream to where reading resumed. CentralOffset still
    // records the position in the first stream.
    start = next->Position();
    got += ReadSome(*next, h + got, kCentralHeaderSize - got);
  }
  if (got != static_cast<int64_t>(kCentralHeaderSize) || LoadLe32(h) != kCentralHeaderSignature) {
    in->Seek(start, soFromBeginning);
    return false;
  }
  const uint16_t name_length = LoadLe16(h + kCentralNameLength);
  std::string raw(name_length, '\0');
  if (ReadSome(*in, raw.data(), name_length) != name_length) {
    in->Seek(start, soFromBeginning);
    return false;
  }

  VersionMadeBy = LoadLe16(h + kCentralVersionMadeBy);
  VersionNeeded = LoadLe16(h + kCentralVersionNeeded);
  Flags = LoadLe16(h + kCentralFlags);
  CompressionMethod = LoadLe16(h + kCentralMethod);
  DateTime = ValidDosDateTime(LoadLe32(h + kCentralDateTime));
  CRC = LoadLe32(h + kCentralCrc);
  CompressedSize = LoadLe32(h + kCentralCompressedSize);
  UncompressedSize = LoadLe32(h + kCentralUncompressedSize);
  ExtraFieldLength = LoadLe16(h + kCentralExtraLength);
  FileCommentLength = LoadLe16(h + kCentralCommentLength);
  DiskNumberStart = LoadLe16(h + kCentralDiskNumberStart);
  InternalAttributes = LoadLe16(h + kCentralInternalAttributes);
  ExternalAttributes = LoadLe32(h + kCentralExternalAttributes);
  RelativeOffset = LoadLe32(h + kCentralRelativeOffset);
  CentralOffset = static_cast<uint64_t>(record_start);
  LocalZip64 = false;
  LocalHadZip64 = false;
  // Only fields holding the 32-bit or 16-bit mark are looked up in the Zip64 extra. The disk
  // number is clamped back to the 16-bit mark when the wide value does not fit.
  const bool offset_marked = RelativeOffset == kZip64Mark32;
  const bool disk_marked = DiskNumberStart == kZip64Mark16;
  if (ExtraFieldLength != 0 && (CompressedSize == kZip64Mark32 ||
                                UncompressedSize == kZip64Mark32 || offset_marked || disk_marked)) {
    Zip64Fields wide{UncompressedSize, CompressedSize, RelativeOffset, DiskNumberStart};
    ApplyZip64Extra(PeekExtra(*in, ExtraFieldLength), false, wide, offset_marked, disk_marked);
    UncompressedSize = wide.uncompressed;
    CompressedSize = wide.compressed;
    RelativeOffset = wide.offset;
    DiskNumberStart = static_cast<uint16_t>(std::min<uint32_t>(wide.disk, kZip64Mark16));
  }
  comment_.reset();
  Selected = false;
  // OEM conversion applies only when OEMFlag is set, the UTF-8 flag is clear and the host byte
  // names MS-DOS; '\\' becomes a separator only for hosts that use it.
  SetStoredName(raw, OEMFlag && (Flags & kFlagUtf8) == 0 && HostOf(VersionMadeBy) == kHostMsDos,
                HostUsesBackslash(HostOf(VersionMadeBy)));
  return true;
}

bool TZipHeaderInfo::ReadLocal(TStream& s) {
  const int64_t start = s.Position();
  uint8_t h[kLocalHeaderSize];
  if (ReadSome(s, h, kLocalHeaderSize) != static_cast<int64_t>(kLocalHeaderSize) ||
      LoadLe32(h) != kLocalHeaderSignature) {
    s.Seek(start, soFromBeginning);
    return false;
  }
  const uint16_t name_length = LoadLe16(h + kLocalNameLength);
  std::string raw(name_length, '\0');
  if (ReadSome(s, raw.data(), name_length) != name_length) {
    s.Seek(start, soFromBeginning);
    return false;
  }

  // A local header has no host, comment, disk or attributes, so those fields are zeroed; its
  // offset is where the header itself starts.
  VersionMadeBy = 0;
  VersionNeeded = LoadLe16(h + kLocalVersionNeeded);
  Flags = LoadLe16(h + kLocalFlags);
  CompressionMethod = LoadLe16(h + kLocalMethod);
  DateTime = ValidDosDateTime(LoadLe32(h + kLocalDateTime));
  CRC = LoadLe32(h + kLocalCrc);
  CompressedSize = LoadLe32(h + kLocalCompressedSize);
  UncompressedSize = LoadLe32(h + kLocalUncompressedSize);
  LocalExtraFieldLength = LoadLe16(h + kLocalExtraLength);
  FileCommentLength = 0;
  DiskNumberStart = 0;
  InternalAttributes = 0;
  ExternalAttributes = 0;
  RelativeOffset = static_cast<uint64_t>(start);
  CentralOffset = 0;
  LocalZip64 = false;
  LocalHadZip64 = false;
  if (LocalExtraFieldLength != 0) {
    const std::vector<uint8_t> extra = PeekExtra(s, LocalExtraFieldLength);
    // Zip64 widening here covers only the two sizes, since a local header carries no offset or
    // disk.
    LocalHadZip64 = HasZip64Extra(extra);
    if (LocalHadZip64) {
      Zip64Fields wide{UncompressedSize, CompressedSize, 0, 0};
      ApplyZip64Extra(extra, true, wide, false, false);
      UncompressedSize = wide.uncompressed;
      CompressedSize = wide.compressed;
    }
  }
  comment_.reset();
  Selected = false;
  // Without a host byte nothing says that a '\\' was meant as a separator; kept, it can
  // never merge two names into one.
  SetStoredName(raw, OEMFlag && (Flags & kFlagUtf8) == 0, false);
  return true;
}

std::string TZipHeaderInfo::PrepareNameForWrite() {
  std::string name = FullName();
  if (name.size() > kMaxNameLength) throw Exception("File name too long");
  // The UTF-8 flag is set only for non-ASCII names that are valid UTF-8; it is never cleared here,
  // so a flag read from an archive stays.
  if (!platform::IsAscii(name) && platform::IsUtf8(name)) Flags |= kFlagUtf8;
  stored_name_length_ = static_cast<uint16_t>(name.size());
  return name;
}

void TZipHeaderInfo::WriteLocal(TStream& s) {
  const int64_t position = s.Position();
  // Both checks come before the name is prepared and before RelativeOffset moves, so a throw
  // leaves the entry unchanged.
  if (!LocalZip64 && (NeedsZip64(CompressedSize) || NeedsZip64(UncompressedSize))) {
    throw EZipTooLarge(FullName() + ": a size of 4 GiB or more has no room in its local header");
  }
  if (LocalExtraFieldLength + (LocalZip64 ? kZip64LocalExtraSize : 0) > 0xFFFF) {
    throw Exception("Extra field too long");
  }
  const std::string name = PrepareNameForWrite();
  RelativeOffset = static_cast<uint64_t>(position);

  std::string record(kLocalHeaderSize, '\0');
  auto* h = reinterpret_cast<uint8_t*>(record.data());
  StoreLe32(h, kLocalHeaderSignature);
  // Writing a Zip64 extra raises the version needed to at least 4.5; without one the stored value
  // is kept as is.
  StoreLe16(h + kLocalVersionNeeded,
            LocalZip64 ? std::max(VersionNeeded, kVersion45) : VersionNeeded);
  StoreLe16(h + kLocalFlags, Flags);
  StoreLe16(h + kLocalMethod, CompressionMethod);
  StoreLe32(h + kLocalDateTime, DateTime);
  StoreLe32(h + kLocalCrc, CRC);
  // With LocalZip64 both size fields carry the mark and the real sizes follow in the Zip64 extra
  // appended after the name.
  StoreLe32(h + kLocalCompressedSize,
            LocalZip64 ? kZip64Mark32 : static_cast<uint32_t>(CompressedSize));
  StoreLe32(h + kLocalUncompressedSize,
            LocalZip64 ? kZip64Mark32 : static_cast<uint32_t>(UncompressedSize));
  StoreLe16(h + kLocalNameLength, static_cast<uint16_t>(name.size()));
  StoreLe16(h + kLocalExtraLength,
            static_cast<uint16_t>(LocalExtraFieldLength + (LocalZip64 ? kZip64LocalExtraSize : 0)));
  record += name;
  if (LocalZip64) {
    const std::vector<uint8_t> zip64 = MakeLocalZip64Extra(UncompressedSize, CompressedSize);
    record.append(reinterpret_cast<const char*>(zip64.data()), zip64.size());
  }
  s.WriteBuffer(record.data(), static_cast<int64_t>(record.size()));
}

void TZipHeaderInfo::WriteCentral(TStream& s, std::span<const uint8_t> central_extra) {
  // A supplied extra field must be exactly ExtraFieldLength bytes long.
  if (ExtraFieldLength != 0 && !central_extra.empty() && central_extra.size() != ExtraFieldLength) {
    throw Exception("Extra field does not match its length");
  }
  const std::string name = PrepareNameForWrite();
  const std::vector<uint8_t> zip64 =
      MakeCentralZip64Extra(UncompressedSize, CompressedSize, RelativeOffset);
  if (ExtraFieldLength + zip64.size() > 0xFFFF) throw Exception("Extra field too long");
  // Any value that needs 64 bits is written as the mark, which is also when MakeCentralZip64Extra
  // carries it.
  auto field32 = [](uint64_t value) {
    return NeedsZip64(value) ? kZip64Mark32 : static_cast<uint32_t>(value);
  };

  std::string record(kCentralHeaderSize, '\0');
  auto* h = reinterpret_cast<uint8_t*>(record.data());
  StoreLe32(h, kCentralHeaderSignature);
  StoreLe16(h + kCentralVersionMadeBy, VersionMadeBy);
  // A non-empty Zip64 extra raises the version needed to at least 4.5.
  StoreLe16(h + kCentralVersionNeeded,
            zip64.empty() ? VersionNeeded : std::max(VersionNeeded, kVersion45));
  StoreLe16(h + kCentralFlags, Flags);
  StoreLe16(h + kCentralMethod, CompressionMethod);
  StoreLe32(h + kCentralDateTime, DateTime);
  StoreLe32(h + kCentralCrc, CRC);
  StoreLe32(h + kCentralCompressedSize, field32(CompressedSize));
  StoreLe32(h + kCentralUncompressedSize, field32(UncompressedSize));
  StoreLe16(h + kCentralNameLength, static_cast<uint16_t>(name.size()));
  StoreLe16(h + kCentralExtraLength, static_cast<uint16_t>(ExtraFieldLength + zip64.size()));
  StoreLe16(h + kCentralCommentLength, FileCommentLength);
  StoreLe16(h + kCentralDiskNumberStart, DiskNumberStart);
  StoreLe16(h + kCentralInternalAttributes, InternalAttributes);
  StoreLe32(h + kCentralExternalAttributes, ExternalAttributes);
  StoreLe32(h + kCentralRelativeOffset, field32(RelativeOffset));
  record += name;
  // The Zip64 field is placed right after the name, ahead of the caller's extra bytes, and both
  // count toward the announced extra length.
  record.append(reinterpret_cast<const char*>(zip64.data()), zip64.size());
  if (ExtraFieldLength != 0) {
    record.append(reinterpret_cast<const char*>(central_extra.data()), central_extra.size());
  }
  if (FileCommentLength != 0 && comment_) {
    // Exactly the announced length, so that the directory stays parseable even if the length
    // was changed without the text.
    std::string comment = comment_->substr(0, FileCommentLength);
    comment.resize(FileCommentLength, '\0');
    record += comment;
  }
  s.WriteBuffer(record.data(), static_cast<int64_t>(record.size()));
}

}  // namespace selvane
