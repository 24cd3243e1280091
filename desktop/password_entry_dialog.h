// PasswordEntryDialog: asks for the access password, three times at most. At start-up the right
// password opens the program; in command-line mode (its OK button reads "Unlock") it unlocks the
// archive named on the command line. A wrong third entry says so, then closes the dialog.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <string>

#include "desktop/recovery_key_prompt.h"

class QHBoxLayout;
class QLineEdit;
class QPushButton;

namespace selvane::desktop {

class PasswordEntryDialog : public QDialog {
  Q_OBJECT

 public:
  using UnlockFileFunction = std::function<void(const std::string& path)>;

  // With an empty `archive`, the start-up gate. Otherwise the right password runs
  // `unlock_file(archive)` before the dialog closes.
  explicit PasswordEntryDialog(QWidget* parent = nullptr, const QString& archive = QString(),
                               UnlockFileFunction unlock_file = nullptr);

  // Adds the "Use recovery key…" button: the key typed runs `unlock` instead of the password's
  // unlock, and the dialog closes after it.
  void offerRecoveryKey(RecoveryUnlock unlock);

  int AttemptsLeft() const { return AttemptsLeft_; }
  QLineEdit* passwordEdit() const { return passwordEdit_; }
  QPushButton* okButton() const { return okButton_; }
  QPushButton* cancelButton() const { return cancelButton_; }
  // Null unless offerRecoveryKey was called.
  QPushButton* recoveryButton() const { return recoveryButton_; }

 public slots:
  void prepare();
  void confirm();
  void passwordEntered();
  void cancel();

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void reject() override;

 private:
  QString archive_;
  UnlockFileFunction unlock_file_;
  QLineEdit* passwordEdit_;
  QPushButton* okButton_;
  QPushButton* cancelButton_;
  QPushButton* recoveryButton_ = nullptr;
  QHBoxLayout* buttonRow_;
  int AttemptsLeft_ = 3;
  bool unlocking_ = false;
};

}  // namespace selvane::desktop
