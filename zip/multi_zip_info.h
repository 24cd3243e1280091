// TMultiZipInfo: how the writer spreads one archive over several volumes. mmBlocks writes
// numbered files side by side (the archive's name with the extension .001, .002, ...) of fixed
// sizes; mmSpan writes one volume per removable medium, as large as its free space allows, asking
// for each next medium through OnGetNextDisk. mmNone writes a single file.
#pragma once

#include <cstdint>

#include "zip/persistent.h"
#include "zip/unzipper.h"

namespace selvane {

class TMultiZipInfo : public TPersistent {
 public:
  static constexpr int64_t kDefaultBlockSize = 1457600;

  const char* ClassName() const override { return "TMultiZipInfo"; }
  // Copies every property of another TMultiZipInfo.
  void Assign(const TPersistent& source) override;

  // Capacity of every volume after the first (mmBlocks).
  int64_t BlockSize = kDefaultBlockSize;
  // Capacity of the first volume (mmBlocks).
  int64_t FirstBlockSize = kDefaultBlockSize;
  // Bytes to leave free on the first medium (mmSpan).
  int64_t SaveOnFirstDisk = 0;
  // Write NAME.zfc beside the last volume, a copy of the central directory and end record that
  // lets a reader list the set without its last volume.
  bool SaveZipInfoOnFirstDisk = false;
  TMultiMode MultiMode = mmNone;
  // Handed to the reader side; media carry no labels here, so the writer labels nothing.
  bool CheckDiskLabels = true;
  bool WriteDiskLabels = true;
};

}  // namespace selvane
