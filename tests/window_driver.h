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
inline void ShowPastGate(desktop::MainWindow& form) {
  if (!password::HasPassWord()) password::AddPassWord("right");
  password::PasswordAccepted = true;
  form.show();
  if (!QTest::qWaitForWindowExposed(&form)) qWarning("the main window was not exposed");
}

// Goes to `folder` and waits until the list has read it.
inline bool GoTo(desktop::MainWindow& form, const QString& folder) {
  QSignalSpy loaded(form.browser(), &desktop::FolderBrowser::Loaded);
  form.browser()->SetFolder(folder);
  return loaded.count() > 0 || loaded.wait(5000);
}

// Refreshes the list and waits until it has read its folder again.
inline bool Reread(desktop::MainWindow& form) {
  QSignalSpy loaded(form.browser(), &desktop::FolderBrowser::Loaded);
  form.browser()->Refresh();
  return loaded.count() > 0 || loaded.wait(5000);
}

// A mouse click on the item of that name; false when it is not listed.
inline bool ClickItem(desktop::MainWindow& form, const QString& name) {
  QAbstractItemView* view = form.browser()->ListView();
  const QModelIndex index = form.browser()->IndexOf(name);
  if (!index.isValid()) return false;
  view->scrollTo(index);
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
  return true;
}

// A mouse click on the list below its last item.
inline void ClickEmptySpace(desktop::MainWindow& form) {
  QAbstractItemView* view = form.browser()->ListView();
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                    QPoint(view->viewport()->width() / 2, view->viewport()->height() - 3));
}

inline QToolButton* ToolButton(desktop::MainWindow& form, const char* name) {
  return form.findChild<QToolButton*>(QString::fromLatin1(name));
}

inline QString Caption(QString text) {
  return text.remove(QLatin1Char('&'));
}

}  // namespace selvane::test
