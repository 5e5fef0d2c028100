// Statement and field access: typed binding of argument arrays, the column type
// codes, column values as TVariant and back, and loops over the rows of a query.
// The storage rules fixed here hold for every table of the program: date-times are
// UTC text "yyyy-mm-dd hh:nn:ss" (local time in memory), GUIDs braced text,
// Booleans 0 or 1, and an empty blob reads as Null. A statement belongs to the
// thread of its connection.
#pragma once

#include "base/qvResGuard.h"
#include "base/qvTypes.h"
#include "base/qvVarRecHelper.h"
#include "db/qvSqlite3Api.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class TVariant;
class TSqlRequest;

/// Column type codes: 1..4 are SQLite's fundamental types, 9..11 the program's own.
namespace qvSQLite3 {
constexpr int SQLFT_INTEGER = 1;
constexpr int SQLFT_REAL = 2;
constexpr int SQLFT_TEXT = 3;
constexpr int SQLFT_BLOB = 4;
constexpr int SQLFT_DATETIME = 9;
constexpr int SQLFT_GUID = 10;
constexpr int SQLFT_BOOLEAN = 11;

/// The type code of a column name prefix (FN_ 1, FF_ 2, FC_ 3, FL_ 4, FD_ 9, FG_ 10,
/// FB_ 11; any other 3).
int SQLTypeByFieldName(const QString& AFieldName);
/// The type code of a declared column type; 0 for an empty one.
int SQLTypeByDeclType(const QString& ADeclType);
/// The number between "(" and ")" of a declared type; 0 when there is none.
int DeclTypeSize(const QString& ADeclType);

/// A local date-time as the stored UTC text "yyyy-mm-dd hh:nn:ss".
QString DateTimeToUtcText(TDateTime ALocal);
/// The stored text "yyyy-mm-dd hh:nn:ss" as a date-time, converted from UTC to local
/// time when asked; a malformed text raises EConvertError.
TDateTime UtcTextToDateTime(const QString& AText, bool AToLocal);

/// The text form of a column value outside the database (no time-zone conversion).
QString VarToStdText(const TVariant& AValue, int AFieldType);
/// The value of such a text; an empty text gives Null.
TVariant StdTextToVar(const QString& AText, int AFieldType);
}  // namespace qvSQLite3

/// One row of a query, for the body of a loop over a row set.
class TSQLRower {
 public:
  explicit TSQLRower(TSqlRequest* ARequest) : FSQLRequest(ARequest) {}
  bool FVB(int AFieldIndex) const;
  TDateTime FVD(int AFieldIndex, bool AToLocal) const;
  double FVF(int AFieldIndex) const;
  std::int64_t FVI(int AFieldIndex) const;
  QString FVS(int AFieldIndex) const;
  TGuid FVGuid(int AFieldIndex) const;
  bool FieldNull(int ACol) const;
  TVariant FVV(int ACol, int AFieldType) const;
  TVariant FVV(const QString& AFieldName) const;
  TVariant FVVDef(int ACol, int AFieldType, const TVariant& ADefault) const;
  TVariant FVVDef(const QString& AFieldName, const TVariant& ADefault) const;
  bool FVEQ(int AFieldIndex, const TVariant& AValue) const;
  bool FVNE(int AFieldIndex, const TVariant& AValue) const;
  TSqlRequest& Request() const { return *FSQLRequest; }

 private:
  TSqlRequest* FSQLRequest;
};

/// A prepared statement with the program's typed access (the design's statement
/// helper). Column indexes count from 0, parameter indexes from 1.
class TSqlRequest : public TSqlite3Statement {
 public:
  using TIterProc = std::function<void(TSqlRequest& AReq, bool& AStop)>;

  TSqlRequest() = default;

  // Heap statements, owned by whoever holds them, a guard or a connection's cache.
  static TSqlRequest* New() { return new TSqlRequest(); }
  static void Dispose(TSqlRequest* AReq) { delete AReq; }
  static void FreeAndNil(TSqlRequest*& AReq) {
    TSqlRequest* r = AReq;
    AReq = nullptr;
    delete r;
  }
  /// Hands this heap statement to AGuard (through a TRequestWrapper); returns it.
  TSqlRequest* GuardBy(TqvGuard& AGuard);

  /// Binds AArgs[i] to parameter AFirst + i by the element's kind (integers and
  /// Booleans as integers, reals and currency as reals, 8-bit texts as UTF-8 bytes,
  /// wide texts converted, variants through PVV, a QBuffer's whole content or
  /// another QIODevice's rest as a blob). Parameters not bound stay Null.
  void BindArray(const TVarRecs& AArgs, int AFirst = 1);
  /// Reset, clear all bindings, then BindArray.
  void ResetBind(const TVarRecs& AArgs, int AFirst = 1);
  /// One step; true when it gave a row (AExpectRow) or the end (otherwise).
  bool Step2(bool AExpectRow);
  /// How a cached or reused statement runs again: ResetBind, then Step2.
  bool ResetBindStep2(const TVarRecs& AArgs, int AFirst, bool AExpectRow);

  /// The index of the result column AName; false (index -1) when there is none.
  bool FindFieldEx(const QString& AName, int& AIndex) const;
  /// The type code of a column by index, or by name when ACol is -1 (an unknown
  /// name fails Verify). With ASize the declared size is delivered.
  int FieldTypeEx(int ACol, const QString& AFieldName = {}, int* ASize = nullptr) const;
  /// Whether the column is an auto-increment column of its table.
  bool IsAutoInc(int ACol) const;
  /// Whether a result column is its table's rowid under another name: the INTEGER
  /// PRIMARY KEY, alone in the key, of a table with row ids.
  bool IsRowidAlias(int ACol) const;

  // Column values. By-name readers raise a clear error for an unknown name.
  TVariant FVV(int ACol, int AFieldType) const;
  TVariant FVV(const QString& AFieldName) const;
  TVariant FVVDef(int ACol, int AFieldType, const TVariant& ADefault) const;
  TVariant FVVDef(const QString& AFieldName, const TVariant& ADefault) const;
  bool FVB(int ACol) const;
  TDateTime FVD(int ACol, bool AToLocal) const;
  TDateTime FVD(const QString& AFieldName, bool AToLocal) const;
  double FVF(int ACol) const;
  std::int64_t FVI(int ACol) const;
  std::int64_t FVI(const QString& AFieldName) const;
  QString FVS(int ACol) const;
  QString FVS(const QString& AFieldName) const;
  TGuid FVGuid(int ACol) const;
  bool FVEQ(int ACol, const TVariant& AValue) const;
  bool FVNE(int ACol, const TVariant& AValue) const;

  // Parameters. An unknown parameter name raises.
  void PVV(int AParam, const TVariant& AValue);
  void PVV(const QString& AParamName, const TVariant& AValue);
  void PVI(const QString& AParamName, std::int64_t AValue);
  void PVS(const QString& AParamName, const QString& AFormat, const TVarRecs& AArgs = {});

  /// Steps through the rows and shapes them: 0 the first value, 1 the first row as
  /// an array by column, 2 the first column of every row, 3 a [column, row] array.
  /// No row gives an unassigned value and a count of 0.
  TVariant ToVarArray(int AMode, int* ARowCount = nullptr);
  /// Calls AProc for each row until the rows end or it sets the stop flag.
  int IterData(const TIterProc& AProc);
  /// The result column names joined by ASeparator.
  QString FieldListString(const QString& ASeparator) const;

  /// The index of AFieldName; raises EVerifyException naming the column when none.
  int FieldIndexOrRaise(const QString& AFieldName, const char* ARoutine) const;
};

/// Owns one heap statement for a scope guard; the descriptor is the class name, "|"
/// and the statement's address in decimal.
class TRequestWrapper : public TCustomResWrapper {
 public:
  explicit TRequestWrapper(TSqlRequest* AReq) : TCustomResWrapper(GenResDes(AReq)) {}
  ~TRequestWrapper() override { Release(); }
  static QString GenResDes(const TSqlRequest* AReq);
  TSqlRequest* Request() const;

 protected:
  void FreeRes() override;
};

/// Steps a statement it owns; finalised when the loop over the row set ends.
class TSQLRowEnumerator {
 public:
  explicit TSQLRowEnumerator(std::unique_ptr<TSqlRequest> AReq) : FSQLRequest(std::move(AReq)) {}
  TSQLRower GetCurrent() const { return TSQLRower(FSQLRequest.get()); }
  bool MoveNext() { return FSQLRequest && FSQLRequest->Prepared() && FSQLRequest->Step2(true); }
  TSqlRequest* Request() const { return FSQLRequest.get(); }

 private:
  std::unique_ptr<TSqlRequest> FSQLRequest;
};

/// The rows of a query, for a range-for loop: `for (TSQLRower r : db.GetRowSet(...))`.
class TSQLRowSet {
 public:
  explicit TSQLRowSet(std::unique_ptr<TSqlRequest> AReq)
      : FEnumator(std::make_unique<TSQLRowEnumerator>(std::move(AReq))) {}

  class iterator {
   public:
    iterator() = default;
    explicit iterator(TSQLRowEnumerator* AEnum) : FEnum(AEnum) { Advance(); }
    TSQLRower operator*() const { return FEnum->GetCurrent(); }
    iterator& operator++() {
      Advance();
      return *this;
    }
    bool operator!=(const iterator& AOther) const { return FEnum != AOther.FEnum; }
    bool operator==(const iterator& AOther) const { return FEnum == AOther.FEnum; }

   private:
    void Advance() {
      if (FEnum && !FEnum->MoveNext()) FEnum = nullptr;
    }
    TSQLRowEnumerator* FEnum = nullptr;
  };

  TSQLRowEnumerator& GetEnumerator() { return *FEnumator; }
  iterator begin() { return iterator(FEnumator.get()); }
  iterator end() { return iterator(); }

 private:
  std::unique_ptr<TSQLRowEnumerator> FEnumator;
};

/// The design's name of the statement helper.
using TSQLRequestHelper = TSqlRequest;
