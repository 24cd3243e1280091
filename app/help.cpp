/*
 * Opens the help page named by SELVANE_HELP_FILE in the default handler for local files.
 */
#include "app/help.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace selvane::desktop {

void OpenHelp() {
  const QString page = QStringLiteral(SELVANE_HELP_FILE);
  if (!QFileInfo::exists(page)) return;
  QDesktopServices::openUrl(QUrl::fromLocalFile(page));
}

}  // namespace selvane::desktop
