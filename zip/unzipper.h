// TUnZipper: the archive component that opens a ZIP archive, loads its directory (from the end
// record and central directory, from a ".zfc" copy of them, or by scanning local headers when
// they are damaged) and extracts the entries selected by wildcard patterns. The writer derives
// from it, so one object both reads and writes an archive.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/stream.h"
#include "zip/buffer_stream.h"
#include "zip/cipher.h"
#include "zip/end_central.h"
#include "zip/engine_hooks.h"
#include "zip/header_info.h"
#include "zip/persistent.h"
#include "zip/sorted_zip.h"
#include "zip/strong_cipher.h"

namespace selvane {

enum TUZOverwriteMode { Prompt, Always, Never, ifNewer, ifOlder };
enum TIncompleteZipMode { izAssumeMulti, izAssumeBad, izAssumeNotAZip };
enum TSkipReason { srBadPassword, srNoOverwrite, srFileOpenError, srCreateError };
enum TMultiMode { mmNone, mmSpan, mmBlocks };

class TUnZipper;
class ExtractionRun;
struct PreparedEntry;

// Event handler types. The sender comes first; answers go back through reference parameters.
using TStartUnZipInfoEvent =
    std::function<void(TUnZipper& sender, int num_files, int64_t total_bytes, bool& stop_now)>;
using TPercentDoneEvent = std::function<void(TUnZipper& sender, int percent)>;
using TStartUnZipEvent =
    std::function<void(TUnZipper& sender, int file_index, std::string& fname, bool& skip)>;
using TEndUnZipEvent =
    std::function<void(TUnZipper& sender, int file_index, const std::string& fname)>;
using TPromptForOverwriteEvent =
    std::function<void(TUnZipper& sender, bool& overwrite_it, int file_index, std::string& fname)>;
using TSkippingFileEvent = std::function<void(
    TUnZipper& sender, TSkipReason reason, const std::string& fname, int file_index, bool& retry)>;
using TBadPasswordEvent =
    std::function<void(TUnZipper& sender, int file_index, std::string& new_password)>;
using TBadCRCEvent =
    std::function<void(TUnZipper& sender, uint32_t calc_crc, uint32_t stored_crc, int file_index)>;
using TInCompleteZipEvent =
    std::function<void(TUnZipper& sender, TIncompleteZipMode& incomplete_mode)>;
using TGetNextDiskEvent = std::function<void(TUnZipper& sender, int next_disk, std::string& fname)>;
using TUnZipCompleteEvent = std::function<void(TUnZipper& sender, int file_count)>;
using TDecryptEvent = std::function<void(TUnZipper& sender, uint8_t* buffer, size_t length,
                                         const std::string& password)>;

class TUnZipper : public TPersistent {
 public:
  static constexpr int kThisVersion = 223;
  // Buffer size of the archive and target file streams.
  static constexpr int kFileBufferSize = 8192;
  // Prefix of the temporary name an entry is written under when it replaces an existing file
  // or link; a random part follows. The old item is replaced only by a complete, checked entry.
  static constexpr const char* kPartPrefix = ".selvane-part-";

  TUnZipper();
  ~TUnZipper() override;
  TUnZipper(const TUnZipper&) = delete;
  TUnZipper& operator=(const TUnZipper&) = delete;
  const char* ClassName() const override { return "TUnZipper"; }

  // Copies the settings and event handlers of another component; nothing of a loaded archive.
  void Assign(const TPersistent& source) override;

  // ---- Properties --------------------------------------------------------------------------
  int ThisVersion() const { return kThisVersion; }
  const std::string& ZipName() const { return zip_name_; }
  // A new name forgets the loaded archive; a name ending in "?" asks through the file dialog.
  void SetZipName(const std::string& name);
  const std::string& DestDir() const { return dest_dir_; }
  // "?" asks through the folder dialog; one trailing "/" is removed.
  void SetDestDir(const std::string& path);
  const std::string& RootDir() const { return root_dir_; }
  void SetRootDir(const std::string& path);

  TZipSortMode SortMode = ByNone;
  bool RecreateDirs = false;
  TUZOverwriteMode OverwriteMode = Prompt;
  // Wildcard patterns of the entries to extract; emptied at the end of every run.
  std::vector<std::string> FilesList;
  bool DoAll = false;
  TIncompleteZipMode IncompleteZipMode = izAssumeMulti;
  bool KeepZipOpen = false;
  bool DoProcessMessages = true;
  bool RetainAttributes = true;
  bool ReplaceReadOnly = false;
  bool FlushFilesOnClose = false;
  bool OEMConvert = true;
  std::string Password;
  // Decode and CRC-check the selected entries without writing anything: no files, no folders,
  // no overwrite questions.
  bool TestOnly = false;
  // Strong (AES) encryption. The reader opens AES entries (method 99, AE-1 and AE-2, any
  // strength) with it and skips them as of an unknown method without it. The writer, when it
  // is set and Password is not empty, writes every file and link entry AES-256 encrypted
  // (AE-2) instead of with the traditional cipher.
  std::shared_ptr<StrongCipher> Strong;
  // Worker threads for the entries of a run: 0 takes every core, 1 runs everything on the
  // calling thread. Events reach the host on the calling thread whatever the number.
  int Threads = 0;
  // In a run with more than one thread, a file entry of at most this many bytes is decoded by
  // a worker into memory, and its file made at its turn on the calling thread; a larger one is
  // decoded into a private file that is renamed into place.
  uint64_t SmallEntrySize = 64 * 1024;
  // The host's promise that DestDir is a folder made for this run, empty when it began, that
  // nothing but the run writes into, and that is discarded unless the run succeeds. Workers
  // then make small entries' files themselves, ahead of their turns, when the archive holds
  // no links and no two entries meet at one name (letters compared without case). Each turn
  // takes its file up only where the one-thread run would have made it, so events, questions
  // and the tree a finished or stopped run leaves are the same; folders may be made earlier,
  // and a killed run may leave later entries' files, whole or cut short, in the folder.
  bool FreshDestination = false;
  // The number of threads a run uses: Threads, or every core the process may use when 0.
  int WorkerCount() const;
  // Salvage: an entry that decodes to its full size but fails its check (CRC or MAC) is kept
  // under its name all the same, and still reported through OnBadCRC. For taking a damaged
  // archive apart on purpose, into a new folder: an existing file is never replaced by such an
  // entry, and links are never made from one. A salvaging run uses one thread.
  bool KeepUnverified = false;
  // When set, the archive is read from the streams this makes, one per opening, instead of
  // from the file ZipName names, which then only names it; for an archive held inside another
  // archive's entry. Such a stream has no descriptor: a run over it uses one thread.
  std::function<std::unique_ptr<TStream>()> ArchiveStream;

  // How the engine reaches the user (message boxes, dialogs, the message pump).
  EngineHooks Hooks;

  // ---- Events -------------------------------------------------------------------------------
  TStartUnZipInfoEvent OnStartUnZipInfo;
  TPercentDoneEvent OnFilePercentDone;
  TPercentDoneEvent OnTotalPercentDone;
  TStartUnZipEvent OnStartUnZip;
  TEndUnZipEvent OnEndUnZip;
  TPromptForOverwriteEvent OnPromptForOverwrite;
  TSkippingFileEvent OnSkippingFile;
  TBadPasswordEvent OnBadPassword;
  TBadCRCEvent OnBadCRC;
  TInCompleteZipEvent OnInCompleteZip;
  // Unless the host assigns its own, a built-in handler names numbered volume files.
  TGetNextDiskEvent OnGetNextDisk;
  TUnZipCompleteEvent OnUnZipComplete;
  // Replaces the built-in cipher for compressed entry data; AES entries never reach it.
  TDecryptEvent OnDecrypt;

  // The CRC-32 of the bytes the entry just extracted or tested decoded to, computed whether or
  // not the entry stores one (AE-2 entries do not): valid inside OnEndUnZip.
  uint32_t DecodedCrc() const { return decoded_crc_; }
  // How many entries of the last run took up files their workers made (FreshDestination).
  int FilesMadeAhead() const { return files_made_ahead_; }

  // ---- Operations ---------------------------------------------------------------------------
  // Extracts the selected entries; returns the number extracted with a good CRC.
  int UnZip();
  // Entries of the loaded directory (0 when none is loaded; does not load it).
  int Count() const;
  // Indexed queries on the sorted view; a bad index raises EListError "Index %d is out of range".
  std::string FileName(int index) const;
  // The entry's date and time as seconds since the epoch (now when the stored value is no date).
  int64_t DateTime(int index) const;
  const TZipHeaderInfo& Entry(int index) const;
  std::string FileComment(int index);
  std::string ZipComment();
  // True when the loaded directory was rebuilt from local headers.
  bool Scanned() const { return scanned_; }
  TMultiMode MultiMode() const { return multi_mode_; }
  // Text of the last message box the engine showed.
  const std::string& ScratchMessage() const { return scratch_message_; }
  bool Busy() const { return busy_; }

  // Loads the directory now (what every operation does first).
  void OpenZip();
  void CloseZip();
  void ClearZip();

 protected:
  friend class ExtractionRun;
  friend class ArchiveSource;
  friend class TargetSink;

  void ReadZip();
  bool RecoveryScan();
  void RebuildSortedView();
  void FreeDirectory();
  // Opens volume n (counted from 1) of a volume set as the archive stream.
  void OpenVolume(int n);
  void BuiltInGetNextDisk(int next_disk, std::string& fname);
  TZipHeaderInfo* NewEntry() const;
  void CheckIndex(int index) const;
  std::string LoadEntryComment(TZipHeaderInfo& entry);
  std::string ReadTextAt(uint64_t offset, uint32_t length, bool skip_central_prefix);
  // The extraction step of one entry; see extract_entry.cpp. With `prepared`, a worker has
  // decoded the entry already, and the step takes up its result where it still applies.
  void ExtractEntry(ExtractionRun& run, int index, PreparedEntry* prepared = nullptr);
  // Raises the progress events of n more decoded bytes of the entry; see extract_entry.cpp.
  void ReportDecoded(uint64_t written, uint64_t size, size_t n);
  // The parallel run; see parallel_run.cpp.
  bool RunsInParallel() const;
  void StartWorkers(ExtractionRun& run);
  void PrepareAhead(ExtractionRun& run);
  std::shared_ptr<PreparedEntry> PrepareEntry(ExtractionRun& run, int index, size_t cost,
                                              bool in_memory);
  void HandBatch(ExtractionRun& run);
  std::shared_ptr<PreparedEntry> TakePrepared(ExtractionRun& run, int index);
  static void DropPrepared(ExtractionRun& run, PreparedEntry& entry);
  // Whether workers may make the run's small files ahead; see FreshDestination.
  bool NamesStayApart() const;
  // The folder below DestDir an entry's item goes to, along its stored path when RecreateDirs
  // is on; false when that path climbs out or the name is "." or "..".
  bool TargetFolder(const TZipHeaderInfo& entry, std::string& relative) const;
  static void EndWorkers(ExtractionRun& run);
  // Ends the workers when private files of entries after `index` are held, removing those, and
  // starts new ones; false when none were held.
  bool FreePrivateFiles(ExtractionRun& run, int index);
  // Gives the run's folder entries their modes, deepest first; see extract_entry.cpp.
  static void FinishFolders(ExtractionRun& run);
  int Run();
  // Tells the strong cipher the salts of the AES entries the run will open, in order, so that
  // their keys are derived while earlier entries are extracted.
  void ExpectStrongEntries();
  MessageResult ShowMessage(const std::string& text, const std::string& caption,
                            MessageButtons buttons);

  std::string zip_name_;
  std::string dest_dir_;
  std::string root_dir_;

  // Every entry of the loaded directory in archive order (owning; duplicates are an error).
  std::unique_ptr<TSortedZip> entries_;
  // A separate non-owning view when SortMode is not ByNone.
  std::unique_ptr<TSortedZip> sorted_owned_;
  TSortedZip* sorted_ = nullptr;
  TEndCentral end_central_;
  TZipHeaderInfo working_entry_;
  std::unique_ptr<TLFNFileStream> archive_;
  // Modification time (ns) and size of the archive file when its directory was loaded.
  int64_t archive_date_ = 0;
  int64_t archive_size_ = -1;
  int current_volume_ = 0;
  TMultiMode multi_mode_ = mmNone;
  bool check_disk_labels_ = true;
  bool scanned_ = false;
  bool busy_ = false;
  std::string zfc_name_;  // the ".zfc" file the directory was read from, if any
  ZipCipher cipher_;
  std::string scratch_message_;

  // Run totals, shared with the extraction step.
  int64_t total_bytes_ = 0;
  int64_t bytes_done_ = 0;
  int entries_to_do_ = 0;
  int entries_done_ = 0;
  uint32_t decoded_crc_ = 0;
  int files_made_ahead_ = 0;
  bool retry_ = false;
};

}  // namespace selvane
