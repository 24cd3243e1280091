/*
 * Turns each progress report into the window's texts and bar: showReport sets the step label, the
 * file and byte counts, the time left and the bar, then emits reportShown. Cancel, Escape and
 * reject all lead to cancel. It calls platform::RequestStop once and disables the button, so the
 * window never closes itself. The operation decides when it stops. reset restores the button and
 * clears the texts before each new operation.
 */
#include "desktop/progress_window.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/interruption.h"

namespace selvane::desktop {

namespace {

// Sizes above the qint64 range do not fit the cast.
QString Bytes(uint64_t bytes) {
  // In the units the folder list shows sizes in.
  return QLocale().formattedDataSize(static_cast<qint64>(bytes), 1);
}

// Minutes are rounded to the nearest: 89 s gives (89+30)/60 = 1, "About a minute"; 150 s gives 3
// minutes; 3725 s gives 62 minutes, shown as "About 1 h 02 min".
QString TimeLeft(int64_t seconds) {
  if (seconds <= 1) return ProgressWindow::tr("About a second left");
  if (seconds < 60) return ProgressWindow::tr("About %1 seconds left").arg(seconds);
  const int64_t minutes = (seconds + 30) / 60;
  if (minutes <= 1) return ProgressWindow::tr("About a minute left");
  if (minutes < 60) return ProgressWindow::tr("About %1 minutes left").arg(minutes);
  return ProgressWindow::tr("About %1 h %2 min left")
      .arg(minutes / 60)
      .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace

ProgressWindow::ProgressWindow(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setObjectName(QStringLiteral("progressWindow"));
  setModal(false);

  progressBar_ = new QProgressBar(this);
  progressBar_->setObjectName(QStringLiteral("ProgressBar1"));
  // The range 0 to 100 lets report.percent go into the bar as it is.
  progressBar_->setRange(0, 100);
  progressBar_->setTextVisible(false);
  progressBar_->setMinimumWidth(400);

  stepLabel_ = new QLabel(this);
  stepLabel_->setObjectName(QStringLiteral("stepLabel"));
  // Item names are shown as plain text, never read as markup.
  stepLabel_->setTextFormat(Qt::PlainText);
  countLabel_ = new QLabel(this);
  countLabel_->setObjectName(QStringLiteral("countLabel"));
  timeLabel_ = new QLabel(this);
  timeLabel_->setObjectName(QStringLiteral("timeLabel"));

  cancelButton_ = new QPushButton(tr("Cancel"), this);
  cancelButton_->setObjectName(QStringLiteral("cancelButton"));
  // The button is not auto-default, so Enter does not press Cancel.
  cancelButton_->setAutoDefault(false);
  connect(cancelButton_, &QPushButton::clicked, this, &ProgressWindow::cancel);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(timeLabel_, 1);
  buttons->addWidget(cancelButton_);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(progressBar_);
  layout->addWidget(stepLabel_);
  layout->addWidget(countLabel_);
  layout->addLayout(buttons);
  // The window takes exactly its layout's size hint and follows it as the texts change.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  reset();
}

void ProgressWindow::reset() {
  progressBar_->setValue(0);
  stepLabel_->clear();
  countLabel_->clear();
  timeLabel_->clear();
  cancelButton_->setText(tr("Cancel"));
  cancelButton_->setEnabled(true);
}

QString ProgressWindow::stepText(locker::ProgressStep step) {
  switch (step) {
    case locker::ProgressStep::kWriting:
      return tr("Writing");
    case locker::ProgressStep::kChecking:
    // Checking and verifying share one wording.
    case locker::ProgressStep::kVerifying:
      return tr("Checking");
    case locker::ProgressStep::kRemoving:
      return tr("Removing the original");
    case locker::ProgressStep::kExtracting:
      return tr("Extracting");
    case locker::ProgressStep::kPlacing:
      return tr("Putting in place");
  }
  // Reached only for a value outside the listed steps; the label then shows just ": item".
  return QString();
}

void ProgressWindow::showReport(const locker::ProgressReport& report) {
  // A long name is cut in the middle, where it says least, so that the window keeps its size.
  const QString item = stepLabel_->fontMetrics().elidedText(QString::fromStdString(report.item),
                                                            Qt::ElideMiddle, 300);
  stepLabel_->setText(tr("%1: %2").arg(stepText(report.step), item));
  // Checking the staging folder and putting the item in place are one act each: no count.
  const bool counts = report.step != locker::ProgressStep::kVerifying &&
                      report.step != locker::ProgressStep::kPlacing;
  QString count;
  // Files and bytes each need a total above 0. Both together read "3 of 10 files, X of Y". Either
  // one shows alone, and with neither the label is emptied.
  if (counts && report.files_total > 0) {
    count = tr("%1 of %2 files")
                .arg(QLocale().toString(static_cast<qulonglong>(report.files_done)),
                     QLocale().toString(static_cast<qulonglong>(report.files_total)));
  }
  if (counts && report.bytes_total > 0) {
    const QString bytes = tr("%1 of %2").arg(Bytes(report.bytes_done), Bytes(report.bytes_total));
    count = count.isEmpty() ? bytes : tr("%1, %2").arg(count, bytes);
  }
  countLabel_->setText(count);
  // A report with no time estimate clears the time shown before.
  timeLabel_->setText(report.seconds_left ? TimeLeft(*report.seconds_left) : QString());
  // The window only ever moves forward, so the figure it shows is the one set last.
  progressBar_->setValue(report.percent);
  emit reportShown();
}

void ProgressWindow::cancel() {
  // A disabled button means a stop was already requested, so repeated calls do nothing until reset
  // enables it again.
  if (!cancelButton_->isEnabled()) return;
  platform::RequestStop();
  cancelButton_->setEnabled(false);
  cancelButton_->setText(tr("Stopping..."));
}

void ProgressWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    // Escape is taken here, so the base dialog never sees it.
    event->accept();
    cancel();
    return;
  }
  QDialog::keyPressEvent(event);
}

void ProgressWindow::reject() {
  // Rejecting only requests the stop; the window stays until its owner closes it.
  cancel();
}

}  // namespace selvane::desktop
