// How the engine reaches the user without knowing who answers: message boxes, the file and
// folder dialogs, the busy cursor and the message pump. A GUI fills these with Qt calls, the
// command-line tool with console prompts; the defaults answer without asking anyone.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace selvane {

enum class MessageButtons { kOk, kOkCancel, kYesNo };
enum class MessageResult { kOk, kCancel, kYes, kNo };

struct EngineHooks {
  // Lets pending window events through during long work.
  std::function<void()> process_messages;
  // A modal message box. Without a handler: kOk for kOk/kOkCancel boxes, kNo for questions, so
  // that nothing is overwritten or cancelled behind the user's back.
  std::function<MessageResult(const std::string& text, const std::string& caption,
                              MessageButtons buttons)>
      message_box;
  // A file-open dialog; nullopt when cancelled (or when there is nobody to ask).
  std::function<std::optional<std::string>(const std::string& title, const std::string& filter,
                                           const std::string& start_folder)>
      open_file_dialog;
  // A folder selection dialog; nullopt when cancelled.
  std::function<std::optional<std::string>(const std::string& start_folder)> select_folder_dialog;
  // Busy (hourglass) cursor on or off.
  std::function<void(bool busy)> busy_cursor;

  void ProcessMessages() const {
    if (process_messages) process_messages();
  }
  MessageResult MessageBox(const std::string& text, const std::string& caption,
                           MessageButtons buttons) const {
    if (message_box) return message_box(text, caption, buttons);
    return buttons == MessageButtons::kYesNo ? MessageResult::kNo : MessageResult::kOk;
  }
  void BusyCursor(bool busy) const {
    if (busy_cursor) busy_cursor(busy);
  }
};

}  // namespace selvane
