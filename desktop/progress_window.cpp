#include "desktop/progress_window.h"

#include <QKeyEvent>
#include <QProgressBar>
#include <QVBoxLayout>

namespace selvane::desktop {

ProgressWindow::ProgressWindow(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setObjectName(QStringLiteral("progressWindow"));
  setModal(false);
  // The panel is painted in the desktop's information background, as tool tips are.
  setAutoFillBackground(true);
  QPalette colours = palette();
  colours.setColor(QPalette::Window, colours.color(QPalette::ToolTipBase));
  setPalette(colours);

  progressBar_ = new QProgressBar(this);
  progressBar_->setObjectName(QStringLiteral("ProgressBar1"));
  progressBar_->setRange(0, 100);
  progressBar_->setTextVisible(false);
  progressBar_->setFixedSize(400, 15);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(5, 10, 5, 11);
  layout->addWidget(progressBar_);
  setFixedSize(410, 36);
}

void ProgressWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace selvane::desktop
