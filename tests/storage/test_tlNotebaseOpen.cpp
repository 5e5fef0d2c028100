// The notebase module end to end, offscreen, on copies of the template: opening and
// creating with the password, the order that keeps a wrong password from writing, the
// answer to the open dialog, the list of open docbases, the clipboard monitor and the
// pictures.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QTemporaryDir>

#include "NotebaseOpenForm.h"
#include "RecordingPresenter.h"
#include "Unprivileged.h"
#include "TestUtil.h"
#include "base/qvAppDir.h"
#include "base/qvMls.h"
#include "bus/qvGSvc.h"
#include "bus/tlShellIntf.h"
#include "db/qvSQLite3.h"
#include "stores/qvCrypto.h"
#include "tlDocbaseTemplate.h"
#include "tlKenNode.h"
#include "tlNotebaseBM.h"
#include "tlUniRowId.h"

namespace {

// A file that can't be opened gives the same empty array as an empty file, so a before-and-after
// comparison means something only for a file that exists at the first reading.
QByteArray Bytes(const QString& AFile) {
  QFile f(AFile);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Reads through a read-only connection of its own, not the module's, so the tests can look at what
// is in the file after the module has let go of it or refused it.
QString Value(const QString& AFile, const QString& ASql, const TVarRecs& AArgs = {}) {
  TSqlDatabase db(AFile, qvSqlite3Api::FLAGS_RO, TDbOrigin::dboOwn);
  return db.QueryValue(ASql, {}, true, AArgs).AsString();
}

// A notebase of the old schema 20210909, as that schema left it, with a summary row and
// a login made with APassword.
void MakeOldNotebase(const QString& AFile, const QString& APassword) {
  // The file is built with plain statements on a direct connection, so nothing of the notebase
  // module touches it before the open under test.
  tlDocbaseTemplate::WriteTemplate(AFile);
  TSqlDatabase db(AFile, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn);
  // Both this row and the login row below are needed: a file with just one of the two is refused
  // as damaged, before any question of its schema.
  db.Execute2("insert into TB_DBSMRY (FN_DBSID, FG_DBGUID, FN_DBTYPE, FC_NAME, FG_AUTHGUID) values (1, ?, 1, 'Old', ?)",
              {}, {"{11111111-2222-3333-4444-555555555555}", "{AAAAAAAA-2222-3333-4444-555555555555}"});
  db.Execute2("insert into TB_SYSCONF (FN_CFGITMID, FC_NAME, FC_VALUE) values (-30, 'SYS.PwdHash', ?)", {},
              {TNotebaseBM::HashPassword(APassword)});
  db.SetConfigValue("SYS.DBSV", QStringLiteral("20210909"));
  // The index and the view keep their names but get the older definitions, so an upgrade meets
  // objects that already exist in another shape, not missing ones.
  db.ExecScript(R"(
DROP INDEX IX_KENNODE_XDATA;
CREATE INDEX IX_KENNODE_XDATA ON TB_KENNODE (FC_XDATA);
DROP VIEW VW_DATABASE;
CREATE VIEW VW_DATABASE AS SELECT FN_DBSID AS FN_DBID, FG_DBGUID FROM TB_DBSMRY;
)");
}

// Whether any pixel of the picture is visible.
bool Drawn(const QPixmap& APicture) {
  // A null picture becomes an image of height 0, so the loops don't run and the answer is false,
  // the same as for a fully transparent one.
  const QImage img = APicture.toImage();
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (img.pixelColor(x, y).alpha() > 0) return true;
  return false;
}

// Gives each test a folder, a module and a cheap password hash of its own. TearDown runs before
// the members are destroyed, so the module has closed its notebase by the time the temporary
// folder is removed.
class NotebaseOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    // The accessor returns a reference to a setting shared by the whole process, so the old value
    // is kept here to be put back in TearDown.
    FSavedIterations = TNotebaseBM::PwdHashIterations();
    // Has to be set before a test opens a file, because a new login is hashed with the count in
    // force at that moment: the stored text then begins "pbkdf2-sha256$1000$".
    TNotebaseBM::PwdHashIterations() = 1000;
    TNotebaseBM::InitNoteBM(true);
    ASSERT_NE(gNotebaseBM, nullptr);
  }
  void TearDown() override {
    TNotebaseBM::InitNoteBM(false);
    qvMls::SetMlsInst(nullptr);
    // Without this the count of 1000 would carry over into whatever tests run later in the same
    // process.
    TNotebaseBM::PwdHashIterations() = FSavedIterations;
  }

  QString Path(const QString& AName) const { return dir.filePath(AName); }
  // The copy has neither a summary row nor a login row, which is what makes the module treat it as
  // a new notebase: the first password given to Open becomes its password.
  QString NewFile(const QString& AName) const {
    const QString f = Path(AName);
    tlDocbaseTemplate::WriteTemplate(f);
    return f;
  }
  // Goes the way of the open dialog's answer, not straight to the module. Code 0 means opened; a
  // refusal is Code 1 with the text for the user in Msg.
  TOpenForm::TAnswer Open(const QString& AFile, const QString& APassword) { return TOpenForm::Open(AFile, APassword); }

  // Declared first, so it is destroyed last, after the other members.
  QTemporaryDir dir;
  RecordingPresenter presenter;
  int FSavedIterations = 0;
};

}  // namespace

TEST_F(NotebaseOpen, NewNotebaseFromTheTemplate) {
  const QString f = NewFile("Notes.znb");
  const auto rst = Open(f, "s3cret");
  ASSERT_EQ(rst.Code, 0) << rst.Msg.toStdString();
  EXPECT_TRUE(rst.Msg.isEmpty());
  TSqlDatabase* db = gNotebaseBM->Docbase();
  ASSERT_NE(db, nullptr);
  // The locator must hand out the very connection the module holds, not a second one to the same
  // file. With false as the last argument it answers null when there is none, as the later tests
  // rely on.
  EXPECT_EQ(gsvc.MainDB(nullptr, false), db);
  EXPECT_TRUE(gNotebaseBM->ClipboardMonitorOn());

  // Counts the rows because the expectations inside the loop would pass unnoticed if the query
  // returned nothing.
  int rows = 0;
  for (TSQLRower r : db->GetRowSet(
           "select FN_DBTYPE, FN_VERSION, FN_BUILDNUM, FC_NAME, FC_AUTHCOM, FD_CREATEDATE = FD_RELDATE, "
           "FC_AUTHEMAIL, FC_AUTHOR from TB_DBSMRY where FN_DBSID=1")) {
    ++rows;
    EXPECT_EQ(r.FVI(0), 1);
    EXPECT_EQ(r.FVI(1), 100);
    EXPECT_EQ(r.FVI(2), 1);
    EXPECT_EQ(r.FVS(3), "Zorvik Notebase");
    EXPECT_EQ(r.FVS(4), "");
    // This column is the comparison of the two dates. SQLite yields 1 when they are equal and null
    // when either is missing, so 1 shows that both were set, and to the same moment.
    EXPECT_EQ(r.FVI(5), 1);
    EXPECT_FALSE(r.FVS(6).isEmpty());
    EXPECT_FALSE(r.FVS(7).isEmpty());
  }
  EXPECT_EQ(rows, 1);
  EXPECT_FALSE(gNotebaseBM->DBGuid().isNull());

  // The system nodes carry the UI texts, not the template's titles.
  const std::pair<int, const char*> titles[] = {
      {-1, "Welcome to Zorvik Tessaloon"}, {-90, "Temporary Container"}, {-92, "This Computer Files"},
      {-95, "Recycle Bin"}};
  for (const auto& [id, title] : titles)
    EXPECT_EQ(db->QueryValue("select FC_TITLE from TB_KENNODE where FN_NODEID=?", {}, true, {id}).AsString(), title);
  EXPECT_EQ(db->QueryValue("select FC_TITLE from TB_UFCFG where FN_UFCID=2").AsString(), "KenNode Granularity");
  EXPECT_EQ(db->CountTable("TB_SYSCONF", "FC_NAME='SV.KBT'"), 0);
  EXPECT_NE(db->UserVersion(), 0);  // a new pack-mode key (the template's is 0)

  // The login: a hash in the system row, never the password, and no change record.
  const QString hash = db->QueryValue("select FC_VALUE from TB_SYSCONF where FN_CFGITMID=-30 and FC_NAME='SYS.PwdHash'")
                           .AsString();
  // The stored form has four parts separated by '$': the scheme, the iteration count, the salt and
  // the hash. CheckPassword takes the count and the salt from there.
  EXPECT_TRUE(hash.startsWith("pbkdf2-sha256$1000$")) << hash.toStdString();
  EXPECT_FALSE(hash.contains("s3cret"));
  EXPECT_TRUE(TNotebaseBM::CheckPassword("s3cret", hash));
  EXPECT_EQ(db->CountTable("TB_ALTVER", "FC_OWNER='TB_SYSCONF.-30'"), 0);

  // A second notebase with the same password gets another salt, so another hash.
  TNotebaseBM::InitNoteBM(false);
  // Taking the module down and up again closes the first notebase, so the second open starts from
  // a fresh module. The text of the first hash was copied out before.
  TNotebaseBM::InitNoteBM(true);
  const QString f2 = NewFile("Other.znb");
  ASSERT_EQ(Open(f2, "s3cret").Code, 0);
  TNotebaseBM::InitNoteBM(false);
  const QString hash2 = Value(f2, "select FC_VALUE from TB_SYSCONF where FC_NAME='SYS.PwdHash'");
  EXPECT_NE(hash2, hash);
  // Section 2, counted from 0, is the salt: in "pbkdf2-sha256$1000$salt$hash" sections 0 and 1 are
  // the scheme and the count. Comparing it shows that the hashes differ because of the salt.
  EXPECT_NE(hash2.section('$', 2, 2), hash.section('$', 2, 2));
}

TEST_F(NotebaseOpen, ReopenChecksThePasswordBeforeAnythingWrites) {
  const QString f = NewFile("Notes.znb");
  ASSERT_EQ(Open(f, "Pass word").Code, 0);
  const QString guid = gNotebaseBM->DBGuidStr();
  // Closes the notebase but keeps the module, so the same instance can open a file again.
  gNotebaseBM->DisconnectDocbase();
  EXPECT_EQ(gsvc.MainDB(nullptr, false), nullptr);

  const auto right = Open(f, "Pass word");
  ASSERT_EQ(right.Code, 0) << right.Msg.toStdString();
  EXPECT_EQ(gNotebaseBM->DBGuidStr(), guid);  // opened, not made anew
  gNotebaseBM->DisconnectDocbase();

  // Taken after the disconnect, when the file is at rest; the right open just before may itself
  // have written to it.
  const QByteArray before = Bytes(f);
  const QStringList entriesBefore = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
  // One differs in case, one has a trailing blank and one is empty, so a check that folds case,
  // trims or lets an empty password through would fail here.
  for (const char* wrong : {"pass word", "Pass word ", ""}) {
    const auto rst = Open(f, wrong);
    EXPECT_EQ(rst.Code, 1);
    EXPECT_EQ(rst.Msg, "Invalid password! Passwords are case-sensitive.");
    EXPECT_EQ(gNotebaseBM->Docbase(), nullptr);
    EXPECT_EQ(gsvc.MainDB(nullptr, false), nullptr);
    EXPECT_FALSE(gNotebaseBM->ClipboardMonitorOn());
    // Nothing is left beside the file either: no write-ahead log, no index of it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), entriesBefore);
  }
  // Compared once after the three attempts, so a write by any of them would show.
  EXPECT_EQ(Bytes(f), before);
}

// Earlier builds hashed the scrambled form of the password that the open dialog sent: such
// a notebase opens with the password as typed, and from then on its hash is of that.
TEST_F(NotebaseOpen, AHashOfTheScrambledPasswordIsMadeAnewFromTheTypedOne) {
  const QString f = NewFile("Older.znb");
  const QString scrambled = qvCrypto::EncryptUtf8String(QStringLiteral("Pass word"), TVariant::Null());
  // Giving the scrambled text as the password of a new notebase stores a hash of that text, which
  // is the state to be converted.
  ASSERT_EQ(Open(f, scrambled).Code, 0);
  gNotebaseBM->DisconnectDocbase();
  // Comes before the right password, while the stored hash is still of the scrambled form, to show
  // that accepting that form does not loosen the check on case.
  EXPECT_EQ(Open(f, "pass word").Code, 1);

  const auto rst = Open(f, "Pass word");
  ASSERT_EQ(rst.Code, 0) << rst.Msg.toStdString();
  gNotebaseBM->DisconnectDocbase();
  const QString hash = Value(f, "select FC_VALUE from TB_SYSCONF where FC_NAME='SYS.PwdHash'");
  EXPECT_TRUE(TNotebaseBM::CheckPassword(QStringLiteral("Pass word"), hash));
  // The scrambled text no longer matches, so the hash was replaced and not merely accepted once
  // more.
  EXPECT_FALSE(TNotebaseBM::CheckPassword(scrambled, hash));
  // This open has only the new hash to go by, since the old form was overwritten by the one
  // before.
  EXPECT_EQ(Open(f, "Pass word").Code, 0);
}

TEST_F(NotebaseOpen, OlderSchemaIsUpgradedOnlyAfterTheRightPassword) {
  const QString f = Path("Old.znb");
  MakeOldNotebase(f, "right");
  const QByteArray before = Bytes(f);

  // The wrong password comes first, while the file still has the old schema; after a successful
  // open there would be no upgrade left to hold back.
  const auto wrong = Open(f, "wrong");
  EXPECT_EQ(wrong.Code, 1);
  EXPECT_EQ(wrong.Msg, "Invalid password! Passwords are case-sensitive.");
  EXPECT_EQ(Value(f, "select FC_VALUE from TB_SYSCONF where FC_NAME='SYS.DBSV'"), "20210909");
  EXPECT_EQ(Bytes(f), before);
  // A finished upgrade leaves a .bak, as the end of this test shows, so its absence here means
  // that the upgrade was not begun.
  EXPECT_FALSE(QFileInfo::exists(f + ".bak"));
  EXPECT_FALSE(QFileInfo::exists(f + ".tmp"));

  const auto right = Open(f, "right");
  ASSERT_EQ(right.Code, 0) << right.Msg.toStdString();
  EXPECT_EQ(gNotebaseBM->Docbase()->GetConfigValue("SYS.DBSV"), "20220202");
  EXPECT_TRUE(QFileInfo::exists(f + ".bak"));
}

TEST_F(NotebaseOpen, FailedOpensAnswerOnceAndLeaveNothingOpen) {
  const QString summaryOnly = NewFile("SummaryOnly.znb");
  {
    // The inner blocks end each connection before the file is opened through the module, so the
    // bytes compared later are those of a closed file.
    TSqlDatabase db(summaryOnly, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn);
    db.Execute2("insert into TB_DBSMRY (FN_DBSID, FG_DBGUID, FN_DBTYPE, FC_NAME, FG_AUTHGUID) values (1, ?, 1, 'N', ?)", {},
                {"{11111111-2222-3333-4444-555555555555}", "{AAAAAAAA-2222-3333-4444-555555555555}"});
  }
  // The reverse of the file above: a login without a summary row. Either row alone counts as
  // damage, not as a new notebase.
  const QString hashOnly = NewFile("HashOnly.znb");
  {
    TSqlDatabase db(hashOnly, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn);
    db.Execute2("insert into TB_SYSCONF (FN_CFGITMID, FC_NAME, FC_VALUE) values (-30, 'SYS.PwdHash', ?)", {},
                {TNotebaseBM::HashPassword("x")});
  }
  const QString badHash = NewFile("BadHash.znb");
  {
    TSqlDatabase db(badHash, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn);
    // Both rows are present here, so the refusal comes from the stored hash: its iteration count
    // of 999999999999 is far above 2147483647, the largest 32-bit signed value. It is reported as
    // damage, not as a wrong password.
    db.Execute2("insert into TB_DBSMRY (FN_DBSID, FG_DBGUID, FN_DBTYPE, FC_NAME, FG_AUTHGUID) values (1, ?, 1, 'N', ?)", {},
                {"{11111111-2222-3333-4444-555555555555}", "{AAAAAAAA-2222-3333-4444-555555555555}"});
    db.Execute2("insert into TB_SYSCONF (FN_CFGITMID, FC_NAME, FC_VALUE) values (-30, 'SYS.PwdHash', ?)", {},
                {"pbkdf2-sha256$999999999999$AAAA$AAAA"});
  }
  const QString notADb = Path("Text.znb");
  {
    QFile t(notADb);
    ASSERT_TRUE(t.open(QIODevice::WriteOnly));
    t.write("just some text, not a database at all");
  }
  // Neither login row, but nodes of its own: a damaged notebase, not a new one.
  const QString nodesNoLogin = NewFile("NodesNoLogin.znb");
  {
    TSqlDatabase db(nodesNoLogin, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn);
    db.Execute2("insert into TB_KENNODE (FN_NODEID, FN_PNODEID, FC_TITLE, FN_ATTRIBX) values (7, 0, 'Mine', 1)");
    db.Execute2("update TB_KENNODE set FC_TITLE='My welcome' where FN_NODEID=-1");
  }
  // No node is added here; the template's own node -1 is merely moved under -90. That is enough
  // for the file not to pass as an untouched template.
  const QString movedNode = NewFile("MovedNode.znb");
  {
    TSqlDatabase db(movedNode, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn);
    db.Execute2("update TB_KENNODE set FN_PNODEID=-90 where FN_NODEID=-1");
  }
  const QString damaged = qvMls::UIText(STR_NotebaseDamaged);
  const QString unknown = qvMls::UIText(STR_FileFormatUnknown);
  // With one login row missing or an unusable hash the text is "damaged"; with neither row but
  // nodes that differ from the template's it is "format unknown". Both texts take the file name.
  const std::pair<QString, QString> refused[] = {{summaryOnly, damaged}, {hashOnly, damaged}, {badHash, damaged},
                                                 {nodesNoLogin, unknown}, {movedNode, unknown}};
  for (const auto& [f, text] : refused) {
    const QByteArray before = Bytes(f);
    const auto rst = Open(f, "x");
    EXPECT_EQ(rst.Code, 1) << f.toStdString();
    EXPECT_EQ(rst.Msg, Format(text, {f}));
    EXPECT_EQ(Bytes(f), before);
    // SQLite keeps its write-ahead log beside the database under this suffix, so a leftover one
    // would betray a connection opened for work.
    EXPECT_FALSE(QFileInfo::exists(f + "-wal")) << f.toStdString();
  }
  // Making a new notebase writes the UI text into the title of node -1, so the user's own title
  // surviving shows that this step was not reached.
  EXPECT_EQ(Value(nodesNoLogin, "select FC_TITLE from TB_KENNODE where FN_NODEID=-1"), "My welcome");
  EXPECT_EQ(Value(nodesNoLogin, "select count(*) from TB_DBSMRY"), "0");
  // Only the presence of a message is checked for these two, not its wording.
  for (const QString& f : {notADb, Path("Missing.znb")}) {
    const auto rst = Open(f, "x");
    EXPECT_EQ(rst.Code, 1);
    EXPECT_FALSE(rst.Msg.isEmpty());
  }
  // SQLite can create a missing file when it opens one, so a mistyped name must not leave an empty
  // notebase behind.
  EXPECT_FALSE(QFileInfo::exists(Path("Missing.znb")));
  EXPECT_EQ(gNotebaseBM->Docbase(), nullptr);
  EXPECT_EQ(gsvc.MainDB(nullptr, false), nullptr);

  // The dialog may ask again, and a good file opens.
  EXPECT_EQ(Open(NewFile("Good.znb"), "x").Code, 0);
}

TEST_F(NotebaseOpen, OpenDocbasesAreFoundByGuidAndByFile) {
  const QString f = NewFile("Notes.znb");
  ASSERT_EQ(Open(f, "pw").Code, 0);
  ASSERT_EQ(gNotebaseBM->DocbaseCount(), 1);
  // The notebase module is itself the first entry of the list of open docbases.
  EXPECT_EQ(gNotebaseBM->DocbaseAt(0), gNotebaseBM);

  TDocbaseBM* found = nullptr;
  EXPECT_TRUE(gNotebaseBM->FindDocbase(gNotebaseBM->DBGuid(), found, true));
  EXPECT_EQ(found, gNotebaseBM);
  const TGuid other = qvTypes::Create("{99999999-2222-3333-4444-555555555555}");
  // The last argument chooses what a miss does: false returns false and sets the pointer to null,
  // even though it held the notebase a moment ago; true raises the exception with the GUID in its
  // text.
  EXPECT_FALSE(gNotebaseBM->FindDocbase(other, found, false));
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(MessageOf([&] { gNotebaseBM->FindDocbase(other, found, true); }),
            "EVerifyException:Find doc base fail: dbid is {99999999-2222-3333-4444-555555555555}");

  // By file: the same file by another path is found, another letter case is another file.
  ASSERT_TRUE(QFile::link(f, Path("Link.znb")));
  EXPECT_TRUE(gNotebaseBM->FindDocbase(Path("Link.znb"), found));
  // No folder "sub" is made here, so the match depends on the path being tidied as text:
  // "sub/../Notes.znb" becomes "Notes.znb".
  EXPECT_TRUE(gNotebaseBM->FindDocbase(Path("sub/../Notes.znb"), found));
  EXPECT_EQ(found, gNotebaseBM);
  EXPECT_FALSE(gNotebaseBM->FindDocbase(Path("notes.znb"), found));
  EXPECT_EQ(found, nullptr);

  // The service locator's request for a connection.
  EXPECT_EQ(gsvc.GetDocBase(gNotebaseBM->DBGuid()), gNotebaseBM->Docbase());
  EXPECT_EQ(gsvc.GetDocBase(other), nullptr);

  gNotebaseBM->Docbase()->PrepCachedReq("CRN_Test", "select 1");
  TSqlRequest* req = nullptr;
  // Drops the request prepared two lines above, so the lookup after it must miss. An empty name is
  // refused by an assertion instead of being ignored.
  gNotebaseBM->UnprepCachedReq("CRN_Test");
  EXPECT_FALSE(gNotebaseBM->Docbase()->RetrCachedReq("CRN_Test", req));
  EXPECT_THROW(gNotebaseBM->UnprepCachedReq(QString()), EAssertionFailed);
}

TEST_F(NotebaseOpen, ClipboardMonitorRemembersTheCutNode) {
  ASSERT_EQ(Open(NewFile("Notes.znb"), "pw").Code, 0);
  // Puts a node on the clipboard in the application's own format and returns the hash of its
  // identity, the value the monitor is expected to remember. The identity is built from the
  // record, so the database GUID and the node id are set before it is asked for.
  const auto put = [](TNodeCopyMode AMode, std::int32_t ANodeId) {
    TKenNodeCBRec rec;
    rec.Clear();
    rec.OpMode = static_cast<std::uint8_t>(AMode);
    rec.SetDbGuid(gNotebaseBM->DBGuid());
    rec.NodeId = ANodeId;
    rec.SetTitle("Node");
    auto* data = new QMimeData();
    data->setData(TKenNodeCBRec::NodeCBFormat(), rec.ToBytes());
    // The clipboard takes ownership of the data, so it is not deleted here.
    QGuiApplication::clipboard()->setMimeData(data);
    return rec.UniRID().GetHashCode(false);
  };
  // Stands in for the passing of time: runs the delayed messages by hand, then delivers the events
  // they posted. Without the second step a posted message would still be waiting when the test
  // looks.
  const auto tick = [] {
    ASSERT_NE(TDelayedMsgMngr::Instance(), nullptr);
    TDelayedMsgMngr::Instance()->Tick();
    QCoreApplication::sendPostedEvents();
  };

  const std::uint32_t cut = put(ncmCutBranch, 42);
  EXPECT_EQ(gNotebaseBM->CutNodeId(), 0u);  // not before the delay
  tick();
  // 0 stands for "no cut node", so a hash of 0 would make the comparison below pass without
  // proving anything.
  EXPECT_NE(cut, 0u);
  EXPECT_EQ(gNotebaseBM->CutNodeId(), cut);

  // The same node as before, but copied: it is the mode that clears the remembered cut, not a
  // change of node.
  put(ncmCopyBranch, 42);
  tick();
  EXPECT_EQ(gNotebaseBM->CutNodeId(), 0u);

  // Cuts again so that there is something to clear when plain text, which has no node format at
  // all, replaces it.
  put(ncmCutBranch, 43);
  tick();
  EXPECT_NE(gNotebaseBM->CutNodeId(), 0u);
  QGuiApplication::clipboard()->setText("plain text");
  tick();
  EXPECT_EQ(gNotebaseBM->CutNodeId(), 0u);
}

// A notebase in a folder its user may not write: the open says so, it does not call the
// file damaged, and nothing is left beside it.
TEST_F(NotebaseOpen, AFolderWithoutWriteRightsIsReportedAsSuch) {
  tlUnprivileged::TReadOnlyFolder ro;
  const QString f = ro.Folder() + "/Notes.znb";
  tlDocbaseTemplate::WriteTemplate(f);
  // The notebase is made and closed while this process can still write there; the run below then
  // needs just the file's path.
  ASSERT_EQ(Open(f, "pw").Code, 0);
  gNotebaseBM->DisconnectDocbase();
  const QByteArray before = Bytes(f);
  QString out;
  // Runs the test below by name with the path in its environment. A result of 0 means its
  // expectations held; otherwise its output is shown.
  EXPECT_EQ(ro.Run("NotebaseReadOnly.Child", {"TL_RO_NOTEBASE=" + f}, out), 0) << out.toStdString();
  EXPECT_EQ(Bytes(f), before);
  EXPECT_EQ(QDir(ro.Folder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"Notes.znb"});
}

TEST(NotebaseReadOnly, Child) {
  // In an ordinary run of all tests this one has no folder to work on and is skipped before it
  // touches the module or the iteration count.
  if (!tlUnprivileged::EnterChild()) GTEST_SKIP() << "run by AFolderWithoutWriteRightsIsReportedAsSuch";
  const QString f = qEnvironmentVariable("TL_RO_NOTEBASE");
  RecordingPresenter presenter;
  TNotebaseBM::PwdHashIterations() = 1000;
  TNotebaseBM::InitNoteBM(true);
  // The look and the password check read the file; opening it for work needs to write.
  const auto wrong = TOpenForm::Open(f, "not pw");
  // Getting this text and not the one about write rights shows that the password is checked before
  // the file is opened for work.
  EXPECT_EQ(wrong.Msg, "Invalid password! Passwords are case-sensitive.");
  const auto rst = TOpenForm::Open(f, "pw");
  EXPECT_EQ(rst.Code, 1);
  // "... is read-only (" and SQLite's reason.
  const QString readOnly = Format(qvMls::UIText(STR_DocbaseNotWritable), {f, QString()}).chopped(1);
  EXPECT_TRUE(rst.Msg.startsWith(readOnly)) << rst.Msg.toStdString();
  EXPECT_EQ(gsvc.MainDB(nullptr, false), nullptr);
  TNotebaseBM::InitNoteBM(false);
  qvMls::SetMlsInst(nullptr);
}

TEST(NotebaseSettings, LogLevelFromTheIni) {
  // Just the exact texts "1", "2" and "3" choose a level. Everything else falls back to warning,
  // including numbers out of range, an empty text and " 3", which is not trimmed.
  const std::pair<const char*, TqvLogLevel> cases[] = {
      {"1", TqvLogLevel::llError}, {"2", TqvLogLevel::llWarning}, {"3", TqvLogLevel::llInfo},
      {"0", TqvLogLevel::llWarning}, {"4", TqvLogLevel::llWarning}, {"x", TqvLogLevel::llWarning},
      {"", TqvLogLevel::llWarning}, {" 3", TqvLogLevel::llWarning}};
  for (const auto& [text, level] : cases) EXPECT_EQ(TNotebaseBM::LogLevelOf(text), level) << text;

  // The module sets the logger's level from the application ini when it is created.
  const QString ini = TNotebaseBM::AppIniFileName();
  QDir().mkpath(qvAppDir::ProgramFolder());
  QFile f(ini);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("[General]\nLogLevel=3\n");
  // Closing writes out the buffered text, so it has to come before the module is created and reads
  // the ini.
  f.close();
  // Set to a level other than the one in the ini, so that finding info afterwards can only come
  // from the module.
  logger().SetLogLevel(TqvLogLevel::llError);
  TNotebaseBM::InitNoteBM(true);
  EXPECT_EQ(logger().LogLevel(), TqvLogLevel::llInfo);
  // While it lives it is the main module and holds the common resources and the texts.
  ASSERT_NE(gNotebaseBM, nullptr);
  EXPECT_EQ(gsvc.MainBM(false), gNotebaseBM);
  ASSERT_NE(gNotebaseBM->ComResDB(), nullptr);
  EXPECT_EQ(gsvc.ComResDB(false), gNotebaseBM->ComResDB());
  EXPECT_NE(qvMls::MlsInst(), nullptr);
  TNotebaseBM::InitNoteBM(false);
  // Taking the module down also withdraws it from the locator and drops the common resources and
  // the texts, so no one is handed a pointer to something destroyed.
  EXPECT_EQ(gNotebaseBM, nullptr);
  EXPECT_EQ(gsvc.MainBM(false), nullptr);
  EXPECT_EQ(gsvc.ComResDB(false), nullptr);
  EXPECT_EQ(qvMls::MlsInst(), nullptr);
}

TEST(NotebasePassword, StoredFormsAndDamage) {
  const int saved = TNotebaseBM::PwdHashIterations();
  TNotebaseBM::PwdHashIterations() = 1000;
  const QString h = TNotebaseBM::HashPassword("Ünïcode pw");
  // Changed between hashing and checking: if the check used the setting, it would run 2000 rounds
  // against a hash made with 1000 and fail.
  TNotebaseBM::PwdHashIterations() = 2000;
  // The count is read from the stored form, not the setting.
  EXPECT_TRUE(TNotebaseBM::CheckPassword("Ünïcode pw", h));
  EXPECT_FALSE(TNotebaseBM::CheckPassword("Unicode pw", h));
  EXPECT_FALSE(TNotebaseBM::CheckPassword("", h));
  const QStringList parts = h.split('$');
  ASSERT_EQ(parts.size(), 4);
  EXPECT_EQ(QByteArray::fromBase64(parts[2].toLatin1()).size(), 16);
  // 32 bytes is the length of a SHA-256 result; the salt before it has 16.
  EXPECT_EQ(QByteArray::fromBase64(parts[3].toLatin1()).size(), 32);
  // The right password is used throughout, so the stored form alone is to blame. A damaged form
  // raises an exception, whereas a wrong password merely returns false. Among the cases, "AAAA"
  // decodes to 3 bytes instead of 32, and the last has five parts instead of four.
  for (const QString& bad :
       {QString(), QStringLiteral("plain"), QStringLiteral("md5$1000$") + parts[2] + '$' + parts[3],
        QStringLiteral("pbkdf2-sha256$0$") + parts[2] + '$' + parts[3],
        QStringLiteral("pbkdf2-sha256$-5$") + parts[2] + '$' + parts[3],
        QStringLiteral("pbkdf2-sha256$999999999999$") + parts[2] + '$' + parts[3],
        QStringLiteral("pbkdf2-sha256$1000$!!$") + parts[3], QStringLiteral("pbkdf2-sha256$1000$") + parts[2] + "$AAAA",
        h + "$x"})
    EXPECT_THROW(TNotebaseBM::CheckPassword("Ünïcode pw", bad), EVerifyException) << bad.toStdString();
  // The setting is restored by hand, as this test has no fixture to do it.
  TNotebaseBM::PwdHashIterations() = saved;
}

TEST(NotebasePictures, NodeIconsAndSystemIcons) {
  QList<QPixmap> icons;
  TNotebaseBM::RestoreNodeIconList(icons, "ImgLstNode");
  ASSERT_EQ(icons.size(), 97);
  for (const QPixmap& p : icons) EXPECT_EQ(p.size(), QSize(16, 16));
  // The default icons of the node types are drawn, and the cut mark after them.
  for (int i : {0, 1, 2, 3, 4, 5, 9, 27, 28, 71, 76, 85, 86, 87, TNotebaseBM::NodeIconOverlay(TNotebaseBM::kOverlayCut)})
    EXPECT_TRUE(Drawn(icons[i])) << i;
  // Overlay 0 means no overlay, so it gives -1 and not the index of a picture.
  EXPECT_EQ(TNotebaseBM::NodeIconOverlay(0), -1);
  // The small pictures: the commands' and the tab pins at 36 and 37.
  const QList<QPixmap>& small = TNotebaseBM::SmallIcons();
  // 38 pictures have the indexes 0 to 37, so the two pins are the last ones.
  ASSERT_EQ(small.size(), 38);
  for (int i : {TNotebaseBM::kSmallAddNewNode, TNotebaseBM::kSmallOpenNodeDoc, TNotebaseBM::kSmallAddSiblingNode, 36, 37})
    EXPECT_TRUE(Drawn(small[i])) << i;
  EXPECT_THROW(TNotebaseBM::RestoreNodeIconList(icons, "NoSuchStrip"), EVerifyException);
  // A failed load leaves the list empty; the 97 icons from the first call are not kept.
  EXPECT_TRUE(icons.isEmpty());

  TSysImageList sys;
  // Neither the file nor its folder has to exist: the icon is chosen by the extension, without
  // regard to case, and by the flag that says whether it is a folder.
  const int txt = sys.IconIndexOf("/nowhere/a.txt", false);
  EXPECT_EQ(sys.IconIndexOf("/elsewhere/B.TXT", false), txt);
  const int folder = sys.IconIndexOf("/nowhere", true);
  EXPECT_NE(folder, txt);
  EXPECT_EQ(sys.IconIndexOf("/tmp", true), folder);
  const int png = sys.IconIndexOf("picture.png", false);
  EXPECT_NE(png, txt);
  // Five lookups have made three entries, one each for txt, folder and png; the repeated kinds
  // reused the index they already had.
  EXPECT_EQ(sys.Count(), 3);
  for (const QPixmap& p : sys.Images()) EXPECT_EQ(p.size(), QSize(16, 16));
}
