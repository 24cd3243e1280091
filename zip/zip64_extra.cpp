/*
 * Reads, strips and builds the ZIP64 extra field. ForEachField walks the id-size-data layout of an
 * extra block and returns where the well-formed fields end. FindZip64 takes the first ZIP64 field
 * from that walk for reading and testing, while WithoutZip64Extra copies every other field byte
 * for byte. The central builder writes its values in the order the central reader consumes them,
 * and the local one fills the fixed places the local reader reads, so a record built here reads
 * back through ApplyZip64Extra.
 */
#include "zip/zip64_extra.h"

#include <optional>

#include "zip/zip_format.h"

namespace selvane {
namespace {

// Calls visit(id, data) for each well-formed field; stops at a field that runs past the end.
template <typename Visit>
size_t ForEachField(std::span<const uint8_t> extra, Visit visit) {
  size_t at = 0;
  while (at + kExtraHeaderSize <= extra.size()) {
    const uint16_t id = LoadLe16(extra.data() + at);
    const size_t size = LoadLe16(extra.data() + at + 2);
    // A field whose stated size runs past the block stops the walk; the returned position then
    // marks where the unreadable tail begins.
    if (at + kExtraHeaderSize + size > extra.size()) break;
    visit(at, id, extra.subspan(at + kExtraHeaderSize, size));
    at += kExtraHeaderSize + size;
  }
  return at;
}

std::optional<std::span<const uint8_t>> FindZip64(std::span<const uint8_t> extra) {
  std::optional<std::span<const uint8_t>> found;
  ForEachField(extra, [&](size_t, uint16_t id, std::span<const uint8_t> data) {
    // Only the first ZIP64 field counts; later ones are ignored.
    if (id == kExtraZip64 && !found) found = data;
  });
  return found;
}

}  // namespace

void ApplyZip64Extra(std::span<const uint8_t> extra, bool local, Zip64Fields& fields,
                     bool offset_marked, bool disk_marked) {
  const auto data = FindZip64(extra);
  if (!data) return;
  const bool uncompressed_marked = fields.uncompressed == kZip64Mark32;
  const bool compressed_marked = fields.compressed == kZip64Mark32;
  if (local && data->size() >= 16) {
    if (uncompressed_marked) fields.uncompressed = LoadLe64(data->data());
    if (compressed_marked) fields.compressed = LoadLe64(data->data() + 8);
    return;
  }
  // Otherwise each marked field takes the next 8 bytes, so unmarked fields use no room. Example: a
  // central record with only the compressed size marked reads it from data bytes 0 to 7.
  size_t at = 0;
  auto take64 = [&](bool marked, uint64_t& value) {
    if (!marked || at + 8 > data->size()) return;
    value = LoadLe64(data->data() + at);
    at += 8;
  };
  take64(uncompressed_marked, fields.uncompressed);
  take64(compressed_marked, fields.compressed);
  if (local) return;
  take64(offset_marked, fields.offset);
  // The disk number is 4 bytes wide here, unlike its 2-byte classic field.
  if (disk_marked && at + 4 <= data->size()) fields.disk = LoadLe32(data->data() + at);
}

bool HasZip64Extra(std::span<const uint8_t> extra) {
  return FindZip64(extra).has_value();
}

std::vector<uint8_t> WithoutZip64Extra(std::span<const uint8_t> extra) {
  std::vector<uint8_t> kept;
  const size_t end = ForEachField(extra, [&](size_t at, uint16_t id, std::span<const uint8_t> d) {
    if (id == kExtraZip64) return;
    kept.insert(kept.end(), extra.begin() + static_cast<std::ptrdiff_t>(at),
                extra.begin() + static_cast<std::ptrdiff_t>(at + kExtraHeaderSize + d.size()));
  });
  kept.insert(kept.end(), extra.begin() + static_cast<std::ptrdiff_t>(end), extra.end());
  return kept;
}

std::vector<uint8_t> MakeCentralZip64Extra(uint64_t uncompressed, uint64_t compressed,
                                           uint64_t offset) {
  std::vector<uint8_t> field(kExtraHeaderSize);
  auto put = [&](uint64_t value) {
    // NeedsZip64 counts 0xFFFFFFFF itself, so a value equal to the mark is stored here and its
    // classic field reads as marked.
    if (!NeedsZip64(value)) return;
    uint8_t bytes[8];
    StoreLe64(bytes, value);
    field.insert(field.end(), bytes, bytes + 8);
  };
  put(uncompressed);
  put(compressed);
  put(offset);
  // When nothing needs a wide value the result is empty rather than a field with no data.
  if (field.size() == kExtraHeaderSize) return {};
  StoreLe16(field.data(), kExtraZip64);
  StoreLe16(field.data() + 2, static_cast<uint16_t>(field.size() - kExtraHeaderSize));
  return field;
}

std::vector<uint8_t> MakeLocalZip64Extra(uint64_t uncompressed, uint64_t compressed) {
  std::vector<uint8_t> field(kZip64LocalExtraSize);
  StoreLe16(field.data(), kExtraZip64);
  StoreLe16(field.data() + 2, 16);
  StoreLe64(field.data() + 4, uncompressed);
  StoreLe64(field.data() + 12, compressed);
  return field;
}

}  // namespace selvane
