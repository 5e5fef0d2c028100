// The label-tree navigator over a notebase from the template with two label groups (G1:
// L1, L2; G2: L3), comments on nodes of the notebase and of a kenbase, and one commented
// folder under a temporary folder declared as a volume. Most tests run the frame on its
// own (offscreen); the last one drives it inside the main window.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QDir>
#include <QFont>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "FakeVolumes.h"
#include "RecordingDesktop.h"
#include "RecordingNodeEditor.h"
#include "RecordingPresenter.h"
#include "TestDocbaseBM.h"
#include "TestUtil.h"
#include "base/qvVarRecHelper.h"
#include "bus/qvGSvc.h"
#include "bus/qvGenMsg.h"
#include "bus/tlShellIntf.h"
#include "db/qvSQLite3.h"
#include "system/qvSmpSglt.h"
#include "tlLabelMaintFm.h"
#include "tlLabelTreeFrm.h"
#include "tlNotebaseBM.h"
#include "tlShellModules.h"
#include "tlUtilBM.h"
#include "tlZorvikFm.h"
#include "ui/qvDynProps.h"

namespace {

const QString kLabelGuid = QString::fromLatin1(kLabelTreeGuid);
const QString kKenbaseGuid = QStringLiteral("{77777777-2222-3333-4444-555555555555}");

// The knowledge tree as the node operations reach it: finds every node, records.
class RecordingKenTree final : public IKenTreeFrame {
 public:
  RecordingKenTree() { tlShellIntf::SetKenTreeFrame(this); }
  ~RecordingKenTree() override { tlShellIntf::SetKenTreeFrame(nullptr); }
  const TKenNodeRec* NodeRec(const QModelIndex&) const override { return nullptr; }
  bool FindKenNode(const TUniRowId& AUniNodeId, bool, QModelIndex& ARstNode) override {
    calls << QStringLiteral("find %1/%2").arg(AUniNodeId.DbidStr()).arg(AUniNodeId.RowId);
    ARstNode = QModelIndex();
    return true;
  }
  void OpenNode(const QModelIndex&, bool AInNewTab, bool) override {
    calls << QStringLiteral("open %1").arg(AInNewTab);
  }
  void QAL_ItemClick(QObject*) override {}
  QStringList calls;
};

class LabelTreeTest : public ::testing::Test {
 protected:
  static constexpr std::int64_t kG1 = 10, kL1 = 11, kL2 = 12, kG2 = 20, kL3 = 21;

  void SetUp() override {
    tlShellModules::Modules() = TShellModules{};
    qvSmpSglt::gQuorvExitCode = qvSmpSglt::ecRunning;
    TUtilBM::InitUtilBM(true);
    TNotebaseBM::InitNoteBM(true);
    vol = dir.filePath(QStringLiteral("c"));
    ASSERT_TRUE(QDir().mkpath(vol + QStringLiteral("/docs")));
    vols.Add(vol, u'C', 0x1111);
    OpenTemplateNotebase(*gNotebaseBM, dir.filePath(QStringLiteral("Notes.znb")),
                         QStringLiteral("{99999999-2222-3333-4444-555555555555}"),
                         QStringLiteral("{88888888-2222-3333-4444-555555555555}"));
    db = gNotebaseBM->Docbase();
    AddLabelRow(kG1, 0, ntLabelGroup, QStringLiteral("G1"), 100, false, 5);
    AddLabelRow(kL1, kG1, ntKenLabel, QStringLiteral("L1"), 100, false, 9);  // no own format: G1's icon
    AddLabelRow(kL2, kG1, ntKenLabel, QStringLiteral("L2"), 200, true, 7);
    AddLabelRow(kG2, 0, ntLabelGroup, QStringLiteral("G2"), 200, false, TVariant::Null());
    AddLabelRow(kL3, kG2, ntKenLabel, QStringLiteral("L3"), 100, false, TVariant::Null());
    nodeA = CommentNode(QStringLiteral("A"), QStringLiteral(";11;12;"));
    CommentNode(QStringLiteral("B"), QStringLiteral(";11;"));
    db->Execute2(QStringLiteral("insert into TB_COMMENT (FG_DBGUID, FN_ROWID, FC_NAME, FN_TYPE, FC_LABEL) "
                                "values (?, 5, 'K', 1, ';12;11;21;')"),
                 {}, {kKenbaseGuid});
    // The folder through a folder anchor, as the node editor comments one.
    folder = vol + QStringLiteral("/docs");
    const TRowId anchor = gNotebaseBM->NewKenNode(0, QStringLiteral("Docs"), 900, ntFolderAnch, {});
    db->Execute2(QStringLiteral("update TB_KENNODE set FC_XDATA=? where FN_NODEID=?"), {},
                 {QStringLiteral("|AnchFolder=%1|").arg(folder), static_cast<std::int64_t>(anchor)});
    const std::int64_t folderCmnt = gNotebaseBM->PrepCmntRecForOwner(
        ntFolderAnch, TUniRowId::ValueOf(gNotebaseBM->DBGuid(), anchor), true);
    SetLabels(folderCmnt, QStringLiteral(";21;"));
    CommentNode(QStringLiteral("C"), QString());
    CommentNode(QStringLiteral("D"), QStringLiteral(";111;"));  // holds "11" but not label 11
  }
  void TearDown() override {
    TLabelTreeFrame::SetTickSource(nullptr);
    TLabelTreeFrame::SetFileIconSource(nullptr);
    tester.reset();
    delete frame.data();
    qvGenMsg::InitMsgMngr(false);
    TNotebaseBM::InitNoteBM(false);
    TUtilBM::InitUtilBM(false);
    tlShellModules::Modules() = TShellModules{};
  }

  void AddLabelRow(std::int64_t AId, std::int64_t APrtId, int AType, const QString& ACaption, double ASibOrd,
                   bool ASpecFmt, const TVariant& AImage) {
    db->Execute2(
        QStringLiteral("insert into TB_KENLABEL (FN_LBLID, FN_PRTID, FN_TYPE, FC_CAPTION, FF_SIBORD, "
                       "FB_SPECFMT, FN_IMAGEINDEX) values (?, ?, ?, ?, ?, ?, ?)"),
        {}, {AId, APrtId, AType, ACaption, ASibOrd, ASpecFmt ? 1 : 0, AImage});
  }
  void SetLabels(std::int64_t ACmntId, const QString& ALabels) {
    db->Execute2(QStringLiteral("update TB_COMMENT set FC_LABEL=? where FN_CMNTID=?"), {},
                 {ALabels, ACmntId});
  }
  // A document node of the notebase whose comment carries ALabels.
  TRowId CommentNode(const QString& ATitle, const QString& ALabels) {
    const TRowId node = gNotebaseBM->NewKenNode(0, ATitle, 100, ntDocRvf, {});
    SetLabels(gNotebaseBM->PrepCmntRecForOwner(ntDocRvf,
                                               TUniRowId::ValueOf(gNotebaseBM->DBGuid(), node, ATitle), true),
              ALabels);
    return node;
  }

  // A frame of its own (no main window: it counts as the current navigator).
  void MakeFrame() {
    frame = new TLabelTreeFrame(nullptr);
    frame->resize(300, 400);
    tester = std::make_unique<QAbstractItemModelTester>(
        &frame->vstLabel->Model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    TLabelTreeFrame::SetTickSource([this] { return tick; });
  }
  // The idle passes that let a pending reload (else a pending sync) run.
  bool RunIdle(TLabelTreeFrame* AFrame = nullptr) {
    TLabelTreeFrame* f = AFrame ? AFrame : frame.data();
    f->IdleHandler(++tick);
    tick += 150;
    return f->IdleHandler(tick);
  }
  void GroupBy(const QString& AKey) {
    frame->cbbGroupBy->SetValue(AKey);
    RunIdle();
  }
  // The tree as indented lines.
  QStringList Dump(const QModelIndex& AParent = {}, int ALevel = 0) const {
    QStringList lines;
    const QAbstractItemModel& m = frame->vstLabel->Model();
    for (int r = 0; r < m.rowCount(AParent); ++r) {
      const QModelIndex i = m.index(r, 0, AParent);
      lines << QString(ALevel * 2, u' ') + i.data().toString();
      lines << Dump(i, ALevel + 1);
    }
    return lines;
  }
  QModelIndex Find(const QString& AText) const {
    const QModelIndexList hits =
        frame->vstLabel->Model().match(frame->vstLabel->Model().index(0, 0), Qt::DisplayRole, AText, 1,
                                       Qt::MatchExactly | Qt::MatchRecursive);
    return hits.isEmpty() ? QModelIndex() : hits.first();
  }
  static void Pump() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }
  static void DrainDelayed() {
    for (int i = 0; i < 40 && TDelayedMsgMngr::Instance() && TDelayedMsgMngr::Instance()->Count() > 0; ++i)
      TDelayedMsgMngr::Instance()->Tick();
    Pump();
  }

  RecordingPresenter boxes;
  QTemporaryDir dir;
  FakeVolumes vols;
  QString vol, folder;
  TSqlDatabase* db = nullptr;
  TRowId nodeA = 0;
  QPointer<TLabelTreeFrame> frame;
  std::unique_ptr<QAbstractItemModelTester> tester;
  std::int64_t tick = 1000;
};

TEST_F(LabelTreeTest, AllLabelGroupsListsGroupsLabelsWithTheirCountsAndTheOwnersOfEach) {
  MakeFrame();
  EXPECT_EQ(frame->GroupingType(), lgtLabelGroup);
  EXPECT_EQ(frame->cbbGroupBy->KeyItems, (QStringList{"-2", "10", "20", "-1"}));
  EXPECT_EQ(frame->cbbGroupBy->toolTip(), QStringLiteral("Select Label Group"));
  EXPECT_FALSE(frame->cbbGroupBy->EllipsisButton()->isVisible());
  RunIdle();
  EXPECT_TRUE(Dump().isEmpty()) << "no group chosen";

  GroupBy(QStringLiteral("-2"));
  EXPECT_EQ(Dump(), (QStringList{"G1", "  L1(3)", "    A", "    B", "    K", "  L2(2)", "    A", "    K",
                                 "G2", "  L3(2)", "    K", "    docs", "UnGrouped"}));
  TqvTreeModel& m = frame->vstLabel->Model();
  for (int r = 0; r < m.rowCount(); ++r) EXPECT_TRUE(frame->vstLabel->isExpanded(m.index(r, 0)));
  for (const char* text : {"G1", "L1(3)"}) EXPECT_TRUE(Find(text).data(Qt::FontRole).value<QFont>().bold());
  EXPECT_FALSE(Find("A").data(Qt::FontRole).value<QFont>().bold());

  // Identities: groups and labels on the label-tree GUID, owners on their own rows.
  int type = 0;
  TUniRowId uid;
  ASSERT_TRUE(frame->GetNodeUri(Find("L1(3)"), type, uid));
  EXPECT_EQ(QStringLiteral("%1 %2").arg(type).arg(uid.ToSmpStr()),
            QStringLiteral("35 %1/11").arg(kLabelGuid));
  ASSERT_TRUE(frame->GetNodeUri(Find("K"), type, uid));
  EXPECT_EQ(QStringLiteral("%1 %2").arg(type).arg(uid.ToSmpStr()),
            QStringLiteral("1 %1/5").arg(kKenbaseGuid));
  EXPECT_FALSE(frame->GetNodeUri(QModelIndex(), type, uid));

  // Icons: a label without its own format shows its group's; no image: none.
  EXPECT_EQ(frame->NodeData(Find("G1"))->IconIndex, 5);
  EXPECT_EQ(frame->NodeData(Find("L1(3)"))->IconIndex, 5);
  EXPECT_EQ(frame->NodeData(Find("L2(2)"))->IconIndex, 7);
  EXPECT_EQ(frame->NodeData(Find("L3(2)"))->IconIndex, -1);
  EXPECT_TRUE(Find("L1(3)").data(Qt::DecorationRole).isValid());
  EXPECT_FALSE(Find("L3(2)").data(Qt::DecorationRole).isValid());
  EXPECT_EQ(frame->NodeData(Find("A"))->IconIndex, TKenNodeTypeHelper::DefaultIconIndex(ntDocRvf));

  // One group alone; the query button reloads what changed meanwhile.
  GroupBy(QStringLiteral("20"));
  EXPECT_EQ(Dump(), (QStringList{"G2", "  L3(2)", "    K", "    docs"}));
  SetLabels(db->QueryValue(QStringLiteral("select FN_CMNTID from TB_COMMENT where FC_NAME='C'"), {}, true, {})
                .AsInt64(),
            QStringLiteral(";21;"));
  frame->actQuery->trigger();
  RunIdle();
  EXPECT_EQ(Dump(), (QStringList{"G2", "  L3(3)", "    K", "    docs", "    C"}));
}

TEST_F(LabelTreeTest, SpecifiedLabelsListOnlyTheOwnersCarryingAllOfThemAndRefuseAnythingButIds) {
  MakeFrame();
  frame->SetGroupingType(lgtSpecLabels);
  EXPECT_TRUE(frame->cbbGroupBy->KeyItems.isEmpty());
  EXPECT_TRUE(frame->cbbGroupBy->EllipsisButton()->isVisible());
  EXPECT_TRUE(frame->cbbGroupBy->lineEdit()->isReadOnly());
  EXPECT_EQ(frame->cbbGroupBy->toolTip(), QStringLiteral("Select Ken Labels"));

  frame->SetGroupBy(QStringLiteral(";11;12;"));
  EXPECT_EQ(frame->cbbGroupBy->currentText(), QStringLiteral("L1;L2"));
  RunIdle();
  EXPECT_EQ(Dump(), (QStringList{"A", "K"}));

  EXPECT_THROW(frame->SetGroupBy(QStringLiteral(";1) or (1=1;")), EConvertError);
  EXPECT_EQ(frame->GroupBy(), QStringLiteral(";11;12;"));

  // The picker: OK takes the ticked labels and reloads.
  QTimer::singleShot(0, [] {
    auto* form = qobject_cast<TLabelMaintForm*>(QApplication::activeModalWidget());
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->FormRec().WorkMode, omSelect);
    EXPECT_EQ(form->AxCheckedLabels(), QStringLiteral(";11;12;"));
    form->AxCheckedLabels(QStringLiteral(";21;"));
    form->btnOK->click();
  });
  frame->cbbGroupBy->EllipsisButton()->trigger();
  EXPECT_EQ(frame->GroupBy(), QStringLiteral(";21;"));
  RunIdle();
  EXPECT_EQ(Dump(), (QStringList{"K", "docs"}));

  // Back to the groups and again to the picked labels: the box names them.
  frame->SetGroupingType(lgtLabelGroup);
  frame->SetGroupingType(lgtSpecLabels);
  EXPECT_EQ(frame->cbbGroupBy->currentText(), QStringLiteral("L3"));

  // A grouping the tree does not know is refused and changes nothing.
  EXPECT_THROW(frame->SetGroupingType(2), EqvException);
  EXPECT_EQ(frame->GroupingType(), lgtSpecLabels);
  EXPECT_EQ(frame->cbbGroupBy->currentText(), QStringLiteral("L3"));
}

TEST_F(LabelTreeTest, TheOwnerStatementBindsEveryIdAndRefusesOtherText) {
  TVarRecs binds;
  EXPECT_EQ(
      TUtilBM::GetLabelOwnerSQL(QStringLiteral(";11;12;"), binds),
      QStringLiteral("select FG_DBGUID,FN_ROWID,FN_TYPE,FC_NAME from VW_COMMENT where (instr(FC_LABEL, ?) "
                     "> 0) and (instr(FC_LABEL, ?) > 0) order by FN_CMNTID"));
  ASSERT_EQ(binds.size(), 2u);
  EXPECT_EQ(qvVarRecHelper::AsString(binds[0]), QStringLiteral(";11;"));
  EXPECT_EQ(qvVarRecHelper::AsString(binds[1]), QStringLiteral(";12;"));
  EXPECT_EQ(TUtilBM::GetLabelOwnerSQL(QString(), binds),
            QStringLiteral("select FG_DBGUID,FN_ROWID,FN_TYPE,FC_NAME from VW_COMMENT  order by FN_CMNTID"));
  EXPECT_TRUE(binds.empty());
  for (const char* list : {";1) or (1=1;", ";11;x;", "1 2"})
    EXPECT_THROW(TUtilBM::GetLabelOwnerSQL(QString::fromLatin1(list), binds), EConvertError) << list;
}

// The file icon of a commented folder is fetched on first paint and kept; a gone folder
// still shows one; a failing look-up leaves the node without one and is not repeated.
TEST_F(LabelTreeTest, TheFolderIconIsFetchedOnceAndAFailingLookUpNeverRaises) {
  QStringList fetched;
  TLabelTreeFrame::SetFileIconSource([&fetched](const QString& APath, bool AIsFolder) {
    fetched << QStringLiteral("%1 %2").arg(APath).arg(AIsFolder);
    return gNotebaseBM->GetFileIconIndex(APath, AIsFolder);
  });
  MakeFrame();
  GroupBy(QStringLiteral("20"));
  const QModelIndex docs = Find("docs");
  EXPECT_EQ(frame->NodeData(docs)->NodeType, ntCmntFolder);
  EXPECT_TRUE(docs.data(Qt::DecorationRole).isValid());
  EXPECT_TRUE(docs.data(Qt::DecorationRole).isValid());
  EXPECT_EQ(fetched, QStringList{folder + QStringLiteral(" 1")});

  // Gone from the disk: the generic folder icon.
  ASSERT_TRUE(QDir(folder).removeRecursively());
  TLabelTreeFrame::SetFileIconSource(nullptr);
  frame->NeedReload();
  RunIdle();
  EXPECT_TRUE(Find("docs").data(Qt::DecorationRole).isValid());

  int calls = 0;
  TLabelTreeFrame::SetFileIconSource([&calls](const QString&, bool) -> int {
    ++calls;
    throw EqvException(QStringLiteral("no icon"));
  });
  frame->NeedReload();
  RunIdle();
  EXPECT_FALSE(Find("docs").data(Qt::DecorationRole).isValid());
  EXPECT_FALSE(Find("docs").data(Qt::DecorationRole).isValid());
  Pump();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(LabelTreeTest, ClosingTheLibraryDialogReloads) {
  MakeFrame();
  GroupBy(QStringLiteral("-2"));
  AddLabelRow(13, kG1, ntKenLabel, QStringLiteral("L4"), 300, false, TVariant::Null());
  QTimer::singleShot(0, [] {
    auto* form = qobject_cast<TLabelMaintForm*>(QApplication::activeModalWidget());
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->FormRec().WorkMode, omEdit);
    form->btnCancel->click();
  });
  frame->actMgmt->trigger();
  EXPECT_NE(frame->NeedReloadFlag(), 0);
  RunIdle();
  EXPECT_TRUE(Find("L4(0)").isValid());
}

// The node editor hears of the focused node; without one, of type 36 and the label-tree
// GUID alone; a changed comment asks again.
TEST_F(LabelTreeTest, TheSyncSendsTheFocusedNodeOrTheLabelTreeAlone) {
  MakeFrame();
  GroupBy(QStringLiteral("-2"));
  RecordingNodeEditor editor;
  frame->IdleHandler(++tick);
  frame->IdleHandler(tick += 150);  // the reload's own sync: nothing focused
  DrainDelayed();
  EXPECT_EQ(editor.received, QStringList{QStringLiteral("36 %1 ").arg(kLabelGuid)});

  editor.received.clear();
  TNavFrame::FocusTreeNode(frame->vstLabel, Find("L2(2)"));
  EXPECT_TRUE(RunIdle());
  DrainDelayed();
  EXPECT_EQ(editor.received, QStringList{QStringLiteral("35 %1/12 L2").arg(kLabelGuid)});

  editor.received.clear();
  // The comments list tries the name, as it does for every navigator.
  EXPECT_TRUE(qvGenMsg::TryDeliverMsg(QStringLiteral("LabelTreeFrame"), AM_CmntAltered, 0, 0, false));
  EXPECT_TRUE(RunIdle());
  DrainDelayed();
  EXPECT_EQ(editor.received, QStringList{QStringLiteral("35 %1/12 L2").arg(kLabelGuid)});
}

// Opening by type: a commented folder with its program, a group toggles; the popup
// offers the file operations of a path and the node operations of a node.
TEST_F(LabelTreeTest, OpeningAndThePopupFollowTheNodeType) {
  RecordingDesktop desktop;
  MakeFrame();
  GroupBy(QStringLiteral("-2"));
  frame->OpenLabelNode(Find("docs"));
  EXPECT_EQ(desktop.calls, QStringList{QStringLiteral("open ") + folder});
  const QModelIndex g1 = Find("G1");
  frame->OpenLabelNode(g1);
  EXPECT_FALSE(frame->vstLabel->isExpanded(g1));
  frame->OpenLabelNode(g1);
  EXPECT_TRUE(frame->vstLabel->isExpanded(g1));
  EXPECT_THROW(frame->OpenLabelNode(QModelIndex()), EBeepException);

  auto tagged = [this](const char* ATag) {
    int n = 0;
    for (QAction* a : frame->ppmLabel->actions())
      if (auto* d = qobject_cast<TDynPropsAction*>(a); d && !d->GetDVV(QString::fromLatin1(ATag)).IsEmpty())
        ++n;
    return n;
  };
  frame->show();
  TNavFrame::FocusTreeNode(frame->vstLabel, Find("docs"));
  emit frame->vstLabel->customContextMenuRequested(QPoint(2, 2));
  EXPECT_GT(tagged("BaseFileOper"), 0);
  EXPECT_EQ(tagged("BaseNodeOper"), 0);
  EXPECT_TRUE(frame->tbiClearResult->isEnabled());
  frame->ppmLabel->hide();
  TNavFrame::FocusTreeNode(frame->vstLabel, Find("A"));
  emit frame->vstLabel->customContextMenuRequested(QPoint(2, 2));
  EXPECT_EQ(tagged("BaseFileOper"), 0);
  EXPECT_GT(tagged("BaseNodeOper"), 0);
  frame->ppmLabel->hide();
  frame->tbiClearResult->trigger();
  EXPECT_TRUE(Dump().isEmpty());
}

// In the main window: the label navigator is made when its tab is chosen, and F3 on a
// node owner opens it in the knowledge tree.
TEST_F(LabelTreeTest, InTheMainWindowF3OpensANodeOwnerInTheKnowledgeTree) {
  tlLabelTreeFrm::InstallModuleEntries();
  auto form = std::make_unique<TZorvikForm>();
  QCoreApplication::removePostedEvents(form.get());
  RecordingKenTree kenTree;
  TLabelTreeFrame::SetTickSource([this] { return tick; });
  form->resize(900, 700);
  form->show();
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  EXPECT_EQ(form->NavFrame(navLabelTree), nullptr);
  QTest::mouseClick(form->tbsNavFrm, Qt::LeftButton, {}, form->tbsNavFrm->tabRect(navLabelTree).center());
  ASSERT_EQ(form->CurNavType(), navLabelTree);
  auto* labels = qobject_cast<TLabelTreeFrame*>(form->NavFrame(navLabelTree));
  ASSERT_NE(labels, nullptr);
  frame = labels;                          // for Dump and Find; the window frees it
  labels->cbbGroupBy->setCurrentIndex(0);  // "<All Label Groups>"
  RunIdle(labels);
  ASSERT_TRUE(Find("A").isValid());

  TNavFrame::FocusTreeNode(labels->vstLabel, Find("A"));
  labels->vstLabel->setFocus();
  QTest::keyClick(form->windowHandle(), Qt::Key_F3);
  Pump();
  EXPECT_EQ(kenTree.calls, (QStringList{QStringLiteral("find %1/%2").arg(db->DbGuidStr()).arg(nodeA),
                                        QStringLiteral("open 0")}));
  frame = nullptr;
  form.reset();
}

}  // namespace
