// The OK and Cancel row that both password dialogs end with. Neither button is a default
// button: each dialog decides for itself what Enter in a field means, and a default button
// would answer it a second time. A button that has the focus still answers Enter, through the
// dialog's event filter.
#pragma once

#include <QPushButton>

class QEvent;
class QHBoxLayout;
class QObject;
class QWidget;

namespace selvane::desktop {

struct DialogButtons {
  QPushButton* ok;
  QPushButton* cancel;
  // Right-aligned, OK first.
  QHBoxLayout* row;
};

// Makes the buttons "Button1" (OK) and "Button2" (Cancel) of `dialog`, with `dialog` filtering
// their key presses.
DialogButtons MakeDialogButtons(QWidget* dialog);

// For the dialog's eventFilter: Enter or Return on a button clicks it. True when it did.
bool EnterClicksButton(QObject* watched, QEvent* event);

}  // namespace selvane::desktop
