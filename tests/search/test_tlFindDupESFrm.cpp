// The duplicate-file finder, offscreen, on a notebase made from the template and one
// kenbase of its own: bodies and attachments are written through the blob store with
// their digests computed, so the groups rest on real digests; a crafted digest shows that
// equal digests of different sizes stay apart.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QRegularExpression>
#include <QSplitter>
#include <QTemporaryDir>

#include <memory>

#include "RecordingPresenter.h"
#include "TestDocbaseBM.h"
#include "bus/qvGenMsg.h"
#include "bus/tlShellIntf.h"
#include "db/qvSQLite3.h"
#include "stores/qvBlobRW.h"
#include "system/qvCommUtils.h"
#include "tlFindDupESFrm.h"
#include "tlKenNodeX.h"
#include "tlMetaRS.h"
#include "tlNotebaseBM.h"
#include "tlPrvwFrm.h"
#include "tlToolSheetFrm.h"
#include "tlUniRowId.h"
#include "ui/qvVirtualTrees.h"
#include "values/qvUniStr.h"

namespace {

// The notebase's GUID is fixed so that tests can compare it with the data of the scope box and
// build the URI that "Go to" sends.
const QString kNoteGuid = QStringLiteral("{11111111-2222-3333-4444-555555555555}");
// A node created with this parent counts as deleted, and the search leaves its body out.
constexpr TRowId kRecycleBin = -95;

// The main window as far as the sheet reaches it: the navigator requests it receives.
class MainFormRecorder final : public QObject, public IMsgReceiver {
 public:
  // The name is how messages find their target, so the object stays registered for just its own
  // lifetime; a test creates it before triggering the action that sends the request.
  MainFormRecorder() { qvGenMsg::RegMsgTarget(QStringLiteral("MainForm"), this); }
  ~MainFormRecorder() override { qvGenMsg::UnregMsgTarget(QStringLiteral("MainForm")); }
  QStringList shown;
  void ProcAM_ShowNavFrm(TMessage& AMsg) {
    const TGenMessage m = TGenMessage::From(AMsg);
    TqvGuard guard;
    m.GuardBy(guard);
    // One entry per request, such as "<NavType> <DataUri> focus", with "-" in the last place when
    // no focus is asked for.
    shown << QStringLiteral("%1 %2 %3")
                 .arg(m.PVI(QStringLiteral("NavType")))
                 .arg(m.PVS(QStringLiteral("DataUri")))
                 .arg(m.PVB(QStringLiteral("SetFocus")) ? "focus" : "-");
  }
  QV_BEGIN_MSG_MAP(IMsgReceiver)
  QV_MSG(AM_ShowNavFrm, ProcAM_ShowNavFrm)
  QV_END_MSG_MAP()
};

// A test fills the notebase, and if needed a kenbase, through FileNode and Attach, opens the
// sheet, calls btnSearchClick and compares Tree with the expected rows. The search reads what is
// stored at that moment, so files added after Open are found by the next search.
class FindDupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TNotebaseBM::InitNoteBM(true);
    ASSERT_NE(gNotebaseBM, nullptr);
    OpenTemplateNotebase(*gNotebaseBM, dir.filePath(QStringLiteral("Notes.znb")), kNoteGuid,
                         QStringLiteral("{AAAAAAAA-2222-3333-4444-555555555555}"));
    // The name shown in any language.
    gNotebaseBM->Docbase()->Execute2(QStringLiteral("update TB_DBSMRY set FC_NAME2=FC_NAME where FN_DBSID=1"));
  }
  void TearDown() override {
    // The sheet works on the notebase, so it must be gone before gNotebaseBM is shut down.
    tab.reset();
    TNotebaseBM::InitNoteBM(false);
  }
  // The sheet lives in the tab and goes with it, so the pointer is valid only until the next Open
  // or tab.reset(). A new sheet is also needed for the scope box to offer a kenbase created since.
  TFindDupESFrame* Open() {
    tab = std::make_unique<TTabSheet>();
    tab->resize(1000, 700);
    sheet = TBaseFrame::InstFrame<TFindDupESFrame>(tab.get());
    return sheet;
  }
  // NewKenbase returns the row id of the new entry in the notebase's TB_DBSMRY. The GUID is read
  // back from that row, and PrepDocbase finds the docbase by it. The file name is fixed, so this
  // is meant for one call per test.
  TDocbaseBM* Kenbase() {
    const std::int64_t id = gNotebaseBM->NewKenbase(dir.filePath(QStringLiteral("Ken.zkb")));
    const QString guid = gNotebaseBM->Docbase()
                             ->QueryValue(QStringLiteral("select FG_DBGUID from TB_DBSMRY where FN_DBSID=?"), {}, true,
                                          {id})
                             .AsString();
    return gNotebaseBM->PrepDocbase(qvTypes::Create(guid), true);
  }
  // A binary-file node with AData as its body (digest computed unless ADigest is false).
  TRowId FileNode(TDocbaseBM* ABm, const QString& ATitle, const QByteArray& AData, TRowId AParent = 0,
                  bool ADigest = true) {
    // The node comes first because the owner string of the blob contains its id; the blob is tied
    // to the node's FN_NODEDATA column only once it has an id too.
    const TRowId node = ABm->NewKenNode(AParent, ATitle, 100, ntDocBin, {});
    TBlobOptField opt;
    opt.Clear();
    opt.FC_OWNER = TSH::EncodeOwnerStr(QStringLiteral("TB_KENNODE"), node, QStringLiteral("FN_NODEDATA"));
    opt.FN_BDT = static_cast<int>(bdtKenNode);
    // This name appears in the source column of Tree, and the collision test picks its blobs by
    // it.
    opt.FC_ORIGNAME = ATitle + QStringLiteral(".bin");
    TRowId blob = Store(ABm, AData, opt, ADigest);
    qvBlobRW::BindBlobToOwner(*ABm->Docbase(), QStringLiteral("TB_KENNODE"), node, blob, QStringLiteral("FN_NODEDATA"));
    return node;
  }
  // An attachment of ANode, stored with its digest.
  TRowId Attach(TDocbaseBM* ABm, TRowId ANode, const QString& ATitle, const QString& AOrigName,
                const QByteArray& AData) {
    TBlobOptField opt;
    opt.Clear();
    // Unlike a body, an attachment is not bound to a column of the node. The owner string and the
    // node id in FN_INT1 tie it to its node, and FC_TXT1 holds the title that the list shows.
    opt.FC_OWNER = TSH::EncodeOwnerStr(QStringLiteral("TB_KENNODE"), ANode, QString());
    opt.FN_BDT = static_cast<int>(bdtNodeAtt);
    opt.FC_ORIGNAME = AOrigName;
    opt.FC_TXT1 = ATitle;
    opt.FN_INT1 = static_cast<std::int64_t>(ANode);
    return Store(ABm, AData, opt, true);
  }
  TRowId Store(TDocbaseBM* ABm, const QByteArray& AData, const TBlobOptField& AOpt, bool ADigest) {
    // The counter gives each blob a source file of its own: blob1, blob2 and so on.
    const QString file = dir.filePath(QStringLiteral("blob%1").arg(++serial));
    QFile f(file);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(AData);
    // Closing flushes the data, which must be on disk before FileToBlob reads the file by its
    // path.
    f.close();
    TRowId blob = 0;
    qvBlobRW::FileToBlob(*ABm->Docbase(), blob, file, ADigest, QByteArray(), &AOpt, pkmBoth);
    return blob;
  }
  // The tree as text: a head, then its files "docbase|title|source|size" indented.
  QStringList Tree() const {
    // Reads the texts through the view's model, so the rows are compared as displayed, in their
    // order, with sizes already rounded.
    QStringList rows;
    const QAbstractItemModel* m = sheet->vstDupFiles->model();
    for (int r = 0; r < m->rowCount(); ++r) {
      const QModelIndex head = m->index(r, 0);
      rows << head.data().toString();
      for (int c = 0; c < m->rowCount(head); ++c) {
        QStringList cells;
        for (int col : {0, 1, 2, 4}) cells << m->index(c, col, head).data().toString();
        rows << QStringLiteral("  ") + cells.join(u'|');
      }
    }
    return rows;
  }
  // Both numbers count from zero, so Focus(0, 1) is the second file below the head "#1".
  void Focus(int AGroup, int AFile) {
    const QAbstractItemModel* m = sheet->vstDupFiles->model();
    sheet->vstDupFiles->setCurrentIndex(m->index(AFile, 0, m->index(AGroup, 0)));
  }
  // The preview refresh is delayed. The second call passes a tick count one second ahead, so the
  // refresh comes due without the test having to wait.
  void RunIdle() {
    sheet->IdleHandler(TCU::TickCount64());
    sheet->IdleHandler(TCU::TickCount64() + 1000);
  }

  RecordingPresenter boxes;
  // Holds the databases and the source files of the blobs. It is removed with the fixture, after
  // TearDown has shut the notebase down.
  QTemporaryDir dir;
  std::unique_ptr<TTabSheet> tab;
  TFindDupESFrame* sheet = nullptr;
  int serial = 0;
};

TEST_F(FindDupTest, TheScopeOffersAllOnlyForSeveralDatabasesAndSelectsTheLast) {
  tlFindDupESFrm::RegisterSheet();
  EXPECT_NE(TToolSheetFrame::ToolSheetClasses()[ntFindDupFile], nullptr);
  Open();
  EXPECT_EQ(sheet->DocType(), ntFindDupFile);
  EXPECT_FALSE(sheet->Modified());
  EXPECT_TRUE(sheet->IsEmpty());
  EXPECT_EQ(sheet->property("HelpContext").toInt(), 12015);
  // With a single database "(All)" would add nothing, so the notebase is the only entry.
  ASSERT_EQ(sheet->cbbDocbase->count(), 1);
  EXPECT_EQ(sheet->cbbDocbase->currentText(), QStringLiteral("Notes"));
  EXPECT_EQ(sheet->cbbDocbase->currentData().toString(), kNoteGuid);

  const QString kenGuid = Kenbase()->CheckedDBGuidStr();
  Open();
  // The notebase, the kenbase and "(All)", which comes last and is preselected.
  ASSERT_EQ(sheet->cbbDocbase->count(), 3);
  EXPECT_EQ(sheet->cbbDocbase->itemData(0).toString(), kNoteGuid);
  EXPECT_EQ(sheet->cbbDocbase->itemData(1).toString(), kenGuid);
  EXPECT_EQ(sheet->cbbDocbase->currentText(), QStringLiteral("(All)"));
  EXPECT_EQ(sheet->cbbDocbase->currentData().toString(), TFindDupESFrame::AllDocbasesKey());
}

TEST_F(FindDupTest, ABodyAndAnAttachmentOfOneContentFormAGroupAcrossTheDatabases) {
  TDocbaseBM* nb = gNotebaseBM;
  TDocbaseBM* ken = Kenbase();
  FileNode(nb, QStringLiteral("Report"), "same bytes");
  const TRowId b = FileNode(nb, QStringLiteral("Holder"), "other bytes");
  // The holder's own body differs, so only its attachment may join the group.
  Attach(nb, b, QStringLiteral("Copy of report"), QStringLiteral("report.pdf"), "same bytes");
  FileNode(ken, QStringLiteral("Ken report"), "same bytes");
  // Never listed: a body in the recycle bin, a body without a digest.
  FileNode(nb, QStringLiteral("Deleted"), "same bytes", kRecycleBin);
  FileNode(nb, QStringLiteral("Undigested"), "same bytes", 0, false);
  Open();
  sheet->btnSearchClick();
  const QString kenName = ken->Docbase()->DbName(false);
  // Five blobs hold these bytes but three are listed, the notebase's before the kenbase's. Ten
  // bytes are 10 / 1024 = 0.0098 KB, shown as 0.01KB.
  EXPECT_EQ(Tree(), (QStringList{QStringLiteral("#1"), QStringLiteral("  Notes|Report|Report.bin|0.01KB"),
                                 QStringLiteral("  Notes|Copy of report|report.pdf|0.01KB"),
                                 QStringLiteral("  ") + kenName + QStringLiteral("|Ken report|Ken report.bin|0.01KB")}));
  const QAbstractItemModel* m = sheet->vstDupFiles->model();
  const QModelIndex head = m->index(0, 0);
  // Only the attachment row has an icon; body rows and heads have none.
  EXPECT_TRUE(m->index(1, 0, head).data(Qt::DecorationRole).isValid());
  EXPECT_FALSE(m->index(0, 0, head).data(Qt::DecorationRole).isValid());
  EXPECT_FALSE(head.data(Qt::DecorationRole).isValid());
  // The import time differs from run to run, so only its form is checked, down to the
  // milliseconds.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}$"))
                  .match(m->index(0, TFindDupESFrame::colImpDate, head).data().toString())
                  .hasMatch());

  // "Go to" on a file (not on a head) asks the main window for the node in the tree.
  MainFormRecorder mainForm;
  sheet->vstDupFiles->setCurrentIndex(head);
  EXPECT_FALSE(sheet->actGoto->isEnabled());
  // Row 1 is the attachment, so the request must name the node that holds it, b, and not the
  // attachment itself.
  Focus(0, 1);
  ASSERT_TRUE(sheet->actGoto->isEnabled());
  sheet->actGoto->trigger();
  // The request is posted, not sent directly, so it reaches the recorder only when the posted
  // events are delivered.
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(mainForm.shown, QStringList{QStringLiteral("%1 %2 focus").arg(navKenTree).arg(TUniRowId::UriStr(
                                            qvTypes::Create(kNoteGuid), b))});
}

TEST_F(FindDupTest, EqualDigestsOfDifferentSizesStayApartAndGroupsCountFromOne) {
  TDocbaseBM* nb = gNotebaseBM;
  // A file without a twin forms no group, and it must stay unlisted in the later searches too.
  FileNode(nb, QStringLiteral("Alone"), "unique");
  Open();
  sheet->btnSearchClick();
  EXPECT_TRUE(Tree().isEmpty());

  FileNode(nb, QStringLiteral("Short"), "abc");
  FileNode(nb, QStringLiteral("Long"), "abcdef");
  FileNode(nb, QStringLiteral("One"), "twin");
  FileNode(nb, QStringLiteral("Two"), "twin");
  // "Short" and "Long" get one digest: a collision of two different files.
  nb->Docbase()->Execute2(QStringLiteral("update TB_BLOB set FN_DD=4294967295 where FC_ORIGNAME in "
                                         "('Short.bin','Long.bin')"));
  // The second round shows that a search replaces the earlier result and starts numbering at #1
  // again. The colliding pair must not use up a number either, or the twins would not be #1.
  for (int round = 0; round < 2; ++round) {
    sheet->btnSearchClick();
    // Four bytes are 4 / 1024 = 0.0039 KB, which is displayed as 0.00KB.
    EXPECT_EQ(Tree(), (QStringList{QStringLiteral("#1"), QStringLiteral("  Notes|One|One.bin|0.00KB"),
                                   QStringLiteral("  Notes|Two|Two.bin|0.00KB")}))
        << round;
  }
}

TEST_F(FindDupTest, ThePreviewFileGoesWhenTheRowChangesAndWhenTheSheetCloses) {
  TDocbaseBM* nb = gNotebaseBM;
  const TRowId holder = FileNode(nb, QStringLiteral("Plan"), "plan bytes");
  // A stored name from elsewhere names the file by its base name only.
  Attach(nb, holder, QStringLiteral("Plan copy"), QStringLiteral("../../x/plan.txt"), "plan bytes");
  Open();
  // The preview works only while its pane has room, so the tab is shown and its layout events are
  // processed before PreviewActive is checked.
  tab->show();
  QCoreApplication::processEvents();
  ASSERT_TRUE(sheet->PreviewActive());
  sheet->btnSearchClick();
  Focus(0, 0);
  RunIdle();
  // Asserted, because the path taken from the list is opened and compared below.
  ASSERT_EQ(sheet->PreviewFiles().size(), 1);
  const QString first = sheet->PreviewFiles().value(0);
  EXPECT_TRUE(first.startsWith(TCU::TempFolder() + u'/')) << first.toStdString();
  EXPECT_EQ(sheet->FPrvwFrame->FilePath(), first);
  QFile f(first);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), "plan bytes");
  f.close();

  Focus(0, 1);
  RunIdle();
  // Still one file: the refresh for the new row writes its own and deletes the one before it.
  ASSERT_EQ(sheet->PreviewFiles().size(), 1);
  const QString second = sheet->PreviewFiles().value(0);
  EXPECT_FALSE(QFile::exists(first));
  EXPECT_TRUE(QFile::exists(second));
  // From "../../x/plan.txt" only "plan.txt" is used: the file lies directly in the temp folder,
  // and its name starts with "plan_zv".
  EXPECT_EQ(QFileInfo(second).path(), TCU::TempFolder());
  EXPECT_TRUE(QFileInfo(second).fileName().startsWith(QStringLiteral("plan_zv"))) << second.toStdString();

  // Destroying the tab destroys the sheet, which deletes its last preview file. The path is kept
  // in a local copy because the sheet can no longer be asked.
  tab.reset();
  EXPECT_FALSE(QFile::exists(second));
}

TEST_F(FindDupTest, ARefreshPendingWhenThePaneIsCollapsedWritesNoFile) {
  TDocbaseBM* nb = gNotebaseBM;
  const TRowId holder = FileNode(nb, QStringLiteral("Plan"), "plan bytes");
  Attach(nb, holder, QStringLiteral("Plan copy"), QStringLiteral("plan.txt"), "plan bytes");
  Open();
  tab->show();
  QCoreApplication::processEvents();
  sheet->btnSearchClick();
  // Selecting the row only schedules the refresh; no file is written until the idle handler runs.
  Focus(0, 0);
  // The list takes all the room before the delayed refresh comes due.
  sheet->nssPrvwFrame->setSizes({1000, 0});
  // Confirms that a width of zero counts as collapsed; otherwise the check below would test an
  // open pane.
  ASSERT_FALSE(sheet->PreviewActive());
  // Lets the pending refresh come due. Without this call the list of files would be empty simply
  // because nothing had run yet.
  RunIdle();
  EXPECT_TRUE(sheet->PreviewFiles().isEmpty());
}

}  // namespace
