// A lock into an existing sealed archive (sealed_archive.h). A sealed archive is rewritten only
// whole: the lock writes a new one, whose inner archive is the old inner archive updated with
// the item's files, read through the old archive's decrypting stream. Before a byte of the old
// inner archive is parsed, the old archive is authenticated whole; the new archive takes the
// old one's name only if that name still holds the very file that was read, unchanged since
// its MAC was checked. The old archive is never lost: it is exchanged for the new one in one
// rename, and a file that had taken its name meanwhile is exchanged back.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "zip/strong_cipher.h"
#include "zip/unzipper.h"

namespace selvane::locker {

class SealedContent;

class SealedMerge {
 public:
  // The sealed archive `archive`, whose directory `outer` has loaded, opened without following
  // a link and authenticated under `key`. ESealBroken when its MAC or key check fails, before
  // anything of its content is read; Exception when it cannot be opened or is not a file.
  SealedMerge(const std::string& archive, TUnZipper& outer, std::string_view key,
              std::shared_ptr<StrongCipher> cipher);
  ~SealedMerge();
  SealedMerge(const SealedMerge&) = delete;
  SealedMerge& operator=(const SealedMerge&) = delete;

  // Streams over the old inner archive, for TUnZipper::ArchiveStream.
  std::function<std::unique_ptr<TStream>()> Stream() const;
  uint64_t InnerSize() const;
  // The old archive's comment, which carries the wrapped key: the new archive keeps it.
  const std::string& Comment() const { return comment_; }

  // ESealBroken unless the old archive is as it was when its MAC was checked (size,
  // modification and change times): a change since is someone else's write, which the new
  // archive does not hold.
  void CheckUnchanged() const;
  // Exchanges `name` of the open folder `from_fd` with the old archive, `name` in `folder_fd`,
  // in one rename, and keeps the exchange only if what it took out is the file read, its size
  // and modification time as they were (the rename itself changes its change time):
  // otherwise the two are exchanged back and Exception says so. The old archive ends in
  // `from_fd`. Call CheckUnchanged first.
  void ReplaceWith(int from_fd, int folder_fd, const std::string& name) const;

 private:
  int fd_ = -1;
  struct stat st_ {};
  std::shared_ptr<StrongCipher> cipher_;
  std::unique_ptr<SealedContent> content_;
  std::string comment_;
};

}  // namespace selvane::locker
