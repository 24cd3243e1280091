// How the selvane program starts on a desktop: the main window with its password gate, or,
// given the path of a locked archive alone, only the dialog that unlocks it.
#pragma once

#include <QString>
#include <string>
#include <vector>

namespace selvane::desktop {

// Whether a display is there to show windows on; without one the terminal commands serve.
bool DisplayAvailable();

// Creates the application and runs the desktop program or the command-line unlock; returns
// the exit status.
int RunDesktop(int& argc, char** argv, const std::vector<std::string>& args);

// The command-line unlock, in an application that exists: asks the access password (or, when
// none is set yet, has one set first) and unlocks `archive` into the folder that holds it.
// 0 when the archive was unlocked, 1 otherwise.
int CommandLineUnlock(const QString& archive);

}  // namespace selvane::desktop
