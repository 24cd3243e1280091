#include "crypto/aes_cipher.h"

#include "crypto/aes_entry_cipher.h"
#include "crypto/key_pool.h"

namespace selvane::crypto {
namespace {

class AesCipher final : public StrongCipher {
 public:
  std::unique_ptr<StrongEntryCipher> NewEntry(std::string_view password, int strength,
                                              std::span<uint8_t> salt) override {
    return std::make_unique<AesEntryCipher>(pool_.Fresh(password, strength, salt));
  }

  std::unique_ptr<StrongEntryCipher> OpenEntry(std::string_view password, int strength,
                                               std::span<const uint8_t> salt) override {
    return std::make_unique<AesEntryCipher>(pool_.Open(password, strength, salt));
  }

  void Expect(std::string_view password, std::vector<ExpectedEntry> entries) override {
    pool_.Expect(password, std::move(entries));
  }

  void Forget() override { pool_.Forget(); }

 private:
  KeyPool pool_;
};

}  // namespace

std::shared_ptr<StrongCipher> NewAesCipher() {
  return std::make_shared<AesCipher>();
}

}  // namespace selvane::crypto
