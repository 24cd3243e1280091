/*
 * Supplies the program's icons, each taken from the desktop icon theme by name when the theme has
 * one, else from a bundled resource image or the current style's standard icon.
 */
#include "app/desktop_icons.h"

#include <QApplication>
#include <QStyle>

namespace selvane::desktop {
namespace {

// QIcon::fromTheme returns the fallback when the theme has no icon of that name.
QIcon Themed(const char* name, const QIcon& fallback) {
  return QIcon::fromTheme(QString::fromLatin1(name), fallback);
}

// Needs a QApplication already built, since it asks the application's current style.
QIcon Styled(QStyle::StandardPixmap pixmap) {
  return QApplication::style()->standardIcon(pixmap);
}

}  // namespace

QIcon ProgramIcon() {
  return Themed("selvane", QIcon(QStringLiteral(":/icons/selvane.png")));
}

QIcon LockedArchiveIcon() {
  return Themed("selvane-locked", QIcon(QStringLiteral(":/icons/selvane-locked.png")));
}

QIcon IconFor(CommandIcon command) {
  switch (command) {
    case CommandIcon::kLock:
      return Themed("object-locked", QIcon(QStringLiteral(":/icons/selvane-locked.png")));
    case CommandIcon::kUnlock:
      return Themed("object-unlocked", QIcon(QStringLiteral(":/icons/selvane-unlocked.png")));
    case CommandIcon::kSettings:
      return Themed("preferences-system", Styled(QStyle::SP_FileDialogDetailedView));
    case CommandIcon::kPassword:
      return Themed("dialog-password", Styled(QStyle::SP_DialogApplyButton));
    case CommandIcon::kQuit:
      return Themed("application-exit", Styled(QStyle::SP_DialogCloseButton));
    case CommandIcon::kBack:
      return Themed("go-up", Styled(QStyle::SP_FileDialogToParent));
  }
  // Reached only by a value outside the listed commands, which gets a null icon.
  return {};
}

}  // namespace selvane::desktop
