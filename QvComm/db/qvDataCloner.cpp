#include "db/qvDataCloner.h"

#include "base/qvExc.h"
#include "values/qvDynVars.h"

#include <QByteArray>
#include <QStringList>

#include <sqlite3.h>

using qvSQLite3::QuoteIdent;

namespace {

// The map must not depend on the user's locale (a Turkish "i" or a German "ß" would
// otherwise name another column), and SQL names are ASCII anyway.
QString UpperAscii(const QString& AText) {
  QString r = AText;
  for (QChar& c : r)
    if (c >= u'a' && c <= u'z') c = QChar(c.unicode() - u'a' + u'A');
  return r;
}

// Leaves a statement that stood on a row reset, so that it holds no read lock between
// calls, whatever way the call ends.
struct TResetOnExit {
  TSqlRequest& Req;
  ~TResetOnExit() {
    if (Req.Prepared()) sqlite3_reset(Req.Handle());
  }
};

const QString kMergeNeedsKey = QStringLiteral("A merge needs a valid key field of the target table");
const QString kKeyNotInDest = QStringLiteral("The target table (%s) has no key field: %s");
const QString kBadKeyType = QStringLiteral("A key field must be an integer or a string");

}  // namespace

TqvDataCloner::TqvDataCloner(TSqlDatabase* ASrcDB, TSqlDatabase* ADestDB, const QString& ASrcTbl,
                             const QString& ADestTbl, const QString& ASrcKeyFld, const QString& ADestKeyFld)
    : FSrcDB(ASrcDB),
      FSrcTbl(UpperAscii(ASrcTbl)),
      FSrcKeyFld(UpperAscii(ASrcKeyFld)),
      FDestDB(ADestDB ? ADestDB : ASrcDB),
      FDestTbl(ADestTbl.isEmpty() ? FSrcTbl : UpperAscii(ADestTbl)),
      FDestKeyFld(UpperAscii(ADestKeyFld)) {
  qvExc::Verify(FSrcDB != nullptr, QStringLiteral("TqvDataCloner: no source database"));
  // Checked here, before anything is prepared, so a bad name is refused at once.
  QuoteIdent(FDestTbl);
  if (!FDestKeyFld.isEmpty()) QuoteIdent(FDestKeyFld);
  FSrcDB->Prepare(FSrcReq, QStringLiteral("select * from %s where %s=?"),
                  {QuoteIdent(FSrcTbl), QuoteIdent(FSrcKeyFld)});
  // The source key is bound as its own column's kind; the destination's may differ.
  const int keyCol = FSrcReq.ColumnIndex(FSrcKeyFld);
  if (keyCol >= 0 && FSrcReq.FieldTypeEx(keyCol) == qvSQLite3::SQLFT_INTEGER) FSrcKeyType = KEY_INTEGER;
}

int TqvDataCloner::MapItemCmp(const TFieldMapItem& A, const TFieldMapItem& B) {
  return QString::compare(UpperAscii(A.DestFld), UpperAscii(B.DestFld), Qt::CaseSensitive);
}

int TqvDataCloner::_IndexOfDest(const QString& AName) const {
  TFieldMapItem probe;
  probe.DestFld = AName;
  for (std::size_t i = 0; i < FFldMaps.size(); ++i)
    if (MapItemCmp(FFldMaps[i], probe) == 0) return static_cast<int>(i);
  return -1;
}

int TqvDataCloner::ParamIndexOfFld(const QString& AFldName, int* ASrcFldIdx) const {
  const int i = _IndexOfDest(AFldName);
  if (ASrcFldIdx) *ASrcFldIdx = i >= 0 ? FFldMaps[static_cast<std::size_t>(i)].SrcFldIndex : -1;
  return i + 1;
}

void TqvDataCloner::InitFieldMap(const QString& AIncFlds, const QString& AExcVals, const QString& AExcFlds) {
  const QString excFlds = u';' + UpperAscii(AExcFlds) + u';';
  const bool allColumns = AIncFlds.contains(u'*');
  const QString incText = UpperAscii(u';' + FDestKeyFld + u';' + AIncFlds + u';' + AExcVals + u';');

  FFldMaps.clear();
  FKeyFldType = KEY_NONE;
  FMapReady = false;
  FDestIns.Close();
  FDestUpt.Close();
  FDestExists.Close();

  // The destination's columns, in their order, from a statement that yields no row.
  TSqlRequest cols;
  FDestDB->Prepare(cols, QStringLiteral("select * from %s where 1=2"), {QuoteIdent(FDestTbl)});
  TFieldMapItem keyItem;
  bool haveKey = false;
  for (int c = 0; c < cols.ColumnCount(); ++c) {
    const QString name = UpperAscii(cols.ColumnName(c));
    if (!allColumns && !incText.contains(u';' + name + u';') && !incText.contains(u';' + name + u'='))
      continue;
    TFieldMapItem item{name, cols.FieldTypeEx(c), -1};
    if (!FDestKeyFld.isEmpty() && name == FDestKeyFld) {
      switch (item.DataType) {
        case qvSQLite3::SQLFT_INTEGER:
          FKeyFldType = KEY_INTEGER;
          break;
        case qvSQLite3::SQLFT_TEXT:
        case qvSQLite3::SQLFT_DATETIME:
        case qvSQLite3::SQLFT_GUID:
          FKeyFldType = KEY_TEXT;
          break;
        default:
          qvExc::RaiseExc(kBadKeyType);
      }
      keyItem = item;
      haveKey = true;
    } else {
      FFldMaps.push_back(item);
    }
  }
  if (haveKey)
    FFldMaps.push_back(keyItem);  // last: the update's condition takes the last parameter
  else
    qvExc::Verify(FDestKeyFld.isEmpty(), kKeyNotInDest, {FDestTbl, FDestKeyFld});

  // Explicit items: both sides must exist, whatever ExcFlds says.
  QStringList destNames, srcNames;
  qvDbComm::ParseItemMap(AIncFlds, destNames, srcNames);
  for (qsizetype i = 0; i < destNames.size(); ++i) {
    if (destNames[i] == u"*" || (destNames[i].isEmpty() && srcNames[i].isEmpty())) continue;
    const int mapIdx = _IndexOfDest(destNames[i]);
    qvExc::VerifyExists(mapIdx >= 0, QStringLiteral("%s"), {destNames[i]});
    const int srcIdx = FSrcReq.ColumnIndex(srcNames[i]);
    qvExc::VerifyExists(srcIdx >= 0, QStringLiteral("%s"), {srcNames[i]});
    FFldMaps[static_cast<std::size_t>(mapIdx)].SrcFldIndex = srcIdx;
  }

  // The rest by equal names; columns excluded and not named explicitly leave the map.
  for (auto i = static_cast<std::ptrdiff_t>(FFldMaps.size()) - 1; i >= 0; --i) {
    TFieldMapItem& item = FFldMaps[static_cast<std::size_t>(i)];
    if (item.SrcFldIndex != -1) continue;
    const bool isKey = haveKey && i == static_cast<std::ptrdiff_t>(FFldMaps.size()) - 1;
    if (!isKey && excFlds.contains(u';' + item.DestFld + u';')) {
      FFldMaps.erase(FFldMaps.begin() + i);
      continue;
    }
    item.SrcFldIndex = FSrcReq.ColumnIndex(item.DestFld);
  }

  QStringList names, params, sets;
  for (const TFieldMapItem& item : FFldMaps) {
    const QString q = QuoteIdent(item.DestFld);  // a foreign file's column names are checked too
    names << q;
    params << u':' + item.DestFld;
    sets << q + QStringLiteral("=:") + item.DestFld;
  }
  FInsertSQL = QStringLiteral("insert into %1(%2) values(%3)")
                   .arg(QuoteIdent(FDestTbl), names.join(u','), params.join(u','));
  // The key item is last: its assignment is the condition. A map holding only the key
  // has nothing to update, so there is no update statement at all.
  FUpdateSQL.clear();
  if (haveKey && sets.size() > 1) {
    const QString where = sets.takeLast();
    FUpdateSQL =
        QStringLiteral("update %1 set %2 where %3").arg(QuoteIdent(FDestTbl), sets.join(u','), where);
  }
  FMapReady = true;
}

void TqvDataCloner::_BindKey(TSqlRequest& AReq, int AParam, const TVariant& AValue, int AKeyType) const {
  if (AValue.IsNullOrEmpty())
    AReq.BindNull(AParam);
  else if (AKeyType == KEY_INTEGER)
    AReq.BindInt(AParam, AValue.AsInt64());  // row ids of the program's tables are 64-bit
  else
    AReq.BindText(AParam, AValue.AsString());
}

bool TqvDataCloner::_DestRowExists(const TVariant& ADestKey) {
  if (!FDestExists.Prepared())
    FDestDB->Prepare(FDestExists, QStringLiteral("select  1 from %s where %s=?"),
                     {QuoteIdent(FDestTbl), QuoteIdent(FDestKeyFld)});
  TResetOnExit reset{FDestExists};
  FDestExists.Reset();
  FDestExists.ClearBindings();
  _BindKey(FDestExists, 1, ADestKey, FKeyFldType);
  return FDestExists.Step() == qvSqlite3Api::SQLITE_ROW_;
}

void TqvDataCloner::_CopyRow(TSqlRequest& ADestReq, const QString& ASQL, const TVariant& ADestKey,
                             bool AIsUpdate, void* AExtraParam) {
  if (!ADestReq.Prepared()) FDestDB->Prepare(ADestReq, ASQL);
  TResetOnExit reset{ADestReq};
  ADestReq.Reset();
  ADestReq.ClearBindings();
  auto copied = static_cast<int>(FFldMaps.size());
  if (_HasKeyItem()) {
    _BindKey(ADestReq, copied, ADestKey, FKeyFldType);
    --copied;
  }
  sqlite3_stmt* src = FSrcReq.Handle();
  for (int i = 0; i < copied; ++i) {
    const TFieldMapItem& item = FFldMaps[static_cast<std::size_t>(i)];
    const int col = item.SrcFldIndex;
    if (col < 0 || FSrcReq.ColumnNull(col)) continue;  // stays NULL unless the callback binds it
    const int param = i + 1;
    switch (item.DataType) {
      case qvSQLite3::SQLFT_INTEGER:
      case qvSQLite3::SQLFT_BOOLEAN:
        ADestReq.BindInt(param, FSrcReq.ColumnInt(col));
        break;
      case qvSQLite3::SQLFT_REAL:
        ADestReq.BindDouble(param, FSrcReq.ColumnDouble(col));
        break;
      case qvSQLite3::SQLFT_TEXT:
      case qvSQLite3::SQLFT_DATETIME:
      case qvSQLite3::SQLFT_GUID: {
        // The stored bytes as they are: no date or GUID conversion, no UTF-16 round trip.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(src, col));
        ADestReq.BindTextUtf8(param, QByteArray::fromRawData(text, sqlite3_column_bytes(src, col)));
        break;
      }
      case qvSQLite3::SQLFT_BLOB:
        ADestReq.BindBlob(param, FSrcReq.ColumnBlob(col));
        break;
      default:
        qvExc::RaiseUnhandled(QStringLiteral("TqvDataCloner.copy_fld_val"));
    }
  }
  if (FOnBindUpdateParam) FOnBindUpdateParam(*this, FSrcReq, AExtraParam, AIsUpdate, ADestReq);
  ADestReq.Step();
}

TVariant TqvDataCloner::CloneRecord(const TVariant& ASrcKeyVal, const TVariant& ADestKeyVal, bool ATryToMerge,
                                    void* AExtraParam) {
  qvExc::Verify(FMapReady, QStringLiteral("TqvDataCloner: InitFieldMap must come first"));
  TResetOnExit resetSrc{FSrcReq};
  FSrcReq.Reset();
  FSrcReq.ClearBindings();
  _BindKey(FSrcReq, 1, ASrcKeyVal, FSrcKeyType);
  qvExc::VerifyExists(FSrcReq.Step() == qvSqlite3Api::SQLITE_ROW_, QStringLiteral("SrcKeyVal=%s"),
                      {ASrcKeyVal});

  const TVariant destKey = ADestKeyVal.IsEmpty() ? ASrcKeyVal : ADestKeyVal;
  if (ATryToMerge) {
    qvExc::Verify(FKeyFldType > KEY_NONE, kMergeNeedsKey);
    if (!destKey.IsNull() && _DestRowExists(destKey)) {
      if (!FUpdateSQL.isEmpty()) _CopyRow(FDestUpt, FUpdateSQL, destKey, true /*AIsUpdate*/, AExtraParam);
      return destKey;
    }
  }
  _CopyRow(FDestIns, FInsertSQL, destKey, false /*AIsUpdate*/, AExtraParam);
  if (!_HasKeyItem() || destKey.IsNullOrEmpty()) return TVariant(FDestDB->LastInsertRowID());
  return destKey;
}
