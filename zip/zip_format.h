// The on-disk vocabulary of a ZIP archive, shared by the reader and the writer: record
// signatures and sizes, field offsets inside the fixed parts of the records, the general
// purpose flag bits and compression method numbers the engine knows, and the little-endian
// load/store helpers every record routine uses. Layouts follow the ZIP application note. Sizes,
// offsets and counts that pass their 32-bit (or 16-bit) fields live in ZIP64 records: the
// extra field 0x0001 and the ZIP64 end record with its locator.
#pragma once

#include <cstddef>
#include <cstdint>

namespace selvane {

// Record signatures as 32-bit values; in the file they read "PK\3\4", "PK\1\2", "PK\5\6" and
// "PK\7\8".
constexpr uint32_t kLocalHeaderSignature = 0x04034B50;
constexpr uint32_t kCentralHeaderSignature = 0x02014B50;
constexpr uint32_t kEndCentralSignature = 0x06054B50;
constexpr uint32_t kDataDescriptorSignature = 0x08074B50;
// "PK\6\6" and "PK\6\7".
constexpr uint32_t kZip64EndCentralSignature = 0x06064B50;
constexpr uint32_t kZip64LocatorSignature = 0x07064B50;

// Fixed parts of the records; names, extra fields and comments follow them.
constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kEndCentralSize = 22;
// A data descriptor with its optional signature: signature, CRC, compressed and
// uncompressed size.
constexpr size_t kDataDescriptorSize = 16;
// The same with 8-byte sizes, after the data of an entry whose local header is ZIP64.
constexpr size_t kZip64DataDescriptorSize = 24;
// The traditional encryption header that opens an encrypted entry's data.
constexpr size_t kEncryptionHeaderSize = 12;

// Length fields are 16 bits wide.
constexpr size_t kMaxNameLength = 0xFFFF;
constexpr size_t kMaxCommentLength = 0xFFFF;
// The end record lies within this many bytes of the end of the file: its fixed part plus the
// longest comment.
constexpr size_t kEndSearchWindow = kEndCentralSize + kMaxCommentLength;
static_assert(kEndSearchWindow == 65557);
// Sizes and offsets of the classic records are 32 bits wide; this value in one of them says
// that the real value is in the ZIP64 extra field or end record. Volume sets are written
// without ZIP64, so nothing in a volume may lie beyond it.
constexpr uint64_t kMaxZipOffset = 0xFFFFFFFFu;
constexpr uint32_t kZip64Mark32 = 0xFFFFFFFFu;
constexpr uint16_t kZip64Mark16 = 0xFFFF;

// The ZIP64 end of central directory record (its fixed part; the size field counts what
// follows it) and the locator just before the classic end record.
constexpr size_t kZip64EndCentralSize = 56;
constexpr size_t kZip64EndRecordSizeField = 4;
constexpr size_t kZip64EndVersionMadeBy = 12;
constexpr size_t kZip64EndVersionNeeded = 14;
constexpr size_t kZip64EndThisDisk = 16;
constexpr size_t kZip64EndCentralStartDisk = 20;
constexpr size_t kZip64EndEntriesThisDisk = 24;
constexpr size_t kZip64EndTotalEntries = 32;
constexpr size_t kZip64EndCentralDirSize = 40;
constexpr size_t kZip64EndCentralDirOffset = 48;
static_assert(kZip64EndCentralDirOffset + 8 == kZip64EndCentralSize);
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kZip64LocatorDisk = 4;
constexpr size_t kZip64LocatorEndOffset = 8;
constexpr size_t kZip64LocatorTotalDisks = 16;
static_assert(kZip64LocatorTotalDisks + 4 == kZip64LocatorSize);
// What a reader needs for ZIP64 records.
constexpr uint16_t kVersion45 = 45;

// The ZIP64 extended information extra field: its id, then, each only where the classic field
// holds the mark, the uncompressed size, the compressed size, the local header offset (8 bytes
// each) and the disk number (4 bytes). A local header carries both sizes.
constexpr uint16_t kExtraZip64 = 0x0001;
constexpr size_t kZip64LocalExtraSize = 4 + 8 + 8;

// Field offsets inside the local file header.
constexpr size_t kLocalVersionNeeded = 4;
constexpr size_t kLocalFlags = 6;
constexpr size_t kLocalMethod = 8;
constexpr size_t kLocalDateTime = 10;
constexpr size_t kLocalCrc = 14;
constexpr size_t kLocalCompressedSize = 18;
constexpr size_t kLocalUncompressedSize = 22;
constexpr size_t kLocalNameLength = 26;
constexpr size_t kLocalExtraLength = 28;
static_assert(kLocalExtraLength + 2 == kLocalHeaderSize);

// Field offsets inside the central directory file header.
constexpr size_t kCentralVersionMadeBy = 4;
constexpr size_t kCentralVersionNeeded = 6;
constexpr size_t kCentralFlags = 8;
constexpr size_t kCentralMethod = 10;
constexpr size_t kCentralDateTime = 12;
constexpr size_t kCentralCrc = 16;
constexpr size_t kCentralCompressedSize = 20;
constexpr size_t kCentralUncompressedSize = 24;
constexpr size_t kCentralNameLength = 28;
constexpr size_t kCentralExtraLength = 30;
constexpr size_t kCentralCommentLength = 32;
constexpr size_t kCentralDiskNumberStart = 34;
constexpr size_t kCentralInternalAttributes = 36;
constexpr size_t kCentralExternalAttributes = 38;
constexpr size_t kCentralRelativeOffset = 42;
static_assert(kCentralRelativeOffset + 4 == kCentralHeaderSize);

// Field offsets inside the end of central directory record.
constexpr size_t kEndThisDisk = 4;
constexpr size_t kEndCentralStartDisk = 6;
constexpr size_t kEndEntriesThisDisk = 8;
constexpr size_t kEndTotalEntries = 10;
constexpr size_t kEndCentralDirSize = 12;
constexpr size_t kEndCentralDirOffset = 16;
constexpr size_t kEndCommentLength = 20;
static_assert(kEndCommentLength + 2 == kEndCentralSize);

// General purpose flag bits.
constexpr uint16_t kFlagEncrypted = 0x0001;        // bit 0: encrypted (method 99: with AES)
constexpr uint16_t kFlagExplode8KWindow = 0x0002;  // bit 1: implode used an 8K dictionary
constexpr uint16_t kFlagExplode3Trees = 0x0004;    // bit 2: implode coded literals with a tree
constexpr uint16_t kFlagDataDescriptor = 0x0008;   // bit 3: CRC and sizes follow the data
constexpr uint16_t kFlagUtf8 = 0x0800;             // bit 11: name and comment are UTF-8

// Compression methods.
constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodShrunk = 1;
constexpr uint16_t kMethodReduced1 = 2;
constexpr uint16_t kMethodReduced2 = 3;
constexpr uint16_t kMethodReduced3 = 4;
constexpr uint16_t kMethodReduced4 = 5;
constexpr uint16_t kMethodImploded = 6;
constexpr uint16_t kMethodTokenized = 7;
constexpr uint16_t kMethodDeflated = 8;
constexpr uint16_t kMethodDeflate64 = 9;
constexpr uint16_t kMethodBzip2 = 12;
// Strong (AES) encryption: the real method is in the entry's AES extra field.
constexpr uint16_t kMethodAes = 99;

// The AES extra field, in the local header and the central record alike: its id and data
// size, then the vendor version (1 AE-1, which keeps the CRC; 2 AE-2, whose CRC field is 0),
// the vendor id "AE", the strength byte and the real compression method.
constexpr uint16_t kExtraAes = 0x9901;
constexpr size_t kExtraHeaderSize = 4;
constexpr size_t kAesExtraDataSize = 7;
constexpr size_t kAesExtraSize = kExtraHeaderSize + kAesExtraDataSize;
constexpr size_t kAesExtraVendorVersion = 4;
constexpr size_t kAesExtraVendorId = 6;
constexpr size_t kAesExtraStrength = 8;
constexpr size_t kAesExtraMethod = 9;
static_assert(kAesExtraMethod + 2 == kAesExtraSize);
constexpr uint16_t kAesVendorAe1 = 1;
constexpr uint16_t kAesVendorAe2 = 2;

// Version fields: the low byte is the version times ten, the high byte of "version made by"
// the host system.
constexpr uint8_t kHostMsDos = 0;
constexpr uint8_t kHostUnix = 3;
constexpr uint8_t kHostOs2Hpfs = 6;
constexpr uint8_t kHostNtfs = 10;
constexpr uint8_t kHostVfat = 14;
constexpr uint16_t kVersion20 = 20;
// What a reader needs for AES-encrypted entries.
constexpr uint16_t kVersion51 = 51;
// What this system writes as "version made by": Unix host, format version 2.0.
constexpr uint16_t kVersionMadeByUnix = (uint16_t{kHostUnix} << 8) | kVersion20;
static_assert(kVersionMadeByUnix == 0x0314);
constexpr uint8_t HostOf(uint16_t version_made_by) {
  return version_made_by >> 8;
}
// Hosts whose file systems separate folders with '\\', so that a '\\' in their stored names
// is a separator; everywhere else it is an ordinary character of a name.
constexpr bool HostUsesBackslash(uint8_t host) {
  return host == kHostMsDos || host == kHostOs2Hpfs || host == kHostNtfs || host == kHostVfat;
}

// External attributes: DOS bits in the low byte, a Unix host's st_mode in the high 16 bits.
constexpr uint32_t kDosReadOnly = 0x01;
constexpr uint32_t kDosHidden = 0x02;
constexpr uint32_t kDosSystem = 0x04;
constexpr uint32_t kDosVolumeLabel = 0x08;
constexpr uint32_t kDosDirectory = 0x10;
constexpr uint32_t kDosArchive = 0x20;
constexpr int kUnixModeShift = 16;

// Little-endian, unaligned field access.
inline uint16_t LoadLe16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t LoadLe32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
inline uint64_t LoadLe64(const uint8_t* p) {
  return uint64_t{LoadLe32(p)} | (uint64_t{LoadLe32(p + 4)} << 32);
}
inline void StoreLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void StoreLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
inline void StoreLe64(uint8_t* p, uint64_t v) {
  StoreLe32(p, static_cast<uint32_t>(v));
  StoreLe32(p + 4, static_cast<uint32_t>(v >> 32));
}

}  // namespace selvane
