// What data-aware forms and the memory-table code share about data sets: the edit and
// navigation command kinds, field access by name, setting and copying several fields,
// required-value and save-before-leaving checks, iteration, the default edit and
// navigation commands, field captions, and the generator of the five statements of a
// table-bound data set.
//
// TDataSetHelper wraps a table for these operations: `TDataSetHelper(tbl).SafeEdit()`.
// The record-missing error and the blob types live with the blob store (stores/qvBlobRW.h).
// Main thread only.
#pragma once

#include "base/qvMls.h"
#include "base/qvVarRecHelper.h"
#include "base/qvVariant.h"
#include "db/qvMemTable.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

/// Navigation commands of data-aware forms.
enum TDataNavMode : int { nmFirst, nmPriorPage, nmPrior, nmNext, nmNextPage, nmLast };
/// Edit commands of data-aware forms.
enum TDataAlterMode : int { amInsert, amAppend, amAppendChild, amEdit, amCancel, amDelete, amPost };

/// The common field captions (field name, UI text) that label grid columns; empty until the
/// storage layer fills it at start-up.
extern std::vector<TSidRes> gFieldCaptions;

/// Flags of IterDataSetRecord.
enum TIterDataSetFlag : int {
  idfFromFirst = 1,        // start at the first record
  idfKeepPos = 2,          // come back to the current record at the end
  idfDisableControls = 4,  // no control updates while iterating
};

class TDataSetHelper {
 public:
  using TIterProc = std::function<void(TMemTableEh& ADataSet, const TVariant& AUserValue, bool& AStop)>;

  explicit TDataSetHelper(TMemTableEh& ADataSet) : DS(ADataSet) {}
  TMemTableEh& DS;

  // ---- Field access by name (a missing name raises EDatabaseError).
  TField& FN(const QString& AName) const { return DS.FieldByName(AName); }
  bool FindFieldEx(const QString& AName, TField*& AField) const;
  double FVF(const QString& AName) const { return FN(AName).AsFloat(); }
  std::int64_t FVI(const QString& AName) const { return FN(AName).AsLargeInt(); }
  TVariant FVV(const QString& AName) const { return FN(AName).AsVariant(); }
  void FVS(const QString& AName, const QString& AFormat, const TVarRecs& AArgs = {});
  QString FieldListString(const QString& ASeparator) const;

  // ---- Setting and copying values: SafeEdit first, Post when asked.
  /// ";"-separated names and as many values; a count mismatch fails before anything changes.
  void SetFieldsEx(const QString& ANames, const TVarRecs& AValues, bool APost);
  /// name, value, name, value...
  void SetFieldsEx(const TVarRecs& AFldValPairs, bool APost);
  void NewRecordEx(const TVarRecs& AFldValPairs, bool APost, bool AAppend);
  /// Copies the source's current values; with AFieldMap ("Dest=Src;Name") the map's fields,
  /// else the fields both share less AExcFields. Returns the number of fields copied.
  int CopyFields(TMemTableEh& ASource, const QString& AFieldMap, bool APost, const QString& AExcFields = {});

  // ---- Editing state.
  bool Editing() const { return DS.Editing(); }
  /// Whether it was already active and editing; otherwise opens, edits or inserts.
  bool SafeEdit();
  bool PostIfNeed(bool AConfirm, const QString& AText = {});
  bool SafePost(bool AConfirm) { return PostIfNeed(AConfirm, {}); }
  /// Whether the caller may go on (see the design notes of each answer in the source).
  bool SaveForCont(bool AConfirm, const QString& AText = {});
  bool RequiredCheck(const QString& AName, const QString& AMsg, bool AShow, bool AAbort);

  // ---- Iteration and reopening.
  int IterDataSetRecord(int AFlags, const TIterProc& AProc, const TVariant& AUserValue = {});
  bool IsSupportBookmark() const { return DS.GetBookmark() != 0; }
  /// Closes and reopens (a table with a data driver reads its records again), then
  /// locates AKeyValue (or, when it is Empty, the key of the record that was current) in
  /// AKeyField.
  bool ReOpenPos(const QString& AKeyField, const TVariant& AKeyValue = {});

  // ---- Default edit and navigation commands.
  bool DefCanAlter(int AMode) const;
  bool DefCanNavigate(int AMode) const;
  void DefDataAlter(int AMode);
  void DefDataNavigate(int AMode);

  // ---- Captions.
  /// APairs: field name, caption, ...; then gFieldCaptions. With ANames (";"-separated)
  /// only those fields are labelled.
  void SetFieldCaption(const QStringList& APairs, const QString& ANames = {});
};

namespace qvDbComm {

/// Asks "Delete record?" (or AText); on No with AAbort aborts silently.
bool ConfirmDelete(bool AAbort, const QString& AText = {});
/// A text beginning with "select" unchanged, else "select * from " + the text.
QString SelectSQL(const QString& ASQLOrTable);
/// String types count; blobs (memo) do not.
bool IsTextField(TFieldDataTypeEh ADataType);
/// The five statements of a data set bound to one table with one key field. Table, key and
/// field names must be identifiers (EVerifyException otherwise); they are bracket-quoted in
/// the statements, while parameters keep the plain names (":NAME").
void CrudSqlFrDataSet(const TMemTableEh& ADataSet, const QString& ATableName, const QString& AKeyFld,
                      const QString& AExcFld, QString& AUpdateSQL, QString& ASelectSQL, QString& AInsertSQL,
                      QString& ARefreshSQL, QString& ADeleteSQL);

}  // namespace qvDbComm
