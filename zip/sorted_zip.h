// A list of archive entries kept in one of eight orders. The reader keeps one owning list in
// archive order (ByNone, duplicates an error, so that two central records naming one local
// header are caught) and non-owning views in the order the user asks for.
#pragma once

#include "zip/header_info.h"
#include "zip/object_list.h"

namespace selvane {

enum TZipSortMode {
  ByName,              // Directory + FileName ascending, ASCII case ignored
  ByFileName,          // FileName ascending, ASCII case ignored
  ByDirectoryName,     // Directory ascending, ASCII case ignored
  ByDate,              // newest first
  ByCompressedSize,    // largest first
  ByUnCompressedSize,  // largest first
  ByRate,              // least compressed first
  ByNone,              // archive order: volume, then offset of the local header
};

class TSortedZip : public TSortedObjectList {
 public:
  explicit TSortedZip(TDuplicates duplicates, bool owns_items = false)
      : TSortedObjectList(duplicates, owns_items) {}
  const char* ClassName() const override { return "TSortedZip"; }

  // Chooses the compare function; set it while the list is empty.
  TZipSortMode SortMode = ByNone;

  TZipHeaderInfo* Entry(int index) const { return static_cast<TZipHeaderInfo*>(Items(index)); }

  // The order of the mode: negative when a goes before b, positive when after. ByDate,
  // ByCompressedSize and ByUnCompressedSize never return 0, so equal keys keep no fixed order.
  static int CompareEntries(TZipSortMode mode, const TZipHeaderInfo& a, const TZipHeaderInfo& b);

 protected:
  int Compare(const void* key1, const void* key2) const override;
};

}  // namespace selvane
