// The schema check (kinds, versions, unreadable files) and the upgrade of an old docbase:
// the date walk over the steps, the upgrade SQL, registered kenbases, the safe swap and
// its recovery.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <thread>

#include "RecordingPresenter.h"
#include "SyncTrace.h"
#include "TestUtil.h"
#include "Unprivileged.h"
#include "base/qvAppDir.h"
#include "base/qvMls.h"
#include "base/qvVariant.h"
#include "db/qvSQLite3.h"
#include "system/qvCommUtils.h"
#include "tlDocbaseTemplate.h"
#include "tlPkgJournal.h"
#include "tlUpGraderBM.h"

namespace {

// A file that cannot be opened gives the same empty array as an empty file, so a before-and-after
// comparison proves something only for a file that is there at the first reading.
QByteArray Bytes(const QString& AFile) {
  QFile f(AFile);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ASSERT_TRUE may be used here because the function returns void; on failure it leaves this
// helper, but the calling test runs on. The bytes reach the disk when f is destroyed at the end.
void WriteBytes(const QString& AFile, const QByteArray& ABytes) {
  QFile f(AFile);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(ABytes);
}

// A docbase from the template with its summary row naming AType, at schema version AVer
// (0: no "SYS.DBSV" row).
void MakeDocbase(const QString& AFile, int AType, int AVer) {
  tlDocbaseTemplate::WriteTemplate(AFile);
  TSqlDatabase db(AFile, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn);
  // The summary row gets the fixed id 1, the row UpGraderReadOnly.Child later reads the type back
  // from. The name is the file's base name, so "kb.zkb" becomes "kb".
  db.Execute2(
      "insert into TB_DBSMRY (FN_DBSID, FG_DBGUID, FN_DBTYPE, FC_NAME, FG_AUTHGUID) values (1, ?, ?, ?, ?)",
      {},
      {"{11111111-2222-3333-4444-555555555555}", AType, QFileInfo(AFile).baseName(),
       "{AAAAAAAA-2222-3333-4444-555555555555}"});
  // Version 0 removes the row the template brings instead of storing a zero, so the check has to
  // cope with a docbase that carries no version at all.
  if (AVer == 0)
    db.Execute2("delete from TB_SYSCONF where FC_NAME='SYS.DBSV'");
  else
    db.SetConfigValue("SYS.DBSV", QString::number(AVer));
}

// A docbase as the 20210909 schema left it: the extra-data index not partial, older
// definitions of the node and label triggers and of the database view, "|"-separated
// lists, label lists with empty places, a dead file-information-base row and a garbage
// row of a deleted one.
void MakeOldDocbase(const QString& AFile, int AType, int AVer = 20210909) {
  // AVer changes the version row alone; the schema written below is the 20210909 one whatever
  // version is claimed. NoStepFromTheVersionLeavesTheFileUnchanged relies on that to present
  // versions that no step starts from.
  MakeDocbase(AFile, AType, AVer);
  TSqlDatabase db(AFile, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn);
  // These rows are the input of the later assertions: on a notebase the "|" lists must come out
  // separated by CR LF, ";12;;;15;" as ";12;15;", the untitled node under -92 must go while 'C:'
  // stays, and garbage row 77 must vanish. Changing a row here means changing its expected value
  // there.
  db.ExecScript(R"(
DROP INDEX IX_KENNODE_XDATA;
CREATE INDEX IX_KENNODE_XDATA ON TB_KENNODE (FC_XDATA);
DROP TRIGGER TR_KENNODE_DEL;
CREATE TRIGGER TR_KENNODE_DEL AFTER DELETE ON TB_KENNODE FOR EACH ROW
BEGIN
  INSERT INTO TB_ALTVER (FC_OWNER, FC_REMARK) VALUES ('TB_KENNODE.' || old.FN_NODEID, 'D');
  INSERT INTO TB_GARBAGE (FC_TABLENAME, FN_ROWID, FC_GBGTYPE)
    SELECT 'TB_KENNODE', old.FN_NODEID, CASE WHEN old.FN_PNODEID = -92 THEN 'DEL_FIB' ELSE 'PURE_TEXT' END;
END;
DROP VIEW VW_DATABASE;
CREATE VIEW VW_DATABASE AS SELECT FN_DBSID AS FN_DBID, FG_DBGUID FROM TB_DBSMRY;
DROP TRIGGER TR_KENLABEL_DEL;
CREATE TRIGGER TR_KENLABEL_DEL AFTER DELETE ON TB_KENLABEL FOR EACH ROW
BEGIN
  UPDATE TB_COMMENT SET FC_LABEL = replace(FC_LABEL, old.FN_LBLID, '');
END;
DROP TRIGGER TR_KENLABEL_UPT;
CREATE TRIGGER TR_KENLABEL_UPT AFTER UPDATE ON TB_KENLABEL FOR EACH ROW
BEGIN
  SELECT 1;
END;
UPDATE TB_SYSCONF SET FC_VALUE = 'Copy=CopyDocbase.sh|Sample=Sample.sh' WHERE FC_NAME = 'USR.PostExitCmds';
INSERT INTO TB_COMPINFO (FG_MACHGUID, FC_COMPNAME, FC_EXCFOLDERS)
  VALUES ('{22222222-2222-3333-4444-555555555555}', 'desk', '/tmp|/var/cache');
INSERT INTO TB_COMMENT (FG_DBGUID, FN_ROWID, FC_LABEL) VALUES ('{11111111-2222-3333-4444-555555555555}', 1, ';12;;;15;');
INSERT INTO TB_KENNODE (FN_PNODEID, FC_TITLE, FN_ATTRIBX) VALUES (-92, NULL, 17), (-92, 'C:', 17);
INSERT INTO TB_GARBAGE (FC_TABLENAME, FN_ROWID, FC_GBGTYPE) VALUES ('TB_KENNODE', 77, 'DEL_FIB');
)");
}

// Every call opens its own read-only connection and closes it on return, so the answer comes from
// the file as it stands, and no handle of the test is left open during the next upgrade or swap.
QString Value(const QString& AFile, const QString& ASql) {
  TSqlDatabase db(AFile, qvSqlite3Api::FLAGS_RO, TDbOrigin::dboOwn);
  return db.QueryValue(ASql).AsString();
}

QString Version(const QString& AFile) {
  return Value(AFile, "select FC_VALUE from TB_SYSCONF where FC_NAME='SYS.DBSV'");
}

// Sorting by type and name makes two docbases comparable even if their objects were created in a
// different order. SQLite keeps no SQL text for the indexes it makes itself, and coalesce turns
// that NULL into an empty string so that those lines still show up.
QStringList SchemaObjects(const QString& AFile) {
  TSqlDatabase db(AFile, qvSqlite3Api::FLAGS_RO, TDbOrigin::dboOwn);
  QStringList list;
  db.QueryList(
      "select type || ' ' || name || ': ' || coalesce(sql, '') as s from sqlite_master order by type, name",
      {}, list, "s");
  return list;
}

// Hidden entries are listed too and the order is by name, so a test can compare the whole folder
// with a fixed list and notice any leftover log, journal or temporary copy.
QStringList Entries(const QString& AFolder) {
  return QDir(AFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

// Each test gets a folder of its own, which QTemporaryDir deletes together with all side files
// when the fixture goes.
class UpGrader : public ::testing::Test {
 protected:
  QString Path(const QString& AName) const { return dir.filePath(AName); }
  QTemporaryDir dir;
};

}  // namespace

TEST_F(UpGrader, CheckMatrix) {
  const QString nb = Path("notes.znb"), kb = Path("kb.zkb"), kbKbt = Path("kbt.zkb"), none = Path("none.zkb"),
                noSummary = Path("nosum.znb"), text = Path("text.znb"), empty = Path("empty.znb"),
                comRes = Path("TLComResDB.qcr");
  MakeDocbase(nb, 1, 20220202);
  MakeDocbase(kb, 4, 20220202);
  MakeDocbase(kbKbt, 4, 0);  // judged by "SV.KBT"
  MakeDocbase(none, 4, 0);
  {
    // The inner block closes this connection before the check opens the file. With neither a
    // version row nor "SV.KBT" left, nothing tells the schema of this kenbase, and the result is
    // scrInvalidFile.
    TSqlDatabase db(none, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn);
    db.Execute2("delete from TB_SYSCONF where FC_NAME='SV.KBT'");
  }
  MakeDocbase(noSummary, 1, 20220202);
  {
    TSqlDatabase db(noSummary, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn);
    db.ExecScript("DROP VIEW VW_DATABASE; DROP TABLE TB_DBSMRY;");
  }
  WriteBytes(text, "SQLite format 3? no, just a text file\n");
  WriteBytes(empty, {});
  {
    // This resource file has just the two tables, no summary row and a version other than the
    // 20220202 of the docbases. It passes when asked for as kfComRes and fails when asked for as a
    // notebase or kenbase.
    TSqlDatabase db(comRes, qvSqlite3Api::FLAGS_CREATE, TDbOrigin::dboOwn);
    db.ExecScript(
        "CREATE TABLE TB_DBSMRY (FN_DBSID INTEGER PRIMARY KEY, FN_DBTYPE INTEGER);"
        "CREATE TABLE TB_SYSCONF (FC_NAME TEXT, FC_VALUE TEXT);"
        "INSERT INTO TB_SYSCONF VALUES ('SYS.DBSV', '20220707');");
  }

  struct TCase {
    QString File;
    // The kinds the caller accepts. An empty set asks for no particular kind: nb passes with {}
    // and with {kfNoteBase}, but fails with {kfKenBase}.
    TTLFileTypeSet AsWhat;
    TSchemaCheckResult Result;
  };
  const TCase cases[] = {
      {nb, {kfNoteBase}, scrNoError},
      {nb, {kfKenBase}, scrInvalidFile},
      {nb, {}, scrNoError},
      {kb, {kfNoteBase, kfKenBase}, scrNoError},
      {kbKbt, {kfKenBase}, scrNoError},
      {none, {}, scrInvalidFile},
      {noSummary, {}, scrInvalidFile},
      {noSummary, {kfNoteBase}, scrInvalidFile},
      {text, {}, scrInvalidFile},
      {empty, {}, scrInvalidFile},
      {Path("missing.znb"), {}, scrInvalidFile},
      {comRes, {kfComRes}, scrNoError},
      {comRes, {kfNoteBase, kfKenBase}, scrInvalidFile},
  };
  // With false as the third argument a bad file is reported through the result, so one loop can
  // cover good and bad files alike; the trace names the file of a failing case.
  for (const TCase& c : cases) {
    SCOPED_TRACE(QFileInfo(c.File).fileName().toStdString());
    EXPECT_EQ(TUpGraderBM::CheckDBSchema(c.File, c.AsWhat, false, umNoUpgrade), c.Result);
  }
  // The same check with true as the third argument throws instead of returning scrInvalidFile, and
  // the message begins with the path.
  EXPECT_EQ(MessageOf([&] { TUpGraderBM::CheckDBSchema(text, {}, true, umNoUpgrade); }),
            "EqvException:" + text + " : File format is unknown or corrupt");
  // Checking only reads: the text file is still what it was.
  EXPECT_EQ(Bytes(text), "SQLite format 3? no, just a text file\n");
}

// Only looking leaves nothing beside the file, whatever it is.
TEST_F(UpGrader, ACheckLeavesNoSideFiles) {
  const QString kb = Path("kb.zkb"), nb = Path("nb.znb");
  MakeDocbase(kb, 4, 20220202);
  MakeOldDocbase(nb, 1);
  // Building the files must leave nothing beside them, or the comparison at the end could not tell
  // what the check itself left behind.
  ASSERT_EQ(Entries(dir.path()), (QStringList{"kb.zkb", "nb.znb"}));
  EXPECT_EQ(TUpGraderBM::CheckDBSchema(kb, {kfKenBase}, false, umNoUpgrade), scrNoError);
  EXPECT_EQ(TUpGraderBM::CheckDBSchema(nb, {kfNoteBase}, false, umNoUpgrade), scrLowVer);
  EXPECT_EQ(Entries(dir.path()), (QStringList{"kb.zkb", "nb.znb"}));
}

// A kenbase on read-only media, or in a folder its user may not write, where SQLite
// cannot make the index of the write-ahead log: the check reads it all the same, and
// what needs writing says so instead of calling the file damaged.
TEST_F(UpGrader, AFolderWithoutWriteRights) {
  // The kenbase is built here, by the parent, and then examined by a second run of the test
  // program without write rights. The path travels in TL_RO_KENBASE, and the child's exit code
  // carries its verdict.
  tlUnprivileged::TReadOnlyFolder ro;
  const QString kb = ro.Folder() + "/Ken.zkb";
  MakeDocbase(kb, 4, 20220202);
  QString out;
  EXPECT_EQ(ro.Run("UpGraderReadOnly.Child", {"TL_RO_KENBASE=" + kb}, out), 0) << out.toStdString();
  EXPECT_EQ(Entries(ro.Folder()), QStringList{"Ken.zkb"});
}

TEST(UpGraderReadOnly, Child) {
  // In an ordinary run of all tests there is no unprivileged child to enter, so the test skips
  // itself; its assertions count when AFolderWithoutWriteRights starts it.
  if (!tlUnprivileged::EnterChild()) GTEST_SKIP() << "run by AFolderWithoutWriteRights";
  const QString kb = qEnvironmentVariable("TL_RO_KENBASE");
  EXPECT_EQ(TUpGraderBM::CheckDBSchema(kb, {kfKenBase}, false, umNoUpgrade), scrNoError);
  // "... is read-only (" and SQLite's reason: not a damaged file.
  const QString readOnly = Format(qvMls::UIText(STR_DocbaseNotWritable), {kb, QString()}).chopped(1);
  // The file is already at 20220202, yet asking for umInplaceUpgrade must fail where umNoUpgrade
  // passed. Only the start of the message is compared: formatting with an empty reason and
  // chopping the closing bracket gives the prefix that any reason from SQLite would follow.
  const QString msg = MessageOf([&] { TUpGraderBM::CheckDBSchema(kb, {kfKenBase}, true, umInplaceUpgrade); });
  EXPECT_TRUE(msg.startsWith("EqvException:" + readOnly)) << msg.toStdString();
  // A read-only connection, as a kenbase registered read-only takes it.
  TSqlDatabase db(kb, qvSqlite3Api::ReadOnlyFlags(kb), TDbOrigin::dboForeign);
  // Type 4 is what MakeDocbase stored in row 1, so the connection not only opens but reads real
  // data.
  EXPECT_EQ(db.QueryValue("select FN_DBTYPE from TB_DBSMRY where FN_DBSID=1").AsInt64(), 4);
}

TEST_F(UpGrader, VersionsAboveAndBelowTheExpectedOne) {
  const QString high = Path("high.znb"), low = Path("low.zkb");
  MakeDocbase(high, 1, 20230101);
  MakeOldDocbase(low, 4);
  // The bytes are taken before the first check so that both upgrade modes together can be shown to
  // have changed nothing, not merely to have kept the version number.
  const QByteArray highBytes = Bytes(high);
  // A newer file is never written, whatever the mode.
  EXPECT_EQ(TUpGraderBM::CheckDBSchema(high, {}, false, umSafeUpgrade), scrHighVer);
  EXPECT_EQ(TUpGraderBM::CheckDBSchema(high, {}, false, umInplaceUpgrade), scrHighVer);
  EXPECT_EQ(Bytes(high), highBytes);
  EXPECT_FALSE(QFileInfo::exists(high + ".tmp"));
  EXPECT_FALSE(QFileInfo::exists(high + ".bak"));

  EXPECT_EQ(TUpGraderBM::CheckDBSchema(low, {kfKenBase}, false, umNoUpgrade), scrLowVer);
  EXPECT_EQ(MessageOf([&] { TUpGraderBM::CheckDBSchema(low, {kfKenBase}, true, umNoUpgrade); }),
            "EqvException:" + low + " needs to be upgraded to be used by the current version of Tessaloon.");
  // Neither the returned nor the thrown form of scrLowVer may upgrade the file when the mode is
  // umNoUpgrade.
  EXPECT_EQ(Version(low), "20210909");
}

TEST_F(UpGrader, ResultTexts) {
  EXPECT_EQ(TUpGraderBM::SchemaCheckRstMsg(scrNoError, "f"),
            "The schema version matches with this program,it is no need for upgrading: f");
  EXPECT_EQ(TUpGraderBM::SchemaCheckRstMsg(scrUpgrdPartSucc, "f"), "Upgrade partially successful: f");
  // The results run from 0 to 6, so 7 is the first value outside the enum and must throw rather
  // than yield an empty text.
  EXPECT_THROW(TUpGraderBM::SchemaCheckRstMsg(static_cast<TSchemaCheckResult>(7), "f"), EqvException);
  // The table is indexed by the numeric value of the result: 1 to 4 are errors, 0, 5 and 6 are
  // not. Reordering or extending TSchemaCheckResult requires changing this table as well.
  const bool errors[] = {false, true, true, true, true, false, false};
  for (int r = 0; r < 7; ++r) EXPECT_EQ(IsErrorState(static_cast<TSchemaCheckResult>(r)), errors[r]) << r;
}

TEST_F(UpGrader, DateWalkChainsTheStepsToTheTarget) {
  int empty = 0;
  QStringList ran;
  const auto run = [&](const QString& AName) {
    if (!TUpGraderBM::HasStep(AName)) {
      ++empty;
      // False tells the walk that no step has this name, and it goes on to the next end date; true
      // ends the step there, and the walk continues from that date.
      return false;
    }
    ran << AName;
    return true;
  };
  // From 9 September 2021 to 2 February 2022 there are 146 days. The walk tries the end dates one
  // day after another, so 145 names find no step and the 146th, N20210909_20220202, runs.
  EXPECT_EQ(TUpGraderBM::WalkSteps(u'N', 20210909, 20220202, run), 146);
  EXPECT_EQ(empty, 145);
  EXPECT_EQ(ran, QStringList{"N20210909_20220202"});

  ran.clear();
  // No step starts at 20210101, so the walk reaches the target without a hit and throws. A step
  // that starts later, at 20210909, must not be used for it.
  EXPECT_EQ(MessageOf([&] { TUpGraderBM::WalkSteps(u'K', 20210101, 20220202, run); }),
            "EVerifyException:Can't upgrade from 20210101 to 20220202, No upgrade method avaible.");
  EXPECT_TRUE(ran.isEmpty());
  // Steps chain: a first step that ends before the target must be followed by another.
  const auto fake = [&](const QString& AName) {
    const bool has = AName == "K20220101_20220110" || AName == "K20220110_20220112";
    if (has) ran << AName;
    return has;
  };
  // Eleven dates are tried: 2 to 9 January miss, the 10th hits, and from there the 11th misses and
  // the 12th hits. The count runs on across the steps, and the second name starts with the date
  // the first one ended on.
  EXPECT_EQ(TUpGraderBM::WalkSteps(u'K', 20220101, 20220112, fake), 11);
  EXPECT_EQ(ran, (QStringList{"K20220101_20220110", "K20220110_20220112"}));
}

TEST_F(UpGrader, SafeUpgradeOfAnOldNotebase) {
  const QString f = Path("notes.znb"), d = Path("notes.zxs"), tpl = Path("template.znb");
  MakeOldDocbase(f, 1);
  // The folder of bodies shares the notebase's base name with the suffix .zxs, and the safe
  // upgrade has to swap it together with the file.
  ASSERT_TRUE(QDir().mkpath(d));
  WriteBytes(d + "/{3C5E8F0A-91D2-4B7E-A6F4-2D8B1C0E7A53}.zxf", "body");
  // Side files of an earlier upgrade, and a stale log beside the copy's name.
  WriteBytes(f + ".tmp-wal", "stale");
  WriteBytes(f + ".bak", "old");

  EXPECT_EQ(TUpGraderBM::CheckDBSchema(f, {kfNoteBase}, true, umSafeUpgrade), scrUpgrdSuccess);

  // The whole folder is listed: the stale log and the temporary copy must be gone, and both halves
  // of the pair must have a .bak. The template is written after this point because it would appear
  // in the list.
  EXPECT_EQ(Entries(dir.path()), (QStringList{"notes.znb", "notes.znb.bak", "notes.zxs", "notes.zxs.bak"}));
  EXPECT_EQ(Entries(d), QStringList{"{3C5E8F0A-91D2-4B7E-A6F4-2D8B1C0E7A53}.zxf"});
  EXPECT_EQ(Version(f), "20220202");
  // The .bak must be the notebase from before this upgrade. The leftover .bak holding "old" has to
  // be replaced, as that text has no version to read.
  EXPECT_EQ(Version(f + ".bak"), "20210909");

  tlDocbaseTemplate::WriteTemplate(tpl);
  // This compares the SQL text of all objects, not their meaning. SQLite stores the text of a
  // CREATE statement largely as written, so even different spacing in the upgrade SQL would fail
  // here; a schema change has to go into the template and the upgrade with the same wording.
  EXPECT_EQ(SchemaObjects(f), SchemaObjects(tpl));
  EXPECT_EQ(Value(f, "select FC_LABEL from TB_COMMENT"), ";12;15;");
  EXPECT_EQ(Value(f, "select FC_VALUE from TB_SYSCONF where FC_NAME='USR.PostExitCmds'"),
            "Copy=CopyDocbase.sh\r\nSample=Sample.sh");
  EXPECT_EQ(Value(f, "select FC_EXCFOLDERS from TB_COMPINFO"), "/tmp\r\n/var/cache");
  // group_concat leaves out NULLs, so without coalesce a surviving untitled row would go
  // unnoticed. With it, such a row would show as "null" beside "C:".
  EXPECT_EQ(Value(f, "select group_concat(coalesce(FC_TITLE, 'null')) from TB_KENNODE where FN_PNODEID=-92"),
            "C:");
  // Zero covers more than row 77: the old TR_KENNODE_DEL writes a DEL_FIB row whenever a node
  // under -92 is deleted, so removing the untitled node while that trigger is in force could leave
  // a new one.
  EXPECT_EQ(Value(f, "select count(*) from TB_GARBAGE where FC_GBGTYPE='DEL_FIB'"), "0");

  // Checked again: current, and the next safe upgrade would start from a clean folder.
  EXPECT_EQ(TUpGraderBM::CheckDBSchema(f, {kfNoteBase}, false, umSafeUpgrade), scrNoError);
}

TEST_F(UpGrader, NoStepFromTheVersionLeavesTheFileUnchanged) {
  // A version between steps, and one of the year 562 that a received file may claim
  // (refused at once, not after a walk over every day since).
  for (const int version : {20210101, 5620126}) {
    SCOPED_TRACE(version);
    // The version goes into the file name, so the second round starts with a fresh file and cannot
    // meet side files of the first.
    const QString f = Path(QStringLiteral("notes%1.znb").arg(version));
    MakeOldDocbase(f, 1, version);
    const QByteArray before = Bytes(f);
    EXPECT_EQ(MessageOf([&] { TUpGraderBM::CheckDBSchema(f, {kfNoteBase}, true, umSafeUpgrade); }),
              "EqvException:Upgrade failed: " + f);
    // Comparing all bytes also rules out a half-applied upgrade that kept the old version number.
    EXPECT_EQ(Bytes(f), before);
    EXPECT_FALSE(QFileInfo::exists(f + ".bak"));
    EXPECT_EQ(Version(f), QString::number(version));
  }
}

TEST_F(UpGrader, FailingStepRollsBackInPlace) {
  const QString f = Path("notes.znb");
  MakeOldDocbase(f, 1);
  {
    TSqlDatabase db(f, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn);
    // The upgrade rewrites FC_EXCFOLDERS in TB_COMPINFO, as the safe upgrade test shows. Without
    // the table, its triggers and the view, that part of the step cannot run, which makes the step
    // fail.
    db.ExecScript(
        "DROP TRIGGER TR_COMPINFO_INS; DROP TRIGGER TR_COMPINFO_UPT; DROP TRIGGER TR_COMPINFO_DEL;"
        "DROP VIEW VW_DATABASE; DROP TABLE TB_COMPINFO;");
  }
  EXPECT_EQ(TUpGraderBM::CheckDBSchema(f, {}, false, umInplaceUpgrade), scrUpgrdFail);
  EXPECT_EQ(Version(f), "20210909");
  // An in-place upgrade has no copy to fall back on, so the transaction must undo it. The index
  // checks that the schema changes went back, and the untitled node below checks the same for the
  // data.
  EXPECT_EQ(Value(f, "select sql from sqlite_master where name='IX_KENNODE_XDATA'"),
            "CREATE INDEX IX_KENNODE_XDATA ON TB_KENNODE (FC_XDATA)");
  EXPECT_EQ(Value(f, "select count(*) from TB_KENNODE where FN_PNODEID=-92 and FC_TITLE is null"), "1");
}

TEST_F(UpGrader, RegisteredKenbasesAreUpgradedWithTheNotebase) {
  const QString nb = Path("notes.znb"), kb = Path("sub/kb.zkb");
  ASSERT_TRUE(QDir().mkpath(Path("sub")));
  MakeOldDocbase(nb, 1);
  MakeOldDocbase(kb, 4);
  {
    TSqlDatabase db(nb, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn);
    const char* ins =
        "insert into TB_DBSMRY (FG_DBGUID, FN_DBTYPE, FC_NAME, FG_AUTHGUID, FC_DBFILE) values (?, 4, ?, ?, "
        "?)";
    // The first kenbase is registered by a path relative to the notebase's folder, the second by
    // an absolute path to a file that does not exist. Both forms have to be understood.
    db.Execute2(ins, {}, {"{33333333-2222-3333-4444-555555555555}", "kb", "{A}", "sub/kb.zkb"});
    db.Execute2(ins, {}, {"{44444444-2222-3333-4444-555555555555}", "gone", "{A}", Path("gone.zkb")});
  }
  // The missing gone.zkb lowers the result to a partial success; it does not stop the notebase or
  // the other kenbase from reaching 20220202.
  EXPECT_EQ(TUpGraderBM::CheckDBSchema(nb, {kfNoteBase}, false, umSafeUpgrade), scrUpgrdPartSucc);
  EXPECT_EQ(Version(nb), "20220202");
  EXPECT_EQ(Version(kb), "20220202");
  // The kenbase goes through a safe upgrade of its own, with its old file kept beside it in its
  // own folder.
  EXPECT_TRUE(QFileInfo::exists(kb + ".bak"));
  EXPECT_EQ(Value(kb, "select sql from sqlite_master where name='IX_KENNODE_XDATA'"),
            "CREATE INDEX IX_KENNODE_XDATA ON TB_KENNODE (FC_XDATA) WHERE FC_XDATA > ''");
  // The kenbase step leaves what only notebases get alone.
  EXPECT_EQ(Value(kb, "select FC_LABEL from TB_COMMENT"), ";12;;;15;");
}

TEST_F(UpGrader, FailedSwapPutsTheOriginalsBack) {
  const QString f = Path("notes.znb"), d = Path("notes.zxs");
  MakeOldDocbase(f, 1);
  ASSERT_TRUE(QDir().mkpath(d));
  WriteBytes(d + "/a.zxf", "body");
  const QByteArray before = Bytes(f);
  // The hook replaces the rename for the whole process and captures locals by reference, so the
  // previous one must be put back before the test ends. The check is called with false so that the
  // failure comes back as a result and the restoring line is reached.
  const auto prev = TUpGraderBM::SetRenameHook([&](const QString& AFrom, const QString& ATo) {
    if (AFrom == f + ".tmp") return false;  // the copy cannot take F's place
    // The swap renames both files and folders; what QFile::rename refuses is tried again through
    // QDir.
    return QFile::rename(AFrom, ATo) || QDir().rename(AFrom, ATo);
  });
  const TSchemaCheckResult r = TUpGraderBM::CheckDBSchema(f, {kfNoteBase}, false, umSafeUpgrade);
  TUpGraderBM::SetRenameHook(prev);
  EXPECT_EQ(r, scrUpgrdFail);
  // By the time the copy is refused, the original has to have left its name for .bak. Identical
  // bytes and the absence of both .bak entries show that the pair was moved back, not left aside.
  EXPECT_EQ(Bytes(f), before);
  EXPECT_EQ(Entries(d), QStringList{"a.zxf"});
  EXPECT_FALSE(QFileInfo::exists(f + ".bak"));
  EXPECT_FALSE(QFileInfo::exists(d + ".bak"));
  // The upgraded copy stays until the next safe upgrade.
  EXPECT_EQ(Version(f + ".tmp"), "20220202");
}

TEST_F(UpGrader, WorkerChecksAndTheUserCommandShowsTheResult) {
  const QString kb = Path("kb.zkb");
  MakeOldDocbase(kb, 4);
  // The background worker only checks, on its own thread.
  TSchemaCheckResult onWorker = scrNoError;
  std::thread worker([&] { onWorker = TUpGraderBM::CheckDBSchema(kb, {kfKenBase}, false, umNoUpgrade); });
  // onWorker is written by the other thread, so it may be read only after the join.
  worker.join();
  EXPECT_EQ(onWorker, scrLowVer);

  // The presenter has to exist before CheckDBSchema2 runs, because it records the message box that
  // call shows.
  RecordingPresenter presenter;
  EXPECT_EQ(TUpGraderBM::CheckDBSchema2(kb, {kfNoteBase, kfKenBase}, umInplaceUpgrade), scrUpgrdSuccess);
  ASSERT_EQ(presenter.boxes.size(), 1u);
  EXPECT_TRUE(presenter.boxes[0].text.contains("Upgrade Successfully: " + kb))
      << presenter.boxes[0].text.toStdString();
  EXPECT_EQ(presenter.boxes[0].caption, "Operation Succeeded");
  EXPECT_EQ(Version(kb), "20220202");
  // In-place mode works on the file itself, so unlike the safe upgrade it leaves no backup.
  EXPECT_FALSE(QFileInfo::exists(kb + ".bak"));
}

// The child of the kill test and the durability check below: a safe upgrade with the
// preloaded shim armed (the crash shim kills it right after the rename to
// TL_SHIM_KILL_RENAME_TO; the trace shim records it).
TEST(UpGraderChild, SafeUpgrade) {
  const QString file = qEnvironmentVariable("TL_UPG_FILE");
  if (file.isEmpty()) GTEST_SKIP() << "run by the kill test and the durability check";
  // The child takes over the parent's program folder, so the record of an unfinished swap lies
  // where the parent's RecoverAtStart looks for it.
  qputenv("TESSALOON_HOME", qgetenv("TL_UPG_HOME"));
  // dlsym finds these functions only when the matching shim is preloaded; a shim that is absent is
  // passed over. Arming here, just before the upgrade, keeps the start of the program out of it.
  for (const char* name : {"tl_crash_arm", "tl_trace_arm"})
    if (auto arm = reinterpret_cast<void (*)(int)>(::dlsym(RTLD_DEFAULT, name))) arm(1);
  EXPECT_EQ(TUpGraderBM::CheckDBSchema(file, {kfNoteBase}, false, umSafeUpgrade), scrUpgrdSuccess);
  // This is reached only if the kill did not happen. The parent prints the child's output when the
  // expected crash is missing.
  std::puts("not killed");
}

TEST_F(UpGrader, AKillAtEachRenameOfTheSwapIsFinishedAtTheNextStart) {
  const QString f = Path("notes.znb"), d = Path("notes.zxs");
  const QString body = "/{3C5E8F0A-91D2-4B7E-A6F4-2D8B1C0E7A53}.zxf";
  for (const QString& killedAfter : {f + ".bak", d + ".bak", f, d}) {
    SCOPED_TRACE(killedAfter.toStdString());
    // All rounds share one folder, so the files and backups of the last kill are cleared before a
    // new old notebase is made.
    for (const QString& e : Entries(dir.path())) TCU::DelFileOrFolder(Path(e), false, false);
    MakeOldDocbase(f, 1);
    ASSERT_TRUE(QDir().mkpath(d));
    WriteBytes(d + body, "body");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TL_UPG_FILE", f);
    env.insert("TL_UPG_HOME", qvAppDir::ProgramFolder());
    env.insert("LD_PRELOAD", TL_CRASH_SHIM);
    // AddressSanitizer normally refuses to start when another library is loaded ahead of its
    // runtime, as LD_PRELOAD does here. The option is appended, so settings already in
    // ASAN_OPTIONS stay in force.
    env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
    env.insert("TL_SHIM_KILL_RENAME_TO", killedAfter);
    QProcess child;
    child.setProcessEnvironment(env);
    // The program starts itself with a filter that selects just the child test, so the upgrade
    // runs in a process that can be killed without taking this one along.
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=UpGraderChild.SafeUpgrade"});
    ASSERT_TRUE(child.waitForFinished(120000));
    // A normal exit would mean that no rename to this name took place, and the recovery below
    // would then prove nothing.
    ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAll().toStdString();

    // The next start finishes the swap: the upgraded notebase with its bodies, and the
    // old pair beside it.
    tlPkgJournal::RecoverAtStart();
    // The end state is the same for all four kill points: recovery carries the swap forward, even
    // when only the first rename was done, and does not return to the old notebase.
    EXPECT_EQ(Entries(dir.path()).join(u' '), "notes.znb notes.znb.bak notes.zxs notes.zxs.bak");
    // The record of the swap must be removed once it is finished, or a later start would find it
    // again.
    EXPECT_EQ(Entries(tlPkgJournal::Room(true)).join(u' '), "");
    EXPECT_EQ(Bytes(d + body), "body");
    EXPECT_EQ(Version(f), "20220202");
    EXPECT_EQ(Version(f + ".bak"), "20210909");
  }
}

class UpGraderDurability : public UpGrader {};

TEST_F(UpGraderDurability, ASafeUpgradeSyncsEachHalfOfItsSwapBeforeTheNext) {
  const QString f = Path("notes.znb"), d = Path("notes.zxs");
  MakeOldDocbase(f, 1);
  ASSERT_TRUE(QDir().mkpath(d));
  WriteBytes(d + "/{3C5E8F0A-91D2-4B7E-A6F4-2D8B1C0E7A53}.zxf", "body");
  QProcessEnvironment env;
  env.insert("TL_UPG_FILE", f);
  env.insert("TL_UPG_HOME", qvAppDir::ProgramFolder());
  // File events are traced in both the notebase's folder and the program folder, because the order
  // between the swap and its record matters.
  const TTracedRun run = RunTraced("UpGraderChild.SafeUpgrade", {dir.path(), qvAppDir::ProgramFolder()}, env);
  ASSERT_TRUE(run.Finished) << run.Output.toStdString();
  // The record goes last, once the swapped names are on the disk.
  const int swapped = FindEvent(run.Events, "R", d);
  ASSERT_GE(swapped, 0) << TraceText(run.Events);
  // The search starts at the rename to the bodies' final name, so a sync of the folder from an
  // earlier stage does not count.
  EXPECT_GT(FindEvent(run.Events, "SD", dir.path(), swapped), swapped) << TraceText(run.Events);
  EXPECT_EQ(DurabilityViolations(run.Events).join(u'\n').toStdString(), "") << TraceText(run.Events);
  EXPECT_EQ(Version(f), "20220202");
}
