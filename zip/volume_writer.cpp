// Writing an archive as a set of volumes. Each entry's data (encrypted when a password is set)
// first goes to a spool file, since its local header must be final before it is placed and the
// header may have to go on the next volume; the header is then written at the end of the
// current volume and the spooled data copied after it, continuing on the next volumes as they
// fill. Local headers, central headers and the end record are never split between volumes.
//
// mmBlocks volumes are written under temporary names beside the archive and take their names,
// the archive's with the extension .001, .002, ..., only when the whole set is complete (a set
// of one volume takes the archive's own name). mmSpan volumes live on separate media: each is
// renamed into place as soon as it is full, before the next medium is asked for through
// OnGetNextDisk.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/files.h"
#include "zip/errors.h"
#include "zip/percent.h"
#include "zip/zip_format.h"
#include "zip/zipper.h"

namespace selvane {
namespace {

// The reader numbers volumes with three digits and refuses disk numbers above 999.
constexpr int kMaxVolumes = 999;
// Asking again for a medium that is still the one just written ends the run after this many
// answers, so a handler that never changes its answer cannot loop forever.
constexpr int kMaxDiskRequests = 10;

int PercentOf(int64_t value, int64_t total) {
  if (total <= 0 || value <= 0) return 0;
  return RoundPercent(static_cast<uint64_t>(value), static_cast<uint64_t>(total));
}

}  // namespace

std::string TZipper::VolumeName(int index) const {
  return platform::ChangeFileExt(zip_name_, Format(".%03d", index + 1));
}

void TZipper::StartVolumes() {
  ZipRun& run = *run_;
  TMultiZipInfo& info = multi_zip_info_;
  if (info.MultiMode == mmBlocks && (info.FirstBlockSize <= 0 || info.BlockSize <= 0)) {
    throw ENotEnoughRoom("Not enough room to write archive");
  }
  if (info.SaveZipInfoOnFirstDisk) {
    // Room for the directory copy beside the first volume.
    info.SaveOnFirstDisk += static_cast<int64_t>(FilesList.size()) * (store_paths_ ? 83 : 58) +
                            kEndCentralSize + run.end.ZipCommentLength + 2048;
  }
  std::string folder;
  if (!TempPath.empty() && platform::DirectoryExists(TempPath)) {
    folder = TempPath;
  } else if (info.MultiMode == mmBlocks) {
    folder = platform::ExtractFileDir(zip_name_);
  } else {
    folder = platform::TempFolder();
  }
  const int spool = platform::CreateTempFile(folder, kTempPrefix, run.spool_name);
  if (spool < 0) {
    throw EFCreateError("Cannot create a temporary file in " + (folder.empty() ? "." : folder) +
                        ": " + std::strerror(errno));
  }
  run.spool = std::make_unique<TArchiveOutput>(spool, run.spool_name, kOutputBufferSize);
  run.data_out = run.spool.get();
  run.volume = 0;
  run.span_name = zip_name_;
  OpenVolumeOutput();
}

void TZipper::OpenVolumeOutput() {
  ZipRun& run = *run_;
  const TMultiZipInfo& info = multi_zip_info_;
  const std::string final_name =
      info.MultiMode == mmBlocks ? VolumeName(run.volume) : run.span_name;
  const std::string folder = platform::ExtractFileDir(final_name);
  std::string temp;
  const int fd = platform::CreateTempFile(folder, kTempPrefix, temp);
  if (fd < 0) {
    throw EFCreateError("Cannot create " + final_name + ": " + std::strerror(errno));
  }
  run.volume_temps.push_back(temp);
  run.volume_finals.push_back(final_name);
  run.out = std::make_unique<TArchiveOutput>(fd, temp, kOutputBufferSize);
  if (info.MultiMode == mmBlocks) {
    run.capacity = run.volume == 0 ? info.FirstBlockSize : info.BlockSize;
  } else {
    const std::optional<uint64_t> free_space = platform::FreeSpace(folder);
    if (!free_space) throw ENotEnoughRoom("Not enough room to write archive");
    run.capacity = static_cast<int64_t>(std::min<uint64_t>(*free_space, INT64_MAX)) -
                   (run.volume == 0 ? info.SaveOnFirstDisk : 0);
  }
  run.entries_this_volume = 0;
}

int64_t TZipper::RoomLeft() {
  return run_->capacity - run_->out->Position();
}

void TZipper::FinishVolume() {
  ZipRun& run = *run_;
  const int64_t end = run.out->Position();
  if (!run.out->TruncateHere()) throw EWriteError("Stream write error");
  ApplyArchiveMode(run.out->Handle(), platform::NewFileMode());
  // Every volume is on disk before it takes its name.
  run.out->Commit();
  run.volumes_bytes += end;
  if (multi_zip_info_.MultiMode == mmSpan) {
    // The medium may be taken away once the next one is asked for: name the volume now.
    std::string& temp = run.volume_temps.back();
    const std::string& final_name = run.volume_finals.back();
    if (!platform::RenameFile(temp, final_name)) {
      throw EFCreateError("Cannot create " + final_name + ": " + std::strerror(errno));
    }
    temp.clear();
    CommitArchiveFolder(final_name);
    struct stat st {};
    if (::stat(final_name.c_str(), &st) == 0)
      run.finished_volumes.emplace_back(st.st_dev, st.st_ino);
  }
}

void TZipper::NextVolume() {
  ZipRun& run = *run_;
  if (run.volume + 1 >= kMaxVolumes) {
    throw EZipTooLarge("A volume set holds at most 999 volumes");
  }
  FinishVolume();
  run.out.reset();
  if (multi_zip_info_.MultiMode == mmSpan) {
    const int next_disk = run.volume + 2;
    std::string name = run.span_name;
    for (int ask = 0;; ++ask) {
      if (ask >= kMaxDiskRequests) throw EUserCanceled("User canceled Zip operation");
      std::string proposed = name;
      if (OnGetNextDisk) {
        OnGetNextDisk(*this, next_disk, proposed);
      } else if (ShowMessage(
                     "Please insert disk " + std::to_string(next_disk) + " of the multi-disk set.",
                     "", MessageButtons::kOkCancel) != MessageResult::kOk) {
        proposed.clear();
      }
      if (proposed.empty()) throw EUserCanceled("User canceled Zip operation");
      // A name that still leads to a volume of this set means the medium was not changed:
      // writing there would destroy that volume.
      struct stat st {};
      const bool written =
          ::stat(proposed.c_str(), &st) == 0 &&
          std::find(run.finished_volumes.begin(), run.finished_volumes.end(),
                    std::make_pair(st.st_dev, st.st_ino)) != run.finished_volumes.end();
      if (!written) {
        name = proposed;
        break;
      }
    }
    if (platform::FileExists(name)) platform::DeleteFile(name);
    ++run.volume;
    run.span_name = name;
    if (OnPrepareNextDisk) OnPrepareNextDisk(*this, run.volume + 1);
  } else {
    ++run.volume;
  }
  OpenVolumeOutput();
}

void TZipper::PlaceRecord(uint32_t size, bool allow_equal) {
  // A local header must leave room for data after it ("not smaller than the room left" moves
  // on); central headers and the end record may fill a volume exactly.
  auto fits = [&]() {
    const int64_t room = RoomLeft();
    return allow_equal ? static_cast<int64_t>(size) < room : static_cast<int64_t>(size) <= room;
  };
  if (!fits()) {
    NextVolume();
    if (!fits()) throw ENotEnoughRoom("Not enough room to write archive");
  }
  CheckArchiveRoom(size);
}

void TZipper::PlaceSpooledEntry(TZipHeaderInfo& header) {
  ZipRun& run = *run_;
  const int64_t spooled = run.spool->Position();
  PlaceRecord(header.LocalSize(), true);
  header.DiskNumberStart = static_cast<uint16_t>(run.volume);
  WriteLocalHeader(*run.out, header);

  run.spool->Seek(0, soFromBeginning);
  // The copy is counted by the bytes it actually moves.
  run.planned_total -= static_cast<int64_t>(header.UncompressedSize) - spooled;
  const int64_t whole = static_cast<int64_t>(header.UncompressedSize) + spooled;
  int64_t remaining = spooled;
  int64_t copied = 0;
  while (remaining > 0) {
    if (RoomLeft() <= 0) NextVolume();
    const int64_t piece = std::min({remaining, RoomLeft(), static_cast<int64_t>(run.block.size())});
    CheckArchiveRoom(static_cast<uint64_t>(piece));
    run.spool->ReadBuffer(run.block.data(), piece);
    if (run.out->Write(run.block.data(), piece) != piece) {
      throw ENotEnoughRoom("Not enough room to write archive");
    }
    remaining -= piece;
    copied += piece;
    run.bytes_done += piece;
    if (OnFilePercentDone) {
      OnFilePercentDone(*this, PercentOf(header.UncompressedSize + copied, whole));
    }
    if (OnTotalPercentDone) OnTotalPercentDone(*this, PercentOf(run.bytes_done, run.planned_total));
    CheckCancel();
  }
}

void TZipper::CompleteVolumes() {
  ZipRun& run = *run_;
  const int count = run.volume + 1;
  if (multi_zip_info_.MultiMode == mmBlocks) {
    if (count == 1) {
      // A set of one volume is a plain archive under the archive's own name.
      run.temp_name = run.volume_temps[0];
      run.volume_temps[0].clear();
      MoveIntoPlace(*run.out, zip_name_, run.temp_name);
      run.out.reset();
    } else {
      run.out.reset();
      for (int i = 0; i < count; ++i) {
        if (!platform::RenameFile(run.volume_temps[i], run.volume_finals[i])) {
          const int error = errno;
          // Leave no part of a set behind.
          for (int j = 0; j < i; ++j) platform::DeleteFile(run.volume_finals[j]);
          throw EFCreateError("Cannot create " + run.volume_finals[i] + ": " +
                              std::strerror(error));
        }
        run.volume_temps[i].clear();
      }
      zip_name_ = run.volume_finals.back();
      CommitArchiveFolder(zip_name_);
    }
  } else {
    run.out.reset();
    zip_name_ = run.volume_finals.back();
  }
  volume_count_ = count;
  if (multi_zip_info_.SaveZipInfoOnFirstDisk && count > 1) WriteZfc();
}

void TZipper::WriteZfc() {
  ZipRun& run = *run_;
  const std::string name = platform::ChangeFileExt(zip_name_, ".zfc");
  // Written beside the set and renamed over the name, like the volumes: a link or a file that
  // is already there is replaced, never written through.
  std::string temp;
  const int fd = platform::CreateTempFile(platform::ExtractFileDir(name), kTempPrefix, temp);
  if (fd < 0) {
    ShowMessage("Unable to create Zip Configuration File to disk", "", MessageButtons::kOk);
    return;
  }
  TArchiveOutput zfc(fd, temp, kOutputBufferSize);
  try {
    for (int i = 0; i < run.entries->Count(); ++i) run.entries->Entry(i)->WriteCentral(zfc);
    run.end.Write(zfc);
    ApplyArchiveMode(zfc.Handle(), platform::NewFileMode());
    zfc.Commit();
    zfc.Close();
    if (!platform::RenameFile(temp, name)) throw EWriteError("Stream write error");
    platform::CommitFolder(platform::ExtractFileDir(name));
  } catch (const EStreamError&) {
    platform::DeleteFile(temp);
    ShowMessage("Unable to save Zip Configuration File to disk", "", MessageButtons::kOk);
  }
}

}  // namespace selvane
