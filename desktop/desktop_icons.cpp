#include "desktop/desktop_icons.h"

#include <QApplication>
#include <QStyle>

// The pictures and the help page live in a static library, whose resources register only
// when asked to. Q_INIT_RESOURCE must be used outside any namespace.
static void RegisterResources() {
  Q_INIT_RESOURCE(resources);
}

void selvane::desktop::RegisterDesktopResources() {
  static const bool registered = (RegisterResources(), true);
  (void)registered;
}

namespace selvane::desktop {
namespace {

QIcon Resource(const char* name) {
  RegisterDesktopResources();
  return QIcon(QStringLiteral(":/icons/") + QLatin1String(name));
}

QIcon Themed(const char* name, const QIcon& fallback) {
  return QIcon::fromTheme(QString::fromLatin1(name), fallback);
}

QIcon Styled(QStyle::StandardPixmap pixmap) {
  return QApplication::style()->standardIcon(pixmap);
}

}  // namespace

QIcon ProgramIcon() {
  return Themed("selvane", Resource("selvane.png"));
}

QIcon LockedArchiveIcon() {
  return Themed("selvane-locked", Resource("selvane-locked.png"));
}

QIcon IconFor(CommandIcon command) {
  switch (command) {
    case CommandIcon::kLock:
      return Themed("object-locked", Resource("selvane-locked.png"));
    case CommandIcon::kUnlock:
      return Themed("object-unlocked", Resource("selvane-unlocked.png"));
    case CommandIcon::kSettings:
      return Themed("preferences-system", Styled(QStyle::SP_FileDialogDetailedView));
    case CommandIcon::kPassword:
      return Themed("dialog-password", Styled(QStyle::SP_DialogApplyButton));
    case CommandIcon::kQuit:
      return Themed("application-exit", Styled(QStyle::SP_DialogCloseButton));
    case CommandIcon::kBack:
      return Themed("go-up", Styled(QStyle::SP_FileDialogToParent));
  }
  return {};
}

}  // namespace selvane::desktop
