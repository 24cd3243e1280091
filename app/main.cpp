// The selvane program: the desktop program when started plainly or with a locked archive on a
// display, the terminal commands otherwise.
#include <iostream>
#include <string>
#include <vector>

#include "desktop/desktop_start.h"
#include "terminal/terminal_front.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (!selvane::locker::IsTerminalCommand(args) && selvane::desktop::DisplayAvailable()) {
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
