#include "platform/terminal_prompt.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>

namespace selvane::platform {
namespace {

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

bool StdinIsTerminal() {
  return ::isatty(STDIN_FILENO) != 0;
}
bool StderrIsTerminal() {
  return ::isatty(STDERR_FILENO) != 0;
}

std::optional<std::string> PromptSecret(const std::string& prompt) {
  if (!StdinIsTerminal()) return std::nullopt;
  return ReadTerminalLine(prompt, false);
}

bool AskYesNoOnTerminal(const std::string& question) {
  if (!StdinIsTerminal()) return false;
  const auto answer = ReadTerminalLine(question + " [y/N] ", true);
  return answer && !answer->empty() && (answer->front() == 'y' || answer->front() == 'Y');
}

TerminalProgress::TerminalProgress() : enabled_(StderrIsTerminal()) {}

TerminalProgress::~TerminalProgress() {
  Clear();
}

void TerminalProgress::Show(int percent) {
  if (!enabled_ || percent == shown_) return;
  shown_ = percent;
  std::fprintf(stderr, "\r%3d%%", percent);
  std::fflush(stderr);
}

void TerminalProgress::Clear() {
  if (!enabled_ || shown_ < 0) return;
  std::fprintf(stderr, "\r    \r");
  std::fflush(stderr);
  shown_ = -1;
}

}  // namespace selvane::platform
