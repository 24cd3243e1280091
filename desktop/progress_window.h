// ProgressWindow: the small window that shows how far a lock or an unlock has come. It belongs to
// the main window (above it, not above every other program), has no title-bar buttons (the
// operation cannot be stopped halfway through its deletions) and is shown without being modal;
// it repaints because the engine pumps the event loop.
#pragma once

#include <QDialog>

class QProgressBar;

namespace selvane::desktop {

class ProgressWindow : public QDialog {
  Q_OBJECT

 public:
  explicit ProgressWindow(QWidget* parent = nullptr);

  QProgressBar* progressBar() const { return progressBar_; }

 protected:
  // Escape must not hide the window while the operation runs.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QProgressBar* progressBar_;
};

}  // namespace selvane::desktop
