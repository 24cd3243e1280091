/*
 * Implements the engine's strong cipher with AES. When writing, keys come from a KeyPool that
 * derives fresh salts and keys ahead of need. When reading, keys recorded during writing are tried
 * first, then the pool's expected derivations. Expect drops entries whose keys are already
 * recorded, and Forget resets the pool.
 */
#include "crypto/aes_cipher.h"

#include "crypto/aes_entry_cipher.h"
#include "crypto/key_pool.h"
#include "crypto/written_keys.h"

namespace selvane::crypto {
namespace {

class AesCipher final : public StrongCipher {
 public:
  std::unique_ptr<StrongEntryCipher> NewEntry(std::string_view password, int strength,
                                              std::span<uint8_t> salt) override {
    // Fresh fills `salt` with the salt the returned keys were derived from; with keep_written_ on,
    // those keys are also recorded for a later OpenEntry on the same password, strength and salt.
    const DerivedKeys keys = pool_.Fresh(password, strength, salt);
    if (keep_written_) written_.Keep(password, strength, salt, keys);
    return std::make_unique<AesEntryCipher>(keys);
  }

  std::unique_ptr<StrongEntryCipher> OpenEntry(std::string_view password, int strength,
                                               std::span<const uint8_t> salt) override {
    if (const auto kept = written_.Take(password, strength, salt)) {
      return std::make_unique<AesEntryCipher>(*kept);
    }
    return std::make_unique<AesEntryCipher>(pool_.Open(password, strength, salt));
  }

  void Expect(std::string_view password, std::vector<ExpectedEntry> entries) override {
    // The workers would spend a derivation on each entry whose keys are already here.
    std::erase_if(entries, [&](const ExpectedEntry& entry) {
      return written_.Holds(password, entry.strength, entry.salt);
    });
    pool_.Expect(password, std::move(entries));
  }

  void Forget() override {
    pool_.Forget();
    // Recorded keys outlive Forget only while keeping is switched on.
    if (!keep_written_) written_.Clear();
  }

  void KeepWrittenKeys(bool keep) override {
    keep_written_ = keep;
    if (!keep) written_.Clear();
  }

 private:
  KeyPool pool_;
  WrittenKeys written_;
  bool keep_written_ = false;
};

}  // namespace

std::shared_ptr<StrongCipher> NewAesCipher() {
  return std::make_shared<AesCipher>();
}

}  // namespace selvane::crypto
