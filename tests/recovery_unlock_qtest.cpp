// The recovery key in the desktop's command-line unlock (selvane ARCHIVE, as a file manager runs
// it): the "Use recovery key…" button of the password dialog opens a sealed archive with the key
// alone, on a machine with no configuration at all or with another user's; a wrong key unlocks
// nothing, says so, and leaves the archive byte for byte as it was.
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>
#include <filesystem>
#include <memory>

#include "crypto/aes_cipher.h"
#include "desktop/desktop_start.h"
#include "desktop/folder_browser_view.h"
#include "desktop/main_window.h"
#include "desktop/password_dialog.h"
#include "desktop/password_entry_dialog.h"
#include "desktop/recovery_key_prompt.h"
#include "fresh_start.h"
#include "locker/lock_names.h"
#include "locker/locker.h"
#include "password/keyring.h"
#include "password/password_store.h"
#include "platform/scope.h"
#include "qtest_main.h"
#include "scripted_user.h"
#include "test_support.h"
#include "tree_snapshot.h"
#include "window_driver.h"

using selvane::desktop::CommandLineUnlock;
using selvane::desktop::MainWindow;
using selvane::desktop::PasswordDialog;
using selvane::desktop::PasswordEntryDialog;
using selvane::desktop::RecoveryKeyPrompt;
using selvane::test::ScriptedUser;
namespace fs = std::filesystem;
namespace locker = selvane::locker;
namespace password = selvane::password;
namespace test = selvane::test;

namespace {

class SilentUi : public locker::LockerUi {
 public:
  void Message(const std::string&) override {}
  bool AskYesNo(const std::string&) override { return true; }
  void ShowProgress(const std::string&) override {}
  void SetProgress(int) override {}
  void CloseProgress() override {}
  selvane::EngineHooks Hooks() override { return selvane::EngineHooks(); }
};

// Locks `work`/Data strong under a configuration that is gone afterwards, as on another
// machine; the archive's recovery key, empty when the lock failed.
std::string SealOnAnotherMachine(const std::string& work) {
  test::FreshStart locking_machine;
  password::AddPassWord("theirs");
  password::Keyring keyring;
  keyring.Open("theirs");
  SilentUi ui;
  locker::Locker sealer(ui);
  sealer.SetKeyring(keyring);
  sealer.ForceStrong(true);
  if (sealer.Lock(work + "/Data", work, "Data") != locker::Outcome::kDone) return {};
  return std::string(keyring.StoredKey()->View());
}

// Clicks the dialog's "Use recovery key…" button, whichever password dialog it is.
void ClickRecoveryButton(QWidget* modal, QStringList& errors) {
  QPushButton* button = nullptr;
  if (auto* entry = qobject_cast<PasswordEntryDialog*>(modal)) button = entry->recoveryButton();
  if (auto* first = qobject_cast<PasswordDialog*>(modal)) button = first->recoveryButton();
  if (!button) {
    errors << QStringLiteral("no recovery key button on %1").arg(modal->windowTitle());
    qobject_cast<QDialog*>(modal)->reject();
    return;
  }
  button->click();
}

}  // namespace

class RecoveryUnlockTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    if (!selvane::crypto::NewAesCipher()) QSKIP("needs the AES cipher");
  }

  // The archive is sealed under the key of a configuration that is gone by the time it is
  // opened; `config` is what the opening machine has.
  void TheRecoveryKeyButtonUnlocksWithoutTheKeyring_data() {
    QTest::addColumn<bool>("own_password");
    QTest::addColumn<bool>("right_key");
    QTest::newRow("no configuration, right key") << false << true;
    QTest::newRow("no configuration, wrong key") << false << false;
    QTest::newRow("another access password, right key") << true << true;
    QTest::newRow("another access password, wrong key") << true << false;
  }
  void TheRecoveryKeyButtonUnlocksWithoutTheKeyring() {
    QFETCH(bool, own_password);
    QFETCH(bool, right_key);
    test::TempDir dir;
    const std::string work = dir / "work";
    test::WriteFileText(work + "/Data/a.txt", "alpha\n");
    test::WriteFileBytes(work + "/Data/sub/b.bin", test::RandomBytes(90000, 4));
    const auto before = test::Snapshot(work + "/Data");
    const std::string archive = work + "/Data" + std::string(locker::kFolderExtension);
    const std::string key = SealOnAnotherMachine(work);
    QVERIFY(!key.empty());
    QVERIFY(!fs::exists(work + "/Data"));
    const std::vector<uint8_t> sealed = test::ReadFileBytes(archive);

    test::FreshStart opening_machine;
    if (own_password) password::AddPassWord("mine");
    const std::string typed = right_key ? key : std::string(key.size(), 'A');
    ScriptedUser user;
    user.Then([&](QWidget* modal) { ClickRecoveryButton(modal, user.errors); });
    user.On<RecoveryKeyPrompt>([&](RecoveryKeyPrompt* prompt) {
      QCOMPARE(prompt->keyEdit()->echoMode(), QLineEdit::Password);
      QTest::keyClicks(prompt->keyEdit(), QString::fromStdString(typed));
      QTest::mouseClick(prompt->okButton(), Qt::LeftButton);
    });
    user.Answer();
    if (!right_key) user.Answer();
    const int status = CommandLineUnlock(QString::fromStdString(archive));
    QTRY_VERIFY(user.Done());
    QCOMPARE(user.errors, QStringList());
    const QString said = user.texts.join(QLatin1Char('|'));
    if (right_key) {
      QCOMPARE(status, 0);
      QVERIFY2(said.contains(QStringLiteral("successfully unlocked")), qPrintable(said));
      QCOMPARE(test::Snapshot(work + "/Data"), before);
      QVERIFY(!fs::exists(archive));
    } else {
      QCOMPARE(status, 1);
      QVERIFY2(said.contains(QStringLiteral("does not open this archive")), qPrintable(said));
      QVERIFY(!fs::exists(work + "/Data"));
      QCOMPARE(test::ReadFileBytes(archive), sealed);
      QCOMPARE(fs::directory_iterator(work)->path().filename().string(),
               archive.substr(work.size() + 1));
    }
    // The key went nowhere: no configuration was made for it, and no password was set.
    QCOMPARE(password::HasPassWord(), own_password);
    if (fs::exists(opening_machine.folder())) {
      for (const auto& file : fs::recursive_directory_iterator(opening_machine.folder())) {
        if (!file.is_regular_file()) continue;
        QVERIFY(test::ReadFileText(file.path()).find(key) == std::string::npos);
      }
    }
  }

  // The main window's UNLOCK of an archive whose key this machine does not hold offers the
  // recovery key instead of only failing: the right key unlocks it, no key or a wrong one
  // unlocks nothing and leaves the archive as it was.
  void TheMainWindowOffersTheRecoveryKey_data() {
    QTest::addColumn<QString>("answer");
    QTest::newRow("right key") << QStringLiteral("right");
    QTest::newRow("wrong key") << QStringLiteral("wrong");
    QTest::newRow("no key") << QStringLiteral("cancel");
  }
  void TheMainWindowOffersTheRecoveryKey() {
    QFETCH(QString, answer);
    test::TempDir dir;
    const std::string work = dir / "work";
    test::WriteFileText(work + "/Data/a.txt", "alpha\n");
    const auto before = test::Snapshot(work + "/Data");
    const std::string archive = work + "/Data" + std::string(locker::kFolderExtension);
    const std::string key = SealOnAnotherMachine(work);
    QVERIFY(!key.empty());
    const std::vector<uint8_t> sealed = test::ReadFileBytes(archive);

    test::FreshStart opening_machine;
    password::AddPassWord("mine");
    password::SessionKeyring().Open("mine");
    const selvane::platform::ScopeExit close([] { password::SessionKeyring().Close(); });
    MainWindow form;
    test::ShowPastGate(form);
    form.refreshTimer()->stop();
    QVERIFY(test::GoTo(form, QString::fromStdString(work)));
    QVERIFY(test::ClickItem(form, QString::fromStdString(archive.substr(work.size() + 1))));
    ScriptedUser user;
    QString offered;
    user.On<QMessageBox>([&](QMessageBox* offer) {
      offered = offer->text();
      auto* use = offer->findChild<QPushButton*>(QStringLiteral("UseRecoveryKey"));
      if (!use) {
        user.errors << QStringLiteral("no recovery key button");
        offer->reject();
        return;
      }
      if (answer == QLatin1String("cancel")) {
        offer->button(QMessageBox::Cancel)->click();
      } else {
        use->click();
      }
    });
    if (answer != QLatin1String("cancel")) {
      user.On<RecoveryKeyPrompt>([&](RecoveryKeyPrompt* prompt) {
        const std::string typed =
            answer == QLatin1String("right") ? key : std::string(key.size(), 'A');
        QTest::keyClicks(prompt->keyEdit(), QString::fromStdString(typed));
        QTest::mouseClick(prompt->okButton(), Qt::LeftButton);
      });
    }
    user.Answer();
    // A failure says why, then that the unlock failed.
    if (answer != QLatin1String("right")) user.Answer();
    form.findChild<QAction*>(QStringLiteral("Unlock1"))->trigger();
    QTRY_VERIFY(user.Done());
    QVERIFY2(user.errors.isEmpty(), qPrintable(user.errors.join(QLatin1Char('|'))));
    QVERIFY2(offered.contains(QStringLiteral("another access password")), qPrintable(offered));
    if (answer == QLatin1String("right")) {
      QCOMPARE(user.texts.last(), QStringLiteral("Successfully unlocked."));
      QCOMPARE(test::Snapshot(work + "/Data"), before);
      QVERIFY(!fs::exists(archive));
    } else {
      QCOMPARE(user.texts.last(), QStringLiteral("Fail to unlock!"));
      QVERIFY(!fs::exists(work + "/Data"));
      QCOMPARE(test::ReadFileBytes(archive), sealed);
    }
  }

  // Cancelling the key's question unlocks nothing and leaves the password dialog up.
  void CancellingTheKeyLeavesThePasswordDialog() {
    test::FreshStart config;
    test::TempDir dir;
    const std::string archive = dir / ("Data" + std::string(locker::kFolderExtension));
    test::WriteFileText(archive, "not opened\n");
    bool still_shown = false;
    ScriptedUser user;
    user.On<PasswordDialog>([](PasswordDialog* dialog) { dialog->recoveryButton()->click(); });
    user.On<RecoveryKeyPrompt>([&](RecoveryKeyPrompt* prompt) {
      QTest::keyClicks(prompt->keyEdit(), QStringLiteral("typed"));
      QTest::mouseClick(prompt->cancelButton(), Qt::LeftButton);
      QVERIFY(prompt->keyEdit()->text().isEmpty());
    });
    user.On<PasswordDialog>([&](PasswordDialog* dialog) {
      still_shown = true;
      dialog->cancelButton()->click();
    });
    QCOMPARE(CommandLineUnlock(QString::fromStdString(archive)), 1);
    QTRY_VERIFY(user.Done());
    QCOMPARE(user.errors, QStringList());
    QVERIFY(still_shown);
    QCOMPARE(test::ReadFileText(archive), std::string("not opened\n"));
  }
};

SELVANE_QTEST_MAIN(RecoveryUnlockTest)
#include "recovery_unlock_qtest.moc"
