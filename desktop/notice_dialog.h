// The program's message boxes: "Notice" boxes without an icon for what the operations and the
// dialogs tell the user, and the error box that shows an exception's own text, as an error no
// handler catches is shown. Every window goes through these, so a test answers them all alike.
#pragma once

#include <QString>

class QWidget;

namespace selvane::desktop {

// A modal "Notice" box with an OK button.
void ShowNotice(QWidget* parent, const QString& text);
// A modal "Notice" box with Yes and No; true for Yes.
bool AskNotice(QWidget* parent, const QString& text);
// A modal error box with the error's text.
void ShowError(QWidget* parent, const QString& text);

}  // namespace selvane::desktop
