/*
 * Asks for the access password and checks it with password::CheckPassWord, allowing three tries
 * counted in AttemptsLeft_, which prepare resets each time the dialog is shown. A right password
 * opens the session keyring, then either runs the unlock callback on the archive path or, with no
 * archive, sets password::PasswordAccepted; the dialog then accepts. While an unlock runs,
 * unlocking_ makes confirm and reject return at once, so a click or Escape that arrives meanwhile
 * cannot start a second unlock or close the dialog halfway. The optional recovery-key button skips
 * the password and runs its own unlock.
 */
#include "desktop/password_entry_dialog.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "desktop/notice_dialog.h"
#include "desktop/ok_cancel_dialog.h"
#include "password/keyring.h"
#include "password/password_state.h"
#include "password/password_store.h"

namespace selvane::desktop {

PasswordEntryDialog::PasswordEntryDialog(QWidget* parent, const QString& archive,
                                         UnlockFileFunction unlock_file)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      archive_(archive),
      unlock_file_(std::move(unlock_file)) {
  setObjectName(QStringLiteral("entryDialog"));
  setWindowTitle(tr("Input box"));
  setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));

  auto* group = new QGroupBox(tr("Please input the password"), this);
  passwordEdit_ = new QLineEdit(group);
  passwordEdit_->setObjectName(QStringLiteral("Edit1"));
  passwordEdit_->setEchoMode(QLineEdit::Password);
  auto* inside = new QVBoxLayout(group);
  inside->addWidget(passwordEdit_);
  // Enter in the field reaches confirm through passwordEntered, so it counts as one attempt, like
  // a click on OK.
  connect(passwordEdit_, &QLineEdit::returnPressed, this, &PasswordEntryDialog::passwordEntered);

  // Enter in the field is OK through its own handler; a default button would answer it twice.
  const DialogButtons buttons = MakeDialogButtons(this);
  okButton_ = buttons.ok;
  cancelButton_ = buttons.cancel;
  buttonRow_ = buttons.row;
  connect(okButton_, &QPushButton::clicked, this, &PasswordEntryDialog::confirm);
  connect(cancelButton_, &QPushButton::clicked, this, &PasswordEntryDialog::cancel);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(group, 1);
  layout->addLayout(buttons.row);
  setTabOrder(passwordEdit_, okButton_);
  setTabOrder(okButton_, cancelButton_);
  // The layout is activated first so that sizeHint reflects the finished layout before the size is
  // fixed; 282 by 112 is the floor.
  layout->activate();
  setFixedSize(qMax(282, sizeHint().width()), qMax(112, sizeHint().height()));
}

void PasswordEntryDialog::offerRecoveryKey(RecoveryUnlock unlock) {
  // A second call adds nothing, so the dialog never shows two recovery buttons.
  if (recoveryButton_) return;
  recoveryButton_ = AddRecoveryKeyButton(
      this, buttonRow_,
      [this, unlock = std::move(unlock)](password::SecretText key) {
        // The dialog takes no other command while the archive is unlocked.
        unlocking_ = true;
        // The field is cleared and all four controls disabled before the unlock runs; they are not
        // enabled again, because the closing callback accepts the dialog right after.
        passwordEdit_->clear();
        for (QWidget* part :
             {static_cast<QWidget*>(passwordEdit_), static_cast<QWidget*>(okButton_),
              static_cast<QWidget*>(cancelButton_), static_cast<QWidget*>(recoveryButton_)}) {
          part->setEnabled(false);
        }
        unlock(std::move(key));
        unlocking_ = false;
      },
      [this]() { accept(); });
  // The new button is fixed in size like the rest: width and height only grow, taking the larger
  // of the current size and the new hint.
  setTabOrder(cancelButton_, recoveryButton_);
  layout()->activate();
  setFixedSize(qMax(width(), sizeHint().width()), qMax(height(), sizeHint().height()));
}

void PasswordEntryDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  prepare();
}

void PasswordEntryDialog::prepare() {
  passwordEdit_->setFocus();
  // Each show starts over with three attempts.
  AttemptsLeft_ = 3;
}

void PasswordEntryDialog::confirm() {
  if (unlocking_) return;
  bool right = false;
  // An exception from the check shows its text and returns without spending an attempt.
  try {
    right = password::CheckPassWord(passwordEdit_->text().toStdString());
  } catch (const std::exception& error) {
    ShowError(this, QString::fromStdString(error.what()));
    return;
  }
  if (right) {
    // A failure to open the keyring is shown, but the password was right, so the dialog still goes
    // on to unlock or pass the gate.
    try {
      password::SessionKeyring().Open(passwordEdit_->text().toStdString());
    } catch (const std::exception& error) {
      ShowError(this, QString::fromStdString(error.what()));
    }
    passwordEdit_->clear();
    if (!archive_.isEmpty()) {
      // The dialog takes no other command while the archive is unlocked.
      unlocking_ = true;
      passwordEdit_->setEnabled(false);
      okButton_->setEnabled(false);
      cancelButton_->setEnabled(false);
      // With no unlock function, nothing runs, but the dialog still accepts.
      if (unlock_file_) unlock_file_(archive_.toStdString());
      unlocking_ = false;
    } else {
      password::PasswordAccepted = true;
    }
    accept();
    return;
  }
  // Counting: 3 becomes 2 after the first wrong entry and 1 after the second; on the third, 1 is
  // not above 1, so the closing branch runs.
  if (AttemptsLeft_ > 1) {
    ShowNotice(this, tr("The Password is wrong,please input it again."));
    passwordEdit_->setFocus();
    passwordEdit_->clear();
    --AttemptsLeft_;
    return;
  }
  passwordEdit_->clear();
  // The dialog, and with it the program or the unlock, ends here: the user hears why.
  ShowNotice(this, archive_.isEmpty()
                       ? tr("The password was wrong three times. Selvane closes.")
                       : tr("The password was wrong three times. The archive stays locked."));
  // The base reject is called directly, skipping this class's override, because the field is
  // already cleared.
  QDialog::reject();
}

void PasswordEntryDialog::passwordEntered() {
  confirm();
}

void PasswordEntryDialog::cancel() {
  // Cancel goes through the override, so it too is ignored during an unlock.
  reject();
}

void PasswordEntryDialog::reject() {
  // Escape and Cancel do nothing while an unlock runs.
  if (unlocking_) return;
  passwordEdit_->clear();
  QDialog::reject();
}

bool PasswordEntryDialog::eventFilter(QObject* watched, QEvent* event) {
  // When EnterClicksButton returns true, the event is taken as handled; otherwise the base filter
  // decides.
  return EnterClicksButton(watched, event) || QDialog::eventFilter(watched, event);
}

}  // namespace selvane::desktop
