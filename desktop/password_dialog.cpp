#include "desktop/password_dialog.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "desktop/notice_dialog.h"
#include "desktop/ok_cancel_dialog.h"
#include "password/keyring.h"
#include "password/password_state.h"
#include "password/password_store.h"

namespace selvane::desktop {
namespace {

// Client heights for the two modes: two rows, or three.
constexpr int kSetHeight = 120;
constexpr int kChangeHeight = 154;
constexpr int kWidth = 320;

}  // namespace

PasswordDialog::PasswordDialog(QWidget* main_window)
    : QDialog(main_window), main_window_(main_window) {
  setObjectName(QStringLiteral("passwordDialog"));
  setWindowTitle(tr("Password"));
  setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));

  group_ = new QGroupBox(tr("SET PASSWORD"), this);
  auto* rows = new QFormLayout(group_);
  rows->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
  for (int i = 0; i < 3; ++i) {
    labels_[i] = new QLabel(group_);
    labels_[i]->setObjectName(QStringLiteral("Label%1").arg(i + 1));
    edits_[i] = new QLineEdit(group_);
    edits_[i]->setObjectName(QStringLiteral("Edit%1").arg(i + 1));
    edits_[i]->setEchoMode(QLineEdit::Password);
    labels_[i]->setBuddy(edits_[i]);
    rows->addRow(labels_[i], edits_[i]);
  }
  labels_[0]->setText(tr("&Password:"));
  labels_[1]->setText(tr("&Confirm Password:"));
  labels_[2]->setText(tr("Con&firm Password:"));
  // Enter in the first row moves on to the next, as the user expects to type there next.
  connect(edits_[0], &QLineEdit::returnPressed, this, [this]() { edits_[1]->setFocus(); });
  connect(edits_[1], &QLineEdit::returnPressed, this, &PasswordDialog::newPasswordEntered);
  connect(edits_[2], &QLineEdit::returnPressed, this, &PasswordDialog::confirmationEntered);

  // No default button: Enter in the first row moves to the second, in the others it is OK. A
  // button that has the focus still answers Enter.
  const DialogButtons buttons = MakeDialogButtons(this);
  okButton_ = buttons.ok;
  cancelButton_ = buttons.cancel;
  buttonRow_ = buttons.row;
  connect(okButton_, &QPushButton::clicked, this, &PasswordDialog::confirm);
  connect(cancelButton_, &QPushButton::clicked, this, &PasswordDialog::cancel);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(group_, 1);
  layout->addLayout(buttons.row);
  setTabOrder(edits_[0], edits_[1]);
  setTabOrder(edits_[1], edits_[2]);
  setTabOrder(edits_[2], okButton_);
  setTabOrder(okButton_, cancelButton_);
}

void PasswordDialog::offerRecoveryKey(RecoveryUnlock unlock) {
  if (recoveryButton_) return;
  recoveryButton_ = AddRecoveryKeyButton(
      this, buttonRow_,
      [this, unlock = std::move(unlock)](password::SecretText key) {
        for (QLineEdit* edit : edits_) edit->clear();
        for (QWidget* part :
             {static_cast<QWidget*>(group_), static_cast<QWidget*>(okButton_),
              static_cast<QWidget*>(cancelButton_), static_cast<QWidget*>(recoveryButton_)}) {
          part->setEnabled(false);
        }
        unlock(std::move(key));
      },
      [this]() { reject(); });
  setTabOrder(cancelButton_, recoveryButton_);
}

void PasswordDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  prepare();
}

void PasswordDialog::prepare() {
  auto* rows = static_cast<QFormLayout*>(group_->layout());
  settingFirst_ = password::PasswordMode == password::kSetPassword;
  try {
    // A stored password is never replaced without the current one, whatever the gate's mode
    // says: the archive key is wrapped under it and must be re-wrapped.
    if (password::HasPassWord()) settingFirst_ = false;
  } catch (const std::exception&) {
    // A store that cannot be read: the change mode asks, and its check reports the trouble.
    settingFirst_ = false;
  }
  if (settingFirst_) {
    password::PasswordAccepted = false;
    labels_[0]->setText(tr("&Password:"));
    labels_[1]->setText(tr("&Confirm Password:"));
    rows->setRowVisible(2, false);
  } else {
    labels_[0]->setText(tr("&Password:"));
    labels_[1]->setText(tr("&New Password:"));
    rows->setRowVisible(2, true);
    edits_[2]->clear();
  }
  const int height = settingFirst_ ? kSetHeight : kChangeHeight;
  layout()->activate();
  setFixedSize(qMax(kWidth, sizeHint().width()), qMax(height, sizeHint().height()));
  edits_[0]->setFocus();
}

void PasswordDialog::confirm() {
  const std::string row1 = edits_[0]->text().toStdString();
  const std::string row2 = edits_[1]->text().toStdString();
  const std::string row3 = edits_[2]->text().toStdString();
  try {
    if (settingFirst_) {
      if (row1.empty()) {
        ShowNotice(this, tr("The password line can not be blank."));
        return;
      }
      if (row1 != row2) {
        ShowNotice(this, tr("Your password and the confirm password do not coincide!"));
        return;
      }
      password::AddPassWord(row1);
      password::SessionKeyring().Open(row1);
      ShowNotice(this, tr("The password has been successfully set!"));
      password::PasswordAccepted = true;
      accept();
      return;
    }
    if (!password::CheckPassWord(row1)) {
      ShowNotice(this, tr("The Password is wrong,please input it again."));
      // A wrong password is not left on screen to be retyped over.
      edits_[0]->clear();
      edits_[0]->setFocus();
      return;
    }
    // A blank new password would store "no password", which opens the program to anyone.
    if (row2.empty()) {
      ShowNotice(this, tr("The password line can not be blank."));
      edits_[1]->setFocus();
      return;
    }
    if (row2 != row3) {
      ShowNotice(this, tr("Your password and the confirm password do not coincide!"));
      edits_[1]->clear();
      edits_[2]->clear();
      return;
    }
    // The archive key moves from under the old password to under the new one.
    password::Keyring& keyring = password::SessionKeyring();
    keyring.Open(row1);
    keyring.ChangeAccessPassword(row2);
    ShowNotice(this, tr("The password has been successfully set!"));
    accept();
  } catch (const std::exception& error) {
    ShowError(this, QString::fromStdString(error.what()));
  }
}

void PasswordDialog::newPasswordEntered() {
  confirm();
}

void PasswordDialog::confirmationEntered() {
  confirm();
}

void PasswordDialog::cancel() {
  reject();
}

void PasswordDialog::done(int result) {
  QDialog::done(result);
  for (QLineEdit* edit : edits_) edit->clear();
  closeMainWindowUnlessAccepted();
}

void PasswordDialog::closeMainWindowUnlessAccepted() {
  if (password::PasswordAccepted || !main_window_) return;
  // After the dialog has gone, so that the main window is the last to close and the
  // program ends with it.
  QTimer::singleShot(0, main_window_.data(), &QWidget::close);
}

bool PasswordDialog::eventFilter(QObject* watched, QEvent* event) {
  return EnterClicksButton(watched, event) || QDialog::eventFilter(watched, event);
}

}  // namespace selvane::desktop
