// The recovery key, shown once when strong lock is turned on: the key in a field that can be
// selected but not edited, a button that copies it, and a plain warning of what it is for and
// what losing it means. Closing the dialog clears the field.
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace selvane::desktop {

class RecoveryKeyDialog : public QDialog {
  Q_OBJECT

 public:
  RecoveryKeyDialog(QWidget* parent, const QString& key);

  QLineEdit* KeyEdit() const { return key_edit_; }
  QLabel* Warning() const { return warning_; }
  QPushButton* CopyButton() const { return copy_; }
  QPushButton* OkButton() const { return ok_; }

 public slots:
  void CopyClick();

 protected:
  void done(int result) override;

 private:
  QLineEdit* key_edit_;
  QLabel* warning_;
  QPushButton* copy_;
  QPushButton* ok_;
};

}  // namespace selvane::desktop
