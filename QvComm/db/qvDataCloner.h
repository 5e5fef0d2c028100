// The row cloner: copies rows of one table into a table of the same or another
// database, one row per call, straight from the source statement's columns to the
// destination statement's parameters, without reading the row into objects. The blob
// store's cloner and the node cloner are built on it.
//
// Columns are matched by name, or by an explicit "dest=src" item; destination columns
// can be left out, or left to a callback that binds them. With merging, a row whose key
// already exists in the destination is updated instead of inserted.
//
// Every table and column name that reaches SQL is checked as an identifier and quoted,
// and every value is bound, never written into the statement text: kenbases and
// packages may come from someone else. Names are upper-cased in ASCII only, so that the
// map never depends on the user's locale.
//
// A cloner uses its connections' thread; it takes the caller's transaction and neither
// starts nor commits one.
#pragma once

#include "base/qvVariant.h"
#include "db/qvSQLite3.h"
#include "db/qvSQLite3Req.h"

#include <QString>

#include <functional>
#include <vector>

/// One destination column of the field map.
struct TFieldMapItem {
  QString DestFld;       // destination column name, upper case
  int DataType = 0;      // column type code of the destination column (qvSQLite3::SQLFT_...)
  int SrcFldIndex = -1;  // source column that feeds it; -1 binds NULL (or the callback's value)
  void Clear() {
    DestFld.clear();
    DataType = 0;
    SrcFldIndex = 0;
  }
};
using TFieldMaps = std::vector<TFieldMapItem>;

class TqvDataCloner;

/// Called after a row's values are bound and before the destination statement runs;
/// it may bind or overwrite any parameter (see ParamIndexOfFld). ASrcReq still stands
/// on the source row.
using TBindUpdateParamEvent = std::function<void(TqvDataCloner& ASender, TSqlRequest& ASrcReq,
                                                 void* AExtraParam, bool AIsUpdate, TSqlRequest& ADestReq)>;

class TqvDataCloner {
 public:
  /// No key usable in the destination (insert only), an integer key, a text key
  /// (declared text, date-time or GUID).
  static constexpr int KEY_NONE = 0;
  static constexpr int KEY_INTEGER = 1;
  static constexpr int KEY_TEXT = 3;

  /// Prepares the keyed select on the source. A null ADestDB or an empty ADestTbl takes
  /// the source's; ADestKeyFld may be empty (insert only). Every name must be an
  /// identifier (EVerifyException otherwise).
  TqvDataCloner(TSqlDatabase* ASrcDB, TSqlDatabase* ADestDB, const QString& ASrcTbl, const QString& ADestTbl,
                const QString& ASrcKeyFld, const QString& ADestKeyFld);
  ~TqvDataCloner() = default;
  TqvDataCloner(const TqvDataCloner&) = delete;
  TqvDataCloner& operator=(const TqvDataCloner&) = delete;

  /// Builds the field map and the destination statements; call once before the first
  /// CloneRecord. AIncFlds: ";"-separated destination column names, "dest=src" pairs, or
  /// "*" for every destination column. AExcVals: destination columns the callback
  /// supplies (kept in the map even when AIncFlds does not name them). AExcFlds:
  /// destination columns left out unless AIncFlds names them.
  void InitFieldMap(const QString& AIncFlds, const QString& AExcVals = {}, const QString& AExcFlds = {});

  /// Copies the source row with key ASrcKeyVal and returns the destination key.
  /// ADestKeyVal Empty: the source's key; Null: a new key given by the destination (the
  /// last insert row id is returned). With ATryToMerge an existing destination row of
  /// that key is updated instead.
  TVariant CloneRecord(const TVariant& ASrcKeyVal, const TVariant& ADestKeyVal, bool ATryToMerge,
                       void* AExtraParam = nullptr);

  /// The 1-based parameter index of a destination column in the insert and the update
  /// statement (0 when it is not in the map); ASrcFldIdx receives its source column
  /// index (-1 when not in the map).
  int ParamIndexOfFld(const QString& AFldName, int* ASrcFldIdx = nullptr) const;

  /// The lookup comparison of map items: destination names without regard to case.
  static int MapItemCmp(const TFieldMapItem& A, const TFieldMapItem& B);

  TSqlDatabase* SrcDB() const { return FSrcDB; }
  const QString& SrcTbl() const { return FSrcTbl; }
  const QString& SrcKeyFld() const { return FSrcKeyFld; }
  TSqlDatabase* DestDB() const { return FDestDB; }
  const QString& DestTbl() const { return FDestTbl; }
  const QString& DestKeyFld() const { return FDestKeyFld; }
  int KeyFldType() const { return FKeyFldType; }
  const TFieldMaps& FldMaps() const { return FFldMaps; }
  const TBindUpdateParamEvent& OnBindUpdateParam() const { return FOnBindUpdateParam; }
  void SetOnBindUpdateParam(TBindUpdateParamEvent AEvent) { FOnBindUpdateParam = std::move(AEvent); }

 private:
  int _IndexOfDest(const QString& AName) const;
  bool _HasKeyItem() const { return FKeyFldType != KEY_NONE; }
  void _BindKey(TSqlRequest& AReq, int AParam, const TVariant& AValue, int AKeyType) const;
  bool _DestRowExists(const TVariant& ADestKey);
  void _CopyRow(TSqlRequest& ADestReq, const QString& ASQL, const TVariant& ADestKey, bool AIsUpdate,
                void* AExtraParam);

  TSqlDatabase* FSrcDB = nullptr;
  QString FSrcTbl;
  QString FSrcKeyFld;
  int FSrcKeyType = KEY_TEXT;  // how the source key is bound, from the source key column
  TSqlRequest FSrcReq;
  TSqlDatabase* FDestDB = nullptr;
  QString FDestTbl;
  QString FDestKeyFld;
  int FKeyFldType = KEY_NONE;
  TFieldMaps FFldMaps;
  TSqlRequest FDestIns;
  TSqlRequest FDestUpt;
  TSqlRequest FDestExists;
  QString FInsertSQL;
  QString FUpdateSQL;  // empty without a key or when the map holds only the key
  bool FMapReady = false;
  TBindUpdateParamEvent FOnBindUpdateParam;
};
