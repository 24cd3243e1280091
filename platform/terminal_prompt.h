// Talking with the user on the controlling terminal: secrets typed without echo, yes/no
// questions and a one-line progress figure. Questions go to /dev/tty, so that a program whose
// output is piped still asks the person at the keyboard, and never reads an answer from a pipe.
#pragma once

#include <optional>
#include <string>

namespace selvane::platform {

bool StdinIsTerminal();
bool StderrIsTerminal();

// One line typed without echo; nullopt when there is no terminal or it gives nothing.
std::optional<std::string> PromptSecret(const std::string& prompt);

// "question [y/N] "; true for an answer starting with y or Y, false otherwise and without a
// terminal.
bool AskYesNoOnTerminal(const std::string& question);

// "NN%" on stderr when it is a terminal, rewriting one line.
class TerminalProgress {
 public:
  TerminalProgress();
  ~TerminalProgress();
  TerminalProgress(const TerminalProgress&) = delete;
  TerminalProgress& operator=(const TerminalProgress&) = delete;
  void Show(int percent);
  void Clear();

 private:
  bool enabled_;
  int shown_ = -1;
};

}  // namespace selvane::platform
