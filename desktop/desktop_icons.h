// The pictures of the desktop program. Each comes from the user's icon theme when the theme has
// it, so the program looks at home; otherwise from the program's own resources or the style, so
// it never shows an empty button.
#pragma once

#include <QIcon>

namespace selvane::desktop {

// Makes the pictures and the help page built into the program available; idempotent.
void RegisterDesktopResources();

enum class CommandIcon { kLock, kUnlock, kSettings, kPassword, kQuit, kBack };

QIcon ProgramIcon();
// What a locked archive shows in the folder list.
QIcon LockedArchiveIcon();
QIcon IconFor(CommandIcon command);

}  // namespace selvane::desktop
