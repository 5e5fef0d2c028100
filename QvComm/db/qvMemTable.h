// The program's in-memory table: query results and edited rows held in memory, shown by
// grids (TqvMemTableModel) and bound editors, and written back to the database row by row
// through a data driver (TDataDriverEh, e.g. the SQLite driver).
//
//  - Structure (TMTDataStructEh): the data fields, each a name, a data type, a size that is
//    metadata only (values are never cut to it) and an auto-increment flag.
//  - Records (TMemoryRecordEh): one value per data field, the update status and, while a
//    change is pending or being written, the old values.
//  - The table (TMemTableEh): fields (data, calculated and lookup kinds, display labels),
//    states inactive, browse, edit and insert, a cursor over the view (the records in sort
//    order or in tree order), bookmarks, Locate, cached updates, the auto-increment counter,
//    the disable-controls counter and the data-link notifications.
//
// A record being inserted is a row of the view from Insert/Append until Post or Cancel, so a
// grid shows it where it is typed. Rows of the view can be read without moving the cursor
// (ViewRecord, TField::ValueOf). Closing keeps the data; DestroyTable drops it.
//
// Main thread only, like the connections and the widgets it feeds.
#pragma once

#include "base/qvExc.h"
#include "base/qvVariant.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <vector>

/// A data-set operation was refused: no such field, wrong state, read-only field.
QV_EXCEPTION_CLASS(EDatabaseError, Exception);

enum TFieldDataTypeEh : std::uint8_t {
  fdtUnknownEh,
  fdtLargeintEh,    // 64-bit integer
  fdtAutoIncEh,     // 64-bit integer drawn from the table's auto-increment counter
  fdtFloatEh,
  fdtWideStringEh,
  fdtGuidEh,        // braced GUID text
  fdtBlobEh,        // byte array
  fdtDateTimeEh,    // local date-time
  fdtBooleanEh,
};

enum TFieldKind : std::uint8_t { fkData, fkCalculated, fkLookup };
enum TDataSetState : std::uint8_t { dsInactive, dsBrowse, dsEdit, dsInsert };
enum TUpdateStatus : std::uint8_t { usUnmodified, usModified, usInserted, usDeleted };
/// What the table does when the driver fails to write a record (TDataDriverEh::OnUpdateError).
enum TUpdateErrorActionEh : std::uint8_t {
  ueaBreakAbortEh,  // stop silently (EAbort); the record keeps its unwritten change pending
  ueaBreakRaiseEh,  // stop and raise the error (the default)
  ueaCountinueEh,   // keep the change in memory as pending and go on
  ueaUpdatedEh,     // the handler wrote the record itself: treat it as written
};
/// Options of Locate.
enum TLocateOption : std::uint8_t { loCaseInsensitive = 1, loPartialKey = 2 };
/// A bookmark: the identity of a record, 0 for none.
using TBookmark = std::int64_t;

class TMemTableEh;
class TMemTableDataEh;
class TDataDriverEh;

/// One data field of a structure.
class TMTDataFieldEh {
 public:
  TMTDataFieldEh(QString AName, TFieldDataTypeEh ADataType, int ASize)
      : FFieldName(std::move(AName)), FDataType(ADataType), FSize(ASize) {}
  const QString& FieldName() const { return FFieldName; }
  TFieldDataTypeEh DataType() const { return FDataType; }
  int Size() const { return FSize; }
  /// Whether new records take their value from the auto-increment counter.
  bool AutoIncrement() const { return FAutoIncrement || FDataType == fdtAutoIncEh; }
  void SetAutoIncrement(bool AValue) { FAutoIncrement = AValue; }
  /// Shown text of date-time values ("yyyy-mm-dd hh:nn:ss" style); empty: the default.
  QString DisplayFormat;
  QString DisplayLabel;

 private:
  QString FFieldName;
  TFieldDataTypeEh FDataType;
  int FSize;
  bool FAutoIncrement = false;
};

/// The data fields of a table, in order; names compared without regard to case.
class TMTDataStructEh {
 public:
  explicit TMTDataStructEh(TMemTableDataEh* AOwner = nullptr) : FOwner(AOwner) {}
  int FieldsCount() const { return static_cast<int>(FFields.size()); }
  TMTDataFieldEh& DataFields(int AIndex) { return *FFields.at(static_cast<std::size_t>(AIndex)); }
  const TMTDataFieldEh& DataFields(int AIndex) const { return *FFields.at(static_cast<std::size_t>(AIndex)); }
  /// The index of the field, or -1.
  int FieldIndex(const QString& AName) const;
  TMTDataFieldEh* FindField(const QString& AName);
  /// Adds a field; a name already present raises EDatabaseError.
  TMTDataFieldEh& CreateField(const QString& AName, TFieldDataTypeEh ADataType, int ASize = 0);
  void Clear();
  /// Changes of the structure drop the table's records; the table must be closed.
  void BeginRestruct();
  void EndRestruct();

 private:
  void CheckChange() const;
  TMemTableDataEh* FOwner;
  std::vector<std::unique_ptr<TMTDataFieldEh>> FFields;
  int FRestructCount = 0;
};

/// The values of one record by data-field index: a fixed-length array that reads and
/// writes like a vector of the same length (and converts to and from one). A record made
/// by the records list keeps its values right after itself, in memory of the list's
/// record arena, so a loaded row allocates nothing besides its texts; a record made
/// elsewhere keeps them on the heap. Assigning a vector of another length re-sizes the
/// array (onto the heap).
class TRecordValuesEh {
 public:
  /// ACount Empty values on the heap.
  explicit TRecordValuesEh(std::size_t ACount);
  ~TRecordValuesEh() { Release(); }
  TRecordValuesEh(const TRecordValuesEh&) = delete;
  TRecordValuesEh& operator=(const TRecordValuesEh& AValues);
  TRecordValuesEh& operator=(const std::vector<TVariant>& AValues);
  TRecordValuesEh& operator=(std::vector<TVariant>&& AValues);
  operator std::vector<TVariant>() const { return {begin(), end()}; }  // NOLINT: used as a vector

  std::size_t size() const { return FCount; }
  bool empty() const { return FCount == 0; }
  TVariant& operator[](std::size_t AIndex) { return FItems[AIndex]; }
  const TVariant& operator[](std::size_t AIndex) const { return FItems[AIndex]; }
  /// Raises std::out_of_range for an index past the end, as vector::at does.
  TVariant& at(std::size_t AIndex);
  const TVariant& at(std::size_t AIndex) const;
  TVariant* data() { return FItems; }
  const TVariant* data() const { return FItems; }
  TVariant* begin() { return FItems; }
  TVariant* end() { return FItems + FCount; }
  const TVariant* begin() const { return FItems; }
  const TVariant* end() const { return FItems + FCount; }

 private:
  friend class TMemoryRecordEh;
  /// ACount Null values placed in AStorage, which the caller owns.
  TRecordValuesEh(TVariant* AStorage, std::size_t ACount);
  /// Makes room for ACount values (Empty), keeping none of the former ones.
  void Resize(std::size_t ACount);
  void Release();
  TVariant* FItems = nullptr;
  std::uint32_t FCount = 0;
  bool FOwned = true;  // FItems was allocated by this array (else it follows its record)
};

/// A block of the records list's arena (defined with the list).
struct TRecordBlockEh;

/// One record: current values, old values while a change is pending, update status.
class TMemoryRecordEh {
 public:
  TMemoryRecordEh(int AFieldCount, std::int64_t AId) : Data(static_cast<std::size_t>(AFieldCount)), FId(AId) {}
  TMemoryRecordEh(const TMemoryRecordEh&) = delete;
  TMemoryRecordEh& operator=(const TMemoryRecordEh&) = delete;
  /// A record of the records list's arena gives its room back to its arena block.
  static void operator delete(TMemoryRecordEh* ARec, std::destroying_delete_t);
  /// Values by data-field index.
  TRecordValuesEh Data;
  TUpdateStatus UpdateStatus() const { return FUpdateStatus; }
  /// The value before the pending change (the current one when none is pending).
  const TVariant& OldValue(int AIndex) const;
  bool HasOldValues() const { return FOldData != nullptr; }
  std::int64_t Id() const { return FId; }
  // Tree view: depth and expansion of the record's node (read by tree views).
  int TreeLevel() const { return FTreeLevel; }
  bool TreeHasChildren() const { return FTreeHasChildren; }
  bool TreeExpanded() const { return FTreeExpanded; }

 private:
  friend class TMemTableEh;
  friend class TRecordsListEh;
  std::unique_ptr<std::vector<TVariant>> FOldData;
  std::int64_t FId;
  TUpdateStatus FUpdateStatus = usUnmodified;
  int FTreeLevel = 0;
  bool FTreeHasChildren = false;
  bool FTreeExpanded = true;
  int FListIndex = -1;  // where a deleted record stood, for CancelUpdates
  TRecordBlockEh* FBlock = nullptr;  // the arena block holding the record, else none

  TMemoryRecordEh(TVariant* AStorage, int AFieldCount, std::int64_t AId, TRecordBlockEh* ABlock)
      : Data(AStorage, static_cast<std::size_t>(AFieldCount)), FId(AId), FBlock(ABlock) {}
};

/// The records of a table in their stored order.
///
/// Records are made in an arena: blocks of growing size that are filled one after the
/// other, each record with its values, so that loading many rows makes few allocations.
/// A block returns to the heap once the list has moved past it and its last record is
/// gone; a record that outlives the list keeps its block alive.
class TRecordsListEh {
 public:
  explicit TRecordsListEh(TMemTableDataEh& AOwner) : FOwner(AOwner) {}
  ~TRecordsListEh();
  TRecordsListEh(const TRecordsListEh&) = delete;
  TRecordsListEh& operator=(const TRecordsListEh&) = delete;
  int Count() const { return static_cast<int>(FRecs.size()); }
  TMemoryRecordEh& Rec(int AIndex) { return *FRecs.at(static_cast<std::size_t>(AIndex)); }
  /// A new record sized to the structure, not yet in the list.
  std::unique_ptr<TMemoryRecordEh> NewRecord();
  /// Adds a record as fetched: unchanged, nothing pending.
  TMemoryRecordEh& FetchRecord(std::unique_ptr<TMemoryRecordEh> ARec);
  void Clear();

 private:
  friend class TMemTableEh;
  TMemTableDataEh& FOwner;
  std::vector<std::unique_ptr<TMemoryRecordEh>> FRecs;
  std::int64_t FNextId = 1;
  TRecordBlockEh* FBlock = nullptr;  // the arena block being filled
  std::size_t FBlockSize = 0;        // the size of the next block
};

/// The auto-increment counter: new records of auto-increment fields get the next value;
/// a step of 0 leaves them unassigned (the database gives the value).
struct TMTAutoIncrementEh {
  std::int64_t InitValue = -1;
  std::int64_t Step = -1;
  /// The next value (Null with step 0).
  TVariant NextValue();
  void Reset() { FCurValue = 0; FStarted = false; }

 private:
  std::int64_t FCurValue = 0;
  bool FStarted = false;
};

/// Structure, records and auto-increment counter of one table.
class TMemTableDataEh {
 public:
  explicit TMemTableDataEh(TMemTableEh* ATable) : FTable(ATable) {}
  TMTDataStructEh& DataStruct() { return FStruct; }
  TRecordsListEh& RecordsList() { return FRecords; }
  TMTAutoIncrementEh& AutoIncrement() { return FAutoInc; }
  TMemTableEh* Table() const { return FTable; }
  /// Drops the records (the structure stays).
  void DestroyData();

 private:
  friend class TMTDataStructEh;
  friend class TRecordsListEh;
  friend class TMemTableEh;
  TMemTableEh* FTable;
  TMTDataStructEh FStruct{this};
  TRecordsListEh FRecords{*this};
  TMTAutoIncrementEh FAutoInc;
};

/// A field of an open table: a data field (a value of each record), a calculated field
/// (a value computed from the record) or a lookup field (a value of another table found
/// by key). Reading and writing go through the table's current record.
class TField {
 public:
  using TCalcProc = std::function<TVariant(const TMemTableEh& ATable, const TMemoryRecordEh& ARec)>;

  const QString& FieldName() const { return FFieldName; }
  TFieldKind FieldKind() const { return FFieldKind; }
  TFieldDataTypeEh DataType() const { return FDataType; }
  /// Size as declared (metadata only: values are never cut to it).
  int Size() const { return FSize; }
  /// The index of the data field in the structure; -1 for calculated and lookup fields.
  int FieldNo() const { return FFieldNo; }
  int Index() const { return FIndex; }
  TMemTableEh& DataSet() const { return *FDataSet; }
  bool AutoIncrement() const { return FAutoInc; }

  QString DisplayLabel() const { return FDisplayLabel.isEmpty() ? FFieldName : FDisplayLabel; }
  void SetDisplayLabel(const QString& ALabel);
  bool Visible() const { return FVisible; }
  void SetVisible(bool AValue);
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool AValue) { FReadOnly = AValue; }
  /// The field takes a value only while its record is being inserted: a key by which
  /// writes find the stored row, which an edit could not move.
  bool InsertOnly() const { return FInsertOnly; }
  void SetInsertOnly(bool AValue) { FInsertOnly = AValue; }
  QString DisplayFormat;

  // Values of the current record (the edit buffer while editing).
  TVariant AsVariant() const;
  void SetAsVariant(const TVariant& AValue);
  QString AsString() const { return AsVariant().AsString(); }
  void SetAsString(const QString& AValue) { SetAsVariant(AValue); }
  std::int64_t AsLargeInt() const { return AsVariant().AsInt64(); }
  double AsFloat() const { return AsVariant().AsDouble(); }
  bool AsBoolean() const { return AsVariant().AsBoolean(); }
  TDateTime AsDateTime() const { return AsVariant().AsDateTime(); }
  bool IsNull() const { return AsVariant().IsNullOrEmpty(); }
  void Clear() { SetAsVariant(TVariant::Null()); }
  /// The value before the current record's pending change.
  TVariant OldValue() const;
  /// The current record's value as shown (display format for date-times).
  QString DisplayText() const { return TextOf(AsVariant()); }
  /// The value of any record (rows read without moving the cursor).
  TVariant ValueOf(const TMemoryRecordEh& ARec) const;
  QString TextOf(const TVariant& AValue) const;
  /// AValue converted to this field's data type (EVariantTypeCastError when it cannot be).
  TVariant Coerce(const TVariant& AValue) const;
  bool CanModify() const;

  // Lookup fields: the value of ALookupResultField in the row of ALookupDataSet whose
  // ALookupKeyFields equal this record's AKeyFields.
  TMemTableEh* LookupDataSet = nullptr;
  QString LookupKeyFields;
  QString LookupResultField;
  QString KeyFields;
  /// Calculated fields: the value of a record.
  TCalcProc OnCalcValue;

 private:
  friend class TMemTableEh;
  TField(TMemTableEh* ADataSet, QString AName, TFieldKind AKind, TFieldDataTypeEh AType, int ASize)
      : FDataSet(ADataSet), FFieldName(std::move(AName)), FFieldKind(AKind), FDataType(AType), FSize(ASize) {}
  TMemTableEh* FDataSet;
  QString FFieldName;
  TFieldKind FFieldKind;
  TFieldDataTypeEh FDataType;
  int FSize;
  int FFieldNo = -1;
  int FIndex = -1;
  bool FAutoInc = false;
  QString FDisplayLabel;
  bool FVisible = true;
  bool FReadOnly = false;
  bool FInsertOnly = false;
};

/// An observer of a table: grids, bound editors and data-aware forms. The fine-grained row
/// notifications come in about-to/done pairs (as item models need them); each "done" one,
/// by default, reports DataSetChanged. While the table's controls are disabled nothing is
/// reported; the first change then reports DataSetAboutToChange, and enabling reports
/// DataSetChanged.
class TDataLinkEh {
 public:
  TDataLinkEh() = default;
  virtual ~TDataLinkEh();
  TDataLinkEh(const TDataLinkEh&) = delete;
  TDataLinkEh& operator=(const TDataLinkEh&) = delete;

  TMemTableEh* DataSet() const { return FDataSet; }
  /// Attaches to ADataSet (detaching from the previous one); nullptr detaches.
  void SetDataSet(TMemTableEh* ADataSet);

  /// The table opened or closed.
  virtual void ActiveChanged() {}
  /// The table entered or left the edit or insert state.
  virtual void EditingChanged() {}
  /// A value of the current record changed (AField null: several).
  virtual void RecordChanged(TField* /*AField*/) {}
  /// The cursor moved.
  virtual void DataSetScrolled() {}
  /// Structure, content or order is about to change as a whole (a reset).
  virtual void DataSetAboutToChange() {}
  /// Content changed: after a reset, or after one of the row notifications below.
  virtual void DataSetChanged() {}
  virtual void RowsAboutToBeInserted(int /*AFirst*/, int /*ALast*/) {}
  virtual void RowsInserted(int /*AFirst*/, int /*ALast*/) { DataSetChanged(); }
  virtual void RowsAboutToBeRemoved(int /*AFirst*/, int /*ALast*/) {}
  virtual void RowsRemoved(int /*AFirst*/, int /*ALast*/) { DataSetChanged(); }
  virtual void RowChanged(int /*ARow*/) { DataSetChanged(); }

 private:
  friend class TMemTableEh;
  TMemTableEh* FDataSet = nullptr;
};

/// The tree view of a table: records form a tree by a key field and a reference-to-parent
/// field; the view lists them depth first, children after their parent in sort order.
/// A record whose parent is Null or not in the table is a root.
struct TMemTableTreeListEh {
  bool Active = false;
  QString KeyFieldName;
  QString RefParentFieldName;
  bool DefaultNodeExpanded = true;
};

class TMemTableEh {
 public:
  using TDataSetNotify = std::function<void(TMemTableEh&)>;

  TMemTableEh();
  virtual ~TMemTableEh();
  TMemTableEh(const TMemTableEh&) = delete;
  TMemTableEh& operator=(const TMemTableEh&) = delete;

  /// A name for messages and logs.
  QString Name;

  // ---- Data, structure, fields.
  TMemTableDataEh& TableData() { return FData; }
  TMTDataStructEh& DataStruct() { return FData.DataStruct(); }
  const TMTDataStructEh& DataStruct() const { return FData.FStruct; }
  TRecordsListEh& RecordsList() { return FData.RecordsList(); }
  TMTAutoIncrementEh& AutoIncrement() { return FData.AutoIncrement(); }
  int FieldCount() const { return static_cast<int>(FFields.size()); }
  TField& Fields(int AIndex) const { return *FFields.at(static_cast<std::size_t>(AIndex)); }
  TField* FindField(const QString& AName) const;
  /// The field; a missing name raises EDatabaseError "Field '%s' not found".
  TField& FieldByName(const QString& AName) const;
  /// Adds a calculated or lookup field (table closed); it follows the data fields.
  TField& AddCalcField(const QString& AName, TFieldDataTypeEh AType, TField::TCalcProc ACalc);
  TField& AddLookupField(const QString& AName, TFieldDataTypeEh AType, TMemTableEh* ALookupDataSet,
                         const QString& ALookupKeyFields, const QString& ALookupResultField,
                         const QString& AKeyFields);
  /// Drops the calculated and lookup fields (table closed).
  void ClearNonDataFields();

  // ---- State.
  bool Active() const { return FState != dsInactive; }
  TDataSetState State() const { return FState; }
  /// Opens: a structure that is empty is built by the data driver, the fields are made
  /// from the structure, and a driver that has not reached its end is read to the end.
  void Open();
  /// Leaves editing (cancelling) and closes; the data stays.
  void Close();
  void SetActive(bool AValue) { AValue ? Open() : Close(); }
  /// Closes and drops the records (the structure stays).
  void DestroyTable();
  /// Removes every record of an open table (nothing pending remains).
  void EmptyTable();
  bool ReadOnly = false;
  /// Whether records may be changed: active, not read-only.
  bool CanModify() const { return Active() && !ReadOnly; }
  bool Editing() const { return FState == dsEdit || FState == dsInsert; }

  // ---- Cursor over the view.
  bool Bof() const { return FBof; }
  bool Eof() const { return FEof; }
  bool IsEmpty() const;
  /// Rows of the view, a record being inserted included.
  int ViewCount() const;
  /// Records of the view, a record being inserted not counted.
  int RecordCount() const;
  /// 1-based position of the cursor (0 when there is no current record).
  int RecNo() const;
  void SetRecNo(int ARecNo);
  /// The row of the cursor, or -1.
  int CursorRow() const { return FCursor; }
  void First();
  void Last();
  void Next();
  void Prior();
  /// Moves by ADistance rows (clamped); returns the distance moved.
  int MoveBy(int ADistance);
  TBookmark GetBookmark() const;
  bool BookmarkValid(TBookmark ABookmark) const;
  /// Moves to the bookmarked record; an invalid bookmark raises EDatabaseError.
  void GotoBookmark(TBookmark ABookmark);
  /// Moves to the first row whose ";"-separated AKeyFields equal AKeyValues (one value, or
  /// an array for several fields); false (cursor unmoved) when there is none.
  bool Locate(const QString& AKeyFields, const TVariant& AKeyValues, unsigned AOptions = 0);
  /// The row where Locate would go, or -1; the cursor does not move.
  int FindRow(const QString& AKeyFields, const TVariant& AKeyValues, unsigned AOptions = 0) const;
  /// AResultFields' values of the row Locate would find (Null when none); no cursor move.
  TVariant Lookup(const QString& AKeyFields, const TVariant& AKeyValues, const QString& AResultFields) const;

  // ---- Reading rows without moving the cursor.
  /// The record of a row of the view (0 .. ViewCount - 1).
  const TMemoryRecordEh& ViewRecord(int ARow) const;
  /// A field's value in a row; the edit buffer for the row being edited.
  TVariant RowValue(int ARow, const TField& AField) const;
  /// The current record (nullptr when none).
  const TMemoryRecordEh* CurrentRecord() const;

  // ---- Editing.
  void Edit();
  void Insert();
  void Append();
  /// Stores the edit buffer; without cached updates a data driver writes it at once.
  void Post();
  void Cancel();
  /// Deletes the current record; without cached updates a data driver deletes it at once.
  void Delete();
  /// Posts when editing (used before the cursor moves).
  void CheckBrowseMode();
  /// Reads the current record again through the data driver.
  void RefreshRecord();

  // ---- Cached updates: changes stay pending until applied or cancelled.
  bool CachedUpdates() const { return FCachedUpdates; }
  void SetCachedUpdates(bool AValue);
  bool HasCachedChanges() const;
  /// Writes the pending changes through the data driver (without one they are only
  /// merged); returns the number of records that failed. The records settle only when the
  /// whole apply went through: one that raises leaves every change pending, as the rollback
  /// of the caller's transaction leaves the database, so the apply can be tried again.
  int ApplyUpdates();
  /// Reverts every pending change.
  void CancelUpdates();
  /// Marks the pending changes as done without writing them.
  void MergeChangeLog();
  /// The update status of the current record.
  TUpdateStatus UpdateStatus() const;

  // ---- View: sort order and tree.
  /// Fields separated by "," or ";", each optionally followed by " DESC" (or " ASC").
  const QString& SortOrder() const { return FSortOrder; }
  void SetSortOrder(const QString& AOrder);
  const TMemTableTreeListEh& TreeList() const { return FTreeList; }
  void SetTreeList(const TMemTableTreeListEh& ATree);
  bool TreeViewActive() const;
  void SetNodeExpanded(int ARow, bool AExpanded);

  // ---- Controls and observers.
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return FDisableCount > 0; }

  // ---- Data driver.
  TDataDriverEh* DataDriver() const { return FDriver; }
  /// Installs a driver (not owned); nullptr removes it.
  void SetDataDriver(TDataDriverEh* ADriver);
  /// Installs a driver that the table owns and frees.
  void SetOwnedDataDriver(std::unique_ptr<TDataDriverEh> ADriver);
  /// Reads up to ACount records (all with -1) from the driver; returns the number read.
  /// A failed read adds no records.
  int FetchRecords(int ACount = -1);

  // ---- Events.
  TDataSetNotify OnNewRecord;  // after a new record got its default values
  TDataSetNotify BeforePost;
  TDataSetNotify AfterPost;
  TDataSetNotify AfterScroll;

 private:
  friend class TField;
  friend class TDataLinkEh;
  friend class TRecordsListEh;
  friend class TMTDataStructEh;
  friend class TDataDriverEh;
  friend class TMemTableDataEh;

  // notifications
  template <class F>
  void Notify(F&& AFunc);
  void BeginReset();
  void EndReset();
  void NotifyRowsInserting(int AFirst, int ALast);
  void NotifyRowsInserted(int AFirst, int ALast);
  void NotifyRowsRemoving(int AFirst, int ALast);
  void NotifyRowsRemoved(int AFirst, int ALast);
  void NotifyRowChanged(int ARow);
  void NotifyEditing();
  void NotifyRecordChanged(TField* AField);
  void NotifyScrolled();

  // internals
  void CheckActive() const;
  void CheckInactive(const char* ARoutine) const;
  void CheckEditing() const;
  void CreateFields();
  void RecordFetched(TMemoryRecordEh& ARec);
  void StructChanged();
  void RebuildView();
  void EnsureView() const;
  void SetCursor(int ARow, bool AScrolled);
  void DoInsert(bool AAppend);
  void StoreNewRecord();
  /// Writes one record through the driver; false when the handler chose to go on
  /// without it (the change stays pending).
  bool WriteRecord(TMemoryRecordEh& ARec);
  void MergeRecord(TMemoryRecordEh& ARec);
  void RevertRecord(TMemoryRecordEh& ARec);
  int ListIndexOf(const TMemoryRecordEh* ARec) const;
  int ViewIndexOf(const TMemoryRecordEh* ARec) const;
  void RemoveFromList(TMemoryRecordEh* ARec, std::unique_ptr<TMemoryRecordEh>* AOut);
  void PlaceAfterChange(TMemoryRecordEh* ARec, int AOldRow);
  TVariant LookupValue(const TField& AField, const TMemoryRecordEh& ARec) const;
  struct TSortKey {
    int FieldNo;
    bool Desc;
  };
  std::vector<TSortKey> ParseSortOrder() const;
  bool RowMatches(const TMemoryRecordEh& ARec, const std::vector<TField*>& AFields,
                  const std::vector<TVariant>& AValues, unsigned AOptions) const;

  TMemTableDataEh FData{this};
  std::vector<std::unique_ptr<TField>> FFields;
  TDataSetState FState = dsInactive;
  bool FCachedUpdates = false;
  // The view: records in sort or tree order, and the record being inserted.
  mutable std::vector<TMemoryRecordEh*> FView;
  mutable bool FViewDirty = false;
  int FCursor = -1;
  bool FBof = true;
  bool FEof = true;
  std::unique_ptr<TMemoryRecordEh> FInsertRec;  // the record being inserted (also in FView)
  std::vector<TVariant> FEditBuf;                // values being edited
  std::vector<std::unique_ptr<TMemoryRecordEh>> FDeleted;  // deleted records awaiting apply
  QString FSortOrder;
  TMemTableTreeListEh FTreeList;
  int FDisableCount = 0;
  bool FResetPending = false;  // DataSetAboutToChange sent while controls were disabled
  std::vector<TDataLinkEh*> FLinks;
  TDataDriverEh* FDriver = nullptr;
  std::unique_ptr<TDataDriverEh> FOwnedDriver;
};

/// Base of the data drivers: reads records into a table and writes its changes back.
///
/// The owner hooks the record life cycle through the events; a driver calls them at these
/// points, and an unset event changes nothing:
///  - OnBuildDataStruct after the driver built the structure (the owner adds or changes
///    fields);
///  - OnReadRecord for each fetched record, its values read, before it joins the table;
///  - OnRefreshRecord after one record was read again;
///  - OnUpdateRecord before a record is written: setting AProcessed means the owner wrote
///    it, so the driver writes nothing and the table settles the record as written.
/// An event that raises fails the operation as any other error there: a fetch leaves the
/// table as before it, a write goes to OnUpdateError.
class TDataDriverEh {
 public:
  using TUpdateErrorEvent = std::function<void(TDataDriverEh& ADriver, TMemTableDataEh& AData,
                                               TMemoryRecordEh& ARec, const Exception& AError,
                                               TUpdateErrorActionEh& AAction)>;
  using TBuildDataStructEvent = std::function<void(TDataDriverEh& ADriver, TMTDataStructEh& ADataStruct)>;
  using TRecordEvent = std::function<void(TDataDriverEh& ADriver, TMemoryRecordEh& ARec)>;
  using TUpdateRecordEvent =
      std::function<void(TDataDriverEh& ADriver, TMemoryRecordEh& ARec, bool& AProcessed)>;
  TDataDriverEh() = default;
  virtual ~TDataDriverEh();
  TDataDriverEh(const TDataDriverEh&) = delete;
  TDataDriverEh& operator=(const TDataDriverEh&) = delete;

  /// The key field (one field) that writes and refreshes find records by.
  QString KeyFields;
  /// Set once every record has been read.
  bool ProviderEOF = false;
  TBuildDataStructEvent OnBuildDataStruct;
  TRecordEvent OnReadRecord;
  TRecordEvent OnRefreshRecord;
  TUpdateRecordEvent OnUpdateRecord;
  /// A write failed: the handler chooses what the table does (default ueaBreakRaiseEh).
  TUpdateErrorEvent OnUpdateError;
  /// The table the driver is installed in, or nullptr.
  TMemTableEh* MemTable() const { return FMemTable; }

  /// Builds the structure of the records the driver reads.
  virtual void BuildDataStruct(TMTDataStructEh& ADataStruct) = 0;
  /// Reads up to ACount records into the records list (added as fetched); returns their number.
  /// A failure adds none, and the next read starts again at the same record.
  virtual int ReadData(TMemTableDataEh& AData, int ACount) = 0;
  /// Writes one inserted, modified or deleted record.
  virtual void UpdateRecord(TMemTableDataEh& AData, TMemoryRecordEh& ARec) = 0;
  /// Reads one record again.
  virtual void RefreshRecord(TMemoryRecordEh& ARec) = 0;
  /// Makes the next reads give the records again from the first (a table reopened to
  /// see the stored rows anew).
  virtual void RestartReading() { ProviderEOF = false; }

 private:
  friend class TMemTableEh;
  TMemTableEh* FMemTable = nullptr;
};
