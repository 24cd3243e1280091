// What the window tests do to the main window the way a user does: go to a folder, click an
// item of the list, press a tool bar button. Each waits for the list to have read its folder.
#pragma once

#include <QAbstractItemView>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include "desktop/folder_browser_view.h"
#include "desktop/main_window.h"
#include "password/password_state.h"
#include "password/password_store.h"

namespace selvane::test {

// Shows the main window past the gate: a password is stored and was given.
inline void ShowPastGate(desktop::TForm1& form) {
  if (!password::HasPassWord()) password::AddPassWord("right");
  password::PasswordAccepted = true;
  form.show();
  if (!QTest::qWaitForWindowExposed(&form)) qWarning("the main window was not exposed");
}

// Goes to `folder` and waits until the list has read it.
inline bool GoTo(desktop::TForm1& form, const QString& folder) {
  QSignalSpy loaded(form.Browser(), &desktop::FolderBrowser::Loaded);
  form.Browser()->SetFolder(folder);
  return loaded.count() > 0 || loaded.wait(5000);
}

// Refreshes the list and waits until it has read its folder again.
inline bool Reread(desktop::TForm1& form) {
  QSignalSpy loaded(form.Browser(), &desktop::FolderBrowser::Loaded);
  form.Browser()->Refresh();
  return loaded.count() > 0 || loaded.wait(5000);
}

// A mouse click on the item of that name; false when it is not listed.
inline bool ClickItem(desktop::TForm1& form, const QString& name) {
  QAbstractItemView* view = form.Browser()->ListView();
  const QModelIndex index = form.Browser()->IndexOf(name);
  if (!index.isValid()) return false;
  view->scrollTo(index);
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
  return true;
}

// A mouse click on the list below its last item.
inline void ClickEmptySpace(desktop::TForm1& form) {
  QAbstractItemView* view = form.Browser()->ListView();
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                    QPoint(view->viewport()->width() / 2, view->viewport()->height() - 3));
}

inline QToolButton* ToolButton(desktop::TForm1& form, const char* name) {
  return form.findChild<QToolButton*>(QString::fromLatin1(name));
}

inline QString Caption(QString text) {
  return text.remove(QLatin1Char('&'));
}

}  // namespace selvane::test
