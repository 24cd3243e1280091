// The recovery key as the user meets it: the dialog that shows it once with its copy button and
// warning, opened by the settings dialog on the first OK with the strong lock chosen; and the
// password change that keeps the key.
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <memory>

#include "desktop/password_dialog.h"
#include "desktop/recovery_key_dialog.h"
#include "desktop/settings_dialog.h"
#include "password/archive_key_store.h"
#include "password/keyring.h"
#include "password/password_state.h"
#include "password/password_store.h"
#include "qtest_main.h"
#include "scoped_config_home.h"
#include "scripted_user.h"
#include "settings/lock_strength.h"
#include "shown_password_dialog.h"
#include "test_support.h"

using selvane::desktop::PasswordDialog;
using selvane::desktop::RecoveryKeyDialog;
using selvane::desktop::SettingsDialog;
using selvane::test::ScriptedUser;
namespace password = selvane::password;
namespace settings = selvane::settings;

// Each slot runs with its own configuration home, set up in init and torn down in cleanup, so no
// archive key or lock strength carries over from one test to the next.
class RecoveryKeyTest : public QObject {
  Q_OBJECT

 private slots:
  // Every test starts with the access password "access" and the session keyring opened with it,
  // which is what lets the strong lock store a key and the password change re-wrap it.
  void init() {
    config_ = std::make_unique<selvane::test::ScopedConfigHome>();
    password::AddPassWord("access");
    password::SessionKeyring().Open("access");
  }
  // The keyring is closed while the scoped configuration home still exists; config_ is reset only
  // after that.
  void cleanup() {
    password::SessionKeyring().Close();
    config_.reset();
  }

  void DialogShowsTheKeyCopiesItAndWarns() {
    const QString key = QStringLiteral("Ab3-_xYz0123456789abcdefghijKLMN");
    RecoveryKeyDialog dialog(nullptr, key);
    dialog.show();
    QCOMPARE(dialog.KeyEdit()->text(), key);
    QVERIFY(dialog.KeyEdit()->isReadOnly());
    QVERIFY(dialog.Warning()->text().contains(QStringLiteral("lose both")));
    QVERIFY(dialog.Warning()->text().contains(QStringLiteral("--show-recovery-key")));
    // Clearing first means the later comparison can only pass if the copy button put the key
    // there.
    QApplication::clipboard()->clear();
    QTest::mouseClick(dialog.CopyButton(), Qt::LeftButton);
    QCOMPARE(QApplication::clipboard()->text(), key);
    QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    // Accepting the dialog empties the key field, so the key does not stay in the widget after OK.
    QVERIFY(dialog.KeyEdit()->text().isEmpty());
  }

  void StrongIsShownOnceWhenFirstChosen() {
    SettingsDialog settings_dialog;
    settings_dialog.show();
    QCOMPARE(settings_dialog.StrengthBox()->currentIndex(), 0);  // the default

    // Standard and OK: no key is made.
    QTest::mouseClick(settings_dialog.findChild<QPushButton*>(QStringLiteral("Button2")),
                      Qt::LeftButton);
    // With index 0 (standard) confirmed by Button2, no archive key exists yet.
    QVERIFY(!password::HasStoredArchiveKey());

    settings_dialog.show();
    settings_dialog.StrengthBox()->setCurrentIndex(1);
    QString shown;
    ScriptedUser user;
    // The handler records the key the dialog displays, then accepts it; QTRY_VERIFY below waits
    // until this has run.
    user.On<RecoveryKeyDialog>([&](RecoveryKeyDialog* dialog) {
      shown = dialog->KeyEdit()->text();
      QTest::mouseClick(dialog->OkButton(), Qt::LeftButton);
    });
    QTest::mouseClick(settings_dialog.findChild<QPushButton*>(QStringLiteral("Button2")),
                      Qt::LeftButton);
    QTRY_VERIFY(user.Done());
    QCOMPARE(user.errors, QStringList());
    QCOMPARE(settings::ReadLockStrength(), settings::LockStrength::kStrong);
    const std::optional<password::SecretText> key = password::SessionKeyring().StoredKey();
    QVERIFY(key.has_value());
    // What the user saw must be exactly the key the session keyring now holds.
    QCOMPARE(shown.toStdString(), std::string(key->View()));

    // Once shown, OK again shows nothing; Cancel writes nothing.
    settings_dialog.show();
    QCOMPARE(settings_dialog.StrengthBox()->currentIndex(), 1);
    // quiet scripts no dialog at all; the 50 ms wait gives any dialog time to appear before its
    // errors are checked.
    ScriptedUser quiet;
    QTest::mouseClick(settings_dialog.findChild<QPushButton*>(QStringLiteral("Button2")),
                      Qt::LeftButton);
    QTest::qWait(50);
    QCOMPARE(quiet.errors, QStringList());
    settings_dialog.show();
    settings_dialog.StrengthBox()->setCurrentIndex(0);
    // Button3 cancels, so switching back to index 0 must leave the stored strength at kStrong.
    QTest::mouseClick(settings_dialog.findChild<QPushButton*>(QStringLiteral("Button3")),
                      Qt::LeftButton);
    QCOMPARE(settings::ReadLockStrength(), settings::LockStrength::kStrong);
  }

  // The password dialog's change re-wraps the key: the new password opens it, the old no more.
  void PasswordChangeKeepsTheKey() {
    // The key is read before the change so it can be compared with what the new password opens.
    const password::SecretText key = password::SessionKeyring().KeyForLock();
    password::PasswordMode = password::kChangePassword;
    password::PasswordAccepted = true;
    selvane::test::ShownPasswordDialog shown;
    auto& [main, dialog] = shown;
    // The current password goes in Edit(1) and the new one twice in Edit(2) and Edit(3).
    QTest::keyClicks(dialog.Edit(1), QStringLiteral("access"));
    QTest::keyClicks(dialog.Edit(2), QStringLiteral("renewed"));
    QTest::keyClicks(dialog.Edit(3), QStringLiteral("renewed"));
    ScriptedUser user;
    // One scripted answer covers the message box that follows a successful change.
    user.Answer();
    QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
    QTRY_VERIFY(user.Done());
    QCOMPARE(user.errors, QStringList());
    QVERIFY(password::CheckPassWord("renewed"));
    // A separate Keyring opened with "renewed" stands in for a later run that has only the new
    // password.
    password::Keyring next_run;
    next_run.Open("renewed");
    QVERIFY(next_run.StoredKey().has_value());
    QVERIFY(next_run.StoredKey()->Equals(key.View()));
    password::Keyring old_password;
    old_password.Open("access");
    // Opening with the old password is expected to make StoredKey throw EArchiveKey instead of
    // returning a key.
    bool refused = false;
    try {
      old_password.StoredKey();
    } catch (const password::EArchiveKey&) {
      refused = true;
    }
    QVERIFY(refused);
  }

 private:
  std::unique_ptr<selvane::test::ScopedConfigHome> config_;
};

SELVANE_QTEST_MAIN(RecoveryKeyTest)
#include "recovery_key_qtest.moc"
