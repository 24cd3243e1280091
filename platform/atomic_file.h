// Replacing a small file so that a crash, a full disk or a refused write never leaves it half
// written: readers see either the old content or the new one.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace selvane::platform {

// Writes content to a new temporary file beside path (created exclusively, mode 0600 until the
// data is on disk, then `mode`), fsyncs it, renames it over path and fsyncs the folder. A link
// at path is replaced, never written through. False on any failure before the rename, with
// errno set and no temporary file left behind; the old file is then untouched.
//
// A process killed between creating and renaming the temporary file leaves it behind as
// ".<name>.XXXXXX"; nothing reads such files, and they never replace the real one.
bool WriteFileAtomically(const std::string& path, std::string_view content, mode_t mode);

}  // namespace selvane::platform
