// The lock and unlock operations: the work behind the LOCK and UNLOCK commands and the
// command-line unlock, on one archive component that lives as long as the program. They
// reach the user only through LockerUi, so the desktop program, the terminal front end and
// the tests drive the same code.
//
// What makes them safe to trust with deletion: nothing of an item is deleted until its
// archive is complete, on disk and read back with every entry decrypted and CRC-checked, and
// then only the items the archive holds as they are now; an archive is deleted only when
// every one of its entries came out whole.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "locker/lock_manifest.h"
#include "locker/locker_ui.h"
#include "locker/progress_meter.h"
#include "locker/walk_ahead.h"
#include "password/keyring.h"
#include "zip/errors.h"
#include "zip/zipper.h"

namespace selvane::locker {

class SealedMerge;
class StagingFolder;

// How an operation ended, for front ends that report with an exit status.
enum class Outcome {
  kNothing,   // no selection, or another operation is running
  kDone,      // locked or unlocked
  kDeclined,  // the user answered No to the size question
  kRefused,   // empty folder, too big, a system folder, not enough room
  kFailed,    // "Fail to lock!" and its kin
};

// Points of an operation where a test can stop the world: kill the process, start another
// operation, change a file.
enum class LockerPhase {
  kWritten,        // lock: the archive is written and on disk, not yet read back
  kVerified,       // lock: read back whole (and in place), nothing deleted yet
  kReplacing,      // lock into a sealed archive: the new archive read back whole in its
                   // private folder, the old one checked unchanged and not yet replaced
  kAuthenticated,  // a sealed archive's MAC is checked (unlock, or the lock's read-back),
                   // nothing of its content read yet
  kExtracted,      // unlock: every entry extracted and checked in the staging folder
  kFlushed,        // unlock: the staging folder is on disk, the item not yet in place
  kPlaced,         // unlock: the item is in place, the archive not yet deleted
};

class Locker {
 public:
  explicit Locker(LockerUi& ui);
  ~Locker();
  Locker(const Locker&) = delete;
  Locker& operator=(const Locker&) = delete;

  // Locks `selected_path` into `current_folder`/`display_name` plus the lock extension. The
  // measuring errors of FileSize and FolderSize propagate as selvane::Exception before
  // anything is shown, as the commands' callers expect.
  Outcome Lock(const std::string& selected_path, const std::string& current_folder,
               const std::string& display_name);
  // The UNLOCK command: extracts the archive at `selected_path` into `current_folder` (empty:
  // the current directory) and deletes it.
  Outcome Unlock(const std::string& selected_path, const std::string& current_folder);
  // The command-line unlock: extracts into the folder that holds `path`. kFailed means the
  // program must end at once, as the failure message said.
  Outcome UnlockFile(const std::string& path);

  bool Busy() const { return busy_; }
  // The last archive name a lock built: the item's display name and the lock extension.
  const std::string& ArchiveBaseName() const { return archive_base_name_; }
  // After a lock: whether part of the item stayed because the archive does not hold it (a
  // file that could not be read, or one that changed or appeared while the lock ran).
  bool SomethingKept() const { return something_kept_; }

  TZipper& Engine() { return zipper_; }
  void SetPhaseHook(std::function<void(LockerPhase)> hook) { phase_hook_ = std::move(hook); }

  // Where strong locks and unlocks take the archive key and the access password; the session
  // keyring unless a front end or a test gives another.
  void SetKeyring(password::Keyring& keyring) { keyring_ = &keyring; }
  // New archives are locked strong whatever "strength" says (selvane --lock --strong). An
  // archive that exists keeps its own kind either way: its entries cannot be mixed.
  void ForceStrong(bool strong) { force_strong_ = strong; }
  // Unlocks open strong archives, sealed or not, with this key (the recovery key the user
  // wrote down) instead of a key from the keyring: no configuration is needed.
  void UseRecoveryKey(password::SecretText key) { recovery_key_ = std::move(key); }
  // How many entries the engine works on at once (its Threads: 0 is every core, 1 one
  // entry at a time), for the writing, the read-back and the unlock alike.
  void SetThreads(int threads) { zipper_.Threads = threads; }
  // The next Lock of the walk's path takes its walk instead of walking the item itself; any
  // other Lock drops it.
  void UseWalkAhead(std::unique_ptr<WalkAhead> walk) { walk_ahead_ = std::move(walk); }
  // After a lock: whether it made the archive key, which the user has not seen yet.
  bool MadeArchiveKey() const { return made_key_; }

 private:
  Outcome Extract(const std::string& archive, const std::string& destination, bool from_window);
  void ReadBack(const std::string& archive);
  // A strong lock: the item into an inner archive written straight into the one strong entry
  // of `archive` (sealed_archive.h, sealed_writer.h), made in a private folder beside it and
  // moved into place, or, merging into an existing sealed archive (merge_), left there for
  // its read-back. `files` and `bytes` measure the item.
  void WriteSealed(const std::string& archive, int folder_fd, const std::string& item_name,
                   uint64_t files, uint64_t bytes);
  void ReadBackSealed(const std::string& archive);
  std::optional<VerifiedEntries> ReadWhole(
      const std::string& archive, const std::string& password,
      const std::shared_ptr<StrongCipher>& strong, bool report = false,
      std::function<std::unique_ptr<TStream>()> stream = nullptr);
  void Prepare();
  // Raises EUserCanceled when a signal or a Cancel asked the operation to stop.
  void StopIfAsked();
  void Phase(LockerPhase phase);
  // Sets the engine up for the kind of lock `archive` gets, strong or standard.
  // `item_bytes` measures the item, for the size limit on what a merge makes.
  void ChooseLock(const std::string& archive, const std::string& item_name, bool is_file,
                  bool archive_existed, uint64_t item_bytes);
  // The existing sealed archive `archive`, whose directory `outer` has loaded, authenticated
  // and its inner archive checked to be the item's, for merge_.
  void OpenSealedMerge(const std::string& archive, TUnZipper& outer, const std::string& item_name,
                       bool is_file, uint64_t item_bytes);
  // The key that opens the strong archive loaded in zipper_.
  password::SecretText UnlockKey();
  // Strong entries, under `key`.
  void UseStrong(const password::SecretText& key);
  // Back to the standard lock, with nothing of a key left in the engine.
  void DropKey();

  LockerUi& ui_;
  TZipper zipper_;
  LockManifest manifest_;
  std::string archive_base_name_;
  password::Keyring* keyring_;
  bool busy_ = false;
  bool something_kept_ = false;
  bool force_strong_ = false;
  std::unique_ptr<WalkAhead> walk_ahead_;
  bool made_key_ = false;
  // The archive merged into was readable by others before this lock made it the user's own.
  bool widened_ = false;
  // This lock writes a sealed archive, made in seal_work_, which goes when the lock ends,
  // however it ends.
  bool sealed_ = false;
  std::optional<password::SecretText> recovery_key_;
  std::unique_ptr<StagingFolder> seal_work_;
  // The sealed archive this lock merges into, open and authenticated; null for a new one.
  std::unique_ptr<SealedMerge> merge_;
  std::string sealed_entry_;
  std::function<void(LockerPhase)> phase_hook_;
  ProgressMeter meter_{ui_};
};

}  // namespace selvane::locker
