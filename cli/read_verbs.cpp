// list, test and extract: the reader side of selvane-zip. Stored names are chosen by whoever
// made the archive, so every one is escaped before it reaches the terminal.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "cli/console.h"
#include "cli/verbs.h"
#include "crypto/aes_cipher.h"
#include "platform/terminal_text.h"
#include "zip/unzipper.h"
#include "zip/zip_format.h"

namespace selvane::cli {
namespace {

using platform::EscapeForTerminal;

// Maps a ZIP method number to the label shown in listings and failure messages: methods 2 to 5
// become Reduce1 to Reduce4 (3 gives "Reduce2"), and a number without a name prints as M and the
// number, so 99 gives "M99".
std::string MethodName(uint16_t method) {
  switch (method) {
    case 0:
      return "Stored";
    case 1:
      return "Shrunk";
    case 2:
    case 3:
    case 4:
    case 5:
      return "Reduce" + std::to_string(method - 1);
    case 6:
      return "Implode";
    case 8:
      return "Deflate";
    case kMethodAes:
      return "AES";
    default:
      return "M" + std::to_string(method);
  }
}

// Unpacks the DOS timestamp: years since 1980 in bits 25 and up, month in 21-24, day in 16-20,
// hour in 11-15, minute in 5-10; the two-second field in bits 0-4 is not shown, and the widest
// possible text fits in the buffer.
std::string DosDateText(uint32_t dos) {
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u", 1980 + (dos >> 25),
                (dos >> 21) & 0xF, (dos >> 16) & 0x1F, (dos >> 11) & 0x1F, (dos >> 5) & 0x3F);
  return text;
}

// Set-up shared by list, test and extract: the archive name, --scan's handling of incomplete
// archives, a new AES cipher for strong entries and the worker thread count.
void Configure(TUnZipper& zipper, const Options& options) {
  zipper.SetZipName(options.archive);
  if (options.scan) zipper.IncompleteZipMode = izAssumeBad;
  // There is no window system to keep alive.
  zipper.DoProcessMessages = false;
  zipper.Strong = crypto::NewAesCipher();
  zipper.Threads = options.threads;
}

const char* SkipReasonText(TSkipReason reason) {
  switch (reason) {
    case srBadPassword:
      return "incorrect password";
    case srNoOverwrite:
      return "not overwritten: the file exists";
    case srFileOpenError:
      return "its data cannot be found in the archive";
    case srCreateError:
      return "cannot be created (unsafe path, or the file system refused it)";
  }
  // Reasons not handled by the switch fall through to this generic text.
  return "skipped";
}

}  // namespace

// Prints one line per entry, with sizes, method, date, CRC, '*' for an encrypted entry and the
// escaped path, then a totals line; the totals are kept in 64 bits so large archives do not wrap
// them.
int RunList(const Options& options) {
  TUnZipper zipper;
  Configure(zipper, options);
  zipper.OpenZip();
  uint64_t total = 0, packed = 0;
  for (int i = 0; i < zipper.Count(); ++i) {
    const TZipHeaderInfo& entry = zipper.Entry(i);
    std::printf("%10llu %10llu %-8s %s %08x %c %s\n",
                static_cast<unsigned long long>(entry.UncompressedSize),
                static_cast<unsigned long long>(entry.CompressedSize),
                MethodName(entry.CompressionMethod).c_str(), DosDateText(entry.DateTime).c_str(),
                entry.CRC, entry.Encrypted() ? '*' : ' ',
                EscapeForTerminal(entry.Directory() + entry.FileName()).c_str());
    total += entry.UncompressedSize;
    packed += entry.CompressedSize;
  }
  std::printf("%10llu %10llu %d entries\n", static_cast<unsigned long long>(total),
              static_cast<unsigned long long>(packed), zipper.Count());
  zipper.CloseZip();
  return kExitOk;
}

// Configures the unzipper, installs callbacks that record at most one reason per failing entry,
// runs UnZip once and then reports; the failures map is keyed by entry index, so reasons print in
// entry order and a later reason for an entry replaces an earlier one.
int RunExtract(const Options& options, bool test_only) {
  TUnZipper zipper;
  std::string last_message;
  zipper.Hooks = ConsoleHooks(&last_message);
  Configure(zipper, options);
  zipper.TestOnly = test_only;
  zipper.RecreateDirs = true;
  if (options.salvage) {
    // Unchecked data goes only into a folder made for it here: it replaces nothing.
    if (::mkdir(options.dest_dir.c_str(), 0700) != 0) {
      std::fprintf(stderr, "selvane-zip: --salvage needs a new folder: %s: %s\n",
                   EscapeForTerminal(options.dest_dir).c_str(), std::strerror(errno));
      return kExitUsage;
    }
    zipper.KeepUnverified = true;
    std::fprintf(stderr,
                 "selvane-zip: salvaging: entries that fail their check are kept in %s; what "
                 "they hold may be damaged or forged\n",
                 EscapeForTerminal(options.dest_dir).c_str());
  }
  zipper.SetDestDir(options.dest_dir);
  // Any other --overwrite text leaves the engine's own default mode in place.
  if (options.overwrite == "always") zipper.OverwriteMode = Always;
  if (options.overwrite == "never") zipper.OverwriteMode = Never;
  if (options.overwrite == "newer") zipper.OverwriteMode = ifNewer;
  if (options.overwrite == "older") zipper.OverwriteMode = ifOlder;

  const std::optional<std::string> supplied = SuppliedPassword(options);
  if (supplied) zipper.Password = *supplied;
  // No operands means every entry; otherwise the operands are the list the engine selects from.
  if (options.operands.empty()) {
    zipper.DoAll = true;
  } else {
    zipper.FilesList = options.operands;
  }

  std::map<int, std::string> failures;
  auto name_of = [&](int index) { return EscapeForTerminal(zipper.FileName(index)); };
  // The prompt count resets when the engine moves to a new entry index, so each entry gets its own
  // three tries.
  int current = -1;
  int prompts = 0;
  zipper.OnStartUnZip = [&](TUnZipper&, int index, std::string&, bool&) {
    if (index != current) prompts = 0;
    current = index;
    // Cleared so that a message left by the console hooks can only belong to the entry now being
    // decoded.
    last_message.clear();
  };
  // Without a supplied password, ask on the terminal (three tries per entry).
  zipper.OnBadPassword = [&](TUnZipper&, int index, std::string& new_password) {
    // With a supplied password, or after three prompts for this entry, new_password is left as it
    // was.
    if (supplied || prompts >= 3) return;
    ++prompts;
    if (auto typed = PromptPassword("Password for " + name_of(index) + ": ")) {
      new_password = *typed;
    }
  };
  // With no password supplied and none typed, an encrypted entry was never tried with one:
  // that is said once for the run rather than as an incorrect password for each entry.
  int without_password = 0;
  zipper.OnSkippingFile = [&](TUnZipper&, TSkipReason reason, const std::string&, int index,
                              bool&) {
    // Counted only when no password exists at all, not when a given one was wrong.
    if (reason == srBadPassword && !supplied && zipper.Password.empty()) {
      ++without_password;
      return;
    }
    failures[index] = SkipReasonText(reason);
  };
  // A hook message from this entry comes first, with the method name added; for AES entries the
  // failed check is the MAC, so it is reported as authentication; otherwise both CRC values are
  // shown in hex.
  zipper.OnBadCRC = [&](TUnZipper&, uint32_t calculated, uint32_t stored, int index) {
    if (!last_message.empty()) {
      failures[index] =
          last_message + " (" + MethodName(zipper.Entry(index).CompressionMethod) + ")";
      return;
    }
    if (zipper.Entry(index).CompressionMethod == kMethodAes) {
      failures[index] = "authentication failed: the encrypted data was changed or damaged";
      return;
    }
    char text[96];
    std::snprintf(text, sizeof text, "bad CRC-32 (computed %08x, stored %08x)", calculated, stored);
    failures[index] = text;
  };
  int selected = 0;
  // The number of entries the engine will process; it is the base from which failures are counted.
  zipper.OnStartUnZipInfo = [&](TUnZipper&, int num_files, int64_t, bool&) {
    selected = num_files;
  };
  ProgressDisplay progress;
  zipper.OnTotalPercentDone = [&](TUnZipper&, int percent) { progress.Show(percent); };

  const int done = zipper.UnZip();
  // Cleared before any report so the messages do not share a line with the progress display.
  progress.Clear();
  for (const auto& [index, reason] : failures) {
    std::fprintf(stderr, "selvane-zip: %s: %s\n", name_of(index).c_str(),
                 EscapeForTerminal(reason).c_str());
  }
  if (without_password > 0) {
    std::fprintf(stderr,
                 "selvane-zip: a password is needed for %d encrypted entries: use "
                 "--password-file or SELVANE_ZIP_PASSWORD\n",
                 without_password);
  }
  // Example: 10 entries selected and 7 done gives 3 failed, which test reports as "3 of 10 entries
  // failed".
  const int failed = selected - done;
  if (test_only) {
    if (failed > 0) {
      std::printf("%s: %d of %d entries failed\n", EscapeForTerminal(options.archive).c_str(),
                  failed, selected);
    } else {
      std::printf("%s: %d entries tested, no errors\n", EscapeForTerminal(options.archive).c_str(),
                  selected);
    }
  }
  // The generic line appears only when no other message has explained the shortfall.
  if (failed > 0 && failures.empty() && without_password == 0) {
    std::fprintf(stderr, "selvane-zip: %d entries were not extracted\n", failed);
  }
  return failed > 0 ? kExitEntryFailed : kExitOk;
}

}  // namespace selvane::cli
