// What one UnZip run allocates once and uses for every entry: the decoders with their windows
// and tables, the input and output buffers of the codec frame, the destination folder opened
// once for the whole run, and the folder modes that wait until the folders' contents are in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/beneath.h"
#include "zip/explode.h"
#include "zip/inflate.h"
#include "zip/unreduce.h"
#include "zip/unshrink.h"

namespace selvane {

class TUnZipper;

class ExtractionRun {
 public:
  // Compressed bytes are read, and decoded bytes written, in pieces of at most this size.
  static constexpr size_t kPiece = 32768;

  explicit ExtractionRun(TUnZipper& owner) : owner(owner), input(kPiece), output(kPiece) {}

  TUnZipper& owner;
  std::vector<uint8_t> input;
  std::vector<uint8_t> output;
  Inflater inflater;
  Unshrinker unshrinker;
  Unreducer unreducer;
  Exploder exploder;

  // Every target is reached from this descriptor; nothing of a run outlives it, so no state
  // carries over from one run, or one entry, to the next.
  platform::Beneath dest;

  // A folder's own mode may forbid writing into it, so folder entries get theirs at the end
  // of the run, deepest first.
  struct FolderMode {
    std::string relative;  // below dest
    uint32_t attributes;   // the entry's external attributes
  };
  std::vector<FolderMode> folder_modes;

  // The entry whose target the user agreed to replace, so that trying it again with another
  // password does not ask again: the existing file is still there, as a failed try keeps it.
  int replace_granted_index = -1;
  std::string replace_granted_target;
};

}  // namespace selvane
