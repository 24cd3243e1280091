/*
 * Reads the password from a file or the environment and turns engine message boxes into terminal
 * questions.
 */
#include "cli/console.h"

#include <cstdlib>
#include <fstream>

#include "platform/exception.h"
#include "platform/terminal_prompt.h"
#include "platform/terminal_text.h"

namespace selvane::cli {

std::optional<std::string> SuppliedPassword(const Options& options) {
  if (options.password_file) {
    std::ifstream in(*options.password_file, std::ios::binary);
    if (!in) throw Exception("Cannot read password file " + *options.password_file);
    std::string line;
    std::getline(in, line);
    // The '\r' is dropped so a file with CRLF line endings gives the same password; an empty first
    // line yields an empty password, not nullopt.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
  if (const char* env = std::getenv("SELVANE_ZIP_PASSWORD")) return std::string(env);
  return std::nullopt;
}

std::optional<std::string> PromptPassword(const std::string& prompt) {
  return platform::PromptSecret(prompt);
}

bool AskYesNo(const std::string& question) {
  // Engine questions may quote stored names.
  return platform::AskYesNoOnTerminal(platform::EscapeForTerminal(question));
}

// The lambda keeps last_message as a pointer, so the string must outlive every use of the hooks;
// each message's text is stored there.
EngineHooks ConsoleHooks(std::string* last_message) {
  EngineHooks hooks;
  hooks.message_box = [last_message](const std::string& text, const std::string& caption,
                                     MessageButtons buttons) {
    if (last_message != nullptr) *last_message = text;
    if (buttons == MessageButtons::kYesNo) {
      return AskYesNo(text) ? MessageResult::kYes : MessageResult::kNo;
    }
    if (buttons == MessageButtons::kOkCancel) {
      // OK/Cancel is asked as a yes/no question, where yes means OK.
      return AskYesNo(text) ? MessageResult::kOk : MessageResult::kCancel;
    }
    (void)caption;
    // Other button sets return OK at once without asking.
    return MessageResult::kOk;
  };
  return hooks;
}

}  // namespace selvane::cli
