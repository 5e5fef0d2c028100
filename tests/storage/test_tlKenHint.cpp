// Node hints and background-command result records on a template notebase, with
// temporary folders as volumes and a fake file-information base.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>
#include <sys/stat.h>

#include "TestDocbaseBM.h"
#include "FakeFileInfoBase.h"
#include "FakeVolumes.h"
#include "TestUtil.h"
#include "base/qvExc.h"
#include "base/qvMls.h"
#include "db/qvSQLite3.h"
#include "system/qvCommUtils.h"
#include "tlDocbaseTemplate.h"
#include "tlKenHint.h"
#include "tlNotebaseBM.h"
#include "tlSearchIntf.h"
#include "tlUtilBM.h"
#include "ui/qvTreeModel.h"
#include "values/qvDynVars.h"
#include "values/qvUniStr.h"

namespace {

// Used both to open the notebase and to build node ids, so that the ids made by Node point into
// this very database.
const QString kNoteGuid = QStringLiteral("{11111111-2222-3333-4444-555555555555}");

// Each test gets its own notebase, a folder acting as volume C, and an index of inodes that it
// fills itself. The folder is declared first and so removed last.
class KenHintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The utility object is set up before the notebase object, and TearDown releases them in the
    // opposite order.
    TUtilBM::InitUtilBM(true);
    TNotebaseBM::InitNoteBM(true);
    OpenTemplateNotebase(*gNotebaseBM, dir.filePath("Notes.znb"), kNoteGuid, kNoteGuid);
    nb = gNotebaseBM->Docbase();
    TUtilBM::CompId();
    vol = dir.filePath("c");
    ASSERT_TRUE(QDir().mkpath(vol));
    // From here on, paths below this folder count as lying on drive C.
    vols.Add(vol, u'C', 0x1111);
    const bool was = gNotebaseBM->SafeStartTx();
    // The volume must be registered first: the sync enters it in the notebase, and only then can
    // its letter be turned into a database GUID.
    gNotebaseBM->SyncFibList();
    gNotebaseBM->SafeCommitTx(was);
    fibGuid = gNotebaseBM->GetDbidByDbid(TVariant(QStringLiteral("C")), ditDbGuid).AsString();
    // A GUID string is 36 characters plus two braces; any other length means that the drive was
    // not found.
    ASSERT_EQ(fibGuid.size(), 38);
    // The hint cache outlives a single test and goes by identity, and row ids repeat in each new
    // notebase, so an old entry could answer for a new node.
    tlKenHint::ClearHintCache();
  }
  void TearDown() override {
    tlKenHint::ClearHintCache();
    TNotebaseBM::InitNoteBM(false);
    TUtilBM::InitUtilBM(false);
    qvMls::SetMlsInst(nullptr);
  }
  // ASet is the set list of an SQL update with question marks, and AArgs holds their values in the
  // same order. The node id is appended last because the where clause comes after them.
  TUniRowId Node(const QString& ATitle, const QString& ASet = {}, const TVarRecs& AArgs = {}) {
    const TRowId id = gNotebaseBM->NewKenNode(0, ATitle, 100, ntDocRvf, {});
    if (!ASet.isEmpty()) {
      TVarRecs args = AArgs;
      args.push_back(static_cast<std::int64_t>(id));
      nb->Execute2(QStringLiteral("update TB_KENNODE set %1 where FN_NODEID=?").arg(ASet), {}, args);
    }
    return TUniRowId::ValueOf(qvTypes::Create(kNoteGuid), id, ATitle);
  }
  // Reports the latest insert on this connection, so it must be asked before another row is
  // inserted.
  std::int64_t LastId() { return nb->QueryValue(QStringLiteral("select last_insert_rowid()")).AsInt64(); }
  std::int64_t Blob(const QString& AXData) {
    // Empty data is stored as NULL, not as an empty string.
    nb->Execute2(QStringLiteral("insert into TB_BLOB (FG_BLOBGID, FC_XDATA) values (?, ?)"), {},
                 {qvTypes::ToString(qvTypes::NewGuid()), AXData.isEmpty() ? TVariant::Null() : TVariant(AXData)});
    return LastId();
  }
  std::int64_t Label(const QString& ACaption) {
    nb->Execute2(QStringLiteral("insert into TB_KENLABEL (FN_PRTID, FN_TYPE, FC_CAPTION) values (-1, 35, ?)"), {},
                 {ACaption});
    return LastId();
  }
  // ALabels holds label ids with a semicolon before and after each, as in ";5;", and the owner is
  // given by database GUID plus row id.
  void Comment(const TUniRowId& AOwner, int AType, const QString& ALabels, const TVariant& APostil = TVariant::Null()) {
    nb->Execute2(QStringLiteral("insert into TB_COMMENT (FG_DBGUID, FN_ROWID, FN_TYPE, FC_LABEL, FN_POSTIL) "
                                "values (?, ?, ?, ?, ?)"),
                 {}, {AOwner.DbidStr(), AOwner.RowId, AType, ALabels, APostil});
  }
  // Callers pass 33 for a file and 34 for a folder; the drive letter always matches the fixture's
  // volume.
  std::int64_t CmntPath(const QString& APath, int AKind) {
    nb->Execute2(QStringLiteral("insert into TB_CMNTPATH (FC_PATH, FN_NODETYPE, FC_DRVLET) values (?, ?, 'C')"), {},
                 {APath, AKind});
    return LastId();
  }
  // The file is closed on return, so size and inode can be read at once.
  QString WriteFile(const QString& AName, int ASize) {
    const QString p = QDir(vol).filePath(AName);
    QFile f(p);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(ASize, 'x'));
    return p;
  }
  // Enters the file's real inode in the fake index and uses the same number as row id. A test can
  // later change the path under that inode to imitate a move or an index that is out of date.
  TUniRowId Entry(const QString& APath) {
    const std::uint64_t ino = TCU::GetFileRefNo(APath);
    fib.known[ino] = APath;
    return TUniRowId::ValueOf(fibGuid, static_cast<std::int64_t>(ino));
  }

  QTemporaryDir dir;
  FakeVolumes vols;
  TFakeFib fib;
  // Borrowed from gNotebaseBM and not valid after TearDown.
  TSqlDatabase* nb = nullptr;
  QString vol;
  QString fibGuid;
};

const QString kNL = QStringLiteral("\r\n");

TEST_F(KenHintTest, HintsByNodeKind) {
  const std::int64_t digest = Blob({});
  const std::int64_t postil = Blob({});
  const std::int64_t lbl = Label(QStringLiteral("Red"));
  const TUniRowId full = Node(QStringLiteral("Report"),
                              QStringLiteral("FC_SOURCE=?, FC_AUTHOR=?, FN_DIGEST=?, FC_USERFIELD3=?"),
                              {QStringLiteral("web"), QStringLiteral("Ann"), digest, QStringLiteral("u3")});
  // The attachment is tied to the node through FN_INT1, with 10 in FN_BDT as its type.
  nb->Execute2(QStringLiteral("insert into TB_BLOB (FG_BLOBGID, FN_BDT, FN_INT1, FC_ORIGNAME) values (?, 10, ?, 'a.txt')"),
               {}, {qvTypes::ToString(qvTypes::NewGuid()), full.RowId});
  Comment(full, 1, QStringLiteral(";%1;").arg(lbl), postil);
  const QString hint = tlKenHint::GetHint(ntDocRvf, full);
  const QStringList lines = hint.split(kNL);
  // Stops here on a short hint, since the lines below are read by index.
  ASSERT_GE(lines.size(), 4) << hint.toStdString();
  EXPECT_EQ(lines[0], QStringLiteral("Title: Report"));
  EXPECT_EQ(lines[1], QStringLiteral("Source: web"));
  EXPECT_EQ(lines[2], QStringLiteral("Author: Ann"));
  EXPECT_TRUE(lines[3].startsWith(QStringLiteral("Update Date: "))) << hint.toStdString();
  EXPECT_EQ(lines.last(), QStringLiteral("Also Has: Digest, Custom Field, Attachment, Label, Postil"));
  // The five extras set bits 1 to 5 and leave bit 0 clear. The folder further down, which has only
  // a label, gives bit 4 alone.
  EXPECT_EQ(tlKenHint::GetSmpHint(ntDocRvf, full), 0b111110u);

  // Title only (the triggers always stamp the update date): no "Also Has" line.
  const TUniRowId bare = Node(QStringLiteral("Plain"));
  const QStringList bareLines = tlKenHint::GetHint(ntDocRvf, bare).split(kNL);
  ASSERT_EQ(bareLines.size(), 2);
  EXPECT_EQ(bareLines[0], QStringLiteral("Title: Plain"));
  EXPECT_TRUE(bareLines[1].startsWith(QStringLiteral("Update Date: 20")));
  // "Update Date: " has 13 characters and the date with minutes has 16.
  EXPECT_EQ(bareLines[1].size(), 13 + 16) << "yyyy-mm-dd hh:nn";
  EXPECT_EQ(tlKenHint::GetSmpHint(ntDocRvf, bare), 0u);

  // A commented folder: title and folder, no size, no date.
  const QString folder = QDir(vol).filePath(QStringLiteral("docs"));
  ASSERT_TRUE(QDir().mkpath(folder));
  const std::int64_t pathId = CmntPath(folder, 34);
  const TUniRowId cp = TUniRowId::ValueOf(DBID_CmntPath, pathId, folder);
  Comment(cp, 34, QStringLiteral(";%1;").arg(lbl));
  // The length of the temporary path differs between machines, so the expected text is shortened
  // to 32 characters by the same function as the hint.
  EXPECT_EQ(tlKenHint::GetHint(ntCmntFolder, cp),
            QStringLiteral("Title: docs") + kNL + QStringLiteral("Folder Name: ") + TSH::ExtLeft(vol, 32, true) + kNL +
                QStringLiteral("Also Has: Label"));
  EXPECT_EQ(tlKenHint::GetSmpHint(ntCmntFolder, cp), 0b10000u);

  // A file entry: size and date.
  const QString f = WriteFile(QStringLiteral("a.bin"), 2048);
  const QString fh = tlKenHint::GetHint(ntFile, Entry(f));
  EXPECT_TRUE(fh.contains(QStringLiteral("Title: a.bin"))) << fh.toStdString();
  // 2048 bytes divided by 1024 give 2.00KB.
  EXPECT_TRUE(fh.contains(QStringLiteral("File Size: 2.00KB"))) << fh.toStdString();
  EXPECT_TRUE(fh.contains(QStringLiteral("Update Date: "))) << fh.toStdString();

  // A kind without a hint raises and does not give an empty text.
  EXPECT_THROW(tlKenHint::GetHint(ntKenLabel, TUniRowId::ValueOf(DBID_ResultGroup, 1)), Exception);
}

TEST_F(KenHintTest, CutBlankDigestDeletedLabelAndCache) {
  // 40 characters exceed the limit of 32, so 29 are kept and three dots added.
  const QString title40 = QString(40, u'T');
  // The BlankDoc mark makes a digest count as absent although the node points to a blob.
  const std::int64_t blank = Blob(QStringLiteral("|BlankDoc=True|"));
  const TUniRowId n = Node(title40, QStringLiteral("FN_DIGEST=?"), {blank});
  Comment(n, 1, QStringLiteral(";9999;"));  // a label that no longer exists
  const QString hint = tlKenHint::GetHint(ntDocRvf, n);
  EXPECT_TRUE(hint.startsWith(QStringLiteral("Title: ") + QString(29, u'T') + QStringLiteral("...") + kNL))
      << hint.toStdString();
  EXPECT_FALSE(hint.contains(QStringLiteral("Digest")));
  EXPECT_EQ(tlKenHint::GetSmpHint(ntDocRvf, n), 0u) << "blank digest and a deleted label count in no bit";

  // The cache answers for the same identity until another one is asked.
  nb->Execute2(QStringLiteral("update TB_KENNODE set FC_TITLE='New' where FN_NODEID=?"), {}, {n.RowId});
  // Only database and row id make up the identity, so a different extra text still finds the
  // cached hint, which shows the old title.
  EXPECT_EQ(tlKenHint::GetHint(ntDocRvf, TUniRowId::ValueOf(n.DBID, n.RowId, QStringLiteral("other extra"))), hint);
  const TUniRowId other = Node(QStringLiteral("Other"));
  // The cache holds one entry, so asking for another node drops the first and its new title is
  // read from the table.
  tlKenHint::GetHint(ntDocRvf, other);
  EXPECT_TRUE(tlKenHint::GetHint(ntDocRvf, n).startsWith(QStringLiteral("Title: New")));
}

TEST(CmdRstRec, AttribBits) {
  auto rec = TCmdRstRec::New(31, QStringLiteral("a"), 3);
  EXPECT_EQ(rec->AxComplRst(), crUnCompl);
  // The label state has three values: unknown (empty), true and false. A fresh record starts as
  // unknown.
  EXPECT_TRUE(rec->AxHasLabel().IsEmpty());
  EXPECT_EQ(rec->AxDriveLetter(), QChar(u'A'));
  rec->AxHasLabel(TVariant(true));
  rec->AxComplRst(crComplFail);
  // Kept to show that changing the drive letter leaves the other fields packed into the same
  // number as they were.
  const std::uint32_t before = rec->AttribX;
  EXPECT_EQ(rec->AxDriveLetter(QStringLiteral("e")), QChar(u'E'));
  EXPECT_EQ(rec->AxDriveLetter(), QChar(u'E'));
  // The letter takes five bits from bit 10, that is bits 10 to 14. Both sides are masked there, so
  // any difference would be a spill into a neighbour.
  EXPECT_EQ(rec->AttribX & ~TCU::GetBinMask(10, 5, true), before & ~TCU::GetBinMask(10, 5, true));
  // An empty string, a digit, the character right after Z, and a letter outside A to Z.
  for (const char* bad : {"", "1", "[", "\xc3\xa4"})
    EXPECT_THROW(rec->AxDriveLetter(QString::fromUtf8(bad)), Exception) << bad;
  // A refused letter leaves the earlier one in place.
  EXPECT_EQ(rec->AxDriveLetter(), QChar(u'E'));
  EXPECT_EQ(rec->AxHasLabel().AsBoolean(), true);
  rec->AxHasLabel(TVariant(false));
  // A stored false differs from unknown: it records that the question was already answered.
  EXPECT_EQ(rec->AxHasLabel().IsEmpty(), false);
  EXPECT_EQ(rec->AxHasLabel().AsBoolean(), false);
  rec->AxHasLabel(TVariant());
  EXPECT_TRUE(rec->AxHasLabel().IsEmpty());
  // The state has two bits from bit 15 and uses three of their four patterns. The value 3 is the
  // fourth, and reading it raises.
  TCU::SetBinBits(rec->AttribX, 15, 2, 3);
  EXPECT_THROW(rec->AxHasLabel(), Exception);
  // The kind given to New has survived all the writes to the other fields.
  EXPECT_EQ(rec->AxNodeType(), 31);
  EXPECT_TRUE(rec->IsComplSucc() == false);
  // The uint8_t argument picks the setter; 32 is the kind that IsFolder recognises below.
  EXPECT_EQ(rec->AxNodeType(std::uint8_t{32}), 0);
  EXPECT_TRUE(rec->IsFolder());
}

TEST(CmdRstRec, PartsWithPipesAndGarbage) {
  auto rec = TCmdRstRec::New(31, QStringLiteral("a|b.txt"), 0);
  // Listed in the order of the part numbers 0 to 8. The group and the folder contain a pipe, as
  // does the title, and must come back unchanged.
  const QStringList values{"1", "grp|x", "{AEF0849C-3AC2-464B-98AA-BA2AD9402953}/5", "/d|e", "1,024",
                           "2024-01-01 10:00:00", "7", ";1;2;", "Red;Blue"};
  // All parts are set before any is read, so a value that ran into its neighbour would show.
  for (int i = 0; i < 9; ++i) rec->SetXPart(i, values[i]);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(rec->GetXPart(i), values[i]) << i;
  EXPECT_EQ(rec->FullPath(), QStringLiteral("/d|e/a|b.txt"));
  EXPECT_EQ(rec->NodeUri().RowId, 5);
  // Empties parts 0 and 1, the command id and the group, and leaves 2 to 8 alone.
  rec->ClearGarbage();
  EXPECT_EQ(rec->GetXPart(TCmdRstRec::xpCmdId), QString());
  EXPECT_EQ(rec->GetXPart(TCmdRstRec::xpGroup), QString());
  for (int i = 2; i < 9; ++i) EXPECT_EQ(rec->GetXPart(i), values[i]) << i;
}

TEST(CmdRstRec, GroupNodeUri) {
  const QString g = QStringLiteral("{12345678-1234-1234-1234-123456789ABC}");
  // For kind 3 the value is itself a GUID and names the database, with row 0; an empty value gives
  // an empty id.
  EXPECT_EQ(TCmdRstRec::GroupNodeUri(3, g, 0), TUniRowId::ValueOf(g, 0));
  EXPECT_TRUE(TCmdRstRec::GroupNodeUri(3, QString(), 0).IsEmpty(true));
  // Kind 11 groups by plain text, so the text travels as the extra part of an id under
  // DBID_ResultGroup.
  EXPECT_EQ(TCmdRstRec::GroupNodeUri(11, QStringLiteral("Ann"), 0),
            TUniRowId::ValueOf(DBID_ResultGroup, 0, QStringLiteral("Ann")));
  // For kind 28 the third argument decides: 0 reads the value as a GUID, 1 and 2 take it as text,
  // and 3 is refused.
  EXPECT_EQ(TCmdRstRec::GroupNodeUri(28, g, 0), TUniRowId::ValueOf(g, 0));
  EXPECT_EQ(TCmdRstRec::GroupNodeUri(28, QStringLiteral("v"), 1), TUniRowId::ValueOf(DBID_ResultGroup, 0, "v"));
  EXPECT_EQ(TCmdRstRec::GroupNodeUri(28, QStringLiteral("v"), 2), TUniRowId::ValueOf(DBID_ResultGroup, 0, "v"));
  EXPECT_THROW(TCmdRstRec::GroupNodeUri(28, QStringLiteral("v"), 3), Exception);
  EXPECT_THROW(TCmdRstRec::GroupNodeUri(77, QStringLiteral("v"), 0), Exception);
}

TEST_F(KenHintTest, CompleteFileResults) {
  const int h = TUtilBM::Instance()->GetVolHandle(u'C');
  // The handle is needed by each completion below, so without a volume the test stops.
  ASSERT_GE(h, 0);
  const std::int64_t lbl = Label(QStringLiteral("Red"));

  // A file with a comment on its path: all parts filled.
  const QString f = WriteFile(QStringLiteral("a.txt"), 1500);
  CmntPath(f, 33);
  const std::int64_t pathId = LastId();
  Comment(TUniRowId::ValueOf(DBID_CmntPath, pathId), 33, QStringLiteral(";%1;").arg(lbl));
  // Given a wrong title on purpose, so that the right one can only have come from the disk.
  auto rec = TCmdRstRec::New(31, QStringLiteral("old"), 0);
  // The node id is the only thing set here; completion finds the path from its inode through the
  // index.
  rec->SetXPart(TCmdRstRec::xpNodeUri, Entry(f).ToSmpStr());
  rec->CompleteFileInfo(h, u'C');
  EXPECT_EQ(rec->AxComplRst(), crComplSucc);
  EXPECT_EQ(rec->Title, QStringLiteral("a.txt"));
  EXPECT_EQ(rec->GetXPart(TCmdRstRec::xpFolder), vol);
  // The expected size is built with the same format, because the thousands separator depends on
  // the settings.
  EXPECT_EQ(rec->GetXPart(TCmdRstRec::xpSize), Format(QStringLiteral("%.0n"), {1500.0}));
  // A full date and time with seconds, as in "2024-01-01 10:00:00", has 19 characters.
  EXPECT_EQ(rec->GetXPart(TCmdRstRec::xpUpdation).size(), 19);
  EXPECT_EQ(rec->GetXPart(TCmdRstRec::xpLabelIds), QStringLiteral(";%1;").arg(lbl));
  EXPECT_EQ(rec->GetXPart(TCmdRstRec::xpLabels), QStringLiteral("Red"));

  // A folder keeps no size and no time.
  const QString d = QDir(vol).filePath(QStringLiteral("sub"));
  ASSERT_TRUE(QDir().mkpath(d));
  auto fold = TCmdRstRec::New(32, QStringLiteral("sub"), 0);
  fold->SetXPart(TCmdRstRec::xpNodeUri, Entry(d).ToSmpStr());
  // Old values are put in so that the test sees them cleared and not merely left unset.
  fold->SetXPart(TCmdRstRec::xpSize, QStringLiteral("5"));
  fold->SetXPart(TCmdRstRec::xpUpdation, QStringLiteral("x"));
  fold->CompleteFileInfo(h, u'C');
  EXPECT_EQ(fold->AxComplRst(), crComplSucc);
  EXPECT_EQ(fold->GetXPart(TCmdRstRec::xpSize), QString());
  EXPECT_EQ(fold->GetXPart(TCmdRstRec::xpUpdation), QString());

  // Moved to the volume's trash: failed, title and folder unchanged.
  const QString g = WriteFile(QStringLiteral("b.txt"), 10);
  const TUniRowId gu = Entry(g);
  // The trash folder of a Linux volume carries the user's id in its name.
  const QString trash = QDir(vol).filePath(QStringLiteral(".Trash-%1/files").arg(::getuid()));
  ASSERT_TRUE(QDir().mkpath(trash));
  ASSERT_TRUE(QFile::rename(g, trash + QStringLiteral("/b.txt")));
  // A rename within the volume keeps the inode, and the index follows the file. The inode
  // therefore still matches, and the result fails only because of where the file now lies.
  fib.known[static_cast<std::uint64_t>(gu.RowId)] = trash + QStringLiteral("/b.txt");
  auto del = TCmdRstRec::New(31, QStringLiteral("b.txt"), 0);
  del->SetXPart(TCmdRstRec::xpNodeUri, gu.ToSmpStr());
  del->SetXPart(TCmdRstRec::xpFolder, vol);
  del->CompleteFileInfo(h, u'C');
  EXPECT_EQ(del->AxComplRst(), crComplFail);
  EXPECT_EQ(del->Title, QStringLiteral("b.txt"));
  EXPECT_EQ(del->GetXPart(TCmdRstRec::xpFolder), vol);

  // The index names a path that now holds another inode: failed, nothing read.
  const QString r = WriteFile(QStringLiteral("r.txt"), 10);
  const QString other = WriteFile(QStringLiteral("other.txt"), 99);
  const TUniRowId ru = Entry(r);
  // The index leads from the inode of r.txt to other.txt. The inode found there differs, so its 99
  // bytes must not be reported as the size of r.txt.
  fib.known[static_cast<std::uint64_t>(ru.RowId)] = other;
  auto reused = TCmdRstRec::New(31, QStringLiteral("r.txt"), 0);
  reused->SetXPart(TCmdRstRec::xpNodeUri, ru.ToSmpStr());
  reused->CompleteFileInfo(h, u'C');
  EXPECT_EQ(reused->AxComplRst(), crComplFail);
  EXPECT_EQ(reused->GetXPart(TCmdRstRec::xpSize), QString());

  // Has-label 1: the comment is not read, L still comes from I.
  auto known = TCmdRstRec::New(31, QStringLiteral("a.txt"), 0);
  known->SetXPart(TCmdRstRec::xpNodeUri, Entry(f).ToSmpStr());
  // The state is already known, so the comment need not be looked up again.
  known->AxHasLabel(TVariant(false));
  known->SetXPart(TCmdRstRec::xpLabelIds, QStringLiteral(";%1;").arg(lbl));
  // Changes the stored comment so that a lookup, if one happened, would bring in label 99 in place
  // of Red.
  nb->Execute2(QStringLiteral("update TB_COMMENT set FC_LABEL=';99;'"), {}, {});
  known->CompleteLabelInfo(true);
  // An empty comment id shows that no comment was read, while the label name was still worked out
  // from the ids in the record.
  EXPECT_EQ(known->GetXPart(TCmdRstRec::xpCmntId), QString());
  EXPECT_EQ(known->GetXPart(TCmdRstRec::xpLabels), QStringLiteral("Red"));
}

// A result shown in a tree is completed once: files from the disk, others only marked.
TEST_F(KenHintTest, SrchRstFromTreeNode) {
  TqvTreeModel tree;
  const QString f = WriteFile(QStringLiteral("t.txt"), 3);
  auto file = TCmdRstRec::New(31, QStringLiteral("t.txt"), 0);
  file->SetXPart(TCmdRstRec::xpNodeUri, Entry(f).ToSmpStr());
  // The call below gets only the tree and the node, so the record itself must say which volume to
  // look on.
  file->AxDriveLetter(QStringLiteral("C"));
  auto group = TCmdRstRec::New(41, QStringLiteral("g"), 0);
  // A node stores just a raw pointer to its record; file and group keep the ownership and must
  // outlive the lookups. The third node gets no record.
  TqvNode* a = tree.AddChild(nullptr);
  TqvNode* b = tree.AddChild(nullptr);
  TqvNode* c = tree.AddChild(nullptr);
  *static_cast<TCmdRstRec**>(tree.GetNodeData(a)) = file.get();
  *static_cast<TCmdRstRec**>(tree.GetNodeData(b)) = group.get();
  TUtilBM* util = TUtilBM::Instance();
  // With false the record is returned as it is and nothing is read from the disk.
  EXPECT_EQ(util->GetSrchRstFrNode(&tree, a, false)->AxComplRst(), crUnCompl);
  // The same record is returned, now filled in place, so other holders of the pointer see the
  // result as well.
  EXPECT_EQ(util->GetSrchRstFrNode(&tree, a, true), file.get());
  EXPECT_EQ(file->AxComplRst(), crComplSucc);
  EXPECT_EQ(file->GetXPart(TCmdRstRec::xpSize), QStringLiteral("3"));
  // Kind 41 is no file, so the record is marked complete without a path or a node id to look up.
  EXPECT_EQ(util->GetSrchRstFrNode(&tree, b, true)->AxComplRst(), crComplSucc);
  EXPECT_THROW(util->GetSrchRstFrNode(&tree, c, true), Exception) << "Result is nil";
  EXPECT_THROW(util->GetSrchRstFrNode(&tree, nullptr, true), Exception) << "ARstNode is nil";
}

}  // namespace
