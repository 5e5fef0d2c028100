// Kenbases on a notebase made from the template: the kenbase template, creating and
// registering kenbases, their summary rows both ways, opening them on demand through
// their GUID or their anchor, and the refusals of files that come from elsewhere.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <QAbstractItemView>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "TestUtil.h"
#include "base/qvLogger.h"
#include "base/qvMls.h"
#include "bus/qvGSvc.h"
#include "db/qvSQLite3.h"
#include "stores/qvBlobRW.h"
#include "stores/qvStreams.h"
#include "tlDBMaintBM.h"
#include "tlDocbaseTemplate.h"
#include "tlKenNode.h"
#include "tlKenbaseBM.h"
#include "tlNotebaseBM.h"
#include "ui/qvTreeModel.h"
#include "values/qvDynVars.h"

namespace {

const QString kNoteGuid = QStringLiteral("{11111111-2222-3333-4444-555555555555}");
// Serves as the author of the notebase and of each summary from WriteSummary, so a kenbase created
// by NewKenbase must end up with it as well.
const QString kAuthGuid = QStringLiteral("{AAAAAAAA-2222-3333-4444-555555555555}");

// A file that cannot be opened reads as empty, so a comparison with expected contents fails for a
// missing file too.
QByteArray Bytes(const QString& AFile) {
  QFile f(AFile);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// AArgs fill the question marks in the statement in order.
TVariant Value(TSqlDatabase& ADb, const QString& ASql, const TVarRecs& AArgs = {}) {
  return ADb.QueryValue(ASql, {}, true, AArgs);
}

// A summary row 1 of kind AKind written straight into a database file.
void WriteSummary(const QString& AFile, int AKind, const QString& AGuid, const QString& AName) {
  // The connection closes when the function returns, so the row is in the file before a caller
  // opens, registers or renames it.
  TSqlDatabase db(AFile, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn);
  db.Execute2(QStringLiteral("insert into TB_DBSMRY (FN_DBSID, FG_DBGUID, FN_DBTYPE, FC_NAME, FC_NAME2, FN_VERSION, "
                             "FG_VERGUID, FG_AUTHGUID) values (1, ?, ?, ?, ?, 102, ?, ?)"),
              {},
              {AGuid, AKind, AName, AName, qvTypes::ToString(qvTypes::NewGuid()), kAuthGuid});
}

// A kenbase made by another program: the whole template (system nodes -95, -92, -90 and
// -1 included) with a kenbase's summary row.
QString ForeignKenbase(const QString& AFile, const QString& AGuid) {
  // The template has to come first, because it brings the TB_DBSMRY table that the summary is
  // inserted into. AFile is returned so that the call can stand directly inside RegisterKenbase.
  tlDocbaseTemplate::WriteTemplate(AFile);
  WriteSummary(AFile, kfKenBase, AGuid, QStringLiteral("Elsewhere"));
  return AFile;
}

// Each test gets its own temporary folder with a connected, registered notebase in it and an empty
// kb folder for kenbases. Tests reach the notebase module through the global gNotebaseBM and its
// database through nb.
class KenbaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The global module has to exist before anything below can connect or register through it.
    TNotebaseBM::InitNoteBM(true);
    ASSERT_NE(gNotebaseBM, nullptr);
    ASSERT_TRUE(QDir().mkpath(Path("kb")));
    notebaseFile = Path("Notes.znb");
    tlDocbaseTemplate::WriteTemplate(notebaseFile);
    // Connecting precedes RegisterSelf, which needs a database to put the summary in.
    gNotebaseBM->ConnectDocbase(notebaseFile, false);
    TDynVarsEh summary;
    summary.SetValue(QStringLiteral("FG_DBGUID"), kNoteGuid);
    summary.SetValue(QStringLiteral("FN_DBTYPE"), static_cast<int>(kfNoteBase));
    summary.SetValue(QStringLiteral("FC_NAME"), QStringLiteral("Notes"));
    // The author fields from here on are the ones NewKenbase is expected to copy into the kenbases
    // it makes.
    summary.SetValue(QStringLiteral("FG_AUTHGUID"), kAuthGuid);
    summary.SetValue(QStringLiteral("FC_AUTHOR"), QStringLiteral("Ada"));
    summary.SetValue(QStringLiteral("FC_AUTHEMAIL"), QStringLiteral("ada@example.org"));
    summary.SetValue(QStringLiteral("FC_AUTHTELE"), QStringLiteral("555"));
    summary.SetValue(QStringLiteral("FC_AUTHWEBSITE"), QStringLiteral("https://example.org/"));
    gNotebaseBM->RegisterSelf(summary);
    // Borrowed from the module and never deleted here; it is of use only while gNotebaseBM stays
    // connected.
    nb = gNotebaseBM->Docbase();
  }
  // Runs before the fixture's members are destroyed, so the notebase module is dealt with while
  // its folder still exists. Both calls reset program-wide state that the next test would
  // otherwise inherit.
  void TearDown() override {
    TNotebaseBM::InitNoteBM(false);
    qvMls::SetMlsInst(nullptr);
  }

  QString Path(const QString& AName) const { return dir.filePath(AName); }
  // The guard of every kenbase module opened on demand: the notebase's list.
  TKenbaseBM* Open(const QString& AGuid) {
    // A GUID that cannot be opened raises an exception because of the true; a null result means
    // the module found is not a TKenbaseBM, as with the notebase's own GUID.
    return qobject_cast<TKenbaseBM*>(gNotebaseBM->PrepDocbase(qvTypes::Create(AGuid), true));
  }
  // The log can already hold text from earlier steps, so a test takes LogSize first and then
  // searches only what was appended after that offset.
  QString LogSince(qint64 AStart) {
    QFile f(logger().LogFileName());
    if (!f.open(QIODevice::ReadOnly)) return {};
    f.seek(AStart);
    return QString::fromUtf8(f.readAll());
  }
  // Gives 0 when there is no log file yet, which makes LogSince read from the start.
  static qint64 LogSize() { return QFileInfo(logger().LogFileName()).size(); }
  QStringList Entries(const QString& ASub) const {
    // Hidden entries are listed too, so a leftover temporary file cannot escape the comparisons.
    return QDir(Path(ASub)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
  }

  QTemporaryDir dir;
  QString notebaseFile;
  TSqlDatabase* nb = nullptr;
};

TEST_F(KenbaseTest, TheKenbaseTemplateKeepsOnlyWhatAKenbaseHas) {
  const QString file = Path("kb/Empty.zkb");
  TDBMaintBM::CreateKenbaseTemp(file);
  // Opened for writing but as a foreign file, the origin kenbase connections have, so the insert
  // and renames below run under the same restrictions.
  TSqlDatabase db(file, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboForeign);
  // One string checks both the number of nodes and which one is left: a second node would add a
  // comma and its id.
  EXPECT_EQ(Value(db, "select group_concat(FN_NODEID) from TB_KENNODE").AsString(), "-1");
  // Tables, views and triggers all have their row in sqlite_master, so one query by name covers
  // the three kinds.
  for (const char* gone : {"TB_COMMENT", "TB_CMNTPATH", "TB_COMPINFO", "TB_FILETYPE", "TB_KENLABEL", "TB_PACKLOG",
                           "TB_PATHREFNO", "TB_QAITEM", "TB_UNDELETE", "VW_COMMENT", "VW_DATABASE", "VW_MAXCMNTAV",
                           "VW_FILECMNT", "TR_COMMENT_INS", "TR_KENLABEL_DEL"})
    EXPECT_EQ(db.Exists("select 1 from sqlite_master where name=?", {}, {gone}), 0) << gone;
  EXPECT_EQ(Value(db, "select FC_VALUE from TB_SYSCONF where FC_NAME='SYS.DBSV'").AsString(), "20220202");
  QStringList names;
  db.QueryList("select FC_NAME from TB_SYSCONF order by FC_NAME", {}, names, 0);
  // The full list is compared, so a setting left over from the notebase template fails here as
  // surely as a missing one.
  EXPECT_EQ(names, (QStringList{"SYS.DBSV", "SYS.Enc", "SYS.RelAltVer", "SYS.RelPkgID"}));
  EXPECT_EQ(Value(db, "select count(*) from TB_ALTVER").AsInt64(), 0);
  EXPECT_EQ(Value(db, "select FC_TITLE from TB_UFCFG where FN_UFCID=2").AsString(), "KenNode Granularity");
  EXPECT_EQ(TDBMaintBM::GetDbType(db), kfKenBase);

  // The first change of the new kenbase is version 10001; the schema stays sound enough
  // for the ALTER TABLE of a later upgrade.
  db.Execute2("insert into TB_KENNODE (FN_PNODEID, FC_TITLE, FF_SIBORD, FN_ATTRIBX) values (0, 'New', 2, 1)");
  // The insert does not name FN_ALTVER, so the number is supplied by the database itself.
  EXPECT_EQ(Value(db, "select FN_ALTVER from TB_KENNODE where FC_TITLE='New'").AsInt64(), 10001);
  EXPECT_EQ(Value(db, "PRAGMA integrity_check").AsString(), "ok");
  // A rename makes SQLite parse the views and triggers again, and one that still names a removed
  // table would make it fail. MessageOf gives an empty string when nothing is thrown.
  EXPECT_EQ(MessageOf([&] { db.Execute2("ALTER TABLE TB_TEMP RENAME TO TB_TEMP2"); }), QString());
  EXPECT_EQ(MessageOf([&] { db.Execute2("ALTER TABLE TB_KENNODE RENAME TO TB_KENNODE2"); }), QString());
}

TEST_F(KenbaseTest, NewKenbaseRegistersItWithTheNotebasesAuthor) {
  const QString file = Path("kb/Physics.zkb");
  const std::int64_t id = gNotebaseBM->NewKenbase(file);
  // Row 1 is where a base keeps its own summary, so a registered kenbase has to land on a higher
  // row.
  EXPECT_GT(id, 1);
  // A second connection sees only what has been committed to the file, not changes still pending
  // on the notebase's own connection.
  TSqlDatabase reg(notebaseFile, qvSqlite3Api::FLAGS_RO, TDbOrigin::dboOwn);
  auto col = [&](const char* AName) {
    // A column name cannot be bound as a parameter, so it is put into the text; the row id is
    // bound.
    return Value(reg, QStringLiteral("select %1 from TB_DBSMRY where FN_DBSID=?").arg(AName), {id});
  };
  // Both names come from the file name without its folder and suffix.
  EXPECT_EQ(col("FC_NAME").AsString(), "Physics");
  EXPECT_EQ(col("FC_NAME2").AsString(), "Physics");
  EXPECT_EQ(col("FN_DBTYPE").AsInt64(), kfKenBase);
  EXPECT_EQ(col("FN_VERSION").AsInt64(), 100);
  EXPECT_EQ(col("FN_BUILDNUM").AsInt64(), 1);
  EXPECT_EQ(col("FG_AUTHGUID").AsString(), kAuthGuid);
  EXPECT_EQ(col("FC_AUTHOR").AsString(), "Ada");
  EXPECT_EQ(col("FC_AUTHEMAIL").AsString(), "ada@example.org");
  EXPECT_EQ(col("FC_AUTHWEBSITE").AsString(), "https://example.org/");
  // The path is kept relative to the notebase's folder and with a forward slash.
  EXPECT_EQ(col("FC_DBFILE").AsString(), "kb/Physics.zkb");
  EXPECT_FALSE(col("FB_READONLY").AsBoolean());
  EXPECT_EQ(Entries("kb"), QStringList{"Physics.zkb"});  // nothing left beside it

  // The kenbase's own row: the same GUID, no file name.
  const QString guid = col("FG_DBGUID").AsString();
  TKenbaseBM* ken = Open(guid);
  ASSERT_NE(ken, nullptr);
  EXPECT_EQ(ken->KenBaseName(), "Physics");
  EXPECT_FALSE(ken->OpenReadOnly());
  EXPECT_TRUE(Value(*ken->Docbase(), "select FC_DBFILE from TB_DBSMRY where FN_DBSID=1").IsNull());
  EXPECT_EQ(ken->Docbase()->DbGuidStr(), guid);
}

TEST_F(KenbaseTest, NewKenbaseNeverReplacesAndCleansUpOnlyWhatItMade) {
  const QString file = Path("kb/Physics.zkb");
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("the user's own file");
  }
  EXPECT_TRUE(MessageOf([&] { gNotebaseBM->NewKenbase(file); }).contains("already exists"));
  // Unchanged bytes show that the refusal came before anything was written to the file.
  EXPECT_EQ(Bytes(file), QByteArray("the user's own file"));
  // With the file gone, the next refusal can only be caused by the folder.
  ASSERT_TRUE(QFile::remove(file));

  // A folder of bodies under its name is someone's too.
  ASSERT_TRUE(QDir().mkpath(Path("kb/Physics.zxs")));
  EXPECT_TRUE(MessageOf([&] { gNotebaseBM->NewKenbase(file); }).contains("Physics.zxs already exists"));
  // The refusal over the folder must not leave a new kenbase file behind either.
  EXPECT_FALSE(QFileInfo::exists(file));
  ASSERT_TRUE(QDir().rmdir(Path("kb/Physics.zxs")));

  // A failure after the template was written: the registration is refused.
  nb->Execute2("create temp trigger TR_REFUSE before insert on main.TB_DBSMRY begin "
               "select raise(abort, 'refused for the test'); end");
  const qint64 logStart = LogSize();
  // A temporary trigger belongs to the connection that created it, so its text arriving here also
  // shows that registration inserts through nb's connection. The abort undoes the insert.
  EXPECT_TRUE(MessageOf([&] { gNotebaseBM->NewKenbase(file); }).contains("refused for the test"));
  // The kenbase file already written is removed again, and nothing else stays in the folder.
  EXPECT_EQ(Entries("kb"), QStringList());
  EXPECT_TRUE(LogSince(logStart).contains("New Kenbase file:" + file));
  // The one row left is the notebase's own, and the one module below is the notebase.
  EXPECT_EQ(Value(*nb, "select count(*) from TB_DBSMRY").AsInt64(), 1);
  EXPECT_EQ(gNotebaseBM->DocbaseCount(), 1);
}

TEST_F(KenbaseTest, RegisteringTwiceAndReadOnlyRegistrations) {
  const QString guid = QStringLiteral("{22222222-3333-4444-5555-666666666666}");
  const QString file = ForeignKenbase(Path("kb/Chemistry.zkb"), guid);
  // Taken before registration and compared after registering, opening and checking rights, so a
  // write in any of those steps would show.
  const QByteArray before = Bytes(file);
  const std::int64_t id = gNotebaseBM->RegisterKenbase(file, true);
  EXPECT_EQ(gNotebaseBM->DocbaseCount(), 1);  // registration opens it only for the call
  EXPECT_TRUE(Value(*nb, "select FB_READONLY from TB_DBSMRY where FN_DBSID=?", {id}).AsBoolean());
  EXPECT_EQ(Value(*nb, "select FC_NAME from TB_DBSMRY where FG_DBGUID=?", {guid}).AsString(), "Elsewhere");

  // The GUID decides, not the path or the read-only flag, which differs from the first call. The
  // message names the registered copy, and its stored version 102 is shown as V1.02.
  EXPECT_EQ(MessageOf([&] { gNotebaseBM->RegisterKenbase(file, false); }),
            "EVerifyException:You had registered a version of this kenbase,\r\nyou must unregister the exists "
            "version before you can register a new copy\r\n  existing version:  Elsewhere , V1.02");
  EXPECT_EQ(Value(*nb, "select count(*) from TB_DBSMRY").AsInt64(), 2);

  TKenbaseBM* ken = Open(guid);
  ASSERT_NE(ken, nullptr);
  // Open passes no mode, so read-only comes from the FB_READONLY value stored at registration.
  EXPECT_TRUE(ken->OpenReadOnly());
  EXPECT_EQ(ken->Docbase()->OpenFlags(), qvSqlite3Api::FLAGS_RO);
  EXPECT_TRUE(ken->Docbase()->IsReadOnly());
  EXPECT_TRUE(ken->CheckPriv(TDocbasePriv::dpRead, true));
  EXPECT_FALSE(ken->CheckPriv(TDocbasePriv::dpAlter, false));
  TKenNodeRec rec;
  // The node's rights follow from its owner: with false the check answers quietly, with true the
  // same refusal is raised as an exception.
  rec.LoadNodeDataById(ken, -1);
  EXPECT_FALSE(rec.IsGrantedAlter(false));
  EXPECT_EQ(MessageOf([&] { rec.IsGrantedAlter(true); }),
            "EqvException:Current kenbase is Readonly, Requested operation is prohibited");
  EXPECT_EQ(Bytes(file), before);  // nothing was written to it

  // The same kenbase found again, not opened twice; the service locator gets it too.
  EXPECT_EQ(Open(guid), ken);
  EXPECT_EQ(gsvc.GetDocBase(qvTypes::Create(guid)), ken->Docbase());
  EXPECT_EQ(gNotebaseBM->DocbaseCount(), 2);
}

TEST_F(KenbaseTest, KenbaseConnectionsAreForeign) {
  const QString guid = QStringLiteral("{33333333-3333-4444-5555-666666666666}");
  const QString file = ForeignKenbase(Path("kb/Foreign.zkb"), guid);
  // The restrictions depend on the origin of the file, so they have to hold in both modes.
  for (bool readOnly : {true, false}) {
    TKenbaseBM ken;
    ken.ConnectDocbase(file, readOnly);
    sqlite3* h = ken.Docbase()->Handle();
    // Passing -1 to sqlite3_db_config leaves a setting as it is and only reports it. Starting both
    // variables at -1 shows a call that reported nothing.
    int trusted = -1, defensive = -1;
    sqlite3_db_config(h, SQLITE_DBCONFIG_TRUSTED_SCHEMA, -1, &trusted);
    sqlite3_db_config(h, SQLITE_DBCONFIG_DEFENSIVE, -1, &defensive);
    EXPECT_EQ(trusted, 0);
    EXPECT_EQ(defensive, 1);
    EXPECT_EQ(ken.Docbase()->Origin(), TDbOrigin::dboForeign);
  }

  // A notebase, an older kenbase or a summary of another kind is no kenbase.
  EXPECT_NE(MessageOf([&] { gNotebaseBM->RegisterKenbase(notebaseFile, false); }), QString());
  const QString other = Path("kb/Other.zkb");
  tlDocbaseTemplate::WriteTemplate(other);
  // The kind and the GUID are acceptable, so the older schema mark set next is the only reason
  // left to refuse the file.
  WriteSummary(other, kfKenBase, QStringLiteral("{44444444-3333-4444-5555-666666666666}"), "Old");
  {
    TSqlDatabase db(other, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn);
    db.SetConfigValue("SYS.DBSV", QStringLiteral("20210909"));
  }
  EXPECT_NE(MessageOf([&] { gNotebaseBM->RegisterKenbase(other, false); }), QString());
  {
    TSqlDatabase db(other, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn);
    // The accepted schema mark is put back before the kind is changed, so that each refusal has a
    // single cause.
    db.SetConfigValue("SYS.DBSV", QStringLiteral("20220202"));
    db.Execute2("update TB_DBSMRY set FN_DBTYPE=3");
  }
  EXPECT_NE(MessageOf([&] { gNotebaseBM->RegisterKenbase(other, false); }), QString());
  // None of the three refusals left a row behind.
  EXPECT_EQ(Value(*nb, "select count(*) from TB_DBSMRY").AsInt64(), 1);
}

TEST_F(KenbaseTest, MalformedGuidsAreRefusedAtRegistration) {
  const QString file = Path("kb/Bad.zkb");
  // In turn: no GUID at all, one without braces, one followed by SQL text, and one with a G among
  // its hex digits.
  for (const QString& bad : {QStringLiteral("not a guid"), QStringLiteral("22222222-3333-4444-5555-666666666666"),
                             QStringLiteral("{22222222-3333-4444-5555-666666666666}' or '1'='1"),
                             QStringLiteral("{2222222G-3333-4444-5555-666666666666}")}) {
    // Each round needs a fresh file, since WriteSummary inserts row 1 and a second row 1 would
    // collide.
    QFile::remove(file);
    tlDocbaseTemplate::WriteTemplate(file);
    WriteSummary(file, kfKenBase, bad, "Bad");
    EXPECT_NE(MessageOf([&] { gNotebaseBM->RegisterKenbase(file, false); }), QString()) << qPrintable(bad);
  }
  EXPECT_EQ(Value(*nb, "select count(*) from TB_DBSMRY").AsInt64(), 1);

  // A lower-case GUID is a GUID: registered and found in the program's spelling.
  QFile::remove(file);
  tlDocbaseTemplate::WriteTemplate(file);
  WriteSummary(file, kfKenBase, "{abcdef12-3333-4444-5555-666666666666}", "Lower");
  const std::int64_t id = gNotebaseBM->RegisterKenbase(file, false);
  // The stored text is upper case although the file has lower case, so later lookups by text find
  // the row.
  EXPECT_EQ(Value(*nb, "select FG_DBGUID from TB_DBSMRY where FN_DBSID=?", {id}).AsString(),
            "{ABCDEF12-3333-4444-5555-666666666666}");
  EXPECT_NE(Open("{ABCDEF12-3333-4444-5555-666666666666}"), nullptr);
}

TEST_F(KenbaseTest, PrepDocbaseOpensOnDemand) {
  // The notebase itself is in the list: no registration row is read (its own GUID was
  // read when it was connected).
  ASSERT_EQ(gNotebaseBM->DBGuidStr(), kNoteGuid);
  // With the view dropped and the table renamed, a lookup of the registration would fail, so
  // success below proves that the list alone answered.
  nb->Execute2("drop view VW_DATABASE");
  nb->Execute2("alter table TB_DBSMRY rename to TB_DBSMRY_AWAY");
  EXPECT_EQ(gNotebaseBM->PrepDocbase(qvTypes::Create(kNoteGuid), true), gNotebaseBM);
  // Only the table comes back; the steps below do without the view.
  nb->Execute2("alter table TB_DBSMRY_AWAY rename to TB_DBSMRY");

  const QString unknown = QStringLiteral("{55555555-3333-4444-5555-666666666666}");
  // The flag decides how a failure is told: true raises the exception, false gives a null pointer.
  EXPECT_EQ(MessageOf([&] { gNotebaseBM->PrepDocbase(qvTypes::Create(unknown), true); }),
            "EVerifyException:Can't find the reg info of this kenbase: DBID=" + unknown);
  EXPECT_EQ(gNotebaseBM->PrepDocbase(qvTypes::Create(unknown), false), nullptr);

  const QString guid = QStringLiteral("{66666666-3333-4444-5555-666666666666}");
  const QString file = ForeignKenbase(Path("kb/Moved.zkb"), guid);
  gNotebaseBM->RegisterKenbase(file, false);
  const QString away = Path("Moved.zkb");
  ASSERT_TRUE(QFile::rename(file, away));
  const qint64 logStart = LogSize();
  EXPECT_EQ(gNotebaseBM->PrepDocbase(qvTypes::Create(guid), false), nullptr);
  // With false the caller gets no reason, so the log is where it can be found.
  EXPECT_TRUE(LogSince(logStart).contains("The file or folder does not exist: " + file));
  // A module that could not connect is not left in the list.
  EXPECT_EQ(gNotebaseBM->DocbaseCount(), 1);
  ASSERT_TRUE(QFile::rename(away, file));
  // The earlier failure is not remembered: once the file is back, the same request opens it.
  TDocbaseBM* ken = gNotebaseBM->PrepDocbase(qvTypes::Create(guid), false);
  ASSERT_NE(ken, nullptr);
  EXPECT_EQ(ken->DBGuidStr(), guid);
  EXPECT_EQ(gNotebaseBM->DocbaseCount(), 2);

  // A registration without a file, and another kenbase put in a registered one's place.
  const QString noFile = QStringLiteral("{77777777-3333-4444-5555-666666666666}");
  // FC_DBFILE is not among the columns, so it stays null and there is no path to try.
  nb->Execute2("insert into TB_DBSMRY (FG_DBGUID, FN_DBTYPE, FC_NAME, FG_AUTHGUID, FN_VERSION) values (?, 4, 'X', ?, 1)",
               {}, {noFile, kAuthGuid});
  EXPECT_EQ(MessageOf([&] { gNotebaseBM->PrepDocbase(qvTypes::Create(noFile), true); }),
            "EVerifyException:Can't find the data file of the selected kenbase: " + noFile);
  const QString swapped = QStringLiteral("{88888888-3333-4444-5555-666666666666}");
  // Registered while the file still holds the expected GUID; the file put at the same path
  // afterwards has another one, so it is the GUID inside the file that must be compared.
  gNotebaseBM->RegisterKenbase(ForeignKenbase(Path("kb/Swapped.zkb"), swapped), false);
  QFile::remove(Path("kb/Swapped.zkb"));
  ForeignKenbase(Path("kb/Swapped.zkb"), QStringLiteral("{99999999-3333-4444-5555-666666666666}"));
  EXPECT_TRUE(MessageOf([&] { gNotebaseBM->PrepDocbase(qvTypes::Create(swapped), true); })
                  .contains("is not the kenbase registered as " + swapped));
  // The two failures add nothing: the notebase and the moved kenbase remain.
  EXPECT_EQ(gNotebaseBM->DocbaseCount(), 2);
}

// While a kenbase's file is updated its module is detached and no second module opens on
// the file; a module that cannot reconnect afterwards stays the one module of its GUID and
// is tried again on each request.
TEST_F(KenbaseTest, AKenbaseBeingUpdatedIsNeverOpenedTwice) {
  const QString guidText = QStringLiteral("{13131313-3333-4444-5555-666666666666}");
  const TGuid guid = qvTypes::Create(guidText);
  const QString file = ForeignKenbase(Path("kb/Updated.zkb"), guidText);
  gNotebaseBM->RegisterKenbase(file, false);
  // A detached module has no connection to take a GUID from, so one without a database counts as
  // well. The notebase is connected under another GUID and is not counted.
  auto listed = [&] {
    int n = 0;
    for (int i = 0; i < gNotebaseBM->DocbaseCount(); ++i)
      if (gNotebaseBM->DocbaseAt(i)->DBGuid() == guid || gNotebaseBM->DocbaseAt(i)->Docbase() == nullptr) ++n;
    return n;
  };

  // Not open before: nothing to detach, but nothing opens during the update either.
  gNotebaseBM->BeginDocbaseUpdate(guid);
  // The mark is kept by GUID, so it blocks opening even when no module was there to detach.
  EXPECT_TRUE(MessageOf([&] { gNotebaseBM->PrepDocbase(guid, true); }).contains("is being updated"));
  EXPECT_EQ(gNotebaseBM->PrepDocbase(guid, false), nullptr);
  // Updates do not nest: a second begin is refused, and the single end below lifts the mark.
  EXPECT_TRUE(MessageOf([&] { gNotebaseBM->BeginDocbaseUpdate(guid); }).contains("is being updated"));
  gNotebaseBM->EndDocbaseUpdate(guid);
  TKenbaseBM* module = Open(guidText);
  ASSERT_NE(module, nullptr);

  // Open: detached during the update, the same module connected afterwards.
  gNotebaseBM->BeginDocbaseUpdate(guid);
  // Only the connection goes; the module object stays in the list, so the pointer is still good.
  EXPECT_EQ(module->Docbase(), nullptr);
  EXPECT_TRUE(gNotebaseBM->DocbaseUpdating(guid));
  EXPECT_EQ(gNotebaseBM->PrepDocbase(guid, false), nullptr);
  EXPECT_EQ(listed(), 1);
  gNotebaseBM->EndDocbaseUpdate(guid);
  EXPECT_FALSE(gNotebaseBM->DocbaseUpdating(guid));
  // The same object must return, because node records may hold it in FOwnerDBBM and a replacement
  // would leave them with a lost owner.
  EXPECT_EQ(Open(guidText), module);
  EXPECT_NE(module->Docbase(), nullptr);

  // The file gone after the update: reported clearly; every request tries the same module
  // again, and once the file is back that module answers.
  gNotebaseBM->BeginDocbaseUpdate(guid);
  const QString away = Path("Updated.zkb");
  // No connection of the module holds the file at this point, so it can be moved.
  ASSERT_TRUE(QFile::rename(file, away));
  EXPECT_TRUE(MessageOf([&] { gNotebaseBM->EndDocbaseUpdate(guid); })
                  .contains("The kenbase " + file + " was updated, but could not be opened again"));
  // The failed reconnection still leaves exactly one listed module, which each request tries
  // instead of creating another.
  EXPECT_EQ(gNotebaseBM->PrepDocbase(guid, false), nullptr);
  EXPECT_EQ(listed(), 1);
  ASSERT_TRUE(QFile::rename(away, file));
  EXPECT_EQ(Open(guidText), module);
  EXPECT_NE(module->Docbase(), nullptr);
  EXPECT_EQ(listed(), 1);
}

TEST_F(KenbaseTest, SummariesTravelBothWaysWithTheirBrief) {
  const QString guid = QStringLiteral("{12121212-3333-4444-5555-666666666666}");
  const QString file = ForeignKenbase(Path("kb/Brief.zkb"), guid);
  {
    TSqlDatabase ken(file, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn);
    TMemoryStream brief(QByteArray("the kenbase's brief"));
    // Starting from 0 asks for a new blob; the id it receives is then bound to the FN_BRIEF column
    // of row 1.
    TRowId blob = 0;
    qvBlobRW::StreamToBlob(ken, blob, brief, false, QByteArray(), nullptr, 0);
    qvBlobRW::BindBlobToOwner(ken, "TB_DBSMRY", 1, blob, "FN_BRIEF");
  }
  const std::int64_t id = gNotebaseBM->RegisterKenbase(file, false);
  // Returns the brief of one summary row as plain bytes, or an empty array when the row has none.
  auto briefOf = [](TSqlDatabase& ADb, std::int64_t ARow) {
    const TRowId blob = Value(ADb, "select FN_BRIEF from TB_DBSMRY where FN_DBSID=?", {ARow}).AsInt64();
    std::unique_ptr<TStream> out;
    if (blob == 0) return QByteArray();
    qvBlobRW::BlobToStream(ADb, blob, out, QByteArray(), nullptr, upmBoth);
    // Filling the stream leaves its position at the end, so it is rewound before reading.
    out->SetPosition(0);
    QByteArray bytes(static_cast<int>(out->Size()), '\0');
    out->Read(bytes.data(), bytes.size());
    return bytes;
  };
  // Registration copies the brief's bytes into the notebase, which has its own blob table and ids.
  EXPECT_EQ(briefOf(*nb, id), QByteArray("the kenbase's brief"));
  // The owner text must name the row in the notebase: for row 2 it is TB_DBSMRY.2.FN_BRIEF, not
  // the row 1 used inside the kenbase.
  EXPECT_EQ(Value(*nb, "select FC_OWNER from TB_BLOB where FN_BLOBID=(select FN_BRIEF from TB_DBSMRY where "
                       "FN_DBSID=?)",
                  {id})
                .AsString(),
            QStringLiteral("TB_DBSMRY.%1.FN_BRIEF").arg(id));

  // Edited in the notebase, then written to the kenbase: its row 1 takes the name and a
  // copy of the new brief, and no file name.
  TKenbaseBM* ken = Open(guid);
  ASSERT_NE(ken, nullptr);
  TSqlDatabase& kb = *ken->Docbase();
  nb->Execute2("update TB_DBSMRY set FC_NAME='Renamed', FN_VERSION=205 where FN_DBSID=?", {}, {id});
  {
    TMemoryStream brief(QByteArray("a new brief"));
    // Passing the existing id rewrites that blob in place, so the summary row needs no new
    // binding.
    TRowId blob = Value(*nb, "select FN_BRIEF from TB_DBSMRY where FN_DBSID=?", {id}).AsInt64();
    qvBlobRW::StreamToBlob(*nb, blob, brief, false, QByteArray(), nullptr, 0);
  }
  // The id and the row count are noted first, to show afterwards that the kenbase's blob was
  // overwritten and no orphan was left beside it.
  const TRowId kenBriefBefore = Value(kb, "select FN_BRIEF from TB_DBSMRY where FN_DBSID=1").AsInt64();
  const std::int64_t blobRowsBefore = Value(kb, "select count(*) from TB_BLOB").AsInt64();
  // True writes from the notebase to the kenbase and false the other way. The result is the row
  // written on the receiving side: 1 here, the registration's id below.
  EXPECT_EQ(gNotebaseBM->SyncDBSumary(kb, true), 1);
  EXPECT_EQ(Value(kb, "select FC_NAME from TB_DBSMRY where FN_DBSID=1").AsString(), "Renamed");
  EXPECT_EQ(Value(kb, "select FN_VERSION from TB_DBSMRY where FN_DBSID=1").AsInt64(), 205);
  EXPECT_TRUE(Value(kb, "select FC_DBFILE from TB_DBSMRY where FN_DBSID=1").IsNull());
  EXPECT_EQ(briefOf(kb, 1), QByteArray("a new brief"));
  EXPECT_EQ(Value(kb, "select FN_BRIEF from TB_DBSMRY where FN_DBSID=1").AsInt64(), kenBriefBefore);
  EXPECT_EQ(Value(kb, "select count(*) from TB_BLOB").AsInt64(), blobRowsBefore);

  // Back to the notebase: the registration row is updated in place, not duplicated.
  kb.Execute2("update TB_DBSMRY set FC_NAME='From the kenbase' where FN_DBSID=1");
  EXPECT_EQ(gNotebaseBM->SyncDBSumary(kb, false), id);
  EXPECT_EQ(Value(*nb, "select count(*) from TB_DBSMRY where FG_DBGUID=?", {guid}).AsInt64(), 1);
  EXPECT_EQ(Value(*nb, "select FC_NAME from TB_DBSMRY where FN_DBSID=?", {id}).AsString(), "From the kenbase");
  // The kenbase's own row has no file name, and that null must not overwrite the path by which the
  // notebase finds the file.
  EXPECT_EQ(Value(*nb, "select FC_DBFILE from TB_DBSMRY where FN_DBSID=?", {id}).AsString(), "kb/Brief.zkb");
  EXPECT_EQ(briefOf(*nb, id), QByteArray("a new brief"));
}

TEST_F(KenbaseTest, AnchorsOpenTheirKenbase) {
  // A kenbase made here has the welcome document alone at its top level; one made
  // elsewhere may have the system nodes too.
  const QString made = Path("kb/Made.zkb");
  const std::int64_t madeId = gNotebaseBM->NewKenbase(made);
  const QString madeGuid = Value(*nb, "select FG_DBGUID from TB_DBSMRY where FN_DBSID=?", {madeId}).AsString();
  const QString elseGuid = QStringLiteral("{13131313-3333-4444-5555-666666666666}");
  gNotebaseBM->RegisterKenbase(ForeignKenbase(Path("kb/Else.zkb"), elseGuid), false);

  const TRowId madeAnchor = gNotebaseBM->NewLinkNode(0, 5, "Made", qvTypes::Create(madeGuid), 0);
  const TRowId elseAnchor = gNotebaseBM->NewLinkNode(0, 6, "Else", qvTypes::Create(elseGuid), 0);
  // The lookup goes from the kenbase's GUID back to the node that links to it.
  EXPECT_EQ(gNotebaseBM->GetHostNode(qvTypes::Create(madeGuid), true), madeAnchor);
  EXPECT_EQ(gNotebaseBM->DocbaseCount(), 1);  // nothing opened yet

  TqvTreeModel tree;
  // Done before the first node is added, as the records are read back from the nodes later through
  // OfTreeNode.
  TKenNodeRec::PrepareTree(tree);
  // Adds a top-level node, loads the anchor into it and then its children, and returns the node
  // with the children's ids in tree order.
  auto expand = [&](TRowId AAnchor) {
    TqvNode* node = tree.AddChild(nullptr);
    gNotebaseBM->LoadNode(&tree, tree.IndexOf(node), AAnchor);
    gNotebaseBM->LoadChildNode(&tree, tree.IndexOf(node), AAnchor);
    QList<TRowId> ids;
    for (TqvNode* c = tree.FirstChild(node); c != nullptr; c = tree.NextSibling(c))
      ids << TKenNodeRec::OfTreeNode(tree, c)->FNodeID;
    return std::make_pair(node, ids);
  };
  const auto [madeNode, madeIds] = expand(madeAnchor);
  EXPECT_EQ(madeIds, QList<TRowId>{-1});
  const auto [elseNode, elseIds] = expand(elseAnchor);
  // The order matters below, where the recycle bin -95 is taken as the last child.
  EXPECT_EQ(elseIds, (QList<TRowId>{-1, -90, -92, -95}));
  // The notebase and the two kenbases, each opened by expanding its anchor.
  EXPECT_EQ(gNotebaseBM->DocbaseCount(), 3);

  // The children belong to the kenbase: expanding one reads the kenbase.
  TDocbaseBM* ken = gNotebaseBM->PrepDocbase(qvTypes::Create(elseGuid), true);
  TqvNode* bin = tree.LastChild(elseNode);
  // The notebase has a node -95 as well, since it comes from the same template; only the owner in
  // the record tells the two apart.
  EXPECT_EQ(TKenNodeRec::OfTreeNode(tree, bin)->FOwnerDBBM, ken);
  ken->NewKenNode(-95, "Thrown away", 1, ntDocRvf, QString());
  // Called on the notebase, yet it finds the one node just added in the kenbase, so the read
  // follows the record's owner and not the module called.
  EXPECT_EQ(gNotebaseBM->LoadChildNode(&tree, tree.IndexOf(bin), -95), 1);
  EXPECT_EQ(TKenNodeRec::OfTreeNode(tree, tree.FirstChild(bin))->FTitle, "Thrown away");

  // An anchor whose kenbase cannot open gives the tree the exception.
  const QString ghost = QStringLiteral("{14141414-3333-4444-5555-666666666666}");
  // The anchor itself can be made without a registration for its GUID; the lookup happens only on
  // expansion.
  const TRowId ghostAnchor = gNotebaseBM->NewLinkNode(0, 7, "Ghost", qvTypes::Create(ghost), 0);
  EXPECT_EQ(MessageOf([&] { expand(ghostAnchor); }),
            "EVerifyException:Can't find the reg info of this kenbase: DBID=" + ghost);
  // An anchor of the notebase itself shows the notebase's top level.
  const TRowId selfAnchor = gNotebaseBM->NewLinkNode(0, 8, "Self", qvTypes::Create(kNoteGuid), 0);
  // The anchor sits at the top level it displays, so it is found among its own children.
  EXPECT_TRUE(expand(selfAnchor).second.contains(selfAnchor));
}

TEST_F(KenbaseTest, HostNodesAndBaseVersions) {
  const QString guid = QStringLiteral("{15151515-3333-4444-5555-666666666666}");
  gNotebaseBM->RegisterKenbase(ForeignKenbase(Path("kb/Host.zkb"), guid), false);
  // The kenbase is registered, but no node links to it, and registration alone creates no anchor.
  EXPECT_EQ(MessageOf([&] { gNotebaseBM->GetHostNode(qvTypes::Create(guid), true); }),
            "EqvException:Find Kenbase anchor failed: DBGUID= " + guid);
  const qint64 logStart = LogSize();
  EXPECT_EQ(gNotebaseBM->GetHostNode(qvTypes::Create(guid), false), 0);
  EXPECT_TRUE(LogSince(logStart).contains("Find Kenbase anchor failed: DBGUID= " + guid));

  // None of the three starts at its expected result, so the zeros and the empty text must have
  // been written by the call.
  int ver = -1;
  std::int64_t altVer = -1;
  QString pkg = "x";
  gNotebaseBM->GetBaseVer(guid, ver, altVer, pkg);
  EXPECT_EQ(ver, 0);
  EXPECT_EQ(altVer, 0);
  EXPECT_EQ(pkg, QString());
  auto log = [&](int AType, int AToVer, int AToAv, const char* AFile) {
    // Each entry gets a new package GUID, so the entries differ even where their versions agree.
    nb->Execute2("insert into TB_PACKLOG (FG_PKGGUID, FG_DBGUID, FC_NAME, FN_PKGTYPE, FN_TOVER, FN_TOAV, FC_PKGFILE) "
                 "values (?, ?, 'Host', ?, ?, ?, ?)",
                 {}, {qvTypes::ToString(qvTypes::NewGuid()), guid, AType, AToVer, AToAv, AFile});
  };
  log(7, 101, 2000, "a.zkp");
  log(7, 102, 3000, "b.zkp");
  log(8, 103, 4000, "c.kpp");  // incremental: not a base
  log(7, 104, 3000, "d.zkp");  // same alteration version, newer package
  gNotebaseBM->GetBaseVer(guid, ver, altVer, pkg);
  // Type 8 is passed over although its 4000 is the highest. Among type 7, alteration version 3000
  // beats 2000, and of the two packages at 3000 version 104 beats 102, which gives d.zkp.
  EXPECT_EQ(ver, 104);
  EXPECT_EQ(altVer, 3000);
  EXPECT_EQ(pkg, "d.zkp");
}

}  // namespace
