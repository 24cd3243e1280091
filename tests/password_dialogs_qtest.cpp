// The password dialogs as a user meets them: what each entry makes them say, store and do to
// the window they guard.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <memory>

#include "desktop/password_dialog.h"
#include "desktop/password_entry_dialog.h"
#include "fresh_start.h"
#include "password/password_state.h"
#include "password/password_store.h"
#include "qtest_main.h"
#include "scripted_user.h"
#include "shown_password_dialog.h"

using selvane::desktop::PasswordDialog;
using selvane::desktop::PasswordEntryDialog;
using selvane::test::ScriptedUser;
namespace password = selvane::password;

namespace {

// The texts the dialogs must show, compared character for character with what the scripted user
// records, so spacing and punctuation are matched exactly as written here.
constexpr const char* kWrong = "The Password is wrong,please input it again.";
constexpr const char* kMismatch = "Your password and the confirm password do not coincide!";
constexpr const char* kSet = "The password has been successfully set!";
constexpr const char* kBlank = "The password line can not be blank.";
constexpr const char* kClosing = "The password was wrong three times. Selvane closes.";

// Removes the '&' mnemonic markers Qt puts in label and button texts, so "&Password:" compares
// equal to "Password:"; the copy taken by value is changed and returned.
QString Plain(QString text) {
  return text.remove(QLatin1Char('&'));
}

// Clears the row first so it holds only the given text, and sends no key clicks for an empty
// string, which leaves the row blank as the "blank" data rows need.
void Type(QLineEdit* edit, const QString& text) {
  edit->clear();
  if (!text.isEmpty()) QTest::keyClicks(edit, text);
}

}  // namespace

// Each private slot is a Qt Test function; init and cleanup run around every function and every
// data row, and each `_data` slot feeds its rows to the slot of the same name.
class PasswordDialogsTest : public QObject {
  Q_OBJECT

 private slots:
  // Each test function and data row gets a new FreshStart, and cleanup destroys the previous one
  // before init makes the next.
  void init() { config_ = std::make_unique<selvane::test::FreshStart>(); }
  void cleanup() { config_.reset(); }

  // PasswordMode is not set here, unlike in the change-mode tests, so the dialog opens in set mode
  // with two visible rows; the third row's edit exists but is hidden, and input starts in the
  // first row.
  void SetModeShowsTwoRows() {
    selvane::test::ShownPasswordDialog shown;
    // `main` is the window the dialog guards and `dialog` the password dialog; both are references
    // into `shown`, which owns them for the test.
    auto& [main, dialog] = shown;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Password"));
    QCOMPARE(Plain(dialog.Label(1)->text()), QStringLiteral("Password:"));
    QCOMPARE(Plain(dialog.Label(2)->text()), QStringLiteral("Confirm Password:"));
    QVERIFY(!dialog.Edit(3)->isVisible());
    QCOMPARE(dialog.Edit(1)->echoMode(), QLineEdit::Password);
    QCOMPARE(dialog.focusWidget(), dialog.Edit(1));
  }

  // Only the row where both entries agree may store anything; the blank and mismatch rows expect
  // the notice and no password.
  void SetMode_data() {
    QTest::addColumn<QString>("row1");
    QTest::addColumn<QString>("row2");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("stored");
    QTest::newRow("blank first row") << ""
                                     << "filled" << kBlank << false;
    QTest::newRow("rows differ") << "one"
                                 << "two" << kMismatch << false;
    QTest::newRow("rows agree") << "secret"
                                << "secret" << kSet << true;
  }
  void SetMode() {
    QFETCH(QString, row1);
    QFETCH(QString, row2);
    QFETCH(QString, message);
    QFETCH(bool, stored);
    selvane::test::ShownPasswordDialog shown;
    auto& [main, dialog] = shown;
    Type(dialog.Edit(1), row1);
    Type(dialog.Edit(2), row2);
    ScriptedUser user;
    // One answer for the one notice that OK is expected to raise.
    user.Answer();
    QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
    // Polls, up to Qt Test's default timeout, until the scripted user has used its answers, since
    // the notice appears after the click.
    QTRY_VERIFY(user.Done());
    QCOMPARE(user.errors, QStringList());
    QCOMPARE(user.boxes, QStringList{QStringLiteral("Notice: ") + message});
    // On success the store and the PasswordAccepted gate are both set and the dialog closes; on
    // failure neither is set and the dialog stays open.
    QCOMPARE(password::HasPassWord(), stored);
    QCOMPARE(password::PasswordAccepted, stored);
    QCOMPARE(dialog.isVisible(), !stored);
    if (stored) {
      // The password typed in the first row is the one that checks.
      QVERIFY(password::CheckPassWord(row1.toStdString()));
      QVERIFY(main.isVisible());
    } else {
      // The rows keep what was typed, for the user to correct.
      QCOMPARE(dialog.Edit(1)->text(), row1);
      QCOMPARE(dialog.Edit(2)->text(), row2);
    }
  }

  // Leaving the set dialog without a password closes the window it guards, by Cancel or by
  // Escape alike.
  void SetModeLeftUnsetClosesMainWindow_data() {
    // True sends Escape from the first row; false clicks Cancel.
    QTest::addColumn<bool>("escape");
    QTest::newRow("Cancel") << false;
    QTest::newRow("Escape") << true;
  }
  void SetModeLeftUnsetClosesMainWindow() {
    QFETCH(bool, escape);
    selvane::test::ShownPasswordDialog shown;
    auto& [main, dialog] = shown;
    // Text is typed so that the window closes because no password was set, not because the rows
    // were empty.
    QTest::keyClicks(dialog.Edit(1), QStringLiteral("typed"));
    if (escape) {
      QTest::keyClick(dialog.Edit(1), Qt::Key_Escape);
    } else {
      QTest::mouseClick(dialog.cancelButton(), Qt::LeftButton);
    }
    // The dialog is hidden at once, while the main window's close is polled for with QTRY_VERIFY,
    // since it need not happen in the same step.
    QVERIFY(!dialog.isVisible());
    QTRY_VERIFY(!main.isVisible());
    QVERIFY(!password::HasPassWord());
  }

  // From the main window's PASSWORD command in a run that began without a password: the
  // dialog resets the gate, so Cancel still ends the program.
  void SetModeFromPasswordCommandResetsTheGate() {
    password::PasswordAccepted = true;
    selvane::test::ShownPasswordDialog shown;
    auto& [main, dialog] = shown;
    QVERIFY(!password::PasswordAccepted);
    // Calls reject directly, which is the path that Cancel and Escape take.
    dialog.reject();
    QTRY_VERIFY(!main.isVisible());
  }

  // Enter in the first row moves to the second; in the later rows it is OK.
  void EnterMovesOnThenActsAsOk() {
    selvane::test::ShownPasswordDialog shown;
    auto& [main, dialog] = shown;
    // Focus starts in the first row so that Return is handled there.
    dialog.Edit(1)->setFocus();
    ScriptedUser user;
    QTest::keyClicks(dialog.Edit(1), QStringLiteral("secret"));
    QTest::keyClick(dialog.Edit(1), Qt::Key_Return);
    // Waits 100 ms so that a notice raised by this Return would have come up before the checks
    // that follow.
    QTest::qWait(100);
    QVERIFY(dialog.isVisible());
    QCOMPARE(user.errors, QStringList());  // no box came up
    QCOMPARE(dialog.focusWidget(), dialog.Edit(2));
    QTest::keyClicks(dialog.Edit(2), QStringLiteral("secret"));
    // An answer is arranged only now, before the second Return, which is the one that acts as OK.
    user.Answer();
    QTest::keyClick(dialog.Edit(2), Qt::Key_Return);
    QTRY_VERIFY(user.Done());
    // `texts` records the notice's message alone, without its title.
    QCOMPARE(user.texts, QStringList{kSet});
    QVERIFY(!dialog.isVisible());
    QVERIFY(password::CheckPassWord("secret"));
  }

  void ChangeModeShowsThreeRows() {
    // A stored password together with kChangePassword selects change mode, with three labelled
    // rows.
    password::AddPassWord("old");
    password::PasswordMode = password::kChangePassword;
    selvane::test::ShownPasswordDialog shown;
    auto& [main, dialog] = shown;
    QCOMPARE(Plain(dialog.Label(1)->text()), QStringLiteral("Password:"));
    QCOMPARE(Plain(dialog.Label(2)->text()), QStringLiteral("New Password:"));
    QCOMPARE(Plain(dialog.Label(3)->text()), QStringLiteral("Confirm Password:"));
    QVERIFY(dialog.Edit(3)->isVisible());
    // The dialog still has a height once the third row is shown.
    QVERIFY(dialog.height() > 0);
  }

  // password_after is the password that must check afterwards, and closed says whether the dialog
  // is hidden after OK.
  void ChangeMode_data() {
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("fresh");
    QTest::addColumn<QString>("confirm");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("password_after");  // "" : none stored
    QTest::addColumn<bool>("closed");
    // "olt" differs from the stored "old" in one letter and is refused, although the new rows
    // agree.
    QTest::newRow("wrong current password") << "olt"
                                            << "new"
                                            << "new" << kWrong << "old" << false;
    QTest::newRow("new rows differ") << "old"
                                     << "new1"
                                     << "new2" << kMismatch << "old" << false;
    QTest::newRow("changed") << "old"
                             << "new"
                             << "new" << kSet << "new" << true;
    QTest::newRow("both new rows empty") << "old"
                                         << ""
                                         << "" << kBlank << "old" << false;
    // The new rows also differ here, yet the blank notice is expected, so the blank check on the
    // new row comes before the mismatch check.
    QTest::newRow("blank new row, confirmation typed") << "old"
                                                       << ""
                                                       << "new" << kBlank << "old" << false;
  }
  void ChangeMode() {
    QFETCH(QString, current);
    QFETCH(QString, fresh);
    QFETCH(QString, confirm);
    QFETCH(QString, message);
    QFETCH(QString, password_after);
    QFETCH(bool, closed);
    password::AddPassWord("old");
    password::PasswordMode = password::kChangePassword;
    // The user counts as already past the entry box, as when the change is started from a running
    // program.
    password::PasswordAccepted = true;
    selvane::test::ShownPasswordDialog shown;
    auto& [main, dialog] = shown;
    Type(dialog.Edit(1), current);
    Type(dialog.Edit(2), fresh);
    Type(dialog.Edit(3), confirm);
    dialog.Edit(3)->setFocus();
    ScriptedUser user;
    user.Answer();
    QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
    QTRY_VERIFY(user.Done());
    QCOMPARE(user.errors, QStringList());
    QCOMPARE(user.texts, QStringList{message});
    QCOMPARE(dialog.isVisible(), !closed);
    if (password_after.isEmpty()) {
      QVERIFY(!password::HasPassWord());
    } else {
      QVERIFY(password::CheckPassWord(password_after.toStdString()));
    }
    // After a wrong current password only that row is emptied and the new rows are kept; after a
    // mismatch both new rows are emptied. No rows are checked after the blank and success notices.
    if (message == QLatin1String(kWrong)) {
      QCOMPARE(dialog.focusWidget(), dialog.Edit(1));
      QCOMPARE(dialog.Edit(1)->text(), QString());  // the wrong password is cleared
      QCOMPARE(dialog.Edit(2)->text(), fresh);
      QCOMPARE(dialog.Edit(3)->text(), confirm);
    } else if (message == QLatin1String(kMismatch)) {
      QCOMPARE(dialog.Edit(2)->text(), QString());
      QCOMPARE(dialog.Edit(3)->text(), QString());
    }
    // Changing the password never ends the program.
    dialog.reject();
    // Waits 50 ms so that a close of the main window, had one been set off, would have happened
    // before the check.
    QTest::qWait(50);
    QVERIFY(main.isVisible());
  }

  // The entry box is titled "Input box", starts with focus in its password row, allows three
  // attempts, and has no close button in its title bar.
  void InputBoxLooksAsAsked() {
    password::AddPassWord("right");
    PasswordEntryDialog dialog;
    dialog.show();
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Input box"));
    QCOMPARE(Plain(dialog.okButton()->text()), QStringLiteral("OK"));
    QCOMPARE(dialog.focusWidget(), dialog.passwordEdit());
    QCOMPARE(dialog.AttemptsLeft(), 3);
    // WindowCloseButtonHint must be cleared from the flags, so the title bar offers no way out
    // besides the dialog's own buttons.
    QVERIFY(!(dialog.windowFlags() & Qt::WindowCloseButtonHint));
  }

  // Three attempts: the first two wrong entries are answered, the third says that the
  // program closes and closes the dialog.
  void InputBoxAttempts_data() {
    // `entries` are typed in order, `said` lists the notice texts expected, and `accepted` is the
    // expected outcome of the gate and of exec.
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("said");
    QTest::addColumn<bool>("accepted");
    const QStringList twice{kWrong, kWrong};
    QTest::newRow("right") << QStringList{"right"} << QStringList() << true;
    QTest::newRow("wrong, wrong, right") << QStringList{"w1", "w2", "right"} << twice << true;
    // The third wrong entry gets the closing notice instead of the wrong-password one: two kWrong
    // followed by kClosing.
    QTest::newRow("wrong, wrong, wrong")
        << QStringList{"w1", "w2", "w3"} << twice + QStringList{kClosing} << false;
    // Comparison is case-sensitive: "Right" and "RIGHT" both count as wrong attempts before
    // "right" passes on the third try.
    QTest::newRow("case counts") << QStringList{"Right", "RIGHT", "right"} << twice << true;
  }
  void InputBoxAttempts() {
    QFETCH(QStringList, entries);
    QFETCH(QStringList, said);
    QFETCH(bool, accepted);
    password::AddPassWord("right");
    PasswordEntryDialog dialog;
    ScriptedUser user;
    user.On<PasswordEntryDialog>([&](PasswordEntryDialog* box) {
      for (const QString& entry : entries) {
        // Stops typing once the box has closed, either after the right entry or after the third
        // wrong one.
        if (!box->isVisible()) break;
        QTest::keyClicks(box->passwordEdit(), entry);
        // Every other entry by Enter, the rest by the button: both are OK.
        if (&entry - entries.data() == 1) {
          QTest::keyClick(box->passwordEdit(), Qt::Key_Return);
        } else {
          QTest::mouseClick(box->okButton(), Qt::LeftButton);
        }
        // After each refused entry that leaves the box open, its row is emptied and keeps the
        // focus for the next try.
        if (box->isVisible()) {
          QCOMPARE(box->passwordEdit()->text(), QString());
          QCOMPARE(box->focusWidget(), box->passwordEdit());
        }
      }
    });
    // One answer for each expected notice: none for "right", three for "wrong, wrong, wrong".
    for (int i = 0; i < said.size(); ++i) user.Answer();
    const int result = dialog.exec();
    QTRY_VERIFY(user.Done());
    QCOMPARE(user.errors, QStringList());
    QCOMPARE(user.texts, said);
    QCOMPARE(password::PasswordAccepted, accepted);
    // exec returns Accepted exactly when the gate was passed.
    QCOMPARE(result == QDialog::Accepted, accepted);
  }

  // Cancel with the right password already typed still leaves the gate unpassed, so typed text is
  // not checked on Cancel.
  void InputBoxCancel() {
    password::AddPassWord("right");
    PasswordEntryDialog dialog;
    dialog.show();
    QTest::keyClicks(dialog.passwordEdit(), QStringLiteral("right"));
    QTest::mouseClick(dialog.cancelButton(), Qt::LeftButton);
    QVERIFY(!dialog.isVisible());
    QVERIFY(!password::PasswordAccepted);
  }

 private:
  // Made in init and reset in cleanup, so it never outlives one test function or data row.
  std::unique_ptr<selvane::test::FreshStart> config_;
};

SELVANE_QTEST_MAIN(PasswordDialogsTest)
#include "password_dialogs_qtest.moc"
