// Pictures of the windows for readers of the documentation: the main window with a locked
// archive in the list, the progress window during a lock, the password dialog in both modes
// and the settings dialog. They go to $SELVANE_SCREENSHOT_DIR, else to screenshots/ of the
// build folder, so that a test run leaves the source tree alone; scripts/screenshots.sh
// renews the copies in docs/screenshots/.
#include <QDir>
#include <QLineEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QtTest>
#include <filesystem>
#include <memory>

#include "desktop/main_window.h"
#include "desktop/password_dialog.h"
#include "desktop/progress_window.h"
#include "desktop/settings_dialog.h"
#include "fresh_start.h"
#include "password/password_state.h"
#include "password/password_store.h"
#include "qtest_main.h"
#include "scripted_user.h"
#include "test_support.h"
#include "window_driver.h"

using selvane::desktop::MainWindow;
using selvane::desktop::PasswordDialog;
using selvane::test::ScriptedUser;
namespace password = selvane::password;

namespace {

QString ShotPath(const char* name) {
  QString folder = qEnvironmentVariable("SELVANE_SCREENSHOT_DIR");
  if (folder.isEmpty()) folder = QStringLiteral(SELVANE_BINARY_DIR "/screenshots");
  QDir().mkpath(folder);
  return folder + QLatin1Char('/') + QLatin1String(name);
}

bool Save(QWidget* window, const char* name) {
  return window->grab().save(ShotPath(name), "PNG");
}

}  // namespace

class ScreenshotsTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    config_ = std::make_unique<selvane::test::FreshStart>();
    dir_ = std::make_unique<selvane::test::TempDir>();
  }
  void cleanup() {
    dir_.reset();
    config_.reset();
  }

  void MainWindowAndProgress() {
    const std::string work = dir_->path() + "/Documents";
    selvane::test::WriteFileText(work + "/Letters/to-anna.txt", "Dear Anna,\n");
    selvane::test::WriteFileBytes(work + "/Photos/holiday.raw",
                                  selvane::test::RandomBytes(24 << 20, 7));
    selvane::test::WriteFileText(work + "/Accounts/2024.csv", "month,amount\n");
    selvane::test::WriteFileText(work + "/notes.txt", "notes\n");
    selvane::test::WriteFileText(work + "/plan.odt", "plan\n");
    MainWindow form;
    selvane::test::ShowPastGate(form);
    form.refreshTimer()->stop();
    QVERIFY(selvane::test::GoTo(form, QString::fromStdString(work)));

    // Lock one folder, taking the picture of the progress window half way.
    bool progress_saved = false;
    QTimer watch;
    watch.setInterval(5);
    connect(&watch, &QTimer::timeout, this, [&]() {
      const int value = form.progressWindow()->progressBar()->value();
      if (!progress_saved && form.progressWindow()->isVisible() && value >= 30 && value <= 80) {
        progress_saved = Save(form.progressWindow(), "progress-window.png");
      }
    });
    watch.start();
    ScriptedUser user;
    user.Answer();
    QVERIFY(selvane::test::ClickItem(form, "Photos"));
    QTest::mouseClick(selvane::test::ToolButton(form, "ToolButton1"), Qt::LeftButton);
    QTRY_VERIFY(user.Done());
    watch.stop();
    QVERIFY(progress_saved);

    QVERIFY(selvane::test::Reread(form));
    QVERIFY(selvane::test::ClickItem(form, "Photos.DirectoryOrFileEncrypeName"));
    QTest::qWait(50);
    QVERIFY(Save(&form, "main-window.png"));
  }

  void PasswordDialogBothModes() {
    QWidget main;
    PasswordDialog set(&main);
    set.show();
    QTest::keyClicks(set.Edit(1), QStringLiteral("secret"));
    QVERIFY(Save(&set, "password-set.png"));
    password::AddPassWord("secret");
    password::PasswordMode = password::kChangePassword;
    PasswordDialog change(&main);
    change.show();
    QTest::keyClicks(change.Edit(1), QStringLiteral("secret"));
    QVERIFY(Save(&change, "password-change.png"));
  }

  void SettingsDialog() {
    selvane::desktop::SettingsDialog dialog;
    dialog.show();
    dialog.viewButton(1)->setChecked(true);
    QVERIFY(Save(&dialog, "settings-dialog.png"));
  }

 private:
  std::unique_ptr<selvane::test::FreshStart> config_;
  std::unique_ptr<selvane::test::TempDir> dir_;
};

SELVANE_QTEST_MAIN(ScreenshotsTest)
#include "screenshots_qtest.moc"
