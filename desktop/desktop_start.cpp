#include "desktop/desktop_start.h"

#include <QApplication>
#include <QFileInfo>
#include <QPushButton>
#include <cstdlib>

#include "desktop/desktop_icons.h"
#include "desktop/desktop_ui.h"
#include "desktop/main_window.h"
#include "desktop/notice_dialog.h"
#include "desktop/password_dialog.h"
#include "desktop/password_entry_dialog.h"
#include "desktop/progress_window.h"
#include "locker/lock_names.h"
#include "locker/locker.h"
#include "password/password_state.h"
#include "password/password_store.h"
#include "password/value_store.h"

namespace selvane::desktop {
namespace {

bool Set(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

// The store fixes its own file's permissions; the user hears of it once, first thing.
void ReportStorePrivacy() {
  try {
    if (const std::optional<std::string> notice = password::FixStorePrivacy()) {
      ShowNotice(nullptr, QString::fromStdString(*notice));
    }
  } catch (const std::exception& error) {
    ShowError(nullptr, QString::fromStdString(error.what()));
  }
}

}  // namespace

bool DisplayAvailable() {
  return Set("WAYLAND_DISPLAY") || Set("DISPLAY") || Set("QT_QPA_PLATFORM");
}

int RunDesktop(int& argc, char** argv, const std::vector<std::string>& args) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("selvane"));
  QGuiApplication::setDesktopFileName(QStringLiteral("selvane"));
  QApplication::setWindowIcon(ProgramIcon());
  ReportStorePrivacy();
  if (!args.empty()) return CommandLineUnlock(QString::fromStdString(args[0]));

  MainWindow mainWindow;
  mainWindow.show();
  const int status = app.exec();
  return status != 0 ? status : mainWindow.exitStatus();
}

int CommandLineUnlock(const QString& archive) {
  const QString path = QFileInfo(archive).absoluteFilePath();
  // Only the program's own archives: the unlock deletes the archive afterwards.
  if (!locker::IsLockedArchive(path.toStdString()) || !QFileInfo(path).isFile()) {
    ShowNotice(nullptr, QObject::tr("%1 is not a locked item.").arg(archive));
    return 1;
  }
  ProgressWindow progressWindow;
  DesktopUi ui(nullptr, &progressWindow);
  locker::Locker locker(ui);
  locker::Outcome outcome = locker::Outcome::kNothing;
  const auto unlock_file = [&](const std::string& item) { outcome = locker.UnlockFile(item); };
  try {
    if (!password::HasPassWord()) {
      // Nothing guards the program yet: the archive opens only once a password does.
      password::PasswordMode = password::kSetPassword;
      PasswordDialog passwordDialog(nullptr);
      passwordDialog.exec();
      if (!password::PasswordAccepted) return 1;
      unlock_file(path.toStdString());
    } else {
      password::PasswordMode = password::kChangePassword;
      PasswordEntryDialog entryDialog(nullptr, path, unlock_file);
      entryDialog.okButton()->setText(QObject::tr("&Unlock"));
      entryDialog.exec();
    }
  } catch (const std::exception& error) {
    ShowError(nullptr, QString::fromStdString(error.what()));
    return 1;
  }
  return outcome == locker::Outcome::kDone ? 0 : 1;
}

}  // namespace selvane::desktop
