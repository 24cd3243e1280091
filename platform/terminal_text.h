// Text from an archive or the file system made safe to print on a terminal. A stored name is
// chosen by whoever made the archive: printed raw, an ESC in it could clear the screen, move
// the cursor, retitle the window or rewrite lines printed before it.
#pragma once

#include <string>
#include <string_view>

namespace selvane::platform {

// The text with every byte that could drive a terminal written as a visible escape, so that
// the result holds no control byte at all. The scheme reads like C and reverses exactly:
//   \a \b \t \n \v \f \r   for those controls,
//   \e                     for ESC (0x1B),
//   \\                     for the backslash itself, so that an escape is never ambiguous,
//   \xNN (lower-case hex)  for every other byte of 0x00-0x1F and 0x7F, for each byte of a
//                          malformed UTF-8 sequence (a lone 0x80-0x9F among them, which
//                          some terminals take for a C1 control), and for both bytes of the
//                          UTF-8 form of the C1 controls U+0080-U+009F.
// Well-formed UTF-8 for any other character is kept as it is.
std::string EscapeForTerminal(std::string_view text);

}  // namespace selvane::platform
