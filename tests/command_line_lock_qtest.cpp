// The command-line lock, as a file manager's "Lock with Selvane" runs it: only the dialogs,
// the access password first (or a first password to set), then the lock beside the item and
// the notice that tells how it went. The wrong password, or none, leaves the item as it was.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <filesystem>
#include <memory>

#include "desktop/desktop_start.h"
#include "desktop/main_window.h"
#include "desktop/password_dialog.h"
#include "desktop/password_entry_dialog.h"
#include "fresh_start.h"
#include "password/password_store.h"
#include "qtest_main.h"
#include "scripted_user.h"
#include "test_support.h"

using selvane::desktop::CommandLineLock;
using selvane::desktop::PasswordDialog;
using selvane::desktop::PasswordEntryDialog;
using selvane::test::ScriptedUser;
namespace password = selvane::password;
namespace fs = std::filesystem;

namespace {

// The exact notice texts the tests compare with the scripted user's record: the one shown after a
// successful lock, and the one shown after a first password is set.
constexpr const char* kLocked = "Successfully locked!";
constexpr const char* kSet = "The password has been successfully set!";

// Builds the handler for the password entry dialog. It records the OK button's caption without its
// '&' mnemonic marker, so "&Lock" becomes "Lock". An empty list clicks Cancel. Otherwise it types
// each entry and clicks OK, stopping as soon as the dialog is no longer visible, because a right
// password or the last refusal closes it.
std::function<void(PasswordEntryDialog*)> Enter(const QStringList& entries, QString* caption) {
  return [entries, caption](PasswordEntryDialog* dialog) {
    *caption = dialog->okButton()->text().remove(QLatin1Char('&'));
    if (entries.isEmpty()) dialog->cancelButton()->click();
    for (const QString& entry : entries) {
      if (!dialog->isVisible()) return;
      QTest::keyClicks(dialog->passwordEdit(), entry);
      QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
    }
  };
}

}  // namespace

class CommandLineLockTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt runs this before every test function and every data row, so each row starts with a fresh
  // configuration, a fresh temporary folder, a folder Data holding a.txt, and a file notes.txt.
  void init() {
    config_ = std::make_unique<selvane::test::FreshStart>();
    dir_ = std::make_unique<selvane::test::TempDir>();
    selvane::test::WriteFileText(work() + "/Data/a.txt", "alpha\n");
    selvane::test::WriteFileText(work() + "/notes.txt", "beta\n");
  }
  // The temporary folder is released before the configuration, the reverse of the order in which
  // init creates them.
  void cleanup() {
    dir_.reset();
    config_.reset();
  }

  // Folders and files alike; the OK button reads "Lock"; only the right password locks.
  void LocksWithTheRightPassword_data() {
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("archive");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<bool>("locked");
    // The expected archive names beside the item: a folder's archive takes the suffix without the
    // trailing 1, and a file's takes it with the 1.
    const QString folder = QStringLiteral("Data.DirectoryOrFileEncrypeName");
    const QString file = QStringLiteral("notes.txt.DirectoryOrFileEncrypeName1");
    QTest::newRow("folder, right") << "Data" << folder << QStringList{"right"} << true;
    QTest::newRow("folder, trailing slash") << "Data/" << folder << QStringList{"right"} << true;
    QTest::newRow("file, wrong then right")
        << "notes.txt" << file << QStringList{"a", "right"} << true;
    QTest::newRow("folder, wrong three times")
        << "Data" << folder << QStringList{"a", "b", "c"} << false;
    QTest::newRow("file, cancelled") << "notes.txt" << file << QStringList{} << false;
  }
  void LocksWithTheRightPassword() {
    QFETCH(QString, item);
    QFETCH(QString, archive);
    QFETCH(QStringList, entries);
    QFETCH(bool, locked);
    // Stores "right" as the access password, so each row goes straight to the entry dialog instead
    // of the first-password dialog.
    password::AddPassWord("right");
    ScriptedUser user;
    QString caption;
    user.On<PasswordEntryDialog>(Enter(entries, &caption));
    // One answer is queued for each expected notice. For {"a", "right"} that is 1 wrong-password
    // notice plus 1 success notice. For {"a", "b", "c"} it is 3 notices. A cancelled row gets 0.
    const int wrong = entries.count() - (locked ? 1 : 0);
    // Each wrong entry gets a notice; the third says that the program gives up.
    for (int i = 0; i < wrong; ++i) user.Answer();
    if (locked) user.Answer();
    // The trailing-slash row passes ".../work/Data/" and must lock the same folder as the row
    // without it.
    const int status = CommandLineLock(QString::fromStdString(work() + "/") + item);
    QTRY_VERIFY(user.Done());
    QCOMPARE(user.errors, QStringList());
    QCOMPARE(caption, QStringLiteral("Lock"));
    // Exit status 0 means the item was locked; 1 covers both a wrong password and a cancel.
    QCOMPARE(status, locked ? 0 : 1);
    if (locked) QCOMPARE(user.texts.last(), QString::fromLatin1(kLocked));
    // Strips the slash so "Data/" is checked on disk as "Data".
    const std::string name = QString(item).remove(QLatin1Char('/')).toStdString();
    // The archive exists exactly when the lock succeeded, and the original item survives exactly
    // when it failed.
    QCOMPARE(fs::exists(work() + "/" + archive.toStdString()), locked);
    QCOMPARE(fs::exists(work() + "/" + name), !locked);
    // No main window came up in this mode.
    for (QWidget* window : QApplication::topLevelWidgets()) {
      QVERIFY(!qobject_cast<selvane::desktop::MainWindow*>(window));
    }
  }

  // With no password stored nothing is locked until one is set.
  void WithoutAPasswordOneIsSetFirst_data() {
    QTest::addColumn<bool>("set");
    QTest::newRow("password set") << true;
    QTest::newRow("cancelled") << false;
  }
  void WithoutAPasswordOneIsSetFirst() {
    QFETCH(bool, set);
    ScriptedUser user;
    if (set) {
      // The first-password dialog takes the new password twice, in fields 1 and 2, before OK.
      user.On<PasswordDialog>([](PasswordDialog* dialog) {
        QTest::keyClicks(dialog->Edit(1), QStringLiteral("new"));
        QTest::keyClicks(dialog->Edit(2), QStringLiteral("new"));
        QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
      });
      // Two answers are queued, one for the password-set notice and one for the locked notice,
      // matching the list compared below.
      user.Answer().Answer();
    } else {
      // Cancelling the first-password dialog must leave no password stored and Data untouched,
      // with status 1.
      user.On<PasswordDialog>([](PasswordDialog* dialog) { dialog->cancelButton()->click(); });
    }
    const int status = CommandLineLock(QString::fromStdString(work() + "/Data"));
    QTRY_VERIFY(user.Done());
    QCOMPARE(user.errors, QStringList());
    QCOMPARE(status, set ? 0 : 1);
    QCOMPARE(password::HasPassWord(), set);
    QCOMPARE(fs::exists(work() + "/Data.DirectoryOrFileEncrypeName"), set);
    QCOMPARE(fs::exists(work() + "/Data/a.txt"), !set);
    if (set) QCOMPARE(user.texts, (QStringList{kSet, kLocked}));
  }

  // What cannot be locked is refused before any password is asked, and nothing changes.
  void RefusesWhatCannotBeLocked_data() {
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("says");
    QTest::newRow("missing") << "gone"
                             << "there is no such folder or file";
    QTest::newRow("locked already") << "x.DirectoryOrFileEncrypeName1"
                                    << "is locked already";
    QTest::newRow("the root") << "/"
                              << "cannot be locked";
  }
  void RefusesWhatCannotBeLocked() {
    QFETCH(QString, item);
    QFETCH(QString, says);
    password::AddPassWord("right");
    // A file named like an existing file archive, holding "PK". The "locked already" row targets
    // it, and every row checks afterwards that it is unchanged and was not archived again.
    selvane::test::WriteFileText(work() + "/x.DirectoryOrFileEncrypeName1", "PK");
    // The "/" row is passed as is, while the other items are resolved inside the work folder.
    const QString path =
        item.startsWith(QLatin1Char('/')) ? item : QString::fromStdString(work() + "/") + item;
    ScriptedUser user;
    // A single answer is queued: the refusal notice is the only dialog expected.
    user.Answer();
    QCOMPARE(CommandLineLock(path), 1);
    QTRY_VERIFY(user.Done());
    QCOMPARE(user.errors, QStringList());
    // The first notice must hold the row's phrase. On failure, every notice text is printed,
    // joined by '|'.
    QVERIFY2(user.texts.value(0).contains(says), qPrintable(user.texts.join(QLatin1Char('|'))));
    QCOMPARE(selvane::test::ReadFileText(work() + "/x.DirectoryOrFileEncrypeName1"),
             std::string("PK"));
    QVERIFY(!fs::exists(work() + "/x.DirectoryOrFileEncrypeName1.DirectoryOrFileEncrypeName1"));
  }

 private:
  // Valid only between init and cleanup, while dir_ is set.
  std::string work() const { return dir_->path() + "/work"; }

  std::unique_ptr<selvane::test::FreshStart> config_;
  std::unique_ptr<selvane::test::TempDir> dir_;
};

SELVANE_QTEST_MAIN(CommandLineLockTest)
#include "command_line_lock_qtest.moc"
