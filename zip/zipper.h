// TZipper: the writing side of the archive component. Zip builds an archive named ZipName from
// the lines of FilesList (files, folders ending in '/', wildcard lines) and, when an archive of
// that name exists, merges the new files into it. It derives from the reader, so after a run
// the component already describes the archive it wrote.
//
// A run never leaves a half archive under ZipName: the archive is written under a temporary
// name (".selvane-XXXXXX") in the same folder, committed to disk, and renamed over ZipName only
// once it is complete; any failure leaves an existing archive as it was. A failure before the
// archive is complete deletes the temporary file; a complete archive that cannot be put in
// place is kept, and the run's exception says where.
// An update puts the new archive in place only over the archive it read: should the name lead
// to another file by then (someone replaced or removed the archive meanwhile), the run fails
// with EFCreateError, deletes its temporary archive and leaves that other file alone.
// The format has 32-bit sizes and offsets and a 16-bit entry count (no ZIP64): a run that
// would pass them fails with EZipTooLarge instead of writing wrapped values.
//
// With WorkerCount() above 1, other threads read, deflate and encrypt entries while the
// calling thread writes (see kWriteWindow); the archive is the same, and every event is still
// raised on the calling thread, in archive order. The one difference a host sees is that
// OnStartZip (and a skip it answers) may come some entries ahead of the events of writing the
// entries before it. A volume set, and a run whose entries a host cipher (OnEncrypt) encrypts,
// are written on the calling thread alone.
#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/beneath.h"
#include "platform/flat_string_set.h"
#include "zip/archive_output.h"
#include "zip/entry_encoder.h"
#include "zip/listed_item.h"
#include "zip/multi_zip_info.h"
#include "zip/strong_cipher.h"
#include "zip/unzipper.h"

namespace selvane {

enum TZipAction { zaUpdate, zaReplace, zaFreshen };
enum TUpdateAction { uaReplacing, uaKeeping };

class TZipper;
class Deflater;
class EncodingWorkers;

using TStartZipInfoEvent = std::function<void(TZipper& sender, int num_files, int64_t total_bytes,
                                              TEndCentral& end_central_record, bool& stop_now)>;
using TStartZipEvent = std::function<void(TZipper& sender, const std::string& fname,
                                          TZipHeaderInfo& zip_header, bool& skip)>;
using TEndZipEvent =
    std::function<void(TZipper& sender, const std::string& fname, int64_t uncompressed_size,
                       int64_t compressed_size, int64_t current_zip_size)>;
using TZipFileEvent = std::function<void(TZipper& sender, const std::string& fname)>;
using TUpdateEvent = std::function<void(TZipper& sender, TUpdateAction action, int file_index)>;
using TDisposeFileEvent =
    std::function<void(TZipper& sender, const std::string& fname, bool& skip)>;
using TZipCompleteEvent = std::function<void(TZipper& sender, int file_count)>;
using TEncryptEvent = std::function<void(TZipper& sender, uint8_t* buffer, size_t length,
                                         const std::string& password)>;
using TPrepareNextDiskEvent = std::function<void(TZipper& sender, int disk_num)>;

class TZipper : public TUnZipper {
 public:
  // Entry data moves in blocks of this size: one read, one write, one progress step each.
  static constexpr size_t kBlockSize = 256 * 1024;
  // Prefix of the temporary files a run writes beside the archive.
  static constexpr const char* kTempPrefix = ".selvane-";
  // Buffer of the output streams, so that the many small header writes of an archive of small
  // files reach the file system in large pieces; entry data blocks bypass it.
  static constexpr size_t kOutputBufferSize = 256 * 1024;
  // With more than one thread (WorkerCount()), other threads read, deflate and encrypt whole
  // entries ahead of the writer, which appends them in order. What they hold at any time is
  // bounded in bytes; an entry that may take more than kWindowEntryLimit is left to the writer,
  // which streams it as a single-thread run does. kMaxEntriesAhead bounds the sources held
  // open for entries started but not yet written.
  static constexpr size_t kWriteWindow = 32 << 20;
  static constexpr size_t kWindowEntryLimit = 8 << 20;
  static constexpr size_t kMaxEntriesAhead = 256;
  // A file of at most this many bytes is read whole and encoded in memory in one pass: by the
  // writer itself with one thread, by the workers with more, which take such files in batches
  // since a hand-over each would cost more than the work.
  static constexpr size_t kInMemoryEntryLimit = 16 << 10;
  // Each worker holds a stack and a compressor besides the window: their number is bounded too,
  // whatever Threads asks for.
  static constexpr int kMaxWriteWorkers = 16;

  TZipper();
  ~TZipper() override;
  const char* ClassName() const override { return "TZipper"; }
  // The reader's settings and handlers, and the writer's when the source is a TZipper.
  void Assign(const TPersistent& source) override;

  // ---- Properties --------------------------------------------------------------------------
  // 0 stores every entry; 1 to 9 deflate at that level.
  int PackLevel = 6;
  // Wildcard lines descend into sub-folders (a leading '>' or '|' on a line overrides it).
  bool Recurse = false;
  // After a successful run, delete the source files (not folders) that went into the archive.
  bool Dispose = false;
  bool StorePaths() const { return store_paths_; }
  // false also clears StoreVolumes and RelativePaths.
  void SetStorePaths(bool value);
  bool RelativePaths() const { return relative_paths_; }
  // true also sets StorePaths and Recurse.
  void SetRelativePaths(bool value);
  // Stored names never begin with '/' here; the flag only couples StorePaths.
  bool StoreVolumes() const { return store_volumes_; }
  // true also sets StorePaths.
  void SetStoreVolumes(bool value);
  TZipAction ZipAction = zaUpdate;
  const TMultiZipInfo& MultiZipInfo() const { return multi_zip_info_; }
  TMultiZipInfo& MultiZipInfo() { return multi_zip_info_; }
  void SetMultiZipInfo(const TMultiZipInfo& info) { multi_zip_info_.Assign(info); }
  // No short names here: paths stay as they are.
  bool Store83Names = false;
  // Where an update writes its temporary archive when the archive's own folder refuses one.
  std::string TempPath;
  // When set, a run writes a new archive into the output this makes, instead of a temporary
  // file renamed over ZipName: for an archive that is the content of another archive's entry,
  // whose writer places the file. ZipName then only names the archive; nothing is renamed, and
  // the output is closed (its failures raised) when the run succeeds. With ArchiveStream set
  // too, the run updates the archive that stream reads (its entries kept or replaced as in any
  // update) into the output; without it, the output gets a new archive.
  std::function<std::unique_ptr<TArchiveOutput>()> MakeOutput;
  // There is no archive bit here: nothing is skipped and nothing is reset.
  bool SkipIfArchiveBitNotSet = false;
  bool ResetArchiveBitOnZip = false;
  // Patterns of files never gathered / files stored even when PackLevel is above 0. A pattern
  // holding '/' is matched against the whole path, any other against the file name; ASCII
  // case is ignored.
  std::vector<std::string> ExcludeList;
  std::vector<std::string> NoCompressList;
  // A folder entry for every folder a recursive walk meets, so that empty folders survive.
  bool AddDirEntriesOnRecurse = false;
  // Paths added exactly as they are named, beside the lines of FilesList: no character of
  // them, and no name in a folder's tree, is ever taken as a wildcard ('?', '*', '<...>' and
  // '|' are ordinary characters here, and case counts). Each is one item:
  //  - a file or a symbolic link (never followed) is one entry, as a FilesList line naming it;
  //  - a folder (named with or without a trailing '/', not through a link) brings its whole
  //    tree: every file and link below it, and with AddDirEntriesOnRecurse every folder below
  //    it, whatever Recurse says; the folder itself gets no entry of its own, just as with
  //    the FilesList line "FOLDER/*.*" and recursion, and neither does an empty tree.
  // A path without '/' is taken in RootDir, as in FilesList. Stored names follow the same
  // rules (StorePaths, RelativePaths, RootDir), so with RelativePaths and RootDir set to the
  // item's parent folder a folder item's entries are "NAME/..." and a file item's "NAME".
  // ExcludeList still applies, the archive itself is never stored, a missing item is reported
  // through OnNoSuchFile, and every entry raises the same events as a gathered line (the line
  // they receive is the item's path, or the path of a file in its tree). Emptied at the end
  // of every Zip, like FilesList.
  std::vector<std::string> LiteralItems;
  // Items the host has listed already, each with what lstat told of it (see TListedItem): a
  // host that walked a tree to measure it hands the walk over, and the run takes each item as
  // listed, without looking at it again. Lines are taken literally, as LiteralItems' are; a
  // folder's line (ending in '/') is an entry only with AddDirEntriesOnRecurse; a listed FIFO,
  // socket or device is reported as skipped. The record gives each entry its time and
  // attributes; a file's size is what its descriptor holds when it is opened, and a file that
  // has turned into something that cannot seek (a FIFO, a socket) by then is skipped.
  // ExcludeList applies and the archive itself is never stored. Emptied at the end of every
  // Zip, like FilesList.
  std::vector<TListedItem> ListedItems;
  // The tree of a folder in LiteralItems stays on that folder's file system: a mount point
  // inside it is neither entered nor stored.
  bool OneFileSystem = false;
  // The exact permission bits (e.g. 0600) of every archive file a run writes, whatever the
  // umask or the old archive's mode; applied to the temporary file's descriptor before it
  // takes the archive's name, and a run that cannot apply them fails. Unset: an update keeps
  // the old archive's permissions and a new archive gets what creating a file would give it.
  std::optional<mode_t> ArchiveMode;

  // ---- Events -------------------------------------------------------------------------------
  TStartZipInfoEvent OnStartZipInfo;
  TStartZipEvent OnStartZip;
  TEndZipEvent OnEndZip;
  TZipFileEvent OnRecursingFile;
  TZipFileEvent OnNoSuchFile;
  TUpdateEvent OnUpdate;
  TDisposeFileEvent OnDisposeFile;
  TZipCompleteEvent OnZipComplete;
  // Replaces the built-in cipher for entry data (the encryption header always uses it); entries
  // written under Strong never reach it.
  TEncryptEvent OnEncrypt;
  TPrepareNextDiskEvent OnPrepareNextDisk;
  // Published for hosts; a Zip run never raises it.
  TDisposeFileEvent OnDeleteEntry;

  // ---- Operations ---------------------------------------------------------------------------
  // Writes (or updates) the archive; returns the number of entries added or replaced, folder
  // entries included. FilesList and LiteralItems are empty afterwards, whatever happened.
  int Zip();
  // Asks a running Zip to stop at its next block: it fails with EUserCanceled.
  void Cancel() { cancel_ = true; }
  // The archive comment the next Zip writes (an update keeps the old one unless this is set).
  void SetZipComment(const std::string& text);
  // Volumes written by the last successful run (1 for a single file).
  int VolumeCount() const { return volume_count_; }
  // The name a gathered path would be stored under: when StorePaths, its folder part made
  // relative to RootDir (with RelativePaths), without a leading '/', "." components or ".."
  // components ("a/../b" is "b"; one that would climb out is dropped), then its file name. A
  // folder line gives the folder's name ending in '/'.
  std::string StoredName(const std::string& line) const;

 protected:
  friend class SourceInput;
  friend class ArchiveOutput;

  // What one run holds; it exists from the start of Zip to its end.
  struct ZipRun {
    bool updating = false;  // an existing archive is being merged
    bool multi = false;     // MultiMode is not mmNone
    // The temporary file of a single-file run, while deleting it on failure is the run's job.
    std::string temp_name;
    std::unique_ptr<TArchiveOutput> out;
    // Where entry data goes: the output, or in multi mode the entry's spool file.
    TStream* data_out = nullptr;
    std::unique_ptr<TArchiveOutput> spool;
    std::string spool_name;

    std::unique_ptr<TSortedZip> entries;  // archive order, owning
    // The full names of the entries added.
    platform::FlatStringSet names;
    std::map<const TZipHeaderInfo*, std::vector<uint8_t>> central_extras;
    TEndCentral end;
    std::vector<std::string> dispose;
    int files_added = 0;
    // What the entry StartLine refused would have added to planned_total.
    int64_t skipped_size = 0;
    // Called before an entry being started raises an event other than OnStartZip: with several
    // threads it writes the entries started before it, so that the event comes in its place.
    std::function<void()> before_event;

    // The archive's identity, so that a walk never stores it in itself.
    bool have_self = false;
    dev_t self_dev = 0;
    ino_t self_ino = 0;
    // The identity of the archive an update read (its open descriptor's), which the name must
    // still lead to when the new archive takes it.
    bool have_read = false;
    dev_t read_dev = 0;
    ino_t read_ino = 0;

    // The source being stored: a file, or a link's text held in memory.
    int source_fd = -1;
    std::string source_name;
    std::string source_text;
    size_t source_text_position = 0;
    uint32_t running_crc = 0;
    int64_t file_bytes_read = 0;
    int64_t current_size = 0;  // UncompressedSize announced for progress
    int64_t planned_total = 0;
    int64_t bytes_done = 0;

    // The entry being written with strong encryption: its cipher, and its AES extra field,
    // which the local header and the central record both carry.
    std::unique_ptr<StrongEntryCipher> strong_entry;
    std::vector<uint8_t> entry_extra;
    // The random part of the current entry's encryption (the traditional header's bytes, or
    // the AE-2 salt followed by its check value), drawn when the entry is started, so that
    // entries draw in archive order whichever thread makes their data.
    std::array<uint8_t, 10> header_random{};
    std::array<uint8_t, kStrongMaxSaltSize + kStrongCheckSize> strong_head{};

    std::unique_ptr<Deflater> deflater;
    std::vector<uint8_t> block;                 // source blocks, copies
    std::vector<uint8_t> out_block;             // compressed bytes on their way to the cipher
    std::vector<std::string> exclude_patterns;  // lowercased
    // The host's records of ListedItems, taken over by the run, and for each gathered line
    // (FilesList's, index for index) its record, or null when it was not listed.
    std::vector<TListedItem> listed_items;
    std::vector<const struct stat*> listed;
    // A listed source is opened with its position at its end (the seek that measures it);
    // whoever reads it with read() first seeks back to its start.
    bool source_at_end = false;
    // The folder of the last listed source opened, held open: the files of one folder come
    // together, and each is then opened by its name in it rather than by its whole path.
    std::string source_folder;
    platform::UniqueFd source_folder_fd;
    // The one job of the entries encoded in memory on the writer's thread, kept from entry to
    // entry so that its buffers are reused.
    EntryJob in_memory;
    std::atomic<bool> never_stop{false};
    std::vector<std::string> no_compress_patterns;

    // Volumes (multi mode).
    int volume = 0;
    int64_t capacity = 0;
    std::vector<std::string> volume_temps;                  // temporary names, in order
    std::vector<std::string> volume_finals;                 // the names they get
    std::vector<std::pair<dev_t, ino_t>> finished_volumes;  // spanned volumes written
    uint64_t entries_this_volume = 0;
    int64_t volumes_bytes = 0;  // bytes in the volumes already finished
    std::string span_name;      // the name the current spanned volume gets
  };

  // Reads the next block of the current source, with its progress events and CRC; 0 at its
  // end. Every byte of entry data comes through here.
  int64_t ReadSourceBlock(uint8_t* buffer, int64_t maximum);
  // Encrypts (when Password is set) and writes entry data; every byte of entry data but the
  // encryption header goes through here.
  void WriteArchiveBlock(uint8_t* buffer, size_t item_size, size_t item_count);
  // The entry's local header followed by the run's extra field for it, if any.
  void WriteLocalHeader(TStream& s, TZipHeaderInfo& header);
  // Bytes of entry data that the writer makes itself (encryption header, salt, check value,
  // authentication code): they count in the compressed size and are checked against the limit.
  void WriteEntryBytes(const uint8_t* data, size_t n);

  // The random bytes of the traditional encryption headers (AE-2 salts come from Strong).
  // Tests replace it to compare runs byte for byte.
  virtual void DrawRandom(std::span<uint8_t> out);

  // Turns FilesList and LiteralItems into the list of paths to store, in FilesList.
  void Gather();
  // Zips one gathered line; true when an entry was written (and added to the run's lists).
  // `listed` is the host's record of the line (ListedAt), if any.
  bool ZipAndAdd(const std::string& line, const struct stat* listed);
  bool ZipLine(const std::string& line, TZipHeaderInfo& header, const struct stat* listed);
  // The host's record of FilesList[index], or null.
  const struct stat* ListedAt(size_t index) const;
  // The first part of an entry: its source looked at and opened, its header filled, the
  // duplicate check, OnStartZip, and the random part of its encryption drawn. kData leaves
  // the source open in the run; kSkip leaves nothing open.
  enum class LineStart { kSkip, kFolder, kData };
  LineStart StartLine(const std::string& line, TZipHeaderInfo& header, const struct stat* listed);
  void DrawEntryRandom();
  void WriteFolderEntry(const std::string& line, TZipHeaderInfo& header);
  bool WriteFileData(const std::string& line, TZipHeaderInfo& header);
  // WriteFileData's way for a small file: read whole, encoded in memory and appended. Nothing
  // is written when the source is no file after all (kNoFile: the entry is to be skipped) or
  // grew while it was read (kGrew: the source's position is as it was).
  enum class InMemory { kWritten, kNoFile, kGrew };
  InMemory WriteInMemory(const std::string& line, TZipHeaderInfo& header);
  // Counts n source bytes just read: file and total progress.
  void CountSourceBytes(int64_t n);
  // An entry written: into the run's lists.
  void AddZipped(const std::string& line, std::unique_ptr<TZipHeaderInfo> header);

  // Writing with several threads (parallel_write.cpp).
  struct ScheduledEntry;
  bool CanWriteInParallel() const;
  // Zips every gathered line, as one ZipAndAdd after another would.
  void ZipInParallel();
  void WriteScheduled(ScheduledEntry& entry, EncodingWorkers& workers);
  // Appends an entry whose data `job` made, setting the header as WriteFileData does.
  void WriteEncoded(const std::string& line, const EntryJob& job, TZipHeaderInfo& header);
  void AddEntry(TZipHeaderInfo* header);
  void WriteCentralDirectory();
  void Complete();
  void Abort();
  void CloseSource();
  void ReportSkip(TSkipReason reason, const std::string& name);
  // Runs the run's before_event, if any, once.
  void SettleBeforeEvent();
  void CheckCancel();
  bool Excluded(const std::string& path) const;
  bool NoCompress(const std::string& file_name) const;
  bool IsSelf(dev_t device, ino_t inode) const;
  // EZipTooLarge unless `more` bytes fit at the output's position within 4 GiB - 1: the
  // archive's, or in a set the current volume's, since offsets count from a volume's start.
  void CheckArchiveRoom(uint64_t more);

  // Archive update (zip_update.cpp).
  void LoadExisting();
  void CarryOver();
  void CopyKeptEntry(const TZipHeaderInfo& old);
  bool FileIsNewer(const std::string& line, uint32_t entry_date_time) const;
  // Archive placement (archive_placement.cpp). The output is committed to disk first, then
  // renamed over ZipName; on failure EFCreateError names where the new archive was kept.
  void PutArchiveInPlace();
  // Puts the committed, still open `file` in place as `to`. `temp_name` is the run's record of
  // the temporary file: cleared once the run no longer owns it.
  void MoveIntoPlace(const TArchiveOutput& file, const std::string& to, std::string& temp_name);
  // Commits the folder of an archive just renamed into place; EWriteError when that fails.
  void CommitArchiveFolder(const std::string& archive);
  // When the run updated an archive, EFCreateError unless `to` (not followed) still names the
  // archive the run read.
  void CheckReadArchiveAt(const std::string& to) const;
  // Gives a new archive file its permissions: ArchiveMode when set (EFCreateError when that
  // fails), otherwise `fallback`, as well as the file system allows.
  void ApplyArchiveMode(int fd, mode_t fallback) const;

  // Volumes (volume_writer.cpp).
  void StartVolumes();
  void OpenVolumeOutput();
  void NextVolume();
  // Moves to the next volume unless `size` bytes fit in this one with room to spare.
  void PlaceRecord(uint32_t size, bool allow_equal);
  int64_t RoomLeft();
  void PlaceSpooledEntry(TZipHeaderInfo& header);
  void FinishVolume();
  void CompleteVolumes();
  void WriteZfc();
  std::string VolumeName(int index) const;

  bool store_paths_ = false;
  bool relative_paths_ = false;
  bool store_volumes_ = false;
  TMultiZipInfo multi_zip_info_;
  bool cancel_ = false;
  int volume_count_ = 0;
  std::unique_ptr<ZipRun> run_;
};

}  // namespace selvane
