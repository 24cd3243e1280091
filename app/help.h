// The program's help page: what a lock protects against and what it does not, and how to open a
// locked item without Selvane.
#pragma once

namespace selvane::desktop {

// Opens the help page in the user's browser; does nothing when the page is not installed.
void OpenHelp();

}  // namespace selvane::desktop
