/*
 * MakeDialogButtons parents both buttons to the dialog, turns off autoDefault and installs the
 * dialog as their event filter. It returns an unparented row for the caller to add to a layout.
 * The dialog's eventFilter passes events to EnterClicksButton, which turns Return or Enter on a
 * button into a click and consumes the key. Everything else returns false and is handled as usual.
 */
#include "desktop/ok_cancel_dialog.h"

#include <QHBoxLayout>
#include <QKeyEvent>

namespace selvane::desktop {

DialogButtons MakeDialogButtons(QWidget* dialog) {
  auto* ok = new QPushButton(QPushButton::tr("OK"), dialog);
  ok->setObjectName(QStringLiteral("Button1"));
  auto* cancel = new QPushButton(QPushButton::tr("Cancel"), dialog);
  cancel->setObjectName(QStringLiteral("Button2"));
  for (QPushButton* button : {ok, cancel}) {
    button->setAutoDefault(false);
    button->installEventFilter(dialog);
  }
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(ok);
  row->addWidget(cancel);
  return {ok, cancel, row};
}

bool EnterClicksButton(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return false;
  const int key = static_cast<QKeyEvent*>(event)->key();
  if (key != Qt::Key_Return && key != Qt::Key_Enter) return false;
  auto* button = qobject_cast<QPushButton*>(watched);
  if (!button) return false;
  button->click();
  return true;
}

}  // namespace selvane::desktop
