/*
 * Holds untyped pointers in one array and leaves making, freeing and comparing items to callbacks.
 * The first FCount slots are the items; the slots after them are spare capacity. Calls that take
 * item data build an item with the constructor callback, then add it to the list or use it as a
 * search probe and free it. While SortHint says sorted, Add and searches by ItemCompFunc use
 * binary search, Min and Max read the ends, and the queue and stack calls refuse to append.
 * Extracting hands a pointer back to the caller, while deleting also releases it.
 */
#include "values/qvList.h"

#include "base/qvExc.h"
#include "base/qvSysUtils.h"
#include "values/qvDynVars.h"

#include <QFile>

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

[[noreturn]] void IndexOutOfRange(int AIndex,
                                  std::source_location ALoc = std::source_location::current()) {
  qvExc::AssertFailed(QStringLiteral("Index Out of Range: ") + QString::number(AIndex), ALoc);
}

}  // namespace

// ---------------------------------------------------------------------------
// TLiteListEnumerator

bool TLiteListEnumerator::MoveNext() {
  if (!FList) return false;
  // The count is read again on each call. At the end the index stays on the last item: with 3
  // items it stops at 2 and further calls return false.
  const bool result = FIndex < FList->Count() - 1;
  if (result) ++FIndex;
  return result;
}

// Needs a list and a valid index, so call it only after MoveNext has returned true.
void* TLiteListEnumerator::GetCurrent() const { return FList->GetItem(FIndex); }

// ---------------------------------------------------------------------------
// Construction and callbacks

TqvList::TqvList(TItemConstructor AItemConstructor, TItemDestructor AItemDestructor,
                 TItemCompFunc AItemCompFunc, bool AOwnItem)
    : ItemConstructor(std::move(AItemConstructor)),
      ItemDestructor(std::move(AItemDestructor)),
      ItemCompFunc(AItemCompFunc ? AItemCompFunc : &TqvList::SmpCmprFunc),
      OwnItem(AOwnItem) {}

TqvList::~TqvList() {
  try {
    // With OwnItem false the pointers are dropped and the items stay with whoever made them.
    Clear(OwnItem);
  } catch (...) {
    // A destructor never throws; an item destructor that failed loses the rest.
  }
}

int TqvList::SmpCmprFunc(void* Item1, void* Item2) {
  // Whole pointer-sized values: the low 32 bits alone would call different items equal.
  const auto a = reinterpret_cast<std::uintptr_t>(Item1);
  const auto b = reinterpret_cast<std::uintptr_t>(Item2);
  return a < b ? -1 : (a > b ? 1 : 0);
}

// The numbers are stored in the pointer slots themselves. Nothing is allocated per item, so the
// list has no destructor callback and does not own its items.
std::unique_ptr<TqvList> TqvList::IntList(const std::vector<std::intptr_t>& Items) {
  auto list = std::make_unique<TqvList>(TItemConstructor{}, TItemDestructor{}, &TqvList::SmpCmprFunc,
                                        false);
  // Reserving once spares the repeated reallocation that growing by small steps would cost.
  list->SetCapacity(static_cast<int>(std::min<std::size_t>(Items.size(), MaxCapacity)));
  for (const std::intptr_t v : Items) list->Add(reinterpret_cast<void*>(v));
  return list;
}

// Each item is a TVariant on the heap that the list owns and frees through VarItemDestructor.
std::unique_ptr<TqvList> TqvList::VarList(const TVarRecs& Items) {
  auto list = std::make_unique<TqvList>(&TqvList::VarItemConstructor, &TqvList::VarItemDestructor,
                                        &TqvList::VarItemCompFunc, true);
  for (const TVarRec& item : Items) list->Add(new TVariant(TVH::FrVarRec(item)));
  return list;
}

// A caller's own constructor must return a TDynVarsEh allocated with new, because the destructor
// callback and the default compare cast the item to that type.
std::unique_ptr<TqvList> TqvList::GenObjList(TItemConstructor AItemConstructor, TItemCompFunc AItemCompFunc) {
  return std::make_unique<TqvList>(
      AItemConstructor ? std::move(AItemConstructor) : TItemConstructor(&TqvList::GenObjItemConstructor),
      &TqvList::ObjItemDestructor, AItemCompFunc ? AItemCompFunc : &TqvList::GenObjCmprFunc, true);
}

void* TqvList::VarItemConstructor(const TVarRecs& AItemData) {
  // Only the first record is used; empty data makes an Empty variant.
  return new TVariant(AItemData.empty() ? TVariant() : TVH::FrVarRec(AItemData.front()));
}

void TqvList::VarItemDestructor(void* AItem) { delete static_cast<TVariant*>(AItem); }

int TqvList::VarItemCompFunc(void* Item1, void* Item2) {
  const TVariant& a = *static_cast<const TVariant*>(Item1);
  const TVariant& b = *static_cast<const TVariant*>(Item2);
  // The relation codes are turned into the negative, zero or positive answer that sorting and
  // searching expect.
  switch (TVariant::Compare(a, b)) {
    case vrEqual: return 0;
    case vrLessThan: return -1;
    case vrGreaterThan: return 1;
    case vrNotEqual: break;
  }
  // Values that cannot be ordered (Empty or Null against a value, arrays, references):
  // their texts, ordinally.
  return QString::compare(a.AsString(), b.AsString(), Qt::CaseSensitive);
}

void TqvList::ObjItemDestructor(void* AItem) { delete static_cast<TDynVarsEh*>(AItem); }

// The release hands the new container to the list, which later frees it through ObjItemDestructor.
// Objects among the values are not taken over.
void* TqvList::GenObjItemConstructor(const TVarRecs& NameValuePairs) {
  return qvDynVars::ValueOf(NameValuePairs, false).release();
}

// Compares the variables that both items have, in the order of the first. Two items without a
// common name raise EVerifyException instead of giving an answer.
int TqvList::GenObjCmprFunc(void* Item1, void* Item2) {
  return qvDynVars::CompareTo(*static_cast<const TDynVarsEh*>(Item1), *static_cast<const TDynVarsEh*>(Item2));
}

// ---------------------------------------------------------------------------
// Dynamic-property bag

TDynVarsEh& TqvList::DynProps() {
  // The bag is made on first use, so a list that never needs properties carries just a null
  // pointer. Reading a property creates it as well.
  if (!FDynProps) FDynProps = std::make_unique<TDynVarsEh>();
  return *FDynProps;
}

TVariant TqvList::GetDVV(const QString& AVarName) { return DynProps().GetValue(AVarName); }

void TqvList::SetDVV(const QString& AVarName, const TVariant& ANewValue) { DynProps().SetValue(AVarName, ANewValue); }

TVariant TqvList::AxItemFV(int AIndex, const QString& AVarName, const TVariant& ANewValue) {
  return AxItemFV(GetItem(AIndex), AVarName, ANewValue);
}

// One call both reads and writes: an Empty ANewValue returns the current value, any other value is
// stored and Empty is returned. A variable therefore cannot be set to Empty this way. The item
// must be a TDynVarsEh.
TVariant TqvList::AxItemFV(void* AItem, const QString& AVarName, const TVariant& ANewValue) {
  auto* vars = static_cast<TDynVarsEh*>(AItem);
  if (ANewValue.IsEmpty()) return vars->GetValue(AVarName);
  vars->SetValue(AVarName, ANewValue);
  return TVariant();
}

// ---------------------------------------------------------------------------
// Helpers

void TqvList::CheckIndex(int AIndex) const {
  if (AIndex < 0 || AIndex >= FCount) [[unlikely]] IndexOutOfRange(AIndex);
}

void TqvList::Grow() {
  // Adds 8 slots up to a capacity of 128 and 32 above it: 128 becomes 136, then 168.
  SetCapacity(FCapacity <= 128 ? FCapacity + 8 : FCapacity + 32);
}

void TqvList::ReleaseItem(void* AItem) const {
  // A list without an item destructor (integer lists) has nothing to release.
  if (AItem && ItemDestructor) ItemDestructor(AItem);
}

void* TqvList::MakeItem(const TVarRecs& AItemData) const {
  // A list without an item constructor, such as one from IntList, can be used only through the
  // calls that take pointers.
  qvExc::Assert(static_cast<bool>(ItemConstructor), QStringLiteral("No ItemConstructor"));
  return ItemConstructor(AItemData);
}

// Queue and stack calls append at the end, which would break the order that binary search relies
// on.
void TqvList::CheckNotSorted() const {
  qvExc::Assert(SortHint != shIsSorted, QStringLiteral("Invalid Status"));
}

// Closes the gap and clears the freed slots without releasing the items. With 5 items, removing 2
// at index 1 moves items 3 and 4 to slots 1 and 2, then clears slots 3 and 4. The caller must have
// checked the range.
void TqvList::RemoveRun(int AIndex, int ACount) {
  void** data = FItems.data();
  std::memmove(data + AIndex, data + AIndex + ACount,
               sizeof(void*) * static_cast<std::size_t>(FCount - AIndex - ACount));
  FCount -= ACount;
  std::fill(data + FCount, data + FCount + ACount, nullptr);
}

// ---------------------------------------------------------------------------
// Access

void* TqvList::GetItem(int Index) const {
  CheckIndex(Index);
  return FItems[static_cast<std::size_t>(Index)];
}

// The old pointer is overwritten without being released, so fetch it first if it must be freed.
// The sort hint does not change, so in a sorted list the new item has to fit its place.
void TqvList::PutItem(int Index, void* AItem) {
  CheckIndex(Index);
  FItems[static_cast<std::size_t>(Index)] = AItem;
}

void TqvList::SetCount(int Value) {
  if (Value < 0 || Value > MaxCount) [[unlikely]]
    qvExc::AssertFailed(QStringLiteral("Error NewCount: ") + QString::number(Value));
  if (Value > FCapacity) SetCapacity(Value);
  // Growing clears the new slots, because an attached array may have left pointers beyond the
  // count. Shrinking drops the items past the new count without releasing them.
  if (Value > FCount)
    std::fill(FItems.begin() + FCount, FItems.begin() + Value, nullptr);
  else
    std::fill(FItems.begin() + Value, FItems.begin() + FCount, nullptr);
  FCount = Value;
}

void TqvList::SetCapacity(int Value) {
  // Rounds up to a multiple of 8, so 9 becomes 16 and 0 stays 0. The sum is done in 64 bits so
  // that a value near the int limit cannot overflow before the range check.
  const std::int64_t rounded = (static_cast<std::int64_t>(Value) + 7) & ~std::int64_t{7};
  if (rounded < FCount || rounded > MaxCapacity) [[unlikely]]
    qvExc::AssertFailed(QStringLiteral("Invalid NewCapacity: ") + QString::number(Value));
  FItems.resize(static_cast<std::size_t>(rounded), nullptr);
  FItems.shrink_to_fit();
  FCapacity = static_cast<int>(rounded);
}

void* TqvList::First() const {
  if (FCount == 0) IndexOutOfRange(0);
  return FItems[0];
}

void* TqvList::Last() const {
  if (FCount == 0) IndexOutOfRange(0);
  return FItems[static_cast<std::size_t>(FCount - 1)];
}

void* TqvList::Min() const {
  if (FCount == 0) IndexOutOfRange(0);
  if (SortHint == shIsSorted) return FItems[0];
  void* result = FItems[0];
  // Only a strictly smaller item replaces the result, so among equal items the one with the lowest
  // index is returned.
  for (int i = 1; i < FCount; ++i)
    if (ItemCompFunc(result, FItems[static_cast<std::size_t>(i)]) > 0) result = FItems[static_cast<std::size_t>(i)];
  return result;
}

void* TqvList::Max() const {
  if (FCount == 0) IndexOutOfRange(0);
  if (SortHint == shIsSorted) return FItems[static_cast<std::size_t>(FCount - 1)];
  void* result = FItems[static_cast<std::size_t>(FCount - 1)];
  // Scans from the end, so among equal items the one with the highest index is returned, matching
  // the sorted case.
  for (int i = FCount - 2; i >= 0; --i)
    if (ItemCompFunc(result, FItems[static_cast<std::size_t>(i)]) < 0) result = FItems[static_cast<std::size_t>(i)];
  return result;
}

// ---------------------------------------------------------------------------
// Adding

int TqvList::Add(void* AItem) {
  int pos = FCount;
  // The search fills pos even when the item is absent. When an equal item is found, the new one
  // goes in just before it.
  if (SortHint == shIsSorted) IndexOf(AItem, false, &pos);
  Insert(pos, AItem);
  return pos;
}

int TqvList::Add(const TVarRecs& AItemData) {
  void* item = MakeItem(AItemData);
  try {
    return Add(item);
  } catch (...) {
    ReleaseItem(item);  // the list never took it
    throw;
  }
}

void TqvList::AddMulti(const TVarRecs& Items) {
  // Each record becomes an item of its own. If one fails, the items added before it stay in the
  // list.
  for (const TVarRec& item : Items) Add(TVarRecs{item});
}

void TqvList::AddRange(const TqvList& ASrcList, int AFromIndex, int ACount) {
  // ToArray makes a copy before this list grows, so a list can append its own items.
  AddRange(ASrcList.ToArray(AFromIndex, ACount));
}

void TqvList::AddRange(const std::vector<void*>& ASrcArray, int AFromIndex, int ACount) {
  const int srcCount = static_cast<int>(std::min<std::size_t>(ASrcArray.size(), MaxCount));
  // A start equal to the source count is allowed and adds nothing.
  if (AFromIndex < 0 || AFromIndex > srcCount) [[unlikely]] IndexOutOfRange(AFromIndex);
  int n = srcCount - AFromIndex;
  // A count of -1 takes everything from the start index on; other counts are limited to 0 through
  // what is left.
  if (ACount != -1) n = std::clamp(ACount, 0, n);
  if (n == 0) return;
  if (static_cast<std::int64_t>(FCount) + n > FCapacity) SetCapacity(FCount + n);
  std::copy_n(ASrcArray.begin() + AFromIndex, n, FItems.begin() + FCount);
  FCount += n;
  if (SortHint == shIsSorted) {
    // The appended block breaks the order, so the hint is withdrawn before sorting. If a compare
    // raises, the list is left marked as unsorted.
    SortHint = shUnknown;
    Sort(true);
  }
}

void TqvList::Insert(int APos, void* AItem) {
  if (APos < 0 || APos > FCount) [[unlikely]] IndexOutOfRange(APos);
  // Growing can move the array, so the data pointer must be fetched after it.
  if (FCount == FCapacity) Grow();
  void** data = FItems.data();
  std::memmove(data + APos + 1, data + APos, sizeof(void*) * static_cast<std::size_t>(FCount - APos));
  data[APos] = AItem;
  ++FCount;
}

void* TqvList::Insert(int APos, const TVarRecs& AItemData) {
  // The position is checked before the item is made, so a bad position creates nothing to clean
  // up.
  if (APos < 0 || APos > FCount) [[unlikely]] IndexOutOfRange(APos);
  void* item = MakeItem(AItemData);
  try {
    Insert(APos, item);
  } catch (...) {
    ReleaseItem(item);
    throw;
  }
  return item;
}

// ---------------------------------------------------------------------------
// Removing

void* TqvList::Extract(int AIndex) {
  // The list gives the item up without releasing it; freeing it is now the caller's task.
  CheckIndex(AIndex);
  void* item = FItems[static_cast<std::size_t>(AIndex)];
  RemoveRun(AIndex, 1);
  return item;
}

void* TqvList::Extract(void* AItem, bool ASmpCmpr) {
  const int index = IndexOf(AItem, ASmpCmpr);
  return index < 0 ? nullptr : Extract(index);
}

// The pointer returned is the list's own matching item, not the temporary one built from the data
// for the search.
void* TqvList::Extract(const TVarRecs& AItemData) {
  const int index = IndexOf(AItemData);
  return index < 0 ? nullptr : Extract(index);
}

void TqvList::ExtractRange(int AIndex, int ACount) {
  CheckIndex(AIndex);
  CheckIndex(AIndex + ACount - 1);
  RemoveRun(AIndex, ACount);
}

void TqvList::Delete(int AIndex) { ReleaseItem(Extract(AIndex)); }

// Releases the item found in the list, which under ItemCompFunc may be a different object that
// compares equal to AItem.
bool TqvList::Delete(void* AItem, bool ASmpCmpr) {
  void* item = Extract(AItem, ASmpCmpr);
  ReleaseItem(item);
  return item != nullptr;
}

bool TqvList::Delete(const TVarRecs& AItemData) {
  void* item = Extract(AItemData);
  ReleaseItem(item);
  return item != nullptr;
}

void TqvList::DeleteRange(int AIndex, int ACount) {
  CheckIndex(AIndex);
  CheckIndex(AIndex + ACount - 1);
  // Take the run out first, so that an item destructor that raises leaves no
  // released item behind in the list.
  std::vector<void*> run(FItems.begin() + AIndex, FItems.begin() + AIndex + ACount);
  RemoveRun(AIndex, ACount);
  for (void* item : run) ReleaseItem(item);
}

void TqvList::Slimming(int ARemain, bool AFreeItem, bool AtTail) {
  // A negative ARemain counts as 0. With 10 items and ARemain 3, n is 7: AtTail removes indexes 3
  // to 9 and keeps the first three, otherwise indexes 0 to 6 go and the last three stay.
  const int n = FCount - std::max(ARemain, 0);
  if (n <= 0) return;
  const int from = AtTail ? FCount - n : 0;
  if (AFreeItem)
    DeleteRange(from, n);
  else
    ExtractRange(from, n);
}

void TqvList::Clear(bool AFreeItem) {
  Slimming(0, AFreeItem);
  // This must follow the removal, because SetCapacity refuses a capacity below the count.
  SetCapacity(0);
}

void TqvList::Pack() {
  // Going backwards, a removal shifts only slots already visited, so none is skipped. The number 0
  // in an integer list is a null slot too and is removed.
  for (int i = FCount - 1; i >= 0; --i)
    if (!FItems[static_cast<std::size_t>(i)]) RemoveRun(i, 1);
  SetCapacity(FCount);
}

// ---------------------------------------------------------------------------
// Queue and stack

void TqvList::Enqueue(void* AItem) {
  CheckNotSorted();
  Insert(FCount, AItem);
}

void* TqvList::Enqueue(const TVarRecs& AItemData) {
  CheckNotSorted();
  return Insert(FCount, AItemData);
}

void* TqvList::PeekQueue() const {
  if (FCount == 0) IndexOutOfRange(0);
  // Items enter at the end, so the oldest one is at index 0.
  return FItems[0];
}

void TqvList::Push(void* AItem) { Enqueue(AItem); }

void* TqvList::Push(const TVarRecs& AItemData) { return Enqueue(AItemData); }

void* TqvList::PeekStack() const {
  // The top of the stack is at FCount - 1, hence the -1 reported for an empty list.
  if (FCount == 0) IndexOutOfRange(-1);
  return FItems[static_cast<std::size_t>(FCount - 1)];
}

// ---------------------------------------------------------------------------
// Search

int TqvList::IndexOf(void* AItem, bool ASmpCmpr, int* AInsPos) const {
  const TItemCompFunc cmp = ASmpCmpr ? &TqvList::SmpCmprFunc : ItemCompFunc;
  // A search by reference follows the sorted order only when the list is sorted by
  // reference too; otherwise a binary search would miss items that are present.
  if (SortHint == shIsSorted && cmp == ItemCompFunc) {
    // An empty list needs its own exit: the loop would not run, mid and r would stay 0, and the
    // insert position would come out as 1.
    if (FCount == 0) {
      if (AInsPos) *AInsPos = 0;
      return -1;
    }
    int lo = 0;
    int hi = FCount - 1;
    int mid = 0;
    int r = 0;
    while (lo <= hi) {
      // Adding as unsigned keeps lo + hi from overflowing int.
      mid = static_cast<int>((static_cast<unsigned>(lo) + static_cast<unsigned>(hi)) >> 1);
      r = cmp(AItem, FItems[static_cast<std::size_t>(mid)]);
      // Among several equal items this may be any one of them, not necessarily the first.
      if (r == 0) {
        if (AInsPos) *AInsPos = mid;
        return mid;
      }
      if (r < 0)
        hi = mid - 1;
      else
        lo = mid + 1;
    }
    // The last probe decides the side. Searching 25 in 10, 20, 30 probes index 1, then index 2,
    // where 25 is smaller, so the insert position is 2.
    if (AInsPos) *AInsPos = r < 0 ? mid : mid + 1;
    return -1;
  }
  for (int i = 0; i < FCount; ++i) {
    if (cmp(AItem, FItems[static_cast<std::size_t>(i)]) == 0) {
      if (AInsPos) *AInsPos = i;
      return i;
    }
  }
  // Without a sorted order to follow, the suggested position is the end.
  if (AInsPos) *AInsPos = FCount;
  return -1;
}

int TqvList::IndexOf(const TVarRecs& AItemData, int* AInsPos) const {
  // The probe exists just for the compare and is released on both paths, so the search leaves the
  // list's own items untouched.
  void* probe = MakeItem(AItemData);
  int index = -1;
  try {
    index = IndexOf(probe, false, AInsPos);
  } catch (...) {
    ReleaseItem(probe);
    throw;
  }
  ReleaseItem(probe);
  return index;
}

bool TqvList::Contains(void* AItem, bool ASmpCmpr, int* AIndexPtr) const {
  const int index = IndexOf(AItem, ASmpCmpr);
  // The index is written only on a match; otherwise the caller's variable keeps its value.
  if (index >= 0 && AIndexPtr) *AIndexPtr = index;
  return index >= 0;
}

bool TqvList::Contains(const TVarRecs& AItemData, int* AIndexPtr) const {
  const int index = IndexOf(AItemData);
  if (index >= 0 && AIndexPtr) *AIndexPtr = index;
  return index >= 0;
}

bool TqvList::Contains(const TItemPredicate& AItemPredicate, void* AUserData, int* AIndexPtr) const {
  for (int i = 0; i < FCount; ++i) {
    if (AItemPredicate(FItems[static_cast<std::size_t>(i)], AUserData)) {
      if (AIndexPtr) *AIndexPtr = i;
      return true;
    }
  }
  return false;
}

bool TqvList::FindItem(void* AItem, bool ASmpCmpr, void*& AOutItem) const {
  int index = -1;
  if (!Contains(AItem, ASmpCmpr, &index)) return false;
  // The list still holds the item, so the caller must not free it. AOutItem is left unchanged when
  // nothing is found.
  AOutItem = FItems[static_cast<std::size_t>(index)];
  return true;
}

bool TqvList::FindItem(const TVarRecs& AItemData, void*& AOutItem) const {
  int index = -1;
  if (!Contains(AItemData, &index)) return false;
  AOutItem = FItems[static_cast<std::size_t>(index)];
  return true;
}

bool TqvList::FindItem(const TItemPredicate& AItemPredicate, void* AUserData, void*& AOutItem) const {
  int index = -1;
  if (!Contains(AItemPredicate, AUserData, &index)) return false;
  AOutItem = FItems[static_cast<std::size_t>(index)];
  return true;
}

// ---------------------------------------------------------------------------
// Order

bool TqvList::IsSorted(bool ASetSortHint) {
  bool sorted = true;
  // Equal neighbours count as ordered, and the scan ends at the first pair out of order. A list of
  // 0 or 1 items is sorted.
  for (int i = 0; i + 1 < FCount && sorted; ++i)
    sorted = ItemCompFunc(FItems[static_cast<std::size_t>(i)], FItems[static_cast<std::size_t>(i + 1)]) <= 0;
  if (ASetSortHint) SortHint = sorted ? shIsSorted : shUnknown;
  return sorted;
}

// Quicksort in place with its own stack of pending ranges instead of recursion. Equal items may
// change their relative order.
void TqvList::Sort(bool ASetSortHint) {
  CheckOrdering(ItemCompFunc);
  void** a = FItems.data();
  const TItemCompFunc cmp = ItemCompFunc;
  struct TRange {
    int lo, hi;
  };
  TRange stack[31];
  int depth = 0;
  int lo = 0;
  int hi = FCount - 1;
  for (;;) {
    while (lo < hi) {
      // Ranges of up to 16 items end here, which also ensures that the partition step below has
      // enough slots for its three samples.
      if (hi - lo < 16) {
        // Short ranges: straight insertion.
        for (int i = lo + 1; i <= hi; ++i) {
          void* t = a[i];
          int j = i;
          while (j > lo && cmp(a[j - 1], t) > 0) {
            a[j] = a[j - 1];
            --j;
          }
          a[j] = t;
        }
        break;
      }
      std::swap(a[(lo + hi) / 2], a[hi - 1]);
      // Median of three. The scans below do not rely on the sentinels it leaves at lo
      // and hi: a compare function that is not a strict order (a callback that answers
      // positive both ways, say) would otherwise run them off the range.
      if (cmp(a[lo], a[hi - 1]) > 0) std::swap(a[lo], a[hi - 1]);
      if (cmp(a[lo], a[hi]) > 0) std::swap(a[lo], a[hi]);
      if (cmp(a[hi - 1], a[hi]) > 0) std::swap(a[hi - 1], a[hi]);
      // The three samples are now in order, with the median at hi - 1. Samples 9, 4 and 7 from lo,
      // the middle and hi end as 4 at lo, 7 at hi - 1 and 9 at hi, so 7 is the pivot.
      void* pivot = a[hi - 1];
      int i = lo + 1;
      int j = hi - 2;
      for (;;) {
        while (i < hi - 1 && cmp(a[i], pivot) < 0) ++i;
        while (j > lo && cmp(a[j], pivot) > 0) --j;
        // Both scans also stop on items equal to the pivot, and swapping those keeps the two sides
        // balanced when many items are equal.
        if (j >= i) {
          if (i != j) std::swap(a[i], a[j]);
          ++i;
          --j;
        }
        if (j < i) break;
      }
      // The scans have crossed, so slot i takes the pivot in its final place. Neither remaining
      // side includes it.
      std::swap(a[i], a[hi - 1]);
      const int p = i;
      // Larger side pending, smaller side now: the depth stays below log2(count).
      qvExc::Assert(depth < 31, QStringLiteral("Stack overflow"));
      if (p - lo < hi - p) {
        stack[depth++] = {p + 1, hi};
        hi = p - 1;
      } else {
        stack[depth++] = {lo, p - 1};
        lo = p + 1;
      }
    }
    // No pending range is left, so the whole list is done; otherwise the range saved last is taken
    // next.
    if (depth == 0) break;
    --depth;
    lo = stack[depth].lo;
    hi = stack[depth].hi;
  }
  if (ASetSortHint) SortHint = shIsSorted;
}

void TqvList::CheckOrdering(TItemCompFunc AItemCompFunc) {
  // The container comparison finds equal items but gives no order (it never answers
  // negative), so sorting by it would only scramble the list.
  qvExc::Assert(AItemCompFunc != &TqvList::GenObjCmprFunc,
                QStringLiteral("Sort needs an ordering compare function, not GenObjCmprFunc"));
}

void TqvList::SortEx(TItemCompFunc AItemCompFunc, bool ASetSortHint) {
  // Nothing to do when the list is already sorted by this same function.
  if (AItemCompFunc == ItemCompFunc && SortHint == shIsSorted) return;
  CheckOrdering(AItemCompFunc);
  // The function stays in place after the sort, so later adds and searches follow the new order.
  // Null selects the compare by pointer value.
  ItemCompFunc = AItemCompFunc ? AItemCompFunc : &TqvList::SmpCmprFunc;
  Sort(ASetSortHint);
}

void TqvList::Reverse(TSortHint ANewSortHint) {
  std::reverse(FItems.begin(), FItems.begin() + FCount);
  // The reversed order seldom fits ItemCompFunc, so the caller states the new hint. Pass
  // shIsSorted only if the result really is in that order, since binary search relies on it.
  SortHint = ANewSortHint;
}

void TqvList::Exchange(int Index1, int Index2) {
  CheckIndex(Index1);
  CheckIndex(Index2);
  std::swap(FItems[static_cast<std::size_t>(Index1)], FItems[static_cast<std::size_t>(Index2)]);
}

// NewIndex is the item's index after the move, and the items between shift by one. In A, B, C, D,
// moving 0 to 2 gives B, C, A, D, and moving 3 to 1 gives A, D, B, C.
void TqvList::Move(int CurIndex, int NewIndex) {
  CheckIndex(CurIndex);
  CheckIndex(NewIndex);
  if (CurIndex == NewIndex) return;
  void* item = FItems[static_cast<std::size_t>(CurIndex)];
  void** data = FItems.data();
  if (CurIndex < NewIndex)
    std::memmove(data + CurIndex, data + CurIndex + 1, sizeof(void*) * static_cast<std::size_t>(NewIndex - CurIndex));
  else
    std::memmove(data + NewIndex + 1, data + NewIndex, sizeof(void*) * static_cast<std::size_t>(CurIndex - NewIndex));
  data[NewIndex] = item;
}

// ---------------------------------------------------------------------------
// Iteration and export

void* TqvList::Iterate(const TItemEnumProc& AItemEnumFunc, void* AUserData, bool AReverse,
                       int* AIndexPtr) const {
  // The callback ends the walk by setting stop, and the item it stopped on is returned. A walk
  // that runs to the end returns nullptr.
  bool stop = false;
  for (int k = 0; k < FCount; ++k) {
    // The index counts from the front in either direction: with 3 items a reverse walk visits 2,
    // 1, 0.
    const int i = AReverse ? FCount - 1 - k : k;
    void* item = FItems[static_cast<std::size_t>(i)];
    AItemEnumFunc(item, AUserData, stop);
    if (stop) {
      if (AIndexPtr) *AIndexPtr = i;
      return item;
    }
  }
  return nullptr;
}

std::vector<void*> TqvList::ToArray(int AFromIndex, int ACount) const {
  if (AFromIndex < 0 || AFromIndex > FCount) [[unlikely]] IndexOutOfRange(AFromIndex);
  int n = FCount - AFromIndex;
  // A count of -1 or one beyond the end takes all the rest, and any other negative count gives an
  // empty array.
  if (ACount != -1 && ACount < n) n = std::max(ACount, 0);
  return std::vector<void*>(FItems.begin() + AFromIndex, FItems.begin() + AFromIndex + n);
}

void TqvList::ToStrings(const TItemToStringFunc& AItemToStringFunc, QStringList& AStrings,
                        bool AReverse) const {
  Iterate([&](void* AItem, void*, bool&) { AStrings.append(AItemToStringFunc(AItem)); }, nullptr,
          AReverse);
}

void TqvList::ToTextFile(const TItemToStringFunc& AItemToStringFunc, const QString& AFileName,
                         bool AReverse) const {
  // Starts with the UTF-8 byte order mark. The whole text is built in memory before the file is
  // opened, so a conversion that raises leaves an existing file as it was.
  QByteArray bytes("\xEF\xBB\xBF");
  Iterate(
      [&](void* AItem, void*, bool&) {
        bytes += AItemToStringFunc(AItem).toUtf8();
        bytes += "\r\n";
      },
      nullptr, AReverse);
  QFile file(AFileName);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
    throw EInOutError(Format(QStringLiteral("Cannot create file \"%s\". %s"), {AFileName, file.errorString()}),
                      static_cast<int>(file.error()));
  // Flushing here brings out errors of the buffered write while they can still be reported.
  if (file.write(bytes) != bytes.size() || !file.flush())
    throw EInOutError(Format(QStringLiteral("Cannot write file \"%s\". %s"), {AFileName, file.errorString()}),
                      static_cast<int>(file.error()));
}

// Hands over the storage without releasing any item. The array is as long as the capacity, so 5
// items in 8 slots return 8 entries; read the count before calling this.
std::vector<void*> TqvList::DetachItemArray() {
  std::vector<void*> result;
  result.swap(FItems);
  FCount = 0;
  FCapacity = 0;
  return result;
}

void TqvList::AttachItemArray(std::vector<void*> AItemArray, int ACount, std::vector<void*>* AOldItems) {
  // Check everything first: a failed attach leaves the list as it was.
  if (AItemArray.size() > static_cast<std::size_t>(MaxCapacity)) [[unlikely]]
    qvExc::AssertFailed(QStringLiteral("Invalid NewCapacity: ") + QString::number(AItemArray.size()));
  const int length = static_cast<int>(AItemArray.size());
  if (ACount < -1 || ACount > length) [[unlikely]]
    qvExc::AssertFailed(QStringLiteral("Error NewCount: ") + QString::number(ACount));
  // The old items either go to the caller unreleased or are cleared in the same way as in the
  // destructor.
  if (AOldItems)
    *AOldItems = DetachItemArray();
  else
    Clear(OwnItem);
  FItems = std::move(AItemArray);
  // The capacity is the exact array length, not rounded to 8. Slots past ACount become spare
  // capacity, and their pointers are not treated as items.
  FCapacity = length;
  FCount = ACount == -1 ? length : ACount;
}
