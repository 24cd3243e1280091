// AboutDialog: the program's name, the version it was built as, the system it runs on and its
// licence, in a grid of labels over an OK button.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace selvane::desktop {

class AboutDialog : public QDialog {
  Q_OBJECT

 public:
  explicit AboutDialog(QWidget* parent = nullptr);

  QLabel* versionLabel() const { return version_; }
  QLabel* systemLabel() const { return system_; }
  QLabel* licenceLabel() const { return licence_; }
  QPushButton* okButton() const { return ok_; }

 private:
  QLabel* version_;
  QLabel* system_;
  QLabel* licence_;
  QPushButton* ok_;
};

}  // namespace selvane::desktop
