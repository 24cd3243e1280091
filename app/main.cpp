// The selvane program: the terminal commands for now; the desktop program takes over the
// plain start.
#include <string>
#include <vector>

#include "app/terminal_front.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return selvane::locker::RunTerminalCommand(args.empty() ? std::vector<std::string>{"--help"}
                                                          : args);
}
