// The password every locked archive is encrypted with. It guards the archives' contents, not
// the program: anyone who has it opens a locked item with any ZIP tool, which is why a user may
// choose their own, in the environment or in the store beside the access password.
#pragma once

#include <string>

namespace selvane::password {

// The built-in archive password, used when nothing else is set; archives locked with it open
// with it anywhere.
inline constexpr const char* kFixedArchivePassword = "CwvdSooiUybktcDgfHzyvsxj";
inline constexpr const char* kArchivePasswordValue = "archivepassword";
inline constexpr const char* kArchivePasswordVariable = "SELVANE_ARCHIVE_PASSWORD";

// $SELVANE_ARCHIVE_PASSWORD when set and not empty, else the stored string `archivepassword`
// under EncryptedFile\info when not empty, else kFixedArchivePassword. A store that cannot be
// read, or a value of another type, throws rather than falling back: archives locked with the
// user's own password must never be locked or tried with another one by mistake.
std::string ArchivePassword();
// Stores the user's archive password; "" returns to the built-in one. Throws as the store's
// writes do.
void SetArchivePassword(const std::string& password);

}  // namespace selvane::password
