// ProgressWindow: the small window that shows how far a lock or an unlock has come: the bar
// over the whole operation, under it what is being done to which item, the files and bytes of
// the current step and the time left. It belongs to the main window (above it, not above every
// other program) and is shown without being modal; it repaints because the engine pumps the
// event loop. Cancel (or Escape) asks the operation to stop at its next safe point, where the
// operation itself says what state it left.
#pragma once

#include <QDialog>

#include "locker/locker_ui.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace selvane::desktop {

class ProgressWindow : public QDialog {
  Q_OBJECT

 public:
  explicit ProgressWindow(QWidget* parent = nullptr);

  QProgressBar* progressBar() const { return progressBar_; }
  QLabel* stepLabel() const { return stepLabel_; }
  QLabel* countLabel() const { return countLabel_; }
  QLabel* timeLabel() const { return timeLabel_; }
  QPushButton* cancelButton() const { return cancelButton_; }

  // Back to the start for a new operation: empty texts, Cancel available.
  void reset();
  void showReport(const locker::ProgressReport& report);

  // The words for a step, as the window shows them.
  static QString stepText(locker::ProgressStep step);

 signals:
  // After every report shown, even one that leaves the bar where it was (a new step that
  // starts where the last one ended).
  void reportShown();

 protected:
  // Escape cancels, as the button does; it never just hides the window while work runs.
  void keyPressEvent(QKeyEvent* event) override;
  void reject() override;

 private slots:
  void cancel();

 private:
  QProgressBar* progressBar_;
  QLabel* stepLabel_;
  QLabel* countLabel_;
  QLabel* timeLabel_;
  QPushButton* cancelButton_;
};

}  // namespace selvane::desktop
