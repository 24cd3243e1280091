/*
 * Holds derived keys for one password, looked up by strength and salt: Keep stores them, Holds
 * checks for them, Take hands each out once and then erases it, and Clear wipes the password and
 * drops every key.
 */
#include "crypto/written_keys.h"

namespace selvane::crypto {

void WrittenKeys::Keep(std::string_view password, int strength, std::span<const uint8_t> salt,
                       const DerivedKeys& keys) {
  if (!keys_.empty() && password_ != password) Clear();
  if (keys_.empty()) {
    // The old password is wiped before it is reused, since Take can empty the map while leaving
    // the last password in place.
    Wipe(password_.data(), password_.size());
    password_.assign(password);
  }
  // Past the bound the entry is simply derived again when read.
  if (keys_.size() >= kMaxKept) return;
  // The same strength and salt kept twice keeps the later keys.
  keys_.insert_or_assign(KeyOf(strength, salt), keys);
}

std::optional<DerivedKeys> WrittenKeys::Take(std::string_view password, int strength,
                                             std::span<const uint8_t> salt) {
  if (keys_.empty() || password_ != password) return std::nullopt;
  const auto found = keys_.find(KeyOf(strength, salt));
  if (found == keys_.end()) return std::nullopt;
  std::optional<DerivedKeys> keys(found->second);
  keys_.erase(found);
  return keys;
}

bool WrittenKeys::Holds(std::string_view password, int strength,
                        std::span<const uint8_t> salt) const {
  return !keys_.empty() && password_ == password && keys_.contains(KeyOf(strength, salt));
}

void WrittenKeys::Clear() {
  // Each DerivedKeys wipes itself as the map lets it go.
  keys_.clear();
  Wipe(password_.data(), password_.size());
  password_.clear();
  password_.shrink_to_fit();
}

}  // namespace selvane::crypto
