/*
 * Both lists keep pointers in a vector sized to the capacity, with count_ telling how many leading
 * slots are in use; every indexed access checks against count_ and raises EListError through
 * IndexError. Add, Insert and AddSorted all end in InsertAt, which first grows a full vector.
 * TSortedObjectList overrides Add, Insert, Put and IndexOf so that Search, not the caller, decides
 * positions.
 */
#include "zip/object_list.h"

#include "platform/exception.h"

namespace selvane {

TObjectList::~TObjectList() {
  FreeAll();
}

void TObjectList::IndexError(int index) const {
  throw EListError(Format("List index out of bounds (%d)", index));
}

void TObjectList::SetCapacity(int capacity) {
  if (capacity < count_ || capacity > kMaxCapacity) IndexError(capacity);
  items_.resize(static_cast<size_t>(capacity));
  capacity_ = capacity;
}

void TObjectList::Grow() {
  // From empty the capacity runs 4, 8, 16, 32, 48: steps of 4, then 8, then 16.
  const int delta = capacity_ > 8 ? 16 : (capacity_ > 4 ? 8 : 4);
  SetCapacity(capacity_ + delta);
}

TObject* TObjectList::Items(int index) const {
  if (index < 0 || index >= count_) IndexError(index);
  return items_[static_cast<size_t>(index)];
}

void TObjectList::Put(int index, TObject* item) {
  if (index < 0 || index >= count_) IndexError(index);
  items_[static_cast<size_t>(index)] = item;
}

int TObjectList::Add(TObject* item) {
  InsertAt(count_, item);
  return count_ - 1;
}

void TObjectList::Insert(int index, TObject* item) {
  if (index < 0 || index > count_) IndexError(index);
  InsertAt(index, item);
}

void TObjectList::InsertAt(int index, TObject* item) {
  if (count_ == capacity_) Grow();
  // Grow has just made room, so items_[count_] exists for the shift.
  for (int i = count_; i > index; --i) items_[i] = items_[i - 1];
  items_[static_cast<size_t>(index)] = item;
  ++count_;
}

int TObjectList::IndexOf(const TObject* item) const {
  for (int i = 0; i < count_; ++i) {
    if (items_[static_cast<size_t>(i)] == item) return i;
  }
  return -1;
}

TObject* TObjectList::Extract(int index) {
  TObject* item = Items(index);
  // The last old slot keeps its pointer but lies past count_, where nothing reads it.
  for (int i = index; i + 1 < count_; ++i) items_[i] = items_[i + 1];
  --count_;
  return item;
}

void TObjectList::Delete(int index) {
  FreeItem(Extract(index));
}

TObject* TObjectList::Neighbour(const TObject* item, int direction) const {
  if (item == nullptr) return direction == 1 ? First() : Last();
  // Qualified so that a sorted subclass's key search is bypassed and this very object is found.
  const int index = TObjectList::IndexOf(item);
  if (index < 0) throw EListError(Format("tObject %s not in item list", item->ClassName()));
  const int next = direction == 1 ? index + 1 : index - 1;
  return next >= 0 && next < count_ ? items_[static_cast<size_t>(next)] : nullptr;
}

void TObjectList::FreeItem(TObject* item) {
  if (owns_items_) delete item;
}

void TObjectList::FreeAll() {
  if (owns_items_) {
    for (int i = 0; i < count_; ++i) delete items_[static_cast<size_t>(i)];
  }
  Clear();
}

void TObjectList::Clear() {
  items_.clear();
  // The storage is released, so the list grows again from 4.
  items_.shrink_to_fit();
  count_ = 0;
  capacity_ = 0;
}

bool TSortedObjectList::Search(const void* key, int& position) const {
  int low = 0;
  int high = Count() - 1;
  bool found = false;
  while (low <= high) {
    const int middle = low + (high - low) / 2;
    // On an equal key the search narrows leftward; under dupAccept it ends at the first equal key,
    // so keys 1,3,3,5 and key 3 give position 1.
    const int c = Compare(KeyOf(Items(middle)), key);
    if (c < 0) {
      low = middle + 1;
    } else {
      high = middle - 1;
      if (c == 0) {
        found = true;
        // Low then exceeds high, ending the loop with position on the equal item.
        if (duplicates_ != dupAccept) low = middle;
      }
    }
  }
  position = low;
  return found;
}

int TSortedObjectList::AddSorted(TObject* item) {
  // Items mostly come in order (a directory read from start to end, entries as written): one
  // past the last goes at the end without a search.
  const int count = Count();
  if (count > 0 && Compare(KeyOf(Items(count - 1)), KeyOf(item)) < 0) {
    InsertAt(count, item);
    return count;
  }
  int position = 0;
  // Under dupAccept a found key just goes before its equals.
  if (Search(KeyOf(item), position)) {
    if (duplicates_ == dupIgnore) return -1;
    if (duplicates_ == dupError) throw EListError("Duplicate Object index");
  }
  InsertAt(position, item);
  return position;
}

int TSortedObjectList::Add(TObject* item) {
  AddSorted(item);
  return 0;
}

void TSortedObjectList::Insert(int /*index*/, TObject* item) {
  AddSorted(item);
}

void TSortedObjectList::Put(int /*index*/, TObject* /*item*/) {
  throw EListError("Cannot <Put> an Object in a sorted list!");
}

int TSortedObjectList::IndexOf(const TObject* item) const {
  int position = 0;
  // Matching is by key, so the index may hold another object with an equal key.
  return Search(KeyOf(item), position) ? position : -1;
}

}  // namespace selvane
