// Updating an existing archive. The run writes a new archive beside the old one: the old
// entries in their order, each copied byte for byte (encrypted data stays encrypted under the
// password it was written with, extra fields and comments come along) or replaced in its place
// by a newer file, then the files new to the archive. Only when the new archive is complete is
// it renamed over the old one, so at every moment one whole archive exists under the name.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "platform/dos_time.h"
#include "platform/files.h"
#include "zip/errors.h"
#include "zip/valid_date.h"
#include "zip/zip_format.h"
#include "zip/zipper.h"

namespace selvane {
namespace {

mode_t CurrentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// Copies a whole file into `to`, created anew (or truncated when it exists and
// `may_exist`). False on any failure.
bool CopyFileContent(const std::string& from, const std::string& to, bool may_exist, mode_t mode,
                     bool commit, bool& created) {
  created = false;
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (may_exist ? 0 : O_EXCL);
  const int out = ::open(to.c_str(), flags, mode);
  if (out < 0) {
    ::close(in);
    return false;
  }
  created = !may_exist;
  std::vector<char> buffer(TZipper::kBlockSize);
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    ssize_t done = 0;
    while (done < n) {
      const ssize_t w = ::write(out, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  if (ok && commit && ::fsync(out) != 0) ok = false;
  if (::close(out) != 0) ok = false;
  ::close(in);
  return ok;
}

}  // namespace

void TZipper::LoadExisting() {
  OpenZip();
  if (multi_mode_ != mmNone || end_central_.ThisDisk != 0) {
    throw EBadZipFile("Cannot update " + zip_name_ + ": it is part of a volume set");
  }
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
        keep = false;
        if (OnUpdate) OnUpdate(*this, uaReplacing, i);
        // Written here, in the old entry's place. A replacement that ends up skipped (it
        // vanished, cannot be opened, or OnStartZip skipped it) leaves no entry: the old one
        // would describe a file the caller meant to replace.
        ZipAndAdd(line);
      }
    }
    if (keep) {
      if (matched && OnUpdate) OnUpdate(*this, uaKeeping, i);
      CopyKeptEntry(old);
    }
  }

  std::vector<std::string> remaining;
  for (size_t i = 0; i < FilesList.size(); ++i) {
    if (!consumed[i]) remaining.push_back(FilesList[i]);
  }
  FilesList = std::move(remaining);
}

void TZipper::CopyKeptEntry(const TZipHeaderInfo& old) {
  ZipRun& run = *run_;
  TStream& in = *archive_;

  uint8_t fixed[kLocalHeaderSize];
  in.Seek(old.RelativeOffset, soFromBeginning);
  in.ReadBuffer(fixed, sizeof fixed);
  if (LoadLe32(fixed) != kLocalHeaderSignature) throw EBadZipFile("Not a valid zip file!");
  const uint16_t name_length = LoadLe16(fixed + kLocalNameLength);
  const uint16_t extra_length = LoadLe16(fixed + kLocalExtraLength);
  in.Seek(name_length, soFromCurrent);
  const int64_t data_start = in.Position();

  uint64_t to_copy = uint64_t{extra_length} + old.CompressedSize;
  if (old.HasDataDescriptor()) {
    // The descriptor after the data may or may not open with its signature.
    uint8_t signature[4] = {};
    in.Seek(data_start + static_cast<int64_t>(to_copy), soFromBeginning);
    const bool has_signature =
        in.Read(signature, 4) == 4 && LoadLe32(signature) == kDataDescriptorSignature;
    to_copy += has_signature ? kDataDescriptorSize : kDataDescriptorSize - 4;
    in.Seek(data_start, soFromBeginning);
  }

  std::unique_ptr<TZipHeaderInfo> copy(NewEntry());
  copy->Assign(old);
  copy->LocalExtraFieldLength = extra_length;
  copy->DiskNumberStart = 0;
  CheckArchiveRoom(copy->LocalSize() + to_copy);
  copy->WriteLocal(*run.out);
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

  if (old.ExtraFieldLength != 0) {
    // The central extra field follows the old central record's fixed part and name.
    uint8_t central[kCentralHeaderSize];
    in.Seek(old.CentralOffset, soFromBeginning);
    in.ReadBuffer(central, sizeof central);
    if (LoadLe32(central) != kCentralHeaderSignature) throw EBadZipFile("Not a valid zip file!");
    in.Seek(LoadLe16(central + kCentralNameLength), soFromCurrent);
    std::vector<uint8_t> extra(old.ExtraFieldLength);
    in.ReadBuffer(extra.data(), static_cast<int64_t>(extra.size()));
    run.central_extras[copy.get()] = std::move(extra);
  }
  AddEntry(copy.release());
}

void TZipper::PutArchiveInPlace() {
  ZipRun& run = *run_;
  struct stat old {};
  const bool had_old = ::stat(zip_name_.c_str(), &old) == 0;
  // An update keeps the old archive's permissions; a new archive gets what creating a file
  // would have given it (the temporary file was made private).
  const mode_t mode = had_old ? (old.st_mode & 07777) : (0666 & ~CurrentUmask());
  ::chmod(run.temp_name.c_str(), mode);
  archive_.reset();
  MoveIntoPlace(run.temp_name, zip_name_, had_old);
}

void TZipper::MoveIntoPlace(const std::string& from, const std::string& to, bool target_existed) {
  ZipRun& run = *run_;
  const std::string folder = platform::ExtractFileDir(to);
  // rename(2) replaces the old archive atomically: there is no moment without one.
  if (platform::RenameFile(from, to)) {
    if (from == run.temp_name) run.temp_name.clear();
    platform::CommitFolder(folder);
    return;
  }
  struct stat st {};
  const mode_t mode = ::stat(from.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0600;
  bool created = false;
  if (CopyFileContent(from, to, target_existed, mode, FlushFilesOnClose, created)) {
    platform::DeleteFile(from);
    if (from == run.temp_name) run.temp_name.clear();
    platform::CommitFolder(folder);
    return;
  }
  if (!target_existed) {
    // No archive existed: leave none, not a partial copy.
    if (created) platform::DeleteFile(to);
    throw EFCreateError("Cannot create " + to + ": " + std::strerror(errno));
  }
  // Neither rename nor copy worked: the new archive is kept under its temporary name so that
  // it is not lost.
  if (from == run.temp_name) run.keep_temp = true;
  ShowMessage("Could not copy from " + from + " -> " + to, "Error", MessageButtons::kOk);
}

}  // namespace selvane
