/*
 * Keeps records in memory and shows them through a view, a list of record pointers in sort or tree
 * order with a cursor on one row. An edit works on a buffer that reaches the record in Post, which
 * also hands the change to the driver unless cached updates hold it for ApplyUpdates. Changes to
 * the view stand between a "before" and an "after" notice to the data links; while controls are
 * disabled these shrink to one reset. A view marked dirty is rebuilt at the next read, and
 * navigation posts an open edit first.
 */
#include "db/qvMemTable.h"

#include "base/qvSysUtils.h"
#include "base/qvTypes.h"
#include "values/qvDateTimeHelper.h"

#include <QDateTime>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <climits>
#include <new>
#include <stdexcept>

namespace {

// Without arguments the pattern is not run through Format, so a percent sign in it stays as it is.
[[noreturn]] void RaiseDb(const QString& APattern, const TVarRecs& AArgs = {}) {
  throw EDatabaseError(AArgs.empty() ? APattern : Format(APattern, AArgs));
}

// Blank parts are dropped: "ID; Name;" gives "ID" and "Name".
QStringList SplitNames(const QString& ANames) {
  QStringList out;
  for (const QString& n : ANames.split(u';', Qt::SkipEmptyParts)) {
    const QString t = n.trimmed();
    if (!t.isEmpty()) out << t;
  }
  return out;
}

/// Nulls first, then TVariant's order; values that cannot be ordered count as equal, so a
/// stable sort keeps their stored order.
int CompareForSort(const TVariant& A, const TVariant& B) {
  const bool an = A.IsNullOrEmpty();
  const bool bn = B.IsNullOrEmpty();
  if (an || bn) return an == bn ? 0 : (an ? -1 : 1);
  switch (TVariant::Compare(A, B)) {
    case vrLessThan:
      return -1;
    case vrGreaterThan:
      return 1;
    default:
      return 0;
  }
}

}  // namespace

// ------------------------------------------------------------------ structure

int TMTDataStructEh::FieldIndex(const QString& AName) const {
  for (std::size_t i = 0; i < FFields.size(); ++i)
    if (FFields[i]->FieldName().compare(AName, Qt::CaseInsensitive) == 0) return static_cast<int>(i);
  return -1;
}

TMTDataFieldEh* TMTDataStructEh::FindField(const QString& AName) {
  const int i = FieldIndex(AName);
  return i < 0 ? nullptr : FFields[static_cast<std::size_t>(i)].get();
}

// Records are sized to the field count, so the structure may change only while its table is
// closed. A structure with no owner or no table may change freely.
void TMTDataStructEh::CheckChange() const {
  if (FOwner && FOwner->Table() && FOwner->Table()->Active())
    RaiseDb(QStringLiteral("%s: Cannot perform this operation on an open dataset"), {FOwner->Table()->Name});
}

TMTDataFieldEh& TMTDataStructEh::CreateField(const QString& AName, TFieldDataTypeEh ADataType, int ASize) {
  CheckChange();
  if (FieldIndex(AName) >= 0) RaiseDb(QStringLiteral("Duplicate field name '%s'"), {AName});
  FFields.push_back(std::make_unique<TMTDataFieldEh>(AName, ADataType, ASize));
  // Existing records have no place for the new field, so they are dropped. Between BeginRestruct
  // and EndRestruct this waits, and several fields cost one clearing.
  if (FRestructCount == 0 && FOwner) FOwner->DestroyData();
  return *FFields.back();
}

void TMTDataStructEh::Clear() {
  CheckChange();
  FFields.clear();
  if (FRestructCount == 0 && FOwner) FOwner->DestroyData();
}

void TMTDataStructEh::BeginRestruct() {
  CheckChange();
  ++FRestructCount;
}

void TMTDataStructEh::EndRestruct() {
  // Calls nest and only the outermost one drops the records. A call without a matching
  // BeginRestruct does nothing.
  if (FRestructCount > 0 && --FRestructCount == 0 && FOwner) FOwner->DestroyData();
}

// ------------------------------------------------------------------ records

TRecordValuesEh::TRecordValuesEh(std::size_t ACount) {
  Resize(ACount);
}

// Builds the values in raw memory that belongs to someone else, such as the space behind a record
// in its block. FOwned is false, so Release runs the destructors but does not free the memory.
TRecordValuesEh::TRecordValuesEh(TVariant* AStorage, std::size_t ACount)
    : FItems(AStorage), FCount(static_cast<std::uint32_t>(ACount)), FOwned(false) {
  // TVariant's constructors do not throw, so a half-built array cannot occur here.
  for (std::size_t i = 0; i < ACount; ++i) new (AStorage + i) TVariant(TVariant::Null());
}

void TRecordValuesEh::Release() {
  if (FOwned) {
    delete[] FItems;
  } else {
    for (std::size_t i = 0; i < FCount; ++i) FItems[i].~TVariant();
  }
  FItems = nullptr;
  FCount = 0;
  // With no storage left the object counts as owning, so what Resize puts here next is freed with
  // delete[]. A record whose values are resized thus leaves its block's space and goes on with
  // heap storage.
  FOwned = true;
}

void TRecordValuesEh::Resize(std::size_t ACount) {
  // The new array is made before the old one goes, so a failed allocation leaves the values as
  // they were.
  TVariant* items = ACount ? new TVariant[ACount] : nullptr;
  Release();
  FItems = items;
  FCount = static_cast<std::uint32_t>(ACount);
}

TRecordValuesEh& TRecordValuesEh::operator=(const TRecordValuesEh& AValues) {
  if (this == &AValues) return *this;
  // With an equal count the values are assigned in place, which keeps a record's values in its
  // block.
  if (AValues.FCount != FCount) Resize(AValues.FCount);
  std::copy(AValues.begin(), AValues.end(), FItems);
  return *this;
}

TRecordValuesEh& TRecordValuesEh::operator=(const std::vector<TVariant>& AValues) {
  if (AValues.size() != FCount) Resize(AValues.size());
  std::copy(AValues.begin(), AValues.end(), FItems);
  return *this;
}

TRecordValuesEh& TRecordValuesEh::operator=(std::vector<TVariant>&& AValues) {
  if (AValues.size() != FCount) Resize(AValues.size());
  // The values move one by one, since the vector's buffer cannot be taken over by storage that may
  // lie inside a block.
  std::move(AValues.begin(), AValues.end(), FItems);
  return *this;
}

TVariant& TRecordValuesEh::at(std::size_t AIndex) {
  if (AIndex >= FCount) throw std::out_of_range("TRecordValuesEh::at");
  return FItems[AIndex];
}

const TVariant& TRecordValuesEh::at(std::size_t AIndex) const {
  if (AIndex >= FCount) throw std::out_of_range("TRecordValuesEh::at");
  return FItems[AIndex];
}

/// A block of the records list's arena: a header, then records each followed by its values.
struct TRecordBlockEh {
  std::size_t Refs;  // records in the block, plus one while the list fills it
  std::size_t Size;  // bytes after the header
  // Bytes already handed out after the header; the next record starts at this offset.
  std::size_t Used;

  static constexpr std::size_t kFirstSize = 8 * 1024;
  static constexpr std::size_t kMaxSize = 512 * 1024;

  static TRecordBlockEh* New(std::size_t ASize) {
    // Header and record space are one allocation. Refs starts at 1, which is the hold of the list
    // that fills the block.
    return ::new (::operator new(sizeof(TRecordBlockEh) + ASize)) TRecordBlockEh{1, ASize, 0};
  }
  char* Bytes() { return reinterpret_cast<char*>(this + 1); }
  void Release() {
    // Only memory is freed here. The records have run their destructors by then, as each gives up
    // its share after its own destruction.
    if (--Refs == 0) ::operator delete(this);
  }
};
static_assert(sizeof(TRecordBlockEh) % alignof(TMemoryRecordEh) == 0, "records follow the block header");
static_assert(sizeof(TMemoryRecordEh) % alignof(TVariant) == 0, "values follow their record");

// With a destroying delete the destructor has not run yet and must be called here. The block
// pointer lives inside the record, so it is read out first. A record without a block has an
// allocation of its own, which is freed directly.
void TMemoryRecordEh::operator delete(TMemoryRecordEh* ARec, std::destroying_delete_t) {
  TRecordBlockEh* block = ARec->FBlock;
  ARec->~TMemoryRecordEh();
  if (block) block->Release();
  else ::operator delete(ARec);
}

// With no saved old values the record is unchanged and its current values serve as the old ones. A
// negative index becomes a huge unsigned one, which at() rejects.
const TVariant& TMemoryRecordEh::OldValue(int AIndex) const {
  const auto i = static_cast<std::size_t>(AIndex);
  return FOldData ? FOldData->at(i) : Data.at(i);
}

// Each record gives up its share of its block, then the list gives up its hold on the block it was
// filling. A record moved out of the list keeps its block alive.
TRecordsListEh::~TRecordsListEh() {
  FRecs.clear();
  if (FBlock) FBlock->Release();
}

// Makes a record of null values, sized to the structure as it is now, with the next id. The caller
// owns it; it joins the list through FetchRecord or, for an inserted row, through Post.
std::unique_ptr<TMemoryRecordEh> TRecordsListEh::NewRecord() {
  const auto n = static_cast<std::size_t>(FOwner.DataStruct().FieldsCount());
  const std::size_t bytes = sizeof(TMemoryRecordEh) + n * sizeof(TVariant);
  // The limit is 512 KB / 8 = 65536 bytes for the record and its values together.
  if (bytes > TRecordBlockEh::kMaxSize / 8) {
    // A record this wide gets its own allocation rather than a block's tail.
    void* mem = ::operator new(bytes);
    auto* values = reinterpret_cast<TVariant*>(static_cast<char*>(mem) + sizeof(TMemoryRecordEh));
    return std::unique_ptr<TMemoryRecordEh>(::new (mem) TMemoryRecordEh(values, static_cast<int>(n), FNextId++, nullptr));
  }
  if (!FBlock || FBlock->Size - FBlock->Used < bytes) {
    // Block sizes double from 8 KB up to 512 KB, so small tables stay small and large ones need
    // few allocations. A record larger than the current size still fits, because the larger of the
    // two is allocated: 20000 bytes in a first block of 8192 gives a block of 20000.
    FBlockSize = FBlockSize == 0 ? TRecordBlockEh::kFirstSize : std::min(FBlockSize * 2, TRecordBlockEh::kMaxSize);
    TRecordBlockEh* block = TRecordBlockEh::New(std::max(FBlockSize, bytes));
    // The full block loses the list's hold and from now on lives as long as its records do.
    if (FBlock) FBlock->Release();
    FBlock = block;
  }
  char* mem = FBlock->Bytes() + FBlock->Used;
  FBlock->Used += bytes;
  // This share belongs to the new record and is given back in its operator delete.
  ++FBlock->Refs;
  auto* values = reinterpret_cast<TVariant*>(mem + sizeof(TMemoryRecordEh));
  return std::unique_ptr<TMemoryRecordEh>(::new (mem) TMemoryRecordEh(values, static_cast<int>(n), FNextId++, FBlock));
}

// Takes a record filled by the driver as stored data, so it starts unmodified and without old
// values. It enters the list before the table is told, because a rebuild of the view reads the
// list.
TMemoryRecordEh& TRecordsListEh::FetchRecord(std::unique_ptr<TMemoryRecordEh> ARec) {
  ARec->FUpdateStatus = usUnmodified;
  ARec->FOldData.reset();
  FRecs.push_back(std::move(ARec));
  TMemoryRecordEh& rec = *FRecs.back();
  if (FOwner.Table()) FOwner.Table()->RecordFetched(rec);
  return rec;
}

void TRecordsListEh::Clear() {
  FRecs.clear();
  // The next records start a new, small block; this one goes once its last record is gone.
  if (FBlock) FBlock->Release();
  FBlock = nullptr;
  FBlockSize = 0;
}

// A step of 0 turns numbering off and gives Null. The first call returns InitValue itself and
// later ones add Step: from 10 with step 5 come 10, 15, 20.
TVariant TMTAutoIncrementEh::NextValue() {
  if (Step == 0) return TVariant::Null();
  if (!FStarted) {
    FCurValue = InitValue;
    FStarted = true;
  } else {
    FCurValue += Step;
  }
  return FCurValue;
}

void TMemTableDataEh::DestroyData() {
  // The view holds plain pointers to the records, so the table empties it before the records are
  // destroyed.
  if (FTable) FTable->StructChanged();
  FRecords.Clear();
}

// ------------------------------------------------------------------ fields

void TField::SetDisplayLabel(const QString& ALabel) {
  FDisplayLabel = ALabel;
  FDataSet->BeginReset();
  FDataSet->EndReset();
}

void TField::SetVisible(bool AValue) {
  if (FVisible == AValue) return;
  FDataSet->BeginReset();
  // The change stands between the two notices, so links still find the old visibility in the first
  // one.
  FVisible = AValue;
  FDataSet->EndReset();
}

TVariant TField::AsVariant() const {
  const TMemTableEh& t = *FDataSet;
  // A pending rebuild can move the cursor, so the view is brought up to date before FCursor is
  // tested.
  t.EnsureView();
  if (t.FCursor < 0 || !t.Active()) return TVariant::Null();
  return t.RowValue(t.FCursor, *this);
}

// Reads the record and not the edit buffer, so during an edit it gives the value from before the
// edit. If the record has an unsettled earlier change, it gives the value from before that. A
// field without a place in the record falls back to its current value.
TVariant TField::OldValue() const {
  const TMemoryRecordEh* rec = FDataSet->CurrentRecord();
  if (!rec || FFieldNo < 0) return AsVariant();
  return rec->OldValue(FFieldNo);
}

// An insert-only field can be written in insert state but not while an existing record is edited.
bool TField::CanModify() const {
  return FFieldKind == fkData && !FReadOnly && !(FInsertOnly && FDataSet->State() != dsInsert) &&
         FDataSet->CanModify();
}

void TField::SetAsVariant(const TVariant& AValue) {
  TMemTableEh& t = *FDataSet;
  if (!t.Editing()) RaiseDb(QStringLiteral("%s: Dataset not in edit or insert mode"), {t.Name});
  if (!CanModify()) RaiseDb(QStringLiteral("Field '%s' cannot be modified"), {FFieldName});
  // Goes to the edit buffer only; the record changes in Post. Coerce runs before the assignment,
  // so a conversion that raises leaves the buffer as it was.
  t.FEditBuf.at(static_cast<std::size_t>(FFieldNo)) = Coerce(AValue);
  t.NotifyRecordChanged(this);
}

// Brings a value to the field's type, so stored values of a field compare and sort alike. Blank
// text is no number, date or boolean and becomes Null there: "  " is Null in a float field but
// stays "  " in a string field.
TVariant TField::Coerce(const TVariant& AValue) const {
  if (AValue.IsNullOrEmpty()) return TVariant::Null();
  const bool blankText = AValue.IsText() && AValue.AsString().trimmed().isEmpty();
  switch (FDataType) {
    case fdtLargeintEh:
    case fdtAutoIncEh:
      return blankText ? TVariant::Null() : TVariant(AValue.AsInt64());
    case fdtFloatEh:
      return blankText ? TVariant::Null() : TVariant(AValue.AsDouble());
    case fdtWideStringEh:
    case fdtGuidEh:
      return AValue.IsText() ? AValue : TVariant(AValue.AsString());
    case fdtBlobEh:
      // Text put into a blob is stored as its UTF-8 bytes.
      if (AValue.IsText()) return TVariant::Bytes(AValue.AsString().toUtf8());
      return TVariant::Bytes(AValue.AsBytes());
    case fdtDateTimeEh:
      return blankText ? TVariant::Null() : TVariant::DateTime(AValue.AsDateTime());
    case fdtBooleanEh:
      return blankText ? TVariant::Null() : TVariant(AValue.AsBoolean());
    default:
      return AValue;
  }
}

// Works from the record passed in and not from the cursor, so any row can be read without moving.
// Calculated and lookup values are worked out anew at each call.
TVariant TField::ValueOf(const TMemoryRecordEh& ARec) const {
  switch (FFieldKind) {
    case fkData:
      return ARec.Data.at(static_cast<std::size_t>(FFieldNo));
    case fkCalculated:
      return OnCalcValue ? OnCalcValue(*FDataSet, ARec) : TVariant::Null();
    case fkLookup:
      return FDataSet->LookupValue(*this, ARec);
  }
  return TVariant::Null();
}

QString TField::TextOf(const TVariant& AValue) const {
  if (AValue.IsNullOrEmpty()) return {};
  switch (FDataType) {
    case fdtDateTimeEh: {
      const TDateTime d = AValue.AsDateTime();
      if (DisplayFormat.isEmpty()) return qvDateTimeHelper::ToText(d, TDTPart::dtpBoth);
      return qvSysUtils::FormatDateTime(d, DisplayFormat);
    }
    case fdtBooleanEh:
      return AValue.AsBoolean() ? QStringLiteral("True") : QStringLiteral("False");
    case fdtBlobEh:
      return QStringLiteral("(BLOB)");
    default:
      return AValue.AsString();
  }
}

// ------------------------------------------------------------------ data links

TDataLinkEh::~TDataLinkEh() {
  SetDataSet(nullptr);
}

// A table keeps plain pointers to its links. The link therefore leaves the old table's list before
// it enters the new one, and the destructor passes null to leave the last.
void TDataLinkEh::SetDataSet(TMemTableEh* ADataSet) {
  if (FDataSet == ADataSet) return;
  if (FDataSet) std::erase(FDataSet->FLinks, this);
  FDataSet = ADataSet;
  if (FDataSet) FDataSet->FLinks.push_back(this);
}

TDataDriverEh::~TDataDriverEh() {
  if (FMemTable) FMemTable->FDriver = nullptr;
}

// ------------------------------------------------------------------ table

TMemTableEh::TMemTableEh() = default;

TMemTableEh::~TMemTableEh() {
  // Observers see the table go as a reset, so views drop their rows before it is gone.
  const std::vector<TDataLinkEh*> links = std::move(FLinks);
  FLinks.clear();
  for (TDataLinkEh* l : links) {
    try {
      l->DataSetAboutToChange();
    } catch (...) {  // nothing may leave a destructor
    }
  }
  // The links lose the table between the two notices, so a handler of DataSetChanged finds no
  // table to read from.
  for (TDataLinkEh* l : links) l->FDataSet = nullptr;
  for (TDataLinkEh* l : links) {
    try {
      l->DataSetChanged();
    } catch (...) {  // nothing may leave a destructor
    }
  }
  // Cleared before the owned driver is destroyed, so the driver's destructor does not reach back
  // into this table.
  if (FDriver) FDriver->FMemTable = nullptr;
  FDriver = nullptr;
  FOwnedDriver.reset();
}

// Goes through a copy of the link list and looks each link up in the live list before calling it,
// since an earlier handler may have removed or destroyed it. A link added during the round gets
// its first notice in the next one.
template <class F>
void TMemTableEh::Notify(F&& AFunc) {
  const std::vector<TDataLinkEh*> links = FLinks;  // a handler may detach a link
  for (TDataLinkEh* l : links)
    if (std::find(FLinks.begin(), FLinks.end(), l) != FLinks.end()) AFunc(*l);
}

// While controls are disabled only the first change sends the "before" notice. EndReset then stays
// silent and EnableControls sends the one matching "after" notice.
void TMemTableEh::BeginReset() {
  if (FDisableCount > 0) {
    if (!FResetPending) {
      FResetPending = true;
      Notify([](TDataLinkEh& l) { l.DataSetAboutToChange(); });
    }
    return;
  }
  Notify([](TDataLinkEh& l) { l.DataSetAboutToChange(); });
}

void TMemTableEh::EndReset() {
  if (FDisableCount > 0) return;
  Notify([](TDataLinkEh& l) { l.DataSetChanged(); });
}

// Both row numbers are inclusive. With controls disabled the row notice becomes part of the
// pending reset, and its "after" half is dropped.
void TMemTableEh::NotifyRowsInserting(int AFirst, int ALast) {
  if (FDisableCount > 0) return BeginReset();
  Notify([&](TDataLinkEh& l) { l.RowsAboutToBeInserted(AFirst, ALast); });
}

void TMemTableEh::NotifyRowsInserted(int AFirst, int ALast) {
  if (FDisableCount > 0) return;
  Notify([&](TDataLinkEh& l) { l.RowsInserted(AFirst, ALast); });
}

void TMemTableEh::NotifyRowsRemoving(int AFirst, int ALast) {
  if (FDisableCount > 0) return BeginReset();
  Notify([&](TDataLinkEh& l) { l.RowsAboutToBeRemoved(AFirst, ALast); });
}

void TMemTableEh::NotifyRowsRemoved(int AFirst, int ALast) {
  if (FDisableCount > 0) return;
  Notify([&](TDataLinkEh& l) { l.RowsRemoved(AFirst, ALast); });
}

void TMemTableEh::NotifyRowChanged(int ARow) {
  if (FDisableCount > 0) return BeginReset();
  Notify([&](TDataLinkEh& l) { l.RowChanged(ARow); });
}

void TMemTableEh::NotifyEditing() {
  if (FDisableCount > 0) return;
  Notify([](TDataLinkEh& l) { l.EditingChanged(); });
}

void TMemTableEh::NotifyRecordChanged(TField* AField) {
  if (FDisableCount > 0) return BeginReset();
  Notify([&](TDataLinkEh& l) { l.RecordChanged(AField); });
}

// With controls disabled neither the links nor AfterScroll hear of the move, and EnableControls
// does not make up for it.
void TMemTableEh::NotifyScrolled() {
  if (FDisableCount > 0) return;
  Notify([](TDataLinkEh& l) { l.DataSetScrolled(); });
  if (AfterScroll) AfterScroll(*this);
}

void TMemTableEh::DisableControls() {
  ++FDisableCount;
}

void TMemTableEh::EnableControls() {
  // Surplus calls are ignored; of nested calls only the last one goes on.
  if (FDisableCount == 0) return;
  if (--FDisableCount > 0) return;
  // The view is rebuilt before the links are told, so what they read in DataSetChanged is current.
  EnsureView();
  if (FResetPending) {
    FResetPending = false;
    Notify([](TDataLinkEh& l) { l.DataSetChanged(); });
  }
}

void TMemTableEh::CheckActive() const {
  if (!Active()) RaiseDb(QStringLiteral("%s: Cannot perform this operation on a closed dataset"), {Name});
}

void TMemTableEh::CheckInactive(const char* ARoutine) const {
  if (Active())
    RaiseDb(QStringLiteral("%s: Cannot perform this operation on an open dataset (%s)"),
            {Name, QString::fromLatin1(ARoutine)});
}

TField* TMemTableEh::FindField(const QString& AName) const {
  for (const auto& f : FFields)
    if (f->FieldName().compare(AName, Qt::CaseInsensitive) == 0) return f.get();
  return nullptr;
}

TField& TMemTableEh::FieldByName(const QString& AName) const {
  TField* f = FindField(AName);
  if (!f) RaiseDb(QStringLiteral("%s: Field '%s' not found"), {Name, AName});
  return *f;
}

TField& TMemTableEh::AddCalcField(const QString& AName, TFieldDataTypeEh AType, TField::TCalcProc ACalc) {
  CheckInactive("AddCalcField");
  // The structure is searched as well as FFields, because data fields come into FFields only when
  // CreateFields runs at Open.
  if (FindField(AName) || DataStruct().FieldIndex(AName) >= 0)
    RaiseDb(QStringLiteral("Duplicate field name '%s'"), {AName});
  FFields.push_back(std::unique_ptr<TField>(new TField(this, AName, fkCalculated, AType, 0)));
  FFields.back()->OnCalcValue = std::move(ACalc);
  FFields.back()->FIndex = FieldCount() - 1;
  return *FFields.back();
}

// AKeyFields names fields of this table and ALookupKeyFields those of the lookup table; they are
// paired by position. The names are not checked here but resolved when a value is read.
TField& TMemTableEh::AddLookupField(const QString& AName, TFieldDataTypeEh AType, TMemTableEh* ALookupDataSet,
                                   const QString& ALookupKeyFields, const QString& ALookupResultField,
                                   const QString& AKeyFields) {
  CheckInactive("AddLookupField");
  if (FindField(AName) || DataStruct().FieldIndex(AName) >= 0)
    RaiseDb(QStringLiteral("Duplicate field name '%s'"), {AName});
  FFields.push_back(std::unique_ptr<TField>(new TField(this, AName, fkLookup, AType, 0)));
  TField& f = *FFields.back();
  f.FIndex = FieldCount() - 1;
  f.LookupDataSet = ALookupDataSet;
  f.LookupKeyFields = ALookupKeyFields;
  f.LookupResultField = ALookupResultField;
  f.KeyFields = AKeyFields;
  return f;
}

void TMemTableEh::ClearNonDataFields() {
  CheckInactive("ClearNonDataFields");
  std::erase_if(FFields, [](const std::unique_ptr<TField>& f) { return f->FieldKind() != fkData; });
  // FIndex is the position in FFields, so the removal calls for renumbering.
  for (int i = 0; i < FieldCount(); ++i) FFields[static_cast<std::size_t>(i)]->FIndex = i;
}

void TMemTableEh::CreateFields() {
  // Data fields follow the structure; calculated and lookup fields stay after them.
  const TMTDataStructEh& st = DataStruct();
  // When number, names, types and order still match the structure, the field objects stay, and so
  // do pointers to them and settings made on them. Otherwise the data fields are made anew.
  bool same = true;
  int dataCount = 0;
  for (const auto& f : FFields) {
    if (f->FieldKind() != fkData) continue;
    if (dataCount >= st.FieldsCount() || f->FFieldNo != dataCount ||
        f->FieldName() != st.DataFields(dataCount).FieldName() ||
        f->DataType() != st.DataFields(dataCount).DataType())
      same = false;
    ++dataCount;
  }
  if (same && dataCount == st.FieldsCount()) return;
  std::vector<std::unique_ptr<TField>> fields;
  for (int i = 0; i < st.FieldsCount(); ++i) {
    const TMTDataFieldEh& df = st.DataFields(i);
    auto f = std::unique_ptr<TField>(new TField(this, df.FieldName(), fkData, df.DataType(), df.Size()));
    f->FFieldNo = i;
    f->FAutoInc = df.AutoIncrement();
    f->DisplayFormat = df.DisplayFormat;
    f->FDisplayLabel = df.DisplayLabel;
    fields.push_back(std::move(f));
  }
  for (auto& f : FFields)
    if (f->FieldKind() != fkData) fields.push_back(std::move(f));
  FFields = std::move(fields);
  for (int i = 0; i < FieldCount(); ++i) FFields[static_cast<std::size_t>(i)]->FIndex = i;
}

void TMemTableEh::StructChanged() {
  // Records sized to the old structure go with it; the table is closed here.
  FDeleted.clear();
  FView.clear();
  FCursor = -1;
  FViewDirty = false;
  AutoIncrement().Reset();
}

void TMemTableEh::Open() {
  if (Active()) return;
  // The driver is asked for a structure only when none has been defined.
  if (FDriver && DataStruct().FieldsCount() == 0) FDriver->BuildDataStruct(DataStruct());
  BeginReset();
  CreateFields();
  FState = dsBrowse;
  FView.clear();
  // Close leaves the records in the list, so a reopened table shows them again.
  RebuildView();
  FCursor = FView.empty() ? -1 : 0;
  FBof = true;
  FEof = FView.empty();
  EndReset();
  if (FDisableCount == 0) Notify([](TDataLinkEh& l) { l.ActiveChanged(); });
  // Fetching comes last because RecordFetched adds rows only to an active table. A driver that has
  // already reached its end is not read again.
  if (FDriver && !FDriver->ProviderEOF) FetchRecords(-1);
}

void TMemTableEh::Close() {
  if (!Active()) return;
  // An open edit is dropped, not posted.
  if (Editing()) Cancel();
  BeginReset();
  FState = dsInactive;
  FView.clear();
  FViewDirty = false;
  FCursor = -1;
  FBof = FEof = true;
  EndReset();
  if (FDisableCount == 0) Notify([](TDataLinkEh& l) { l.ActiveChanged(); });
}

void TMemTableEh::DestroyTable() {
  // Closing first is needed, as StructChanged clears the view without telling the links.
  Close();
  FData.DestroyData();
}

void TMemTableEh::EmptyTable() {
  CheckActive();
  if (Editing()) Cancel();
  BeginReset();
  RecordsList().Clear();
  // Pending deletes go as well, so a later ApplyUpdates has none of them to write. The table stays
  // open.
  FDeleted.clear();
  FView.clear();
  FViewDirty = false;
  FCursor = -1;
  FBof = FEof = true;
  EndReset();
}

int TMemTableEh::FetchRecords(int ACount) {
  if (!FDriver || FDriver->ProviderEOF) return 0;
  int total = 0;
  // With controls disabled the fetched rows reach the links as one reset, and a sorted view is
  // rebuilt once at the end.
  DisableControls();
  try {
    // The driver is asked for every record at once: its read adds all of them or, when it
    // fails, none, so a failed fetch never leaves a half-filled table.
    while (ACount < 0 || total < ACount) {
      // A driver may return less than asked: of 100 wanted, a first read of 60 leads to a second
      // request for 40. A read of 0 or the end of the provider stops the loop.
      const int n = FDriver->ReadData(FData, ACount < 0 ? INT_MAX : ACount - total);
      total += n;
      if (n == 0 || FDriver->ProviderEOF) break;
    }
  } catch (...) {
    // The count must go back on failure too, or the links would hear nothing more.
    EnableControls();
    throw;
  }
  EnableControls();
  return total;
}

void TMemTableEh::RecordFetched(TMemoryRecordEh& ARec) {
  if (!Active()) return;
  // In a sorted or tree view the record's place is known only after a rebuild. With controls
  // disabled the view is just marked, so a thousand fetched records cost one sort instead of a
  // thousand.
  if (!FSortOrder.isEmpty() || TreeViewActive()) {
    BeginReset();
    FViewDirty = true;
    if (FDisableCount == 0) {
      EnsureView();
      EndReset();
    }
    return;
  }
  if (FViewDirty) {  // a rebuild is pending anyway
    BeginReset();
    return;
  }
  // Without an order the record goes last: in a view of 3 rows it becomes row 3, counted from 0.
  const int row = static_cast<int>(FView.size());
  NotifyRowsInserting(row, row);
  FView.push_back(&ARec);
  // The first record in an empty view becomes the current one.
  if (FCursor < 0) {
    FCursor = 0;
    FEof = false;
  }
  NotifyRowsInserted(row, row);
}

// Turns the order text into field numbers and directions. Commas and semicolons both separate, and
// ascending is the default: "Name DESC; ID" gives Name descending, then ID ascending.
std::vector<TMemTableEh::TSortKey> TMemTableEh::ParseSortOrder() const {
  std::vector<TSortKey> keys;
  QString order = FSortOrder;
  order.replace(u';', u',');
  for (const QString& item : order.split(u',', Qt::SkipEmptyParts)) {
    QString name = item.trimmed();
    bool desc = false;
    if (name.endsWith(QStringLiteral(" DESC"), Qt::CaseInsensitive)) {
      desc = true;
      name.chop(5);
    } else if (name.endsWith(QStringLiteral(" ASC"), Qt::CaseInsensitive)) {
      name.chop(4);
    }
    name = name.trimmed();
    if (name.isEmpty()) continue;
    // Looked up in the structure only, so a calculated or lookup field cannot be sorted by and
    // raises here.
    const int no = DataStruct().FieldIndex(name);
    if (no < 0) RaiseDb(QStringLiteral("%s: Field '%s' not found"), {Name, name});
    keys.push_back({no, desc});
  }
  return keys;
}

// Builds the view anew from the records list: sort, then tree, then the row being inserted, then
// the cursor. Pointers in the old view are only compared and never followed, because CancelUpdates
// destroys inserted records before it calls this.
void TMemTableEh::RebuildView() {
  // Keep the cursor on its record, and the record being inserted where it stands.
  const TMemoryRecordEh* cur =
      FCursor >= 0 && FCursor < static_cast<int>(FView.size()) ? FView[static_cast<std::size_t>(FCursor)] : nullptr;
  int insertRow = -1;
  // The record being inserted is not in the records list yet, so its row is noted here and it is
  // put back after sorting.
  if (FInsertRec) {
    const auto it = std::find(FView.begin(), FView.end(), FInsertRec.get());
    insertRow = it == FView.end() ? static_cast<int>(FView.size()) : static_cast<int>(it - FView.begin());
  }
  std::vector<TMemoryRecordEh*> recs;
  recs.reserve(FData.RecordsList().FRecs.size() + 1);
  for (auto& r : FData.RecordsList().FRecs) recs.push_back(r.get());
  const std::vector<TSortKey> keys = ParseSortOrder();
  if (!keys.empty()) {
    std::stable_sort(recs.begin(), recs.end(), [&](const TMemoryRecordEh* a, const TMemoryRecordEh* b) {
      for (const TSortKey& k : keys) {
        const int c = CompareForSort(a->Data[static_cast<std::size_t>(k.FieldNo)],
                                     b->Data[static_cast<std::size_t>(k.FieldNo)]);
        // DESC turns the whole comparison round, nulls included: Null, 1, 2 ascending becomes 2,
        // 1, Null.
        if (c != 0) return k.Desc ? c > 0 : c < 0;
      }
      return false;
    });
  }
  if (TreeViewActive()) {
    const int keyNo = DataStruct().FieldIndex(FTreeList.KeyFieldName);
    const int parNo = DataStruct().FieldIndex(FTreeList.RefParentFieldName);
    // Keys are compared as text. The prefix keeps a key of empty text apart from a null key, which
    // alone gives an empty string.
    auto keyText = [](const TVariant& v) { return v.IsNullOrEmpty() ? QString() : QStringLiteral("k") + v.AsString(); };
    QHash<QString, std::vector<TMemoryRecordEh*>> children;
    QSet<QString> keysPresent;
    for (TMemoryRecordEh* r : recs) keysPresent.insert(keyText(r->Data[static_cast<std::size_t>(keyNo)]));
    std::vector<TMemoryRecordEh*> roots;
    for (TMemoryRecordEh* r : recs) {
      const QString p = keyText(r->Data[static_cast<std::size_t>(parNo)]);
      // A null parent makes a root, and so does one that is not in the table: parent 3 with no
      // record 3 is shown at level 0.
      if (p.isEmpty() || !keysPresent.contains(p)) roots.push_back(r);
      else children[p].push_back(r);
    }
    std::vector<TMemoryRecordEh*> out;
    out.reserve(recs.size());
    QSet<const TMemoryRecordEh*> seen;
    // Depth first; the descendants of a collapsed node are walked but not shown.
    std::function<void(TMemoryRecordEh*, int, bool)> walk = [&](TMemoryRecordEh* r, int level, bool shown) {
      // Stops endless recursion on parent cycles, and shows a child once when two records share
      // its parent's key.
      if (seen.contains(r)) return;
      seen.insert(r);
      r->FTreeLevel = level;
      const auto it = children.constFind(keyText(r->Data[static_cast<std::size_t>(keyNo)]));
      r->FTreeHasChildren = it != children.cend() && !it->empty();
      if (shown) out.push_back(r);
      if (!r->FTreeHasChildren) return;
      // A child is shown only if all its ancestors are shown and expanded.
      for (TMemoryRecordEh* c : *it) walk(c, level + 1, shown && r->FTreeExpanded);
    };
    for (TMemoryRecordEh* r : roots) walk(r, 0, true);
    // Records caught in a parent cycle have no root: show them as roots, nothing is lost.
    for (TMemoryRecordEh* r : recs)
      if (!seen.contains(r)) walk(r, 0, true);
    recs = std::move(out);
  }
  if (FInsertRec) {
    // Collapsed nodes or dropped records can make the view shorter than before, so the row is
    // capped at its end.
    const auto at = std::min<std::size_t>(static_cast<std::size_t>(insertRow), recs.size());
    recs.insert(recs.begin() + static_cast<std::ptrdiff_t>(at), FInsertRec.get());
  }
  FView = std::move(recs);
  FViewDirty = false;
  if (cur) {
    const auto it = std::find(FView.begin(), FView.end(), cur);
    // If the current record is no longer shown, for example inside a collapsed node, the cursor
    // goes to the first row.
    FCursor = it != FView.end() ? static_cast<int>(it - FView.begin()) : (FView.empty() ? -1 : 0);
  } else {
    // With no record to follow, the old row number is kept within the view; -1 becomes 0 once
    // there are rows.
    FCursor = FView.empty() ? -1 : std::clamp(FCursor, 0, static_cast<int>(FView.size()) - 1);
  }
}

void TMemTableEh::EnsureView() const {
  // The view is a cache filled on demand, which is why a const method may rebuild it.
  if (FViewDirty && Active()) const_cast<TMemTableEh*>(this)->RebuildView();
}

bool TMemTableEh::TreeViewActive() const {
  // If either field is missing from the structure the view is a plain list. RebuildView relies on
  // this test and uses both field numbers unchecked.
  return FTreeList.Active && DataStruct().FieldIndex(FTreeList.KeyFieldName) >= 0 &&
         DataStruct().FieldIndex(FTreeList.RefParentFieldName) >= 0;
}

void TMemTableEh::SetSortOrder(const QString& AOrder) {
  if (Active()) CheckBrowseMode();
  const QString old = FSortOrder;
  FSortOrder = AOrder;
  if (!Active()) return;
  try {
    // Parsed once before the view is touched, so an unknown name restores the old order and
    // changes nothing else. On a closed table the order is stored without this test.
    ParseSortOrder();
  } catch (...) {
    FSortOrder = old;
    throw;
  }
  BeginReset();
  RebuildView();
  EndReset();
}

void TMemTableEh::SetTreeList(const TMemTableTreeListEh& ATree) {
  if (Active()) CheckBrowseMode();
  FTreeList = ATree;
  // Setting the tree resets the expanded state of the records already loaded.
  for (auto& r : FData.RecordsList().FRecs) r->FTreeExpanded = ATree.DefaultNodeExpanded;
  if (!Active()) return;
  BeginReset();
  RebuildView();
  EndReset();
}

void TMemTableEh::SetNodeExpanded(int ARow, bool AExpanded) {
  CheckBrowseMode();
  TMemoryRecordEh* rec = const_cast<TMemoryRecordEh*>(&ViewRecord(ARow));
  if (rec->FTreeExpanded == AExpanded) return;
  BeginReset();
  rec->FTreeExpanded = AExpanded;
  RebuildView();
  EndReset();
}

// ---- cursor

bool TMemTableEh::IsEmpty() const {
  return ViewCount() == 0;
}

int TMemTableEh::ViewCount() const {
  EnsureView();
  return static_cast<int>(FView.size());
}

int TMemTableEh::RecordCount() const {
  // A row that is still being inserted shows in the view but is not counted.
  return ViewCount() - (FInsertRec ? 1 : 0);
}

int TMemTableEh::RecNo() const {
  EnsureView();
  // Counted from 1; 0 means there is no current record.
  return FCursor + 1;
}

const TMemoryRecordEh& TMemTableEh::ViewRecord(int ARow) const {
  EnsureView();
  if (ARow < 0 || ARow >= static_cast<int>(FView.size()))
    RaiseDb(QStringLiteral("%s: Row %d out of range"), {Name, ARow});
  return *FView[static_cast<std::size_t>(ARow)];
}

const TMemoryRecordEh* TMemTableEh::CurrentRecord() const {
  EnsureView();
  return FCursor >= 0 ? FView[static_cast<std::size_t>(FCursor)] : nullptr;
}

TVariant TMemTableEh::RowValue(int ARow, const TField& AField) const {
  const TMemoryRecordEh& rec = ViewRecord(ARow);
  // The edited row reads from the buffer. Calculated and lookup fields get a temporary record with
  // the buffer's values and the same id, so they follow input that is not posted yet.
  if (ARow == FCursor && Editing()) {
    if (AField.FieldKind() == fkData) return FEditBuf.at(static_cast<std::size_t>(AField.FieldNo()));
    TMemoryRecordEh tmp(0, rec.Id());
    tmp.Data = FEditBuf;
    return AField.ValueOf(tmp);
  }
  return AField.ValueOf(rec);
}

void TMemTableEh::SetCursor(int ARow, bool AScrolled) {
  const bool moved = ARow != FCursor;
  FCursor = ARow;
  if (moved || AScrolled) NotifyScrolled();
}

void TMemTableEh::First() {
  CheckActive();
  CheckBrowseMode();
  const int n = ViewCount();
  FBof = true;
  // On an empty table both end marks are set and the cursor is -1.
  FEof = n == 0;
  SetCursor(n > 0 ? 0 : -1, false);
}

void TMemTableEh::Last() {
  CheckActive();
  CheckBrowseMode();
  const int n = ViewCount();
  FEof = true;
  FBof = n == 0;
  SetCursor(n - 1, false);
}

void TMemTableEh::Next() {
  MoveBy(1);
}

void TMemTableEh::Prior() {
  MoveBy(-1);
}

int TMemTableEh::MoveBy(int ADistance) {
  CheckActive();
  CheckBrowseMode();
  const int n = ViewCount();
  if (n == 0) {
    FBof = FEof = true;
    return 0;
  }
  // Wider arithmetic keeps a distance near INT_MAX from overflowing when the cursor is added.
  const long long want = static_cast<long long>(FCursor) + ADistance;
  const int target = static_cast<int>(std::clamp<long long>(want, 0, n - 1));
  const int moved = target - FCursor;
  // An end mark is set by trying to pass the end, not by reaching it. With 5 rows, a step from row
  // 3 to row 4 leaves FEof false; one more step wants 5, stays at 4, returns 0 and sets it. A loop
  // until the end thus visits the last row.
  FBof = ADistance < 0 && want < 0;
  FEof = ADistance > 0 && want > n - 1;
  if (ADistance == 0) FBof = FEof = false;
  SetCursor(target, false);
  return moved;
}

void TMemTableEh::SetRecNo(int ARecNo) {
  CheckActive();
  CheckBrowseMode();
  const int n = ViewCount();
  if (n == 0) return;
  FBof = FEof = false;
  // Numbers outside the table are pulled in: of 10 rows, 0 gives the first and 99 the last.
  SetCursor(std::clamp(ARecNo, 1, n) - 1, false);
}

TBookmark TMemTableEh::GetBookmark() const {
  // A bookmark is the record's id, so it stays good when sorting moves the record. 0 means none,
  // as for a new record that is not stored yet.
  if (!Active() || FState == dsInsert) return 0;
  const TMemoryRecordEh* rec = CurrentRecord();
  return rec ? rec->Id() : 0;
}

bool TMemTableEh::BookmarkValid(TBookmark ABookmark) const {
  if (ABookmark == 0 || !Active()) return false;
  EnsureView();
  // Only the view is searched, so a record inside a collapsed node has no valid bookmark for now.
  return std::any_of(FView.begin(), FView.end(),
                     [&](const TMemoryRecordEh* r) { return r->Id() == ABookmark && r != FInsertRec.get(); });
}

void TMemTableEh::GotoBookmark(TBookmark ABookmark) {
  CheckActive();
  CheckBrowseMode();
  EnsureView();
  for (std::size_t i = 0; i < FView.size(); ++i) {
    if (FView[i]->Id() == ABookmark) {
      FBof = FEof = false;
      SetCursor(static_cast<int>(i), false);
      return;
    }
  }
  RaiseDb(QStringLiteral("%s: Record not found"), {Name});
}

bool TMemTableEh::RowMatches(const TMemoryRecordEh& ARec, const std::vector<TField*>& AFields,
                             const std::vector<TVariant>& AValues, unsigned AOptions) const {
  for (std::size_t i = 0; i < AFields.size(); ++i) {
    const TVariant v = AFields[i]->ValueOf(ARec);
    const TVariant& want = AValues[i];
    // The options matter only when both values are text; with both set, "Ab" finds "abc". Other
    // pairs must be equal, and Null matches only Null.
    if ((AOptions & (loCaseInsensitive | loPartialKey)) && v.IsText() && want.IsText()) {
      const Qt::CaseSensitivity cs = (AOptions & loCaseInsensitive) ? Qt::CaseInsensitive : Qt::CaseSensitive;
      const QString a = v.AsString();
      const QString b = want.AsString();
      const bool ok = (AOptions & loPartialKey) ? a.startsWith(b, cs) : a.compare(b, cs) == 0;
      if (!ok) return false;
    } else if (v.IsNullOrEmpty() || want.IsNullOrEmpty()) {
      if (v.IsNullOrEmpty() != want.IsNullOrEmpty()) return false;
    } else if (TVariant::Compare(v, want) != vrEqual) {
      return false;
    }
  }
  return true;
}

int TMemTableEh::FindRow(const QString& AKeyFields, const TVariant& AKeyValues, unsigned AOptions) const {
  if (!Active()) return -1;
  std::vector<TField*> fields;
  for (const QString& n : SplitNames(AKeyFields)) fields.push_back(&FieldByName(n));
  if (fields.empty()) return -1;
  std::vector<TVariant> values;
  // One key field takes the value as it is; several need an array with exactly one value per
  // field, in the order of the names.
  if (fields.size() == 1) {
    values.push_back(AKeyValues);
  } else {
    if (!AKeyValues.IsArray() || AKeyValues.ArrCount() != static_cast<int>(fields.size()))
      RaiseDb(QStringLiteral("%s: Locate needs one value per key field"), {Name});
    for (int i = AKeyValues.ArrLowBound(); i <= AKeyValues.ArrHighBound(); ++i) values.push_back(AKeyValues.ArrGet(i));
  }
  EnsureView();
  for (std::size_t r = 0; r < FView.size(); ++r) {
    // The row being inserted is no stored record and cannot be found.
    if (FView[r] == FInsertRec.get()) continue;
    if (RowMatches(*FView[r], fields, values, AOptions)) return static_cast<int>(r);
  }
  return -1;
}

bool TMemTableEh::Locate(const QString& AKeyFields, const TVariant& AKeyValues, unsigned AOptions) {
  CheckActive();
  CheckBrowseMode();
  // The search leaves the cursor alone, so a miss keeps the current row, though an open edit has
  // been posted by then.
  const int row = FindRow(AKeyFields, AKeyValues, AOptions);
  if (row < 0) return false;
  FBof = FEof = false;
  SetCursor(row, false);
  return true;
}

// Searches without posting or moving the cursor. One result field gives its value, several give an
// array, and a miss gives Null.
TVariant TMemTableEh::Lookup(const QString& AKeyFields, const TVariant& AKeyValues,
                             const QString& AResultFields) const {
  const int row = FindRow(AKeyFields, AKeyValues, 0);
  if (row < 0) return TVariant::Null();
  const TMemoryRecordEh& rec = *FView[static_cast<std::size_t>(row)];
  const QStringList names = SplitNames(AResultFields);
  if (names.size() == 1) return FieldByName(names[0]).ValueOf(rec);
  std::vector<TVariant> values;
  for (const QString& n : names) values.push_back(FieldByName(n).ValueOf(rec));
  return TVariant::ArrOf(values);
}

// Takes the key values from ARec, so any row can be resolved, and scans the lookup table's view at
// each read. A lookup table that is missing or closed gives Null.
TVariant TMemTableEh::LookupValue(const TField& AField, const TMemoryRecordEh& ARec) const {
  if (!AField.LookupDataSet || !AField.LookupDataSet->Active()) return TVariant::Null();
  const QStringList keys = SplitNames(AField.KeyFields);
  if (keys.isEmpty()) return TVariant::Null();
  TVariant keyValues;
  if (keys.size() == 1) {
    keyValues = FieldByName(keys[0]).ValueOf(ARec);
  } else {
    std::vector<TVariant> vs;
    for (const QString& k : keys) vs.push_back(FieldByName(k).ValueOf(ARec));
    keyValues = TVariant::ArrOf(vs);
  }
  return AField.LookupDataSet->Lookup(AField.LookupKeyFields, keyValues, AField.LookupResultField);
}

// ---- editing

void TMemTableEh::CheckEditing() const {
  if (!Editing()) RaiseDb(QStringLiteral("%s: Dataset not in edit or insert mode"), {Name});
}

// Leaves edit state by posting, not by cancelling. If Post raises, the caller's move or change
// does not take place.
void TMemTableEh::CheckBrowseMode() {
  CheckActive();
  if (Editing()) Post();
}

void TMemTableEh::Edit() {
  CheckActive();
  if (Editing()) return;
  if (!CanModify()) RaiseDb(QStringLiteral("%s: Cannot modify a read-only dataset"), {Name});
  const TMemoryRecordEh* rec = CurrentRecord();
  // With no record to edit, Edit starts an insert.
  if (!rec) return Insert();
  // The edit runs on a copy, so the stored record stays unchanged until Post.
  FEditBuf = rec->Data;
  FState = dsEdit;
  NotifyEditing();
}

void TMemTableEh::Insert() {
  DoInsert(false);
}

void TMemTableEh::Append() {
  DoInsert(true);
}

void TMemTableEh::DoInsert(bool AAppend) {
  CheckBrowseMode();
  if (!CanModify()) RaiseDb(QStringLiteral("%s: Cannot modify a read-only dataset"), {Name});
  std::unique_ptr<TMemoryRecordEh> rec = RecordsList().NewRecord();
  for (int i = 0; i < DataStruct().FieldsCount(); ++i)
    if (DataStruct().DataFields(i).AutoIncrement()) rec->Data[static_cast<std::size_t>(i)] = AutoIncrement().NextValue();
  // ViewCount also rebuilds a dirty view, which must happen before FCursor and FView are used
  // directly below.
  const int n = ViewCount();
  // Insert takes the current row and pushes that record down; Append, or an empty view, takes the
  // end. With the cursor on 2 of 5 rows this gives 2 or 5.
  const int row = AAppend || FCursor < 0 ? n : FCursor;
  NotifyRowsInserting(row, row);
  FView.insert(FView.begin() + row, rec.get());
  FEditBuf = rec->Data;
  // Until Post the record belongs to FInsertRec and not to the records list; the view holds just a
  // pointer to it.
  FInsertRec = std::move(rec);
  FState = dsInsert;
  FCursor = row;
  FBof = FEof = false;
  NotifyRowsInserted(row, row);
  NotifyEditing();
  NotifyScrolled();
  // Called last, in insert state, so the handler can set initial field values.
  if (OnNewRecord) OnNewRecord(*this);
}

int TMemTableEh::ListIndexOf(const TMemoryRecordEh* ARec) const {
  const auto& recs = FData.FRecords.FRecs;
  for (std::size_t i = 0; i < recs.size(); ++i)
    if (recs[i].get() == ARec) return static_cast<int>(i);
  return -1;
}

int TMemTableEh::ViewIndexOf(const TMemoryRecordEh* ARec) const {
  const auto it = std::find(FView.begin(), FView.end(), ARec);
  return it == FView.end() ? -1 : static_cast<int>(it - FView.begin());
}

// Returns true when the record counts as written, which holds without a driver too, and false when
// it failed but the caller should go on and leave it pending. A failure that is not to be passed
// over is raised.
bool TMemTableEh::WriteRecord(TMemoryRecordEh& ARec) {
  if (!FDriver) return true;
  try {
    FDriver->UpdateRecord(FData, ARec);
    return true;
  } catch (...) {
    // Every failure of the write goes to the handler, whatever threw it (an owner's
    // OnUpdateRecord may throw anything): one that is not the project's own is shown to
    // it as an Exception with its text, the original kept as the inner exception.
    const std::exception_ptr failure = std::current_exception();
    // Stands unless the handler chooses otherwise, so without a handler the error is raised again.
    TUpdateErrorActionEh action = ueaBreakRaiseEh;
    QString message;
    const auto ask = [&](const Exception& AError) {
      message = AError.Message();
      if (FDriver->OnUpdateError) FDriver->OnUpdateError(*FDriver, FData, ARec, AError, action);
    };
    try {
      std::rethrow_exception(failure);
    } catch (const Exception& e) {
      ask(e);
    } catch (const std::exception& e) {
      Exception wrapped(QString::fromLocal8Bit(e.what()));
      wrapped.SetInnerException(failure);
      ask(wrapped);
    } catch (...) {
      Exception wrapped(QStringLiteral("Unknown exception"));
      wrapped.SetInnerException(failure);
      ask(wrapped);
    }
    switch (action) {
      case ueaBreakAbortEh:
        throw EAbort(message);
      case ueaCountinueEh:
        return false;
      case ueaUpdatedEh:
        return true;
      default:
        // Raises the original exception, not the wrapper made for the handler.
        std::rethrow_exception(failure);
    }
  }
}

// Makes the current values the stored ones: nothing is pending and nothing is left to revert to.
void TMemTableEh::MergeRecord(TMemoryRecordEh& ARec) {
  ARec.FOldData.reset();
  ARec.FUpdateStatus = usUnmodified;
}

void TMemTableEh::RevertRecord(TMemoryRecordEh& ARec) {
  // Without old values the record was never changed, as with a record that was only deleted, and
  // just its status is reset.
  if (ARec.FOldData) ARec.Data = *ARec.FOldData;
  MergeRecord(ARec);
}

void TMemTableEh::PlaceAfterChange(TMemoryRecordEh* ARec, int AOldRow) {
  if (FSortOrder.isEmpty() && !TreeViewActive()) {
    NotifyRowChanged(AOldRow);
    return;
  }
  // The order may move the record: a reset when it moved, else one changed row.
  const std::vector<TMemoryRecordEh*> before = FView;
  const int cursor = FCursor;
  RebuildView();
  if (FView == before) {
    NotifyRowChanged(AOldRow);
    return;
  }
  std::vector<TMemoryRecordEh*> after = std::move(FView);
  // The old view and cursor are put back for the "before" notice, so links still read the rows
  // they know. The new view then goes in ahead of the "after" notice.
  FView = before;
  FCursor = cursor;
  BeginReset();
  FView = std::move(after);
  const int row = ViewIndexOf(ARec);
  FCursor = row >= 0 ? row : (FView.empty() ? -1 : 0);
  EndReset();
  NotifyScrolled();
}

void TMemTableEh::Post() {
  CheckActive();
  if (!Editing()) return;
  // Runs while the edit is still open, so the handler can set fields, or raise to stop the post.
  if (BeforePost) BeforePost(*this);
  const int row = FCursor;
  if (FState == dsEdit) {
    TMemoryRecordEh* rec = FView[static_cast<std::size_t>(row)];
    const bool hadOld = rec->FOldData != nullptr;
    const TUpdateStatus oldStatus = rec->FUpdateStatus;
    std::vector<TVariant> saved = rec->Data;
    // Old values are saved at the first unsettled change only. Cached edits from 1 to 2 to 3 keep
    // 1, which is what CancelUpdates goes back to.
    if (!hadOld) rec->FOldData = std::make_unique<std::vector<TVariant>>(rec->Data);
    rec->Data = FEditBuf;
    // A cached new record that is edited again stays usInserted, since the database does not have
    // it yet.
    if (rec->FUpdateStatus == usUnmodified) rec->FUpdateStatus = usModified;
    if (!FCachedUpdates) {
      bool written = false;
      try {
        written = WriteRecord(*rec);
      } catch (...) {
        // Not written: the record keeps its stored values, the edit stays open.
        rec->Data = std::move(saved);
        rec->FUpdateStatus = oldStatus;
        if (!hadOld) rec->FOldData.reset();
        throw;
      }
      // A write the handler chose to pass over leaves the record modified, with its old values,
      // for a later ApplyUpdates.
      if (written) MergeRecord(*rec);
    }
    FState = dsBrowse;
    FEditBuf.clear();
    PlaceAfterChange(rec, row);
  } else {
    TMemoryRecordEh* rec = FInsertRec.get();
    rec->Data = FEditBuf;
    rec->FUpdateStatus = usInserted;
    if (!FCachedUpdates) {
      bool written = false;
      try {
        written = WriteRecord(*rec);
      } catch (...) {
        // The record stays in FInsertRec and the table in insert state, so the user can correct
        // the values and post again.
        rec->FUpdateStatus = usUnmodified;
        throw;
      }
      if (written) MergeRecord(*rec);
    }
    // Stored after the record before it in the view (at the start when it is first).
    auto& recs = FData.FRecords.FRecs;
    int at = static_cast<int>(recs.size());
    // In a list A, B, C a record inserted at row 1 finds A at 0 and is stored at 1: A, new, B, C.
    // When it is row 0, it goes in front of the record now at row 1.
    if (row > 0) {
      const int prev = ListIndexOf(FView[static_cast<std::size_t>(row - 1)]);
      if (prev >= 0) at = prev + 1;
    } else if (FView.size() > 1) {
      const int next = ListIndexOf(FView[1]);
      if (next >= 0) at = next;
    }
    // Ownership moves to the list while the address stays the same, so rec and the pointer in the
    // view remain good.
    recs.insert(recs.begin() + at, std::move(FInsertRec));
    FState = dsBrowse;
    FEditBuf.clear();
    PlaceAfterChange(rec, row);
  }
  NotifyEditing();
  if (AfterPost) AfterPost(*this);
}

void TMemTableEh::Cancel() {
  if (!Editing()) return;
  const int row = FCursor;
  if (FState == dsEdit) {
    // The state changes before the notice, so the row already reads its stored values again.
    FState = dsBrowse;
    FEditBuf.clear();
    NotifyRowChanged(row);
    NotifyEditing();
    return;
  }
  NotifyRowsRemoving(row, row);  // the row still reads from the edit buffer here
  // The pointer leaves the view before the record it points to is destroyed.
  FView.erase(FView.begin() + row);
  FInsertRec.reset();
  FState = dsBrowse;
  FEditBuf.clear();
  NotifyRowsRemoved(row, row);
  const int n = static_cast<int>(FView.size());
  // The record below moves into the freed row; after an append there is none, and the last row
  // becomes current.
  FCursor = n == 0 ? -1 : std::min(row, n - 1);
  FBof = n == 0;
  FEof = n == 0;
  NotifyEditing();
  NotifyScrolled();
}

void TMemTableEh::RemoveFromList(TMemoryRecordEh* ARec, std::unique_ptr<TMemoryRecordEh>* AOut) {
  auto& recs = FData.FRecords.FRecs;
  const int i = ListIndexOf(ARec);
  if (i < 0) return;
  // The position is kept so that CancelUpdates can put the record back near its old place.
  ARec->FListIndex = i;
  if (AOut) *AOut = std::move(recs[static_cast<std::size_t>(i)]);
  recs.erase(recs.begin() + i);
}

void TMemTableEh::Delete() {
  CheckActive();
  // A row that was never stored is simply taken back.
  if (FState == dsInsert) return Cancel();
  if (FState == dsEdit) Cancel();
  TMemoryRecordEh* rec = const_cast<TMemoryRecordEh*>(CurrentRecord());
  if (!rec) RaiseDb(QStringLiteral("%s: Cannot perform this operation on an empty dataset"), {Name});
  if (!CanModify()) RaiseDb(QStringLiteral("%s: Cannot modify a read-only dataset"), {Name});
  bool keepPending = false;
  if (!FCachedUpdates) {
    const TUpdateStatus oldStatus = rec->FUpdateStatus;
    rec->FUpdateStatus = usDeleted;
    try {
      // The write comes before any change to the view, so one that raises leaves the row in place
      // with its old status. A failure passed over by the handler keeps the record among the
      // pending deletes.
      keepPending = !WriteRecord(*rec);
    } catch (...) {
      rec->FUpdateStatus = oldStatus;
      throw;
    }
  } else if (rec->FUpdateStatus == usInserted) {
    rec->FUpdateStatus = usDeleted;  // never written: nothing to apply
  } else {
    rec->FUpdateStatus = usDeleted;
    keepPending = true;
  }
  const int row = FCursor;
  NotifyRowsRemoving(row, row);
  FView.erase(FView.begin() + row);
  std::unique_ptr<TMemoryRecordEh> owned;
  RemoveFromList(rec, &owned);
  if (keepPending && owned) FDeleted.push_back(std::move(owned));
  owned.reset();
  const int n = static_cast<int>(FView.size());
  FCursor = n == 0 ? -1 : std::min(row, n - 1);
  FBof = n == 0;
  // Deleting the last row sets FEof: of 3 rows, row 2 goes, n is 2 and the cursor moves to 1. A
  // loop that deletes until the end stops there.
  FEof = n == 0 || row >= n;
  NotifyRowsRemoved(row, row);
  NotifyScrolled();
}

void TMemTableEh::RefreshRecord() {
  CheckActive();
  CheckBrowseMode();
  if (!FDriver) RaiseDb(QStringLiteral("%s: No data driver to refresh the record"), {Name});
  TMemoryRecordEh* rec = const_cast<TMemoryRecordEh*>(CurrentRecord());
  if (!rec) RaiseDb(QStringLiteral("%s: Cannot perform this operation on an empty dataset"), {Name});
  const int row = FCursor;
  FDriver->RefreshRecord(*rec);
  // The driver may have changed a field the view is sorted by, so the record's place is checked
  // again.
  PlaceAfterChange(rec, row);
}

// ---- cached updates

void TMemTableEh::SetCachedUpdates(bool AValue) {
  if (Active()) CheckBrowseMode();
  // Only later posts and deletes are affected; changes already pending stay pending.
  FCachedUpdates = AValue;
}

bool TMemTableEh::HasCachedChanges() const {
  if (!FDeleted.empty()) return true;
  return std::any_of(FData.FRecords.FRecs.begin(), FData.FRecords.FRecs.end(),
                     [](const auto& r) { return r->UpdateStatus() != usUnmodified; });
}

TUpdateStatus TMemTableEh::UpdateStatus() const {
  if (FState == dsInsert) return usInserted;
  const TMemoryRecordEh* rec = CurrentRecord();
  return rec ? rec->UpdateStatus() : usUnmodified;
}

int TMemTableEh::ApplyUpdates() {
  CheckBrowseMode();
  int failed = 0;
  // Written records settle after the last write: an apply that raises leaves them all
  // pending, in line with the database once the caller's transaction is rolled back.
  std::vector<bool> deletedWritten(FDeleted.size(), false);
  std::vector<TMemoryRecordEh*> written;
  BeginReset();
  try {
    // Deletes are written before inserts and edits, so a key freed by a delete can be used again
    // in the same run.
    for (std::size_t i = 0; i < FDeleted.size(); ++i) {
      if (WriteRecord(*FDeleted[i])) deletedWritten[i] = true;
      else ++failed;
    }
    for (auto& r : FData.FRecords.FRecs) {
      if (r->UpdateStatus() == usUnmodified) continue;
      if (WriteRecord(*r)) written.push_back(r.get());
      else ++failed;
    }
  } catch (...) {
    // The view is brought up to date and the reset is closed on failure too, so links are not left
    // waiting for the second notice.
    FViewDirty = true;
    EnsureView();
    EndReset();
    throw;
  }
  // Moves the unwritten deletes to the front in their old order: of three with only the second
  // failed, that one moves to index 0 and the list shrinks to 1.
  std::size_t keep = 0;
  for (std::size_t i = 0; i < FDeleted.size(); ++i)
    if (!deletedWritten[i]) FDeleted[keep++] = std::move(FDeleted[i]);
  FDeleted.resize(keep);
  for (TMemoryRecordEh* r : written) MergeRecord(*r);
  FViewDirty = true;
  EnsureView();
  EndReset();
  return failed;
}

void TMemTableEh::CancelUpdates() {
  if (Editing()) Cancel();
  BeginReset();
  auto& recs = FData.FRecords.FRecs;
  // Inserted records have no earlier state and are dropped. The others return to their old values,
  // and deleted ones go back into the list.
  std::erase_if(recs, [](const auto& r) { return r->UpdateStatus() == usInserted; });
  for (auto& r : recs) RevertRecord(*r);
  std::stable_sort(FDeleted.begin(), FDeleted.end(),
                   [](const auto& a, const auto& b) { return a->FListIndex < b->FListIndex; });
  for (auto& d : FDeleted) {
    RevertRecord(*d);
    // The list may be shorter than when the record was deleted, so the position is capped: 5 in a
    // list of 3 records means the end.
    const int at = std::clamp(d->FListIndex, 0, static_cast<int>(recs.size()));
    recs.insert(recs.begin() + at, std::move(d));
  }
  FDeleted.clear();
  // Until this rebuild the view may still hold pointers to the dropped records, so nothing before
  // it may read the view.
  if (Active()) RebuildView();
  EndReset();
}

// Accepts the pending changes as stored without writing them through the driver.
void TMemTableEh::MergeChangeLog() {
  for (auto& r : FData.FRecords.FRecs) MergeRecord(*r);
  FDeleted.clear();
}

// ---- driver

void TMemTableEh::SetDataDriver(TDataDriverEh* ADriver) {
  if (FDriver == ADriver) return;
  if (FDriver) FDriver->FMemTable = nullptr;
  FDriver = nullptr;
  // An owned driver is destroyed when another one, or none, takes its place, but not when the
  // owned one itself is being linked.
  if (FOwnedDriver.get() != ADriver) FOwnedDriver.reset();
  if (ADriver) {
    // A driver serves one table at a time, so it is taken from its former table first.
    if (ADriver->FMemTable) ADriver->FMemTable->SetDataDriver(nullptr);
    ADriver->FMemTable = this;
  }
  FDriver = ADriver;
}

void TMemTableEh::SetOwnedDataDriver(std::unique_ptr<TDataDriverEh> ADriver) {
  TDataDriverEh* d = ADriver.get();
  SetDataDriver(nullptr);
  SetDataDriver(d);
  // Ownership is taken after linking, because SetDataDriver destroys whatever other driver
  // FOwnedDriver holds.
  FOwnedDriver = std::move(ADriver);
}
