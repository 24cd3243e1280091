// The selvane program: the desktop program when started plainly or with a locked archive on a
// display, the terminal commands otherwise. "--lock PATH" and "--unlock PATH" alone, as a file
// manager's menu runs them with no terminal to answer on, take the desktop's dialogs too.
#include <iostream>
#include <string>
#include <vector>

#include "desktop/desktop_start.h"
#include "platform/core_dumps.h"
#include "platform/terminal_prompt.h"
#include "terminal/terminal_front.h"

int main(int argc, char** argv) {
  // Before any password is read: a dump would write the keys that follow to disk.
  selvane::platform::ForbidCoreDumps();
  const std::vector<std::string> args =
      selvane::desktop::WithoutQtOptions(std::vector<std::string>(argv + 1, argv + argc));
  const bool from_menu =
      selvane::desktop::IsItemCommand(args) && !selvane::platform::StdinIsTerminal();
  if ((!selvane::locker::IsTerminalCommand(args) || from_menu) &&
      selvane::desktop::DisplayAvailable()) {
    return selvane::desktop::RunDesktop(argc, argv, args);
  }
  if (args.empty()) {
    std::cerr << "selvane: no display to show the desktop program on; the terminal commands "
                 "work without one.\n\n"
              << selvane::locker::TerminalUsage();
    return 2;
  }
  return selvane::locker::RunTerminalCommand(args);
}
