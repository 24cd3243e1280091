// The console side of selvane-zip: where passwords come from, questions on the terminal, a
// progress display on stderr, and the engine hooks that route message boxes to the console.
#pragma once

#include <optional>
#include <string>

#include "cli/cli_options.h"
#include "platform/terminal_prompt.h"
#include "zip/engine_hooks.h"

namespace selvane::cli {

using platform::StderrIsTerminal;
using platform::StdinIsTerminal;

// The password from --password-file (its first line, without the line ending) or
// SELVANE_ZIP_PASSWORD; nullopt when neither is given. A file that cannot be read throws.
std::optional<std::string> SuppliedPassword(const Options& options);

// Asks on the terminal without echo; nullopt when there is no terminal.
std::optional<std::string> PromptPassword(const std::string& prompt);

// Asks a yes/no question on the terminal; false when there is no terminal.
bool AskYesNo(const std::string& question);

// Shows "NN%" on stderr when it is a terminal, rewriting one line.
using ProgressDisplay = platform::TerminalProgress;

// Message boxes become lines on stderr (questions are asked on the terminal when there is one).
EngineHooks ConsoleHooks(std::string* last_message);

}  // namespace selvane::cli
