// Pictures of the windows for readers of the documentation: the main window with a locked
// archive in the list and the lock strength in its status bar, the progress window during a
// lock, a failed lock saying why, the first-start strength choice, the About box, the password
// dialog in both modes, the unlock dialog's recovery key offer and the settings dialog. They go
// to $SELVANE_SCREENSHOT_DIR, else to screenshots/ of the build folder, so that a test run leaves
// the source tree alone; scripts/screenshots.sh renews the copies in docs/screenshots/, on a real
// X server with a window manager, so that the pictures show the frames and the placement a user
// sees.
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QtTest>
#include <filesystem>
#include <memory>

#include "desktop/about_dialog.h"
#include "desktop/lock_strength_dialog.h"
#include "desktop/main_window.h"
#include "desktop/password_dialog.h"
#include "desktop/password_entry_dialog.h"
#include "desktop/progress_window.h"
#include "desktop/recovery_key_prompt.h"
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

bool OnScreen() {
  return QGuiApplication::platformName() == QLatin1String("xcb");
}

// On a screen, what the screen shows of `window` and `also` with their frames; offscreen,
// the window alone as it paints itself.
bool Save(QWidget* window, const char* name, QWidget* also = nullptr) {
  if (!OnScreen()) return window->grab().save(ShotPath(name), "PNG");
  QRect area = window->frameGeometry();
  if (also) area |= also->frameGeometry();
  QScreen* screen = window->screen();
  return screen->grabWindow(0, area.x(), area.y(), area.width(), area.height())
      .save(ShotPath(name), "PNG");
}

// Lets the window manager frame and place what was just shown, and the windows paint.
void Settle() {
  QTest::qWait(OnScreen() ? 400 : 20);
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
    for (int i = 1; i <= 20; ++i) {
      selvane::test::WriteFileBytes(work + "/Photos/holiday-" + std::to_string(i) + ".raw",
                                    selvane::test::RandomBytes(4 << 20, i));
    }
    selvane::test::WriteFileText(work + "/Accounts/2024.csv", "month,amount\n");
    selvane::test::WriteFileText(work + "/notes.txt", "notes\n");
    selvane::test::WriteFileText(work + "/plan.odt", "plan\n");
    MainWindow form;
    form.resize(760, 480);
    selvane::test::ShowPastGate(form);
    form.refreshTimer()->stop();
    QVERIFY(selvane::test::GoTo(form, QString::fromStdString(work)));
    Settle();

    // Lock one folder, taking the picture of the progress window, over the window it belongs
    // to, once it has a time left to show.
    bool progress_saved = false;
    int reports_since_ready = 0;
    selvane::desktop::ProgressWindow* progress = form.progressWindow();
    connect(progress, &selvane::desktop::ProgressWindow::reportShown, this, [&]() {
      const int value = progress->progressBar()->value();
      if (progress_saved || value < 15 || value > 85 || progress->timeLabel()->text().isEmpty()) {
        return;
      }
      // A few reports on, the window has painted what the first one set.
      if (++reports_since_ready < 4) return;
      progress_saved = true;
      progress_saved = Save(&form, "progress-window.png", progress);
    });
    ScriptedUser user;
    user.Answer();
    QVERIFY(selvane::test::ClickItem(form, "Photos"));
    QTest::mouseClick(selvane::test::ToolButton(form, "ToolButton1"), Qt::LeftButton);
    QTRY_VERIFY(user.Done());
    QCOMPARE(user.texts, QStringList{QStringLiteral("Successfully locked!")});
    QVERIFY(progress_saved);

    QVERIFY(selvane::test::Reread(form));
    QVERIFY(selvane::test::ClickItem(form, "Photos.DirectoryOrFileEncrypeName"));
    Settle();
    QVERIFY(!form.strengthText().isEmpty());
    QVERIFY(Save(&form, "main-window.png"));
  }

  // A lock that fails says why, before "Fail to lock!": here the archive's name is taken by a
  // link that somebody else put there.
  void FailureWithItsReason() {
    const std::string work = dir_->path() + "/Documents";
    selvane::test::WriteFileText(work + "/Letters/to-anna.txt", "Dear Anna,\n");
    selvane::test::WriteFileText(work + "/notes.txt", "notes\n");
    std::filesystem::create_symlink("/tmp/elsewhere", work + "/Letters.DirectoryOrFileEncrypeName");
    MainWindow form;
    form.resize(760, 480);
    selvane::test::ShowPastGate(form);
    form.refreshTimer()->stop();
    QVERIFY(selvane::test::GoTo(form, QString::fromStdString(work)));
    Settle();
    bool saved = false;
    QString reason;
    ScriptedUser user;
    user.Then([&](QWidget* modal) {
      reason = static_cast<QMessageBox*>(modal)->text();
      Settle();
      saved = Save(&form, "lock-failure.png", modal);
      static_cast<QMessageBox*>(modal)->button(QMessageBox::Ok)->click();
    });
    user.Answer();
    QVERIFY(selvane::test::ClickItem(form, "Letters"));
    QTest::mouseClick(selvane::test::ToolButton(form, "ToolButton1"), Qt::LeftButton);
    QTRY_VERIFY(user.Done());
    QVERIFY2(reason.contains(QStringLiteral("is not an archive")), qPrintable(reason));
    QVERIFY(saved);
  }

  void StrengthChoiceAndAbout() {
    MainWindow form;
    form.resize(760, 480);
    selvane::test::ShowPastGate(form);
    form.refreshTimer()->stop();
    Settle();
    {
      selvane::desktop::LockStrengthDialog strength(&form);
      strength.show();
      Settle();
      QVERIFY(Save(&strength, "lock-strength-dialog.png"));
    }
    selvane::desktop::AboutDialog about(&form);
    about.show();
    Settle();
    QVERIFY(Save(&about, "about-dialog.png"));
  }

  void PasswordDialogBothModes() {
    QWidget main;
    PasswordDialog set(&main);
    set.show();
    QTest::keyClicks(set.Edit(1), QStringLiteral("secret"));
    Settle();
    QVERIFY(Save(&set, "password-set.png"));
    password::AddPassWord("secret");
    password::PasswordMode = password::kChangePassword;
    PasswordDialog change(&main);
    change.show();
    QTest::keyClicks(change.Edit(1), QStringLiteral("secret"));
    Settle();
    QVERIFY(Save(&change, "password-change.png"));
  }

  // A locked archive opened from the file manager on a machine without its key: the unlock
  // dialog offers the recovery key, and the key is asked for without echo.
  void RecoveryKeyOffer() {
    QWidget main;
    selvane::desktop::PasswordEntryDialog entry(
        &main, QString::fromStdString(dir_->path() + "/Accounts.DirectoryOrFileEncrypeName"),
        [](const std::string&) {});
    entry.okButton()->setText(QObject::tr("&Unlock"));
    entry.offerRecoveryKey([](password::SecretText) {});
    entry.show();
    Settle();
    QVERIFY(entry.recoveryButton() != nullptr);
    QVERIFY(Save(&entry, "unlock-with-recovery-key.png"));
    selvane::desktop::RecoveryKeyPrompt prompt(&entry);
    prompt.show();
    QTest::keyClicks(prompt.keyEdit(), QStringLiteral("ABCD-EFGH-IJKL"));
    Settle();
    QVERIFY(Save(&prompt, "recovery-key-prompt.png"));
  }

  void SettingsDialog() {
    selvane::desktop::SettingsDialog dialog;
    dialog.show();
    dialog.viewButton(1)->setChecked(true);
    Settle();
    QVERIFY(Save(&dialog, "settings-dialog.png"));
  }

 private:
  std::unique_ptr<selvane::test::FreshStart> config_;
  std::unique_ptr<selvane::test::TempDir> dir_;
};

SELVANE_QTEST_MAIN(ScreenshotsTest)
#include "screenshots_qtest.moc"
