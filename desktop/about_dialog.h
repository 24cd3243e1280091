// Taboutform: the program's name, version and release facts.
#pragma once

#include <QDialog>

class QPlainTextEdit;

namespace selvane::desktop {

class Taboutform : public QDialog {
  Q_OBJECT

 public:
  explicit Taboutform(QWidget* parent = nullptr);

  QPlainTextEdit* Memo1() const { return Memo1_; }

 private:
  QPlainTextEdit* Memo1_;
};

}  // namespace selvane::desktop
