// TUnZipper: loading an archive's directory and the extraction run around the per-entry step.
//
// The directory comes from the end record and the central directory. When the end record
// cannot be found the reader may take a ".zfc" copy of the directory written beside a volume
// set, or (izAssumeBad) rebuild the entry list by scanning for local headers; a central
// directory that cannot be read, or that names one local header twice, also falls back to that
// scan. After a scan the central records that still match a scanned entry (same volume and
// offset) lend it their fields.
#include "zip/unzipper.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "platform/ascii_case.h"
#include "platform/dos_time.h"
#include "platform/files.h"
#include "platform/scope.h"
#include "platform/usable_cores.h"
#include "zip/aes_extra_field.h"
#include "zip/errors.h"
#include "zip/extraction_run.h"
#include "zip/match.h"
#include "zip/valid_date.h"
#include "zip/zip_format.h"

namespace selvane {
namespace {

// Identifies a version of the archive file, so that a directory loaded earlier is read again
// when the file has changed since.
int64_t ArchiveStamp(const std::string& path) {
  // Returns 0 when stat fails, otherwise the modification time in nanoseconds: tv_sec 2 and
  // tv_nsec 500 give 2000000500. OpenZip compares this value and the file size with what ReadZip
  // recorded to decide whether the directory must be read again.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// Returns -1 when stat fails, the same value SetZipName and ClearZip put into archive_size_, so on
// a fresh name only OpenZip's !entries_ test forces the first read.
int64_t ArchiveFileSize(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  return st.st_size;
}

}  // namespace

TUnZipper::TUnZipper() = default;

TUnZipper::~TUnZipper() {
  // Drops the sorted view before the entries it points into.
  FreeDirectory();
}

// Copies settings, hooks and handlers from another TUnZipper and hands any other source to the
// base class. SetZipName goes first, so a different name drops the loaded directory; the directory
// itself is never copied.
void TUnZipper::Assign(const TPersistent& source) {
  const auto* other = dynamic_cast<const TUnZipper*>(&source);
  if (other == nullptr) {
    TPersistent::Assign(source);
    return;
  }
  SetZipName(other->zip_name_);
  // Assigned directly, so SetDestDir's "?" dialog and trailing-slash trimming are not applied to
  // the copied value.
  dest_dir_ = other->dest_dir_;
  root_dir_ = other->root_dir_;
  SortMode = other->SortMode;
  RecreateDirs = other->RecreateDirs;
  OverwriteMode = other->OverwriteMode;
  FilesList = other->FilesList;
  DoAll = other->DoAll;
  IncompleteZipMode = other->IncompleteZipMode;
  KeepZipOpen = other->KeepZipOpen;
  DoProcessMessages = other->DoProcessMessages;
  RetainAttributes = other->RetainAttributes;
  ReplaceReadOnly = other->ReplaceReadOnly;
  Strong = other->Strong;
  Threads = other->Threads;
  SmallEntrySize = other->SmallEntrySize;
  KeepUnverified = other->KeepUnverified;
  Hooks = other->Hooks;
  OnStartUnZipInfo = other->OnStartUnZipInfo;
  OnFilePercentDone = other->OnFilePercentDone;
  OnTotalPercentDone = other->OnTotalPercentDone;
  OnStartUnZip = other->OnStartUnZip;
  OnEndUnZip = other->OnEndUnZip;
  OnPromptForOverwrite = other->OnPromptForOverwrite;
  OnSkippingFile = other->OnSkippingFile;
  OnBadPassword = other->OnBadPassword;
  OnBadCRC = other->OnBadCRC;
  OnInCompleteZip = other->OnInCompleteZip;
  OnGetNextDisk = other->OnGetNextDisk;
  OnUnZipComplete = other->OnUnZipComplete;
  OnDecrypt = other->OnDecrypt;
}

int TUnZipper::WorkerCount() const {
  // Workers read the archive's descriptor at their own offsets; a stream has none.
  if (ArchiveStream) return 1;
  // Both of these cases keep the run to a single worker, whatever Threads says; Threads of 0 or
  // below falls through to the usable core count.
  if (KeepUnverified) return 1;
  if (Threads > 0) return Threads;
  return platform::UsableCores();
}

void TUnZipper::SetZipName(const std::string& name) {
  // File names are case-sensitive here: two names that differ only in case are two archives.
  if (name == zip_name_) return;
  // A trailing '?' asks the host for the archive: the dialog starts in the named folder, e.g.
  // "/data" for "/data/x.zip?", or in "/" when that folder is missing.
  std::string chosen = name;
  if (!name.empty() && name.back() == '?') {
    std::string folder = platform::ExtractFileDir(name.substr(0, name.size() - 1));
    if (folder.empty() || !platform::DirectoryExists(folder)) folder = "/";
    std::optional<std::string> picked;
    if (Hooks.open_file_dialog) {
      picked = Hooks.open_file_dialog("Open a Zip File",
                                      "Zip Files (*.ZIP)|*.zip|SFX Files (*.EXE)|*.exe|Jar Files "
                                      "(*.JAR)|*.jar|All Files (*.*)|*.*",
                                      folder);
    }
    // Throwing before any state changes leaves the old name and its loaded directory as they were.
    if (!picked) throw EUserCanceled("User canceled setting zip file name.");
    chosen = *picked;
  }
  // Everything tied to the old archive is reset so that the next OpenZip opens and reads the new
  // one.
  zip_name_ = chosen;
  FreeDirectory();
  archive_date_ = 0;
  archive_size_ = -1;
  end_central_.Clear();
  archive_.reset();
  scanned_ = false;
  current_volume_ = 0;
}

void TUnZipper::SetDestDir(const std::string& path) {
  std::string chosen = path;
  if (path == "?") {
    std::string start =
        platform::DirectoryExists(dest_dir_) ? dest_dir_ : platform::GetCurrentDir();
    std::optional<std::string> picked;
    if (Hooks.select_folder_dialog) picked = Hooks.select_folder_dialog(start);
    if (!picked) throw EUserCanceled("User canceled Set Desination Directory");
    chosen = *picked;
  }
  // Trims one trailing slash but keeps a lone "/": "/out/" becomes "/out", while "/" stays "/".
  if (chosen.size() > 1 && chosen.back() == '/') chosen.pop_back();
  dest_dir_ = chosen;
}

void TUnZipper::SetRootDir(const std::string& path) {
  // An empty root stays empty; any other value always ends with a slash.
  root_dir_ = path.empty() ? std::string() : platform::IncludeTrailingSlash(path);
}

TZipHeaderInfo* TUnZipper::NewEntry() const {
  // The caller owns the returned entry; it carries the current OEMConvert setting.
  auto* entry = new TZipHeaderInfo();
  entry->OEMFlag = OEMConvert;
  return entry;
}

void TUnZipper::FreeDirectory() {
  // sorted_ either aliases entries_ or points at sorted_owned_, so it is cleared first and never
  // left pointing at freed storage.
  sorted_ = nullptr;
  sorted_owned_.reset();
  entries_.reset();
}

int TUnZipper::Count() const {
  // Indexes go through the sorted view, so their order follows SortMode; with no directory loaded
  // the count is 0.
  return sorted_ != nullptr ? sorted_->Count() : 0;
}

void TUnZipper::CheckIndex(int index) const {
  if (index < 0 || index >= Count()) throw EListError(Format("Index %d is out of range", index));
}

const TZipHeaderInfo& TUnZipper::Entry(int index) const {
  CheckIndex(index);
  return *sorted_->Entry(index);
}

std::string TUnZipper::FileName(int index) const {
  const TZipHeaderInfo& entry = Entry(index);
  return entry.Directory() + entry.FileName();
}

int64_t TUnZipper::DateTime(int index) const {
  const auto seconds = platform::DosDateTimeToUnix(Entry(index).DateTime);
  // When the DOS stamp cannot be converted, the current time stands in.
  return seconds ? *seconds : static_cast<int64_t>(::time(nullptr));
}

std::string TUnZipper::FileComment(int index) {
  CheckIndex(index);
  return LoadEntryComment(*sorted_->Entry(index));
}

// Opens the archive, which may re-read the directory, reads `length` bytes at `offset`, restores
// the stream position and then calls CloseZip on both paths.
std::string TUnZipper::ReadTextAt(uint64_t offset, uint32_t length, bool skip_central_prefix) {
  OpenZip();
  const int64_t saved = archive_->Position();
  std::string text;
  try {
    archive_->Seek(static_cast<int64_t>(offset), soFromBeginning);
    // Here `offset` points at a central record: bytes 28-29 and 30-31 hold its name and extra
    // lengths, little-endian. With a name of 10 and an extra of 24, the text starts
    // kCentralHeaderSize + 34 bytes past offset.
    if (skip_central_prefix) {
      uint8_t fixed[kCentralHeaderSize];
      archive_->ReadBuffer(fixed, sizeof fixed);
      const uint32_t name_length = fixed[28] | (fixed[29] << 8);
      const uint32_t extra_length = fixed[30] | (fixed[31] << 8);
      archive_->Seek(name_length + extra_length, soFromCurrent);
    }
    text.resize(length);
    archive_->ReadBuffer(text.data(), length);
    archive_->Seek(saved, soFromBeginning);
  } catch (...) {
    CloseZip();
    throw;
  }
  CloseZip();
  return text;
}

std::string TUnZipper::LoadEntryComment(TZipHeaderInfo& entry) {
  // Comments are read from the archive only on first use and then kept in the entry.
  if (entry.FileCommentLength == 0) return std::string();
  if (entry.HasCommentText()) return entry.FileComment();
  // The CommentModified flag is saved and restored around the load, so a comment that is merely
  // read leaves it as it was.
  const bool modified = end_central_.CommentModified;
  std::string text = ReadTextAt(entry.CentralOffset, entry.FileCommentLength, true);
  entry.SetFileComment(text);
  end_central_.CommentModified = modified;
  return text;
}

std::string TUnZipper::ZipComment() {
  // Same lazy load for the archive comment, whose offset points at the text itself, so no record
  // prefix is skipped.
  if (end_central_.ZipCommentLength == 0) return std::string();
  if (end_central_.HasCommentText()) return end_central_.ZipComment();
  const bool modified = end_central_.CommentModified;
  std::string text =
      ReadTextAt(end_central_.ZipCommentOffset, end_central_.ZipCommentLength, false);
  end_central_.SetZipComment(text);
  end_central_.CommentModified = modified;
  return text;
}

MessageResult TUnZipper::ShowMessage(const std::string& text, const std::string& caption,
                                     MessageButtons buttons) {
  // The last message text is kept in scratch_message_ before the host hook shows it.
  scratch_message_ = text;
  return Hooks.MessageBox(text, caption, buttons);
}

void TUnZipper::OpenZip() {
  // The stream is created once, either from the ArchiveStream factory or by opening zip_name_ for
  // reading.
  if (!archive_) {
    archive_ = ArchiveStream
                   ? std::make_unique<TLFNFileStream>(ArchiveStream(), zip_name_, kFileBufferSize)
                   : std::make_unique<TLFNFileStream>(zip_name_, kFileBufferSize, false,
                                                      FileMode::kOpenRead);
  }
  // The directory is read again when none is loaded or when the file's stamp or size differs from
  // the values recorded by ReadZip or OpenVolume.
  if (!entries_ || ArchiveStamp(zip_name_) != archive_date_ ||
      ArchiveFileSize(zip_name_) != archive_size_) {
    ReadZip();
  }
}

void TUnZipper::CloseZip() {
  // Run forces KeepZipOpen to true while it works, so calls made during a run keep the stream.
  if (!KeepZipOpen) archive_.reset();
}

void TUnZipper::ClearZip() {
  // Forgets the archive completely, including its name and the one-time recovery scan flag.
  archive_.reset();
  FreeDirectory();
  end_central_.Clear();
  scanned_ = false;
  archive_date_ = 0;
  archive_size_ = -1;
  multi_mode_ = mmNone;
  current_volume_ = 0;
  zip_name_.clear();
}

// With ByNone the view aliases entries_; otherwise a separate TSortedZip is filled with the same
// entry pointers and ordered by SortMode.
void TUnZipper::RebuildSortedView() {
  sorted_owned_.reset();
  sorted_ = nullptr;
  if (!entries_) return;
  if (SortMode == ByNone) {
    sorted_ = entries_.get();
    return;
  }
  sorted_owned_ = std::make_unique<TSortedZip>(dupAccept, false);
  sorted_owned_->SortMode = SortMode;
  for (int i = 0; i < entries_->Count(); ++i) sorted_owned_->Add(entries_->Entry(i));
  sorted_ = sorted_owned_.get();
}

namespace {

// An end record whose volume numbers cannot belong to a real volume set is no end record.
bool EndRecordUsable(const TEndCentral& end) {
  // Rejects volume numbers above 999 and a directory that starts after the end record's own
  // volume: ThisDisk 2 with CentralStartDisk 3 fails.
  return end.ThisDisk <= 999 && end.CentralStartDisk <= 999 && end.ThisDisk >= end.CentralStartDisk;
}

}  // namespace

void TUnZipper::ReadZip() {
  // Stamp and size are recorded before reading, so OpenZip can later see whether the file changed.
  archive_date_ = ArchiveStamp(zip_name_);
  archive_size_ = ArchiveFileSize(zip_name_);
  FreeDirectory();
  zfc_name_.clear();
  multi_mode_ = mmNone;

  TStream* directory = archive_.get();
  std::unique_ptr<TLFNFileStream> zfc;
  end_central_.Clear();
  // The end record is searched in the archive itself first; a record with unusable volume numbers
  // counts as not found.
  bool found = end_central_.FindEnd(*archive_) && EndRecordUsable(end_central_);
  if (!found) {
    // A volume set may have left a copy of its directory beside the last volume.
    const std::string zfc_path = platform::ChangeFileExt(zip_name_, ".zfc");
    if (platform::FileExists(zfc_path)) {
      try {
        zfc =
            std::make_unique<TLFNFileStream>(zfc_path, kFileBufferSize, false, FileMode::kOpenRead);
        end_central_.Clear();
        if (end_central_.FindEnd(*zfc) && EndRecordUsable(end_central_)) {
          found = true;
          directory = zfc.get();
          zfc_name_ = zfc_path;
        } else {
          zfc.reset();
        }
      } catch (const EStreamError&) {
        zfc.reset();
      }
    }
  }
  // Drops whatever a failed search left in the end record.
  if (!found) end_central_.Clear();

  bool matching = false;
  if (!found) {
    // The handler receives the mode before it is acted on; izAssumeMulti throws EIncompleteZip,
    // which UnZip catches to retry loading.
    if (OnInCompleteZip) OnInCompleteZip(*this, IncompleteZipMode);
    switch (IncompleteZipMode) {
      case izAssumeNotAZip:
        ClearZip();
        throw ENotAZipFile("Not a valid zip file!");
      case izAssumeMulti:
        throw EIncompleteZip("Incomplete Zip File");
      case izAssumeBad:
        // The scan builds entries_ and a synthetic end record; matching then lets the central
        // records only lend their fields to scanned entries.
        if (!RecoveryScan()) {
          ClearZip();
          throw EBadZipFile("Not a valid zip file!");
        }
        matching = true;
        break;
    }
  }

  const bool from_zfc = zfc != nullptr;
  // The opened file holds the end record, so its volume is the current one; a .zfc copy counts as
  // volume 0 and holds the whole directory, so it is never treated as spanned.
  current_volume_ = from_zfc ? 0 : end_central_.ThisDisk;
  if (end_central_.ThisDisk != 0) multi_mode_ = mmBlocks;
  const bool spanned = multi_mode_ != mmNone && !from_zfc;

  // Volume numbers are 0-based in the end record but 1-based for OpenVolume, hence the + 1. A .zfc
  // copy holds only the directory, so it is read from its start.
  auto seek_directory = [&]() {
    if (end_central_.TotalEntries == 0) return;
    if (spanned && end_central_.CentralStartDisk != current_volume_) {
      OpenVolume(end_central_.CentralStartDisk + 1);
      directory = archive_.get();
    }
    directory->Seek(from_zfc ? 0 : static_cast<int64_t>(end_central_.CentralDirOffset),
                    soFromBeginning);
  };
  seek_directory();
  // A recovery scan has already built entries_; otherwise a fresh list is made in which Add throws
  // EListError for a second record of the same local header.
  if (!entries_) entries_ = std::make_unique<TSortedZip>(dupError, true);

  TZipHeaderInfo* previous = nullptr;
  uint32_t previous_extra = 0;
  // An unreadable directory, or one that names a local header twice, is rebuilt by scanning
  // the local headers; its records then only lend their fields to the entries found.
  auto rebuild_from_local_headers = [&]() {
    // RecoveryScan returns false after its first run until SetZipName or ClearZip resets scanned_,
    // so a directory is rebuilt at most once per archive name.
    if (spanned || from_zfc || !RecoveryScan()) {
      ClearZip();
      throw EBadZipFile("Not a valid zip file!");
    }
    matching = true;
    // The loop restarts with i = -1, so ++i gives 0, and TotalEntries now holds the scanned entry
    // count.
    seek_directory();
    previous = nullptr;
    previous_extra = 0;
  };
  for (int64_t i = 0; static_cast<uint64_t>(i) < end_central_.TotalEntries; ++i) {
    std::unique_ptr<TZipHeaderInfo> entry(NewEntry());
    std::function<TStream*()> next_volume;
    if (spanned && !matching) {
      // Lets ReadCentral continue a record on the next volume: current_volume_ 0 (volume 1) opens
      // volume 2.
      next_volume = [&]() -> TStream* {
        OpenVolume(current_volume_ + 2);
        directory = archive_.get();
        return directory;
      };
    }
    bool ok = entry->ReadCentral(*directory, next_volume);
    // The retry seeks back over the previous record's claimed extra bytes and reads this record
    // from there, treating those bytes as the start of this record instead.
    if (!ok && previous_extra != 0) {
      // The previous record's extra field length may have been a lie: read it as absent.
      if (previous != nullptr) previous->ExtraFieldLength = 0;
      directory->Seek(-static_cast<int64_t>(previous_extra), soFromCurrent);
      ok = entry->ReadCentral(*directory, next_volume);
    }
    if (!ok) {
      // In matching mode a bad record only ends the merge; the scanned entries stay.
      if (matching) break;
      rebuild_from_local_headers();
      i = -1;
      continue;
    }

    TZipHeaderInfo* kept = nullptr;
    if (!matching) {
      try {
        entries_->Add(entry.get());
        kept = entry.release();
      } catch (const EListError&) {
        // Two central records point at one local header: trust the local headers instead.
        entry.reset();
        rebuild_from_local_headers();
        i = -1;
        continue;
      }
    } else {
      // IndexOf finds the scanned entry with the same volume and offset; Assign copies the central
      // fields, but the offset found by the scan is kept. Records with no match are destroyed at
      // the end of the iteration.
      const int at = entries_->IndexOf(entry.get());
      if (at >= 0) {
        kept = entries_->Entry(at);
        const uint64_t offset = kept->RelativeOffset;
        kept->Assign(*entry);
        kept->RelativeOffset = offset;
      }
    }

    // Unmatched records are still used to skip their variable part, so the next record is read
    // from the right place.
    const TZipHeaderInfo& record = kept != nullptr ? *kept : *entry;
    if (spanned && kept != nullptr && kept->FileCommentLength != 0) {
      // The volume holding this record may not stay at hand: take the comment now.
      directory->Seek(kept->ExtraFieldLength, soFromCurrent);
      std::string text(kept->FileCommentLength, '\0');
      directory->ReadBuffer(text.data(), static_cast<int64_t>(text.size()));
      kept->SetFileComment(text);
    } else {
      directory->Seek(static_cast<int64_t>(record.ExtraFieldLength) + record.FileCommentLength,
                      soFromCurrent);
    }
    // previous is null for an unmatched record, so a later retry rewinds the stream but clears no
    // entry's length.
    previous = kept;
    previous_extra = record.ExtraFieldLength;
  }

  // A .zfc copy or another volume may not be at hand later, so the archive comment is read now; a
  // short read leaves it to be loaded lazily by ZipComment.
  if ((spanned || from_zfc) && end_central_.ZipCommentLength != 0) {
    directory->Seek(static_cast<int64_t>(end_central_.ZipCommentOffset), soFromBeginning);
    std::string text(end_central_.ZipCommentLength, '\0');
    if (directory->Read(text.data(), static_cast<int64_t>(text.size())) ==
        static_cast<int64_t>(text.size())) {
      const bool modified = end_central_.CommentModified;
      end_central_.SetZipComment(text);
      end_central_.CommentModified = modified;
    }
  }
  // Reading records can open later volumes, so the volume number is set back to the end record's.
  current_volume_ = from_zfc ? 0 : end_central_.ThisDisk;
  RebuildSortedView();
}

bool TUnZipper::RecoveryScan() {
  // Runs at most once per archive name; a second call reports failure.
  if (scanned_) return false;
  scanned_ = true;
  FreeDirectory();

  // A self-extracting archive's program part is skipped.
  const int64_t start =
      platform::LowerAscii(platform::ExtractFileExt(zip_name_)) == ".exe" ? 14000 : 0;
  archive_->Seek(start, soFromBeginning);
  uint32_t window = 0;
  int64_t read_count = 0;
  for (;;) {
    uint8_t byte;
    if (archive_->Read(&byte, 1) != 1) return false;
    if (++read_count % 10240 == 0 && DoProcessMessages) Hooks.ProcessMessages();
    // Each byte enters at the top of a 32-bit window, so after four bytes the window holds them as
    // a little-endian value to compare with the signature.
    window = (window >> 8) | (static_cast<uint32_t>(byte) << 24);
    if (window != kLocalHeaderSignature) continue;
    uint8_t version[2];
    if (archive_->Read(version, 2) != 2) return false;
    // A header is accepted only when the second version byte is below 10.
    if (version[1] < 10) break;
    // Not a header after all: scan on from the byte after the signature.
    archive_->Seek(-2, soFromCurrent);
    window = 0;
  }
  // Steps back over the 2 version bytes and the 4 signature bytes, so ReadLocal starts at the
  // signature.
  archive_->Seek(-6, soFromCurrent);

  entries_ = std::make_unique<TSortedZip>(dupError, true);
  int64_t found = 0;
  int64_t stop = archive_->Position();
  for (;;) {
    std::unique_ptr<TZipHeaderInfo> entry(NewEntry());
    if (!entry->ReadLocal(*archive_)) break;
    const size_t descriptor = !entry->HasDataDescriptor() ? 0
                              : entry->LocalHadZip64      ? kZip64DataDescriptorSize
                                                          : kDataDescriptorSize;
    // The skip covers the local extra field, the compressed data and any data descriptor, which is
    // zip64-sized when the local header was zip64.
    const int64_t skip = static_cast<int64_t>(entry->CompressedSize) +
                         entry->LocalExtraFieldLength + static_cast<int64_t>(descriptor);
    try {
      entries_->Add(entry.get());
    } catch (const EListError&) {
      // A second header at an offset already listed ends the scan.
      break;
    }
    entry.release();
    ++found;
    archive_->Seek(skip, soFromCurrent);
    stop = archive_->Position();
  }
  if (found == 0) stop = archive_->Position();

  end_central_.Clear();
  end_central_.ThisDisk = 0;
  // The synthetic end record places the directory where the scan stopped, so ReadZip's matching
  // pass reads central records from there.
  end_central_.CentralDirOffset = static_cast<uint64_t>(stop);
  end_central_.TotalEntries = static_cast<uint64_t>(found);
  end_central_.EntriesThisDisk = static_cast<uint64_t>(found);
  current_volume_ = 0;
  multi_mode_ = mmNone;
  return true;
}

void TUnZipper::BuiltInGetNextDisk(int next_disk, std::string& fname) {
  // For spanned disks the user is asked to insert the next disk, and Cancel empties fname.
  // Otherwise the extension becomes a number of at least three digits: disk 2 of "set.zip" is
  // "set.002".
  if (multi_mode_ == mmSpan) {
    Hooks.BusyCursor(false);
    const std::string text =
        "Please insert disk " + std::to_string(next_disk) + " of the multi-disk set.";
    if (ShowMessage(text, "", MessageButtons::kOkCancel) != MessageResult::kOk) fname.clear();
    return;
  }
  fname = platform::ChangeFileExt(fname, Format(".%3.3d", next_disk));
}

// n is 1-based. The current stream is released first; a handler is asked again until the file it
// names exists, or it gives up by returning "".
void TUnZipper::OpenVolume(int n) {
  archive_.reset();
  std::string name = zip_name_;
  if (OnGetNextDisk) {
    // A host handler may ask the user until the volume is there, or give up with "".
    for (;;) {
      std::string proposed = name;
      OnGetNextDisk(*this, n, proposed);
      if (proposed.empty()) throw EUserCanceled("User canceled loading new disk.");
      if (platform::FileExists(proposed)) {
        name = proposed;
        break;
      }
    }
  } else {
    BuiltInGetNextDisk(n, name);
    if (name.empty()) throw EUserCanceled("User canceled loading new disk.");
    // Numbered volume files cannot appear by asking again: a missing one ends the run.
    if (!platform::FileExists(name)) {
      throw EIncompleteZip("Incomplete Zip File: volume " + std::to_string(n) + " (" + name +
                           ") is missing");
    }
  }
  archive_ = std::make_unique<TLFNFileStream>(name, kFileBufferSize, false, FileMode::kOpenRead);
  // The volume becomes the archive name with fresh stamp and size, so OpenZip does not read the
  // directory again because of the switch.
  current_volume_ = n - 1;
  archive_date_ = ArchiveStamp(name);
  archive_size_ = ArchiveFileSize(name);
  zip_name_ = name;
}

int TUnZipper::UnZip() {
  // busy_ goes back to its old value on every exit; a destination of "?" does nothing and returns
  // 0.
  platform::Restore<bool> busy(busy_, true);
  if (dest_dir_ == "?") return 0;

  Hooks.BusyCursor(true);
  try {
    // A handler for incomplete archives may make a missing volume available or change the
    // mode; give it a bounded number of chances.
    for (int attempt = 0;; ++attempt) {
      try {
        OpenZip();
        break;
      } catch (const EIncompleteZip&) {
        Hooks.BusyCursor(false);
        archive_.reset();
        if (!OnInCompleteZip || attempt >= 8) break;
      }
    }
  } catch (...) {
    // Any other failure while loading forgets the archive before the exception passes on.
    ClearZip();
    Hooks.BusyCursor(false);
    throw;
  }
  CloseZip();
  Hooks.BusyCursor(false);

  try {
    // Opens again because the CloseZip above drops the stream unless KeepZipOpen is set.
    OpenZip();
    const int result = Run();
    CloseZip();
    return result;
  } catch (...) {
    CloseZip();
    throw;
  }
}

void TUnZipper::ExpectStrongEntries() {
  // A volume set would have to be walked volume by volume: its keys are derived as met.
  if (!Strong || Password.empty() || multi_mode_ != mmNone) return;
  std::vector<StrongCipher::ExpectedEntry> expected;
  for (int i = 0; i < Count(); ++i) {
    const TZipHeaderInfo& entry = *sorted_->Entry(i);
    if ((!DoAll && !entry.Selected) || entry.CompressionMethod != kMethodAes) continue;
    // Entries with an empty file name, unreadable headers or no AES extra field are skipped.
    if (entry.FileName().empty()) continue;
    uint8_t local[kLocalHeaderSize];
    archive_->Seek(static_cast<int64_t>(entry.RelativeOffset), soFromBeginning);
    if (archive_->Read(local, sizeof local) != sizeof local ||
        LoadLe32(local) != kLocalHeaderSignature) {
      continue;
    }
    const uint16_t name_length = LoadLe16(local + kLocalNameLength);
    std::vector<uint8_t> extra(LoadLe16(local + kLocalExtraLength));
    archive_->Seek(name_length, soFromCurrent);
    if (archive_->Read(extra.data(), static_cast<int64_t>(extra.size())) !=
        static_cast<int64_t>(extra.size())) {
      continue;
    }
    const std::optional<AesExtra> aes = FindAesExtra(extra);
    if (!aes) continue;
    std::vector<uint8_t> salt(StrongSaltSize(aes->strength));
    if (archive_->Read(salt.data(), static_cast<int64_t>(salt.size())) !=
        static_cast<int64_t>(salt.size())) {
      continue;
    }
    expected.push_back({aes->strength, std::move(salt)});
  }
  if (!expected.empty()) Strong->Expect(Password, std::move(expected));
}

int TUnZipper::Run() {
  // KeepZipOpen stays true for the run and returns to its old value afterwards; finish runs on
  // both the normal and the exception path.
  platform::Restore<bool> keep_open(KeepZipOpen, true);
  ExtractionRun run(*this);
  const TZipSortMode saved_sort = SortMode;
  bool sort_switched = false;

  auto finish = [&]() {
    // No worker writes after the run ends, and no private file of theirs outlives it.
    EndWorkers(run);
    // Keys derived ahead of time for this run are of no use to another.
    if (Strong) Strong->Forget();
    FilesList.clear();
    if (sort_switched) {
      SortMode = saved_sort;
      RebuildSortedView();
    }
    FinishFolders(run);
    if (OnUnZipComplete) OnUnZipComplete(*this, entries_done_);
  };

  entries_done_ = 0;
  files_made_ahead_ = 0;
  try {
    if (!dest_dir_.empty() && !platform::DirectoryExists(dest_dir_)) {
      platform::ForceDirectories(dest_dir_);
    }
    if (!TestOnly) {
      run.dest = platform::Beneath::Open(dest_dir_);
      run.new_file_mode = platform::NewFileMode();
    }
    // Volume sets are processed with ByNone; the saved mode is restored by finish.
    if (multi_mode_ != mmNone && SortMode != ByNone) {
      SortMode = ByNone;
      RebuildSortedView();
      sort_switched = true;
    }
    total_bytes_ = 0;
    bytes_done_ = 0;
    entries_to_do_ = Count();

    std::vector<std::string> patterns;
    patterns.reserve(FilesList.size());
    // Patterns and names are both lowercased, so matching ignores ASCII case: "*.TXT" is tried
    // against "docs/a.txt".
    for (const auto& pattern : FilesList) patterns.push_back(platform::LowerAscii(pattern));
    for (int i = 0; i < Count(); ++i) {
      TZipHeaderInfo& entry = *sorted_->Entry(i);
      entry.Selected = DoAll;
      // Entries with an empty file name are dropped unless RecreateDirs is set.
      if (entry.FileName().empty() && !RecreateDirs) {
        entry.Selected = false;
        --entries_to_do_;
        continue;
      }
      // With everything chosen no pattern can change the choice, and matching tens of
      // thousands of names would hold up the start for nothing.
      if (!entry.Selected) {
        const std::string name = platform::LowerAscii(entry.Directory() + entry.FileName());
        for (const auto& pattern : patterns) {
          if (MatchPattern(pattern, name)) {
            entry.Selected = true;
            break;
          }
        }
      }
      if (entry.Selected) {
        // total_bytes_ sums the uncompressed sizes of the selected entries; entries_to_do_ counts
        // down from Count for each entry that is not selected.
        total_bytes_ += entry.UncompressedSize;
      } else {
        --entries_to_do_;
      }
    }

    bool stop = false;
    // The handler sees the totals and can set stop to cancel the run before any entry is touched.
    if (OnStartUnZipInfo) OnStartUnZipInfo(*this, entries_to_do_, total_bytes_, stop);
    if (entries_to_do_ > 0 && !stop) {
      ExpectStrongEntries();
      if (RunsInParallel()) {
        StartWorkers(run);
        // Files are made ahead only for a fresh destination, when not just testing, and when
        // NamesStayApart holds.
        run.make_ahead = FreshDestination && !TestOnly && NamesStayApart();
      }
      for (int i = 0; i < Count(); ++i) {
        if (!DoAll && !sorted_->Entry(i)->Selected) continue;
        // With workers, the prepared state for entry i is taken from them; the step repeats while
        // retry_ is set.
        if (run.workers) run.current = TakePrepared(run, i);
        const std::shared_ptr<PreparedEntry> taken = run.current;
        do {
          ExtractEntry(run, i, run.current.get());
          // A second try (another password) is the extraction step's own.
          if (run.current) DropPrepared(run, *run.current);
          run.current.reset();
        } while (retry_);
        // The prepared entry goes back to the workers only if it belongs to the current
        // generation.
        if (taken && run.workers && taken->generation == run.generation) {
          run.workers->Release(*taken);
        }
      }
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
  return entries_done_;
}

}  // namespace selvane
