/*
 * Builds the archive comment, a readable line followed by the marker line
 * `selvane-key:<version>:<wrapped>`, and reads it back. ParseKeyComment returns at the first
 * marker line.
 */
#include "locker/key_comment.h"

namespace selvane::locker {

namespace {

std::string KeyLine(std::string_view wrapped) {
  std::string text(kKeyMarker);
  text += kKeyCommentVersion;
  text += ':';
  text += wrapped;
  text += '\n';
  return text;
}

}  // namespace

std::string KeyComment(std::string_view wrapped) {
  return "Locked strong by Selvane: open it with your recovery key as the password.\n" +
         KeyLine(wrapped);
}

std::string SealedKeyComment(std::string_view wrapped) {
  return "Locked strong and sealed by Selvane: it holds one sealed item, a ZIP archive. Open "
         "it with your recovery key as the password, then open the ZIP inside it.\n" +
         KeyLine(wrapped);
}

CommentKey ParseKeyComment(std::string_view comment) {
  CommentKey result;
  size_t start = 0;
  // Using `<=` lets a last line with no newline be read. An empty comment yields one empty line
  // and stays unmarked.
  while (start <= comment.size()) {
    size_t end = comment.find('\n', start);
    if (end == std::string_view::npos) end = comment.size();
    std::string_view line = comment.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with(kKeyMarker)) {
      result.marked = true;
      line.remove_prefix(kKeyMarker.size());
      const size_t colon = line.find(':');
      // A marker line of another version, or one with nothing after the colon, still sets `marked`
      // but leaves `wrapped` empty.
      if (colon != std::string_view::npos && line.substr(0, colon) == kKeyCommentVersion &&
          colon + 1 < line.size()) {
        result.wrapped = std::string(line.substr(colon + 1));
      }
      return result;
    }
    start = end + 1;
  }
  return result;
}

}  // namespace selvane::locker
