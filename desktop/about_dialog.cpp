/*
 * Builds a fixed-size About dialog: an icon and an enlarged name over a one-line summary, then
 * caption and value rows for version, system and licence, and an OK button that accepts. The three
 * value labels and the button are kept in members so that their getters can reach them.
 */
#include "desktop/about_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "desktop/desktop_icons.h"

namespace selvane::desktop {

AboutDialog::AboutDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setObjectName(QStringLiteral("aboutDialog"));
  setWindowTitle(tr("About"));

  auto* picture = new QLabel(this);
  picture->setPixmap(ProgramIcon().pixmap(48, 48));
  picture->setFixedSize(48, 48);
  // The icon may return a pixmap smaller than 48 pixels when it has none that large, and scaling
  // stretches it to fill the fixed label.
  picture->setScaledContents(true);
  auto* name = new QLabel(QStringLiteral("Selvane"), this);
  QFont big = name->font();
  // Scaled from the label's own font, so a 10-point font becomes 16 points, in bold.
  big.setPointSizeF(big.pointSizeF() * 1.6);
  big.setBold(true);
  name->setFont(big);
  auto* summary = new QLabel(tr("Locks folders and files into encrypted archives."), this);

  // The build's own version, so that a bug report names the program that was run.
  version_ = new QLabel(QStringLiteral(SELVANE_VERSION), this);
  system_ = new QLabel(tr("Linux"), this);
  licence_ = new QLabel(tr("GNU General Public License, version 3 or later"), this);
  for (QLabel* value : {version_, system_, licence_}) {
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
  }
  auto* facts = new QGridLayout;
  // Only the value column grows, so long values get the spare width and the captions stay as
  // narrow as their text.
  facts->setColumnStretch(1, 1);
  const struct {
    QString caption;
    QLabel* value;
  } rows[] = {
      {tr("Version:"), version_},
      {tr("System:"), system_},
      {tr("Licence:"), licence_},
  };
  int row = 0;
  for (const auto& fact : rows) {
    auto* caption = new QLabel(fact.caption, this);
    caption->setBuddy(fact.value);
    facts->addWidget(caption, row, 0, Qt::AlignLeft | Qt::AlignTop);
    facts->addWidget(fact.value, row, 1, Qt::AlignLeft | Qt::AlignTop);
    ++row;
  }

  ok_ = new QPushButton(tr("OK"), this);
  ok_->setObjectName(QStringLiteral("Button1"));
  ok_->setDefault(true);
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);

  auto* heading = new QHBoxLayout;
  heading->addWidget(picture);
  heading->addWidget(name, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(ok_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(heading);
  layout->addWidget(summary);
  layout->addSpacing(8);
  layout->addLayout(facts);
  layout->addStretch(1);
  layout->addLayout(buttons);
  // The dialog takes its layout's size hint and cannot be resized by the user.
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

}  // namespace selvane::desktop
