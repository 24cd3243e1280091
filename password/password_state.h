// Where the access-password gate stands, shared by the main window and the password dialogs:
// whether the user has passed it, and whether the password dialog sets a first password or
// changes the stored one. One thread reads and writes them, the user-interface thread.
#pragma once

namespace selvane::password {

enum PasswordModes { kSetPassword = 0, kChangePassword = 1 };

// True once the user has passed the gate or has just set a password. A password dialog that
// closes while it is false closes the main window, which ends the program.
inline bool PasswordAccepted = false;
// kSetPassword at start; the gate makes it kChangePassword when a password is stored, and
// nothing sets it back.
inline int PasswordMode = kSetPassword;

}  // namespace selvane::password
