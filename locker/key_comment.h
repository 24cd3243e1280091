// The archive comment of a strong archive: a line for whoever opens it in another tool, and a
// marked, versioned line with the archive key wrapped under the access password of the day
// (password/key_wrap.h), so that the archive opens with that password even when the
// configuration that held the key is gone:
//
//   Locked strong by Selvane: open it with your recovery key as the password.
//   selvane-key:1:<wrapped key, Base64>
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace selvane::locker {

inline constexpr std::string_view kKeyMarker = "selvane-key:";
inline constexpr std::string_view kKeyCommentVersion = "1";

std::string KeyComment(std::string_view wrapped);
// The same for a sealed archive (sealed_archive.h), whose readable line says how to reach the
// item: the recovery key opens the one entry, a ZIP that holds the item.
std::string SealedKeyComment(std::string_view wrapped);

struct CommentKey {
  bool marked = false;                 // the comment has a marker line
  std::optional<std::string> wrapped;  // its wrapped key, when the line is of a known version
};

CommentKey ParseKeyComment(std::string_view comment);

}  // namespace selvane::locker
