// What the program adds on top of the in-memory table: structures built from a prepared
// statement, fast loading of a statement's rows, copying one statement row into the
// current record, the sibling order of a record placed between two others, the duplicate
// check of a column, and the connection's memory-table loaders (LoadIntoMemTable,
// CreateMemTable, CreateLiveMemTable).
//
// Column type codes map to fields as follows: 1 a 64-bit integer field (an auto-increment
// field when SQLite marks the column AUTOINCREMENT), 2 float, 3 wide string (the declared
// size, 8192 without one; metadata only), 4 blob, 9 date-time (local time, shown
// "yyyy-mm-dd hh:nn:ss"), 10 GUID string (size 38), 11 Boolean. Values move with the
// statement helper's FVV, so date-times arrive in local time and GUIDs as braced text.
// Main thread only.
#pragma once

#include "db/qvDbComm.h"
#include "db/qvMemTable.h"

#include <QString>

#include <memory>

class TSqlRequest;
class TSqlDatabase;
class TqvGuard;
class TqvSQLiteDataDriverEh;

/// Field creation on a structure, as the type-code table above says.
class TMTDataStructEhHelper {
 public:
  explicit TMTDataStructEhHelper(TMTDataStructEh& AStruct) : DS(AStruct) {}
  TMTDataStructEh& DS;

  TMTDataFieldEh& CreateIntField(const QString& AName, bool AAutoInc);
  TMTDataFieldEh& CreateFloatField(const QString& AName);
  /// A GUID field always has size 38; another text field of size 0 or less gets 8192.
  TMTDataFieldEh& CreateTextField(const QString& AName, TFieldDataTypeEh AType, int ASize);
  TMTDataFieldEh& CreateBlobField(const QString& AName);
  TMTDataFieldEh& CreateDateTimeField(const QString& AName);
  TMTDataFieldEh& CreateBooleanField(const QString& AName);
  /// One field per result column, in column order (only AIncNames' columns when given,
  /// ";"-separated, without regard to case).
  void BuildStructFromRequest(const TSqlRequest& AReq, const QString& AIncNames = {});
};

/// Structure modes of LoadFromQuery.
enum TLoadStructMode : int {
  lsmRebuild = 0,     // rebuild the structure from the statement, then load
  lsmKeep = 1,        // keep the table's structure, load the rows
  lsmStructOnly = 2,  // rebuild the structure only
};

class TMemTableEhHelper : public TDataSetHelper {
 public:
  explicit TMemTableEhHelper(TMemTableEh& ATable) : TDataSetHelper(ATable) {}

  /// The table must be closed: drops its fields and rebuilds the structure from the statement.
  void CopyStructure2(const TSqlRequest& AReq, const QString& AIncNames = {});
  /// Closes the table, drops its data and builds its structure from ASource's fields
  /// (only AFieldNames when given).
  void CopyStructure2(const TMemTableEh& ASource, const QString& AFieldNames = {});
  /// Loads the statement's rows (at most AMaxRows when above 0); returns their number.
  /// AAsNewRows on a table with cached updates appends the rows as pending insertions;
  /// otherwise they are added as fetched. With structure mode 1 and AKeepAutoIncValues off,
  /// auto-increment fields take the table's counter instead of the statement's value.
  int LoadFromQuery(TSqlRequest& AReq, int AMaxRows, int AStructMode, bool AAsNewRows, bool AKeepAutoIncValues);
  /// CopyFields with the statement's current row as the source.
  int CopyFields2(const TSqlRequest& AReq, const QString& AFieldMap, bool APost, const QString& AExcFields = {});
  /// The sibling order for the current record from its neighbours in the view.
  double GetNewRecSibOrd();
  /// Whether no other row (of the same parent in tree mode) has the current value.
  bool DupFldValueCheck(const QString& AFieldName, const QString& AMsg, bool AShow, bool AAbort);
};

namespace qvMemTableEh {

/// The values of one record's ";"-separated fields: one value for one name, else an array.
TVariant FVV(const TMemTableEh& ATable, const TMemoryRecordEh& ARec, const QString& AFieldNames);

/// Loads a query into ATable with the structure rebuilt (rows as new ones when AAsNewRows and
/// the table caches updates). A text not beginning with "select" is a table name (checked
/// as an identifier and quoted). Holds the connection's lock.
void LoadIntoMemTable(TSqlDatabase& ADb, TMemTableEh& ATable, const QString& ASQLOrTable, bool AAsNewRows);
/// A new table with that cached-updates setting, loaded by LoadIntoMemTable.
std::unique_ptr<TMemTableEh> CreateMemTable(TSqlDatabase& ADb, const QString& ASQLOrTable, bool ACachedUpdates);
/// A table loaded from ASQL (the whole table when empty) whose posted edits are written to
/// ATableName through an SQLite data driver that the table owns. The generated update does
/// not assign the key: an AUTOINCREMENT key is read-only and given by the database on
/// insertion; any other key takes a value only while its record is inserted, and a rowid
/// key left empty gets the row id SQLite chose.
std::unique_ptr<TMemTableEh> CreateLiveMemTable(TSqlDatabase& ADb, const QString& ATableName, const QString& AKeyFld,
                                                const QString& AExcFlds, const QString& ASQL,
                                                TqvSQLiteDataDriverEh** ADriver = nullptr);
/// The same, owned by AGuard (the driver goes with the table).
TMemTableEh* CreateLiveMemTable(TSqlDatabase& ADb, const QString& ATableName, const QString& AKeyFld,
                                const QString& AExcFlds, const QString& ASQL, TqvGuard& AGuard,
                                TqvSQLiteDataDriverEh** ADriver = nullptr);

}  // namespace qvMemTableEh
