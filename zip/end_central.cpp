#include "zip/end_central.h"

#include <algorithm>
#include <vector>

#include "zip/zip_format.h"

namespace selvane {

const std::string& TEndCentral::ZipComment() const {
  static const std::string kNone;
  return comment_ ? *comment_ : kNone;
}

void TEndCentral::SetZipComment(std::string text) {
  if (text.size() > kMaxCommentLength) throw Exception("Archive comment too long");
  ZipCommentLength = static_cast<uint16_t>(text.size());
  if (text.empty()) {
    comment_.reset();
  } else {
    comment_ = std::move(text);
  }
}

void TEndCentral::Clear() {
  Signature = kEndCentralSignature;
  ThisDisk = 0;
  CentralStartDisk = 0;
  EntriesThisDisk = 0;
  TotalEntries = 0;
  CentralDirSize = 0;
  CentralDirOffset = 0;
  ZipCommentLength = 0;
  ZipCommentOffset = 0;
  CommentModified = false;
  comment_.reset();
}

void TEndCentral::Assign(const TPersistent& source) {
  const auto* other = dynamic_cast<const TEndCentral*>(&source);
  if (other == nullptr) return TPersistent::Assign(source);
  if (other == this) return;
  Signature = other->Signature;
  ThisDisk = other->ThisDisk;
  CentralStartDisk = other->CentralStartDisk;
  EntriesThisDisk = other->EntriesThisDisk;
  TotalEntries = other->TotalEntries;
  CentralDirSize = other->CentralDirSize;
  CentralDirOffset = other->CentralDirOffset;
  ZipCommentLength = other->ZipCommentLength;
  if (other->ZipCommentLength != 0 && other->comment_) {
    comment_ = other->comment_;
    ZipCommentLength = static_cast<uint16_t>(comment_->size());
  } else {
    comment_.reset();
  }
  ZipCommentOffset = other->ZipCommentOffset;
}

bool TEndCentral::FindEnd(TStream& s) {
  const int64_t size = s.Size();
  if (size < static_cast<int64_t>(kEndCentralSize)) return size == 0;
  const int64_t window = std::min<int64_t>(size, kEndSearchWindow);
  std::vector<uint8_t> buffer(static_cast<size_t>(window));
  s.Seek(size - window, soFromBeginning);
  if (s.Read(buffer.data(), window) != window) return false;

  // The signature's first byte is 'P'; test the whole signature only there. The last match
  // wins, even one inside a comment.
  for (int64_t i = window - static_cast<int64_t>(kEndCentralSize); i >= 0; --i) {
    const uint8_t* p = buffer.data() + i;
    if (p[0] != 0x50 || LoadLe32(p) != kEndCentralSignature) continue;
    Signature = kEndCentralSignature;
    ThisDisk = LoadLe16(p + kEndThisDisk);
    CentralStartDisk = LoadLe16(p + kEndCentralStartDisk);
    EntriesThisDisk = LoadLe16(p + kEndEntriesThisDisk);
    TotalEntries = LoadLe16(p + kEndTotalEntries);
    CentralDirSize = LoadLe32(p + kEndCentralDirSize);
    CentralDirOffset = LoadLe32(p + kEndCentralDirOffset);
    ZipCommentLength = LoadLe16(p + kEndCommentLength);
    ZipCommentOffset = static_cast<uint32_t>(size - window + i + kEndCentralSize);
    return true;
  }
  return false;
}

void TEndCentral::Write(TStream& s) {
  std::string record(kEndCentralSize, '\0');
  auto* p = reinterpret_cast<uint8_t*>(record.data());
  StoreLe32(p, Signature);
  StoreLe16(p + kEndThisDisk, ThisDisk);
  StoreLe16(p + kEndCentralStartDisk, CentralStartDisk);
  StoreLe16(p + kEndEntriesThisDisk, EntriesThisDisk);
  StoreLe16(p + kEndTotalEntries, TotalEntries);
  StoreLe32(p + kEndCentralDirSize, CentralDirSize);
  StoreLe32(p + kEndCentralDirOffset, CentralDirOffset);
  StoreLe16(p + kEndCommentLength, ZipCommentLength);
  if (ZipCommentLength != 0 && comment_) record += *comment_;
  s.WriteBuffer(record.data(), static_cast<int64_t>(record.size()));
}

uint32_t TEndCentral::EndCentralSize() const {
  return kEndCentralSize + ZipCommentLength;
}

}  // namespace selvane
