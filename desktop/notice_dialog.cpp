/*
 * Every box comes from Run, which names it "Notice", shows its text as plain text so characters in
 * a path are not read as markup, and blocks in exec until the user answers. The notice boxes have
 * no icon and the title "Notice", while the error box has the critical icon and the program's
 * name.
 */
#include "desktop/notice_dialog.h"

#include <QMessageBox>

namespace selvane::desktop {
namespace {

QMessageBox::StandardButton Run(QWidget* parent, QMessageBox::Icon icon, const QString& caption,
                                const QString& text, QMessageBox::StandardButtons buttons) {
  QMessageBox box(icon, caption, text, buttons, parent);
  box.setObjectName(QStringLiteral("Notice"));
  box.setTextFormat(Qt::PlainText);
  // exec returns the clicked standard button's value, which is cast back here for AskNotice to
  // compare with Yes.
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

}  // namespace

void ShowNotice(QWidget* parent, const QString& text) {
  Run(parent, QMessageBox::NoIcon, QObject::tr("Notice"), text, QMessageBox::Ok);
}

bool AskNotice(QWidget* parent, const QString& text) {
  return Run(parent, QMessageBox::NoIcon, QObject::tr("Notice"), text,
             QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void ShowError(QWidget* parent, const QString& text) {
  Run(parent, QMessageBox::Critical, QObject::tr("Selvane"), text, QMessageBox::Ok);
}

}  // namespace selvane::desktop
