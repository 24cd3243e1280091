// The terminal side of the selvane program, for people who work in a shell and for scripts:
// lock, unlock and setting the access password without a window. Each command asks the access
// password first, prints the operation's own messages, and ends with a status a script can
// test: 0 done, 1 refused or failed, 2 a usage error.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace selvane::locker {

// True when the arguments ask for a terminal command rather than the desktop program: any
// option does. None, or the path of an archive alone, start the desktop program where there
// is a display, and the terminal command otherwise.
bool IsTerminalCommand(const std::vector<std::string>& args);

// Runs the command the arguments name (the program name not included) and returns the exit
// status.
int RunTerminalCommand(const std::vector<std::string>& args);

// The text of --help.
std::string TerminalUsage();

}  // namespace selvane::locker
