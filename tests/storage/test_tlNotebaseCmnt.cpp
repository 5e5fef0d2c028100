// Comments on nodes, files and folders, and the commented paths that follow files across
// renames: on a notebase opened through the open message, with temporary folders as
// volumes and a fake file-information base that answers look-ups by inode.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryDir>
#include <functional>

#include "FakeFileInfoBase.h"
#include "FakeVolumes.h"
#include "TestUtil.h"
#include "base/qvExc.h"
#include "base/qvMls.h"
#include "base/qvResGuard.h"
#include "bus/qvGenMsg.h"
#include "bus/tlShellIntf.h"
#include "db/qvSQLite3.h"
#include "system/qvCommUtils.h"
#include "tlDocbaseTemplate.h"
#include "tlNotebaseBM.h"
#include "tlSearchIntf.h"
#include "tlUtilBM.h"
#include "values/qvDynVars.h"

namespace {

// The open dialog as the notebase module answers it.
class TOpenForm : public QObject, public IMsgReceiver, public IPrepZnbForm {
 public:
  // Collects each answer, so that Open can tell a single answer from none or several.
  std::vector<int> codes;
  void ProcAM_OpenNbRst(int ARstCode, const QString&) override { codes.push_back(ARstCode); }
  // Unpacks the result code from the posted message and hands it to the interface method, so a
  // direct call and a message both end up in codes. The message text is dropped.
  void OnOpenNbRst(TMessage& AMsg) {
    ProcAM_OpenNbRst(static_cast<int>(TGenMessage::From(AMsg).PVI(QStringLiteral("RstCode"))), {});
  }
  QV_BEGIN_MSG_MAP(IMsgReceiver)
  QV_MSG(AM_OpenNbRst, OnOpenNbRst)
  QV_END_MSG_MAP()
};

// Gives each test a fresh notebase opened with a password, a temporary folder acting as drive C,
// and an index whose knowledge the test sets by hand. A test usually comments a file, changes the
// disk, tells the index through Entry, and then runs the maintenance with Maint or by opening
// again.
class CmntTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedRounds = TNotebaseBM::PwdHashIterations();
    // A low round count keeps the many opens with a password quick. The setting is shared by the
    // whole process, so TearDown restores it.
    TNotebaseBM::PwdHashIterations() = 1000;
    // The utility module starts before the notebase module and is shut down after it in TearDown.
    TUtilBM::InitUtilBM(true);
    TNotebaseBM::InitNoteBM(true);
    vol = dir.filePath(QStringLiteral("c"));
    ASSERT_TRUE(QDir().mkpath(vol));
    vols.Add(vol, u'C', 0x1111);
    file = dir.filePath(QStringLiteral("Notes.znb"));
    tlDocbaseTemplate::WriteTemplate(file);
    ASSERT_EQ(Open(), 0);
    // Translates drive letter C into the GUID of its file-information base, which needs the open
    // notebase. The text form has 36 characters and two braces, hence 38.
    fibGuid = gNotebaseBM->GetDbidByDbid(TVariant(QStringLiteral("C")), ditDbGuid).AsString();
    ASSERT_EQ(fibGuid.size(), 38);
  }
  void TearDown() override {
    // The fixture's members are still alive here, so the folder, volumes and index remain
    // available while the modules shut down.
    TNotebaseBM::InitNoteBM(false);
    TUtilBM::InitUtilBM(false);
    qvMls::SetMlsInst(nullptr);
    TNotebaseBM::PwdHashIterations() = savedRounds;
  }
  // Opens (again) through the open message; the answer's code.
  int Open() {
    // A second open in the same test has to drop the current connection first. Any request or
    // pointer taken from the old nb is invalid afterwards.
    if (gNotebaseBM->Docbase()) gNotebaseBM->DisconnectDocbase();
    TOpenForm form;
    TGenMessage m;
    m.Init(AM_ReqOpenNoteBase,
           {QStringLiteral("DataFile"), QStringLiteral("Cipwd"), QStringLiteral("OpenForm")},
           {file, QStringLiteral("pw"), TVarRec(TVariant::Object(&form))}, GENMSG_FLAG_DONATE);
    m.DeliverGenMsg(gNotebaseBM, true /*post*/);
    // The request was posted, not run, and form is a local object, so the queue must be worked off
    // before this method returns. The second pass takes whatever is still queued after the first,
    // such as an answer posted late.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents();
    // Each open makes a new connection, so the pointer is fetched again.
    nb = gNotebaseBM->Docbase();
    // Gives -1 when there was no answer or more than one, so a test expecting 0 also fails on a
    // doubled answer.
    return form.codes.size() == 1 ? form.codes.front() : -1;
  }
  // The maintenance in a transaction of its own, as the comments list runs it.
  void Maint() {
    // MaintCmntPath raises an assertion without a transaction. The state found here is handed back
    // to SafeCommitTx, so that it can tell whether the transaction was begun here.
    const bool was = gNotebaseBM->SafeStartTx();
    gNotebaseBM->MaintCmntPath();
    gNotebaseBM->SafeCommitTx(was);
  }
  QString Path(const QString& ARel) { return QDir(vol).filePath(ARel); }
  QString WriteFile(const QString& ARel) {
    const QString p = Path(ARel);
    QDir().mkpath(QFileInfo(p).path());
    QFile f(p);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
    return p;
  }
  // A rename within the temporary folder keeps the inode, which is what lets a comment follow its
  // file. QFile::rename refuses an existing target, so a test must remove that first.
  void Move(const QString& AFrom, const QString& ATo) {
    QDir().mkpath(QFileInfo(Path(ATo)).path());
    ASSERT_TRUE(QFile::rename(Path(AFrom), Path(ATo)));
  }
  // A full entry of the file (base GUID and inode) that the index knows.
  TUniRowId Entry(const QString& APath, bool AWithPath = false) {
    // Reads the inode from the disk, so the file must exist at this path already. Registering it
    // replaces the path the index knew for that inode; calling this after Move is how a test tells
    // the index about a rename.
    const std::uint64_t ino = TCU::GetFileRefNo(APath);
    EXPECT_NE(ino, 0u) << APath.toStdString();
    fib.known[ino] = APath;
    // Without a path the entry is just base GUID and inode, and the path has to come from the
    // index. With AWithPath the caller states where it met the file.
    return TUniRowId::ValueOf(fibGuid, static_cast<std::int64_t>(ino), AWithPath ? APath : QString());
  }
  // The label matters: a comment with neither label nor postil counts as empty, and the next
  // maintenance would delete it along with its path.
  std::int64_t Commented(const QString& APath, const QString& ALabels = QStringLiteral(";1;")) {
    const std::int64_t id = gNotebaseBM->PrepCmntRecForOwner(ntFile, Entry(APath), true);
    nb->Execute2(QStringLiteral("update TB_COMMENT set FC_LABEL=? where FN_CMNTID=?"), {}, {ALabels, id});
    return id;
  }
  QString Value(const QString& ASql, const TVarRecs& AArgs = {}) {
    return nb->QueryValue(ASql, {}, true, AArgs).AsString();
  }
  int Count(const QString& ATable) { return Value(QStringLiteral("select count(*) from ") + ATable).toInt(); }
  // "path|name|reference rows" of the comment.
  QString State(std::int64_t ACmntId) {
    // A comment points to its path row through FN_ROWID. The inner join gives no row once either
    // is deleted, so an empty result means that the comment or its path is gone.
    return Value(
        QStringLiteral("select p.FC_PATH || '|' || c.FC_NAME || '|' || "
                       "(select count(*) from TB_PATHREFNO r where r.FN_PATHID=p.FN_PATHID) "
                       "from TB_COMMENT c join TB_CMNTPATH p on p.FN_PATHID=c.FN_ROWID where c.FN_CMNTID=?"),
        {ACmntId});
  }

  QTemporaryDir dir;
  FakeVolumes vols;
  TFakeFib fib;
  // Borrowed from gNotebaseBM and replaced by every Open; never deleted here.
  TSqlDatabase* nb = nullptr;
  QString vol;
  QString file;
  QString fibGuid;
  int savedRounds = 0;
};

TEST_F(CmntTest, FilesFoldersAnchorsAndNodesFindOrMakeTheirComment) {
  const QString a = WriteFile(QStringLiteral("docs/a.txt"));
  const TUniRowId e = Entry(a);
  const std::int64_t id = gNotebaseBM->PrepCmntRecForOwner(ntFile, e, true);
  ASSERT_GT(id, 0);
  const QString pathId = Value(QStringLiteral("select FN_PATHID from TB_CMNTPATH"));
  // A file is stored as kind 33, with its drive letter and the GUID of the base it was first seen
  // in.
  EXPECT_EQ(Value(QStringLiteral(
                "select FC_PATH||'|'||FN_NODETYPE||'|'||FC_DRVLET||'|'||FG_INITDBID from TB_CMNTPATH")),
            QStringLiteral("%1|33|C|%2").arg(a, fibGuid));
  // The reference row ties the path to base GUID and inode. It is kept apart from the path, so it
  // can be dropped or renewed while path and comment stay.
  EXPECT_EQ(Value(QStringLiteral("select FN_PATHID||'|'||FG_DBID||'|'||FN_REFNO as V from TB_PATHREFNO")),
            QStringLiteral("%1|%2|%3").arg(pathId, fibGuid).arg(e.RowId));
  EXPECT_EQ(
      Value(QStringLiteral("select FG_DBGUID||'|'||FN_ROWID||'|'||FN_TYPE||'|'||FC_NAME from TB_COMMENT")),
      QStringLiteral("%1|%2|33|a.txt").arg(qvTypes::ToString(DBID_CmntPath), pathId));

  // The same file again, by entry or by path alone (completed from the disk): the same
  // comment, nothing new.
  EXPECT_EQ(gNotebaseBM->PrepCmntRecForOwner(ntFile, e, true), id);
  EXPECT_EQ(gNotebaseBM->PrepCmntRecForOwner(ntFile, TUniRowId::ValueOf(TGuid(), 0, a), true), id);
  EXPECT_EQ(QStringLiteral("%1 %2 %3")
                .arg(Count(QStringLiteral("TB_CMNTPATH")))
                .arg(Count(QStringLiteral("TB_PATHREFNO")))
                .arg(Count(QStringLiteral("TB_COMMENT"))),
            QStringLiteral("1 1 1"));
  // The way back: from the path row to the full entry, with base GUID, inode and path.
  EXPECT_EQ(gNotebaseBM->CmntPathToFileEntry(TUniRowId::ValueOf(DBID_CmntPath, pathId.toLongLong())),
            TUniRowId::ValueOf(fibGuid, e.RowId, a));

  // A folder anchor: its folder from the node's extra data; a folder path of kind 34.
  const QString folder = Path(QStringLiteral("docs"));
  const TRowId anchor = gNotebaseBM->NewKenNode(0, QStringLiteral("Docs"), 100, ntFolderAnch, {});
  nb->Execute2(QStringLiteral("update TB_KENNODE set FC_XDATA=? where FN_NODEID=?"), {},
               {QStringLiteral("|AnchFolder=%1|").arg(folder), static_cast<std::int64_t>(anchor)});
  const TUniRowId anchorUri = TUniRowId::ValueOf(nb->DbGuidStr(), anchor);
  const std::int64_t folderId = gNotebaseBM->PrepCmntRecForOwner(ntFolderAnch, anchorUri, true);
  // The comment belongs to the folder and not to the anchor node, which is why the query below
  // finds a path row of kind 34 behind it.
  EXPECT_NE(folderId, id);
  EXPECT_EQ(
      Value(QStringLiteral(
                "select p.FN_NODETYPE||'|'||p.FC_PATH||'|'||c.FN_TYPE||'|'||c.FC_NAME as V from TB_COMMENT c "
                "join TB_CMNTPATH p on p.FN_PATHID=c.FN_ROWID where c.FN_CMNTID=?"),
            {folderId}),
      QStringLiteral("34|%1|34|docs").arg(folder));
  // The folder's entry finds the anchor's comment.
  EXPECT_EQ(gNotebaseBM->PrepCmntRecForOwner(ntFolder, Entry(folder), false), folderId);

  // A node is its own owner, named by its title.
  const TRowId node = gNotebaseBM->NewKenNode(0, QStringLiteral("Plans"), 100, ntDocRvf, {});
  const TUniRowId nodeUri = TUniRowId::ValueOf(nb->DbGuidStr(), node, QStringLiteral("Plans"));
  // QueryComment returns a bare pointer and is given this guard, so the guard is declared first
  // and outlives the request used at the end.
  TqvGuard guard;
  const int comments = Count(QStringLiteral("TB_COMMENT"));
  EXPECT_EQ(gNotebaseBM->QueryComment(ntDocRvf, nodeUri, guard), nullptr);
  EXPECT_EQ(gNotebaseBM->PrepCmntRecForOwner(ntDocRvf, nodeUri, false), 0);
  EXPECT_EQ(Count(QStringLiteral("TB_COMMENT")), comments) << "nothing made without the create flag";
  const std::int64_t nodeCmnt = gNotebaseBM->PrepCmntRecForOwner(ntDocRvf, nodeUri, true);
  EXPECT_EQ(Value(QStringLiteral("select FN_TYPE||'|'||FC_NAME as V from TB_COMMENT where FN_CMNTID=?"),
                  {nodeCmnt}),
            QStringLiteral("1|Plans"));
  TSqlRequest* c = gNotebaseBM->QueryComment(ntFile, e, guard);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->FVI(QStringLiteral("FN_CMNTID")), id);
}

TEST_F(CmntTest, NothingIsMadeWithoutTheFlagAndWrongOwnersAreRefused) {
  const QString b = WriteFile(QStringLiteral("b.txt"));
  TqvGuard guard;
  EXPECT_EQ(gNotebaseBM->QueryComment(ntFile, Entry(b), guard), nullptr);
  EXPECT_EQ(gNotebaseBM->PrepCmntRecForOwner(ntFile, Entry(b), false), 0);
  // An anchor whose path is not a full path has no comment (logged).
  EXPECT_EQ(
      gNotebaseBM->PrepCmntRecForOwner(ntFileAnch, TUniRowId::ValueOf(nb->DbGuidStr(), 5, "rel/b.txt"), true),
      0);
  // The sum is zero only if both tables are empty, so the refused anchor has not left a path row
  // without a comment either.
  EXPECT_EQ(Count(QStringLiteral("TB_CMNTPATH")) + Count(QStringLiteral("TB_COMMENT")), 0);

  // A base of this computer whose letter is not a letter.
  const QString odd = QStringLiteral("{0D0D0D0D-1111-2222-3333-444444444444}");
  // The title of a base's node serves as its drive letter. With '1' there, looking up a file
  // through this GUID fails with "Invalid Drive Letter: 1".
  nb->Execute2(
      QStringLiteral("insert into TB_KENNODE (FN_PNODEID, FC_TITLE, FN_ATTRIBX, FC_SOURCE, FG_ORIGBASE, "
                     "FN_NODEDATA, FD_ENROLLDATE) values (-92, '1', 17, ?, ?, 77, '2026-01-01 00:00:00')"),
      {}, {TUtilBM::CompGuidStr(), odd});
  // Each call must fail with a message containing the given text. The maintenance is called
  // directly here, without the transaction that Maint would start.
  const struct {
    std::function<void()> Call;
    const char* Message;
  } cases[] = {
      {[&] { gNotebaseBM->PrepCmntRecForOwner(ntKenLabel, TUniRowId::ValueOf(nb->DbGuidStr(), 1), true); },
       "AOwnerType is \""},
      {[&] { gNotebaseBM->GetFileNameByUri(ntKenLabel, TUniRowId::ValueOf(nb->DbGuidStr(), 1), TVariant()); },
       "ANodeType = "},
      {[&] { gNotebaseBM->PrepCmntRecForOwner(ntFile, TUniRowId(), true); }, "AOwnerUri is nil"},
      {[&] { gNotebaseBM->GetFileNameByUri(ntFile, TUniRowId::ValueOf(odd, 5), TVariant()); },
       "Invalid Drive Letter: 1"},
      {[&] { gNotebaseBM->MaintCmntPath(); }, "Assertion failure"},
  };
  for (const auto& c : cases) EXPECT_TRUE(MessageOf(c.Call).contains(c.Message)) << c.Message;
}

TEST_F(CmntTest, PathsAreComparedExactlyAndACaseTwinIsRefused) {
  // Needs a file system that tells letter case apart; elsewhere both names would be one file with
  // one inode.
  const QString upper = WriteFile(QStringLiteral("Notes.txt"));
  const QString lower = WriteFile(QStringLiteral("notes.txt"));
  const std::int64_t id = Commented(upper);
  // The other file is not the commented one...
  EXPECT_EQ(gNotebaseBM->PrepCmntRecForOwner(ntFile, Entry(lower, true), false), 0);
  // ...and cannot have a comment beside it while the stored index ignores case.
  EXPECT_EQ(MessageOf([&] { gNotebaseBM->PrepCmntRecForOwner(ntFile, Entry(lower, true), true); }),
            QStringLiteral(
                "EVerifyException:%1 cannot have a comment of its own: the commented path %2 differs from "
                "it only in letter case.")
                .arg(lower, upper));
  // The refusal has changed nothing: the first file still finds its own comment.
  EXPECT_EQ(gNotebaseBM->PrepCmntRecForOwner(ntFile, Entry(upper, true), false), id);
}

// A file met again under another path takes its comment along when it was renamed or
// moved; with both the name and the folder changed its inode counts as reused.
TEST_F(CmntTest, AnEntryFollowsItsRenamedFileButNotAReusedInode) {
  const std::int64_t moved = Commented(WriteFile(QStringLiteral("a/m.txt")));
  const std::int64_t reused = Commented(WriteFile(QStringLiteral("a/r.txt")));
  // The first file changes only its folder, the second its folder and its name. Both keep their
  // inodes, so the names alone decide the outcome.
  Move(QStringLiteral("a/m.txt"), QStringLiteral("b/m.txt"));
  Move(QStringLiteral("a/r.txt"), QStringLiteral("b/s.txt"));

  EXPECT_EQ(gNotebaseBM->PrepCmntRecForOwner(ntFile, Entry(Path(QStringLiteral("b/m.txt")), true), true),
            moved);
  // The lookup itself has rewritten the stored path and kept the single reference row, without any
  // maintenance run.
  EXPECT_EQ(State(moved), Path(QStringLiteral("b/m.txt")) + QStringLiteral("|m.txt|1"));

  const TUniRowId s = Entry(Path(QStringLiteral("b/s.txt")), true);
  EXPECT_EQ(gNotebaseBM->PrepCmntRecForOwner(ntFile, s, false), 0) << "not followed, nothing made";
  const std::int64_t fresh = gNotebaseBM->PrepCmntRecForOwner(ntFile, s, true);
  EXPECT_NE(fresh, reused);
  // The new comment has taken over the inode, so the old one keeps its path and name but has 0
  // reference rows left.
  EXPECT_EQ(State(reused), Path(QStringLiteral("a/r.txt")) + QStringLiteral("|r.txt|0"));
  EXPECT_EQ(State(fresh), Path(QStringLiteral("b/s.txt")) + QStringLiteral("|s.txt|1"));
}

TEST_F(CmntTest, MaintenanceFollowsRenamesAndMovesOnly) {
  const struct {
    const char* From;
    const char* To;
    bool Followed;
  } cases[] = {
      {"x/one.txt", "x/two.txt", true},      // renamed
      {"x/three.txt", "y/three.txt", true},  // moved
      {"x/four.txt", "y/five.txt", false},   // both: another file took the inode
  };
  std::vector<std::int64_t> ids;
  // All comments are made before the first move, so the stored paths are the old ones when the
  // maintenance runs.
  for (const auto& c : cases) ids.push_back(Commented(WriteFile(QString::fromLatin1(c.From))));
  for (const auto& c : cases) {
    Move(QString::fromLatin1(c.From), QString::fromLatin1(c.To));
    Entry(Path(QString::fromLatin1(c.To)));  // the index knows the inode at its new path
  }
  ASSERT_EQ(Open(), 0);  // the open runs the maintenance
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const QString to = QString::fromLatin1(cases[i].To);
    const QString from = QString::fromLatin1(cases[i].From);
    EXPECT_EQ(State(ids[i]), cases[i].Followed
                                 ? Path(to) + u'|' + QFileInfo(to).fileName() + QStringLiteral("|1")
                                 : Path(from) + u'|' + QFileInfo(from).fileName() + QStringLiteral("|0"))
        << cases[i].From;
  }
}

TEST_F(CmntTest, MaintenanceKeepsWhatItCannotBeSureOf) {
  const std::int64_t gone = Commented(WriteFile(QStringLiteral("gone.txt")));
  ASSERT_TRUE(QFile::remove(Path(QStringLiteral("gone.txt"))));
  // The index no longer knows the inode. Whether that proves the file is gone depends on
  // fib.current, which the two runs below set differently.
  fib.known.clear();
  const QString goneState = Path(QStringLiteral("gone.txt")) + QStringLiteral("|gone.txt|");

  // An index that cannot tell leaves the reference; one that is sure drops only it.
  fib.current = false;
  Maint();
  EXPECT_EQ(State(gone), goneState + u'1');
  fib.current = true;
  Maint();
  EXPECT_EQ(State(gone), goneState + u'0') << "path and comment wait for the file";

  // A volume absent or excluded keeps its reference rows.
  const QString d = dir.filePath(QStringLiteral("d"));
  ASSERT_TRUE(QDir().mkpath(d));
  vols.Add(d, u'D', 0x2222);
  // Opened again after the volume was added, so that the notebase takes drive D into account
  // before a file on it is commented.
  ASSERT_EQ(Open(), 0);
  const QString dFile = d + QStringLiteral("/e.txt");
  {
    QFile f(dFile);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  // Null GUID and inode 0: the entry is completed from the path, which works because the file is
  // on the disk at this moment.
  const std::int64_t onD =
      gNotebaseBM->PrepCmntRecForOwner(ntFile, TUniRowId::ValueOf(TGuid(), 0, dFile), true);
  // Made without Commented, so it needs a label of its own to survive the maintenance as a
  // non-empty comment.
  nb->Execute2(QStringLiteral("update TB_COMMENT set FC_LABEL=';1;' where FN_CMNTID=?"), {}, {onD});
  EXPECT_EQ(State(onD), dFile + QStringLiteral("|e.txt|1"));
  ASSERT_TRUE(QFile::remove(dFile));
  // Absent (a handle cached while it was there says nothing), then excluded.
  ASSERT_GE(TUtilBM::Instance()->GetVolHandle(u'D'), 0);
  // Kept so that the same volume can return later; the second check needs it present but excluded.
  const TVolumeInfo dVol = vols.volumes.back();
  vols.volumes.pop_back();
  Maint();
  EXPECT_EQ(State(onD), dFile + QStringLiteral("|e.txt|1")) << "absent";
  vols.volumes.push_back(dVol);
  // Names C alone, which leaves D out although it is present. The open that follows runs the
  // maintenance under this setting.
  gNotebaseBM->AxIncDrivers(QStringLiteral("C"));
  ASSERT_EQ(Open(), 0);
  EXPECT_EQ(State(onD), dFile + QStringLiteral("|e.txt|1")) << "excluded";

  // An existing path takes its current inode (a file saved by replacing it).
  const QString kept = WriteFile(QStringLiteral("kept.txt"));
  const std::int64_t keptId = Commented(kept);
  // Makes the stored inode wrong while the file stays at its path. The maintenance must then trust
  // the path and write the file's real inode.
  nb->Execute2(QStringLiteral("update TB_PATHREFNO set FN_REFNO=FN_REFNO+100000 where FN_PATHID="
                              "(select FN_ROWID from TB_COMMENT where FN_CMNTID=?)"),
               {}, {keptId});
  Maint();
  EXPECT_EQ(Value(QStringLiteral(
                      "select r.FN_REFNO from TB_PATHREFNO r join TB_COMMENT c on c.FN_ROWID=r.FN_PATHID "
                      "where c.FN_CMNTID=?"),
                  {keptId}),
            QString::number(TCU::GetFileRefNo(kept)));
}

TEST_F(CmntTest, EmptyCommentsGoWithTheirPaths) {
  // Stores extra data as a new blob and returns its row id for use as a postil. The id must be
  // asked for straight after the insert, because the next insert on this connection would change
  // it.
  const auto blob = [&](const char* AXData) {
    nb->Execute2(QStringLiteral("insert into TB_BLOB (FG_BLOBGID, FC_XDATA) values (?, ?)"), {},
                 {qvTypes::ToString(qvTypes::NewGuid()), QString::fromLatin1(AXData)});
    return nb->QueryValue(QStringLiteral("select last_insert_rowid()")).AsInt64();
  };
  // NULL, an empty text and a lone ";" all mean no label. A postil marked BlankDoc=True counts as
  // empty too, while one with a remark keeps the comment.
  const struct {
    const char* Labels;  // null: NULL
    const char* Postil;  // null: none; else the postil's extra data
    bool Removed;
  } cases[] = {
      {nullptr, nullptr, true},
      {"", nullptr, true},
      {";", nullptr, true},
      {";7;", nullptr, false},
      {nullptr, "|BlankDoc=True|", true},
      {nullptr, "|Remark=x|", false},
  };
  std::vector<std::int64_t> ids;
  int n = 0;
  for (const auto& c : cases) {
    const std::int64_t id = Commented(WriteFile(QStringLiteral("e%1.txt").arg(n++)));
    // Replaces the ";1;" label that Commented has just set, which would otherwise keep every one
    // of these comments.
    nb->Execute2(QStringLiteral("update TB_COMMENT set FC_LABEL=?, FN_POSTIL=? where FN_CMNTID=?"), {},
                 {c.Labels ? TVariant(QString::fromLatin1(c.Labels)) : TVariant::Null(),
                  c.Postil ? TVariant(blob(c.Postil)) : TVariant::Null(), id});
    ids.push_back(id);
  }
  Maint();
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(State(ids[i]).isEmpty(), cases[i].Removed) << i;
  // Four of the six cases are removed; the ones with label 7 and with the remark remain, each with
  // one path and one reference row.
  EXPECT_EQ(Count(QStringLiteral("TB_CMNTPATH")), 2);
  EXPECT_EQ(Count(QStringLiteral("TB_PATHREFNO")), 2) << "the reference rows went with their paths";
}

// A file moved onto another commented path: both rows are refused by the unique indexes;
// each is rolled back alone, and the open goes on with the rest.
TEST_F(CmntTest, AFailingRowIsSkippedAndTheOpenGoesOn) {
  const std::int64_t x = Commented(WriteFile(QStringLiteral("x/f.txt")));
  const std::int64_t y = Commented(WriteFile(QStringLiteral("y/f.txt")));
  const std::int64_t z = Commented(WriteFile(QStringLiteral("z/old.txt")));
  // Clears the target so that the rename succeeds. Afterwards y/f.txt exists with the inode of
  // x/f.txt, so x's row wants a path that y's row holds, and y's row wants an inode that x's
  // reference holds.
  ASSERT_TRUE(QFile::remove(Path(QStringLiteral("y/f.txt"))));
  Move(QStringLiteral("x/f.txt"), QStringLiteral("y/f.txt"));
  Entry(Path(QStringLiteral("y/f.txt")));
  // An ordinary rename that must still be followed, showing that the failures on the other two
  // rows do not stop the run.
  Move(QStringLiteral("z/old.txt"), QStringLiteral("z/new.txt"));
  Entry(Path(QStringLiteral("z/new.txt")));

  ASSERT_EQ(Open(), 0);
  // Both refused rows are exactly as before, each with its old path and one reference, so no
  // half-done update was left behind.
  EXPECT_EQ(State(x), Path(QStringLiteral("x/f.txt")) + QStringLiteral("|f.txt|1"));
  EXPECT_EQ(State(y), Path(QStringLiteral("y/f.txt")) + QStringLiteral("|f.txt|1"));
  EXPECT_EQ(State(z), Path(QStringLiteral("z/new.txt")) + QStringLiteral("|new.txt|1"));
  // Rolling back single rows must not leave the surrounding transaction open after the notebase
  // has been opened.
  EXPECT_FALSE(nb->TransactionActive());
}

}  // namespace
