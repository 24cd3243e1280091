// A strong archive's comment comes with the archive, so whoever made the archive chose it: the
// marker line and the wrapped key in it must parse to a key text or to nothing, never crash.
// Opening the key (Argon2id) is left out: a hostile cost is refused before any derivation,
// and that check is part of the layout parse exercised here through WrappedId.
#include <cstdint>
#include <string_view>

#include "locker/key_comment.h"
#include "password/key_wrap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const selvane::locker::CommentKey key = selvane::locker::ParseKeyComment(text);
  selvane::password::SecretId id{};
  if (key.wrapped) (void)selvane::password::WrappedId(*key.wrapped, id);
  (void)selvane::password::WrappedId(text, id);
  return 0;
}
