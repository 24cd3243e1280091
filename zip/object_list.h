// Growable lists of object references. TObjectList may own its items (then it frees them when
// they are removed or the list dies); TSortedObjectList keeps its items in the order of a
// comparison supplied by a subclass, under a rule for equal keys.
#pragma once

#include <cstdint>
#include <vector>

#include "zip/persistent.h"

namespace selvane {

class TObjectList : public TObject {
 public:
  // A capacity above this is refused, as is one below the count.
  static constexpr int kMaxCapacity = 0x1FFFFFFE;

  explicit TObjectList(bool owns_items = false) : owns_items_(owns_items) {}
  ~TObjectList() override;
  TObjectList(const TObjectList&) = delete;
  TObjectList& operator=(const TObjectList&) = delete;
  const char* ClassName() const override { return "TObjectList"; }

  int Count() const { return count_; }
  int Capacity() const { return capacity_; }
  void SetCapacity(int capacity);
  bool OwnsItems() const { return owns_items_; }

  TObject* Items(int index) const;
  virtual void Put(int index, TObject* item);
  virtual int Add(TObject* item);
  virtual void Insert(int index, TObject* item);
  virtual int IndexOf(const TObject* item) const;
  // Removes the item at index without freeing it, and returns it.
  TObject* Extract(int index);
  // Removes the item at index and frees it when the list owns its items.
  void Delete(int index);

  TObject* First() const { return count_ > 0 ? items_[0] : nullptr; }
  TObject* Last() const { return count_ > 0 ? items_[count_ - 1] : nullptr; }
  // direction 1: the next item (the first when item is null); 0: the previous (the last when
  // item is null). Null past either end. An item not in the list raises EListError.
  TObject* Neighbour(const TObject* item, int direction) const;

  // Frees every item when owning, then clears.
  void FreeAll();
  // Forgets every item (frees nothing) and releases the storage.
  void Clear();

 protected:
  [[noreturn]] void IndexError(int index) const;
  void Grow();
  void FreeItem(TObject* item);
  void InsertAt(int index, TObject* item);

 private:
  std::vector<TObject*> items_;
  int count_ = 0;
  int capacity_ = 0;
  bool owns_items_;
};

enum TDuplicates { dupIgnore = 0, dupAccept = 1, dupError = 2 };

class TSortedObjectList : public TObjectList {
 public:
  explicit TSortedObjectList(TDuplicates duplicates, bool owns_items = false)
      : TObjectList(owns_items), duplicates_(duplicates) {}
  const char* ClassName() const override { return "TSortedObjectList"; }

  TDuplicates Duplicates() const { return duplicates_; }

  // Inserts in sorted position and returns 0. Under dupIgnore an item whose key is present
  // is not taken and stays the caller's; under dupError it raises EListError.
  int Add(TObject* item) override;
  // The index is not used: the item goes to its sorted position.
  void Insert(int index, TObject* item) override;
  // Like Add, but says where the item went: its index, or -1 when dupIgnore dropped it.
  int AddSorted(TObject* item);
  // Raises EListError: a sorted list decides positions itself.
  void Put(int index, TObject* item) override;
  // Index of an item whose key equals item's key, or -1.
  int IndexOf(const TObject* item) const override;
  // Binary search; position is where key belongs (before all equal keys under dupAccept).
  bool Search(const void* key, int& position) const;

 protected:
  virtual const void* KeyOf(const TObject* item) const { return item; }
  virtual int Compare(const void* key1, const void* key2) const = 0;

 private:
  TDuplicates duplicates_;
};

}  // namespace selvane
