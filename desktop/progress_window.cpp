#include "desktop/progress_window.h"

#include <QKeyEvent>
#include <QProgressBar>
#include <QVBoxLayout>

namespace selvane::desktop {

Tfmprocess::Tfmprocess(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowStaysOnTopHint) {
  setObjectName(QStringLiteral("fmprocess"));
  setModal(false);
  // The panel is painted in the desktop's information background, as tool tips are.
  setAutoFillBackground(true);
  QPalette colours = palette();
  colours.setColor(QPalette::Window, colours.color(QPalette::ToolTipBase));
  setPalette(colours);

  ProgressBar1_ = new QProgressBar(this);
  ProgressBar1_->setObjectName(QStringLiteral("ProgressBar1"));
  ProgressBar1_->setRange(0, 100);
  ProgressBar1_->setTextVisible(false);
  ProgressBar1_->setFixedSize(400, 15);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(5, 10, 5, 11);
  layout->addWidget(ProgressBar1_);
  setFixedSize(410, 36);
}

void Tfmprocess::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace selvane::desktop
