// The operations' own texts (their notices, questions and progress captions) as the desktop
// shows them: in the user's language. The locker knows no Qt, so its fixed texts are listed
// here for lupdate under the context "Operations" and looked up by their exact words; a text
// the operations compose (one that names a path) shows as it comes.
#pragma once

#include <QString>
#include <string>
#include <vector>

namespace selvane::desktop {

QString OperationText(const std::string& text);

// Every fixed text of the operations that has an entry in the translations.
const std::vector<const char*>& TranslatableOperationTexts();

}  // namespace selvane::desktop
