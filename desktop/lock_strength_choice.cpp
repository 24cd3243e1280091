/*
 * Stores a lock strength. For strong, it first gets any recovery key still to be shown from the
 * session keyring, then runs the caller's write and writes the strength. An exception up to that
 * point shows the error and returns false, with the strength left unwritten.
 */
#include "desktop/lock_strength_choice.h"

#include <optional>

#include "desktop/notice_dialog.h"
#include "desktop/recovery_key_dialog.h"
#include "password/keyring.h"
#include "password/recovery_key.h"

namespace selvane::desktop {

bool StoreLockStrength(QWidget* parent, settings::LockStrength strength,
                       const std::function<void()>& write_with_it) {
  std::optional<password::SecretText> recovery_key;
  try {
    if (strength == settings::LockStrength::kStrong) {
      recovery_key = password::RecoveryKeyToShow(password::SessionKeyring());
    }
    if (write_with_it) write_with_it();
    settings::WriteLockStrength(strength);
  } catch (const std::exception& error) {
    ShowError(parent, QString::fromStdString(error.what()));
    return false;
  }
  if (recovery_key) {
    RecoveryKeyDialog shown(parent,
                            QString::fromLatin1(recovery_key->View().data(),
                                                static_cast<qsizetype>(recovery_key->size())));
    // The secret is dropped once the dialog holds its text, before exec waits on the user.
    recovery_key.reset();
    shown.exec();
    try {
      // The key is marked shown only after the dialog closes. If this fails, the error is shown,
      // but the stored strength stands and the answer stays true.
      password::MarkRecoveryKeyShown();
    } catch (const std::exception& error) {
      ShowError(parent, QString::fromStdString(error.what()));
    }
  }
  return true;
}

}  // namespace selvane::desktop
