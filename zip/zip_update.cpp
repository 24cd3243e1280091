// Updating an existing archive. The run writes a new archive beside the old one: the old
// entries in their order, each copied byte for byte (encrypted data stays encrypted under the
// password it was written with, extra fields and comments come along) or replaced in its place
// by a newer file, then the files new to the archive. Only when the new archive is complete is
// it put in place of the old one (archive_placement.cpp).
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "platform/dos_time.h"
#include "platform/files.h"
#include "zip/errors.h"
#include "zip/valid_date.h"
#include "zip/zip64_extra.h"
#include "zip/zip_format.h"
#include "zip/zipper.h"

namespace selvane {

void TZipper::LoadExisting() {
  OpenZip();
  if (multi_mode_ != mmNone || end_central_.ThisDisk != 0) {
    throw EBadZipFile("Cannot update " + zip_name_ + ": it is part of a volume set");
  }
  // Read through a stream into MakeOutput, the archive is nobody's file here: the host that
  // gives the stream answers for what it reads and places the result.
  if (MakeOutput && ArchiveStream) return;
  // The file whose entries are copied is the one open now, whatever the name leads to later.
  struct stat st {};
  if (::fstat(archive_->Handle(), &st) != 0) {
    throw EFOpenError("Cannot update " + zip_name_ + ": " + std::strerror(errno));
  }
  // The new archive replaces whatever the name holds: through a link it would replace the
  // link and leave the archive that was read as it was.
  if (platform::IsSymlink(zip_name_)) {
    throw EFOpenError("Cannot update " + zip_name_ +
                      ": the name is a symbolic link; name the archive itself");
  }
  run_->have_read = true;
  run_->read_dev = st.st_dev;
  run_->read_ino = st.st_ino;
}

bool TZipper::FileIsNewer(const std::string& line, uint32_t entry_date_time) const {
  const std::optional<uint32_t> file_date =
      platform::FileGetDosDate(platform::ExcludeTrailingSlash(line));
  const uint32_t file_dt = ValidDosDateTime(file_date ? *file_date : platform::NowDosDateTime());
  // The packed value puts the date above the time, so it orders like the moment it names.
  return ValidDosDateTime(entry_date_time) < file_dt;
}

void TZipper::CarryOver() {
  ZipRun& run = *run_;
  if (!entries_) return;

  // The first line that would be stored under each name.
  std::unordered_map<std::string, size_t> line_of;
  for (size_t i = 0; i < FilesList.size(); ++i) line_of.emplace(StoredName(FilesList[i]), i);
  std::vector<bool> consumed(FilesList.size(), false);

  for (int i = 0; i < entries_->Count(); ++i) {
    TZipHeaderInfo& old = *entries_->Entry(i);
    LoadEntryComment(old);
    bool matched = false;
    bool keep = true;
    const auto it = line_of.find(old.FullName());
    if (it != line_of.end() && !consumed[it->second]) {
      const std::string line = FilesList[it->second];
      consumed[it->second] = true;
      matched = true;
      if (ZipAction != zaReplace && !FileIsNewer(line, old.DateTime)) {
        if (Dispose) run.dispose.push_back(line);
      } else {
        if (OnUpdate) OnUpdate(*this, uaReplacing, i);
        // Written here, in the old entry's place. A replacement that ends up not written (its
        // file vanished or cannot be opened since it was gathered, or OnStartZip skipped it)
        // keeps the old entry: an update never loses what the archive held. OnUpdate then
        // tells of the entry kept.
        keep = !ZipAndAdd(line, ListedAt(it->second));
      }
    }
    if (keep) {
      if (matched && OnUpdate) OnUpdate(*this, uaKeeping, i);
      CopyKeptEntry(old);
    }
  }

  std::vector<std::string> remaining;
  std::vector<const struct stat*> remaining_listed;
  for (size_t i = 0; i < FilesList.size(); ++i) {
    if (consumed[i]) continue;
    remaining.push_back(std::move(FilesList[i]));
    remaining_listed.push_back(ListedAt(i));
  }
  FilesList = std::move(remaining);
  run.listed = std::move(remaining_listed);
}

void TZipper::CopyKeptEntry(const TZipHeaderInfo& old) {
  ZipRun& run = *run_;
  TStream& in = *archive_;

  uint8_t fixed[kLocalHeaderSize];
  in.Seek(static_cast<int64_t>(old.RelativeOffset), soFromBeginning);
  in.ReadBuffer(fixed, sizeof fixed);
  if (LoadLe32(fixed) != kLocalHeaderSignature) throw EBadZipFile("Not a valid zip file!");
  const uint16_t name_length = LoadLe16(fixed + kLocalNameLength);
  const uint16_t extra_length = LoadLe16(fixed + kLocalExtraLength);
  in.Seek(name_length, soFromCurrent);
  // The ZIP64 field is built anew for the new header; the rest of the extra field is copied.
  std::vector<uint8_t> local_extra(extra_length);
  in.ReadBuffer(local_extra.data(), extra_length);
  const bool had_zip64 = HasZip64Extra(local_extra);
  local_extra = WithoutZip64Extra(local_extra);
  const int64_t data_start = in.Position();

  uint64_t to_copy = old.CompressedSize;
  if (old.HasDataDescriptor()) {
    // The descriptor after the data may or may not open with its signature; behind a ZIP64
    // local header its sizes are 8 bytes wide.
    uint8_t signature[4] = {};
    in.Seek(data_start + static_cast<int64_t>(to_copy), soFromBeginning);
    const bool has_signature =
        in.Read(signature, 4) == 4 && LoadLe32(signature) == kDataDescriptorSignature;
    const size_t descriptor = had_zip64 ? kZip64DataDescriptorSize : kDataDescriptorSize;
    to_copy += has_signature ? descriptor : descriptor - 4;
    in.Seek(data_start, soFromBeginning);
  }

  std::unique_ptr<TZipHeaderInfo> copy(NewEntry());
  copy->Assign(old);
  copy->LocalExtraFieldLength = static_cast<uint16_t>(local_extra.size());
  // A descriptor with wide sizes stays behind a ZIP64 header, which readers take as its sign.
  copy->LocalZip64 =
      had_zip64 || NeedsZip64(old.CompressedSize) || NeedsZip64(old.UncompressedSize);
  copy->DiskNumberStart = 0;
  CheckArchiveRoom(copy->LocalSize() + to_copy);
  copy->WriteLocal(*run.out);
  if (!local_extra.empty() &&
      run.out->Write(local_extra.data(), static_cast<int64_t>(local_extra.size())) !=
          static_cast<int64_t>(local_extra.size())) {
    throw ENotEnoughRoom("Not enough room to write archive");
  }
  while (to_copy > 0) {
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(to_copy, run.block.size()));
    in.ReadBuffer(run.block.data(), static_cast<int64_t>(piece));
    if (run.out->Write(run.block.data(), static_cast<int64_t>(piece)) !=
        static_cast<int64_t>(piece)) {
      throw ENotEnoughRoom("Not enough room to write archive");
    }
    to_copy -= piece;
    CheckCancel();
  }

  copy->ExtraFieldLength = 0;
  if (old.ExtraFieldLength != 0 || old.CentralNeedsZip64()) {
    // The central extra field follows the old central record's fixed part and name; its length
    // is the record's own (an entry this component wrote counts no ZIP64 field in it).
    uint8_t central[kCentralHeaderSize];
    in.Seek(static_cast<int64_t>(old.CentralOffset), soFromBeginning);
    in.ReadBuffer(central, sizeof central);
    if (LoadLe32(central) != kCentralHeaderSignature) throw EBadZipFile("Not a valid zip file!");
    in.Seek(LoadLe16(central + kCentralNameLength), soFromCurrent);
    std::vector<uint8_t> extra(LoadLe16(central + kCentralExtraLength));
    in.ReadBuffer(extra.data(), static_cast<int64_t>(extra.size()));
    extra = WithoutZip64Extra(extra);
    if (!extra.empty()) {
      copy->ExtraFieldLength = static_cast<uint16_t>(extra.size());
      run.central_extras[copy.get()] = std::move(extra);
    }
  }
  AddEntry(copy.release());
}

}  // namespace selvane
