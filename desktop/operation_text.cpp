/*
 * OperationText looks a text up in the "Operations" context through QCoreApplication::translate,
 * which gives back the text unchanged when it has no translation. TranslatableOperationTexts only
 * exists so that lupdate finds these texts: QT_TRANSLATE_NOOP leaves each string as it is, and the
 * static vector is built once, on the first call. Each entry must match the locker's text exactly,
 * spacing and punctuation included, or the lookup misses it and the text shows untranslated.
 */
#include "desktop/operation_text.h"

#include <QCoreApplication>

namespace selvane::desktop {

namespace {
// Must equal the context named in each QT_TRANSLATE_NOOP below, or the marked entries and the
// lookups fall into different contexts.
constexpr const char* kContext = "Operations";
}  // namespace

QString OperationText(const std::string& text) {
  return QCoreApplication::translate(kContext, text.c_str());
}

const std::vector<const char*>& TranslatableOperationTexts() {
  static const std::vector<const char*> texts = {
      QT_TRANSLATE_NOOP("Operations", "Do not allow to lock the empty folder."),
      QT_TRANSLATE_NOOP("Operations", "The folder size is to big."),
      QT_TRANSLATE_NOOP("Operations",
                        "Because the folder is with too big size, the encrypting process will be "
                        "very slow, are you sure to encrypt your folder?"),
      QT_TRANSLATE_NOOP("Operations",
                        "Because the file is with too big size, the encrypting process will be "
                        "very slow, are you sure to encrypt your file?"),
      QT_TRANSLATE_NOOP("Operations", "LOCKING..."),
      QT_TRANSLATE_NOOP("Operations", "This folder can not be locked !"),
      QT_TRANSLATE_NOOP("Operations", "Successfully locked!"),
      QT_TRANSLATE_NOOP("Operations", "Fail to lock!"),
      QT_TRANSLATE_NOOP("Operations", "UNLOCKING..."),
      QT_TRANSLATE_NOOP("Operations", "Successfully unlocked."),
      QT_TRANSLATE_NOOP("Operations", "Files has being successfully unlocked ."),
      QT_TRANSLATE_NOOP("Operations", "Fail to unlock!"),
      QT_TRANSLATE_NOOP("Operations", "Fail to unlock files!"),
  };
  return texts;
}

}  // namespace selvane::desktop
