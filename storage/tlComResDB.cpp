#include "tlComResDB.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <cerrno>
#include <cstdio>

#include "base/qvExc.h"
#include "base/qvFsSync.h"
#include "base/qvLogger.h"
#include "base/qvMls.h"
#include "base/qvSysUtils.h"
#include "bus/qvGSvc.h"
#include "db/qvSQLite3.h"
#include "stores/qvStreams.h"
#include "tlDBMaintBM.h"
#include "tlFileHelper.h"
#include "tlUpGraderBM.h"
#include "ui/qvMlsLib.h"

namespace tlComResDB {

namespace {

std::unique_ptr<TSqlDatabase> OpenRW(const QString& AFileName) {
  auto db = std::make_unique<TSqlDatabase>(AFileName, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn);
  // This database keeps a rollback journal, whose removal is the commit: only EXTRA
  // syncs the folder after it, so that a power cut cannot bring the journal back and
  // undo a committed change.
  db->ExecScript(QStringLiteral("PRAGMA synchronous=EXTRA;"));
  return db;
}

int LanguageFor(int ALcid, int AUserLcid) {
  if (ALcid != 0) return ALcid;
  if (AUserLcid == 0) AUserLcid = qvSQLite3::UserDefaultLCID();
  return AUserLcid == 2052 ? 2052 : 1033;
}

[[noreturn]] void RaiseCannotRename(const QString& AFrom, const QString& ATo, int AErr = EIO) {
  throw EInOutError(Format(QStringLiteral("Cannot rename %s to %s"), {AFrom, ATo}), AErr);
}

// Removes a file and its journal files; raises when the file stays.
void RemoveFile(const QString& AFileName) {
  TDBMaintBM::RemoveLogFiles(AFileName);
  if (QFileInfo::exists(AFileName) && !QFile::remove(AFileName))
    throw EInOutError(Format(QStringLiteral("Cannot remove %s"), {AFileName}), EIO);
}

// The column names of a table of the schema ASchema ("main", "old").
QStringList Columns(TSqlDatabase& ADb, const QString& ASchema, const QString& ATable) {
  QStringList cols;
  auto req = ADb.Prepare(QStringLiteral("select name from pragma_table_info(?, ?)"));
  req->BindArray({ATable, ASchema});
  while (req->Step2(true)) cols << req->FVS(0);
  return cols;
}

}  // namespace

QString DefaultFileName() { return TTLFileTypeHelper::DefaultFullName(kfComRes, {}); }

std::unique_ptr<TSqlDatabase> InitComResDB(const QString& AFileName, int AUserLcid) {
  const QString file = AFileName.isEmpty() ? DefaultFileName() : AFileName;
  std::unique_ptr<TSqlDatabase> db;
  if (QFileInfo(file).isFile()) {
    switch (TUpGraderBM::CheckDBSchema(file, {kfComRes}, false, umNoUpgrade)) {
      case scrNoError:
        db = OpenRW(file);
        break;
      case scrLowVer:
      case scrHighVer: {
        // Another version of the resource: the new copy keeps the user's language and
        // translations.
        const int lcid = ReadCurTrans(file);
        logger().Info(QStringLiteral("Common resources of another version replaced: %s, language %d"),
                      {file, lcid});
        db = UseEmbededMlsRes(file, lcid, AUserLcid, file);
        break;
      }
      default:
        // Not a common-resource database: kept aside for whoever wants to look at it,
        // and never replaced when it cannot be.
        if (!RenameAside(file)) RaiseCannotRename(file, file + QStringLiteral(".bak"));
        db = UseEmbededMlsRes(file, 0, AUserLcid);
        break;
    }
  } else {
    db = UseEmbededMlsRes(file, 0, AUserLcid);
  }
  gsvc.SetComResDB(db.get());
  // A UI-text library made before (a rewrite while the program runs) follows the language.
  if (auto lib = std::dynamic_pointer_cast<TMlsTextLibrary>(qvMls::MlsInst())) {
    lib->ReadLangSettings(*db);
    if (lib->GetLCID() != 0) qvMls::SetCurrLcid(lib->GetLCID());
  }
  return db;
}

void DoneComResDB(std::unique_ptr<TSqlDatabase>& ADatabase) {
  if (!ADatabase) return;
  if (gsvc.ComResDB(false) == ADatabase.get()) gsvc.SetComResDB(nullptr);
  ADatabase.reset();
}

std::unique_ptr<TSqlDatabase> UseEmbededMlsRes(const QString& AFileName, int ALcid, int AUserLcid,
                                               const QString& AKeepFrom) {
  const QString file = QFileInfo(AFileName).absoluteFilePath();
  const QString tmp = file + QStringLiteral(".tmp");
  // The new copy is made whole beside the file and only then put in its place, so a
  // failure or a crash on the way never leaves half a database under the real name.
  RemoveFile(tmp);
  bool keepOld = false;
  try {
    qvStreams::QvzResToFile(QStringLiteral(":/") + QLatin1String(ResName), tmp);
    TUpGraderBM::CheckDBSchema(tmp, {kfComRes}, true, umNoUpgrade);
    auto db = OpenRW(tmp);
    db->SetConfigValue(QLatin1String(CurTransName), LanguageFor(ALcid, AUserLcid));
    if (!AKeepFrom.isEmpty() && QFileInfo(AKeepFrom).isFile()) {
      try {
        const int n = KeepUserTexts(*db, AKeepFrom);
        logger().Info(QStringLiteral("Translations kept from the old common resources: %d"), {n});
      } catch (const Exception&) {
        logger().Exc(std::current_exception(), QStringLiteral("Keeping the translations of %s"), {AKeepFrom});
        keepOld = true;
      }
    }
    db.reset();
  } catch (...) {
    try {
      RemoveFile(tmp);
    } catch (const Exception&) {
      logger().Exc(std::current_exception());
    }
    throw;
  }
  // When the old file's translations could not be carried over it stays as .bak; when
  // it cannot be renamed so it stays in its place, and the new copy goes.
  if (keepOld && QFileInfo::exists(file) &&
      QFileInfo(file).absoluteFilePath() == QFileInfo(AKeepFrom).absoluteFilePath() && !RenameAside(file)) {
    RemoveFile(tmp);
    RaiseCannotRename(file, file + QStringLiteral(".bak"));
  }
  // The new copy takes the old one's place in one step: until then the old file is whole.
  // Its journal goes first, or it would be played back onto the new file.
  TDBMaintBM::RemoveLogFiles(file);
  if (std::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(file).constData()) != 0) {
    const int err = errno;
    RemoveFile(tmp);
    RaiseCannotRename(tmp, file, err);
  }
  qvFsSync::SyncParent(file);
  return OpenRW(file);
}

int ReadCurTrans(const QString& AFileName) {
  try {
    TSqlDatabase db(AFileName, qvSqlite3Api::FLAGS_RO, TDbOrigin::dboForeign);
    bool ok = false;
    const int lcid = db.GetConfigValue(QLatin1String(CurTransName)).trimmed().toInt(&ok);
    return ok ? lcid : 0;
  } catch (const Exception&) {
    logger().Exc(std::current_exception(), QStringLiteral("Reading the UI language of %s"), {AFileName});
    return 0;
  }
}

int KeepUserTexts(TSqlDatabase& ANewDb, const QString& AOldFile) {
  const QString alias = QStringLiteral("old");
  ANewDb.AttachDatabase(AOldFile, alias);
  int copied = 0;
  try {
    ANewDb.ExecInSafeTx([&] {
      // The languages the resource does not ship texts of come with their rows
      // (translator and all), also those the user added; the columns both versions know
      // are copied. Done first: the texts below make those languages shipped.
      QStringList common;
      const QStringList oldCols = Columns(ANewDb, alias, QStringLiteral("TB_TRANSLATION"));
      for (const QString& c : Columns(ANewDb, QStringLiteral("main"), QStringLiteral("TB_TRANSLATION")))
        if (oldCols.contains(c, Qt::CaseInsensitive)) common << qvSQLite3::QuoteIdent(c);
      if (!common.isEmpty()) {
        const QString cols = common.join(u',');
        ANewDb.Execute2(QStringLiteral("insert or replace into main.TB_TRANSLATION (%s) select %s "
                                       "from old.TB_TRANSLATION "
                                       "where FN_LCID not in (select distinct FN_LCID from main.TB_TEXTREPO)"),
                        {cols, cols});
      }
      // Texts by full name; a language's text counts only where the new copy has none.
      ANewDb.Execute2(QStringLiteral(
          "insert or ignore into main.TB_TEXTREPO (FN_LCID, FN_TMID, FC_TEXT) "
          "select o.FN_LCID, n.FN_TMID, o.FC_TEXT "
          "  from old.TB_TEXTREPO o "
          "  join old.TB_TEXTMETA om on om.FN_TMID = o.FN_TMID "
          "  join main.TB_TEXTMETA n on n.FC_FULLNAME = om.FC_FULLNAME "
          " where not exists (select 1 from main.TB_TEXTREPO r "
          "                    where r.FN_LCID = o.FN_LCID and r.FN_TMID = n.FN_TMID) "
          " order by o.FN_LCID, n.FN_TMID"));
      copied = static_cast<int>(ANewDb.QueryValue(QStringLiteral("select changes()")).AsInt64());
    });
  } catch (...) {
    try {
      ANewDb.DetachDatabase(alias);
    } catch (const Exception&) {
      logger().Exc(std::current_exception());
    }
    throw;
  }
  ANewDb.DetachDatabase(alias);
  return copied;
}

bool RenameAside(const QString& AFileName) {
  const QString bak = AFileName + QStringLiteral(".bak");
  if (QFileInfo::exists(bak) || QFileInfo(bak).isSymLink()) {
    // An earlier one (a file or a folder) is kept, under the first free number.
    QString older;
    for (int n = 1; older.isEmpty() || QFileInfo::exists(older) || QFileInfo(older).isSymLink(); ++n)
      older = bak + QStringLiteral(" (%1)").arg(n);
    if (!QFile::rename(bak, older)) {
      logger().Error(QStringLiteral("Cannot rename %s to %s"), {bak, older});
      return false;
    }
  }
  TDBMaintBM::RemoveLogFiles(AFileName);
  if (!QFile::rename(AFileName, bak)) {
    logger().Error(QStringLiteral("Cannot rename %s to %s"), {AFileName, bak});
    return false;
  }
  logger().Warning(QStringLiteral("Not a valid common-resource database, renamed to %s"), {bak});
  return true;
}

}  // namespace tlComResDB
