/*
 * Copies all seven volume-splitting settings from another TMultiZipInfo, field by field; when the
 * source is some other TPersistent, the base class's Assign handles it instead.
 */
#include "zip/multi_zip_info.h"

namespace selvane {

void TMultiZipInfo::Assign(const TPersistent& source) {
  const auto* other = dynamic_cast<const TMultiZipInfo*>(&source);
  if (other == nullptr) {
    TPersistent::Assign(source);
    return;
  }
  BlockSize = other->BlockSize;
  FirstBlockSize = other->FirstBlockSize;
  SaveOnFirstDisk = other->SaveOnFirstDisk;
  SaveZipInfoOnFirstDisk = other->SaveZipInfoOnFirstDisk;
  MultiMode = other->MultiMode;
  CheckDiskLabels = other->CheckDiskLabels;
  WriteDiskLabels = other->WriteDiskLabels;
}

}  // namespace selvane
