/*
 * Asks for a recovery key without echo. ask runs the prompt modally on the stack and moves out
 * key_, which done fills only on Accepted. AddRecoveryKeyButton puts the button on another
 * password dialog. It calls ask and, only for a key that is not empty, runs the unlock and then
 * the closing callback.
 */
#include "desktop/recovery_key_prompt.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "desktop/ok_cancel_dialog.h"

namespace selvane::desktop {

RecoveryKeyPrompt::RecoveryKeyPrompt(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setObjectName(QStringLiteral("recoveryKeyPrompt"));
  setWindowTitle(tr("Recovery key"));
  setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
  auto* intro = new QLabel(tr("Type the recovery key of this strong archive: the key Selvane "
                              "showed when strong lock was turned on. It opens the archive "
                              "without the access password."),
                           this);
  intro->setWordWrap(true);
  keyEdit_ = new QLineEdit(this);
  keyEdit_->setObjectName(QStringLiteral("recoveryKeyEdit"));
  keyEdit_->setEchoMode(QLineEdit::Password);
  intro->setBuddy(keyEdit_);
  // Enter in the field accepts at once.
  connect(keyEdit_, &QLineEdit::returnPressed, this, &QDialog::accept);

  const DialogButtons buttons = MakeDialogButtons(this);
  okButton_ = buttons.ok;
  cancelButton_ = buttons.cancel;
  connect(okButton_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(intro);
  layout->addWidget(keyEdit_);
  layout->addLayout(buttons.row);
  setMinimumWidth(360);
  keyEdit_->setFocus();
}

void RecoveryKeyPrompt::done(int result) {
  // The key is taken out of the field however the dialog closes, so no copy of it stays on
  // screen or in the widget.
  if (result == QDialog::Accepted) {
    // Surrounding spaces are dropped, so a key of only spaces becomes empty and counts as none.
    key_ = password::SecretText(keyEdit_->text().trimmed().toStdString());
  }
  keyEdit_->clear();
  QDialog::done(result);
}

bool RecoveryKeyPrompt::eventFilter(QObject* watched, QEvent* event) {
  return EnterClicksButton(watched, event) || QDialog::eventFilter(watched, event);
}

password::SecretText RecoveryKeyPrompt::ask(QWidget* parent) {
  RecoveryKeyPrompt prompt(parent);
  // Cancel, Escape or the title bar give an empty key.
  if (prompt.exec() != QDialog::Accepted) return password::SecretText();
  // The key is moved out of the local prompt before it is destroyed.
  return std::move(prompt.key_);
}

QPushButton* AddRecoveryKeyButton(QWidget* dialog, QHBoxLayout* row, RecoveryUnlock unlock,
                                  std::function<void()> closed) {
  auto* button = new QPushButton(RecoveryKeyPrompt::tr("Use recovery key…"), dialog);
  button->setObjectName(QStringLiteral("recoveryKeyButton"));
  button->setAutoDefault(false);
  // The owning dialog filters the button's events, so its eventFilter handles Enter on it, as it
  // does for OK and Cancel.
  button->installEventFilter(dialog);
  // Index 0 puts the button left of OK and Cancel.
  row->insertWidget(0, button);
  // With `dialog` as context, the connection ends when that dialog is destroyed.
  QObject::connect(button, &QPushButton::clicked, dialog,
                   [dialog, unlock = std::move(unlock), closed = std::move(closed)]() {
                     password::SecretText key = RecoveryKeyPrompt::ask(dialog);
                     // With no key, neither callback runs and the password dialog stays open.
                     if (key.View().empty()) return;
                     unlock(std::move(key));
                     closed();
                   });
  return button;
}

}  // namespace selvane::desktop
