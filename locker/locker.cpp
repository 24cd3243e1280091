#include "locker/locker.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include "crypto/aes_cipher.h"
#include "locker/delete_path.h"
#include "locker/folder_lock.h"
#include "locker/item_size.h"
#include "locker/key_comment.h"
#include "locker/lock_names.h"
#include "locker/protected_items.h"
#include "locker/sealed_archive.h"
#include "locker/sealed_merge.h"
#include "locker/sealed_writer.h"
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
#include "zip/zip64_extra.h"
#include "zip/zip_format.h"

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
  int Fd() const { return fd_; }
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

// What a lock stopped before its deletion leaves: the item as it was, and either no archive,
// the archive as it was, or an archive rewritten but never checked.
std::string StoppedBeforeDeletion(const std::string& item, const std::string& archive,
                                  bool archive_existed, bool written) {
  const std::string shown_item = platform::EscapeForTerminal(item);
  const std::string shown_archive = platform::EscapeForTerminal(archive);
  if (!archive_existed) {
    return Format("Stopped on request. \"%s\" is intact and no archive was made.",
                  shown_item.c_str());
  }
  if (!written) {
    return Format("Stopped on request. \"%s\" is intact and \"%s\" is as it was.",
                  shown_item.c_str(), shown_archive.c_str());
  }
  return Format(
      "Stopped on request. \"%s\" is intact; \"%s\" was rewritten but not checked, so "
      "nothing was removed.",
      shown_item.c_str(), shown_archive.c_str());
}

void WipeText(std::string& text) {
  if (!text.empty()) sodium_memzero(text.data(), text.size());
  text.clear();
}

}  // namespace

Locker::~Locker() = default;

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
  zipper_.OnTotalPercentDone = [this](TUnZipper&, int percent) { meter_.StepPercent(percent); };
}

Outcome Locker::Lock(const std::string& selected_path, const std::string& current_folder,
                     const std::string& display_name) {
  if (busy_ || selected_path.empty() || display_name.empty()) return Outcome::kNothing;
  const platform::Restore<bool> running(busy_, true);
  something_kept_ = false;

  const std::optional<uint64_t> threshold = settings::ReadWarningThreshold();
  const std::optional<uint64_t> limit = settings::ReadSizeLimit();
  const std::string item = Normalized(selected_path);
  const std::unique_ptr<WalkAhead> walk_ahead = std::move(walk_ahead_);
  struct stat st;
  const bool is_file = ::lstat(item.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);

  uint64_t needed = kEndRecord;
  uint64_t files_total = 1;
  uint64_t bytes_total = 0;
  // The one walk of the item: what it finds is measured here, written by the engine and held
  // to by the deletion, none of which looks at the items again.
  std::vector<TListedItem> listed;
  if (!is_file) {
    if (IsEmptyFolder(item)) {
      ui_.Message("Do not allow to lock the empty folder.");
      return Outcome::kRefused;
    }
    std::optional<TreeListing> walked;
    if (walk_ahead) walked = walk_ahead->Take(item);
    TreeListing tree = walked ? std::move(*walked) : ListTree(item, zipper_.WorkerCount());
    const ItemMeasure& measure = tree.measure;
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
    files_total = measure.entries + 1;
    bytes_total = measure.bytes + measure.link_bytes;
    needed += measure.bytes + measure.link_bytes + measure.entries * kEntryOverhead +
              2 * (measure.name_bytes + measure.entries * (display_name.size() + 1));
    listed = std::move(tree.items);
  } else {
    listed.push_back(ListFile(item));
    const uint64_t size = static_cast<uint64_t>(listed.back().st.st_size);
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
    bytes_total = size;
    needed += size + kEntryOverhead + 2 * display_name.size();
  }

  const std::string folder = Normalized(current_folder);
  const std::string archive = platform::IncludeTrailingSlash(folder) + archive_base_name_;
  // The archive's name is the item's plus the extension: one the folder cannot hold fails
  // before anything is written, with the reason, instead of late in the placement.
  const long longest = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  if (longest > 0 && archive_base_name_.size() > static_cast<size_t>(longest)) {
    ui_.Message(Format(
        "The archive's name would be %zu bytes long, and this folder takes names "
        "of at most %ld bytes: give \"%s\" a shorter name and lock it again.",
        archive_base_name_.size(), longest, platform::EscapeForTerminal(display_name).c_str()));
    ui_.Message("Fail to lock!");
    return Outcome::kFailed;
  }
  zipper_.SetZipName(archive);
  // The item exactly as it was walked: no character of its path or its tree is a pattern.
  manifest_.Clear();
  manifest_.Listed(listed);
  zipper_.ListedItems = std::move(listed);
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

  // From the first sign of progress on, a signal asks for a stop at a safe point.
  const platform::InterruptionGuard interruptible;
  ui_.ShowProgress("LOCKING...");
  // Writing, reading back and deleting each take their stretch of the bar.
  meter_.Start(display_name);
  meter_.Begin(ProgressStep::kWriting, 0, 45, files_total, bytes_total);

  const auto finish = [&]() {
    ui_.CloseProgress();
    ui_.RefreshBrowser();
  };
  if (IsSystemFolder(item)) {
    ui_.Message("This folder can not be locked !");
    zipper_.FilesList.clear();
    zipper_.ListedItems.clear();
    finish();
    return Outcome::kRefused;
  }
  if (const std::string why = WhyProtected(item); !why.empty()) {
    ui_.Message(why);
    zipper_.FilesList.clear();
    zipper_.ListedItems.clear();
    finish();
    return Outcome::kRefused;
  }
  // An update writes the new archive beside the old one before replacing it.
  if (!RoomFor(ui_, folder, needed + FileSizeOr0(archive))) {
    zipper_.FilesList.clear();
    zipper_.ListedItems.clear();
    finish();
    return Outcome::kRefused;
  }

  std::optional<FolderLock> lock;
  try {
    lock.emplace(folder, is_file ? std::string() : item);
  } catch (const std::exception& error) {
    zipper_.FilesList.clear();
    zipper_.ListedItems.clear();
    ui_.Message(Reason(error));
    ui_.Message("Fail to lock!");
    finish();
    return Outcome::kFailed;
  }
  RemoveLeftovers(lock->FolderFd());

  const bool archive_existed = platform::PathExists(archive);
  made_key_ = false;
  widened_ = false;
  zipper_.OnEndZip = [this](TZipper& sender, const std::string& line, int64_t bytes, int64_t,
                            int64_t) {
    manifest_.Written(line, sender.StoredName(line), bytes);
    meter_.FileDone();
  };

  Outcome outcome = Outcome::kDone;
  bool written = false;
  // The engine's key goes when the operation ends, however it ends.
  const platform::ScopeExit drop_key([this] { DropKey(); });
  sealed_ = false;
  const platform::ScopeExit drop_work([this] {
    merge_.reset();
    seal_work_.reset();
  });
  try {
    ChooseLock(archive, display_name, is_file, archive_existed, bytes_total);
    if (sealed_) {
      WriteSealed(archive, lock->FolderFd(), display_name, files_total, bytes_total);
    } else {
      // The read-back opens every entry this run writes: the keys derived to write them
      // serve again, instead of a second derivation per entry. The read-back, or DropKey
      // when the run stops earlier, drops them.
      if (zipper_.Strong) zipper_.Strong->KeepWrittenKeys(true);
      zipper_.Zip();
    }
    meter_.Begin(ProgressStep::kChecking, 45, 90, files_total, bytes_total);
    if (merge_) {
      // The merged archive is read back where it was made, on disk: the old one keeps its
      // name until the new one is known whole.
      const std::string staged =
          platform::IncludeTrailingSlash(folder) + seal_work_->Name() + '/' + archive_base_name_;
      Phase(LockerPhase::kWritten);
      ReadBack(staged);
      try {
        merge_->CheckUnchanged();
      } catch (const ESealBroken&) {
        throw Exception(
            Format("\"%s\" was changed or replaced by another program while the lock ran: it "
                   "stays as it is, and nothing was locked.",
                   platform::EscapeForTerminal(archive_base_name_).c_str()));
      }
      Phase(LockerPhase::kReplacing);
      StopIfAsked();
      merge_->ReplaceWith(seal_work_->Fd(), lock->FolderFd(), archive_base_name_);
      written = true;
      MakeDurable(archive);
    } else {
      written = true;
      MakeDurable(archive);
      Phase(LockerPhase::kWritten);
      ReadBack(archive);
    }
    Phase(LockerPhase::kVerified);
    StopIfAsked();
  } catch (const std::exception& error) {
    // An archive this run created and could not vouch for is removed: its item is intact,
    // and it must not pass for a locked copy of it.
    if (written && !archive_existed) platform::DeleteFile(archive);
    if (platform::StopRequested()) {
      ui_.Message(
          StoppedBeforeDeletion(display_name, archive_base_name_, archive_existed, written));
    } else {
      ui_.Message(Reason(error));
      ui_.Message("Fail to lock!");
    }
    outcome = Outcome::kFailed;
  }
  if (outcome == Outcome::kDone) {
    // From here the archive is complete and verified: a stop ends the deletion between two
    // items, and the archive holds whatever is gone.
    DeletionReport report;
    meter_.Begin(ProgressStep::kRemoving, 90, 100, files_total, 0);
    // As many threads as the engine used: the deletion's cost is in the kernel, per item.
    const bool gone = DeleteLockedTree(
        item, manifest_,
        [this](uint64_t items_begun) {
          if (items_begun > 0) meter_.FileDone(items_begun);
          ui_.Hooks().ProcessMessages();
          return !platform::StopRequested();
        },
        &report, zipper_.WorkerCount());
    if (!report.stopped) meter_.Finish();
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
  zipper_.OnEndZip = nullptr;
  zipper_.FilesList.clear();
  zipper_.ListedItems.clear();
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
                        bool archive_existed, uint64_t item_bytes) {
  const bool want_strong =
      force_strong_ || settings::ReadLockStrength() == settings::LockStrength::kStrong;
  if (!archive_existed) {
    if (!want_strong) return;
    UseStrong(keyring_->KeyForLock(&made_key_));
    sealed_ = true;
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
  const bool strong = IsStrongArchive(existing);
  if (strong != want_strong) {
    throw Exception(
        Format("\"%s\" is a %s archive and this is a %s lock: the two do not mix. "
               "Unlock it first, then lock again.",
               shown.c_str(), strong ? "strong" : "standard", want_strong ? "strong" : "standard"));
  }
  if (IsSealedArchive(existing, item_name)) {
    UseStrong(KeyForArchive(existing, *keyring_));
    OpenSealedMerge(archive, existing, item_name, is_file, item_bytes);
    return;
  }
  const std::string foreign =
      ForeignEntry(existing, item_name, is_file ? LockedKind::kFile : LockedKind::kFolder);
  if (!foreign.empty()) {
    throw Exception(Format("\"%s\" is not a locked copy of \"%s\": nothing was locked.",
                           shown.c_str(), platform::EscapeForTerminal(item_name).c_str()));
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

void Locker::OpenSealedMerge(const std::string& archive, TUnZipper& outer,
                             const std::string& item_name, bool is_file, uint64_t item_bytes) {
  const std::string shown = platform::EscapeForTerminal(archive_base_name_);
  try {
    merge_ = std::make_unique<SealedMerge>(archive, outer, zipper_.Password, zipper_.Strong);
  } catch (const ESealBroken&) {
    throw Exception(
        Format("\"%s\" is damaged or was tampered with: its sealed content does not match its "
               "key. Nothing was locked, and the archive stays as it is.",
               shown.c_str()));
  }
  outer.CloseZip();
  Phase(LockerPhase::kAuthenticated);
  TUnZipper inner;
  inner.ArchiveStream = merge_->Stream();
  inner.SetZipName(archive + '/' + SealedEntryName(item_name));
  inner.OpenZip();
  if (!ForeignEntry(inner, item_name, is_file ? LockedKind::kFile : LockedKind::kFolder).empty()) {
    throw Exception(Format("\"%s\" is not a locked copy of \"%s\": nothing was locked.",
                           shown.c_str(), platform::EscapeForTerminal(item_name).c_str()));
  }
  // The limit holds for the archive the lock makes: what the old one keeps and the item.
  if (const std::optional<uint64_t> limit = settings::ReadSizeLimit()) {
    std::set<std::string> replaced;
    for (const TListedItem& listed : zipper_.ListedItems) {
      replaced.insert(zipper_.StoredName(listed.line));
    }
    uint64_t merged = item_bytes;
    for (int i = 0; i < inner.Count(); ++i) {
      if (!replaced.contains(inner.Entry(i).FullName())) merged += inner.Entry(i).UncompressedSize;
    }
    if (merged > *limit) {
      throw Exception(
          Format("\"%s\" and what \"%s\" already holds are over the size limit together: nothing "
                 "was locked.",
                 platform::EscapeForTerminal(item_name).c_str(), shown.c_str()));
    }
  }
  inner.CloseZip();
  sealed_ = true;
}

password::SecretText Locker::UnlockKey() {
  if (recovery_key_) return *recovery_key_;
  try {
    return KeyForArchive(zipper_, *keyring_);
  } catch (const password::EArchiveKey& error) {
    // The recovery key opens any strong archive of its key, whatever this machine holds.
    std::optional<password::SecretText> typed = ui_.AskRecoveryKey(error.what());
    if (!typed || typed->View().empty()) throw;
    return std::move(*typed);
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
std::optional<VerifiedEntries> Locker::ReadWhole(const std::string& archive,
                                                 const std::string& password,
                                                 const std::shared_ptr<StrongCipher>& strong,
                                                 bool report,
                                                 std::function<std::unique_ptr<TStream>()> stream) {
  TUnZipper reader;
  reader.Threads = zipper_.Threads;
  reader.ArchiveStream = std::move(stream);
  reader.Hooks.process_messages = [this]() {
    ui_.Hooks().ProcessMessages();
    StopIfAsked();
  };
  // The read-back's totals are the archive's, which may hold more than this run wrote.
  bool known = false;
  const auto totals = [this, report, &known](TUnZipper& sender) {
    if (!report || known) return;
    known = true;
    uint64_t bytes = 0;
    for (int i = 0; i < sender.Count(); ++i) bytes += sender.Entry(i).UncompressedSize;
    meter_.SetTotals(static_cast<uint64_t>(sender.Count()), bytes);
  };
  if (report) {
    reader.OnTotalPercentDone = [this, totals](TUnZipper& sender, int percent) {
      totals(sender);
      meter_.StepPercent(percent);
    };
  }
  reader.SetZipName(archive);
  reader.Password = password;
  reader.Strong = strong;
  reader.TestOnly = true;
  reader.RecreateDirs = true;
  reader.DoAll = true;
  reader.FilesList.push_back("*");
  // The CRCs by entry, named only once the run is over: one pass in the archive's order, which
  // is the order the manifest asks in.
  std::vector<std::optional<uint32_t>> crcs;
  int failures = 0;
  reader.OnEndUnZip = [&](TUnZipper& sender, int index, const std::string&) {
    if (crcs.size() < static_cast<size_t>(sender.Count())) crcs.resize(sender.Count());
    crcs[index] = sender.DecodedCrc();
    if (report) {
      totals(sender);
      meter_.FileDone();
    }
  };
  reader.OnSkippingFile = [&](TUnZipper&, TSkipReason, const std::string&, int, bool&) {
    ++failures;
  };
  reader.OnBadCRC = [&](TUnZipper&, uint32_t, uint32_t, int) { ++failures; };
  const int done = reader.UnZip();
  WipeText(reader.Password);
  if (failures != 0 || done != reader.Count()) return std::nullopt;
  VerifiedEntries good;
  for (int i = 0; i < reader.Count(); ++i) {
    const TZipHeaderInfo& entry = reader.Entry(i);
    if (entry.FileName().empty()) {
      good.Add(entry.FullName(), 0);
    } else if (static_cast<size_t>(i) < crcs.size() && crcs[i]) {
      good.Add(entry.FullName(), *crcs[i]);
    }
  }
  return good;
}

void Locker::WriteSealed(const std::string& archive, int folder_fd, const std::string& item_name,
                         uint64_t files, uint64_t bytes) {
  // The archive is made under its own name in a private folder beside its place, and moved
  // into place only whole and on disk: no half archive ever has its name.
  seal_work_ = std::make_unique<StagingFolder>(folder_fd);
  sealed_entry_ = SealedEntryName(item_name);
  const std::string archive_name = platform::ExtractFileName(archive);
  const int fd = ::openat(seal_work_->Fd(), archive_name.c_str(),
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    throw EFCreateError(Format("Cannot create %s: %s", archive.c_str(), std::strerror(errno)));
  }
  const platform::ScopeExit close_fd([fd] { ::close(fd); });

  // The inner archive is an ordinary one: the key stays out of the engine while it is
  // written, and comes back for the read-back.
  std::string key;
  std::shared_ptr<StrongCipher> strong;
  key.swap(zipper_.Password);
  strong.swap(zipper_.Strong);
  const platform::ScopeExit restore([&] {
    zipper_.Password.swap(key);
    zipper_.Strong.swap(strong);
    WipeText(key);
    zipper_.MakeOutput = nullptr;
  });
  // Deflate may grow incompressible data a little, and every entry adds its records; a merge
  // may keep all of the old inner archive.
  const uint64_t kept = merge_ ? merge_->InnerSize() : 0;
  const bool zip64 = NeedsZip64(kept + bytes + bytes / 8192 + files * 1024 + (1u << 20));
  SealedWriter writer(fd, archive, sealed_entry_, key, *strong, zip64);
  zipper_.MakeOutput = [&writer] { return writer.InnerOutput(); };
  zipper_.SetZipComment(std::string());
  if (merge_) {
    // The engine updates the old inner archive, read through its decrypting stream, into the
    // new sealed entry; no directory an earlier run left in the component stands for it, and
    // a name below the archive file leads nowhere: only the stream reads the inner archive.
    zipper_.ClearZip();
    zipper_.SetZipName(archive + '/' + sealed_entry_);
    zipper_.ArchiveStream = merge_->Stream();
  }
  const platform::ScopeExit no_stream([this, &archive] {
    if (!zipper_.ArchiveStream) return;
    zipper_.ArchiveStream = nullptr;
    zipper_.ClearZip();
    zipper_.SetZipName(archive);
  });
  zipper_.Zip();
  StopIfAsked();
  writer.Finish(merge_ ? merge_->Comment() : SealedKeyComment(keyring_->WrappedKey()));
  if (merge_) return;
  if (!PlaceNew(seal_work_->Fd(), folder_fd, archive_name)) {
    throw EFCreateError(Format("Cannot create %s: %s", archive.c_str(), std::strerror(errno)));
  }
}

// The archive must be the one sealed entry this lock wrote, its MAC right over the file as it
// is on disk, and the inner archive, read in place from the same file, must read back whole:
// only then do its entries stand for the item's files. The MAC is checked once, before the
// inner archive is read; its decryption is the one pass that reads the content.
void Locker::ReadBackSealed(const std::string& archive) {
  const int fd = ::open(archive.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw EBadZipFile(Format("Cannot read \"%s\" back.", archive.c_str()));
  const platform::ScopeExit close_fd([fd] { ::close(fd); });
  TUnZipper directory;
  directory.SetZipName(archive);
  directory.OpenZip();
  if (directory.Count() != 1 || directory.Entry(0).FullName() != sealed_entry_ ||
      directory.Entry(0).CompressionMethod != kMethodAes) {
    throw EBadZipFile("The archive did not read back whole");
  }
  std::optional<VerifiedEntries> inner;
  try {
    const SealedContent content(fd, directory, zipper_.Password, *zipper_.Strong);
    Phase(LockerPhase::kAuthenticated);
    inner = ReadWhole(archive + '/' + sealed_entry_, std::string(), nullptr, true,
                      [&content] { return content.Open(); });
    content.CheckUnchanged();
  } catch (const ESealBroken&) {
    // Its text speaks of an unlock; here the lock fails, and its archive goes.
    throw EBadZipFile("The archive did not read back whole: it changed while it was read");
  }
  if (!inner) throw EBadZipFile("The archive did not read back whole");
  manifest_.Confirm(*inner);
}

// Only entries that read back whole may stand for the items they were written from.
void Locker::ReadBack(const std::string& archive) {
  if (sealed_) {
    ReadBackSealed(archive);
    return;
  }
  // The same cipher as the writer's, which holds the keys of the entries just written. The
  // read-back is the one use of the keys a strong lock keeps: they go when it ends.
  const platform::ScopeExit drop_kept([cipher = zipper_.Strong.get()] {
    if (cipher) cipher->KeepWrittenKeys(false);
  });
  const auto good = ReadWhole(archive, zipper_.Password, zipper_.Strong, true);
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
  zipper_.OnEndUnZip = [this](TUnZipper&, int, const std::string&) { meter_.FileDone(); };
  const platform::ScopeExit unhook([this] {
    zipper_.OnSkippingFile = nullptr;
    zipper_.OnBadCRC = nullptr;
    zipper_.OnEndUnZip = nullptr;
  });

  // From the first sign of progress on, a signal asks for a stop at a safe point.
  const platform::InterruptionGuard interruptible;
  ui_.SetProgress(0);
  ui_.ShowProgress("UNLOCKING...");
  // The engine's key goes when the operation ends, however it ends.
  const platform::ScopeExit drop_key([this] { DropKey(); });
  try {
    const FolderLock lock(destination, std::string());
    const int folder_fd = lock.FolderFd();
    RemoveLeftovers(folder_fd);

    // The archive deleted at the end must be the one read now: its identity is taken from
    // a descriptor that never follows a link.
    const ArchiveIdentity opened(archive);

    try {
      zipper_.OpenZip();
    } catch (const EIncompleteZip& error) {
      // Cut short or overwritten at its end: what it held cannot be told, sealed or not.
      throw EBadZipFile(
          Format("\"%s\" is damaged or was tampered with: it does not read as a "
                 "whole archive (%s). Nothing was unlocked.",
                 platform::EscapeForTerminal(archive_name).c_str(), error.what()));
    }
    // A sealed archive is authenticated whole, then its inner archive is read in place through
    // a stream that decrypts what it reads; from there on the unlock is that of the inner
    // archive, with every check.
    std::optional<SealedContent> sealed_content;
    const platform::ScopeExit no_stream([this] { zipper_.ArchiveStream = nullptr; });
    const bool sealed = IsSealedArchive(zipper_, item_name);
    if (sealed) {
      UseStrong(UnlockKey());
      sealed_content.emplace(opened.Fd(), zipper_, zipper_.Password, *zipper_.Strong);
      DropKey();
      Phase(LockerPhase::kAuthenticated);
      zipper_.CloseZip();
      zipper_.ClearZip();
      zipper_.ArchiveStream = [&sealed_content] { return sealed_content->Open(); };
      // A name below the archive file leads nowhere: only the stream reads the inner archive.
      zipper_.SetZipName(archive + '/' + SealedEntryName(item_name));
      zipper_.OpenZip();
    }
    if (const std::string foreign = ForeignEntry(zipper_, item_name, kind); !foreign.empty()) {
      zipper_.CloseZip();
      return fail(foreign);
    }
    if (!sealed && IsStrongArchive(zipper_)) UseStrong(UnlockKey());
    uint64_t needed = 0;
    for (int i = 0; i < zipper_.Count(); ++i) needed += zipper_.Entry(i).UncompressedSize;
    meter_.Start(item_name);
    meter_.Begin(ProgressStep::kExtracting, 0, 85, static_cast<uint64_t>(zipper_.Count()), needed);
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
    // The staging folder is new, private, and removed unless the unlock completes: the
    // engine's workers may make files in it directly.
    zipper_.FreshDestination = true;
    const platform::ScopeExit not_fresh([this] { zipper_.FreshDestination = false; });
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
    // What was extracted came from the bytes the MAC vouched for only if the file is still
    // as it was then.
    if (sealed_content) sealed_content->CheckUnchanged();
    StopIfAsked();
    Phase(LockerPhase::kExtracted);
    meter_.Begin(ProgressStep::kVerifying, 85, 95, 0, 0);
    if (!staging.StillOurs()) throw EBadZipFile("The unlock folder was replaced while it ran");
    if (::syncfs(staging.Fd()) != 0) {
      throw EWriteError(
          Format("Cannot flush the unlocked files to disk. %s", std::strerror(errno)));
    }
    Phase(LockerPhase::kFlushed);
    // The last point where a stop leaves everything as it was: the item is not in place yet.
    meter_.Begin(ProgressStep::kPlacing, 95, 100, 1, 0);
    ui_.Hooks().ProcessMessages();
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
    meter_.Finish();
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
    if (platform::StopRequested()) {
      // The staging folder is gone with its scope; the archive was only read.
      ui_.Message(
          Format("Stopped on request. The archive \"%s\" is unchanged and nothing "
                 "was unlocked.",
                 platform::EscapeForTerminal(archive_name).c_str()));
      zipper_.FilesList.clear();
      if (from_window) ui_.CloseProgress();
      return Outcome::kFailed;
    }
    return fail(Reason(error));
  }
}

}  // namespace selvane::locker
