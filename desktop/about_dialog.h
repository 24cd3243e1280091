// AboutDialog: the program's name, version and release facts.
#pragma once

#include <QDialog>

class QPlainTextEdit;

namespace selvane::desktop {

class AboutDialog : public QDialog {
  Q_OBJECT

 public:
  explicit AboutDialog(QWidget* parent = nullptr);

  QPlainTextEdit* textView() const { return textView_; }

 private:
  QPlainTextEdit* textView_;
};

}  // namespace selvane::desktop
