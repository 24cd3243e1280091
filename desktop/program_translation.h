// The program's wording in the user's language. The texts in the code are the fallback; a
// translation, one per language (desktop/translations/selvane_LANG.ts), is compiled into the
// program and chosen by the locale. The English one words the code's terse texts plainly.
#pragma once

class QLocale;
class QTranslator;

namespace selvane::desktop {

// Loads into `translator` the built-in translation for the first of `locale`'s languages that
// has one; false when none has, and the code's own texts show.
bool LoadProgramTranslation(QTranslator& translator, const QLocale& locale);

}  // namespace selvane::desktop
