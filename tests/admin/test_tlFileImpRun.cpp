// The folder import run on a notebase from the template and a generated temporary
// folder: nodes and bodies by style, unchanged files skipped (also a 3 GiB sparse file
// and a file written in the autumn hour), renames, lone nodes, deletion, a failing
// row, a row failing mid-write (also with an external body file), the order of new
// nodes, the start folder kept by "Import All" only, web pages stored as archives, a
// cancel or a read-only target that write nothing, a close put off until a load or a run
// ends, the loaded folder read whatever the folder box says, and files gone or turned
// into pipes, devices or folders since the mapping was read.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QLineEdit>
#include <QMap>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimeZone>
#include <QTimer>
#include <QToolButton>
#include <cstdlib>
#include <ctime>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CancelledProgress.h"
#include "FileImportFixture.h"
#include "TestDocbaseBM.h"
#include "RecordingPresenter.h"
#include "TestUtil.h"
#include "Unprivileged.h"
#include "WebEngineTestUtil.h"
#include "base/qvAppDir.h"
#include "bus/qvGSvc.h"
#include "bus/tlShellIntf.h"
#include "db/qvSQLite3.h"
#include "stores/qvBlobRW.h"
#include "system/qvCommUtils.h"
#include "tlEdtrBM.h"
#include "tlFileImpFm.h"
#include "tlFileImpRun.h"
#include "tlOfficeConv.h"
#include "tlKenNode.h"
#include "ui/qvProgDlg.h"
#include "ui/qvVirtualTrees.h"
#include "values/qvXData.h"

namespace {

/// Receives the messages for one registered name (a plain object: at once).
class MsgSink : public QObject, public IMsgReceiver {
 public:
  explicit MsgSink(const QString& AName) : FName(AName) { qvGenMsg::RegMsgTarget(AName, this); }
  ~MsgSink() override { qvGenMsg::UnregMsgTarget(FName); }
  void WndProc(TMessage& AMsg) override {
    ids << AMsg.Msg;
    if (AMsg.Msg == AM_BranchChanged) {
      const TGenMessage gm = TGenMessage::From(AMsg);
      auto* ref = qobject_cast<TTreeNodeRef*>(gm.Params->GetObject(QStringLiteral("BrRoot")));
      if (ref) brRoot = ref->UniRID;
    }
  }
  QString FName;
  QList<std::uint32_t> ids;
  TUniRowId brRoot;
};

class FileImpRunTest : public FileImportFixture {
 protected:
  void SetUp() override {
    FileImportFixture::SetUp();
    TEditorBM::InitEditorBM(true);
    EditorBM()->SetConvertorEditor(&convert, nullptr);
    bm.SetXData(anchorId, {}, QStringLiteral("|AnchFile=/x|"));
  }
  void TearDown() override {
    FileImportFixture::TearDown();
    TEditorBM::InitEditorBM(false);
  }

  static void SetTime(const QString& APath, const QDateTime& ATime) {
    QFile f(APath);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(ATime, QFileDevice::FileModificationTime));
  }
  void ImportAll() { form->_ImportFiles(form->StMapNode()); }
  TSqlDatabase& Db() { return *bm.Docbase(); }
  std::int64_t Changes() {
    return Db().QueryValue(QStringLiteral("select count(*) from TB_ALTVER"), {}, true, {}).AsInt64();
  }
  // The children of a node as "title|type|ImpStyle", in sibling order.
  QStringList Nodes(TRowId AParent = 0) {
    QStringList out;
    auto req =
        Db().Prepare(QStringLiteral("select FC_TITLE, FN_ATTRIBX & 255, FC_XDATA from TB_KENNODE "
                                    "where FN_PNODEID=? order by FF_SIBORD"));
    req->BindArray({AParent ? AParent : anchorId});
    while (req->Step2(true))
      out << QStringLiteral("%1|%2|%3")
                 .arg(req->FVS(0))
                 .arg(req->FVI(1))
                 .arg(TXtraData::GetValue(req->FVS(2), QStringLiteral("ImpStyle")));
    return out;
  }
  TRowId NodeId(const QString& ATitle) {
    return Db()
        .QueryValue(QStringLiteral("select FN_NODEID from TB_KENNODE where FC_TITLE=?"), {}, true, {ATitle})
        .AsInt64();
  }
  // A column of the body blob of the node titled ATitle.
  TVariant Body(const QString& ATitle, const QString& ACol) {
    return Db().QueryValue(
        QStringLiteral("select b.") + ACol +
            QStringLiteral(" from TB_KENNODE n join TB_BLOB b on b.FN_BLOBID=n.FN_NODEDATA "
                           "where n.FC_TITLE=?"),
        {}, true, {ATitle});
  }
  QString BodyX(const QString& ATitle, const QString& AItem) {
    return TXtraData::GetValue(Body(ATitle, QStringLiteral("FC_XDATA")).AsString(), AItem);
  }

  QTextEdit convert;
};

}  // namespace

TEST_F(FileImpRunTest, ImportWritesNodesAndBodiesAndAnUnchangedRunWritesNothing) {
  const QString txt = File(QStringLiteral("a.txt"), "alpha\nbeta");
  File(QStringLiteral("b.html"), "<html><body><p>Bold <b>move</b></p></body></html>");
  File(QStringLiteral("c.png"), "not really a picture");
  File(QStringLiteral("d.xyz"), "binary");
  File(QStringLiteral("e.xyz"), "left out");
  File(QStringLiteral("sub/inner.txt"), "inner");
  File(QStringLiteral("empty/none.xyz"));
  MsgSink kenTree(QStringLiteral("KenTreeFrame"));
  Open(root);
  Rec(Row(QStringLiteral("b.html")))->NewImpStyle = isRvf;  // an HTML file as rich text
  Rec(Row(QStringLiteral("d.xyz")))->NewImpStyle = isBinary;
  ImportAll();
  EXPECT_EQ(form->ImpErrCnt(), 0) << Log().toStdString();
  // Folders first (they sort first), then files by name; a folder with imported
  // content is a rich-text node, one without is not imported.
  EXPECT_EQ(Nodes(),
            QStringList({QStringLiteral("sub|1|1"), QStringLiteral("a.txt|1|1"), QStringLiteral("b.html|1|1"),
                         QStringLiteral("c.png|3|3"), QStringLiteral("d.xyz|10|10")}));
  EXPECT_EQ(Nodes(NodeId(QStringLiteral("sub"))), QStringList({QStringLiteral("inner.txt|1|1")}));
  EXPECT_EQ(
      Db().QueryValue(QStringLiteral("select FN_NODEDATA from TB_KENNODE where FC_TITLE='sub'")).AsString(),
      QString());  // a folder has no body
  for (const char* t : {"a.txt", "c.png", "d.xyz"}) {
    const QString title = QString::fromUtf8(t);
    const std::int64_t icon =
        Db().QueryValue(QStringLiteral("select FN_VISUALX from TB_KENNODE where FC_TITLE=?"), {}, true,
                        {title})
            .AsInt64();
    const int type =
        static_cast<int>(Db().QueryValue(QStringLiteral("select FN_ATTRIBX from TB_KENNODE where FC_TITLE=?"),
                                         {}, true, {title})
                             .AsInt64());
    EXPECT_EQ(icon, TKenNodeTypeHelper::DefaultIconIndex(static_cast<TKenNodeType>(type))) << t;
    EXPECT_EQ(Body(title, QStringLiteral("FC_ORIGNAME")).AsString(), title);
  }
  EXPECT_EQ(BodyX(QStringLiteral("a.txt"), QStringLiteral("OrigSize")), QStringLiteral("10"));
  const QDateTime written = QFileInfo(txt).lastModified().toUTC();
  EXPECT_EQ(BodyX(QStringLiteral("a.txt"), QStringLiteral("OrigLWT")),
            written.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")));
  EXPECT_EQ(BodyX(QStringLiteral("a.txt"), QStringLiteral("BlankDoc")), QString());
  QTextDocument doc;
  TEditorBM::LoadRvfFromBlob(&bm, Body(QStringLiteral("b.html"), QStringLiteral("FN_BLOBID")).AsInt64(), doc);
  EXPECT_EQ(doc.toPlainText(), QStringLiteral("Bold move"));
  // The anchor keeps the start folder and loses its file anchor; the tree is told.
  EXPECT_EQ(bm.GetXData(anchorId, {}), QStringLiteral("|StFolder=") + root + u'|');
  QCoreApplication::sendPostedEvents();
  EXPECT_TRUE(kenTree.ids.contains(AM_BranchChanged));
  EXPECT_EQ(kenTree.brRoot, TUniRowId::ValueOf(bm.DBGuid(), anchorId));
  EXPECT_TRUE(Log().contains(QStringLiteral("Begin Import...")));
  EXPECT_TRUE(Log().endsWith(QStringLiteral("Operation Succeeded")));
  EXPECT_EQ(Rec(Row(QStringLiteral("a.txt")))->ImpRst, irSuccess);
  EXPECT_EQ(Rec(Row(QStringLiteral("e.xyz")))->ImpRst, irUnHandled);

  // Again in the same window, and in a new one: nothing is written, every row logged.
  const std::int64_t before = Changes();
  for (int round = 0; round < 2; ++round) {
    if (round == 1) {
      Open(root);
      Rec(Row(QStringLiteral("b.html")))->NewImpStyle = isRvf;
      Rec(Row(QStringLiteral("d.xyz")))->NewImpStyle = isBinary;
    }
    ImportAll();
    EXPECT_EQ(Changes(), before) << "round " << round;
    EXPECT_EQ(form->ImpErrCnt(), 0);
    EXPECT_EQ(Log().count(QStringLiteral("Imported: ")), form->ImpCnt());
    EXPECT_TRUE(Log().contains(QStringLiteral("Imported: ") + txt));
  }
}

TEST_F(FileImpRunTest, ANewerFileIsImportedAgainAnOlderOneIsNot) {
  const QString a = File(QStringLiteral("a.txt"), "one");
  const QDateTime t0 = QDateTime::currentDateTimeUtc().addSecs(-3600);
  SetTime(a, t0);
  Open(root);
  ImportAll();
  const std::int64_t version = Body(QStringLiteral("a.txt"), QStringLiteral("FN_ALTVER")).AsInt64();
  const struct {
    int ShiftMS;
    bool Imported;
  } cases[] = {{-60000, false}, {1, true}};  // same size, written earlier or a ms later
  for (const auto& c : cases) {
    File(QStringLiteral("a.txt"), "two");
    SetTime(a, t0.addMSecs(c.ShiftMS));
    Open(root);
    ImportAll();
    const std::int64_t now = Body(QStringLiteral("a.txt"), QStringLiteral("FN_ALTVER")).AsInt64();
    EXPECT_EQ(now != version, c.Imported) << c.ShiftMS;
  }
}

TEST_F(FileImpRunTest, ARenamedNodeTakesTheFileNameBackAndAMissingIconIsWritten) {
  File(QStringLiteral("a.txt"), "text");
  const TRowId n = Child(QStringLiteral("A.TXT"), 1);
  // A node without a visual word: the icon of its new type is written all the same.
  Db().Execute2(QStringLiteral("update TB_KENNODE set FN_VISUALX=NULL where FN_NODEID=?"), {}, {n});
  Open(root);
  ImportAll();
  EXPECT_EQ(Nodes(), QStringList({QStringLiteral("a.txt|1|1")}));
  EXPECT_EQ(NodeId(QStringLiteral("a.txt")), n);
  EXPECT_EQ(
      Db().QueryValue(QStringLiteral("select FN_VISUALX from TB_KENNODE where FN_NODEID=?"), {}, true, {n})
          .AsInt64(),
      TKenNodeTypeHelper::DefaultIconIndex(ntDocRvf));
  EXPECT_EQ(BodyX(QStringLiteral("a.txt"), QStringLiteral("OrigSize")), QStringLiteral("4"));
}

TEST_F(FileImpRunTest, ALoneNodeTitledLikeAnImportedFileIsMarkedWithAQuestionMark) {
  File(QStringLiteral("x.txt"));
  Child(QStringLiteral("x.txt"), 1);   // takes the file
  Child(QStringLiteral("X.TXT"), 2);   // lone, titled like the imported file
  Child(QStringLiteral("?x.txt"), 3);  // already marked: left alone
  Child(QStringLiteral("other"), 4);
  Open(root);
  ImportAll();
  EXPECT_EQ(Nodes(), QStringList({QStringLiteral("x.txt|1|1"), QStringLiteral("?x.txt|1|"),
                                  QStringLiteral("?x.txt|1|"), QStringLiteral("other|1|")}));
}

TEST_F(FileImpRunTest, DeleteNodeRemovesTheNodeItsSubtreeAndItsRow) {
  const TRowId gone = Child(QStringLiteral("gone"), 1);
  Child(QStringLiteral("below"), 1, {}, gone);
  Child(QStringLiteral("kept"), 2);
  File(QStringLiteral("new.xyz"));
  Open(root);
  Rec(Row(QStringLiteral("gone")))->NewImpStyle = isDelete;
  Rec(Row(QStringLiteral("new.xyz")))->NewImpStyle = isDelete;  // no node: only the row goes
  ImportAll();
  EXPECT_EQ(Nodes(), QStringList({QStringLiteral("kept|1|")}));
  EXPECT_EQ(NodeId(QStringLiteral("below")), 0);
  EXPECT_EQ(Row(QStringLiteral("gone")), nullptr);
  EXPECT_EQ(Row(QStringLiteral("new.xyz")), nullptr);
  EXPECT_NE(Row(QStringLiteral("kept")), nullptr);
  EXPECT_EQ(form->ImpErrCnt(), 0);
}

TEST_F(FileImpRunTest, APictureStyleOnATextFileFailsThatRowOnly) {
  const QString a = File(QStringLiteral("a.txt"));
  File(QStringLiteral("b.txt"));
  File(QStringLiteral("sub/c.txt"));
  Open(root);
  Rec(Row(QStringLiteral("a.txt")))->NewImpStyle = isImage;
  Rec(Row(QStringLiteral("sub")))->NewImpStyle = isImage;  // settled: a folder is never a picture
  ImportAll();
  EXPECT_EQ(form->ImpErrCnt(), 1);
  const TMappingRec* failed = Rec(Row(QStringLiteral("a.txt")));
  EXPECT_EQ(failed->ImpRst, irFail);
  EXPECT_EQ(failed->NodeId, 0);
  EXPECT_EQ(
      failed->ErrMsg,
      QStringLiteral("_LoadFileContent's parameter is invalid: Invalid Import style, AMapRec.FullName = ") +
          a);
  EXPECT_EQ(Nodes(), QStringList({QStringLiteral("sub|1|1"), QStringLiteral("b.txt|1|1")}));
  EXPECT_TRUE(Log().contains(QStringLiteral("_ImpOneFile fail: file=") + a));
  EXPECT_TRUE(
      Log().endsWith(QStringLiteral("Import finished with error!\n\nPlease check the log file for detail.")))
      << Log().toStdString();
}

TEST_F(FileImpRunTest, ARowFailingMidWriteLeavesItsNodeAndNoExternalFile) {
  // Binding the body to its node is refused, after the node and the body (for big.xyz
  // an external file) were written: each row is rolled back whole.
  File(QStringLiteral("a.txt"), "one");
  const TRowId n = Child(QStringLiteral("A.TXT"), 1);
  // A body over the external-storage threshold that cannot be bound to its new node.
  QByteArray noise(3 * 1024 * 1024, '\0');
  std::uint32_t x = 2463534242U;  // xorshift: bytes that no packing shrinks
  for (char& c : noise) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x & 0xFF);
  }
  File(QStringLiteral("big.xyz"), noise);
  Db().Execute2(
      QStringLiteral("create temp trigger refuse_bind before update of FN_NODEDATA on main.TB_KENNODE "
                     "when new.FN_NODEDATA is not null begin select raise(abort, 'refused'); end"));
  const std::int64_t blobs = bm.BlobCount();
  Open(root);
  Rec(Row(QStringLiteral("big.xyz")))->NewImpStyle = isBinary;
  ImportAll();
  EXPECT_EQ(form->ImpErrCnt(), 2);
  const TMappingRec* r = Rec(Row(QStringLiteral("A.TXT")));
  EXPECT_EQ(r->ImpRst, irFail);
  EXPECT_TRUE(r->ErrMsg.contains(QStringLiteral("refused"))) << r->ErrMsg.toStdString();
  EXPECT_EQ(r->NodeTitle, QStringLiteral("A.TXT"));  // the row as it was
  EXPECT_EQ(r->BlobId, 0);
  EXPECT_EQ(Nodes(), QStringList({QStringLiteral("A.TXT|1|")}));
  EXPECT_EQ(
      Db().QueryValue(QStringLiteral("select FN_NODEDATA from TB_KENNODE where FN_NODEID=?"), {}, true, {n})
          .AsString(),
      QString());
  EXPECT_EQ(Rec(Row(QStringLiteral("big.xyz")))->NodeId, 0);
  EXPECT_EQ(bm.BlobCount(), blobs);
  const QString ext = qvBlobRW::ExtStgDir(Db(), {}, false);
  EXPECT_TRUE(QDir(ext).entryList({QStringLiteral("*.zxf")}, QDir::Files).isEmpty()) << ext.toStdString();
  // Without the refusal the same rows import.
  Db().Execute2(QStringLiteral("drop trigger temp.refuse_bind"));
  ImportAll();
  EXPECT_EQ(form->ImpErrCnt(), 0);
  EXPECT_EQ(Nodes(), QStringList({QStringLiteral("a.txt|1|1"), QStringLiteral("big.xyz|10|10")}));
  EXPECT_EQ(QDir(ext).entryList({QStringLiteral("*.zxf")}, QDir::Files).size(), 1);
}

TEST_F(FileImpRunTest, NewNodesTakeOrdersAfterTheExistingOnes) {
  Child(QStringLiteral("first"), 5);
  Child(QStringLiteral("second"), 7.5);
  File(QStringLiteral("b.txt"));
  File(QStringLiteral("a.txt"));
  Open(root);
  ImportAll();
  QStringList orders;
  auto req = Db().Prepare(
      QStringLiteral("select FC_TITLE, FF_SIBORD from TB_KENNODE where FN_PNODEID=? order by FF_SIBORD"));
  req->BindArray({anchorId});
  while (req->Step2(true)) orders << req->FVS(0) + u'=' + QString::number(req->FVF(1));
  EXPECT_EQ(orders, QStringList({QStringLiteral("first=5"), QStringLiteral("second=7.5"),
                                 QStringLiteral("a.txt=107.5"), QStringLiteral("b.txt=207.5")}));
}

TEST_F(FileImpRunTest, ImportAllKeepsTheStartFolderImportCurrentBranchDoesNot) {
  const TRowId sub = Child(QStringLiteral("sub"), 1);
  File(QStringLiteral("sub/in.txt"));
  File(QStringLiteral("top.txt"));
  Open(root);
  form->vstMapping->SetFocusedNode(Row(QStringLiteral("sub")));
  form->btnImportCurClick();
  EXPECT_EQ(Nodes(sub), QStringList({QStringLiteral("in.txt|1|1")}));
  EXPECT_EQ(Nodes(), QStringList({QStringLiteral("sub|1|1")}));  // top.txt is outside the branch
  EXPECT_EQ(bm.GetXData(anchorId, {}), QStringLiteral("|AnchFile=/x|"));
  ImportAll();
  EXPECT_EQ(bm.GetXData(anchorId, QStringLiteral("StFolder")), root);
  Open(QString());  // the folder the window proposes
  EXPECT_EQ(form->edtStFolder->text(), root);
}

TEST_F(FileImpRunTest, ARecordedSizeOf3GiBIsReadWholeAndTheFileIsRefusedAtOnce) {
  // A sparse file: 3 GiB long, no data on disk.
  const QString big = root + QStringLiteral("/big.bin");
  {
    QFile f(big);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_TRUE(f.resize(3LL * 1024 * 1024 * 1024));
  }
  const QString small = File(QStringLiteral("small.bin"), "stand-in");
  // Its node as an earlier import left it: a body recorded with the file's size and time
  // (the file itself is over the 2 GiB a body may hold, so a stand-in is stored).
  const TRowId n =
      bm.NewKenNode(anchorId, QStringLiteral("big.bin"), 1, ntDocBin, QStringLiteral("|ImpStyle=10|"));
  const TRowId blob =
      bm.NewBlobFrFile(QStringLiteral("TB_KENNODE"), n, QStringLiteral("FN_NODEDATA"), 0, small);
  TMappingRec file;
  file.SetFileInfo(big);
  ASSERT_EQ(file.FileSize, 3LL * 1024 * 1024 * 1024);
  QString bx;
  TXtraData::SetValue(bx, QStringLiteral("OrigSize"), TFileImpWriter::OrigSizeText(file.FileSize));
  TXtraData::SetValue(bx, QStringLiteral("OrigLWT"), TFileImpWriter::OrigLWTText(file.LastWriteUtcMS));
  Db().Execute2(QStringLiteral("update TB_BLOB set FC_XDATA=? where FN_BLOBID=?"), {}, {bx, blob});
  EXPECT_EQ(bx.section(u'|', 1, 1), QStringLiteral("OrigSize=3221225472"));
  Open(root);
  QFile::remove(small);
  TMappingRec* r = Rec(Row(QStringLiteral("big.bin")));
  r->NewImpStyle = isBinary;
  ASSERT_FALSE(TFileImpWriter::BodyChanged(*r));
  const auto versions = [&] {
    return Db()
        .QueryValue(QStringLiteral("select n.FN_ALTVER || '/' || b.FN_ALTVER from TB_KENNODE n "
                                   "join TB_BLOB b on b.FN_BLOBID=n.FN_NODEDATA where n.FN_NODEID=?"),
                    {}, true, {n})
        .AsString();
  };
  const QString before = versions();
  ImportAll();
  EXPECT_EQ(versions(), before);
  EXPECT_EQ(r->ImpRst, irSuccess);
  // Written again, the file is refused at once: a body stays below 2 GiB.
  SetTime(big, QDateTime::currentDateTimeUtc().addSecs(60));
  Open(root);
  r = Rec(Row(QStringLiteral("big.bin")));
  r->NewImpStyle = isBinary;
  ImportAll();
  EXPECT_EQ(r->ImpRst, irFail);
  EXPECT_EQ(r->ErrMsg, QStringLiteral("A blob must stay below 2 GiB: 3221225472 bytes"));
  EXPECT_EQ(versions(), before);
  // A size stored by a 32-bit writer reads as the number it is.
  EXPECT_EQ(TFileImpWriter::ReadOrigSize(QStringLiteral("|OrigSize=-1073741824|")), -1073741824);
  EXPECT_EQ(TFileImpWriter::ReadOrigSize(QStringLiteral("|OrigLWT=x|")), std::nullopt);
}

TEST_F(FileImpRunTest, AFileWrittenInTheAutumnHourIsComparedInUtc) {
  // Berlin leaves summer time at 01:00 UTC on 25 October 2026: 00:30 and 01:30 UTC are
  // both 02:30 local time.
  const QByteArray savedTz = qgetenv("TZ");
  qputenv("TZ", "Europe/Berlin");
  tzset();
  const QString a = File(QStringLiteral("a.txt"), "one");
  const QDateTime first(QDate(2026, 10, 25), QTime(0, 30, 0, 250), Qt::UTC);
  SetTime(a, first);
  Open(root);
  ImportAll();
  EXPECT_EQ(BodyX(QStringLiteral("a.txt"), QStringLiteral("OrigLWT")),
            QStringLiteral("2026-10-25 00:30:00.250"));
  // Written again an hour later, the same local time: imported again.
  File(QStringLiteral("a.txt"), "two");
  SetTime(a, first.addSecs(3600));
  Open(root);
  ImportAll();
  EXPECT_EQ(BodyX(QStringLiteral("a.txt"), QStringLiteral("OrigLWT")),
            QStringLiteral("2026-10-25 01:30:00.250"));
  QTextDocument doc;
  TEditorBM::LoadRvfFromBlob(&bm, Body(QStringLiteral("a.txt"), QStringLiteral("FN_BLOBID")).AsInt64(), doc);
  EXPECT_EQ(doc.toPlainText(), QStringLiteral("two"));
  if (savedTz.isNull())
    qunsetenv("TZ");
  else
    qputenv("TZ", savedTz);
  tzset();
}

TEST_F(FileImpRunTest, WebPagesAreStoredAsArchivesUnderTheirOwnNames) {
  if (!webEngineWorks()) GTEST_SKIP() << "Qt WebEngine does not start here";
  File(QStringLiteral("page.html"),
       "<html><head><title>T</title><meta name=\"keywords\" content=\"alpha, beta\">"
       "<meta name=\"description\" content=\"About it\"><meta name=\"author\" content=\"Ann\"></head>"
       "<body><p>Page text</p></body></html>");
  File(QStringLiteral("saved.mht"),
       "MIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=\"B\"\r\n\r\n--B\r\n"
       "Content-Type: text/html; charset=utf-8\r\nContent-Location: file:///saved.htm\r\n\r\n"
       "<html><body><p>Archived</p></body></html>\r\n--B--\r\n");
  const int tmpBefore =
      QDir(TCU::TempFolder()).entryList({QStringLiteral("tmp_zv*.mht")}, QDir::Files).size();
  Open(root);
  ImportAll();
  ASSERT_EQ(form->ImpErrCnt(), 0) << Log().toStdString();
  EXPECT_EQ(Nodes(), QStringList({QStringLiteral("page.html|2|2"), QStringLiteral("saved.mht|2|2")}));
  EXPECT_EQ(Body(QStringLiteral("page.html"), QStringLiteral("FC_ORIGNAME")).AsString(),
            QStringLiteral("page.mht"));
  EXPECT_EQ(Body(QStringLiteral("saved.mht"), QStringLiteral("FC_ORIGNAME")).AsString(),
            QStringLiteral("saved.mht"));
  EXPECT_EQ(QDir(TCU::TempFolder()).entryList({QStringLiteral("tmp_zv*.mht")}, QDir::Files).size(),
            tmpBefore);
  // The page's author and its keywords and description as the digest.
  const TRowId page = NodeId(QStringLiteral("page.html"));
  EXPECT_EQ(bm.LoadNodeFV(page, QStringLiteral("FC_AUTHOR"), true).AsString(), QStringLiteral("Ann"));
  const TRowId digest = bm.LoadNodeFV(page, QStringLiteral("FN_DIGEST"), true).AsInt64();
  ASSERT_NE(digest, 0);
  EXPECT_EQ(
      Db().QueryValue(QStringLiteral("select FN_BDT from TB_BLOB where FN_BLOBID=?"), {}, true, {digest})
          .AsInt64(),
      bdtAidRVF);
  QTextDocument doc;
  TEditorBM::LoadRvfFromBlob(&bm, digest, doc);
  EXPECT_EQ(doc.toPlainText(), QStringLiteral("alpha, beta\nAbout it"));
  // Imported again (the page changed), the digest is rewritten in place.
  const std::int64_t blobs = bm.BlobCount();
  SetTime(root + QStringLiteral("/page.html"), QDateTime::currentDateTimeUtc().addSecs(60));
  Open(root);
  ImportAll();
  EXPECT_EQ(form->ImpErrCnt(), 0);
  EXPECT_EQ(bm.BlobCount(), blobs);
  EXPECT_EQ(bm.LoadNodeFV(page, QStringLiteral("FN_DIGEST"), true).AsInt64(), digest);
}

TEST_F(FileImpRunTest, AReadOnlyTargetOrACancelWritesNothing) {
  for (int i = 0; i < 12; ++i) File(QStringLiteral("f%1.txt").arg(i));
  const std::int64_t before = Changes();
  // The user cancels as soon as a step of the run shows the progress dialog: that is
  // while the styles are settled, before any row is written.
  std::uint32_t tick = 0;
  const auto saved = TqvProgressDialog::SetTickSource([&tick] { return tick += 2000; });
  QTimer cancel;
  CancelWhenShown(cancel);
  Open(root);
  cancel.start();
  ImportAll();
  TqvProgressDialog::SetTickSource(saved);
  EXPECT_FALSE(TqvProgressDialog::GetIsRunning());
  EXPECT_EQ(Changes(), before);
  EXPECT_TRUE(Log().endsWith(QStringLiteral("Operation cancelled by user"))) << Log().toStdString();
  // A docbase open read-only refuses the run before anything changes.
  const QString file = bm.Docbase()->FileName();
  form.reset();
  gsvc.SetMainDB(nullptr);
  bm.DisconnectDocbase();
  bm.ConnectDocbase(file, true);
  gsvc.SetMainDB(bm.Docbase());
  Open(root);
  EXPECT_EQ(MessageOf([&] { ImportAll(); }),
            QStringLiteral("EqvException:Current kenbase is Readonly, Requested operation is prohibited"));
  EXPECT_FALSE(Log().contains(QStringLiteral("Begin Import...")));
}

TEST_F(FileImpRunTest, ANodeGoneSinceTheMappingWasReadFailsItsRow) {
  File(QStringLiteral("a.txt"), "text");
  File(QStringLiteral("b.txt"), "text");
  const TRowId n = Child(QStringLiteral("A.TXT"), 1);
  Open(root);
  bm.DeleteNodeRow(n, false);  // by another window, after the mapping was read
  ImportAll();
  EXPECT_EQ(form->ImpErrCnt(), 1);
  const TMappingRec* r = Rec(Row(QStringLiteral("a.txt")));
  EXPECT_EQ(r->ImpRst, irFail);
  EXPECT_EQ(r->ErrMsg, QStringLiteral("CRN_FileImpUpd change no rows! NodeId=%1").arg(n));
  EXPECT_EQ(Nodes(), QStringList({QStringLiteral("b.txt|1|1")}));
}

TEST_F(FileImpRunTest, ACloseDuringALoadOrARunWaitsForItsEnd) {
  // Enough entries for the load to process events twice (every 10th entry).
  for (int i = 0; i < 25; ++i) File(QStringLiteral("f%1.txt").arg(i, 2, 10, QChar(u'0')), "text");
  File(QStringLiteral("sub/in.txt"), "inner");
  // The positions of the inputs that take input.
  const auto inputs = [](TFileImportForm& F) {
    QList<int> on;
    const QWidget* all[] = {F.edtStFolder, F.btnStFolder, F.cbbFileType, F.btnFileType,
                            F.btnLoadChild, F.vstMapping,  F.btnClearLog, F.btnSaveLog,
                            F.btnImportAll, F.btnImportCur, F.btnClose};
    for (int i = 0; i < 11; ++i)
      if (all[i]->isEnabled()) on << i;
    return on;
  };
  const struct {
    bool Load, Close;
  } cases[] = {{false, false}, {false, true}, {true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "load " << c.Load << " close " << c.Close);
    Open(root);
    form->vstMapping->SetFocusedNode(Row(QStringLiteral("sub")));
    QPointer<TFileImportForm> w(form.get());
    if (c.Close) {
      w->setAttribute(Qt::WA_DeleteOnClose);  // as the knowledge tree opens it
      form.release();
    }
    // A close (the window manager's, or the application's quit) as soon as the work
    // processes events; the inputs as they are then.
    bool closed = false;
    QList<int> during{-1};
    QTimer::singleShot(0, w, [&] {
      during = inputs(*w);
      if (c.Close) closed = w->close();
    });
    if (c.Load)
      w->btnLoadChildClick();
    else
      w->_ImportFiles(w->StMapNode());
    EXPECT_EQ(during, QList<int>());
    EXPECT_FALSE(closed);
    ASSERT_FALSE(w.isNull());
    if (c.Load)
      EXPECT_EQ(w->FileCount(), 27);
    else
      EXPECT_TRUE(w->rvLog->toPlainText().endsWith(QStringLiteral("Operation Succeeded")));
    EXPECT_EQ(Nodes().size(), 26);
    if (c.Close) {
      // The close asked for meanwhile is done once the command has returned.
      QCoreApplication::sendPostedEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      EXPECT_TRUE(w.isNull());
    } else {
      EXPECT_EQ(inputs(*w).size(), 11);  // all given back
    }
  }
}

TEST_F(FileImpRunTest, TheRunReadsTheFolderTheMappingWasLoadedFrom) {
  File(QStringLiteral("a.txt"), "loaded");
  QTemporaryDir other;
  {
    QFile f(other.path() + QStringLiteral("/a.txt"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("typed since");
  }
  Open(root);
  form->edtStFolder->setText(other.path());  // typed, not loaded
  ImportAll();
  EXPECT_EQ(form->ImpErrCnt(), 0);
  QTextDocument doc;
  TEditorBM::LoadRvfFromBlob(&bm, Body(QStringLiteral("a.txt"), QStringLiteral("FN_BLOBID")).AsInt64(), doc);
  EXPECT_EQ(doc.toPlainText(), QStringLiteral("loaded"));
  EXPECT_EQ(bm.GetXData(anchorId, QStringLiteral("StFolder")), root);
  EXPECT_EQ(form->edtStFolder->text(), root);  // the folder that was imported
}

TEST_F(FileImpRunTest, AFileGoneOrNoLongerARegularFileFailsItsRowAndTheBodyStays) {
  // Each file is imported once, written again (so the next mapping sees it newer), and
  // after that mapping was read it goes, or its link is turned to something else. The
  // links lead into a hidden folder of the import folder (links are followed only inside
  // it), the device outside.
  const QString elsewhere = root + QStringLiteral("/.elsewhere");
  ASSERT_TRUE(QDir().mkpath(elsewhere));
  const QString fifo = elsewhere + QStringLiteral("/fifo");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const struct {
    const char* Name;
    bool Link;
    QString NewTarget;  // empty: the file (or the link's file) is removed
  } cases[] = {
      {"gone", false, {}},         {"dangling", true, {}},
      {"pipe", true, fifo},        {"device", true, QStringLiteral("/dev/null")},
      {"folder", true, elsewhere},
  };
  const QStringList exts{QStringLiteral("txt"), QStringLiteral("xyz")};  // rich text, binary file
  const auto setStyles = [&] {
    for (const auto& c : cases)
      Rec(Row(QString::fromUtf8(c.Name) + QStringLiteral(".xyz")))->NewImpStyle = isBinary;
  };
  for (const auto& c : cases)
    for (const QString& ext : exts) {
      const QString name = QString::fromUtf8(c.Name) + u'.' + ext;
      if (!c.Link) {
        File(name, "one");
        continue;
      }
      QFile t(elsewhere + u'/' + name);
      ASSERT_TRUE(t.open(QIODevice::WriteOnly));
      t.write("one");
      t.close();
      ASSERT_TRUE(QFile::link(t.fileName(), root + u'/' + name));
    }
  Open(root);
  setStyles();
  ImportAll();
  ASSERT_EQ(form->ImpErrCnt(), 0) << Log().toStdString();
  QMap<QString, std::int64_t> versions;
  for (const auto& c : cases)
    for (const QString& ext : exts) {
      const QString name = QString::fromUtf8(c.Name) + u'.' + ext;
      versions[name] = Body(name, QStringLiteral("FN_ALTVER")).AsInt64();
      File(name, "two");
      SetTime(root + u'/' + name, QDateTime::currentDateTimeUtc().addSecs(60));
    }
  Open(root);
  setStyles();
  for (const auto& c : cases)
    for (const QString& ext : exts) {
      const QString path = root + u'/' + QString::fromUtf8(c.Name) + u'.' + ext;
      const QString target = QFileInfo(path).symLinkTarget();
      if (!c.Link) {
        ASSERT_TRUE(QFile::remove(path));
      } else if (c.NewTarget.isEmpty()) {
        ASSERT_TRUE(QFile::remove(target));
      } else {
        ASSERT_TRUE(QFile::remove(path));
        ASSERT_TRUE(QFile::link(c.NewTarget, path));
      }
    }
  ImportAll();
  EXPECT_EQ(form->ImpErrCnt(), 10);
  for (const auto& c : cases)
    for (const QString& ext : exts) {
      const QString name = QString::fromUtf8(c.Name) + u'.' + ext;
      SCOPED_TRACE(name.toStdString());
      const TMappingRec* r = Rec(Row(name));
      EXPECT_EQ(r->ImpRst, irFail);
      EXPECT_EQ(r->ErrMsg, QStringLiteral("The file or folder does not exist: ") + root + u'/' + name);
      EXPECT_EQ(Body(name, QStringLiteral("FN_ALTVER")).AsInt64(), versions[name]);
      EXPECT_EQ(BodyX(name, QStringLiteral("BlankDoc")), QString());
      EXPECT_EQ(BodyX(name, QStringLiteral("OrigSize")), QStringLiteral("3"));
    }
  QTextDocument doc;
  TEditorBM::LoadRvfFromBlob(&bm, Body(QStringLiteral("gone.txt"), QStringLiteral("FN_BLOBID")).AsInt64(), doc);
  EXPECT_EQ(doc.toPlainText(), QStringLiteral("one"));
}

TEST_F(FileImpRunTest, RichTextNoConverterReadsFailsItsRowAndTheBodyStays) {
  // ".wri" is rich text by default; ".docx" is picked as rich text.
  File(QStringLiteral("old.wri"), QByteArray("\x31\xBE\x00\x00\x00\xAB", 6));
  File(QStringLiteral("letter.docx"), "PK\x03\x04 not really");
  const auto pick = [&] { Rec(Row(QStringLiteral("letter.docx")))->NewImpStyle = isRvf; };
  // With a converter both are imported; then, without one, a newer file keeps its body.
  tlOfficeConv::SetConverter([](const QString& ASource, const QString& AOut, int) {
    const QString html = AOut + QStringLiteral("/c.html");
    QFile f(html);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<p>converted " + QFileInfo(ASource).suffix().toUtf8() + "</p>");
    return html;
  });
  Open(root);
  EXPECT_EQ(Rec(Row(QStringLiteral("old.wri")))->NewImpStyle, isRvf);
  pick();
  ImportAll();
  tlOfficeConv::SetConverter(tlOfficeConv::TConvertFunc());
  ASSERT_EQ(form->ImpErrCnt(), 0) << Log().toStdString();
  QMap<QString, std::int64_t> versions;
  for (const QString& name : {QStringLiteral("old.wri"), QStringLiteral("letter.docx")}) {
    QTextDocument doc;
    TEditorBM::LoadRvfFromBlob(&bm, Body(name, QStringLiteral("FN_BLOBID")).AsInt64(), doc);
    EXPECT_EQ(doc.toPlainText(), QStringLiteral("converted ") + QFileInfo(name).suffix());
    versions[name] = Body(name, QStringLiteral("FN_ALTVER")).AsInt64();
    File(name, "changed");
    SetTime(root + u'/' + name, QDateTime::currentDateTimeUtc().addSecs(60));
  }
  Open(root);
  pick();
  ImportAll();
  tlOfficeConv::SetConverter(std::nullopt);
  EXPECT_EQ(form->ImpErrCnt(), 2);
  for (const QString& name : {QStringLiteral("old.wri"), QStringLiteral("letter.docx")}) {
    SCOPED_TRACE(name.toStdString());
    const TMappingRec* r = Rec(Row(name));
    EXPECT_EQ(r->ImpRst, irFail);
    EXPECT_EQ(r->ErrMsg, QStringLiteral("There is no converter for this file: ") + root + u'/' + name);
    EXPECT_EQ(Body(name, QStringLiteral("FN_ALTVER")).AsInt64(), versions[name]);
    EXPECT_EQ(BodyX(name, QStringLiteral("BlankDoc")), QString());
  }
  EXPECT_FALSE(Log().endsWith(QStringLiteral("Operation Succeeded")));
}

TEST_F(FileImpRunTest, NamesThatAreNoUtf8AreImportedByTheirBytes) {
  // Two files shown alike, and a folder whose name is no text either.
  const QByteArray base = QFile::encodeName(root);
  const auto write = [&](const QByteArray& ARel, const QByteArray& AText) {
    const int fd = ::open((base + '/' + ARel).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << ARel.toStdString();
    ASSERT_EQ(::write(fd, AText.constData(), std::size_t(AText.size())), AText.size());
    ::close(fd);
  };
  write("x\xfe.txt", "fe");
  write("x\xff.txt", "ff");
  ASSERT_EQ(::mkdir((base + "/d\xff").constData(), 0755), 0);
  write("d\xff/in.txt", "inside");
  Open(root);
  const QString shown = QStringLiteral("x\uFFFD.txt");
  ImportAll();
  ASSERT_EQ(form->ImpErrCnt(), 0) << Log().toStdString();
  EXPECT_EQ(Nodes(), QStringList({QStringLiteral("d\uFFFD|1|1"), shown + QStringLiteral("|1|1"),
                                  shown + QStringLiteral("|1|1")}));
  EXPECT_EQ(Nodes(NodeId(QStringLiteral("d\uFFFD"))), QStringList({QStringLiteral("in.txt|1|1")}));
  // Each node holds its own file, in the order of the names' bytes.
  auto req = Db().Prepare(QStringLiteral(
      "select b.FN_BLOBID, b.FC_ORIGNAME from TB_KENNODE n join TB_BLOB b on b.FN_BLOBID=n.FN_NODEDATA "
      "where n.FC_TITLE=? order by n.FF_SIBORD"));
  req->BindArray({shown});
  QStringList texts;
  while (req->Step2(true)) {
    EXPECT_EQ(req->FVS(1), shown);
    QTextDocument doc;
    TEditorBM::LoadRvfFromBlob(&bm, req->FVI(0), doc);
    texts << doc.toPlainText();
  }
  EXPECT_EQ(texts, QStringList({QStringLiteral("fe"), QStringLiteral("ff")}));
  // Again: each node keeps its file, nothing is written.
  const std::int64_t before = Changes();
  Open(root);
  ImportAll();
  EXPECT_EQ(form->ImpErrCnt(), 0);
  EXPECT_EQ(Changes(), before);
}

TEST_F(FileImpRunTest, LinksLeadingOutOfTheFolderAreSkippedAndListed) {
  QTemporaryDir outside;
  const QString secret = outside.filePath(QStringLiteral("id_rsa"));
  {
    QFile f(secret);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("PRIVATE KEY");
  }
  File(QStringLiteral("real.txt"), "real");
  ASSERT_TRUE(QFile::link(secret, root + QStringLiteral("/notes.txt")));
  ASSERT_TRUE(QFile::link(root + QStringLiteral("/real.txt"), root + QStringLiteral("/alias.txt")));
  ASSERT_TRUE(QFile::link(outside.path(), root + QStringLiteral("/away")));
  Open(root);
  EXPECT_EQ(Row(QStringLiteral("notes.txt")), nullptr);
  EXPECT_EQ(Row(QStringLiteral("away")), nullptr);
  EXPECT_TRUE(Log().contains(QStringLiteral("Skipped ") + root +
                             QStringLiteral("/notes.txt: the link leads outside the import folder")))
      << Log().toStdString();
  EXPECT_TRUE(Log().contains(QStringLiteral("Skipped ") + root +
                             QStringLiteral("/away: the link leads to a folder, which is not followed")));
  // A link inside the folder stands for its file; turned outside after the mapping was
  // read, it fails its row.
  ASSERT_TRUE(QFile::remove(root + QStringLiteral("/alias.txt")));
  ASSERT_TRUE(QFile::link(secret, root + QStringLiteral("/alias.txt")));
  ImportAll();
  EXPECT_EQ(form->ImpErrCnt(), 1);
  EXPECT_EQ(Rec(Row(QStringLiteral("alias.txt")))->ErrMsg,
            QStringLiteral("The file lies outside the import folder (a link leads there): ") + root +
                QStringLiteral("/alias.txt"));
  EXPECT_EQ(Nodes(), QStringList({QStringLiteral("real.txt|1|1")}));
  EXPECT_EQ(Db().QueryValue(QStringLiteral(
                                "select count(*) from TB_BLOB where FC_ORIGNAME in ('id_rsa', 'notes.txt')"))
                .AsInt64(),
            0);
}

TEST_F(FileImpRunTest, ANodeThatHoldsNoDocumentsLosesItsChildrenInTheRowsTransaction) {
  // A file anchor that an earlier import gave its file's style: its body is written again,
  // and the children it may not hold go in the same row.
  const TRowId n =
      bm.NewKenNode(anchorId, QStringLiteral("x.bin"), 1.0, ntFileAnch, QStringLiteral("|ImpStyle=10|"));
  const TRowId kid = Child(QStringLiteral("kid"), 1, {}, n);
  File(QStringLiteral("x.bin"), "bytes");
  // Deleting the child fails: the body must go back with it.
  Db().Execute2(
      QStringLiteral("create temp trigger keep_kid before delete on TB_KENNODE when old.FN_NODEID=%1 "
                     "begin select raise(abort, 'the child stays'); end")
          .arg(kid));
  for (bool blocked : {true, false}) {
    SCOPED_TRACE(blocked);
    if (!blocked) Db().Execute2(QStringLiteral("drop trigger keep_kid"));
    Open(root);
    Rec(Row(QStringLiteral("x.bin")))->NewImpStyle = isBinary;
    ImportAll();
    EXPECT_EQ(form->ImpErrCnt(), blocked ? 1 : 0) << Log().toStdString();
    EXPECT_EQ(Body(QStringLiteral("x.bin"), QStringLiteral("FN_BLOBID")).IsNullOrEmpty(), blocked);
    EXPECT_EQ(NodeId(QStringLiteral("kid")), blocked ? kid : 0);
  }
}

TEST_F(FileImpRunTest, ARelativeStartFolderIsRefused) {
  File(QStringLiteral("a.txt"));
  Child(QStringLiteral("kept"), 1);
  bm.SetXData(anchorId, {},
              QStringLiteral("|StFolder=") + QDir(QDir::currentPath()).relativeFilePath(root) + u'|');
  Open(QString());  // the stored folder, relative: not read
  EXPECT_EQ(Row(QStringLiteral("a.txt")), nullptr);
  EXPECT_NE(Row(QStringLiteral("kept")), nullptr);
  form->edtStFolder->setText(QStringLiteral("relative/folder"));
  RecordingPresenter presenter;
  EXPECT_EQ(MessageOf([&] { form->btnLoadChildClick(); }), QStringLiteral("EAbort:Operation aborted"));
  ASSERT_EQ(presenter.boxes.size(), 1u);
  EXPECT_EQ(presenter.boxes[0].text, QStringLiteral("You must specify an absolute path"));
  EXPECT_EQ(Row(QStringLiteral("a.txt")), nullptr);
  ImportAll();
  EXPECT_EQ(Nodes(), QStringList({QStringLiteral("kept|1|")}));
}

TEST_F(FileImpRunTest, ARunCancelledWhileWritingLogsOnlyTheCancel) {
  for (int i = 0; i < 12; ++i) File(QStringLiteral("f%1.txt").arg(i, 2, 10, QChar(u'0')));
  std::uint32_t tick = 0;
  const auto saved = TqvProgressDialog::SetTickSource([&tick] { return tick += 2000; });
  // The user cancels once rows are being written.
  QTimer cancel;
  cancel.setInterval(0);
  QObject::connect(&cancel, &QTimer::timeout, [&] {
    if (form->ImpCnt() < 5 || !Log().contains(QStringLiteral("Imported: "))) return;
    ConfirmProgressCancel();
    cancel.stop();
  });
  Open(root);
  cancel.start();
  ImportAll();
  TqvProgressDialog::SetTickSource(saved);
  ASSERT_FALSE(cancel.isActive());
  EXPECT_LT(Nodes().size(), 12);
  EXPECT_TRUE(Log().endsWith(QStringLiteral("Operation cancelled by user"))) << Log().toStdString();
  EXPECT_FALSE(Log().contains(QStringLiteral("Operation Succeeded")));
}

namespace {

// The import as an ordinary user, in a child process (root reads a folder of mode 0 all
// the same): its folders are made by that user.
class FileImpRunAsUser : public FileImpRunTest {
 protected:
  void SetUp() override {
    if (!tlUnprivileged::EnterChild())
      GTEST_SKIP() << "run by AFolderThatCannotBeReadIsLoggedAndItsNodesStay";
    entered = true;
    // The temporary folder of the test run is root's: this user's lies in its home.
    const QString temp = qvAppDir::ProgramFolder() + QStringLiteral("/tmp");
    ASSERT_TRUE(QDir().mkpath(temp));
    qputenv("TMPDIR", QFile::encodeName(temp));
    userDir = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(userDir->isValid());
    FileImpRunTest::SetUp();
    root = userDir->path();
  }
  void TearDown() override {
    if (entered) FileImpRunTest::TearDown();
  }
  bool entered = false;
  std::unique_ptr<QTemporaryDir> userDir;
};

}  // namespace

TEST_F(FileImpRunTest, AFolderThatCannotBeReadIsLoggedAndItsNodesStay) {
  QTemporaryDir home;
  tlUnprivileged::OpenForChild(home.path());
  QString out;
  EXPECT_EQ(
      tlUnprivileged::RunChild(QStringLiteral("FileImpRunAsUser.UnreadableFolder"), home.path(), {}, out), 0)
      << out.toStdString();
}

TEST_F(FileImpRunAsUser, UnreadableFolder) {
  File(QStringLiteral("locked/a.txt"), "a");
  File(QStringLiteral("locked/b.txt"), "b");
  File(QStringLiteral("top.txt"), "top");
  Open(root);
  ImportAll();
  ASSERT_EQ(form->ImpErrCnt(), 0) << Log().toStdString();
  // A node marked by an earlier run as titled like a file beside it.
  Db().Execute2(QStringLiteral("update TB_KENNODE set FC_TITLE='*b.txt' where FC_TITLE='b.txt'"));
  const QByteArray locked = QFile::encodeName(root + QStringLiteral("/locked"));
  ASSERT_EQ(::chmod(locked.constData(), 0), 0);
  const std::int64_t before = Changes();
  Open(root);
  const QString line =
      QStringLiteral("Cannot read folder ") + root + QStringLiteral("/locked: Permission denied");
  EXPECT_TRUE(Log().contains(line)) << Log().toStdString();
  EXPECT_FALSE(Log().contains(QStringLiteral("does not exists")));
  ImportAll();
  ::chmod(locked.constData(), 0755);
  EXPECT_EQ(form->ImpErrCnt(), 0);
  EXPECT_TRUE(Log().contains(line)) << Log().toStdString();
  // Its nodes are not taken for gone: nothing of them changes.
  EXPECT_EQ(Nodes(NodeId(QStringLiteral("locked"))),
            QStringList({QStringLiteral("a.txt|1|1"), QStringLiteral("*b.txt|1|1")}));
  EXPECT_EQ(Changes(), before);
}
