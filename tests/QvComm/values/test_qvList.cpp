/*
 * Pins down TqvList, a list of untyped pointers whose create, release and compare functions can be
 * supplied: growth, index checks, sorting, searching, queue and stack use, ownership and export.
 * Many tests store small integers directly as pointer values through P and read them back through
 * V, so no item memory is involved; TKeyed items and heap integers step in where identity or
 * release matters. AssertText turns a failed assertion into its bare message. gCompares and
 * gReleased outlive the single test, so a test has to reset them before it relies on what they
 * record.
 */
#include "base/qvExc.h"
#include "values/qvList.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

// The integer becomes the pointer value itself, so such an item must not be dereferenced or
// deleted. P(0) serves as a nil item.
void* P(std::intptr_t v) { return reinterpret_cast<void*>(v); }
std::intptr_t V(void* p) { return reinterpret_cast<std::intptr_t>(p); }

// Iterates over the items in use, so spare capacity does not show up in the result.
std::vector<std::intptr_t> Values(const TqvList& AList) {
  std::vector<std::intptr_t> r;
  for (void* p : AList) r.push_back(V(p));
  return r;
}

// Runs AFunc and returns the assertion text (without the file and line), or "" when none.
template <class F>
std::string AssertText(F AFunc) {
  try {
    AFunc();
  } catch (const EAssertionFailed& e) {
    const QString m = e.Message();
    // The location follows the text in brackets, so the cut is made at the last " (". When there
    // is none, lastIndexOf gives -1 and left returns the whole message.
    return m.left(m.lastIndexOf(QStringLiteral(" ("))).toStdString();
  }
  return {};
}

// Items that carry a key and an identity, compared by key only: shows order of equals.
struct TKeyed {
  int key;
  int id;
};
// Compares instead of subtracting, which could overflow for keys far apart. The id is ignored, so
// items with the same key count as equal.
int KeyedCmp(void* a, void* b) {
  const int x = static_cast<TKeyed*>(a)->key;
  const int y = static_cast<TKeyed*>(b)->key;
  return x < y ? -1 : (x > y ? 1 : 0);
}

int gCompares = 0;
// Counts the call and leaves the answer to the default compare function, so the resulting order is
// the usual one.
int CountingCmp(void* a, void* b) {
  ++gCompares;
  return TqvList::SmpCmprFunc(a, b);
}

// Owned test items: integers on the heap, the releases recorded.
std::vector<int> gReleased;
TqvList OwningIntList() {
  // The functions create an item from one argument, release it and compare two; the final true
  // makes the list own its items. The release function records the value before the delete, as it
  // cannot be read afterwards.
  return TqvList([](const TVarRecs& d) -> void* { return new int(static_cast<int>(d.at(0).VInt)); },
                 [](void* p) {
                   gReleased.push_back(*static_cast<int*>(p));
                   delete static_cast<int*>(p);
                 },
                 [](void* a, void* b) { return *static_cast<int*>(a) - *static_cast<int*>(b); }, true);
}

}  // namespace

TEST(qvList, CapacityGrowsBy8UpTo128ThenBy32) {
  TqvList list;
  std::vector<std::pair<int, int>> steps;  // (count before the insert, capacity after it)
  int before = list.Capacity();
  for (int i = 0; i < 200; ++i) {
    list.Add(P(i));
    if (list.Capacity() != before) steps.emplace_back(i, list.Capacity());
    before = list.Capacity();
  }
  EXPECT_EQ(steps[0], std::make_pair(0, 8));
  EXPECT_EQ(steps[1], std::make_pair(8, 16));       // the 9th item
  // Sixteen steps of 8, entries 0 to 15, lead up to 128.
  EXPECT_EQ(steps[15], std::make_pair(120, 128));
  EXPECT_EQ(steps[16], std::make_pair(128, 136));   // the 129th item
  // The step depends on the capacity before growing: 128 still grows by 8 to 136, and 136 is the
  // first to grow by 32, to 168.
  EXPECT_EQ(steps[17], std::make_pair(136, 168));   // the 137th item
  EXPECT_EQ(steps[18], std::make_pair(168, 200));

  TqvList empty;
  empty.SetCapacity(5);
  // A requested capacity is rounded up to a multiple of 8, so 5 becomes 8.
  EXPECT_EQ(empty.Capacity(), 8);
  auto three = TqvList::IntList({1, 2, 3});
  EXPECT_EQ(AssertText([&] { three->SetCapacity(0); }), "Invalid NewCapacity: 0");
  EXPECT_EQ(three->Count(), 3);
  EXPECT_EQ(AssertText([&] { three->SetCapacity(TqvList::MaxCapacity + 1); }),
            "Invalid NewCapacity: 134217721");
  EXPECT_EQ(AssertText([&] { three->SetCount(-1); }), "Error NewCount: -1");
  three->SetCount(10);
  EXPECT_EQ(three->Count(), 10);
  // Slots gained by raising the count hold nil; lowering it to 2 further down cuts the tail and
  // keeps the first two items.
  EXPECT_EQ(three->GetItem(9), nullptr);
  three->SetCount(2);
  EXPECT_EQ(Values(*three), (std::vector<std::intptr_t>{1, 2}));
}

TEST(qvList, MisuseRaisesAssertionsAndChangesNothing) {
  auto list = TqvList::IntList({5, 6});
  TqvList empty;
  // The text names the offending index. For the two items in list the valid indexes are 0 and 1,
  // so Move refuses 2, while Insert also accepts the end position and first refuses 3. The stack
  // calls look at the last item, which is index -1 in an empty list.
  const struct {
    const char* what;
    std::function<void()> call;
    std::string text;
  } cases[] = {
      {"GetItem", [&] { list->GetItem(2); }, "Index Out of Range: 2"},
      {"PutItem", [&] { list->PutItem(-1, nullptr); }, "Index Out of Range: -1"},
      {"Insert", [&] { list->Insert(3, nullptr); }, "Index Out of Range: 3"},
      {"Move", [&] { list->Move(0, 2); }, "Index Out of Range: 2"},
      {"Exchange", [&] { list->Exchange(0, 7); }, "Index Out of Range: 7"},
      {"ExtractRange", [&] { list->ExtractRange(1, 2); }, "Index Out of Range: 2"},
      {"DeleteRange", [&] { list->DeleteRange(-1, 1); }, "Index Out of Range: -1"},
      {"First", [&] { empty.First(); }, "Index Out of Range: 0"},
      {"Max", [&] { empty.Max(); }, "Index Out of Range: 0"},
      {"PeekQueue", [&] { empty.PeekQueue(); }, "Index Out of Range: 0"},
      {"Dequeue", [&] { empty.Dequeue(); }, "Index Out of Range: 0"},
      {"PeekStack", [&] { empty.PeekStack(); }, "Index Out of Range: -1"},
      {"Pop", [&] { empty.Pop(); }, "Index Out of Range: -1"},
      {"DeleteLast", [&] { empty.DeleteLast(); }, "Index Out of Range: -1"},
      {"Attach", [&] { list->AttachItemArray(std::vector<void*>(4), 5); }, "Error NewCount: 5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AssertText(c.call), c.text) << c.what;
    // Checked after each case, so a call that altered the list before raising is reported under
    // its own name.
    EXPECT_EQ(Values(*list), (std::vector<std::intptr_t>{5, 6})) << c.what;
  }
  // The message carries where the check is.
  try {
    list->GetItem(9);
  } catch (const EAssertionFailed& e) {
    EXPECT_TRUE(e.Message().contains(QStringLiteral("qvList.cpp, line "))) << e.Message().toStdString();
  }
}

TEST(qvList, DefaultCompareUsesTheWholePointer) {
  if constexpr (sizeof(void*) == 8) {
    // Bit 40 lies outside the low 32 bits, so hi + 1 and 1 would look equal to a comparison that
    // cut the pointers down to 32 bits.
    const std::intptr_t hi = std::intptr_t{1} << 40;
    EXPECT_NE(TqvList::SmpCmprFunc(P(hi + 1), P(1)), 0);
    auto list = TqvList::IntList({hi + 1});
    EXPECT_EQ(list->IndexOf(P(1)), -1);
  }
  // P(-1) has all bits set and is the largest address when unsigned; a signed comparison would put
  // it before 1.
  EXPECT_LT(TqvList::SmpCmprFunc(P(1), P(-1)), 0);  // unsigned order
}

TEST(qvList, SortOnBoundarySizes) {
  // The fixed seed gives the same values on each run, so a failure can be repeated.
  std::mt19937 rng(42);
  // Covers the empty and single-item lists and both sides of the change from straight insertion at
  // 16 to the partition at 17.
  for (const int n : {0, 1, 2, 16, 17, 100, 10000}) {
    std::vector<std::intptr_t> values(static_cast<std::size_t>(n));
    for (auto& v : values) v = static_cast<std::intptr_t>(rng() % 50);  // many equal keys
    auto list = TqvList::IntList(values);
    // Starts from a known hint, so the check after Sort(false) shows that the hint was left alone.
    list->SortHint = shUnknown;
    list->Sort(false);
    std::sort(values.begin(), values.end());
    EXPECT_EQ(Values(*list), values) << n;
    EXPECT_EQ(list->SortHint, shUnknown) << n;  // ASetSortHint false leaves the hint
    // Called with true, IsSorted also stores its finding in SortHint, which the next line relies
    // on.
    EXPECT_TRUE(list->IsSorted(true));
    EXPECT_EQ(list->SortHint, shIsSorted);
  }
  // Descending, and already sorted, inputs of a size that needs the partition.
  for (const bool descending : {false, true}) {
    std::vector<std::intptr_t> values(10000);
    for (int i = 0; i < 10000; ++i) values[static_cast<std::size_t>(i)] = descending ? 10000 - i : i;
    auto list = TqvList::IntList(values);
    list->Sort();
    EXPECT_TRUE(list->IsSorted());
  }
}

// Compare functions that are no strict order: the sort must stay inside the list
// (AddressSanitizer reports a read before or after it) and keep the same items.
int AlwaysAfter(void*, void*) { return 1; }
int AlwaysBefore(void*, void*) { return -1; }
// Among the values 1 to n, even items claim to come after everything and odd ones before
// everything, even compared with themselves.
int ByParity(void* A, void*) { return (V(A) % 2 == 0) ? 1 : -1; }  // ignores B

TEST(qvList, SortStaysInsideTheListWhateverTheCompareFunctionAnswers) {
  for (const TItemCompFunc cmp : {&AlwaysAfter, &AlwaysBefore, &ByParity}) {
    // All sizes are above 16, so the partition runs and not just straight insertion.
    for (const int n : {17, 40, 1000}) {
      std::vector<std::intptr_t> values(static_cast<std::size_t>(n));
      for (int i = 0; i < n; ++i) values[static_cast<std::size_t>(i)] = i + 1;
      auto list = TqvList::IntList(values);
      list->ItemCompFunc = cmp;
      list->Sort();
      std::vector<std::intptr_t> got = Values(*list);
      // With such compare functions the final order means nothing. The values are distinct, so
      // sorting a copy and comparing it shows whether an item was lost or duplicated.
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, values) << n;
    }
  }
  // The container comparison never answers negative: sorting by it is refused, and
  // the list stays as it was.
  auto objs = TqvList::GenObjList();
  objs->Add({"N", 2});
  objs->Add({"N", 1});
  EXPECT_EQ(AssertText([&] { objs->Sort(); }), "Sort needs an ordering compare function, not GenObjCmprFunc");
  auto ints = TqvList::IntList({2, 1});
  EXPECT_EQ(AssertText([&] { ints->SortEx(&TqvList::GenObjCmprFunc); }),
            "Sort needs an ordering compare function, not GenObjCmprFunc");
  // The refused function must not stay behind as the list's own compare function.
  EXPECT_EQ(ints->ItemCompFunc, &TqvList::SmpCmprFunc);
}

TEST(qvList, SixteenItemsUseStraightInsertionSeventeenThePartition) {
  // Straight insertion of sorted input compares each neighbour pair once; the
  // partition of 17 items needs more than that.
  for (const auto& [n, expected] : {std::pair{16, 15}, std::pair{17, -1}}) {
    std::vector<std::intptr_t> values(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) values[static_cast<std::size_t>(i)] = i;
    auto list = TqvList::IntList(values);
    list->ItemCompFunc = &CountingCmp;
    gCompares = 0;
    list->Sort();
    // The -1 marks the case for which only a lower bound is known: more than n - 1 comparisons.
    if (expected >= 0)
      EXPECT_EQ(gCompares, expected);
    else
      EXPECT_GT(gCompares, n - 1);
    EXPECT_EQ(Values(*list), values);
  }
  // Straight insertion keeps equal items in their order (16 items); the quicksort may not.
  std::vector<TKeyed> items(16);
  // Keys alternate between 0 and 1 while id keeps the original position, so a stable sort gives
  // the even ids and then the odd ones, both rising.
  for (int i = 0; i < 16; ++i) items[static_cast<std::size_t>(i)] = {i % 2, i};
  // Without create and release functions the list only borrows the addresses of the vector's
  // elements, so the vector must not be resized while the list is in use.
  TqvList keyed(nullptr, nullptr, &KeyedCmp);
  for (auto& k : items) keyed.Add(&k);
  keyed.Sort();
  std::vector<int> ids;
  for (void* p : keyed) ids.push_back(static_cast<TKeyed*>(p)->id);
  EXPECT_EQ(ids, (std::vector<int>{0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15}));
}

TEST(qvList, SortedAddAndBinarySearch) {
  auto list = TqvList::IntList({3, 5, 7});
  list->Sort(true);
  // On a list marked as sorted, Add inserts at the place the order demands and returns it: 6 goes
  // between 5 and 7, index 2.
  EXPECT_EQ(list->Add(P(6)), 2);
  EXPECT_EQ(Values(*list), (std::vector<std::intptr_t>{3, 5, 6, 7}));
  list->Delete(P(6), false);

  // No search gives -9, so the checks below prove that ins was written.
  int ins = -9;
  EXPECT_EQ(list->IndexOf(P(4), false, &ins), -1);
  // For a missing item ins is where it would have to be inserted: 4 belongs before 5, at index 1.
  // For a hit it equals the index found.
  EXPECT_EQ(ins, 1);
  EXPECT_EQ(list->IndexOf(P(9), false, &ins), -1);
  EXPECT_EQ(ins, 3);
  EXPECT_EQ(list->IndexOf(P(7), false, &ins), 2);
  EXPECT_EQ(ins, 2);
  EXPECT_EQ(list->IndexOf(P(1), false, &ins), -1);
  EXPECT_EQ(ins, 0);

  TqvList empty;
  // The hint may be set by hand here because an empty list is in order; items added later are then
  // placed by key.
  empty.SortHint = shIsSorted;
  EXPECT_EQ(empty.IndexOf(P(4), false, &ins), -1);
  EXPECT_EQ(ins, 0);

  auto plain = TqvList::IntList({9, 1, 5});
  EXPECT_EQ(plain->IndexOf(P(4), false, &ins), -1);
  EXPECT_EQ(ins, 3);  // unsorted: Count

  // Duplicates are kept: an equal item goes in front of the equal item the search met.
  TKeyed a{5, 1}, b{5, 2}, c{1, 3};
  TqvList keyed(nullptr, nullptr, &KeyedCmp);
  keyed.SortHint = shIsSorted;
  keyed.Add(&a);
  keyed.Add(&c);
  // The list holds c and a, with keys 1 and 5. The new item b ties with a, takes index 1 and
  // pushes a to 2.
  EXPECT_EQ(keyed.Add(&b), 1);
  EXPECT_EQ(keyed.GetItem(1), &b);
  EXPECT_EQ(keyed.GetItem(2), &a);

  // Searching by reference finds the very item even though the list is sorted by key.
  EXPECT_EQ(keyed.IndexOf(&a, true), 2);
  TKeyed twin{5, 9};
  EXPECT_EQ(keyed.IndexOf(&twin, true), -1);
  // By key, twin equals both items at 1 and 2, and the search may meet either, so only the lower
  // bound is checked.
  EXPECT_GE(keyed.IndexOf(&twin, false), 1);

  // AddRange on a sorted list keeps it sorted.
  std::vector<void*> more{P(4), P(8), P(0)};
  list->AddRange(more);
  EXPECT_EQ(Values(*list), (std::vector<std::intptr_t>{0, 3, 4, 5, 7, 8}));
  EXPECT_EQ(list->SortHint, shIsSorted);
  // Starting at index 1, the source has just 2 and 6 left although 5 items are asked for; both go
  // to their sorted places.
  list->AddRange(*TqvList::IntList({1, 2, 6}), 1, 5);  // count cut to what the source has
  EXPECT_EQ(Values(*list), (std::vector<std::intptr_t>{0, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(qvList, MinAndMaxPickTheEarliestLeastAndTheLatestGreatest) {
  TKeyed two{2, 0}, one{1, 1}, one2{1, 2};
  TqvList list(nullptr, nullptr, &KeyedCmp);
  for (auto* k : {&two, &one, &one2}) list.Add(k);
  // The keys of one and one2 tie, so only the address shows which of them was returned. The same
  // holds for three and three2 below.
  EXPECT_EQ(list.Min(), &one);
  TKeyed three{3, 0}, three2{3, 1}, low{1, 2};
  TqvList list2(nullptr, nullptr, &KeyedCmp);
  for (auto* k : {&three, &three2, &low}) list2.Add(k);
  EXPECT_EQ(list2.Max(), &three2);
}

TEST(qvList, QueueAndStackOrder) {
  TqvList list;
  for (int i = 1; i <= 3; ++i) list.Enqueue(P(i));
  EXPECT_EQ(V(list.PeekQueue()), 1);
  EXPECT_EQ(V(list.Dequeue()), 1);
  EXPECT_EQ(V(list.Dequeue()), 2);
  // Only 3 is left after two calls of Dequeue, which takes from the front. Push adds at the end
  // and Pop takes from there, hence 4 and then 3.
  list.Push(P(4));
  EXPECT_EQ(V(list.PeekStack()), 4);
  EXPECT_EQ(V(list.Pop()), 4);
  EXPECT_EQ(V(list.Pop()), 3);
  EXPECT_TRUE(list.IsEmpty());

  list.Add(P(1));
  list.Sort(true);
  // Both calls put the item at the end, which could break the order a sorted list promises, so
  // they are refused while the hint says sorted.
  EXPECT_EQ(AssertText([&] { list.Enqueue(P(2)); }), "Invalid Status");
  EXPECT_EQ(AssertText([&] { list.Push(P(2)); }), "Invalid Status");
  EXPECT_EQ(list.Count(), 1);
  // Passing shUnknown withdraws the sorted hint, which makes Enqueue usable again; a single item
  // has no order to reverse.
  list.Reverse(shUnknown);
  list.Enqueue(P(2));
  EXPECT_EQ(Values(list), (std::vector<std::intptr_t>{1, 2}));
}

TEST(qvList, ExtractHandsBackDeleteReleases) {
  gReleased.clear();
  {
    TqvList list = OwningIntList();
    list.AddMulti({10, 20, 30, 40});
    // Extract hands the item over without releasing it, so it never reaches gReleased and the test
    // has to delete it.
    void* extracted = list.Extract(1);
    EXPECT_EQ(*static_cast<int*>(extracted), 20);
    delete static_cast<int*>(extracted);
    list.Delete(0);
    EXPECT_EQ(gReleased, std::vector<int>{10});
    EXPECT_TRUE(list.Delete(TVarRecs{40}));  // by a probe: the probe is released too
    EXPECT_EQ(gReleased, (std::vector<int>{10, 40, 40}));
    EXPECT_FALSE(list.Delete(TVarRecs{99}));
    EXPECT_EQ(list.Count(), 1);
    void* found = nullptr;
    EXPECT_TRUE(list.FindItem(TVarRecs{30}, found));
    EXPECT_EQ(*static_cast<int*>(found), 30);
    // Forgets the releases so far, so that only those made by the destructor are recorded.
    gReleased.clear();
  }
  EXPECT_EQ(gReleased, std::vector<int>{30});  // an owning list releases what remains

  // Delete of an item whose equal slot holds nil removes the slot and says False.
  TqvList list;
  list.Add(nullptr);
  list.Add(P(7));
  EXPECT_FALSE(list.Delete(nullptr, true));
  EXPECT_EQ(Values(list), std::vector<std::intptr_t>{7});
}

TEST(qvList, SlimmingAndPack) {
  // Keeping 2 of the items 1 to 5 releases 3, 4, 5 from the tail or 1, 2, 3 from the head, in list
  // order. A number above the count, such as 7, releases nothing.
  const struct {
    int remain;
    bool atTail;
    std::vector<int> released;
    std::vector<int> left;
  } cases[] = {
      {2, true, {3, 4, 5}, {1, 2}},
      {2, false, {1, 2, 3}, {4, 5}},
      {7, true, {}, {1, 2, 3, 4, 5}},
  };
  for (const auto& c : cases) {
    gReleased.clear();
    TqvList list = OwningIntList();
    list.AddMulti({1, 2, 3, 4, 5});
    list.Slimming(c.remain, true, c.atTail);
    // Has to be checked while the list is alive, because its destructor adds the remaining items
    // to gReleased.
    EXPECT_EQ(gReleased, c.released);
    std::vector<int> left;
    for (void* p : list) left.push_back(*static_cast<int*>(p));
    EXPECT_EQ(left, c.left);
  }
  TqvList list;
  for (std::intptr_t v : {0, 1, 0, 2}) list.Add(P(v));
  // Both P(0) items are nil and go; the others keep their order.
  list.Pack();
  EXPECT_EQ(Values(list), (std::vector<std::intptr_t>{1, 2}));
  EXPECT_EQ(list.Capacity(), 8);
}

TEST(qvList, MoveExchangeReverse) {
  auto list = TqvList::IntList({0, 1, 2, 3, 4});
  // The target is the index the item has afterwards: without 0 the list is 1, 2, 3, 4, and index 3
  // lies before 4.
  list->Move(0, 3);
  EXPECT_EQ(Values(*list), (std::vector<std::intptr_t>{1, 2, 3, 0, 4}));
  list->Move(4, 1);
  EXPECT_EQ(Values(*list), (std::vector<std::intptr_t>{1, 4, 2, 3, 0}));
  list->Exchange(0, 4);
  EXPECT_EQ(Values(*list), (std::vector<std::intptr_t>{0, 4, 2, 3, 1}));
  list->Reverse(shUnknown);
  EXPECT_EQ(Values(*list), (std::vector<std::intptr_t>{1, 3, 2, 4, 0}));
  // An index equal to the count is valid for Insert and appends.
  list->Insert(5, P(9));
  list->Insert(0, P(8));
  EXPECT_EQ(Values(*list), (std::vector<std::intptr_t>{8, 1, 3, 2, 4, 0, 9}));
}

TEST(qvList, SearchByPredicateIterateAndEnumerate) {
  auto list = TqvList::IntList({4, 7, 10, 13});
  auto odd = [](void* p, void*) { return V(p) % 2 != 0; };
  int index = -1;
  EXPECT_TRUE(list->Contains(odd, nullptr, &index));
  // The first match in list order wins: 7 at index 1, not 13 at index 3.
  EXPECT_EQ(index, 1);
  void* item = nullptr;
  EXPECT_FALSE(list->FindItem([](void* p, void*) { return V(p) > 20; }, nullptr, item));
  EXPECT_EQ(item, nullptr);

  std::vector<std::intptr_t> seen;
  // A walk that is not stopped returns nullptr and leaves the index untouched, which the -5 makes
  // visible.
  index = -5;
  EXPECT_EQ(list->Iterate([&](void* p, void*, bool&) { seen.push_back(V(p)); }, nullptr, true, &index),
            nullptr);
  EXPECT_EQ(seen, (std::vector<std::intptr_t>{13, 10, 7, 4}));
  EXPECT_EQ(index, -5);
  // Setting stop ends the walk; Iterate then returns the item it stopped at and stores its index.
  EXPECT_EQ(V(list->Iterate([](void* p, void*, bool& stop) { stop = V(p) == 10; }, nullptr, false, &index)),
            10);
  EXPECT_EQ(index, 2);

  std::vector<std::intptr_t> enumerated;
  for (auto e = list->GetEnumerator(); e.MoveNext();) enumerated.push_back(V(e.GetCurrent()));
  EXPECT_EQ(enumerated, (std::vector<std::intptr_t>{4, 7, 10, 13}));
  TLiteListEnumerator none;
  // An enumerator without a list is valid and simply yields nothing.
  none.Initialize(nullptr);
  EXPECT_FALSE(none.MoveNext());

  EXPECT_EQ(list->ToArray(1, 2), (std::vector<void*>{P(7), P(10)}));
  // Without a count the copy runs to the end of the list.
  EXPECT_EQ(list->ToArray(2), (std::vector<void*>{P(10), P(13)}));
}

TEST(qvList, TextExportIsUtf8WithBomAndCrLf) {
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("items.txt"));
  auto list = TqvList::IntList({1, 2});
  // True writes the items in reverse order, so the line for 2 comes first.
  list->ToTextFile([](void* p) { return QStringLiteral("n\u00e9%1").arg(V(p)); }, file, true);
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // The literals are split after \xA9 because a hex escape takes in all hex digits that follow,
  // and the 2 would become part of it. The last line ends in CR LF as well.
  EXPECT_EQ(f.readAll(), QByteArray("\xEF\xBB\xBFn\xC3\xA9" "2\r\nn\xC3\xA9" "1\r\n"));
  QStringList strings;
  list->ToStrings([](void* p) { return QString::number(V(p)); }, strings);
  EXPECT_EQ(strings, (QStringList{QStringLiteral("1"), QStringLiteral("2")}));
}

TEST(qvList, AttachAndDetachItemArrays) {
  auto list = TqvList::IntList({1, 2, 3});
  std::vector<void*> detached = list->DetachItemArray();
  // The detached array has the full capacity of 8, not just the three items, so the count 3 must
  // be given when it is attached again.
  EXPECT_EQ(detached.size(), 8u);
  EXPECT_EQ(list->Count(), 0);
  EXPECT_EQ(list->Capacity(), 0);

  std::vector<void*> old;
  list->AttachItemArray({P(7), P(8), P(9)}, 2);
  EXPECT_EQ(Values(*list), (std::vector<std::intptr_t>{7, 8}));
  // An attached array sets the capacity to its own size, without rounding; the third element is
  // spare room behind the two items in use.
  EXPECT_EQ(list->Capacity(), 3);
  list->AttachItemArray(detached, 3, &old);
  EXPECT_EQ(Values(*list), (std::vector<std::intptr_t>{1, 2, 3}));
  // The replaced array comes back whole, including the element beyond the count of 2.
  EXPECT_EQ(old.size(), 3u);
  list->AttachItemArray({P(5)});  // -1: the whole array
  EXPECT_EQ(Values(*list), std::vector<std::intptr_t>{5});
  list->Add(P(6));  // a full attached array grows as usual
  EXPECT_EQ(list->Capacity(), 16);  // 1 + 8, rounded up to a multiple of 8
  EXPECT_EQ(AssertText([&] { list->AttachItemArray({P(1)}, -2); }), "Error NewCount: -2");

  gReleased.clear();
  TqvList owning = OwningIntList();
  owning.AddMulti({1});
  // The list takes over the new integer too, and releases it when it is destroyed, after the check
  // below.
  owning.AttachItemArray({new int(2)});
  EXPECT_EQ(gReleased, std::vector<int>{1});  // cleared with release: the list owns its items
}
