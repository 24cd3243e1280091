// Start-up as the user meets it: the password gate in front of the main window, and the
// command-line unlock that shows only the dialog asking for the password.
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>
#include <filesystem>
#include <memory>

#include "desktop/desktop_start.h"
#include "desktop/folder_browser_view.h"
#include "desktop/lock_strength_dialog.h"
#include "desktop/main_window.h"
#include "desktop/password_dialog.h"
#include "desktop/password_entry_dialog.h"
#include "desktop/recovery_key_dialog.h"
#include "fresh_start.h"
#include "locker/locker.h"
#include "password/keyring.h"
#include "password/password_state.h"
#include "password/password_store.h"
#include "qtest_main.h"
#include "scripted_user.h"
#include "settings/lock_strength.h"
#include "test_support.h"
#include "window_driver.h"

using selvane::desktop::LockStrengthDialog;
using selvane::desktop::MainWindow;
using selvane::desktop::PasswordDialog;
using selvane::desktop::PasswordEntryDialog;
using selvane::desktop::RecoveryKeyDialog;
using selvane::test::ScriptedUser;
namespace password = selvane::password;
namespace fs = std::filesystem;

namespace {

constexpr const char* kWrong = "The Password is wrong,please input it again.";
constexpr const char* kSet = "The password has been successfully set!";
constexpr const char* kUnlocked = "Files has being successfully unlocked .";
constexpr const char* kThreeWrongAtStart = "The password was wrong three times. Selvane closes.";
constexpr const char* kThreeWrongUnlock =
    "The password was wrong three times. The archive stays locked.";

// Locks folders for the command-line cases without any window.
class SilentUi : public selvane::locker::LockerUi {
 public:
  void Message(const std::string&) override {}
  bool AskYesNo(const std::string&) override { return true; }
  void ShowProgress(const std::string&) override {}
  void SetProgress(int) override {}
  void CloseProgress() override {}
  selvane::EngineHooks Hooks() override { return {}; }
};

// Types each entry into the dialog and presses its OK button; no entries is Cancel at once.
std::function<void(PasswordEntryDialog*)> Enter(const QStringList& entries) {
  return [entries](PasswordEntryDialog* dialog) {
    if (entries.isEmpty()) dialog->cancelButton()->click();
    for (const QString& entry : entries) {
      if (!dialog->isVisible()) return;
      QTest::keyClicks(dialog->passwordEdit(), entry);
      QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
    }
  };
}

// Up to three attempts at the stored password "right", or Cancel at once; `outcome` names the
// column that says whether they get through.
void AttemptRows(const char* outcome) {
  QTest::addColumn<QStringList>("entries");
  QTest::addColumn<bool>(outcome);
  QTest::newRow("right") << QStringList{"right"} << true;
  QTest::newRow("wrong, wrong, right") << QStringList{"a", "b", "right"} << true;
  QTest::newRow("wrong, wrong, wrong") << QStringList{"a", "b", "c"} << false;
  QTest::newRow("cancelled") << QStringList{} << false;
}

std::function<void(PasswordDialog*)> SetPassword(const QString& text) {
  return [text](PasswordDialog* dialog) {
    QVERIFY(!dialog->Edit(3)->isVisible());
    QTest::keyClicks(dialog->Edit(1), text);
    QTest::keyClicks(dialog->Edit(2), text);
    QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
  };
}

}  // namespace

class StartUpTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt's own options (-style, -platform, ...) are Qt's: the program's choice between the
  // desktop, an archive to unlock and the terminal commands looks past them.
  void QtOptionsAreLeftToQt() {
    using Args = std::vector<std::string>;
    QCOMPARE(selvane::desktop::WithoutQtOptions(Args{"-style", "fusion", "-platform=xcb",
                                                     "-reverse", "a.DirectoryOrFileEncrypeName"}),
             Args{"a.DirectoryOrFileEncrypeName"});
    QCOMPARE(selvane::desktop::WithoutQtOptions(Args{"--lock", "x", "-stylesheet", "s.qss"}),
             (Args{"--lock", "x"}));
    QCOMPARE(selvane::desktop::WithoutQtOptions(Args{"--unlock", "y"}), (Args{"--unlock", "y"}));
  }

  void init() { config_ = std::make_unique<selvane::test::FreshStart>(); }
  void cleanup() { config_.reset(); }

  // No password stored: the set dialog; setting one opens the program, leaving ends it.
  void GateWithoutPassword_data() {
    QTest::addColumn<bool>("set");
    QTest::newRow("password set") << true;
    QTest::newRow("cancelled") << false;
  }
  void GateWithoutPassword() {
    QFETCH(bool, set);
    ScriptedUser user;
    if (set) {
      user.On<PasswordDialog>(SetPassword(QStringLiteral("first")))
          .Answer()
          .On<LockStrengthDialog>([](LockStrengthDialog* dialog) { dialog->okButton()->click(); });
    } else {
      user.On<PasswordDialog>([](PasswordDialog* dialog) { dialog->cancelButton()->click(); });
    }
    MainWindow form;
    form.show();
    QTRY_VERIFY(user.Done());
    QCOMPARE(user.errors, QStringList());
    QCOMPARE(user.texts, set ? QStringList{kSet} : QStringList());
    QCOMPARE(password::PasswordMode, int(password::kSetPassword));
    if (set) {
      QTest::qWait(50);
      QVERIFY(form.isVisible());
      QVERIFY(password::PasswordAccepted);
      QVERIFY(password::CheckPassWord("first"));
    } else {
      QTRY_VERIFY(!form.isVisible());
      QVERIFY(!password::HasPassWord());
    }
    QCOMPARE(form.exitStatus(), set ? 0 : 1);
  }

  // Right after the first password is set, one short dialog offers the two strengths and says
  // what each protects against; the choice is stored as the settings dialog stores it (Strong
  // shows the recovery key), and the status bar shows it.
  void FirstStartOffersTheStrength_data() {
    QTest::addColumn<bool>("strong");
    QTest::newRow("Standard") << false;
    QTest::newRow("Strong") << true;
  }
  void FirstStartOffersTheStrength() {
    QFETCH(bool, strong);
    ScriptedUser user;
    QString explained;
    bool standard_first = false;
    user.On<PasswordDialog>(SetPassword(QStringLiteral("first"))).Answer();
    user.On<LockStrengthDialog>([&](LockStrengthDialog* dialog) {
      standard_first = dialog->standardButton()->isChecked();
      for (QLabel* label : dialog->findChildren<QLabel*>()) explained += label->text() + "\n";
      (strong ? dialog->strongButton() : dialog->standardButton())->click();
      dialog->okButton()->click();
    });
    QString recovery_key;
    if (strong) {
      user.On<RecoveryKeyDialog>([&](RecoveryKeyDialog* dialog) {
        recovery_key = dialog->KeyEdit()->text();
        dialog->OkButton()->click();
      });
    }
    MainWindow form;
    form.show();
    QTRY_VERIFY(user.Done());
    QCOMPARE(user.errors, QStringList());
    QVERIFY(standard_first);
    QVERIFY2(explained.contains(QStringLiteral("every copy of the program")) &&
                 explained.contains(QStringLiteral("AES-256")) &&
                 explained.contains(QStringLiteral("access password")),
             qPrintable(explained));
    QCOMPARE(selvane::settings::ReadLockStrength(),
             strong ? selvane::settings::LockStrength::kStrong
                    : selvane::settings::LockStrength::kStandard);
    QCOMPARE(form.strengthText(),
             strong ? QStringLiteral("Lock: Strong") : QStringLiteral("Lock: Standard"));
    if (strong) {
      const std::optional<password::SecretText> key = password::SessionKeyring().StoredKey();
      QVERIFY(key.has_value());
      QCOMPARE(recovery_key.toStdString(), std::string(key->View()));
    }
    QTRY_COMPARE(form.browser()->CurrentFolder(), QDir::homePath());
    password::SessionKeyring().Close();
  }

  // The run that sets the first password: PASSWORD then asks the current one and re-wraps the
  // archive key under the new one, as every later run does.
  void PasswordCommandAfterTheFirstSetAsksTheCurrentOne() {
    ScriptedUser user;
    user.On<PasswordDialog>(SetPassword(QStringLiteral("first")))
        .Answer()
        .On<LockStrengthDialog>([](LockStrengthDialog* dialog) { dialog->okButton()->click(); });
    MainWindow form;
    form.show();
    QTRY_VERIFY(user.Done());
    QCOMPARE(user.errors, QStringList());
    const password::SecretText key = password::SessionKeyring().KeyForLock();
    bool asked_current = false;
    user.On<PasswordDialog>([&](PasswordDialog* dialog) {
      asked_current = dialog->Edit(3)->isVisible();
      QTest::keyClicks(dialog->Edit(1), QStringLiteral("first"));
      QTest::keyClicks(dialog->Edit(2), QStringLiteral("second"));
      QTest::keyClicks(dialog->Edit(3), QStringLiteral("second"));
      QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
    });
    user.Answer();
    form.findChild<QAction*>(QStringLiteral("Password1"))->trigger();
    QTRY_VERIFY(user.Done());
    QCOMPARE(user.errors, QStringList());
    QVERIFY(asked_current);
    QCOMPARE(user.texts.last(), QString::fromLatin1(kSet));
    QVERIFY(password::CheckPassWord("second"));
    password::Keyring next_run;
    next_run.Open("second");
    const std::optional<password::SecretText> stored = next_run.StoredKey();
    QVERIFY(stored.has_value());
    QVERIFY(stored->Equals(key.View()));
    password::SessionKeyring().Close();
  }

  // A password stored: the entry dialog, three attempts.
  void GateWithPassword_data() { AttemptRows("passed"); }
  void GateWithPassword() {
    QFETCH(QStringList, entries);
    QFETCH(bool, passed);
    password::AddPassWord("right");
    ScriptedUser user;
    user.On<PasswordEntryDialog>(Enter(entries));
    const int wrong = entries.count() - (passed ? 1 : 0);
    for (int i = 0; i < wrong; ++i) user.Answer();
    MainWindow form;
    form.show();
    QTRY_VERIFY(user.Done());
    QCOMPARE(user.errors, QStringList());
    // Each wrong entry is answered; the third says the program closes.
    QCOMPARE(user.texts.count(), wrong);
    if (wrong == 3) QCOMPARE(user.texts.last(), QString::fromLatin1(kThreeWrongAtStart));
    QCOMPARE(password::PasswordMode, int(password::kChangePassword));
    QCOMPARE(password::PasswordAccepted, passed);
    if (passed) {
      QTest::qWait(50);
      QVERIFY(form.isVisible());
    } else {
      QTRY_VERIFY(!form.isVisible());
    }
    // A program that turned the user away does not end as one that did its work.
    QCOMPARE(form.exitStatus(), passed ? 0 : 1);
  }

  // Behind the gate the window shows nothing of the file system: no folder, no list, no path;
  // the home folder comes only once the right password has been given.
  void NothingListedBeforeTheGate_data() { AttemptRows("passed"); }
  void NothingListedBeforeTheGate() {
    QFETCH(QStringList, entries);
    QFETCH(bool, passed);
    password::AddPassWord("right");
    MainWindow form;
    QString folder = QStringLiteral("unset");
    int rows = -1;
    int paths = -1;
    ScriptedUser user;
    user.On<PasswordEntryDialog>([&](PasswordEntryDialog* dialog) {
      folder = form.browser()->CurrentFolder();
      QAbstractItemView* view = form.browser()->ListView();
      rows = view->model()->rowCount(view->rootIndex());
      paths = form.browser()->PathBox()->count();
      Enter(entries)(dialog);
    });
    const int wrong = entries.count() - (passed ? 1 : 0);
    for (int i = 0; i < wrong; ++i) user.Answer();
    form.show();
    QTRY_VERIFY(user.Done());
    QCOMPARE(user.errors, QStringList());
    QCOMPARE(folder, QString());
    QCOMPARE(rows, 0);
    QCOMPARE(paths, 0);
    if (passed) {
      QTRY_COMPARE(form.browser()->CurrentFolder(), QDir::homePath());
    } else {
      QTRY_VERIFY(!form.isVisible());
      QCOMPARE(form.browser()->CurrentFolder(), QString());
    }
  }

  // A password stored and already given (the gate runs again on no later showing).
  void GateAlreadyPassed() {
    password::AddPassWord("right");
    password::PasswordAccepted = true;
    ScriptedUser user;
    MainWindow form;
    form.show();
    QTest::qWait(200);
    QCOMPARE(user.errors, QStringList());
    QVERIFY(form.isVisible());
    QCOMPARE(password::PasswordMode, int(password::kChangePassword));
  }

  // The command-line unlock: the dialog's OK reads "Unlock"; only the right password unlocks.
  void CommandLineUnlockWithPassword_data() { AttemptRows("unlocked"); }
  void CommandLineUnlockWithPassword() {
    QFETCH(QStringList, entries);
    QFETCH(bool, unlocked);
    password::AddPassWord("right");
    const std::string archive = LockedFolder();
    ScriptedUser user;
    QString caption;
    user.On<PasswordEntryDialog>([&](PasswordEntryDialog* dialog) {
      caption = dialog->okButton()->text().remove(QLatin1Char('&'));
      Enter(entries)(dialog);
    });
    const int wrong = entries.count() - (unlocked ? 1 : 0);
    for (int i = 0; i < wrong; ++i) user.Answer();
    if (unlocked) user.Answer();
    const int status = selvane::desktop::CommandLineUnlock(QString::fromStdString(archive));
    QTRY_VERIFY(user.Done());
    QCOMPARE(user.errors, QStringList());
    QCOMPARE(caption, QStringLiteral("Unlock"));
    QCOMPARE(status, unlocked ? 0 : 1);
    if (unlocked) QCOMPARE(user.texts.last(), QString::fromLatin1(kUnlocked));
    if (wrong == 3) QCOMPARE(user.texts.last(), QString::fromLatin1(kThreeWrongUnlock));
    QCOMPARE(fs::exists(archive), !unlocked);
    QCOMPARE(fs::exists(work() + "/Data/a.txt"), unlocked);
    // No main window came up in this mode.
    for (QWidget* window : QApplication::topLevelWidgets()) {
      QVERIFY(!qobject_cast<MainWindow*>(window));
    }
  }

  // With no password stored the archive does not open for anyone: a password is set first,
  // and leaving that dialog leaves the archive locked.
  void CommandLineUnlockWithoutPassword_data() {
    QTest::addColumn<bool>("set");
    QTest::newRow("password set") << true;
    QTest::newRow("cancelled") << false;
  }
  void CommandLineUnlockWithoutPassword() {
    QFETCH(bool, set);
    const std::string archive = LockedFolder();
    ScriptedUser user;
    if (set) {
      user.On<PasswordDialog>(SetPassword(QStringLiteral("new"))).Answer().Answer();
    } else {
      user.On<PasswordDialog>([](PasswordDialog* dialog) {
        // An empty entry is no way in.
        dialog->okButton()->click();
      });
      user.Answer();
      user.On<PasswordDialog>([](PasswordDialog* dialog) { dialog->cancelButton()->click(); });
    }
    const int status = selvane::desktop::CommandLineUnlock(QString::fromStdString(archive));
    QTRY_VERIFY(user.Done());
    QCOMPARE(user.errors, QStringList());
    QCOMPARE(status, set ? 0 : 1);
    QCOMPARE(fs::exists(archive), !set);
    QCOMPARE(password::HasPassWord(), set);
    if (set) {
      QCOMPARE(user.texts, (QStringList{kSet, kUnlocked}));
      QCOMPARE(selvane::test::ReadFileText(work() + "/Data/a.txt"), std::string("alpha\n"));
    }
  }

  // Only the program's own archives are unlocked, and deleted, from the command line.
  void CommandLineRefusesOtherFiles() {
    password::AddPassWord("right");
    selvane::test::WriteFileText(work() + "/plain.zip", "not ours");
    ScriptedUser user;
    user.Answer();
    const int status =
        selvane::desktop::CommandLineUnlock(QString::fromStdString(work() + "/plain.zip"));
    QTRY_VERIFY(user.Done());
    QCOMPARE(status, 1);
    QVERIFY(user.texts.value(0).contains(QStringLiteral("is not a locked item")));
    QVERIFY(fs::exists(work() + "/plain.zip"));
  }

 private:
  std::string work() const { return dir_->path() + "/work"; }
  std::string LockedFolder() {
    dir_ = std::make_unique<selvane::test::TempDir>();
    selvane::test::WriteFileText(work() + "/Data/a.txt", "alpha\n");
    selvane::test::WriteFileText(work() + "/Data/sub/b.txt", "beta\n");
    SilentUi ui;
    selvane::locker::Locker locker(ui);
    const auto outcome = locker.Lock(work() + "/Data", work(), "Data");
    if (outcome != selvane::locker::Outcome::kDone) qFatal("could not lock the test folder");
    return work() + "/Data.DirectoryOrFileEncrypeName";
  }

  std::unique_ptr<selvane::test::FreshStart> config_;
  std::unique_ptr<selvane::test::TempDir> dir_ = std::make_unique<selvane::test::TempDir>();
};

SELVANE_QTEST_MAIN(StartUpTest)
#include "start_up_qtest.moc"
