// The ZIP64 extended information extra field (id 0x0001): reading the values it holds for the
// classic fields that carry the mark, building it for the fields that need it, and taking it
// out of an extra block that is copied into a new archive, where it is built anew.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace selvane {

// The classic fields of one record and the wide values that replace them.
struct Zip64Fields {
  uint64_t uncompressed = 0;
  uint64_t compressed = 0;
  uint64_t offset = 0;
  uint32_t disk = 0;
};

// Replaces each field of `fields` whose classic value held the mark (uncompressed, compressed
// and offset 0xFFFFFFFF, disk 0xFFFF; a local header has no offset or disk) with its value from
// the first ZIP64 field of `extra`, taken in the order the note gives. A local header's field
// holds both sizes whatever their marks, so there the sizes sit at fixed places when it is long
// enough. A field the extra block lacks keeps its classic value.
void ApplyZip64Extra(std::span<const uint8_t> extra, bool local, Zip64Fields& fields,
                     bool offset_marked, bool disk_marked);

// True when `extra` holds a ZIP64 field.
bool HasZip64Extra(std::span<const uint8_t> extra);

// `extra` without its ZIP64 fields; malformed trailing bytes are kept as they were.
std::vector<uint8_t> WithoutZip64Extra(std::span<const uint8_t> extra);

// The central record's ZIP64 field for the values that do not fit their classic fields; empty
// when all of them fit.
std::vector<uint8_t> MakeCentralZip64Extra(uint64_t uncompressed, uint64_t compressed,
                                           uint64_t offset);
// The local header's ZIP64 field: both sizes.
std::vector<uint8_t> MakeLocalZip64Extra(uint64_t uncompressed, uint64_t compressed);

// True when the value cannot stand in a 32-bit field (the mark itself included).
constexpr bool NeedsZip64(uint64_t value) {
  return value >= 0xFFFFFFFFu;
}

}  // namespace selvane
