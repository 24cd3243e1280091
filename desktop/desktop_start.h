// How the selvane program starts on a desktop: the main window with its password gate, or, for
// one item named on the command line (a locked archive, or --lock/--unlock as a file manager's
// menu runs them), only the dialogs that lock or unlock it.
#pragma once

#include <QString>
#include <string>
#include <vector>

namespace selvane::desktop {

// Whether a display is there to show windows on; without one the terminal commands serve.
bool DisplayAvailable();

// True for "--lock PATH" or "--unlock PATH" alone, the commands of the file managers' menus.
// Started without a terminal, the program answers them with its dialogs.
bool IsItemCommand(const std::vector<std::string>& args);

// The arguments without the options every Qt program takes (-style fusion, -platform xcb,
// -reverse, ...): those are Qt's, and QApplication takes them out of argv itself.
std::vector<std::string> WithoutQtOptions(const std::vector<std::string>& args);

// Creates the application, loads the translation for the user's language and runs the desktop
// program, the command-line lock or the command-line unlock; returns the exit status.
int RunDesktop(int& argc, char** argv, const std::vector<std::string>& args);

// The command-line unlock, in an application that exists: asks the access password (or, when
// none is set yet, has one set first) and unlocks `archive` into the folder that holds it.
// 0 when the archive was unlocked, 1 otherwise.
int CommandLineUnlock(const QString& archive);

// The command-line lock, likewise: locks the folder or file `item` into an archive beside it.
// 0 when it was locked, 1 otherwise.
int CommandLineLock(const QString& item);

}  // namespace selvane::desktop
