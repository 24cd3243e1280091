#include "locker/locker.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <optional>

#include "crypto/aes_cipher.h"
#include "locker/delete_path.h"
#include "locker/folder_lock.h"
#include "locker/item_size.h"
#include "locker/key_comment.h"
#include "locker/lock_names.h"
#include "locker/protected_items.h"
#include "locker/staging.h"
#include "locker/strong_archive.h"
#include "locker/system_folder.h"
#include "password/password_store.h"
#include "platform/exception.h"
#include "platform/files.h"
#include "platform/interruption.h"
#include "platform/scope.h"
#include "platform/terminal_text.h"
#include "settings/lock_strength.h"
#include "settings/size_limit.h"
#include "settings/warning_threshold.h"

namespace selvane::locker {
namespace {

// Per entry, besides its name (twice) and data: the local header (30 bytes), the central
// record (46), the encryption header (12) and room for a data descriptor (16).
constexpr uint64_t kEntryOverhead = 30 + 46 + 12 + 16;
constexpr uint64_t kEndRecord = 22;

// One form for a path, so that the lines the writer gathers and the paths the deletion walks
// name an item the same way: no repeated or trailing '/'.
std::string Normalized(const std::string& path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// A refusal that names both figures, so the user knows how much to free.
bool RoomFor(LockerUi& ui, const std::string& folder, uint64_t needed) {
  const std::string where = folder.empty() ? std::string(".") : folder;
  const std::optional<uint64_t> free_bytes = platform::FreeSpace(where);
  if (!free_bytes || *free_bytes >= needed) return true;
  ui.Message(Format("Not enough room in \"%s\": %llu bytes are needed and %llu bytes are free.",
                    where.c_str(), static_cast<unsigned long long>(needed),
                    static_cast<unsigned long long>(*free_bytes)));
  return false;
}

uint64_t FileSizeOr0(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size)
                                                                : 0;
}

// Opens `path` and runs `sync` (fsync or syncfs) on it; raises naming the path when either
// fails.
void SyncOrRaise(const std::string& path, int open_flags, int (*sync)(int)) {
  const int fd = ::open(path.c_str(), open_flags | O_RDONLY | O_CLOEXEC);
  if (fd < 0 || sync(fd) != 0) {
    const std::string reason = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    throw EWriteError(Format("Cannot flush \"%s\" to disk. %s", path.c_str(), reason.c_str()));
  }
  ::close(fd);
}

// The archive and the folder entry that names it must be on disk before anything the archive
// now holds is deleted: a power cut must find either the item or its archive.
void MakeDurable(const std::string& archive) {
  SyncOrRaise(archive, O_NOFOLLOW, ::fsync);
  const std::string folder = platform::ExtractFileDir(archive);
  SyncOrRaise(folder.empty() ? std::string(".") : folder, O_DIRECTORY, ::fsync);
}

// Names what a lock left in place and why, relative to the folder it locked in; empty when it
// left nothing. Long lists are cut: the first lines tell the user where to look.
std::string KeptNotice(const DeletionReport& report, const std::string& folder) {
  constexpr size_t kShown = 15;
  const std::string prefix = platform::IncludeTrailingSlash(folder);
  const auto shown = [&](const std::string& path) {
    return platform::EscapeForTerminal(path.starts_with(prefix) ? path.substr(prefix.size())
                                                                : path);
  };
  std::string notice;
  if (!report.kept.empty()) {
    notice += "These items stayed in place:";
    for (size_t i = 0; i < report.kept.size() && i < kShown; ++i) {
      notice += "\n  " + shown(report.kept[i].path) + ": " + report.kept[i].why;
    }
    if (report.kept.size() > kShown) {
      notice += Format("\n  and %zu more.", report.kept.size() - kShown);
    }
  }
  if (!report.names_outside.empty()) {
    if (!notice.empty()) notice += "\n";
    notice +=
        "These files are locked and gone from the folder, but other names of them "
        "outside it still show their content:";
    for (size_t i = 0; i < report.names_outside.size() && i < kShown; ++i) {
      notice += "\n  " + shown(report.names_outside[i]);
    }
  }
  return notice;
}

// What a failure says before the operation's own "Fail to ..." message.
std::string Reason(const std::exception& error) {
  return platform::EscapeForTerminal(error.what());
}

// The archive an unlock read, pinned by an open descriptor so that its identity cannot pass
// to another file while the unlock runs.
class ArchiveIdentity {
 public:
  explicit ArchiveIdentity(const std::string& archive) {
    fd_ = ::open(archive.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    const std::string shown = platform::EscapeForTerminal(platform::ExtractFileName(archive));
    if (fd_ < 0) {
      throw Exception(errno == ELOOP
                          ? Format("\"%s\" is a link, not a locked item.", shown.c_str())
                          : Format("Cannot open \"%s\": %s", shown.c_str(), std::strerror(errno)));
    }
    if (::fstat(fd_, &st_) != 0 || !S_ISREG(st_.st_mode)) {
      ::close(fd_);
      throw Exception(Format("\"%s\" is not a file, so not a locked item.", shown.c_str()));
    }
  }
  ~ArchiveIdentity() { ::close(fd_); }
  ArchiveIdentity(const ArchiveIdentity&) = delete;
  ArchiveIdentity& operator=(const ArchiveIdentity&) = delete;

  bool Names(int folder_fd, const std::string& name) const {
    struct stat now;
    return ::fstatat(folder_fd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
           now.st_dev == st_.st_dev && now.st_ino == st_.st_ino;
  }

 private:
  int fd_ = -1;
  struct stat st_;
};

// Deletes the archive an unlock read, and only that file: a name that now leads elsewhere
// stays. False when it stayed.
bool DeleteArchive(const std::string& archive, const ArchiveIdentity& opened) {
  const std::string folder = platform::ExtractFileDir(archive);
  const std::string name = platform::ExtractFileName(archive);
  const int folder_fd =
      ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd < 0) return false;
  const bool deleted = opened.Names(folder_fd, name) && ::unlinkat(folder_fd, name.c_str(), 0) == 0;
  if (deleted) ::fsync(folder_fd);
  ::close(folder_fd);
  return deleted;
}

// A locked item's archive holds its item and nothing else: "NAME/" and what is under it for
// a folder, "NAME" for a file. Anything else would be written beside the item, wherever the
// archive's maker chose. Returns why the archive is refused, empty when it is not.
std::string ForeignEntry(const TUnZipper& archive, const std::string& item, LockedKind kind) {
  const std::string folder = item + '/';
  bool holds_item = false;
  for (int i = 0; i < archive.Count(); ++i) {
    const std::string name = archive.Entry(i).FullName();
    bool own = kind == LockedKind::kFile ? name == item : name.starts_with(folder);
    if (own) {
      // No step out of the item, or into nowhere, on the way.
      for (size_t from = 0; from <= name.size();) {
        size_t to = name.find('/', from);
        if (to == std::string::npos) to = name.size();
        const std::string_view part = std::string_view(name).substr(from, to - from);
        if (part == "." || part == ".." || (part.empty() && to != name.size())) own = false;
        from = to + 1;
      }
    }
    if (!own) {
      return Format(
          "This is not the locked item \"%s\": the archive also holds \"%s\". "
          "Nothing was unlocked.",
          platform::EscapeForTerminal(item).c_str(), platform::EscapeForTerminal(name).c_str());
    }
    holds_item = true;
  }
  if (!holds_item) {
    return Format("This is not the locked item \"%s\": the archive holds nothing of it.",
                  platform::EscapeForTerminal(item).c_str());
  }
  return std::string();
}

void WipeText(std::string& text) {
  if (!text.empty()) sodium_memzero(text.data(), text.size());
  text.clear();
}

}  // namespace

Locker::Locker(LockerUi& ui) : ui_(ui), keyring_(&password::SessionKeyring()) {
  zipper_.RecreateDirs = true;
  zipper_.Recurse = true;
  zipper_.SetStorePaths(true);
  zipper_.SetRelativePaths(true);
  zipper_.AddDirEntriesOnRecurse = true;
}

void Locker::Prepare() {
  platform::ClearStop();
  zipper_.Hooks = ui_.Hooks();
  // The engine pumps messages between pieces of work: the safe points where a stop asked for
  // by a signal or a Cancel ends the run, its temporary files removed.
  zipper_.Hooks.process_messages = [this, pump = zipper_.Hooks.process_messages]() {
    if (pump) pump();
    StopIfAsked();
  };
  zipper_.OnTotalPercentDone = [this](TUnZipper&, int percent) { ui_.SetProgress(percent); };
}

Outcome Locker::Lock(const std::string& selected_path, const std::string& current_folder,
                     const std::string& display_name) {
  if (busy_ || selected_path.empty() || display_name.empty()) return Outcome::kNothing;
  const platform::Restore<bool> running(busy_, true);
  something_kept_ = false;

  const std::optional<uint64_t> threshold = settings::ReadWarningThreshold();
  const std::optional<uint64_t> limit = settings::ReadSizeLimit();
  const std::string item = Normalized(selected_path);
  struct stat st;
  const bool is_file = ::lstat(item.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);

  uint64_t needed = kEndRecord;
  if (!is_file) {
    if (IsEmptyFolder(item)) {
      ui_.Message("Do not allow to lock the empty folder.");
      return Outcome::kRefused;
    }
    const ItemMeasure measure = MeasureFolder(item);
    if (limit && measure.bytes > *limit) {
      ui_.Message("The folder size is to big.");
      return Outcome::kRefused;
    }
    if (threshold && measure.bytes > *threshold &&
        !ui_.AskYesNo("Because the folder is with too big size, the encrypting process will be "
                      "very slow, are you sure to encrypt your folder?")) {
      return Outcome::kDeclined;
    }
    archive_base_name_ = display_name + std::string(kFolderExtension);
    needed += measure.bytes + measure.link_bytes + measure.entries * kEntryOverhead +
              2 * (measure.name_bytes + measure.entries * (display_name.size() + 1));
  } else {
    const uint64_t size = FileSize(item);
    if (limit && size > *limit) {
      ui_.Message("The folder size is to big.");
      return Outcome::kRefused;
    }
    if (threshold && size > *threshold &&
        !ui_.AskYesNo("Because the file is with too big size, the encrypting process will be "
                      "very slow, are you sure to encrypt your file?")) {
      return Outcome::kDeclined;
    }
    archive_base_name_ = display_name + std::string(kFileExtension);
    needed += size + kEntryOverhead + 2 * display_name.size();
  }

  const std::string folder = Normalized(current_folder);
  const std::string archive = platform::IncludeTrailingSlash(folder) + archive_base_name_;
  zipper_.SetZipName(archive);
  // The item exactly as it is named: no character of its path or its tree is a pattern.
  zipper_.LiteralItems.push_back(item);
  zipper_.OneFileSystem = true;
  // Only the user reads the archive, whatever the umask or an old archive's mode.
  zipper_.ArchiveMode = 0600;
  zipper_.Recurse = true;
  zipper_.Dispose = false;
  zipper_.PackLevel = 0;
  zipper_.SetStorePaths(true);
  zipper_.SetRelativePaths(true);
  zipper_.AddDirEntriesOnRecurse = true;
  zipper_.Password = password::ArchivePassword();
  zipper_.SetRootDir(folder);
  // An existing archive of the same name takes this run's files in place of its entries of
  // the same names, so every file deleted below is one whose bytes were written now.
  zipper_.ZipAction = zaReplace;
  zipper_.FlushFilesOnClose = true;
  Prepare();

  ui_.ShowProgress("LOCKING...");
  ui_.SetProgress(0);

  const auto finish = [&]() {
    ui_.CloseProgress();
    ui_.RefreshBrowser();
  };
  if (IsSystemFolder(item)) {
    ui_.Message("This folder can not be locked !");
    zipper_.FilesList.clear();
    zipper_.LiteralItems.clear();
    finish();
    return Outcome::kRefused;
  }
  if (const std::string why = WhyProtected(item); !why.empty()) {
    ui_.Message(why);
    zipper_.FilesList.clear();
    zipper_.LiteralItems.clear();
    finish();
    return Outcome::kRefused;
  }
  // An update writes the new archive beside the old one before replacing it.
  if (!RoomFor(ui_, folder, needed + FileSizeOr0(archive))) {
    zipper_.FilesList.clear();
    zipper_.LiteralItems.clear();
    finish();
    return Outcome::kRefused;
  }

  const platform::InterruptionGuard interruptible;
  std::optional<FolderLock> lock;
  try {
    lock.emplace(folder, is_file ? std::string() : item);
  } catch (const std::exception& error) {
    zipper_.FilesList.clear();
    zipper_.LiteralItems.clear();
    ui_.Message(Reason(error));
    ui_.Message("Fail to lock!");
    finish();
    return Outcome::kFailed;
  }
  RemoveLeftovers(lock->FolderFd());

  const bool archive_existed = platform::PathExists(archive);
  made_key_ = false;
  widened_ = false;
  manifest_.Clear();
  zipper_.OnStartZip = [this](TZipper&, const std::string& line, TZipHeaderInfo&, bool&) {
    manifest_.Starting(line);
  };
  zipper_.OnEndZip = [this](TZipper& sender, const std::string& line, int64_t bytes, int64_t,
                            int64_t) { manifest_.Written(line, sender.StoredName(line), bytes); };

  Outcome outcome = Outcome::kDone;
  bool written = false;
  // The engine's key goes when the operation ends, however it ends.
  const platform::ScopeExit drop_key([this] { DropKey(); });
  try {
    ChooseLock(archive, display_name, is_file, archive_existed);
    // The read-back opens every entry this run writes: the keys derived to write them serve
    // again, instead of a second derivation per entry. The read-back, or DropKey when the run
    // stops earlier, drops them.
    if (zipper_.Strong) zipper_.Strong->KeepWrittenKeys(true);
    zipper_.Zip();
    written = true;
    MakeDurable(archive);
    Phase(LockerPhase::kWritten);
    ReadBack(archive);
    Phase(LockerPhase::kVerified);
    StopIfAsked();
  } catch (const std::exception& error) {
    // An archive this run created and could not vouch for is removed: its item is intact,
    // and it must not pass for a locked copy of it.
    if (written && !archive_existed) platform::DeleteFile(archive);
    ui_.Message(Reason(error));
    ui_.Message("Fail to lock!");
    outcome = Outcome::kFailed;
  }
  if (outcome == Outcome::kDone) {
    // From here the archive is complete and verified: a stop ends the deletion between two
    // items, and the archive holds whatever is gone.
    DeletionReport report;
    const bool gone = DeleteLockedTree(
        item, manifest_,
        [this]() {
          ui_.Hooks().ProcessMessages();
          return !platform::StopRequested();
        },
        &report);
    if (!gone) something_kept_ = platform::PathExists(item);
    if (report.stopped && something_kept_) {
      ui_.Message(
          Format("Stopped on request. The archive \"%s\" is complete and verified; "
                 "what is still in \"%s\" was not removed yet and is safe to lock "
                 "again.",
                 platform::EscapeForTerminal(archive_base_name_).c_str(),
                 platform::EscapeForTerminal(platform::ExtractFileName(item)).c_str()));
      outcome = Outcome::kFailed;
    } else {
      ui_.Message("Successfully locked!");
      if (widened_) {
        ui_.Message(
            Format("\"%s\" could be read by other users; it is now readable by you "
                   "only.",
                   platform::EscapeForTerminal(archive_base_name_).c_str()));
      }
      if (const std::string notice = KeptNotice(report, folder); !notice.empty()) {
        ui_.Message(notice);
      }
    }
  }
  zipper_.OnStartZip = nullptr;
  zipper_.OnEndZip = nullptr;
  zipper_.FilesList.clear();
  zipper_.LiteralItems.clear();
  ui_.DisableLock();
  ui_.ClearSelection();
  finish();
  return outcome;
}

void Locker::StopIfAsked() {
  if (platform::StopRequested()) throw EUserCanceled("Stopped on request.");
}

void Locker::Phase(LockerPhase phase) {
  if (phase_hook_) phase_hook_(phase);
}

void Locker::ChooseLock(const std::string& archive, const std::string& item_name, bool is_file,
                        bool archive_existed) {
  const bool want_strong =
      force_strong_ || settings::ReadLockStrength() == settings::LockStrength::kStrong;
  if (!archive_existed) {
    if (!want_strong) return;
    UseStrong(keyring_->KeyForLock(&made_key_));
    zipper_.SetZipComment(KeyComment(keyring_->WrappedKey()));
    return;
  }
  // Only an archive of our own is merged into: anything else under the archive's name (a
  // link, another user's file, a ZIP under another password, one holding other names) could
  // take the user's files into somebody else's hands or lose that file's own entries.
  const std::string shown = platform::EscapeForTerminal(archive_base_name_);
  const int fd = ::open(archive.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    throw Exception(errno == ELOOP
                        ? Format("\"%s\" is a link, not an archive of yours: nothing was locked.",
                                 shown.c_str())
                        : Format("Cannot open \"%s\": %s", shown.c_str(), std::strerror(errno)));
  }
  struct stat st;
  const bool stated = ::fstat(fd, &st) == 0;
  ::close(fd);
  if (!stated || !S_ISREG(st.st_mode)) {
    throw Exception(Format("\"%s\" is not a file: nothing was locked.", shown.c_str()));
  }
  if (st.st_uid != ::geteuid()) {
    throw Exception(Format("\"%s\" belongs to another user: nothing was locked.", shown.c_str()));
  }
  widened_ = (st.st_mode & 077) != 0;
  TUnZipper existing;
  existing.SetZipName(archive);
  existing.OpenZip();
  const std::string foreign =
      ForeignEntry(existing, item_name, is_file ? LockedKind::kFile : LockedKind::kFolder);
  if (!foreign.empty()) {
    throw Exception(Format("\"%s\" is not a locked copy of \"%s\": nothing was locked.",
                           shown.c_str(), platform::EscapeForTerminal(item_name).c_str()));
  }
  const bool strong = IsStrongArchive(existing);
  if (strong != want_strong) {
    throw Exception(
        Format("\"%s\" is a %s archive and this is a %s lock: the two do not mix. "
               "Unlock it first, then lock again.",
               shown.c_str(), strong ? "strong" : "standard", want_strong ? "strong" : "standard"));
  }
  if (strong) UseStrong(KeyForArchive(existing, *keyring_));
  existing.CloseZip();
  // Every entry must open under our password or key, or the archive is not one we made.
  if (!ReadWhole(archive, zipper_.Password, zipper_.Strong)) {
    throw Exception(
        Format("\"%s\" does not open with Selvane's key: it is not an archive "
               "Selvane made, and it stays as it is.",
               shown.c_str()));
  }
}

void Locker::UseStrong(const password::SecretText& key) {
  zipper_.Strong = crypto::NewAesCipher();
  if (!zipper_.Strong) {
    throw password::EArchiveKey("Strong lock is not available in this build of the program.");
  }
  WipeText(zipper_.Password);
  zipper_.Password.assign(key.View());
}

void Locker::DropKey() {
  if (zipper_.Strong) zipper_.Strong->KeepWrittenKeys(false);
  zipper_.Strong.reset();
  WipeText(zipper_.Password);
}

// Reads an archive as a second program would, every entry decrypted and CRC-checked: the
// verified CRC of each entry by name, or nullopt when any entry fails.
std::optional<std::map<std::string, uint32_t>> Locker::ReadWhole(
    const std::string& archive, const std::string& password,
    const std::shared_ptr<StrongCipher>& strong) {
  TUnZipper reader;
  reader.Hooks.process_messages = [this]() { ui_.Hooks().ProcessMessages(); };
  reader.SetZipName(archive);
  reader.Password = password;
  reader.Strong = strong;
  reader.TestOnly = true;
  reader.RecreateDirs = true;
  reader.DoAll = true;
  reader.FilesList.push_back("*");
  std::map<std::string, uint32_t> good;
  int failures = 0;
  reader.OnEndUnZip = [&](TUnZipper& sender, int index, const std::string&) {
    good[sender.Entry(index).FullName()] = sender.DecodedCrc();
  };
  reader.OnSkippingFile = [&](TUnZipper&, TSkipReason, const std::string&, int, bool&) {
    ++failures;
  };
  reader.OnBadCRC = [&](TUnZipper&, uint32_t, uint32_t, int) { ++failures; };
  const int done = reader.UnZip();
  WipeText(reader.Password);
  if (failures != 0 || done != reader.Count()) return std::nullopt;
  for (int i = 0; i < reader.Count(); ++i) {
    const TZipHeaderInfo& entry = reader.Entry(i);
    if (entry.FileName().empty()) good.emplace(entry.FullName(), 0);
  }
  return good;
}

// Only entries that read back whole may stand for the items they were written from.
void Locker::ReadBack(const std::string& archive) {
  // The same cipher as the writer's, which holds the keys of the entries just written. The
  // read-back is the one use of the keys a strong lock keeps: they go when it ends.
  const platform::ScopeExit drop_kept([cipher = zipper_.Strong.get()] {
    if (cipher) cipher->KeepWrittenKeys(false);
  });
  const auto good = ReadWhole(archive, zipper_.Password, zipper_.Strong);
  if (!good) throw EBadZipFile("The archive did not read back whole");
  manifest_.Confirm(*good);
}

Outcome Locker::Unlock(const std::string& selected_path, const std::string& current_folder) {
  if (busy_ || selected_path.empty()) return Outcome::kNothing;
  const Outcome outcome = Extract(selected_path, current_folder, true);
  ui_.ClearSelection();
  ui_.DisableUnlock();
  ui_.RefreshBrowser();
  return outcome;
}

Outcome Locker::UnlockFile(const std::string& path) {
  if (busy_ || path.empty()) return Outcome::kNothing;
  const size_t slash = path.rfind('/');
  const std::string destination =
      slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  return Extract(path, destination, false);
}

Outcome Locker::Extract(const std::string& archive, const std::string& destination,
                        bool from_window) {
  const platform::Restore<bool> running(busy_, true);
  const char* const failed = from_window ? "Fail to unlock!" : "Fail to unlock files!";
  const auto fail = [&](const std::string& reason) {
    zipper_.FilesList.clear();
    if (!reason.empty()) ui_.Message(reason);
    if (from_window) {
      ui_.Message(failed);
      ui_.CloseProgress();
    } else {
      ui_.Message(failed);
    }
    return Outcome::kFailed;
  };

  const std::string archive_name = platform::ExtractFileName(archive);
  const LockedKind kind = LockedArchiveKind(archive_name);
  if (kind == LockedKind::kNone) {
    return fail(Format("\"%s\" is not a locked item: its name does not end in %s or %s.",
                       archive_name.c_str(), std::string(kFolderExtension).c_str(),
                       std::string(kFileExtension).c_str()));
  }
  const std::string item_name = archive_name.substr(
      0, archive_name.size() -
             (kind == LockedKind::kFolder ? kFolderExtension : kFileExtension).size());

  zipper_.DoAll = true;
  zipper_.SetZipName(archive);
  zipper_.Recurse = true;
  zipper_.FilesList.push_back("*.*");
  zipper_.AddDirEntriesOnRecurse = true;
  zipper_.Password = password::ArchivePassword();
  zipper_.TestOnly = false;
  // Extracted files are flushed together once the run is over, before the archive goes.
  zipper_.FlushFilesOnClose = false;
  Prepare();
  int problems = 0;
  zipper_.OnSkippingFile = [&](TUnZipper&, TSkipReason, const std::string&, int, bool&) {
    ++problems;
  };
  zipper_.OnBadCRC = [&](TUnZipper&, uint32_t, uint32_t, int) { ++problems; };
  const platform::ScopeExit unhook([this] {
    zipper_.OnSkippingFile = nullptr;
    zipper_.OnBadCRC = nullptr;
  });

  ui_.SetProgress(0);
  ui_.ShowProgress("UNLOCKING...");
  const platform::InterruptionGuard interruptible;
  // The engine's key goes when the operation ends, however it ends.
  const platform::ScopeExit drop_key([this] { DropKey(); });
  try {
    const FolderLock lock(destination, std::string());
    const int folder_fd = lock.FolderFd();
    RemoveLeftovers(folder_fd);

    // The archive deleted at the end must be the one read now: its identity is taken from
    // a descriptor that never follows a link.
    const ArchiveIdentity opened(archive);

    zipper_.OpenZip();
    if (const std::string foreign = ForeignEntry(zipper_, item_name, kind); !foreign.empty()) {
      zipper_.CloseZip();
      return fail(foreign);
    }
    if (IsStrongArchive(zipper_)) UseStrong(KeyForArchive(zipper_, *keyring_));
    uint64_t needed = 0;
    for (int i = 0; i < zipper_.Count(); ++i) needed += zipper_.Entry(i).UncompressedSize;
    if (!RoomFor(ui_, destination, needed)) {
      zipper_.FilesList.clear();
      zipper_.CloseZip();
      ui_.CloseProgress();
      return Outcome::kRefused;
    }

    struct stat existing;
    const bool merging =
        ::fstatat(folder_fd, item_name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (merging && !ui_.AskYesNo(Format("\"%s\" already exists. Unlock into it, adding the "
                                        "archive's files to it?",
                                        item_name.c_str()))) {
      zipper_.FilesList.clear();
      zipper_.CloseZip();
      ui_.Message(
          Format("Nothing was unlocked: \"%s\" already exists, and the archive stays "
                 "as it was.",
                 item_name.c_str()));
      ui_.CloseProgress();
      return Outcome::kRefused;
    }

    // Everything is extracted and checked beside the item's place first; until the item is
    // put in place its name is untouched, so no fault leaves a half tree under it.
    StagingFolder staging(folder_fd);
    zipper_.SetDestDir(
        platform::IncludeTrailingSlash(destination.empty() ? std::string(".") : destination) +
        staging.Name());
    const int extracted = zipper_.UnZip();
    // An archive loses nothing by staying; the entries that did not come out would be lost
    // with it, so anything short of all of them is a failure.
    if (problems != 0 || extracted != zipper_.Count()) {
      throw EBadZipFile("Not every entry of the archive was extracted");
    }
    zipper_.CloseZip();
    StopIfAsked();
    Phase(LockerPhase::kExtracted);
    if (!staging.StillOurs()) throw EBadZipFile("The unlock folder was replaced while it ran");
    if (::syncfs(staging.Fd()) != 0) {
      throw EWriteError(
          Format("Cannot flush the unlocked files to disk. %s", std::strerror(errno)));
    }
    Phase(LockerPhase::kFlushed);
    StopIfAsked();

    bool complete = true;
    if (!merging) {
      if (!PlaceNew(staging.Fd(), folder_fd, item_name)) {
        const int error = errno;
        if (error == EEXIST || error == ENOTEMPTY) {
          throw Exception(Format("\"%s\" appeared while the unlock ran; the archive stays.",
                                 item_name.c_str()));
        }
        throw Exception(
            Format("Cannot put \"%s\" in place: %s", item_name.c_str(), std::strerror(error)));
      }
    } else {
      complete = MergeInto(
          staging.Fd(), folder_fd, item_name, std::string(), [this](const std::string& path) {
            return ui_.Hooks().MessageBox("Replace existing file " + path + "?",
                                          "File Exists Alert",
                                          MessageButtons::kYesNo) == MessageResult::kYes;
          });
    }
    if (::fsync(folder_fd) != 0 && errno != EINVAL && errno != EROFS) {
      throw EWriteError(
          Format("Cannot flush \"%s\" to disk. %s", item_name.c_str(), std::strerror(errno)));
    }
    Phase(LockerPhase::kPlaced);
    if (!complete) {
      ui_.Message(
          Format("Some files of \"%s\" were not unlocked, because files of the same "
                 "names were kept; the archive stays.",
                 item_name.c_str()));
      return fail(std::string());
    }
    if (!DeleteArchive(archive, opened)) {
      ui_.Message(
          Format("\"%s\" is unlocked, but the archive was changed by another program "
                 "while the unlock ran, so it stays.",
                 item_name.c_str()));
    }
    if (from_window) {
      ui_.CloseProgress();
      ui_.Message("Successfully unlocked.");
    } else {
      ui_.Message("Files has being successfully unlocked .");
      ui_.CloseProgress();
    }
    return Outcome::kDone;
  } catch (const std::exception& error) {
    zipper_.CloseZip();
    return fail(Reason(error));
  }
}

}  // namespace selvane::locker
