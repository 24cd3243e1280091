/*
 * Shows the help page. OpenHelp tries each installed copy in turn and hands the first that exists
 * to the desktop's handler for local files. Only when no copy exists, or no handler opens one,
 * does it build a window with NewHelpWindow and show it. That window reads the page from the
 * program's resources and opens links outside itself.
 */
#include "desktop/help.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "desktop/desktop_icons.h"

namespace selvane::desktop {

QWidget* NewHelpWindow(QWidget* parent) {
  // Run before setSource, which loads the page from the qrc resources.
  RegisterDesktopResources();
  auto* window = new QDialog(parent);
  window->setWindowTitle(QObject::tr("Selvane Help"));
  // The window deletes itself when closed, so the caller never frees it.
  window->setAttribute(Qt::WA_DeleteOnClose);
  auto* page = new QTextBrowser(window);
  page->setOpenExternalLinks(true);
  page->setSource(QUrl(QStringLiteral("qrc:/help/help.html")));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, window);
  QObject::connect(buttons, &QDialogButtonBox::rejected, window, &QDialog::close);
  auto* layout = new QVBoxLayout(window);
  layout->addWidget(page);
  layout->addWidget(buttons);
  window->resize(640, 560);
  return window;
}

void OpenHelp(QWidget* parent) {
  // Beside the program wherever the package put it, else where this build installs it.
  const QString candidates[] = {
      QCoreApplication::applicationDirPath() + QStringLiteral("/../share/doc/selvane/help.html"),
      QStringLiteral(SELVANE_HELP_FILE)};
  for (const QString& page : candidates) {
    // A copy that exists but that no handler opens falls through to the next candidate.
    if (QFileInfo::exists(page) && QDesktopServices::openUrl(QUrl::fromLocalFile(page))) return;
  }
  NewHelpWindow(parent)->show();
}

}  // namespace selvane::desktop
