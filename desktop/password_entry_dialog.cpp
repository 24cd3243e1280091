#include "desktop/input_dialog.h"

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

Tfminput::Tfminput(QWidget* parent, const QString& archive, UnlockFileFunction unlock_file)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      archive_(archive),
      unlock_file_(std::move(unlock_file)) {
  setObjectName(QStringLiteral("fminput"));
  setWindowTitle(tr("Input box"));
  setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));

  auto* group = new QGroupBox(tr("Please input the password"), this);
  Edit1_ = new QLineEdit(group);
  Edit1_->setObjectName(QStringLiteral("Edit1"));
  Edit1_->setEchoMode(QLineEdit::Password);
  auto* inside = new QVBoxLayout(group);
  inside->addWidget(Edit1_);
  connect(Edit1_, &QLineEdit::returnPressed, this, &Tfminput::Edit1KeyPress);

  // Enter in the field is OK through its own handler; a default button would answer it twice.
  const DialogButtons buttons = MakeDialogButtons(this);
  Button1_ = buttons.ok;
  Button2_ = buttons.cancel;
  connect(Button1_, &QPushButton::clicked, this, &Tfminput::Button1Click);
  connect(Button2_, &QPushButton::clicked, this, &Tfminput::Button2Click);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(group, 1);
  layout->addLayout(buttons.row);
  setTabOrder(Edit1_, Button1_);
  setTabOrder(Button1_, Button2_);
  layout->activate();
  setFixedSize(qMax(282, sizeHint().width()), qMax(112, sizeHint().height()));
}

void Tfminput::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormActivate();
}

void Tfminput::FormActivate() {
  Edit1_->setFocus();
  AttemptsLeft_ = 3;
}

void Tfminput::Button1Click() {
  if (unlocking_) return;
  bool right = false;
  try {
    right = password::CheckPassWord(Edit1_->text().toStdString());
  } catch (const std::exception& error) {
    ShowError(this, QString::fromStdString(error.what()));
    return;
  }
  if (right) {
    try {
      password::SessionKeyring().Open(Edit1_->text().toStdString());
    } catch (const std::exception& error) {
      ShowError(this, QString::fromStdString(error.what()));
    }
    Edit1_->clear();
    if (!archive_.isEmpty()) {
      // The dialog takes no other command while the archive is unlocked.
      unlocking_ = true;
      Edit1_->setEnabled(false);
      Button1_->setEnabled(false);
      Button2_->setEnabled(false);
      if (unlock_file_) unlock_file_(archive_.toStdString());
      unlocking_ = false;
    } else {
      password::PasswordAccepted = true;
    }
    accept();
    return;
  }
  if (AttemptsLeft_ > 1) {
    ShowNotice(this, tr("The Password is wrong,please input it again."));
    Edit1_->setFocus();
    Edit1_->clear();
    --AttemptsLeft_;
    return;
  }
  Edit1_->clear();
  QDialog::reject();
}

void Tfminput::Edit1KeyPress() {
  Button1Click();
}

void Tfminput::Button2Click() {
  reject();
}

void Tfminput::reject() {
  if (unlocking_) return;
  Edit1_->clear();
  QDialog::reject();
}

bool Tfminput::eventFilter(QObject* watched, QEvent* event) {
  return EnterClicksButton(watched, event) || QDialog::eventFilter(watched, event);
}

}  // namespace selvane::desktop
