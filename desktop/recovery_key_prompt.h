// The question for a strong archive's recovery key, behind the "Use recovery key…" button of
// the command-line unlock's password dialogs: the key the user wrote down when strong lock was
// turned on opens the archive without the access password or any configuration, as on another
// machine. The key is typed without echo and leaves the field when it is taken.
#pragma once

#include <QDialog>
#include <functional>

#include "password/secret_text.h"

class QHBoxLayout;
class QLineEdit;
class QPushButton;

namespace selvane::desktop {

// What the password dialogs run with the key typed: the unlock of their archive.
using RecoveryUnlock = std::function<void(password::SecretText key)>;

class RecoveryKeyPrompt : public QDialog {
  Q_OBJECT

 public:
  explicit RecoveryKeyPrompt(QWidget* parent);

  QLineEdit* keyEdit() const { return keyEdit_; }
  QPushButton* okButton() const { return okButton_; }
  QPushButton* cancelButton() const { return cancelButton_; }

  // Asks over `parent`; the key typed, empty when the user cancelled or typed nothing.
  static password::SecretText ask(QWidget* parent);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void done(int result) override;

 private:
  QLineEdit* keyEdit_;
  QPushButton* okButton_;
  QPushButton* cancelButton_;
  password::SecretText key_;
};

// The "Use recovery key…" button, left of OK and Cancel in `row`, which asks for the key over
// `dialog` and, when one is typed, runs `unlock` with it and then `closed`.
QPushButton* AddRecoveryKeyButton(QWidget* dialog, QHBoxLayout* row, RecoveryUnlock unlock,
                                  std::function<void()> closed);

}  // namespace selvane::desktop
