// PasswordDialog: sets the first access password, or changes the stored one. Which of the two
// follows PasswordMode, except that a stored password is always changed, never set: the
// current one is asked and the archive key re-wrapped. Closing it before the gate is passed closes
// the main window, which ends the program: setting a first password is the only way in.
#pragma once

#include <QDialog>
#include <QPointer>

#include "desktop/recovery_key_prompt.h"

class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;

namespace selvane::desktop {

class PasswordDialog : public QDialog {
  Q_OBJECT

 public:
  // `main_window` is closed when the dialog closes with the gate not passed; null when there
  // is none (the command-line unlock).
  explicit PasswordDialog(QWidget* main_window);

  // For the command-line unlock: adds the "Use recovery key…" button, whose key runs `unlock`
  // instead of setting or checking a password; the dialog closes after it, the gate not passed.
  void offerRecoveryKey(RecoveryUnlock unlock);
  // Null unless offerRecoveryKey was called.
  QPushButton* recoveryButton() const { return recoveryButton_; }

  QLineEdit* Edit(int row) const { return edits_[row - 1]; }
  QLabel* Label(int row) const { return labels_[row - 1]; }
  QPushButton* okButton() const { return okButton_; }
  QPushButton* cancelButton() const { return cancelButton_; }

 public slots:
  void prepare();
  void confirm();
  void newPasswordEntered();
  void confirmationEntered();
  void cancel();

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Every way of closing the dialog passes here: OK, Cancel, Escape, the title bar.
  void done(int result) override;

 private:
  void closeMainWindowUnlessAccepted();

  QPointer<QWidget> main_window_;
  QGroupBox* group_;
  QLabel* labels_[3];
  QLineEdit* edits_[3];
  QPushButton* okButton_;
  QPushButton* cancelButton_;
  QPushButton* recoveryButton_ = nullptr;
  QHBoxLayout* buttonRow_;
  // Set mode: no password is stored yet.
  bool settingFirst_ = true;
};

}  // namespace selvane::desktop
