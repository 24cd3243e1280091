// Writes a sealed archive (sealed_archive.h) in one go, without the inner archive ever being a
// file or a buffer of its own: the inner archive's writer writes straight into the sealed
// entry's data, each byte encrypted as it is written at its place (counter mode encrypts at any
// offset, so the writer may go back and patch its headers). Once the inner archive is done, one
// pass over the finished ciphertext computes the MAC, and the headers around it are written.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zip/archive_output.h"
#include "zip/header_info.h"
#include "zip/strong_cipher.h"

namespace selvane::locker {

class SealedWriter {
 public:
  // Starts the archive in `fd`, a new empty file open for reading and writing that stays the
  // caller's; `path` names it in messages. `zip64`: the inner archive may pass 4 GiB, so the
  // local header makes room for ZIP64 sizes.
  SealedWriter(int fd, const std::string& path, const std::string& entry_name, std::string_view key,
               StrongCipher& cipher, bool zip64);
  ~SealedWriter();
  SealedWriter(const SealedWriter&) = delete;
  SealedWriter& operator=(const SealedWriter&) = delete;

  // The output the inner archive is written into (TZipper::MakeOutput): the entry's data,
  // encrypted on its way to the file. One at a time.
  std::unique_ptr<TArchiveOutput> InnerOutput();
  // After the inner archive is complete: authenticates it, then writes the MAC, the local
  // header's sizes, the central directory and the end record with `comment`, and commits the
  // file to disk. EWriteError when the file refuses any of it.
  void Finish(const std::string& comment);

 private:
  int fd_;
  std::string path_;
  std::unique_ptr<StrongEntryCipher> entry_;
  TZipHeaderInfo header_;
  std::vector<uint8_t> aes_extra_;
  uint64_t data_start_ = 0;  // the first byte of the inner archive in the file
};

}  // namespace selvane::locker
