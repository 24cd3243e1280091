// The keys of the entries a writer made, kept for reading those same entries back: a salt is
// fresh random bytes for every entry, so the password, the strength and the salt together
// name one derivation, and its result can be handed out again instead of being recomputed.
//
// Lookups compare the password too, so a read with another password never meets a kept key:
// it derives, and fails, as it would without this. Every key is handed out once, then
// forgotten; the number kept is bounded by the most entries one archive can hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crypto/key_derivation.h"

namespace selvane::crypto {

class WrittenKeys {
 public:
  // An archive without the 64-bit extensions holds at most this many entries.
  static constexpr size_t kMaxKept = 65535;

  WrittenKeys() = default;
  ~WrittenKeys() { Clear(); }
  WrittenKeys(const WrittenKeys&) = delete;
  WrittenKeys& operator=(const WrittenKeys&) = delete;

  // Keeps the keys derived from password and salt. Keys of another password than those kept
  // replace them: one archive is written under one password.
  void Keep(std::string_view password, int strength, std::span<const uint8_t> salt,
            const DerivedKeys& keys);
  // The kept keys of that password, strength and salt, once.
  std::optional<DerivedKeys> Take(std::string_view password, int strength,
                                  std::span<const uint8_t> salt);
  // Whether Take would find them.
  bool Holds(std::string_view password, int strength, std::span<const uint8_t> salt) const;
  // Wipes and drops everything kept, the password with it.
  void Clear();
  size_t Size() const { return keys_.size(); }

 private:
  using Key = std::pair<int, std::vector<uint8_t>>;
  static Key KeyOf(int strength, std::span<const uint8_t> salt) {
    return {strength, std::vector<uint8_t>(salt.begin(), salt.end())};
  }

  std::string password_;
  std::map<Key, DerivedKeys> keys_;
};

}  // namespace selvane::crypto
