/*
 * Parses the command-line arguments into one Command, takes the access password or recovery key
 * through SecretSource, and runs the lock or unlock through Locker, with TerminalUi answering its
 * questions on the terminal. RunTerminalCommand is the entry point. It handles help first, then
 * store privacy, then the secret source, then the command's own path. Lock, unlock and showing the
 * key pass PassGate before going on, while --recovery-key skips the access password entirely. Each
 * typed secret is zeroed with sodium_memzero once used, and SecretSource::Forget drops the rest of
 * the password file as soon as the lines needed are taken.
 */
#include "terminal/terminal_front.h"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "locker/lock_names.h"
#include "locker/locker.h"
#include "password/keyring.h"
#include "password/password_store.h"
#include "password/recovery_key.h"
#include "platform/exception.h"
#include "platform/scope.h"
#include "platform/secret_file.h"
#include "platform/terminal_prompt.h"
#include "platform/terminal_text.h"

namespace selvane::locker {
namespace {

constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kAttempts = 3;

constexpr const char* kWrongPassword = "The Password is wrong,please input it again.";

// Parse fills this with one kind and at most one path. --strong is then checked to go only with
// kLock and --recovery-key only with kUnlock, while -j and --yes are accepted with any kind.
struct Command {
  enum Kind { kNone, kLock, kUnlock, kOpen, kSetPassword, kShowRecoveryKey, kHelp } kind = kNone;
  std::string path;
  std::optional<std::string> password_file;
  bool yes = false;
  bool strong = false;
  bool recovery_key = false;
  int threads = 0;  // 0: every core
};

// Every message passes through EscapeForTerminal, since messages can carry paths and file names.
void Say(const std::string& text) {
  std::cout << platform::EscapeForTerminal(text) << std::endl;
}

void Complain(const std::string& text) {
  std::cerr << "selvane: " << platform::EscapeForTerminal(text) << std::endl;
}

// The bytes are zeroed before clear(), since clear() alone only changes the size and leaves the
// characters in the buffer.
void WipeString(std::string& text) {
  if (!text.empty()) sodium_memzero(text.data(), text.size());
  text.clear();
}

// Parses the arguments; nullopt after a usage error, which it has reported.
std::optional<Command> Parse(const std::vector<std::string>& args) {
  Command command;
  // Refuses a second command: "--lock a --unlock b" or two bare paths end here in a usage error.
  const auto set_kind = [&](Command::Kind kind) {
    if (command.kind != Command::kNone) {
      Complain("one command at a time; see selvane --help");
      return false;
    }
    command.kind = kind;
    return true;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool takes_path = arg == "--lock" || arg == "--unlock";
    // The value must be a whole decimal from 1 to 1024: "4" passes, while "", "4x", "0" and "2000"
    // fail. The || chain tests for a missing value before *end is read, because end stays null
    // when strtol is not called.
    if (arg == "-j") {
      char* end = nullptr;
      const long threads = i + 1 < args.size() ? std::strtol(args[i + 1].c_str(), &end, 10) : 0;
      if (i + 1 >= args.size() || args[i + 1].empty() || *end != '\0' || threads < 1 ||
          threads > 1024) {
        Complain("-j needs a number of threads from 1 to 1024; see selvane --help");
        return std::nullopt;
      }
      command.threads = static_cast<int>(threads);
      ++i;
    } else if (takes_path || arg == "--password-file") {
      if (i + 1 >= args.size()) {
        Complain(arg + " needs a value; see selvane --help");
        return std::nullopt;
      }
      if (takes_path) {
        if (!set_kind(arg == "--lock" ? Command::kLock : Command::kUnlock)) return std::nullopt;
        command.path = args[++i];
      } else {
        command.password_file = args[++i];
      }
    } else if (arg == "--set-password") {
      if (!set_kind(Command::kSetPassword)) return std::nullopt;
    } else if (arg == "--show-recovery-key") {
      if (!set_kind(Command::kShowRecoveryKey)) return std::nullopt;
    } else if (arg == "--strong") {
      command.strong = true;
    } else if (arg == "--recovery-key") {
      command.recovery_key = true;
    } else if (arg == "--help" || arg == "-h") {
      // --help ends parsing at once and overrides any command given before it; arguments after it
      // are not looked at.
      command.kind = Command::kHelp;
      return command;
    } else if (arg == "--yes" || arg == "-y") {
      command.yes = true;
    } else if (!arg.empty() && arg[0] == '-') {
      // Only the option's name: a value glued to it could be a password.
      Complain("unknown option " + arg.substr(0, arg.find('=')) + "; see selvane --help");
      return std::nullopt;
    } else {
      // A bare argument, the empty one included, is the archive to open.
      if (!set_kind(Command::kOpen)) return std::nullopt;
      command.path = arg;
    }
  }
  // Flags alone, such as a lone --yes, name no command.
  if (command.kind == Command::kNone) {
    Complain("no command given; see selvane --help");
    return std::nullopt;
  }
  if (command.strong && command.kind != Command::kLock) {
    Complain("--strong goes with --lock; see selvane --help");
    return std::nullopt;
  }
  if (command.recovery_key && command.kind != Command::kUnlock) {
    Complain("--recovery-key goes with --unlock; see selvane --help");
    return std::nullopt;
  }
  return command;
}

// Where typed secrets come from: the lines of --password-file, else the terminal. The file is
// read whole, up to a bound, into memory wiped when Forget is called or the source goes.
class SecretSource {
 public:
  // The whole file is read at construction, so a missing or oversized file throws before any
  // prompt. Without a file, nothing is read and Next prompts.
  explicit SecretSource(const std::optional<std::string>& file) : from_file_(file.has_value()) {
    if (!file) return;
    switch (platform::ReadSecretFile(*file, text_)) {
      case platform::SecretFileStatus::kRead:
        break;
      case platform::SecretFileStatus::kUnreadable:
        throw Exception("Cannot read the password file " + *file);
      case platform::SecretFileStatus::kTooLong:
        throw Exception("The password file " + *file + " is longer than " +
                        std::to_string(platform::kMostSecretFileSize) +
                        " bytes: it should hold only passwords, one a line");
    }
  }
  bool FromFile() const { return from_file_; }
  // From a file, each call returns the next line with its '\n' and one trailing '\r' dropped, and
  // nullopt once past the end. For example, "a\r\nb" gives "a", then "b", then nullopt. An empty
  // line gives "", not nullopt.
  std::optional<std::string> Next(const std::string& prompt) {
    if (!from_file_) return platform::PromptSecret(prompt);
    const std::string_view text = text_.View();
    if (next_ >= text.size()) return std::nullopt;
    // min turns npos into the text's end, so a last line without '\n' is still returned.
    const size_t end = std::min(text.find('\n', next_), text.size());
    std::string_view line = text.substr(next_, end - next_);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // This steps past the newline. After the last line, next_ lands at or past the size, which the
    // check above treats as the end.
    next_ = end + 1;
    return std::string(line);
  }
  // Wipes every byte read from the file, the lines not used too.
  void Forget() {
    text_.Wipe();
    // from_file_ is kept, so Forget never turns a file source into prompting at the terminal.
    next_ = 0;
  }

 private:
  bool from_file_;
  platform::SecretFileText text_;
  size_t next_ = 0;
};

// The access-password gate: three tries at a terminal, one from a file. The password that
// passes opens the session keyring.
bool PassGate(SecretSource& secrets) {
  // A file gets a single try, since its line would be the same at every try.
  const int attempts = secrets.FromFile() ? 1 : kAttempts;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    std::optional<std::string> typed = secrets.Next("Password: ");
    if (!typed) {
      Complain(secrets.FromFile()
                   ? "the password file holds no password"
                   : "the access password is needed: run selvane on a terminal or give "
                     "--password-file FILE");
      return false;
    }
    const bool right = password::CheckPassWord(*typed);
    // Only a password that passes opens the session keyring, which SetPassword and ShowRecoveryKey
    // then use. The typed copy is wiped right after, whether it passed or not.
    if (right) password::SessionKeyring().Open(*typed);
    WipeString(*typed);
    if (right) return true;
    // No "wrong" line is printed after the last try; the complaint below ends the gate instead.
    if (attempt < attempts) Say(kWrongPassword);
  }
  Complain("wrong access password");
  return false;
}

int SetPassword(SecretSource& secrets) {
  // With a password already set, the current one must pass first: from a file it is the first line
  // and the new one the second. With none set, the first line is the new password.
  if (password::HasPassWord() && !PassGate(secrets)) return kExitFailed;
  std::optional<std::string> typed = secrets.Next("New password: ");
  // The new password is taken: the file's bytes go now, this copy when the command ends.
  secrets.Forget();
  // Wipes the new password on every return below, error or not.
  const platform::ScopeExit wipe_typed([&] {
    if (typed) WipeString(*typed);
  });
  if (!typed) {
    Complain("no new password given");
    return kExitFailed;
  }
  if (typed->empty()) {
    Say("The password line can not be blank.");
    return kExitFailed;
  }
  // A file gives no confirmation line, so only terminal input is typed twice.
  if (!secrets.FromFile()) {
    std::optional<std::string> again = secrets.Next("Confirm Password: ");
    const bool same = again && *again == *typed;
    if (again) WipeString(*again);
    if (!same) {
      Say("Your password and the confirm password do not coincide!");
      return kExitFailed;
    }
  }
  password::Keyring& keyring = password::SessionKeyring();
  // With a password set, PassGate opened the keyring above, so the archive key can be re-wrapped.
  // With none set before, AddPassWord makes the first one.
  if (keyring.IsOpen()) {
    // The archive key moves from under the old password to under the new one.
    keyring.ChangeAccessPassword(*typed);
  } else {
    password::AddPassWord(*typed);
  }
  Say("The password has been successfully set!");
  return kExitDone;
}

int ShowRecoveryKey() {
  std::optional<password::SecretText> key = password::SessionKeyring().StoredKey();
  if (!key) {
    Complain("there is no recovery key yet: it is made by the first strong lock");
    return kExitFailed;
  }
  Say("Your recovery key, the password of every strong archive. Keep it secret and safe:");
  // The key goes to stdout alone on its line, as the last line printed, so that a script can take
  // it.
  std::cout << key->View() << std::endl;
  try {
    password::MarkRecoveryKeyShown();
  } catch (const std::exception&) {
    // The key was shown; failing to note it only means the settings dialog shows it again.
  }
  return kExitDone;
}

// LockerUi for the terminal. Messages and questions clear the progress line first so the two do
// not mix. With --yes every AskYesNo is Yes without asking, and with no terminal on stdin it is
// No.
class TerminalUi : public LockerUi {
 public:
  explicit TerminalUi(bool yes) : yes_(yes) {}
  void Message(const std::string& text) override {
    progress_.Clear();
    Say(text);
  }
  bool AskYesNo(const std::string& text) override {
    progress_.Clear();
    if (yes_) return true;
    if (!platform::StdinIsTerminal()) {
      Say(text);
      Complain("no terminal to answer on: answered No (--yes answers Yes)");
      return false;
    }
    return platform::AskYesNoOnTerminal(platform::EscapeForTerminal(text));
  }
  void ShowProgress(const std::string& caption) override {
    // Redirected stderr gets no progress captions.
    if (platform::StderrIsTerminal()) std::cerr << caption << std::endl;
  }
  void SetProgress(int percent) override { progress_.Show(percent); }
  void CloseProgress() override { progress_.Clear(); }
  EngineHooks Hooks() override {
    EngineHooks hooks;
    // The engine's own questions (replace an existing file?) go to the person at the terminal.
    hooks.message_box = [this](const std::string& text, const std::string&,
                               MessageButtons buttons) {
      progress_.Clear();
      // An OK-only box is printed and counts as OK. Any other button set becomes a yes/no
      // question, with Yes mapped to kYes or kOk and No to kNo or kCancel.
      if (buttons == MessageButtons::kOk) {
        Say(text);
        return MessageResult::kOk;
      }
      const bool yes = platform::AskYesNoOnTerminal(platform::EscapeForTerminal(text));
      if (buttons == MessageButtons::kYesNo) return yes ? MessageResult::kYes : MessageResult::kNo;
      return yes ? MessageResult::kOk : MessageResult::kCancel;
    };
    return hooks;
  }

 private:
  bool yes_;
  platform::TerminalProgress progress_;
};

int ExitFor(Outcome outcome) {
  // Any outcome but kDone, refused or failed alike, exits with 1.
  return outcome == Outcome::kDone ? kExitDone : kExitFailed;
}

// The operand as the operation takes it: absolute, without "." or ".." steps or a trailing '/'.
std::string ItemPath(const Command& command) {
  namespace fs = std::filesystem;
  // For example, "dir/../photos/" run from /home/u normalizes to /home/u/photos/, then loses its
  // trailing slash to give /home/u/photos. A lone "/" is kept as it is.
  std::string item = fs::absolute(fs::path(command.path)).lexically_normal().string();
  while (item.size() > 1 && item.back() == '/') item.pop_back();
  return item;
}

int RunOperation(const Command& command,
                 std::optional<password::SecretText> recovery_key = std::nullopt,
                 std::unique_ptr<WalkAhead> walk_ahead = nullptr) {
  namespace fs = std::filesystem;
  const std::string item = ItemPath(command);
  const std::string name = fs::path(item).filename().string();
  const std::string folder = fs::path(item).parent_path().string();
  // An empty file name or the root leaves nothing to name the archive after.
  if (name.empty() || item == "/") {
    Complain("nothing to lock or unlock at " + command.path);
    return kExitUsage;
  }
  // Open and unlock need an archive, told by its extension; a lock takes any path.
  if (command.kind != Command::kLock && !IsLockedArchive(item)) {
    Complain(command.path + " is not a locked item (its name ends in neither " +
             std::string(kFolderExtension) + " nor " + std::string(kFileExtension) + ")");
    return kExitUsage;
  }

  TerminalUi ui(command.yes);
  Locker locker(ui);
  locker.ForceStrong(command.strong);
  locker.SetThreads(command.threads);
  // The walk-ahead and recovery key are moved into the locker before the operation starts, so this
  // function gives up its own copies.
  if (walk_ahead) locker.UseWalkAhead(std::move(walk_ahead));
  if (recovery_key) locker.UseRecoveryKey(std::move(*recovery_key));
  switch (command.kind) {
    case Command::kLock: {
      const Outcome outcome = locker.Lock(item, folder, name);
      // This is true when this lock created the archive key, the moment the user learns that a
      // recovery key now exists.
      if (locker.MadeArchiveKey()) {
        Say("A recovery key was made for strong locks: see it with selvane --show-recovery-key "
            "and keep it safe. With it, any ZIP tool that reads AES opens your strong archives.");
      }
      return ExitFor(outcome);
    }
    case Command::kUnlock:
      return ExitFor(locker.Unlock(item, folder));
    // kOpen, the bare archive argument, unlocks through UnlockFile, while --unlock goes through
    // Unlock with the holding folder.
    default:
      return ExitFor(locker.UnlockFile(item));
  }
}

}  // namespace

std::string TerminalUsage() {
  return "Usage: selvane [COMMAND]\n"
         "Locks folders and files into encrypted archives beside them, and unlocks them.\n"
         "\n"
         "  selvane                     start the desktop program\n"
         "  selvane ARCHIVE             unlock a locked item into the folder that holds it\n"
         "  selvane --lock PATH         lock the folder or file PATH into an archive beside it\n"
         "                              (PATH" +
         std::string(kFolderExtension) + " or PATH" + std::string(kFileExtension) +
         "),\n"
         "                              then delete what the archive holds\n"
         "  selvane --unlock ARCHIVE    unlock a locked item beside its archive\n"
         "  selvane --set-password      set the access password, or change it\n"
         "  selvane --show-recovery-key print the recovery key of strong locks, alone on the\n"
         "                              last line\n"
         "  selvane --help              show this text\n"
         "\n"
         "Options:\n"
         "  --password-file FILE   read passwords from FILE instead of the terminal: its first\n"
         "                         line is the access password; for --set-password it is the\n"
         "                         new password when none is set, else the current one, with\n"
         "                         the new one on the second line\n"
         "  -j N                   with --lock or --unlock: work on N files at once (default:\n"
         "                         one per core; 1: one at a time); the result is the same\n"
         "  --yes                  answer Yes to the question asked before locking a big item\n"
         "  --strong               with --lock: lock strong (AES-256 under your archive key,\n"
         "                         whose recovery key opens it in any ZIP tool that reads AES)\n"
         "                         whatever the strength setting says; an existing archive\n"
         "                         keeps its own kind\n"
         "  --recovery-key         with --unlock: open a strong archive with its recovery key,\n"
         "                         asked for (or the first line of the password file) instead\n"
         "                         of the access password; no configuration is needed\n"
         "\n"
         "Every command asks the access password first; lock and unlock refuse to run until\n"
         "one is set. Unlock tells a strong archive from a standard one by itself.\n"
         "Exit status: 0 done, 1 refused or failed, 2 usage error.\n";
}

bool IsTerminalCommand(const std::vector<std::string>& args) {
  const bool plain_start = args.empty();
  // Only no arguments, or a single one not starting with '-', leave the choice to the desktop
  // program. For example, ["x.zip"] gives false, while ["--help"], ["a", "b"] and [""] give true.
  const bool archive_alone = args.size() == 1 && !args[0].empty() && args[0][0] != '-';
  return !plain_start && !archive_alone;
}

int RunTerminalCommand(const std::vector<std::string>& args) {
  const std::optional<Command> command = Parse(args);
  // Parse has already printed the reason.
  if (!command) return kExitUsage;
  // --help is answered before any store or password work, so it works with no configuration at
  // all.
  if (command->kind == Command::kHelp) {
    std::cout << TerminalUsage();
    return kExitDone;
  }
  try {
    // Runs before any secret is read; its notice, if there is one, is printed and the command goes
    // on.
    if (const std::optional<std::string> notice = password::FixStorePrivacy()) Say(*notice);
    // The password file, if given, is read whole here, before any command needs it.
    SecretSource secrets(command->password_file);
    if (command->kind == Command::kSetPassword) return SetPassword(secrets);
    // The recovery key stands in for the access password and the configuration: the unlock
    // runs on any machine with the key alone.
    if (command->recovery_key) {
      std::optional<std::string> typed = secrets.Next("Recovery key: ");
      // Only the first line is used; the rest of the file is wiped before the key is checked.
      secrets.Forget();
      // An empty line counts as no key at all.
      if (!typed || typed->empty()) {
        if (typed) WipeString(*typed);
        Complain(secrets.FromFile() ? "the password file holds no recovery key"
                                    : "the recovery key is needed: run selvane on a terminal "
                                      "or give --password-file FILE");
        return kExitFailed;
      }
      // The key is copied into SecretText and the plain copy is wiped before the operation runs.
      password::SecretText key(*typed);
      WipeString(*typed);
      return RunOperation(*command, std::move(key));
    }
    // Lock, unlock and showing the recovery key all need a password set before PassGate can check
    // one.
    if (!password::HasPassWord()) {
      Complain("no access password is set: run selvane --set-password first");
      return kExitFailed;
    }
    // A password from a file is checked with nobody typing: the lock's walk of its folder,
    // which reads names and sizes and changes nothing, runs on another core meanwhile. It is
    // used only once the password passed, and waited for and dropped otherwise.
    std::unique_ptr<WalkAhead> walk_ahead;
    if (command->kind == Command::kLock && secrets.FromFile()) {
      // ItemPath is computed the same way RunOperation computes it, so the walk covers the very
      // path that is locked.
      walk_ahead = std::make_unique<WalkAhead>(ItemPath(*command), command->threads);
    }
    if (!PassGate(secrets)) return kExitFailed;
    // The password is taken: nothing else in the file is needed for the rest of the run.
    secrets.Forget();
    // This is reached only after PassGate, which opened the keyring that StoredKey reads.
    if (command->kind == Command::kShowRecoveryKey) return ShowRecoveryKey();
    return RunOperation(*command, std::nullopt, std::move(walk_ahead));
  } catch (const std::exception& error) {
    Complain(error.what());
    return kExitFailed;
  }
}

}  // namespace selvane::locker
