/*
 * Gives a form the usual steps on the table behind a helper's DS: filling and copying fields,
 * posting with or without a question, walking rows, reopening at a key, relabelling fields and
 * running generic edit and move actions. The writers of several fields check the names first, then
 * let SafeEdit bring the table into an editing state, and post only when asked. Refusals travel as
 * exceptions, and a silent stop is an EAbort, which SaveForCont turns into a beep and a false
 * result. The free functions at the end ask before a deletion and build SQL text from a table's
 * field list.
 */
#include "db/qvDbComm.h"

#include "base/qvExc.h"
#include "base/qvLogger.h"
#include "base/qvSysUtils.h"
#include "db/qvSQLite3.h"
#include "values/qvDynVars.h"
#include "values/qvUniStr.h"
#include "values/qvVarHelper.h"

// Captions shared by every SetFieldCaption call, looked up by field name without regard to case.
std::vector<TSidRes> gFieldCaptions;

namespace {

const QString kCountMismatch = QStringLiteral("The number of fields does not match the number of values");

// Blank items vanish and the rest are trimmed, so " a; ;b " gives a and b. The filter runs after
// the split because SkipEmptyParts keeps an item made of spaces.
QStringList SplitNames(const QString& ANames) {
  QStringList out;
  for (const QString& n : ANames.split(u';', Qt::SkipEmptyParts))
    if (!n.trimmed().isEmpty()) out << n.trimmed();
  return out;
}

// Takes fkData fields only, so that CopyFields without a map never writes to a field of another
// kind.
QString DataFieldNames(const TMemTableEh& ADataSet) {
  QStringList names;
  for (int i = 0; i < ADataSet.FieldCount(); ++i)
    if (ADataSet.Fields(i).FieldKind() == fkData) names << ADataSet.Fields(i).FieldName();
  return names.join(u';');
}

[[noreturn]] void SilentAbort() {
  throw EAbort(QStringLiteral("Operation aborted"));
}

}  // namespace

bool TDataSetHelper::FindFieldEx(const QString& AName, TField*& AField) const {
  AField = DS.FindField(AName);
  return AField != nullptr;
}

// Without arguments the text is stored as it stands and never goes through Format, so a percent
// sign in it, as in "100%", stays a plain character.
void TDataSetHelper::FVS(const QString& AName, const QString& AFormat, const TVarRecs& AArgs) {
  FN(AName).SetAsString(AArgs.empty() ? AFormat : Format(AFormat, AArgs));
}

QString TDataSetHelper::FieldListString(const QString& ASeparator) const {
  QStringList names;
  for (int i = 0; i < DS.FieldCount(); ++i) names << DS.Fields(i).FieldName();
  return names.join(ASeparator);
}

// Names and values are paired by position, so the counts must agree: "a;b" needs exactly two
// values. Blank names are dropped before counting and take no value.
void TDataSetHelper::SetFieldsEx(const QString& ANames, const TVarRecs& AValues, bool APost) {
  const QStringList names = SplitNames(ANames);
  qvExc::Verify(names.size() == static_cast<qsizetype>(AValues.size()), kCountMismatch);
  // All names are checked before SafeEdit, so an unknown one raises while no field has been
  // written yet.
  for (const QString& n : names) qvExc::VerifyExists(DS.FindField(n) != nullptr, QStringLiteral("%s"), {n});
  SafeEdit();
  for (qsizetype i = 0; i < names.size(); ++i)
    FN(names[i]).SetAsVariant(TVH::FrVarRec(AValues[static_cast<std::size_t>(i)]));
  if (APost) DS.Post();
}

// The array alternates field name and value, hence the even count. A first pass checks the names
// alone, and the second writes, so a bad name in the last pair leaves the earlier fields
// untouched.
void TDataSetHelper::SetFieldsEx(const TVarRecs& AFldValPairs, bool APost) {
  qvExc::Verify(AFldValPairs.size() % 2 == 0, QStringLiteral("FldValPairs should have even elements"));
  for (std::size_t i = 0; i < AFldValPairs.size(); i += 2) {
    const QString n = TSH::FrVarRec(AFldValPairs[i]);
    qvExc::VerifyExists(DS.FindField(n) != nullptr, QStringLiteral("%s"), {n});
  }
  SafeEdit();
  for (std::size_t i = 0; i < AFldValPairs.size(); i += 2)
    FN(TSH::FrVarRec(AFldValPairs[i])).SetAsVariant(TVH::FrVarRec(AFldValPairs[i + 1]));
  if (APost) DS.Post();
}

// The new row is begun before the fields are set. SafeEdit inside SetFieldsEx then finds the table
// editing and keeps that row instead of editing another.
void TDataSetHelper::NewRecordEx(const TVarRecs& AFldValPairs, bool APost, bool AAppend) {
  if (!DS.Active()) DS.Open();
  AAppend ? DS.Append() : DS.Insert();
  SetFieldsEx(AFldValPairs, APost);
}

// Returns the number of fields copied. With a map, each destination name is written from the
// source name at the same position, and both must exist; with a blank map, fields are paired by
// equal names, less those in AExcFields.
int TDataSetHelper::CopyFields(TMemTableEh& ASource, const QString& AFieldMap, bool APost, const QString& AExcFields) {
  QStringList dest;
  QStringList src;
  if (!AFieldMap.trimmed().isEmpty()) {
    qvDbComm::ParseItemMap(AFieldMap, dest, src);
    for (qsizetype i = 0; i < dest.size(); ++i) {
      qvExc::VerifyExists(DS.FindField(dest[i]) != nullptr, QStringLiteral("%s"), {dest[i]});
      qvExc::VerifyExists(ASource.FindField(src[i]) != nullptr, QStringLiteral("%s"), {src[i]});
    }
  } else {
    QStringList srcNames;
    for (int i = 0; i < ASource.FieldCount(); ++i) srcNames << ASource.Fields(i).FieldName();
    qvDbComm::ParseItemMap(DataFieldNames(DS), srcNames.join(u';'), AExcFields, dest);
    src = dest;
  }
  // Nothing to copy leaves the table as it was: neither opened, put into edit, nor posted.
  if (dest.isEmpty()) return 0;
  SafeEdit();
  for (qsizetype i = 0; i < dest.size(); ++i) FN(dest[i]).SetAsVariant(ASource.FieldByName(src[i]).AsVariant());
  if (APost) DS.Post();
  return static_cast<int>(dest.size());
}

// Opens the table if needed, then edits the current row, or inserts one when there is none. The
// result tells whether the table was already editing before the call, not whether the call
// succeeded; failure raises.
bool TDataSetHelper::SafeEdit() {
  const bool was = DS.Active() && DS.Editing();
  if (!DS.Active()) DS.Open();
  if (!DS.Editing()) {
    if (DS.CurrentRecord()) DS.Edit();
    else DS.Insert();
  }
  qvExc::Verify(DS.Editing(), QStringLiteral("TDataSetHelper.SafeEdit: Oper fail!"));
  return was;
}

// True means a row was being edited, not that it was posted: after a "no" the row is still in edit
// and the result is still true.
bool TDataSetHelper::PostIfNeed(bool AConfirm, const QString& AText) {
  if (!DS.Editing()) return false;
  if (AConfirm) {
    const QString text = AText.isEmpty() ? qvMls::UIText(STR_DataChangedSave) : AText;
    if (qvExc::ConfirmYN(QStringLiteral("%s"), {text})) DS.Post();
  } else {
    DS.Post();
  }
  return true;
}

// True means the caller may go on: nothing was being edited, or the changes were posted or
// dropped. Cancel gives false and keeps the row in edit. A failed post is reported and logged here
// and also gives false, so the caller sees no such exception.
bool TDataSetHelper::SaveForCont(bool AConfirm, const QString& AText) {
  if (!DS.Editing()) return true;
  try {
    if (AConfirm) {
      const QString text = AText.isEmpty() ? qvMls::UIText(STR_DataChangedSave) : AText;
      const int answer = qvExc::ConfirmYNC(QStringLiteral("%s"), {text});
      // A box that could not be shown counts as Cancel: nothing is decided for the user.
      if (answer == IDYES) DS.Post();
      else if (answer == IDNO) DS.Cancel();
      else return false;
    } else {
      DS.Post();
    }
    return true;
  } catch (const Exception& e) {
    // An abort or an exception without text has nothing to show, so the user only hears a beep; it
    // is logged all the same.
    if (dynamic_cast<const EAbort*>(&e) || e.Message().isEmpty()) qvExc::WarningBeep();
    else qvExc::ShowWarningMsg(QStringLiteral("%s"), {e.Message()});
    logger().Exc(std::current_exception(), QStringLiteral("SaveForCont"), {});
    return false;
  }
}

// A text field holding only spaces counts as missing, just like a null or empty value. The message
// comes before the abort, since SilentAbort does not return.
bool TDataSetHelper::RequiredCheck(const QString& AName, const QString& AMsg, bool AShow, bool AAbort) {
  const TField& f = FN(AName);
  const TVariant v = f.AsVariant();
  if (!v.IsNullOrEmpty() && !(qvDbComm::IsTextField(f.DataType()) && v.AsString().trimmed().isEmpty()))
    return true;
  if (AShow) {
    if (AMsg.isEmpty()) qvExc::ShowMsg(qvMls::UIText(STR_IdentMustHaveValue), {f.DisplayLabel()});
    else qvExc::ShowMsg(AMsg, {f.DisplayLabel()});
  }
  if (AAbort) SilentAbort();
  return false;
}

// Starts at the current row unless idfFromFirst is set, and returns how many rows AProc saw. The
// row on which it sets stop is counted too: a stop on the third row returns 3.
int TDataSetHelper::IterDataSetRecord(int AFlags, const TIterProc& AProc, const TVariant& AUserValue) {
  if (!DS.Active() || !DS.CurrentRecord()) return 0;
  if (AFlags & idfDisableControls) DS.DisableControls();
  TBookmark bm = 0;
  int count = 0;
  // Runs on both the normal and the exception path. The position is restored while controls are
  // still disabled, so they don't follow the jump back; a bookmark of 0 means none was taken, and
  // one whose row has gone is skipped.
  auto finish = [&] {
    if (bm != 0 && DS.BookmarkValid(bm)) DS.GotoBookmark(bm);
    if (AFlags & idfDisableControls) DS.EnableControls();
  };
  try {
    if ((AFlags & idfKeepPos) && IsSupportBookmark()) bm = DS.GetBookmark();
    if (AFlags & idfFromFirst) DS.First();
    bool stop = false;
    do {
      AProc(DS, AUserValue, stop);
      ++count;
      if (stop) break;
      DS.Next();
    } while (!DS.Eof());
  } catch (...) {
    finish();
    throw;
  }
  finish();
  return count;
}

// An Empty AKeyValue stands for the key of the current row, which must be read before Close.
// Returns true only if that key was found again after reopening.
bool TDataSetHelper::ReOpenPos(const QString& AKeyField, const TVariant& AKeyValue) {
  TVariant key = AKeyValue;
  if (key.IsEmpty() && !AKeyField.isEmpty() && DS.Active() && DS.CurrentRecord())
    key = FN(AKeyField).AsVariant();
  // No events are processed between closing and opening: a handler could reach the
  // closed table.
  DS.DisableControls();
  bool located = false;
  try {
    DS.Close();
    // Closing keeps the records: a table read through a data driver drops them and reads
    // them again, so a reopen shows what is stored now. Pending changes go with the
    // records they belong to (a deletion left pending would remove a row read anew).
    if (TDataDriverEh* driver = DS.DataDriver()) {
      DS.CancelUpdates();
      DS.DestroyTable();
      driver->RestartReading();
    }
    DS.Open();
    located = !AKeyField.isEmpty() && !key.IsEmpty() && DS.Locate(AKeyField, key);
  } catch (...) {
    DS.EnableControls();
    throw;
  }
  DS.EnableControls();
  return located;
}

// Starting an edit, insertion or deletion needs dsBrowse, so none is allowed while another row is
// being edited; post and cancel need just the opposite. A child also needs a current row, which a
// plain insert or append does not.
bool TDataSetHelper::DefCanAlter(int AMode) const {
  switch (AMode) {
    case amInsert:
    case amAppend:
      return DS.CanModify() && DS.State() == dsBrowse;
    case amCancel:
    case amPost:
      return DS.Editing();
    case amAppendChild:
    case amEdit:
    case amDelete:
      return DS.State() == dsBrowse && DS.CurrentRecord() != nullptr && DS.CanModify();
    default:
      qvExc::RaiseUnhandled(QStringLiteral("DefCanAlter"));
  }
}

bool TDataSetHelper::DefCanNavigate(int AMode) const {
  switch (AMode) {
    case nmFirst:
    case nmPriorPage:
    case nmPrior:
      return !DS.Bof();
    case nmNext:
    case nmNextPage:
    case nmLast:
      return !DS.Eof();
    default:
      qvExc::RaiseUnhandled(QStringLiteral("DefCanNavigate"));
  }
}

void TDataSetHelper::DefDataAlter(int AMode) {
  switch (AMode) {
    case amInsert:
      return DS.Insert();
    case amAppend:
    case amAppendChild:
      return DS.Append();
    case amEdit:
      return DS.Edit();
    case amCancel:
      return DS.Cancel();
    case amDelete:
      return DS.Delete();
    case amPost:
      return DS.Post();
    default:
      qvExc::RaiseUnhandled(QStringLiteral("DefDataAlter"));
  }
}

// A page is a fixed 10 rows here, whatever a grid shows.
void TDataSetHelper::DefDataNavigate(int AMode) {
  switch (AMode) {
    case nmFirst:
      return DS.First();
    case nmPriorPage:
      DS.MoveBy(-10);
      return;
    case nmPrior:
      return DS.Prior();
    case nmNext:
      return DS.Next();
    case nmNextPage:
      DS.MoveBy(10);
      return;
    case nmLast:
      return DS.Last();
    default:
      qvExc::RaiseUnhandled(QStringLiteral("DefDataNavigate"));
  }
}

void TDataSetHelper::SetFieldCaption(const QStringList& APairs, const QString& ANames) {
  // The caller's pairs come first, so they beat the common captions.
  std::vector<std::pair<QString, QString>> entries;
  // A name left without a caption at the end is ignored: five strings make two pairs.
  for (qsizetype i = 0; i + 1 < APairs.size(); i += 2) entries.emplace_back(APairs[i], APairs[i + 1]);
  for (const TSidRes& s : gFieldCaptions) entries.emplace_back(s.Id, s.T());
  // Stops at the first match, which is what makes the order of the entries decide.
  auto captionOf = [&](const QString& AName, QString& ACaption) {
    for (const auto& e : entries) {
      if (e.first.compare(AName, Qt::CaseInsensitive) == 0) {
        ACaption = e.second;
        return true;
      }
    }
    return false;
  };
  DS.DisableControls();
  auto label = [&](TField& f) {
    QString caption;
    if (captionOf(f.FieldName(), caption)) f.SetDisplayLabel(caption);
  };
  try {
    if (!ANames.trimmed().isEmpty()) {
      // Names the table does not have are skipped without an error, unlike in SetFieldsEx.
      for (const QString& n : SplitNames(ANames))
        if (TField* f = DS.FindField(n)) label(*f);
    } else {
      for (int i = 0; i < DS.FieldCount(); ++i) label(DS.Fields(i));
    }
  } catch (...) {
    DS.EnableControls();
    throw;
  }
  DS.EnableControls();
}

namespace qvDbComm {

bool ConfirmDelete(bool AAbort, const QString& AText) {
  // The text is passed as an argument to "%s", so percent signs in it are not read as format
  // marks.
  const bool yes = qvExc::ConfirmYN(QStringLiteral("%s"), {AText.isEmpty() ? qvMls::UIText(STR_DeleteRecord) : AText});
  if (!yes && AAbort) SilentAbort();
  return yes;
}

QString SelectSQL(const QString& ASQLOrTable) {
  if (ASQLOrTable.trimmed().startsWith(QStringLiteral("select"), Qt::CaseInsensitive)) return ASQLOrTable;
  return QStringLiteral("select * from ") + ASQLOrTable;
}

bool IsTextField(TFieldDataTypeEh ADataType) {
  return ADataType == fdtWideStringEh || ADataType == fdtGuidEh;
}

// Excluded fields leave every column list, but the key stays in the conditions even if it is
// excluded. Identifiers are quoted, while parameters carry the bare field name: for key ID and
// field NAME the update sets NAME from :NAME where ID equals :ID.
void CrudSqlFrDataSet(const TMemTableEh& ADataSet, const QString& ATableName, const QString& AKeyFld,
                      const QString& AExcFld, QString& AUpdateSQL, QString& ASelectSQL, QString& AInsertSQL,
                      QString& ARefreshSQL, QString& ADeleteSQL) {
  // Cleared first and filled last, so an exception while quoting a name leaves all five texts
  // empty rather than stale.
  AUpdateSQL.clear();
  ASelectSQL.clear();
  AInsertSQL.clear();
  ARefreshSQL.clear();
  ADeleteSQL.clear();
  const QString table = qvSQLite3::QuoteIdent(ATableName);
  const QString key = qvSQLite3::QuoteIdent(AKeyFld);
  const QStringList excluded = SplitNames(AExcFld);
  auto isExcluded = [&](const QString& AName) {
    return std::any_of(excluded.begin(), excluded.end(),
                       [&](const QString& e) { return e.compare(AName, Qt::CaseInsensitive) == 0; });
  };
  QStringList names;
  if (ADataSet.FieldCount() > 0) {
    for (int i = 0; i < ADataSet.FieldCount(); ++i)
      if (ADataSet.Fields(i).FieldKind() == fkData) names << ADataSet.Fields(i).FieldName();
  } else {
    // A table without field objects still has its column names in the data structure. The cast
    // serves only to reach it; nothing is changed.
    TMemTableEh& ds = const_cast<TMemTableEh&>(ADataSet);
    for (int i = 0; i < ds.DataStruct().FieldsCount(); ++i) names << ds.DataStruct().DataFields(i).FieldName();
  }
  QStringList fields;
  QStringList params;
  QStringList assigns;
  for (const QString& n : names) {
    if (isExcluded(n)) continue;
    const QString q = qvSQLite3::QuoteIdent(n);
    fields << q;
    params << u':' + n;
    // The key is inserted and selected like other columns but never assigned by the update, where
    // it only picks the row.
    if (n.compare(AKeyFld, Qt::CaseInsensitive) != 0) assigns << q + QStringLiteral("=:") + n;
  }
  const QString f = fields.join(u',');
  ADeleteSQL = Format(QStringLiteral("delete from %s where %s=:%s"), {table, key, AKeyFld});
  ARefreshSQL = Format(QStringLiteral("select %s from %s where %s=:%s"), {f, table, key, AKeyFld});
  AInsertSQL = Format(QStringLiteral("insert into %s(%s) values(%s)"), {table, f, params.join(u',')});
  ASelectSQL = Format(QStringLiteral("select %s from %s"), {f, table});
  AUpdateSQL = Format(QStringLiteral("update %s set %s where %s=:%s"), {table, assigns.join(u','), key, AKeyFld});
}

}  // namespace qvDbComm
