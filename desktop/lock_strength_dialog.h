// LockStrengthDialog: the one question of the first start, asked right after the first password
// is set: how new locks protect the files, Standard or Strong, each with what it protects against.
// OK stores the choice as the settings dialog does; closing it keeps the standard lock, which the
// settings dialog can change at any time.
#pragma once

#include <QDialog>

class QPushButton;
class QRadioButton;

namespace selvane::desktop {

class LockStrengthDialog : public QDialog {
  Q_OBJECT

 public:
  explicit LockStrengthDialog(QWidget* parent = nullptr);

  QRadioButton* standardButton() const { return standard_; }
  QRadioButton* strongButton() const { return strong_; }
  QPushButton* okButton() const { return ok_; }

 public slots:
  void confirm();

 private:
  QRadioButton* standard_;
  QRadioButton* strong_;
  QPushButton* ok_;
};

}  // namespace selvane::desktop
