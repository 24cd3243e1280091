/*
 * Tests TObjectList and TSortedObjectList: how capacity grows, the exact text of index and lookup
 * errors, walking with Neighbour, whether an owning list frees its items, and the accept, ignore
 * and error rules for duplicate keys. Keyed carries an int key and can count its own destruction
 * through a shared counter. KeyedList orders Keyed items by key, and Items copies a list's
 * contents so they can be compared.
 */
#include "zip/object_list.h"

#include <gtest/gtest.h>

namespace selvane {
namespace {

struct Keyed : TObject {
  // deaths is optional; when set, each destruction adds one to it, so a test can see whether a
  // list freed the item.
  explicit Keyed(int k, int* deaths = nullptr) : key(k), deaths(deaths) {}
  ~Keyed() override {
    if (deaths) ++*deaths;
  }
  const char* ClassName() const override { return "Keyed"; }
  int key;
  int* deaths;
};

class KeyedList : public TSortedObjectList {
 public:
  using TSortedObjectList::TSortedObjectList;

 protected:
  // The sign of the key difference gives the order: keys 3 and 5 give -2, so 3 sorts first.
  int Compare(const void* a, const void* b) const override {
    return static_cast<const Keyed*>(a)->key - static_cast<const Keyed*>(b)->key;
  }
};

// Each item is cast back to Keyed, so this holds only for lists made of Keyed items.
std::vector<const Keyed*> Items(const TObjectList& list) {
  std::vector<const Keyed*> out;
  for (int i = 0; i < list.Count(); ++i) out.push_back(static_cast<const Keyed*>(list.Items(i)));
  return out;
}

TEST(ObjectList, GrowsInStepsOfFourEightAndSixteen) {
  TObjectList list(true);
  std::vector<int> capacities;
  for (int i = 0; i < 30; ++i) {
    list.Add(new Keyed(i));
    // A capacity is recorded only when it changes, so 30 adds leave just the distinct steps 4, 8,
    // 16 and 32.
    if (capacities.empty() || capacities.back() != list.Capacity()) {
      capacities.push_back(list.Capacity());
    }
  }
  EXPECT_EQ(capacities, (std::vector<int>{4, 8, 16, 32}));
}

TEST(ObjectList, BadIndexesRaiseListError) {
  TObjectList list(true);
  list.Add(new Keyed(1));
  try {
    list.Items(1);
    FAIL();
  } catch (const EListError& e) {
    EXPECT_STREQ(e.what(), "List index out of bounds (1)");
  }
  EXPECT_THROW(list.Insert(2, nullptr), EListError);
  EXPECT_THROW(list.SetCapacity(0), EListError);
  EXPECT_THROW(list.SetCapacity(TObjectList::kMaxCapacity + 1), EListError);
}

TEST(ObjectList, NeighbourWalksBothWaysAndRejectsStrangers) {
  TObjectList list(true);
  auto* a = new Keyed(1);
  auto* b = new Keyed(2);
  list.Add(a);
  list.Add(b);
  // With a null start, direction 1 gives the first item and 0 the last. From an item, 1 steps
  // forward and 0 steps back, and stepping past either end gives null.
  EXPECT_EQ(list.Neighbour(nullptr, 1), a);
  EXPECT_EQ(list.Neighbour(nullptr, 0), b);
  EXPECT_EQ(list.Neighbour(a, 1), b);
  EXPECT_EQ(list.Neighbour(b, 1), nullptr);
  EXPECT_EQ(list.Neighbour(a, 0), nullptr);
  // stranger is a local that is never added, so the owning list never deletes it.
  Keyed stranger(3);
  try {
    list.Neighbour(&stranger, 1);
    FAIL();
  } catch (const EListError& e) {
    EXPECT_STREQ(e.what(), "tObject Keyed not in item list");
  }
}

TEST(ObjectList, OwningListFreesItsItems) {
  int deaths = 0;
  {
    TObjectList list(true);
    list.Add(new Keyed(1, &deaths));
    list.Add(new Keyed(2, &deaths));
    list.Delete(0);
    EXPECT_EQ(deaths, 1);
  }
  EXPECT_EQ(deaths, 2);
  // kept is a local object: the non-owning view must not delete it, so deaths stays at 2.
  Keyed kept(3, &deaths);
  {
    TObjectList view(false);
    view.Add(&kept);
  }
  EXPECT_EQ(deaths, 2);
}

TEST(SortedObjectList, AcceptRulePutsLaterEqualsFirst) {
  KeyedList list(dupAccept, true);
  auto* first5 = new Keyed(5);
  auto* second5 = new Keyed(5);
  EXPECT_EQ(list.Add(first5), 0);
  // An equal key lands at index 0, ahead of the earlier equal item.
  EXPECT_EQ(list.Add(second5), 0);
  EXPECT_EQ(list.Add(new Keyed(3)), 0);
  const auto items = Items(list);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0]->key, 3);
  EXPECT_EQ(items[1], second5);
  EXPECT_EQ(items[2], first5);
}

TEST(SortedObjectList, IgnoreRuleKeepsTheFirstAndErrorRuleRaises) {
  KeyedList ignoring(dupIgnore, true);
  auto* first = new Keyed(7);
  // This second item is a local because the ignore rule leaves it out, so the owning list never
  // takes it over.
  Keyed second(7);
  EXPECT_EQ(ignoring.Add(first), 0);
  EXPECT_EQ(ignoring.Add(&second), 0);
  ASSERT_EQ(ignoring.Count(), 1);
  EXPECT_EQ(ignoring.Items(0), first);

  KeyedList strict(dupError, true);
  strict.Add(new Keyed(7));
  Keyed duplicate(7);
  try {
    strict.Add(&duplicate);
    FAIL();
  } catch (const EListError& e) {
    EXPECT_STREQ(e.what(), "Duplicate Object index");
  }
  try {
    strict.Put(0, nullptr);
    FAIL();
  } catch (const EListError& e) {
    EXPECT_STREQ(e.what(), "Cannot <Put> an Object in a sorted list!");
  }
}

TEST(SortedObjectList, IndexOfFindsEqualKeys) {
  KeyedList list(dupError, true);
  for (int k : {9, 1, 5, 3, 7}) list.Add(new Keyed(k));
  std::vector<int> keys;
  for (auto* item : Items(list)) keys.push_back(item->key);
  EXPECT_EQ(keys, (std::vector<int>{1, 3, 5, 7, 9}));
  Keyed probe(7);
  // probe is a separate object; it is found by its equal key through Compare, not by identity.
  EXPECT_EQ(list.IndexOf(&probe), 3);
  Keyed missing(4);
  EXPECT_EQ(list.IndexOf(&missing), -1);
}

}  // namespace
}  // namespace selvane
