#include "desktop/about_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "desktop/desktop_icons.h"

namespace selvane::desktop {

AboutDialog::AboutDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setObjectName(QStringLiteral("aboutDialog"));
  setWindowTitle(tr("About"));

  auto* picture = new QLabel(this);
  picture->setPixmap(ProgramIcon().pixmap(41, 41));
  picture->setFixedSize(41, 41);
  picture->setScaledContents(true);
  auto* name = new QLabel(QStringLiteral("Selvane"), this);
  QFont big = name->font();
  big.setPointSizeF(big.pointSizeF() * 1.6);
  big.setBold(true);
  name->setFont(big);

  textView_ = new QPlainTextEdit(this);
  textView_->setObjectName(QStringLiteral("Memo1"));
  textView_->setReadOnly(true);
  textView_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  textView_->setPlainText(
      QStringLiteral("1. >>Product Information<<\n"
                     "\n"
                     "Product Name:\t\tSelvane\n"
                     "Product Version:        1.2\n"
                     "Release Date:\t\t10/11/2006\n"
                     "Target OS:\t\tWindows Me/2000/NT/XP"));

  auto* ok = new QPushButton(tr("OK"), this);
  ok->setObjectName(QStringLiteral("Button1"));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);

  auto* heading = new QHBoxLayout;
  heading->addWidget(picture);
  heading->addWidget(name, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(ok);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(heading);
  layout->addWidget(textView_, 1);
  layout->addLayout(buttons);
  setFixedSize(394, 372);
}

}  // namespace selvane::desktop
