#include "desktop/desktop_start.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QPushButton>
#include <QTranslator>
#include <cstdlib>

#include "desktop/desktop_icons.h"
#include "desktop/desktop_ui.h"
#include "desktop/main_window.h"
#include "desktop/notice_dialog.h"
#include "desktop/password_dialog.h"
#include "desktop/password_entry_dialog.h"
#include "desktop/program_translation.h"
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

// Asks the access password, or has one set first when there is none yet (nothing guards the
// program then, and the item is touched only once something does), and runs `operation` on
// `path` once the password is right. `ok_text` names the operation on the OK button.
// With `recovery_unlock`, both dialogs also offer the recovery key, which stands in for the
// access password and the whole configuration.
void WithAccessPassword(const QString& path, const QString& ok_text,
                        const PasswordEntryDialog::UnlockFileFunction& operation,
                        const RecoveryUnlock& recovery_unlock = nullptr) {
  if (!password::HasPassWord()) {
    password::PasswordMode = password::kSetPassword;
    PasswordDialog passwordDialog(nullptr);
    if (recovery_unlock) passwordDialog.offerRecoveryKey(recovery_unlock);
    passwordDialog.exec();
    if (password::PasswordAccepted) operation(path.toStdString());
    return;
  }
  password::PasswordMode = password::kChangePassword;
  PasswordEntryDialog entryDialog(nullptr, path, operation);
  entryDialog.okButton()->setText(ok_text);
  if (recovery_unlock) entryDialog.offerRecoveryKey(recovery_unlock);
  entryDialog.exec();
}

}  // namespace

bool DisplayAvailable() {
  return Set("WAYLAND_DISPLAY") || Set("DISPLAY") || Set("QT_QPA_PLATFORM");
}

std::vector<std::string> WithoutQtOptions(const std::vector<std::string>& args) {
  // Qt's own options, with and without a value (QGuiApplication and QApplication).
  static const char* const kWithValue[] = {
      "-style",   "-stylesheet",      "-platform",     "-platformpluginpath", "-platformtheme",
      "-plugin",  "-qwindowgeometry", "-qwindowicon",  "-qwindowtitle",       "-session",
      "-display", "-geometry",        "-qmljsdebugger"};
  static const char* const kAlone[] = {"-reverse", "-widgetcount", "-nograb", "-dograb", "-sync"};
  std::vector<std::string> kept;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    bool qt = false;
    for (const char* option : kWithValue) {
      if (arg == option) {
        qt = true;
        ++i;  // its value
        break;
      }
      if (arg.starts_with(std::string(option) + "=")) qt = true;
    }
    for (const char* option : kAlone) qt = qt || arg == option;
    if (!qt) kept.push_back(arg);
  }
  return kept;
}

bool IsItemCommand(const std::vector<std::string>& args) {
  return args.size() == 2 && (args[0] == "--lock" || args[0] == "--unlock") && !args[1].empty();
}

int RunDesktop(int& argc, char** argv, const std::vector<std::string>& args) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("selvane"));
  QGuiApplication::setDesktopFileName(QStringLiteral("selvane"));
  QApplication::setWindowIcon(ProgramIcon());
  QTranslator translator;
  if (LoadProgramTranslation(translator, QLocale::system())) {
    QCoreApplication::installTranslator(&translator);
  }
  ReportStorePrivacy();
  if (IsItemCommand(args)) {
    const QString item = QString::fromStdString(args[1]);
    return args[0] == "--lock" ? CommandLineLock(item) : CommandLineUnlock(item);
  }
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
  try {
    WithAccessPassword(
        path, QObject::tr("&Unlock"),
        [&](const std::string& item) { outcome = locker.UnlockFile(item); },
        [&](password::SecretText key) {
          locker.UseRecoveryKey(std::move(key));
          outcome = locker.UnlockFile(path.toStdString());
        });
  } catch (const std::exception& error) {
    ShowError(nullptr, QString::fromStdString(error.what()));
    return 1;
  }
  return outcome == locker::Outcome::kDone ? 0 : 1;
}

int CommandLineLock(const QString& item) {
  const QString path = QDir::cleanPath(QFileInfo(item).absoluteFilePath());
  const QFileInfo info(path);
  if (item.isEmpty() || info.isRoot()) {
    ShowNotice(nullptr, QObject::tr("%1 cannot be locked.").arg(item));
    return 1;
  }
  // A link is locked as the link it is, so one that leads nowhere is still an item.
  if (!info.exists() && !info.isSymLink()) {
    ShowNotice(nullptr,
               QObject::tr("%1 cannot be locked: there is no such folder or file.").arg(item));
    return 1;
  }
  if (locker::IsLockedArchive(path.toStdString())) {
    ShowNotice(nullptr, QObject::tr("%1 is locked already.").arg(item));
    return 1;
  }
  ProgressWindow progressWindow;
  DesktopUi ui(nullptr, &progressWindow);
  locker::Locker locker(ui);
  locker::Outcome outcome = locker::Outcome::kNothing;
  const auto lock = [&](const std::string& chosen) {
    // The measuring that comes before the lock throws; the dialog that runs this must not see
    // it go by.
    try {
      outcome =
          locker.Lock(chosen, info.absolutePath().toStdString(), info.fileName().toStdString());
    } catch (const std::exception& error) {
      ShowError(nullptr, QString::fromStdString(error.what()));
      outcome = locker::Outcome::kFailed;
    }
  };
  try {
    WithAccessPassword(path, QObject::tr("&Lock"), lock);
  } catch (const std::exception& error) {
    ShowError(nullptr, QString::fromStdString(error.what()));
    return 1;
  }
  if (outcome == locker::Outcome::kDone && locker.SomethingKept()) {
    ShowNotice(nullptr, QObject::tr("Some items stayed in place: the archive does not hold them "
                                    "(unreadable, special, or changed while the lock ran)."));
  }
  return outcome == locker::Outcome::kDone ? 0 : 1;
}

}  // namespace selvane::desktop
