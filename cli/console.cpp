#include "cli/console.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "platform/exception.h"
#include "platform/terminal_text.h"

namespace selvane::cli {

bool StdinIsTerminal() {
  return ::isatty(STDIN_FILENO) != 0;
}
bool StderrIsTerminal() {
  return ::isatty(STDERR_FILENO) != 0;
}

std::optional<std::string> SuppliedPassword(const Options& options) {
  if (options.password_file) {
    std::ifstream in(*options.password_file, std::ios::binary);
    if (!in) throw Exception("Cannot read password file " + *options.password_file);
    std::string line;
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
  if (const char* env = std::getenv("SELVANE_ZIP_PASSWORD")) return std::string(env);
  return std::nullopt;
}

namespace {

// Reads one line from the terminal, optionally without echo.
std::optional<std::string> ReadTerminalLine(const std::string& prompt, bool echo) {
  const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  termios saved{};
  const bool have_termios = ::tcgetattr(fd, &saved) == 0;
  if (have_termios && !echo) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  (void)!::write(fd, prompt.data(), prompt.size());
  std::string line;
  char c;
  bool got_any = false;
  while (::read(fd, &c, 1) == 1) {
    got_any = true;
    if (c == '\n') break;
    line += c;
  }
  if (have_termios && !echo) {
    ::tcsetattr(fd, TCSAFLUSH, &saved);
    (void)!::write(fd, "\n", 1);
  }
  ::close(fd);
  if (!got_any) return std::nullopt;
  return line;
}

}  // namespace

std::optional<std::string> PromptPassword(const std::string& prompt) {
  if (!StdinIsTerminal()) return std::nullopt;
  return ReadTerminalLine(prompt, false);
}

bool AskYesNo(const std::string& question) {
  if (!StdinIsTerminal()) return false;
  // Engine questions may quote stored names.
  const auto answer = ReadTerminalLine(platform::EscapeForTerminal(question) + " [y/N] ", true);
  return answer && !answer->empty() && (answer->front() == 'y' || answer->front() == 'Y');
}

ProgressDisplay::ProgressDisplay() : enabled_(StderrIsTerminal()) {}

ProgressDisplay::~ProgressDisplay() {
  Clear();
}

void ProgressDisplay::Show(int percent) {
  if (!enabled_ || percent == shown_) return;
  shown_ = percent;
  std::fprintf(stderr, "\r%3d%%", percent);
  std::fflush(stderr);
}

void ProgressDisplay::Clear() {
  if (!enabled_ || shown_ < 0) return;
  std::fprintf(stderr, "\r    \r");
  std::fflush(stderr);
  shown_ = -1;
}

EngineHooks ConsoleHooks(std::string* last_message) {
  EngineHooks hooks;
  hooks.message_box = [last_message](const std::string& text, const std::string& caption,
                                     MessageButtons buttons) {
    if (last_message != nullptr) *last_message = text;
    if (buttons == MessageButtons::kYesNo) {
      return AskYesNo(text) ? MessageResult::kYes : MessageResult::kNo;
    }
    if (buttons == MessageButtons::kOkCancel) {
      return AskYesNo(text) ? MessageResult::kOk : MessageResult::kCancel;
    }
    (void)caption;
    return MessageResult::kOk;
  };
  return hooks;
}

}  // namespace selvane::cli
