/*
 * Loads the program's compiled-in translation from the :/i18n resources, letting QTranslator try
 * the locale's languages in order.
 */
#include "desktop/program_translation.h"

#include <QLocale>
#include <QTranslator>

namespace selvane::desktop {

bool LoadProgramTranslation(QTranslator& translator, const QLocale& locale) {
  // qt_add_translations puts selvane_LANG.qm under :/i18n.
  return translator.load(locale, QStringLiteral("selvane"), QStringLiteral("_"),
                         QStringLiteral(":/i18n"));
}

}  // namespace selvane::desktop
