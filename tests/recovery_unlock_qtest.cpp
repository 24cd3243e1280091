// The recovery key in the desktop's command-line unlock (selvane ARCHIVE, as a file manager runs
// it): the "Use recovery key…" button of the password dialog opens a sealed archive with the key
// alone, on a machine with no configuration at all or with another user's; a wrong key unlocks
// nothing, says so, and leaves the archive byte for byte as it was.
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <filesystem>
#include <memory>

#include "crypto/aes_cipher.h"
#include "desktop/desktop_start.h"
#include "desktop/password_dialog.h"
#include "desktop/password_entry_dialog.h"
#include "desktop/recovery_key_prompt.h"
#include "fresh_start.h"
#include "locker/lock_names.h"
#include "locker/locker.h"
#include "password/keyring.h"
#include "password/password_store.h"
#include "qtest_main.h"
#include "scripted_user.h"
#include "test_support.h"
#include "tree_snapshot.h"

using selvane::desktop::CommandLineUnlock;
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
    std::string key;
    {
      test::FreshStart locking_machine;
      password::AddPassWord("theirs");
      password::Keyring keyring;
      keyring.Open("theirs");
      SilentUi ui;
      locker::Locker sealer(ui);
      sealer.SetKeyring(keyring);
      sealer.ForceStrong(true);
      QCOMPARE(sealer.Lock(work + "/Data", work, "Data"), locker::Outcome::kDone);
      key = std::string(keyring.StoredKey()->View());
    }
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
