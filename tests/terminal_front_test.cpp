// The selvane program's terminal commands, run as a user or a script would run them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <thread>

#include "test_support.h"

namespace selvane::test {
namespace {

namespace fs = std::filesystem;

// Each test's configuration lives under dir_/config through XDG_CONFIG_HOME, so runs never read or
// write the real user's settings.
class TerminalFrontTest : public ::testing::Test {
 protected:
  // Runs selvane with its own configuration folder and no terminal; stdin is empty.
  CommandResult Run(const std::string& arguments) {
    // SELVANE_PROGRAM is spliced in as a string literal by adjacent-literal concatenation. Stdin
    // comes from /dev/null and stderr is merged into the output, so each test searches a single
    // text.
    return RunCommand("XDG_CONFIG_HOME=" + ShellQuote(dir_ / "config") + " " SELVANE_PROGRAM " " +
                      arguments + " </dev/null 2>&1");
  }
  // Each call writes a new numbered file (pw1, pw2, …), so earlier files are never overwritten. It
  // returns the path already quoted for the command line.
  std::string PasswordFile(const std::string& lines) {
    const std::string path = dir_ / ("pw" + std::to_string(++files_));
    WriteFileText(path, lines);
    return ShellQuote(path);
  }
  // A failed ASSERT here returns only from this helper; the calling test carries on, and its next
  // expectations then fail.
  void SetPassword() {
    ASSERT_EQ(Run("--set-password --password-file " + PasswordFile("right\n")).exit_code, 0);
  }

  TempDir dir_;
  int files_ = 0;
};

TEST_F(TerminalFrontTest, LocksAndUnlocksBehindTheAccessPassword) {
  WriteFileText(dir_ / "work/Data/a.txt", "alpha\n");
  WriteFileText(dir_ / "work/Data/sub/b.txt", "beta\n");
  const std::string item = ShellQuote(dir_ / "work/Data");
  const std::string archive = dir_ / "work/Data.DirectoryOrFileEncrypeName";

  // Before any access password exists, the lock is refused with exit code 1.
  auto result = Run("--lock " + item + " --password-file " + PasswordFile("right\n"));
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.output.find("no access password is set"), std::string::npos) << result.output;

  SetPassword();
  result = Run("--lock " + item + " --password-file " + PasswordFile("wrong\n"));
  EXPECT_EQ(result.exit_code, 1) << result.output;
  // A wrong password exits with 1 and leaves the item in place.
  EXPECT_TRUE(fs::exists(dir_ / "work/Data/a.txt"));

  result = Run("--lock " + item + " --password-file " + PasswordFile("right\n"));
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_NE(result.output.find("Successfully locked!"), std::string::npos) << result.output;
  EXPECT_FALSE(fs::exists(dir_ / "work/Data"));
  ASSERT_TRUE(fs::exists(archive));

  // Relative paths name the item from the current directory.
  result = RunCommand(
      "cd " + ShellQuote(dir_ / "work") + " && XDG_CONFIG_HOME=" + ShellQuote(dir_ / "config") +
      " " SELVANE_PROGRAM " --unlock Data.DirectoryOrFileEncrypeName --password-file " +
      PasswordFile("right\n") + " </dev/null 2>&1");
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_NE(result.output.find("Successfully unlocked."), std::string::npos) << result.output;
  EXPECT_EQ(ReadFileText(dir_ / "work/Data/sub/b.txt"), "beta\n");
  EXPECT_FALSE(fs::exists(archive));

  // The file manager's way: the archive alone.
  ASSERT_EQ(Run("--lock " + item + " --password-file " + PasswordFile("right\n")).exit_code, 0);
  // The archive path alone, without --unlock, unlocks it and prints a different success message.
  result = Run(ShellQuote(archive) + " --password-file " + PasswordFile("right\n"));
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_NE(result.output.find("Files has being successfully unlocked ."), std::string::npos);
  EXPECT_EQ(ReadFileText(dir_ / "work/Data/a.txt"), "alpha\n");

  // Only locked items are unlocked.
  result = Run("--unlock " + ShellQuote(dir_ / "work/Data/a.txt") + " --password-file " +
               PasswordFile("right\n"));
  // A file that is not an archive gives a usage exit code of 2 and is left alone.
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_TRUE(fs::exists(dir_ / "work/Data/a.txt"));
}

TEST_F(TerminalFrontTest, SetsAndChangesThePassword) {
  const struct {
    std::string lines;
    int exit_code;
    std::string says;
  } steps[] = {
      {"\n", 1, "The password line can not be blank."},
      {"first\n", 0, "The password has been successfully set!"},
      {"wrong\nsecond\n", 1, "wrong access password"},
      {"first\n", 1, "no new password given"},
      {"first\nsecond\n", 0, "The password has been successfully set!"},
      {"second\nthird\n", 0, "The password has been successfully set!"},
  };
  // The steps run in order and build on each other. Once a password exists, the file gives the old
  // password and then the new one. A wrong old password, or the old password with no second line,
  // is refused. The final lock with "third" shows the last change took hold.
  for (const auto& step : steps) {
    const auto result = Run("--set-password --password-file " + PasswordFile(step.lines));
    EXPECT_EQ(result.exit_code, step.exit_code) << step.lines << result.output;
    EXPECT_NE(result.output.find(step.says), std::string::npos) << step.lines << result.output;
  }
  WriteFileText(dir_ / "f", "x");
  EXPECT_EQ(Run("--lock " + ShellQuote(dir_ / "f") + " --password-file " + PasswordFile("third\n"))
                .exit_code,
            0);
}

TEST_F(TerminalFrontTest, UsageErrorsAreOneLineAndKeepSecretsOut) {
  const struct {
    std::string arguments;
    std::string says;
  } cases[] = {
      {"--password=hunter2", "unknown option --password;"},
      {"-Phunter2", "unknown option -Phunter2"},
      {"--lock", "--lock needs a value"},
      {"--lock a --unlock b", "one command at a time"},
      {"--yes", "no command given"},
      {"--lock a -j 0", "-j needs a number of threads"},
      {"--lock a -j 2x", "-j needs a number of threads"},
      {"--lock a -j", "-j needs a number of threads"},
  };
  // Every usage error exits with 2, names the problem, points to --help, and fits on exactly one
  // line of output.
  for (const auto& c : cases) {
    const auto result = Run(c.arguments);
    EXPECT_EQ(result.exit_code, 2) << c.arguments;
    EXPECT_NE(result.output.find(c.says), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("--help"), std::string::npos) << result.output;
    EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 1) << result.output;
  }
  const auto help = Run("--help");
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.output.find("--set-password"), std::string::npos);
  EXPECT_NE(help.output.find("--strong"), std::string::npos);
  EXPECT_NE(help.output.find("--show-recovery-key"), std::string::npos);
  // --strong is accepted only with --lock, and --recovery-key only with --unlock; the same checks
  // follow below.
  for (const char* misplaced : {"--unlock x --strong", "--set-password --strong"}) {
    const auto result = Run(misplaced);
    EXPECT_EQ(result.exit_code, 2) << misplaced;
    EXPECT_NE(result.output.find("--strong goes with --lock"), std::string::npos) << result.output;
  }
  EXPECT_NE(help.output.find("--recovery-key"), std::string::npos);
  for (const char* misplaced : {"--lock x --recovery-key", "--set-password --recovery-key"}) {
    const auto result = Run(misplaced);
    EXPECT_EQ(result.exit_code, 2) << misplaced;
    EXPECT_NE(result.output.find("--recovery-key goes with --unlock"), std::string::npos)
        << result.output;
  }
}

// The recovery key alone on the last line, after the gate; the key a strong lock makes.
TEST_F(TerminalFrontTest, ShowsTheRecoveryKeyOnlyBehindTheAccessPassword) {
  SetPassword();
  auto result = Run("--show-recovery-key --password-file " + PasswordFile("right\n"));
  // With a password set but no strong lock made yet, there is nothing to show, so the run exits
  // with 1.
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.output.find("no recovery key yet"), std::string::npos) << result.output;

  WriteFileText(dir_ / "work/Data/a.txt", "alpha\n");
  result = Run("--lock " + ShellQuote(dir_ / "work/Data") + " --strong --password-file " +
               PasswordFile("right\n"));
  const std::string archive = dir_ / "work/Data.DirectoryOrFileEncrypeName";
  // Both outcomes are accepted because the cipher may be missing. In that case the key still
  // exists for the show step below.
  if (result.exit_code != 0) {
    // Without the AES cipher the lock fails whole, but the key has been made.
    EXPECT_NE(result.output.find("Fail to lock!"), std::string::npos) << result.output;
    EXPECT_EQ(ReadFileText(dir_ / "work/Data/a.txt"), "alpha\n");
  } else {
    EXPECT_NE(result.output.find("--show-recovery-key"), std::string::npos) << result.output;
  }

  // The wrong-password run is kept in result, and a later check confirms the key does not appear
  // in its output.
  result = Run("--show-recovery-key --password-file " + PasswordFile("wrong\n"));
  EXPECT_EQ(result.exit_code, 1);
  const auto shown = Run("--show-recovery-key --password-file " + PasswordFile("right\n"));
  ASSERT_EQ(shown.exit_code, 0) << shown.output;
  std::string output = shown.output;
  while (!output.empty() && output.back() == '\n') output.pop_back();
  // Trailing newlines are stripped first, then the text after the last newline is taken. If there
  // is no newline, rfind returns npos, npos + 1 wraps to 0, and the whole output counts as the
  // key.
  const std::string key = output.substr(output.rfind('\n') + 1);
  EXPECT_EQ(key.size(), 32u) << output;
  EXPECT_EQ(result.output.find(key), std::string::npos);  // not for the wrong password
  // The key must not appear as plain text in the store or the backup file.
  for (const char* file : {"store", "strongkey.backup"}) {
    EXPECT_EQ(ReadFileText(dir_ / ("config/selvane/" + std::string(file))).find(key),
              std::string::npos)
        << file;
  }
  // Stops here when the lock failed for want of the cipher.
  if (!fs::exists(archive)) return;
  // The archive is sealed: the key opens its one entry, Data.zip, which holds the item.
  if (HaveTool("7zz")) {
    fs::create_directories(dir_ / "7zz");
    const std::string in = "cd " + ShellQuote(dir_ / "7zz") + " && ";
    auto open = RunCommand(in + "7zz x -y -p" + key + " " + ShellQuote(archive));
    EXPECT_EQ(open.exit_code, 0) << open.output;
    open = RunCommand(in + "7zz x -y Data.zip");
    EXPECT_EQ(open.exit_code, 0) << open.output;
    EXPECT_EQ(ReadFileText(dir_ / "7zz/Data/a.txt"), "alpha\n");
  }
  // The same two-step extraction through bsdtar, where that tool is installed.
  if (HaveTool("bsdtar")) {
    fs::create_directories(dir_ / "bsdtar");
    const std::string in = "cd " + ShellQuote(dir_ / "bsdtar") + " && ";
    auto open = RunCommand(in + "bsdtar -x --passphrase " + key + " -f " + ShellQuote(archive));
    EXPECT_EQ(open.exit_code, 0) << open.output;
    open = RunCommand(in + "bsdtar -x -f Data.zip");
    EXPECT_EQ(open.exit_code, 0) << open.output;
    EXPECT_EQ(ReadFileText(dir_ / "bsdtar/Data/a.txt"), "alpha\n");
  }
}

// The password file is read up to a bound: one that goes on (a device, a huge file) is refused
// at once with a message that says why, before any password is checked.
TEST_F(TerminalFrontTest, APasswordFileLongerThanItsBoundIsRefused) {
  // The bound is 4096 bytes. "right\n" is 6 bytes, so 4091 '#' make the refused file 4097 bytes,
  // and 4090 make the accepted file exactly 4096. The password is the first line.
  SetPassword();
  WriteFileText(dir_ / "f", "x");
  const std::string lock = "--lock " + ShellQuote(dir_ / "f") + " --password-file ";
  const std::string first_line = "right\n";
  const struct {
    const char* what;
    std::string file;
  } refused[] = {
      {"a device without end", "/dev/zero"},
      {"one byte over", PasswordFile(first_line + std::string(4097 - first_line.size(), '#'))},
  };
  for (const auto& c : refused) {
    const auto result = Run(lock + c.file);
    EXPECT_EQ(result.exit_code, 1) << c.what;
    EXPECT_NE(result.output.find("is longer than 4096 bytes"), std::string::npos)
        << c.what << ": " << result.output;
    // A refused password file must leave the item unlocked.
    EXPECT_TRUE(fs::exists(dir_ / "f")) << c.what;
  }
  // At the bound, it is read.
  const auto result =
      Run(lock + PasswordFile(first_line + std::string(4096 - first_line.size(), '#')));
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_FALSE(fs::exists(dir_ / "f"));
}

// The program forbids core dumps before it reads any password. It is caught waiting for one on
// a FIFO. The /proc files of a process that may not be dumped belong to root, which tells
// nothing of a program run by root: a test run by root runs it as nobody.
TEST_F(TerminalFrontTest, ARunningProgramWritesNoCoreFileAndCannotBeDumped) {
  // Mode 0711 lets another user, nobody, pass through the folder to the FIFO. The FIFO is chmod-ed
  // after mkfifo because the umask may strip bits from the mode mkfifo was given.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0711), 0);
  const std::string fifo = dir_ / "passwords";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  ASSERT_EQ(::chmod(fifo.c_str(), 0666), 0);
  const bool as_nobody = ::geteuid() == 0;
  const std::string program = SELVANE_PROGRAM;
  const std::string item = dir_ / "nothing";
  const std::string config = "XDG_CONFIG_HOME=" + (dir_ / "config");
  const char* argv[] = {"selvane",         "--lock",     item.c_str(),
                        "--password-file", fifo.c_str(), nullptr};
  const char* envp[] = {config.c_str(), "LANG=C", nullptr};
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // In the child, the core limit is set to 1 << 20 = 1048576 both soft and hard. The group is
  // dropped before the user, since after setuid the process can no longer change its group. Exit
  // code 126 means the drop failed; 127 means execve failed.
  if (pid == 0) {
    // Dumps allowed where the program starts: it must forbid them itself.
    const rlimit some{1 << 20, 1 << 20};
    ::setrlimit(RLIMIT_CORE, &some);
    if (as_nobody && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(126);
    ::execve(program.c_str(), const_cast<char**>(argv), const_cast<char**>(envp));
    ::_exit(127);
  }
  // Kills and reaps the child on every way out, including a failed ASSERT.
  struct Reap {
    pid_t pid;
    ~Reap() {
      if (pid <= 0) return;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reap{pid};
  // A writer can open the FIFO once the program has opened it to read: by then it has started.
  int writer = -1;
  int status = 0;
  // Tries up to 3000 times at 10 ms, about 30 seconds. A non-blocking write open fails while no
  // reader has the FIFO open. The loop stops early if the child has already exited.
  for (int tries = 0; writer < 0 && tries < 3000; ++tries) {
    writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer < 0 && ::waitpid(pid, &status, WNOHANG) == pid) break;
    if (writer < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GE(writer, 0) << "the program never opened the password file";

  const std::string proc = "/proc/" + std::to_string(pid);
  std::istringstream limits(ReadFileText(proc + "/limits"));
  std::string core_limit;
  // Keeps the "Max core file size" line; the first two fields after that label are the soft and
  // hard limits.
  for (std::string line; std::getline(limits, line);) {
    if (line.rfind("Max core file size", 0) == 0) core_limit = line;
  }
  std::istringstream fields(core_limit.substr(std::string("Max core file size").size()));
  std::string soft, hard;
  fields >> soft >> hard;
  EXPECT_EQ(soft, "0") << core_limit;
  EXPECT_EQ(hard, "0") << core_limit;
  struct stat st {};
  // Per the comment above the test, root owning /proc/<pid>/status means the process may not be
  // dumped.
  ASSERT_EQ(::stat((proc + "/status").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u) << "the process is dumpable";

  ::close(writer);  // no password comes
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Cleared after the normal reap so the destructor does not signal a pid that may be reused.
  reap.pid = 0;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
}

TEST_F(TerminalFrontTest, WithoutATerminalTheSizeQuestionIsAnsweredByYesOnly) {
  SetPassword();
  const std::string small = dir_ / "small";
  fs::create_directories(small);
  // Mounting needs privilege; without it the test skips.
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "needs a tmpfs mount";
  }
  struct Unmount {
    std::string path;
    // A lazy detach, so the mount goes away even if something inside it is still open.
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{small};
  // A sparse file just above the default threshold: the lock stops at the room check.
  const int fd = ::open((small + "/big.bin").c_str(), O_CREAT | O_WRONLY, 0644);
  // 104857601 is 100 × 1024 × 1024 + 1. ftruncate makes a sparse file, so the 1 MiB tmpfs holds it
  // while its size still passes the threshold.
  ASSERT_EQ(::ftruncate(fd, 104857601), 0);
  ::close(fd);
  const std::string lock = "--lock " + ShellQuote(small + "/big.bin") + " --password-file ";

  // With no terminal and stdin from /dev/null, the question counts as No, and the run exits with
  // 1.
  auto result = Run(lock + PasswordFile("right\n"));
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.output.find("are you sure to encrypt your file?"), std::string::npos);
  EXPECT_NE(result.output.find("answered No"), std::string::npos) << result.output;

  // --yes answers the question, so the lock reaches the room check, which the 1 MiB mount fails;
  // the file stays.
  result = Run(lock + PasswordFile("right\n") + " --yes");
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.output.find("Not enough room"), std::string::npos) << result.output;
  EXPECT_TRUE(fs::exists(small + "/big.bin"));
}

}  // namespace
}  // namespace selvane::test
