// The program's help page: what a lock protects against and what it does not, and how to open
// a locked item without Selvane. It is installed beside the program and also built into it, so
// that Help works from a build folder and on a system without a browser.
#pragma once

class QWidget;

namespace selvane::desktop {

// Opens the installed page in the user's browser; when it is not installed or no browser takes
// it, shows the built-in copy in a window of its own over `parent`.
void OpenHelp(QWidget* parent = nullptr);

// The built-in copy, as a window; the caller shows it.
QWidget* NewHelpWindow(QWidget* parent);

}  // namespace selvane::desktop
