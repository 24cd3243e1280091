/*
 * Picks the archive password from the environment, then the store, then the built-in one, and
 * writes the user's choice to the store.
 */
#include "password/archive_password.h"

#include <cstdlib>

#include "password/value_store.h"

namespace selvane::password {

std::string ArchivePassword() {
  const char* from_environment = std::getenv(kArchivePasswordVariable);
  // An empty variable counts as unset, so the lookup falls through to the store.
  if (from_environment != nullptr && from_environment[0] != '\0') return from_environment;
  auto stored = ReadStringValue(kInfoKey, kArchivePasswordValue);
  // An empty stored value also falls through, which is how SetArchivePassword("") returns to the
  // built-in password.
  if (stored && !stored->empty()) return std::move(*stored);
  return kFixedArchivePassword;
}

void SetArchivePassword(const std::string& password) {
  WriteStringValue(kInfoKey, kArchivePasswordValue, password);
}

}  // namespace selvane::password
