// TqvList: the program's general-purpose list of untyped item references (queues,
// stacks, sorted lists, batches). Its behaviour is plugged in at construction: an item
// constructor (typed values in, item out), an item destructor and a compare function.
// A sort hint switches between plain order (append, linear search) and sorted order
// (insert at the sorted place, binary search). The hint is trusted: keeping the order
// while it is set is the caller's duty.
//
// Items are pointer-sized references (void*). Integer lists store the integers
// themselves in the slots. Misuse (a bad index, a bad capacity or count, queue or stack
// use of a sorted list) raises EAssertionFailed and leaves the list unchanged.
//
// Comparison rules, which sorting relies on:
// - The default compare function (SmpCmprFunc, also used by IntList and by searches
//   "by reference") compares the whole pointer-sized values as unsigned numbers.
// - VarItemCompFunc (lists of variants) follows TVariant::Compare (qvVariant.h): numbers
//   numerically, texts ordinally with letter case counting, a number against a text by
//   the number's text; pairs that rule cannot order (Empty or Null against a value,
//   for example) fall back to the ordinal comparison of the two values' texts. Values
//   with no text (references, arrays) then raise EVariantTypeCastError.
//
// The list has no lock of its own; lists shared between threads are locked by their users.
#pragma once

#include "base/qvVarRecHelper.h"
#include "base/qvVariant.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TDynVarsEh;

enum TSortHint : std::uint8_t { shUnknown = 0, shIsSorted = 1 };

/// Makes an item from an array of typed values.
using TItemConstructor = std::function<void*(const TVarRecs& AItemData)>;
/// Releases an item.
using TItemDestructor = std::function<void(void* AItem)>;
/// Negative when Item1 sorts before Item2, 0 when they are equal, positive otherwise.
/// A plain function so that SortEx can tell whether it is already in force.
using TItemCompFunc = int (*)(void* Item1, void* Item2);
/// Visitor of Iterate; setting AStop ends the walk after this call.
using TItemEnumProc = std::function<void(void* AItem, void* AUserData, bool& AStop)>;
using TItemPredicate = std::function<bool(void* AItem, void* AUserData)>;
using TItemToStringFunc = std::function<QString(void* AItem)>;

class TqvList;

/// The design's enumerator: Initialize, then MoveNext / GetCurrent.
struct TLiteListEnumerator {
  int FIndex = -1;
  const TqvList* FList = nullptr;
  void Initialize(const TqvList* AList) {
    FIndex = -1;
    FList = AList;
  }
  bool MoveNext();
  void* GetCurrent() const;
};

class TqvList {
 public:
  static constexpr int MaxCapacity = 0x7FFFFF8;
  static constexpr int MaxCount = 0x7FFFFFF;

  /// An absent compare function is replaced by SmpCmprFunc.
  explicit TqvList(TItemConstructor AItemConstructor = {}, TItemDestructor AItemDestructor = {},
                   TItemCompFunc AItemCompFunc = nullptr, bool AOwnItem = false);
  virtual ~TqvList();
  TqvList(const TqvList&) = delete;
  TqvList& operator=(const TqvList&) = delete;

  // Ready-made lists (the caller owns the list).
  /// A non-owning list whose items are the integers themselves, in order.
  /// An owning list of newly allocated TVariant items, one per element, in order.
  static std::unique_ptr<TqvList> VarList(const TVarRecs& Items);
  /// An owning list of objects, by default of named-variable containers (TDynVarsEh*).
  static std::unique_ptr<TqvList> GenObjList(TItemConstructor AItemConstructor = {},
                                             TItemCompFunc AItemCompFunc = nullptr);
  static std::unique_ptr<TqvList> IntList(const std::vector<std::intptr_t>& Items);

  // Callbacks for the ready-made lists.
  static int SmpCmprFunc(void* Item1, void* Item2);
  /// A new TVariant holding the first element.
  static void* VarItemConstructor(const TVarRecs& AItemData);
  static void VarItemDestructor(void* AItem);
  /// The variant relation as -1/0/1; values it cannot order compare their texts ordinally.
  static int VarItemCompFunc(void* Item1, void* Item2);
  /// Frees a TDynVarsEh item (the objects of GenObjList).
  static void ObjItemDestructor(void* AItem);
  /// A new TDynVarsEh from name/value pairs (objects not owned).
  static void* GenObjItemConstructor(const TVarRecs& NameValuePairs);
  /// 0 when all variables the two containers share are equal, else the variant
  /// relation 1, 2 or 3: finds equal items but does not order them.
  static int GenObjCmprFunc(void* Item1, void* Item2);

  // Callbacks and flags (public fields, as designed).
  TItemConstructor ItemConstructor;
  TItemDestructor ItemDestructor;
  TItemCompFunc ItemCompFunc;
  bool OwnItem;
  TSortHint SortHint = shUnknown;

  // Access.
  void* GetItem(int Index) const;
  void PutItem(int Index, void* AItem);
  void* operator[](int Index) const { return GetItem(Index); }
  int Count() const { return FCount; }
  void SetCount(int Value);
  int Capacity() const { return FCapacity; }
  void SetCapacity(int Value);
  void* First() const;
  void* Last() const;
  int LastIndex() const { return FCount - 1; }
  bool IsEmpty() const { return FCount == 0; }
  bool IsNotEmpty() const { return FCount > 0; }
  void* Min() const;
  void* Max() const;

  // Dynamic-property bag, created on first use and owned by the list.
  TDynVarsEh& DynProps();
  TVariant GetDVV(const QString& AVarName);
  void SetDVV(const QString& AVarName, const TVariant& ANewValue);
  /// For lists of TDynVarsEh items: with ANewValue Empty reads the item's variable,
  /// otherwise writes it (adding it when absent) and returns Empty.
  TVariant AxItemFV(int AIndex, const QString& AVarName, const TVariant& ANewValue);
  TVariant AxItemFV(void* AItem, const QString& AVarName, const TVariant& ANewValue);

  // Adding.
  int Add(void* AItem);
  int Add(const TVarRecs& AItemData);
  void AddMulti(const TVarRecs& Items);
  void AddRange(const TqvList& ASrcList, int AFromIndex = 0, int ACount = -1);
  void AddRange(const std::vector<void*>& ASrcArray, int AFromIndex = 0, int ACount = -1);
  void Insert(int APos, void* AItem);
  void* Insert(int APos, const TVarRecs& AItemData);

  // Removing: Extract hands the item back, Delete releases it through ItemDestructor.
  void* Extract(int AIndex);
  void* Extract(void* AItem, bool ASmpCmpr);
  void* Extract(const TVarRecs& AItemData);
  void* ExtractFirst() { return Extract(0); }
  void* ExtractLast() { return Extract(FCount - 1); }
  void ExtractRange(int AIndex, int ACount);
  void Delete(int AIndex);
  bool Delete(void* AItem, bool ASmpCmpr);
  bool Delete(const TVarRecs& AItemData);
  void DeleteFirst() { Delete(0); }
  void DeleteLast() { Delete(FCount - 1); }
  void DeleteRange(int AIndex, int ACount);
  void Slimming(int ARemain, bool AFreeItem, bool AtTail = true);
  void Clear(bool AFreeItem);
  /// Clear, releasing the items when the list owns them.
  void Clear() { Clear(OwnItem); }
  void Pack();

  // Queue and stack (refused on a list marked sorted).
  void Enqueue(void* AItem);
  void* Enqueue(const TVarRecs& AItemData);
  void* Dequeue() { return Extract(0); }
  void* PeekQueue() const;
  void Push(void* AItem);
  void* Push(const TVarRecs& AItemData);
  void* Pop() { return Extract(FCount - 1); }
  void* PeekStack() const;

  // Search. AInsPos receives the index found or where the item would be inserted.
  int IndexOf(void* AItem, bool ASmpCmpr = false, int* AInsPos = nullptr) const;
  int IndexOf(const TVarRecs& AItemData, int* AInsPos = nullptr) const;
  bool Contains(void* AItem, bool ASmpCmpr = false, int* AIndexPtr = nullptr) const;
  bool Contains(const TVarRecs& AItemData, int* AIndexPtr = nullptr) const;
  bool Contains(const TItemPredicate& AItemPredicate, void* AUserData, int* AIndexPtr = nullptr) const;
  bool FindItem(void* AItem, bool ASmpCmpr, void*& AOutItem) const;
  bool FindItem(const TVarRecs& AItemData, void*& AOutItem) const;
  bool FindItem(const TItemPredicate& AItemPredicate, void* AUserData, void*& AOutItem) const;

  // Order.
  bool IsSorted(bool ASetSortHint = false);
  /// Stays inside the list whatever the compare function answers (an inconsistent
  /// one gives some order of the same items). GenObjCmprFunc orders nothing and is
  /// refused with an assertion.
  void Sort(bool ASetSortHint = true);
  void SortEx(TItemCompFunc AItemCompFunc, bool ASetSortHint = true);
  void Reverse(TSortHint ANewSortHint);
  void Exchange(int Index1, int Index2);
  void Move(int CurIndex, int NewIndex);

  // Iteration and export.
  void* Iterate(const TItemEnumProc& AItemEnumFunc, void* AUserData = nullptr, bool AReverse = false,
                int* AIndexPtr = nullptr) const;
  TLiteListEnumerator GetEnumerator() const {
    TLiteListEnumerator e;
    e.Initialize(this);
    return e;
  }
  void* const* begin() const { return FItems.data(); }
  void* const* end() const { return FItems.data() + FCount; }
  std::vector<void*> ToArray(int AFromIndex = 0, int ACount = -1) const;
  void ToStrings(const TItemToStringFunc& AItemToStringFunc, QStringList& AStrings,
                 bool AReverse = false) const;
  /// One text a line, UTF-8 with a byte-order mark and CR LF line ends.
  void ToTextFile(const TItemToStringFunc& AItemToStringFunc, const QString& AFileName,
                  bool AReverse = false) const;
  /// Hands out the slot array (its length is the capacity) and leaves the list empty.
  std::vector<void*> DetachItemArray();
  /// Takes AItemArray as the slots; ACount -1 means the whole array. With AOldItems
  /// the current slots are detached into it, otherwise the list is cleared first.
  void AttachItemArray(std::vector<void*> AItemArray, int ACount = -1,
                       std::vector<void*>* AOldItems = nullptr);

 private:
  void CheckIndex(int AIndex) const;
  void Grow();
  void ReleaseItem(void* AItem) const;
  void* MakeItem(const TVarRecs& AItemData) const;
  void CheckNotSorted() const;
  static void CheckOrdering(TItemCompFunc AItemCompFunc);
  void RemoveRun(int AIndex, int ACount);

  std::vector<void*> FItems;  // its size is the capacity
  int FCapacity = 0;
  int FCount = 0;
  std::unique_ptr<TDynVarsEh> FDynProps;
};
