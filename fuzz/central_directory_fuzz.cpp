// Arbitrary bytes as an archive: find the end record, then read as many central records as it
// claims, skipping each one's extra field and comment, the way the reader loads a directory.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/stream.h"
#include "zip/end_central.h"
#include "zip/header_info.h"
#include "zip/sorted_zip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace selvane;
  TMemoryStream archive(std::vector<uint8_t>(data, data + size));
  TEndCentral end;
  if (!end.FindEnd(archive)) return 0;
  archive.SetPosition(end.CentralDirOffset);
  TSortedZip entries(dupIgnore, true);
  TSortedZip by_date(dupAccept);
  by_date.SortMode = ByDate;
  // Alternate the OEM setting so both name paths run.
  bool oem = (size & 1) != 0;
  for (uint64_t i = 0; i < end.TotalEntries; ++i) {
    auto* entry = new TZipHeaderInfo;
    entry->OEMFlag = oem;
    if (!entry->ReadCentral(archive)) {
      delete entry;
      break;
    }
    archive.Seek(entry->ExtraFieldLength + entry->FileCommentLength, soFromCurrent);
    (void)entry->FileNameLength();
    (void)entry->CentralSize();
    if (entries.AddSorted(entry) < 0) {
      delete entry;
      continue;
    }
    by_date.Add(entry);
    // Writing the record back must read again with the same name (a converted name can grow
    // past the 16-bit length, and an extra field read whole plus a new ZIP64 field past its
    // 16-bit length: those writes are refused).
    TMemoryStream copy;
    try {
      entry->WriteCentral(copy);
    } catch (const Exception&) {
      if (entry->FullName().size() <= 0xFFFF && entry->ExtraFieldLength + 28u <= 0xFFFF) {
        __builtin_trap();
      }
      continue;
    }
    copy.SetPosition(0);
    TZipHeaderInfo again;
    if (!again.ReadCentral(copy) || again.FullName() != entry->FullName()) __builtin_trap();
    oem = !oem;
  }
  // Local headers where the directory says they are.
  for (int i = 0; i < entries.Count(); ++i) {
    archive.SetPosition(entries.Entry(i)->RelativeOffset);
    TZipHeaderInfo local;
    local.ReadLocal(archive);
  }
  return 0;
}
