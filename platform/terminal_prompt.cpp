/*
 * Reads a line from /dev/tty, with echo off for secrets. While echo is off, EchoRestorer installs
 * handlers for ending signals that put the terminal's settings back first. PromptSecret and
 * AskYesNoOnTerminal ask only when standard input is a terminal, and TerminalProgress rewrites a
 * percentage in place on standard error.
 */
#include "platform/terminal_prompt.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iterator>
#include <optional>

namespace selvane::platform {
namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};

// The terminal's settings while echo is off, for the handler below; only the handler and the
// prompt that set them read them.
int quiet_fd = -1;
termios quiet_saved;

// Ctrl-C (or a kill) at a secret prompt must not leave the user's terminal without echo: the
// settings go back before the signal does what it would have done.
extern "C" void RestoreEchoAndResend(int signal_number) {
  if (quiet_fd >= 0) ::tcsetattr(quiet_fd, TCSANOW, &quiet_saved);
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

class EchoRestorer {
 public:
  EchoRestorer(int fd, const termios& saved) {
    quiet_fd = fd;
    quiet_saved = saved;
    struct sigaction action {};
    action.sa_handler = RestoreEchoAndResend;
    sigemptyset(&action.sa_mask);
    // SA_RESETHAND runs each handler once, and the handler restores the default before raising, so
    // the signal then ends or stops the process as usual.
    action.sa_flags = SA_RESETHAND;
    for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
      ::sigaction(kEndingSignals[i], &action, &previous_[i]);
    }
  }
  ~EchoRestorer() {
    for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
      ::sigaction(kEndingSignals[i], &previous_[i], nullptr);
    }
    // This is cleared only after the old handlers are back, so the handler never runs without a
    // descriptor to restore.
    quiet_fd = -1;
  }

 private:
  struct sigaction previous_[std::size(kEndingSignals)];
};

std::optional<std::string> ReadTerminalLine(const std::string& prompt, bool echo) {
  const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  termios saved{};
  const bool have_termios = ::tcgetattr(fd, &saved) == 0;
  std::optional<EchoRestorer> restorer;
  // The restorer is in place before echo goes off, so echo is never off while the handlers are
  // missing.
  if (have_termios && !echo) {
    restorer.emplace(fd, saved);
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  (void)!::write(fd, prompt.data(), prompt.size());
  std::string line;
  char c;
  bool got_any = false;
  // Reads one byte at a time so that nothing past the newline is taken; end of input or an error
  // ends the line.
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
  // End of input with nothing read gives nullopt, while a lone newline gives an empty string.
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
  // Only an answer that starts with y or Y counts as yes; an empty answer, anything else, or no
  // terminal means no, the default shown as N.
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
