// Ctrl-C typed at the selvane program on a pseudo-terminal, as a user would type it: at the
// secret prompt, during a lock and during an unlock. The terminal gets its echo back, the item
// or its verified archive is whole, and the program says what state it left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "locker/lock_names.h"
#include "test_support.h"
#include "tree_snapshot.h"

namespace selvane::test {
namespace {

namespace fs = std::filesystem;

// The program on the slave side of a new pseudo-terminal, its controlling terminal.
class OnTerminal {
 public:
  OnTerminal(const std::string& config_home, const std::vector<std::string>& arguments) {
    pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      ::setenv("XDG_CONFIG_HOME", config_home.c_str(), 1);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(SELVANE_PROGRAM));
      for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
      argv.push_back(nullptr);
      ::execv(SELVANE_PROGRAM, argv.data());
      ::_exit(127);
    }
    slave_name_ = ::ptsname(master_);
  }
  ~OnTerminal() {
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(master_);
  }

  // Reads what the program writes until `text` shows; false when it ends first.
  bool WaitFor(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (screen_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline || !ReadSome()) return false;
    }
    return true;
  }
  void Type(const std::string& keys) { (void)!::write(master_, keys.data(), keys.size()); }
  // Reads to the end and returns the wait status.
  int Finish() {
    while (ReadSome()) {
    }
    ::waitpid(pid_, &status_, 0);
    return status_;
  }
  // Whether the terminal echoes what is typed, as the program left it.
  bool Echoes() const {
    const int fd = ::open(slave_name_.c_str(), O_RDWR | O_NOCTTY);
    termios settings{};
    const bool got = fd >= 0 && ::tcgetattr(fd, &settings) == 0;
    if (fd >= 0) ::close(fd);
    return got && (settings.c_lflag & ECHO) != 0;
  }
  const std::string& Screen() const { return screen_; }

 private:
  bool ReadSome() {
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) return status_ < 0 && ::waitpid(pid_, &status_, WNOHANG) == 0;
    char buffer[4096];
    const ssize_t got = ::read(master_, buffer, sizeof buffer);
    if (got <= 0) return false;
    screen_.append(buffer, static_cast<size_t>(got));
    return true;
  }

  int master_ = -1;
  pid_t pid_ = -1;
  int status_ = -1;
  std::string slave_name_;
  std::string screen_;
};

class TerminalInterruptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFileText(dir_ / "pw", "right\n");
    ASSERT_EQ(RunCommand("XDG_CONFIG_HOME=" + ShellQuote(dir_ / "config") +
                         " " SELVANE_PROGRAM " --set-password --password-file " +
                         ShellQuote(dir_ / "pw") + " </dev/null")
                  .exit_code,
              0);
    // Large enough that the progress shows well before the work is done.
    for (int i = 0; i < 24; ++i) {
      WriteFileBytes(dir_ / ("Data/f" + std::to_string(i)), RandomBytes(4 << 20, i));
    }
  }
  std::string Archive() { return dir_ / ("Data" + std::string(locker::kFolderExtension)); }

  TempDir dir_;
};

TEST_F(TerminalInterruptTest, CtrlCAtTheSecretPromptGivesTheEchoBack) {
  OnTerminal program(dir_ / "config", {"--lock", dir_ / "Data"});
  ASSERT_TRUE(program.WaitFor("assword")) << program.Screen();
  ASSERT_FALSE(program.Echoes());
  program.Type("\x03");
  const int status = program.Finish();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  EXPECT_TRUE(program.Echoes());
  EXPECT_TRUE(fs::exists(dir_ / "Data"));
}

TEST_F(TerminalInterruptTest, CtrlCDuringALockOrAnUnlockLeavesAWholeItemOrArchive) {
  const auto before = Snapshot(dir_ / "Data");
  {
    OnTerminal program(dir_ / "config", {"--lock", dir_ / "Data", "--password-file", dir_ / "pw"});
    ASSERT_TRUE(program.WaitFor("%")) << program.Screen();
    program.Type("\x03");
    const int status = program.Finish();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    // On a busy machine the lock, on every core, may end before Ctrl-C reaches it; what it
    // leaves must then be whole all the same.
    if (WEXITSTATUS(status) != 0) {
      EXPECT_NE(program.Screen().find("Stopped on request"), std::string::npos) << program.Screen();
    }
    EXPECT_TRUE(program.Echoes());
  }
  // Stopped while writing, the item is whole and no archive exists; stopped while deleting,
  // the archive is verified and holds the rest: an unlock merges it back.
  if (fs::exists(Archive())) {
    const auto unlock = RunCommand("XDG_CONFIG_HOME=" + ShellQuote(dir_ / "config") +
                                   " " SELVANE_PROGRAM " --unlock " + ShellQuote(Archive()) +
                                   " --password-file " + ShellQuote(dir_ / "pw") + " </dev/null");
    ASSERT_EQ(unlock.exit_code, 0) << unlock.output;
  }
  EXPECT_EQ(Snapshot(dir_ / "Data"), before);

  ASSERT_EQ(RunCommand("XDG_CONFIG_HOME=" + ShellQuote(dir_ / "config") +
                       " " SELVANE_PROGRAM " --lock " + ShellQuote(dir_ / "Data") +
                       " --password-file " + ShellQuote(dir_ / "pw") + " </dev/null")
                .exit_code,
            0);
  const auto archived = ReadFileBytes(Archive());
  {
    OnTerminal program(dir_ / "config", {"--unlock", Archive(), "--password-file", dir_ / "pw"});
    ASSERT_TRUE(program.WaitFor("%")) << program.Screen();
    program.Type("\x03");
    const int status = program.Finish();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (WEXITSTATUS(status) == 0) GTEST_SKIP() << "the unlock finished before Ctrl-C arrived";
    EXPECT_NE(program.Screen().find("Stopped on request"), std::string::npos) << program.Screen();
  }
  EXPECT_FALSE(fs::exists(dir_ / "Data"));
  EXPECT_EQ(ReadFileBytes(Archive()), archived);
}

}  // namespace
}  // namespace selvane::test
