// The knowledge-tree navigator on a notebase made from the template, with one kenbase
// anchored in it, inside the main window (offscreen), fake sheets for the documents.
#include "CancelledProgress.h"
#include "FakeSheets.h"
#include "RecordingDesktop.h"
#include "RecordingPresenter.h"
#include "TestUtil.h"
#include "TreeTestDocbase.h"
#include "base/qvAppDir.h"
#include "base/qvMls.h"
#include "bus/qvGSvc.h"
#include "db/qvSQLite3.h"
#include "system/qvCommUtils.h"
#include "system/qvSmpSglt.h"
#include "tlAdminIntf.h"
#include "tlContTab.h"
#include "tlKenNodeEdtr.h"
#include "tlFileImpFm.h"
#include "tlKenTreeFrm.h"
#include "tlKenTreeSE.h"
#include "tlSearchFrm.h"
#include "stores/qvBlobRW.h"
#include "values/qvXData.h"
#include "tlNotebaseBM.h"
#include "tlUtilBM.h"
#include "tlZorvikFm.h"
#include "ui/qvDynProps.h"
#include "ui/qvProgDlg.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QUrl>

#include <memory>

namespace {

// The notebase module on a file of the test, whose kenbase anchors load the one kenbase.
class TestNotebase final : public TNotebaseBM {
 public:
  TestNotebase() = default;
  ~TestNotebase() override { DisconnectDocbase(); }
  void ConnectDocbase(const QString& AFile, bool AReadOnly) override {
    SetDocbase(std::make_unique<TSqlDatabase>(AFile, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn), AReadOnly);
  }
  bool CheckPriv(TDocbasePriv, bool) override { return true; }
  int LoadChildNode(QAbstractItemModel* ATree, const QModelIndex& ANode, TRowId AId) override {
    ++loads;
    if (ANode.isValid() && kenbase) {
      auto* model = static_cast<TqvTreeModel*>(ATree);
      if (TKenNodeRec::OfTreeNode(*model, model->NodeOf(ANode))->NodeType() == ntKbAnch)
        return kenbase->LoadChildNode(ATree, ANode, 0);
    }
    return TNotebaseBM::LoadChildNode(ATree, ANode, AId);
  }
  TDocbaseBM* kenbase = nullptr;
  int loads = 0;  // levels loaded into a tree
};

class TestKenbase final : public TDocbaseBM {
 public:
  TestKenbase() = default;
  ~TestKenbase() override { DisconnectDocbase(); }
  void ConnectDocbase(const QString& AFile, bool AReadOnly) override {
    SetDocbase(std::make_unique<TSqlDatabase>(AFile, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn), AReadOnly);
  }
  bool CheckPriv(TDocbasePriv, bool ToRaiseExc) override {
    if (!readOnly) return true;
    if (ToRaiseExc) throw EVerifyException(qvMls::UIText(STR_KenbaseReadonly));
    return false;
  }
  bool readOnly = false;
};

// The node path over the two test databases: parents by FN_PNODEID, the kenbase's top
// level under its anchor.
bool FakeFullKenPath(TestNotebase& ANb, TestKenbase& AKb, TRowId AAnchor, const TUniRowId& AId, QStringList& APath) {
  TDocbaseBM* db = AId.DBID == ANb.DBGuid() ? static_cast<TDocbaseBM*>(&ANb)
                   : AId.DBID == AKb.DBGuid() ? static_cast<TDocbaseBM*>(&AKb)
                                               : nullptr;
  if (!db) return false;
  std::int64_t id = AId.RowId;
  while (true) {
    const TVariant prt = db->LoadNodeFV(static_cast<TRowId>(id), QStringLiteral("FN_PNODEID"), false);
    if (prt.IsEmpty()) return false;
    APath << TUniRowId::ValueOf(db->DBGuid(), id).ToString(false);
    id = prt.IsNull() ? 0 : prt.AsInt64();
    if (id != 0) continue;
    if (db == &AKb) {
      db = &ANb;
      id = AAnchor;
      continue;
    }
    return true;
  }
}

class KenTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tlShellModules::Modules() = TShellModules{};
    qvSmpSglt::gQuorvExitCode = qvSmpSglt::ecRunning;
    QApplication::clipboard()->clear();
    nbFile = dir.filePath(QStringLiteral("Main.znb"));
    kbFile = dir.filePath(QStringLiteral("Ken.zkb"));
    kbGuid = qvTypes::NewGuid();
    WriteTreeTestDocbase(kbFile, kbGuid, true);
    WriteTreeTestDocbase(nbFile, qvTypes::NewGuid());
    nb = std::make_unique<TestNotebase>();
    nb->ConnectDocbase(nbFile, false);
    gNotebaseBM = nb.get();
    gsvc.SetMainDB(nb->Docbase());
    TUtilBM::CompId();
    kb = std::make_unique<TestKenbase>();
    kb->ConnectDocbase(kbFile, false);
    nb->kenbase = kb.get();

    // Notebase: Alpha (Alpha 1, Alpha 2 (Deep)), 中文笔记, Kb anchor, then the three
    // predefined nodes; the bin holds "Gone". Kenbase: K1 (K11), K2.
    alpha = nb->NewKenNode(0, QStringLiteral("Alpha"), 100, ntDocRvf, {});
    alpha1 = nb->NewKenNode(alpha, QStringLiteral("Alpha 1"), 100, ntDocRvf, {});
    alpha2 = nb->NewKenNode(alpha, QStringLiteral("Alpha 2"), 200, ntDocMht, {});
    deep = nb->NewKenNode(alpha2, QStringLiteral("Deep"), 100, ntDocRvf, {});
    chinese = nb->NewKenNode(0, QStringLiteral("中文笔记"), 200, ntDocRvf, {});
    anchor = nb->NewLinkNode(0, 300, QStringLiteral("Kb"), kbGuid, 0);
    gone = nb->NewKenNode(kRecyBinNodeId, QStringLiteral("Gone"), 100, ntDocRvf, {});
    k1 = kb->NewKenNode(0, QStringLiteral("K1"), 100, ntDocRvf, {});
    k11 = kb->NewKenNode(k1, QStringLiteral("K11"), 100, ntDocRvf, {});
    k2 = kb->NewKenNode(0, QStringLiteral("K2"), 200, ntDocRvf, {});

    TShellModules& m = tlShellModules::Modules();
    m.FullKenPath = [this](const TUniRowId& AId, QStringList& APath) {
      return FakeFullKenPath(*nb, *kb, anchor, AId, APath);
    };
    m.PrepDocbase = [this](const TGuid& AGuid, bool) -> TDocbaseBM* {
      if (AGuid == kbGuid) return kb.get();
      if (AGuid == nb->DBGuid()) return nb.get();
      return nullptr;
    };
    m.GetHostNode = [this](const TGuid& AGuid, bool) -> std::int64_t { return AGuid == kbGuid ? anchor : 0; };
    m.AddRecentAccNode = [this](const QString& AId, const QString& ATitle) { recent << AId + u' ' + ATitle; };
    tlKenTreeFrm::InstallModuleEntries();
    form = std::make_unique<TZorvikForm>();
    QCoreApplication::removePostedEvents(form.get());
    editors = std::make_unique<FakeEditorManager>(form->shtRVF);
    tree = qobject_cast<TKenTreeFrame*>(form->NavFrame(navKenTree));
    ASSERT_NE(tree, nullptr);
  }
  void TearDown() override {
    form.reset();
    editors.reset();
    gNotebaseBM = nullptr;
    gsvc.SetMainDB(nullptr);
    kb.reset();
    nb.reset();
    qvGenMsg::InitMsgMngr(false);
    tlShellModules::Modules() = TShellModules{};
  }

  void Open() {
    tree->OpenNotebase();
    QCoreApplication::processEvents();  // AM_SelFirstNode
  }
  void Show() {
    form->resize(1000, 700);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  }
  QModelIndex Find(TDocbaseBM& ADb, TRowId AId, bool AAutoLoad = true) {
    QModelIndex n;
    tree->FindKenNode(TUniRowId::ValueOf(ADb.DBGuid(), AId), AAutoLoad, n);
    return n;
  }
  QString Title(const QModelIndex& ANode) const { return ANode.data().toString(); }
  QStringList TopTitles() const {
    QStringList t;
    for (int r = 0; r < tree->Model().rowCount(); ++r) t << Title(tree->Model().index(r, 0));
    return t;
  }
  QString Focused() const { return Title(tree->DocTree()->currentIndex()); }
  double Ord(TDocbaseBM& ADb, TRowId AId) {
    return ADb.LoadNodeFV(AId, QStringLiteral("FF_SIBORD"), true).AsDouble();
  }
  static void Pump() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }
  /// A key as the user types it: through the shown main window (its shortcuts and its
  /// event filter) to the focused control.
  void Key(Qt::Key AKey, Qt::KeyboardModifiers AMods = Qt::NoModifier) {
    QTest::keyClick(form->windowHandle(), AKey, AMods);
    Pump();
  }

  RecordingPresenter boxes;
  QTemporaryDir dir;
  QString nbFile, kbFile;
  TGuid kbGuid;
  std::unique_ptr<TestNotebase> nb;
  std::unique_ptr<TestKenbase> kb;
  std::unique_ptr<TZorvikForm> form;
  std::unique_ptr<FakeEditorManager> editors;
  TKenTreeFrame* tree = nullptr;
  TRowId alpha = 0, alpha1 = 0, alpha2 = 0, deep = 0, chinese = 0, anchor = 0, gone = 0, k1 = 0, k11 = 0, k2 = 0;
  QStringList recent;
};

// ---- Opening, loading and finding.

TEST_F(KenTreeTest, TheModelPassesTheTesterThroughLoadingAndReloading) {
  QAbstractItemModelTester tester(&tree->Model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  Open();
  tree->DocTree()->expandAll();
  Find(*kb, k11);
  tree->ReloadBranch(Find(*nb, alpha));
  tree->ReLoadFIB();
  tree->DocTree()->expand(Find(*nb, alpha));
  tree->CloseNoteBase();
  Open();
}

TEST_F(KenTreeTest, OpensTheTopLevelFindsThePredefinedNodesAndFocusesTheFirst) {
  Open();
  EXPECT_EQ(TopTitles(), (QStringList{QStringLiteral("Alpha"), QStringLiteral("中文笔记"), QStringLiteral("Kb"),
                                      QStringLiteral("Templorary Room"), QStringLiteral("This Computer Files"),
                                      QStringLiteral("Recycle Bin")}));
  EXPECT_EQ(Title(tree->TempBinNode()), QStringLiteral("Templorary Room"));
  EXPECT_EQ(Title(tree->ThisComputerNode()), QStringLiteral("This Computer Files"));
  EXPECT_EQ(Title(tree->RecyBinNode()), QStringLiteral("Recycle Bin"));
  EXPECT_EQ(Focused(), QStringLiteral("Alpha"));
  // Children load only when a node is expanded, and once.
  const QModelIndex a = tree->Model().index(0, 0);
  EXPECT_EQ(tree->Model().rowCount(a), 0);
  EXPECT_TRUE(tree->Model().hasChildren(a));
  tree->DocTree()->expand(a);
  EXPECT_EQ(tree->Model().rowCount(a), 2);
  // Reloading the branch drops and reloads.
  nb->UpdateNodeFV(alpha, QStringLiteral("FC_TITLE"), QStringLiteral("Alpha!"));
  tree->ReloadBranch(a);
  EXPECT_EQ(Title(a), QStringLiteral("Alpha!"));
  EXPECT_EQ(tree->Model().rowCount(a), 0);
  tree->DocTree()->expand(a);
  EXPECT_EQ(tree->Model().rowCount(a), 2);
  tree->CloseNoteBase();
  EXPECT_EQ(tree->Model().rowCount(), 0);
}

TEST_F(KenTreeTest, AMissingPredefinedNodeFailsWithItsText) {
  nb->Docbase()->Execute2(QStringLiteral("update TB_KENNODE set FN_PNODEID=-90 where FN_NODEID=-95"));
  EXPECT_EQ(MessageOf([&] { tree->OpenNotebase(); }),
            QStringLiteral("EVerifyException:Find predefined node failed: NodeId = -95"));
}

TEST_F(KenTreeTest, FindKenNodeStopsAtTheDeepestLoadedAncestorOrLoadsThroughTheAnchor) {
  Open();
  QModelIndex n;
  EXPECT_FALSE(tree->FindKenNode(TUniRowId::ValueOf(nb->DBGuid(), deep), false, n));
  EXPECT_EQ(Title(n), QStringLiteral("Alpha"));
  EXPECT_TRUE(tree->FindKenNode(TUniRowId::ValueOf(nb->DBGuid(), deep), true, n));
  EXPECT_EQ(Title(n), QStringLiteral("Deep"));
  // Through the kenbase anchor, which loads the kenbase's top level.
  EXPECT_FALSE(tree->FindKenNode(TUniRowId::ValueOf(kbGuid, k11), false, n));
  EXPECT_EQ(Title(n), QStringLiteral("Kb"));
  EXPECT_TRUE(tree->FindKenNode(TUniRowId::ValueOf(kbGuid, k11), true, n));
  EXPECT_EQ(Title(n), QStringLiteral("K11"));
  EXPECT_EQ(tree->NodeRec(n)->FOwnerDBBM.data(), kb.get());
  EXPECT_FALSE(tree->FindKenNode(TUniRowId::ValueOf(nb->DBGuid(), 9999), true, n));
  EXPECT_FALSE(n.isValid());
  // Node identities: the kind and the row.
  int type = 0;
  TUniRowId id;
  ASSERT_TRUE(tree->GetNodeUri(Find(*kb, k11), type, id));
  EXPECT_EQ(type, ntDocRvf);
  EXPECT_TRUE(id.Equals(TUniRowId::ValueOf(kbGuid, k11), false));
}

TEST_F(KenTreeTest, CurSubTreeIsTheTemporaryContainerInTheBinAndUnderThisComputer) {
  Open();
  TNavFrame::FocusTreeNode(tree->DocTree(), Find(*nb, gone));
  EXPECT_EQ(tree->GetCurSubTree()->FNodeID, kTempBinNodeId);
  TNavFrame::FocusTreeNode(tree->DocTree(), tree->RecyBinNode());
  EXPECT_EQ(tree->GetCurSubTree()->FNodeID, kTempBinNodeId);
  TNavFrame::FocusTreeNode(tree->DocTree(), tree->ThisComputerNode());
  EXPECT_EQ(tree->GetCurSubTree()->FNodeID, kTempBinNodeId);
  TNavFrame::FocusTreeNode(tree->DocTree(), Find(*nb, alpha2));
  EXPECT_EQ(tree->GetCurSubTree()->FNodeID, alpha2);
}

TEST_F(KenTreeTest, IncrementalSearchByContainmentOrByInitials) {
  Open();
  struct Case {
    QString title, typed;
    bool match;
  };
  const Case cases[] = {
      {QStringLiteral("Alpha 2"), QStringLiteral("PHA"), true},
      {QStringLiteral("中文笔记"), QStringLiteral("文笔"), true},
      {QStringLiteral("中文笔记"), QStringLiteral("zw"), true},   // 中 z, 文 w
      {QStringLiteral("中文笔记"), QStringLiteral("ZWB"), true},
      {QStringLiteral("中文笔记"), QStringLiteral("wz"), false},
      {QStringLiteral("Alpha 2"), QStringLiteral("ap"), false},  // no replaced character
      {QStringLiteral("Alpha 2"), QStringLiteral("beta"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(tree->TitleMatches(c.title, c.typed), c.match) << c.typed.toStdString();
  // Typing in the tree moves the focus.
  tree->DocTree()->keyboardSearch(QStringLiteral("z"));
  EXPECT_EQ(Focused(), QStringLiteral("中文笔记"));
  tree->DocTree()->keyboardSearch(QStringLiteral("w"));  // "zw" at once: stays
  EXPECT_EQ(Focused(), QStringLiteral("中文笔记"));
  QTest::qWait(QApplication::keyboardInputInterval() + 50);
  tree->DocTree()->keyboardSearch(QStringLiteral("rec"));
  EXPECT_EQ(Focused(), QStringLiteral("Recycle Bin"));
}

// ---- Opening nodes.

TEST_F(KenTreeTest, OpenNodeByKind) {
  RecordingDesktop desktop;
  Open();
  // Documents: a new tab, then the same tab again, then reuse of the unpinned one.
  tree->OpenNode(tree->Model().index(0, 0), false, false);
  ASSERT_EQ(form->tbsContSheet->count(), 1);
  EXPECT_EQ(form->tbsContSheet->tabText(0), QStringLiteral("Alpha"));
  EXPECT_EQ(editors->Sheet(0)->NodeId(), alpha);
  EXPECT_EQ(editors->Sheet(0)->DocbaseBM(), nb.get());
  EXPECT_EQ(recent, QStringList{TUniRowId::ValueOf(nb->DBGuid(), alpha).ToString(false) + QStringLiteral(" Alpha")});
  tree->OpenNode(tree->Model().index(0, 0), false, false);
  EXPECT_EQ(form->tbsContSheet->count(), 1);
  tree->OpenNode(Find(*nb, chinese), false, false);
  EXPECT_EQ(form->tbsContSheet->count(), 1);  // reused
  EXPECT_EQ(form->tbsContSheet->tabText(0), QStringLiteral("中文笔记"));
  EXPECT_EQ(editors->log.mid(editors->log.indexOf(QStringLiteral("sheet1 save"))),
            (QStringList{QStringLiteral("sheet1 save"), QStringLiteral("sheet1 close"), QStringLiteral("sheet1 open %1").arg(chinese),
                         QStringLiteral("active sheet1")}));
  tree->OpenNode(Find(*nb, alpha1), true, false);  // in a new tab
  EXPECT_EQ(form->tbsContSheet->count(), 2);
  // A read-only kenbase opens its documents read-only.
  kb->readOnly = true;
  tree->OpenNode(Find(*kb, k2), true, false);
  EXPECT_TRUE(editors->Sheet(2)->isReadOnly());

  // A node in the recycle bin is refused.
  EXPECT_EQ(MessageOf([&] { tree->OpenNode(Find(*nb, gone), false, false); }).section(u':', 0, 0),
            QStringLiteral("EAbort"));
  ASSERT_FALSE(boxes.boxes.empty());
  EXPECT_EQ(boxes.boxes.back().text, QStringLiteral("Can NOT open the content of deleted node  "));

  // The bin and the temporary container toggle.
  const bool binOpen = tree->DocTree()->isExpanded(tree->RecyBinNode());
  tree->OpenNode(tree->RecyBinNode(), false, false);
  EXPECT_NE(tree->DocTree()->isExpanded(tree->RecyBinNode()), binOpen);
  tree->OpenNode(tree->RecyBinNode(), false, false);
  EXPECT_EQ(tree->DocTree()->isExpanded(tree->RecyBinNode()), binOpen);

  // A kenbase anchor asks the main window for the docbase management tool on it.
  tree->OpenNode(Find(*nb, anchor), false, false);
  EXPECT_EQ(form->tbsContSheet->count(), 3);  // no document opened for it
}

// A sheet made for a new tab whose open fails is freed again: no page is left without a tab.
TEST_F(KenTreeTest, ASheetThatFailsToOpenInANewTabIsFreed) {
  Open();
  editors->failOpen = true;
  EXPECT_EQ(MessageOf([&] { tree->OpenNode(tree->Model().index(0, 0), true, false); }),
            QStringLiteral("EqvException:open failed"));
  EXPECT_EQ(form->tbsContSheet->count(), 0);
  ASSERT_EQ(editors->sheets.size(), 1u);
  EXPECT_TRUE(editors->log.contains(QStringLiteral("sheet1 freed")));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(editors->sheets[0].isNull());
  editors->failOpen = false;
  tree->OpenNode(tree->Model().index(0, 0), true, false);
  EXPECT_EQ(form->tbsContSheet->count(), 1);
}

// The recent-node list failing to record (an ini that cannot be written) does not fail
// the open: the document's tab is there and active.
TEST_F(KenTreeTest, ARecentListThatCannotBeWrittenDoesNotFailTheOpen) {
  Open();
  tlShellModules::Modules().AddRecentAccNode = [](const QString&, const QString&) {
    qvExc::RaiseExc(QStringLiteral("ini not writable (injected)"), {});
  };
  EXPECT_EQ(MessageOf([&] { tree->OpenNode(tree->Model().index(0, 0), false, false); }), QString());
  ASSERT_EQ(form->tbsContSheet->count(), 1);
  EXPECT_EQ(form->tbsContSheet->currentIndex(), 0);
  EXPECT_EQ(editors->log.last(), QStringLiteral("active sheet1"));
}

// Ctrl+Ins pops the position menu at the mouse over the toolbar button or the focused
// row, else beside the focused row.
TEST_F(KenTreeTest, TheNewNodeMenuPopsAtTheMouseOverTheButtonOrTheRow) {
  Show();
  Open();
  TKenDocTree* view = tree->DocTree();
  QMenu* menu = tree->ppmNewNodePos;
  QWidget* rows = view->viewport();
  QWidget* button = tree->findChild<QToolBar*>(QStringLiteral("bdcDoc"))->widgetForAction(tree->actInsertChildEx);
  ASSERT_NE(button, nullptr);
  const QRect row = view->visualRect(view->currentIndex());
  ASSERT_TRUE(row.isValid());
  const QPoint onRow = rows->mapToGlobal(QPoint(rows->width() - 5, row.center().y()));
  const QPoint onButton = button->mapToGlobal(button->rect().center());
  const QPoint away = rows->mapToGlobal(QPoint(5, rows->height() - 5));
  const QPoint beside = rows->mapToGlobal(QPoint(0, row.top()) + QPoint(50, 10));
  const struct {
    const char* what;
    QPoint mouse, expected;
  } cases[] = {{"row", onRow, onRow}, {"button", onButton, onButton}, {"away", away, beside}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QCursor::setPos(c.mouse);
    tree->actInsertChildEx->trigger();
    EXPECT_TRUE(menu->isVisible());
    EXPECT_EQ(menu->pos(), c.expected);
    menu->hide();
  }
}

// The node last cut shows overlay 1 of the node pictures, the cut mark, over its own
// picture; the toolbar's commands show their small pictures and fit the pane.
TEST_F(KenTreeTest, TheCutNodeShowsTheCutMarkAndTheToolbarFits) {
  Show();
  Open();
  const QModelIndex node = Find(*nb, alpha);
  const auto picture = [&] { return node.data(Qt::DecorationRole).value<QIcon>().pixmap(16, 16).toImage(); };
  const QList<QPixmap>& icons = nb->NodeIcons();
  const int own = tree->KenNode(node)->IconIndex();
  ASSERT_GT(icons.size(), TNotebaseBM::NodeIconOverlay(TNotebaseBM::kOverlayCut));
  ASSERT_GE(own, 0);
  const QImage plain = icons[own].toImage().convertToFormat(QImage::Format_ARGB32);
  EXPECT_EQ(picture().convertToFormat(QImage::Format_ARGB32), plain);

  TKenNodeCBRec rec;
  rec.Clear();
  rec.OpMode = static_cast<std::uint8_t>(ncmCutBranch);
  rec.SetDbGuid(nb->DBGuid());
  rec.NodeId = alpha;
  rec.SetTitle("Alpha");
  auto* data = new QMimeData();
  data->setData(TKenNodeCBRec::NodeCBFormat(), rec.ToBytes());
  QApplication::clipboard()->setMimeData(data);
  TMessage msg;
  nb->ProcAM_ClipboardChanged(msg);
  const QImage cut = picture().convertToFormat(QImage::Format_ARGB32);
  EXPECT_NE(cut, plain);
  EXPECT_EQ(cut, nb->NodeIconWithOverlay(icons[own], TNotebaseBM::kOverlayCut).toImage().convertToFormat(QImage::Format_ARGB32));

  auto* bar = tree->findChild<QToolBar*>(QStringLiteral("bdcDoc"));
  ASSERT_NE(bar, nullptr);
  for (QAction* a : {tree->actInsertChildEx, tree->actShowContent, tree->actInsertSibling}) {
    EXPECT_FALSE(a->icon().isNull()) << a->objectName().toStdString();
    QWidget* button = bar->widgetForAction(a);
    ASSERT_NE(button, nullptr) << a->objectName().toStdString();
    EXPECT_TRUE(button->isVisible()) << a->objectName().toStdString();  // not behind the extension button
  }
}

// ---- Sheets of moved and deleted nodes.

// After a move to another docbase each line of NodePeers re-owns one sheet: the first
// match from the right; a second sheet of the same node keeps its owner.
TEST_F(KenTreeTest, AMovedNodesSheetIsReOwnedOncePerLine) {
  Open();
  const auto sheetOn = [this](TDocbaseBM* ADb, TRowId AId, const QString& ATitle) {
    IESFrame* sheet = tlShellModules::Modules().NewESFrame(ntDocRvf);
    sheet->OpenContent(ADb, AId);
    form->NewContTab(ATitle, QModelIndex(), sheet);
    return sheet;
  };
  IESFrame* left = sheetOn(nb.get(), alpha, QStringLiteral("left"));
  IESFrame* other = sheetOn(nb.get(), chinese, QStringLiteral("other"));
  IESFrame* right = sheetOn(nb.get(), alpha, QStringLiteral("right"));
  const auto id = [](TDocbaseBM* ADb, TRowId AId) { return TUniRowId::ValueOf(ADb->DBGuid(), AId).ToString(false); };
  const QString peers = id(kb.get(), 501) + u'=' + id(nb.get(), alpha) + u'\n' + id(kb.get(), 502) + u'=' +
                        id(nb.get(), chinese) + u'\n';
  TGenMessage::DonateGenMsg(static_cast<QObject*>(form.get()), AM_NodeMovedNotify,
                            {QStringLiteral("NodePeers"), QStringLiteral("NodeDeleted")}, {peers, false}, false);
  EXPECT_EQ(right->DocbaseBM(), kb.get());
  EXPECT_EQ(right->NodeId(), 501);
  EXPECT_EQ(left->DocbaseBM(), nb.get());
  EXPECT_EQ(left->NodeId(), alpha);
  EXPECT_EQ(other->DocbaseBM(), kb.get());
  EXPECT_EQ(other->NodeId(), 502);
}

// Nodes now in the notebase's recycle bin lose their tabs; other notebase nodes and
// kenbase nodes keep theirs. A move that deleted nodes asks for the same.
TEST_F(KenTreeTest, TabsOfNodesMovedToTheRecycleBinClose) {
  Open();
  for (bool viaMove : {false, true}) {
    SCOPED_TRACE(viaMove);
    tree->OpenNode(Find(*nb, alpha1), true, false);
    tree->OpenNode(Find(*nb, chinese), true, false);
    tree->OpenNode(Find(*kb, k1), true, false);
    ASSERT_EQ(form->tbsContSheet->count(), 3);
    nb->Docbase()->Execute2(QStringLiteral("update TB_KENNODE set FN_PNODEID=? where FN_NODEID=?"), {},
                            {static_cast<std::int64_t>(kRecyBinNodeId), static_cast<std::int64_t>(chinese)});
    if (viaMove)
      TGenMessage::DonateGenMsg(static_cast<QObject*>(form.get()), AM_NodeMovedNotify,
                                {QStringLiteral("NodePeers"), QStringLiteral("NodeDeleted")}, {QString(), true}, false);
    else
      qvGenMsg::DeliverMsg(static_cast<QObject*>(form.get()), AM_NodeDelToRecyBin, 0, 0, false);
    Pump();
    QStringList open;
    for (int i = 0; i < form->tbsContSheet->count(); ++i) open << form->tbsContSheet->tabToolTip(i);
    EXPECT_EQ(open, (QStringList{QStringLiteral("Alpha 1"), QStringLiteral("K1")}));
    // Back out of the bin; the tabs start again.
    nb->Docbase()->Execute2(QStringLiteral("update TB_KENNODE set FN_PNODEID=0 where FN_NODEID=?"), {},
                            {static_cast<std::int64_t>(chinese)});
    for (int i = form->tbsContSheet->count() - 1; i >= 0; --i)
      form->CloseESFrameByTabId(tlContTab::TabId(form->tbsContSheet, i), 0);
    Pump();
  }
}

TEST_F(KenTreeTest, AShortcutJumpsToItsTarget) {
  nb->NewLinkNode(0, 50, QStringLiteral("To Deep"), nb->DBGuid(), deep);
  Open();
  EXPECT_EQ(Focused(), QStringLiteral("To Deep"));
  tree->OpenNode(tree->DocTree()->currentIndex(), false, false);
  Pump();  // the posted AM_GoToRow
  EXPECT_EQ(Focused(), QStringLiteral("Deep"));
  EXPECT_EQ(form->tbsContSheet->count(), 0);  // the target is not opened
}

TEST_F(KenTreeTest, AnchorsOpenThroughTheDesktopAndProgramsAreConfirmed) {
  RecordingDesktop desktop;
  const QString doc = dir.filePath(QStringLiteral("notes.txt"));
  const QString prog = dir.filePath(QStringLiteral("tool.sh"));
  for (const QString& f : {doc, prog}) {
    QFile file(f);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(f == prog ? "#!/bin/sh\necho hi\n" : "text\n");
  }
  QFile::setPermissions(prog, QFile::permissions(prog) | QFileDevice::ExeOwner);
  auto anchorTo = [&](TKenNodeType AType, const QString& APath, double AOrd) {
    QString x;
    TXtraData::SetValue(x, AType == ntFileAnch ? QStringLiteral("AnchFile") : QStringLiteral("AnchFolder"), APath);
    return nb->NewKenNode(0, QFileInfo(APath).fileName(), AOrd, AType, x);
  };
  const TRowId fDoc = anchorTo(ntFileAnch, doc, 10);
  const TRowId fProg = anchorTo(ntFileAnch, prog, 20);
  const TRowId fDir = anchorTo(ntFolderAnch, dir.path(), 30);
  const TRowId fMissing = anchorTo(ntFileAnch, dir.filePath(QStringLiteral("missing.txt")), 40);
  Open();
  tree->OpenNode(Find(*nb, fDoc), false, false);
  EXPECT_EQ(desktop.calls.last(), QStringLiteral("open ") + doc);
  tree->OpenNode(Find(*nb, fDir), false, false);
  EXPECT_EQ(desktop.calls.last(), QStringLiteral("show ") + dir.path());
  // A program named by an anchor is never started: it goes to the desktop's open, which
  // refuses programs and launchers.
  tree->OpenNode(Find(*nb, fProg), false, false);
  EXPECT_EQ(desktop.calls.last(), QStringLiteral("open ") + prog);
  EXPECT_TRUE(desktop.programs.empty());
  EXPECT_TRUE(qvDesktopSvc::IsLaunchable(prog));
  EXPECT_EQ(MessageOf([&] { tree->OpenNode(Find(*nb, fMissing), false, false); }),
            QStringLiteral("EVerifyException:The file or folder does not exists: ") +
                dir.filePath(QStringLiteral("missing.txt")));
  int type = 0;
  TUniRowId id;
  tree->GetNodeUri(Find(*nb, fDoc), type, id);
  EXPECT_EQ(id.Extra, doc);
}

TEST_F(KenTreeTest, OpenNeighborPassesTheRecycleBinAndStopsOnDocuments) {
  Open();
  const QModelIndex a = tree->Model().index(0, 0);
  tree->OpenNeighborNode(a, true);
  EXPECT_EQ(Focused(), QStringLiteral("Alpha 1"));
  tree->OpenNeighborNode(Find(*nb, alpha1), false);
  EXPECT_EQ(Focused(), QStringLiteral("Alpha"));  // the parent, a document
  tree->OpenNeighborNode(Find(*nb, deep), true);
  EXPECT_EQ(Focused(), QStringLiteral("中文笔记"));
  // Past the anchor into the kenbase.
  tree->OpenNeighborNode(Find(*nb, chinese), true);
  EXPECT_EQ(Focused(), QStringLiteral("K1"));
}

TEST_F(KenTreeTest, OpenNeighborBackwardsPassesOverTheRecycleBin) {
  nb->NewKenNode(0, QStringLiteral("Last"), 999999999, ntDocRvf, {});
  Open();
  const QModelIndex last = tree->Model().index(tree->Model().rowCount() - 1, 0);
  ASSERT_EQ(Title(last), QStringLiteral("Last"));
  tree->OpenNeighborNode(last, false);
  // This Computer Files and the temporary container are no documents; the walk goes on
  // through the kenbase to its last node.
  EXPECT_EQ(Focused(), QStringLiteral("K2"));
  tree->OpenNeighborNode(Find(*nb, gone), true);  // from inside the bin on to "Last"
  EXPECT_EQ(Focused(), QStringLiteral("Last"));
}

// ---- Driven through the window.

TEST_F(KenTreeTest, KeysAndMouseOpenAndTheSyncFollowsTheFocus) {
  Show();
  Open();
  TKenDocTree* view = tree->DocTree();
  view->setFocus();
  QTest::keyClick(view, Qt::Key_Down);
  EXPECT_EQ(Focused(), QStringLiteral("中文笔记"));
  EXPECT_NE(tree->SyncSubyFlag(), 0);
  // The idle handler posts the sync once the stamp is due.
  std::int64_t now = TCU::TickCount64();
  EXPECT_FALSE(tree->IdleHandler(now));        // the first pass starts the timing
  EXPECT_TRUE(tree->IdleHandler(now + 150));   // due
  EXPECT_EQ(tree->SyncSubyFlag(), 0);
  ASSERT_FALSE(tree->SmryOpReList().isEmpty());
  EXPECT_EQ(TUniRowId(tree->SmryOpReList().first()).Extra, QStringLiteral("中文笔记"));

  QTest::keyClick(view, Qt::Key_Return);
  ASSERT_EQ(form->tbsContSheet->count(), 1);
  EXPECT_EQ(editors->Sheet(0)->NodeId(), chinese);
  QTest::keyClick(view, Qt::Key_Up);
  QTest::keyClick(view, Qt::Key_F3);
  EXPECT_EQ(editors->Sheet(0)->NodeId(), alpha);  // F3 reuses the tab
  const QRect r = view->visualRect(tree->Model().index(1, 0));
  QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, r.center());
  EXPECT_EQ(editors->Sheet(0)->NodeId(), chinese);
  // Expanding with the keyboard loads children.
  QTest::keyClick(view, Qt::Key_Up);
  QTest::keyClick(view, Qt::Key_Right);
  EXPECT_EQ(tree->Model().rowCount(tree->Model().index(0, 0)), 2);
  // Typing finds.
  QTest::keyClicks(view, QStringLiteral("zw"));
  EXPECT_EQ(Focused(), QStringLiteral("中文笔记"));
}

TEST_F(KenTreeTest, TheDockedNodeEditorShowsTheFocusedNodeAndFollowsTheFocus) {
  Show();
  Open();
  TKenDocTree* view = tree->DocTree();
  QPlainTextEdit* title = form->NodeEditor->Editor()->edtFC_TITLE;
  const auto settle = [&] {
    std::int64_t now = TCU::TickCount64();
    tree->IdleHandler(now);
    tree->IdleHandler(now + 150);
    QCoreApplication::processEvents();
  };
  view->setFocus();
  QTest::keyClick(view, Qt::Key_Down);
  settle();
  EXPECT_EQ(title->toPlainText(), QStringLiteral("中文笔记"));
  // A kenbase node: its docbase comes through the shell's look-up.
  TNavFrame::FocusTreeNode(view, Find(*kb, k2));
  settle();
  EXPECT_EQ(title->toPlainText(), QStringLiteral("K2"));
  EXPECT_EQ(form->NodeEditor->Editor()->UniRId().RowId, k2);
}

TEST_F(KenTreeTest, NodeChangedRepaintsTheTitleAndTheMainWindowRetitlesItsTab) {
  Open();
  tree->OpenNode(Find(*nb, alpha1), false, false);
  TGenMessage::DonateGenMsg(QStringLiteral("MainForm"), AM_NodeChanged,
                            {QStringLiteral("UniRID"), QStringLiteral("FieldName"), QStringLiteral("NewValue"),
                             QStringLiteral("Sender")},
                            {TUniRowId::ValueOf(nb->DBGuid(), alpha1).ToString(false), QStringLiteral("FC_TITLE"),
                             QStringLiteral("Renamed elsewhere"), QStringLiteral("KenNodeEditor")},
                            true);
  Pump();
  EXPECT_EQ(form->tbsContSheet->tabText(0), QStringLiteral("Renamed el..."));
  EXPECT_EQ(Title(Find(*nb, alpha1)), QStringLiteral("Alpha 1"));  // the tree hears it 500 ms later
  for (int i = 0; i < 12; ++i) TDelayedMsgMngr::Instance()->Tick();
  Pump();
  EXPECT_EQ(Title(Find(*nb, alpha1)), QStringLiteral("Renamed elsewhere"));
}

}  // namespace

namespace {

// ---- Creating and renaming nodes.

TEST_F(KenTreeTest, SiblingOrdersFromTheNeighboursRowsOrTheDatabase) {
  Open();
  const QModelIndex a = Find(*nb, alpha);       // 100
  const QModelIndex c = Find(*nb, chinese);     // 200
  const QModelIndex bin = tree->RecyBinNode();  // 999999900, the last top-level node
  struct Case {
    QModelIndex atto;
    TVTNodeAttachMode pos;
    double order;
  };
  const Case cases[] = {
      {bin, amInsertAfter, 999999900 + 100},  // after the last: +100
      {a, amInsertBefore, 100 - 100},         // before the first: -100
      {a, amInsertAfter, 150},                // between two: the midpoint
      {c, amInsertBefore, 150},
      {QModelIndex(), amInsertAfter, 999999900 + 100},
      {QModelIndex(), amInsertBefore, 0},
  };
  for (const Case& k : cases) EXPECT_DOUBLE_EQ(tree->GetNewSibOrd(k.atto, k.pos), k.order) << int(k.pos);
  // Alpha's children are not loaded: the bounds come from the database.
  ASSERT_TRUE(tree->Model().canFetchMore(a));
  EXPECT_DOUBLE_EQ(tree->GetNewSibOrd(a, amAddChildFirst), 100 - 100);
  EXPECT_DOUBLE_EQ(tree->GetNewSibOrd(a, amAddChildLast), 200 + 100);
  EXPECT_TRUE(tree->Model().canFetchMore(a));  // still not loaded
  EXPECT_EQ(MessageOf([&] { tree->GetNewSibOrd(a, static_cast<TVTNodeAttachMode>(7)); }).section(u':', 1),
            QStringLiteral("Unhandled conditional branch appeared: AttPos=7"));
}

TEST_F(KenTreeTest, DefaultTitlesFromTheClipboardOrNumbered) {
  Open();
  QApplication::clipboard()->setText(QStringLiteral("\n  abc  \nsecond line"));
  const QModelIndex n1 = tree->_NewDocNode(Find(*nb, chinese), amInsertAfter, ntDocRvf);
  EXPECT_EQ(Title(n1), QStringLiteral("abc"));
  QApplication::clipboard()->setText(QString(200, u'x'));
  EXPECT_EQ(tree->DefaultTitle(ntDocRvf, {}), QString(124, u'x') + QStringLiteral("..."));
  QApplication::clipboard()->clear();
  EXPECT_EQ(Title(tree->_NewDocNode(n1, amInsertAfter, ntDocRvf)), QStringLiteral("New Node 1"));
  EXPECT_EQ(Title(tree->_NewDocNode(n1, amInsertAfter, ntDocRvf)), QStringLiteral("New Node 2"));
  EXPECT_EQ(tree->DefaultTitle(ntFileAnch, {}), QStringLiteral("(Unassigned)"));
  EXPECT_EQ(tree->DefaultTitle(ntDocRvf, QStringLiteral("Given")), QStringLiteral("Given"));
  // In tree order and in the database alike: abc, New Node 2, New Node 1.
  const QModelIndex after = Find(*nb, chinese).sibling(Find(*nb, chinese).row() + 1, 0);
  EXPECT_EQ(Title(after), QStringLiteral("abc"));
  EXPECT_EQ(Title(after.sibling(after.row() + 1, 0)), QStringLiteral("New Node 2"));
  EXPECT_EQ(Title(after.sibling(after.row() + 2, 0)), QStringLiteral("New Node 1"));
  EXPECT_EQ(Focused(), QStringLiteral("New Node 2"));
}

TEST_F(KenTreeTest, ChildrenOfCollapsedNodesAndOfAnAnchorLandInTheRightPlace) {
  Open();
  // A last child of the collapsed Alpha: loaded with its siblings, at the end.
  const QModelIndex n = tree->_NewDocNode(Find(*nb, alpha), amAddChildLast, ntDocRvf, QStringLiteral("Third"));
  ASSERT_TRUE(n.isValid());
  EXPECT_EQ(n.row(), 2);
  EXPECT_EQ(tree->Model().rowCount(Find(*nb, alpha)), 3);
  // A child of the kenbase anchor is a top-level row of the kenbase.
  const QModelIndex k = tree->_NewDocNode(Find(*nb, anchor), amAddChildLast, ntDocRvf, QStringLiteral("In kenbase"));
  const TKenNodeRec* rec = tree->NodeRec(k);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->FOwnerDBBM.data(), kb.get());
  EXPECT_EQ(kb->LoadNodeFV(rec->FNodeID, QStringLiteral("FN_PNODEID"), false).AsInt64(), 0);
  EXPECT_EQ(k.row(), 2);  // after K1 and K2
  // A child position under a file-system node is refused silently with a warning.
  EXPECT_EQ(MessageOf([&] { tree->_NewDocNode(tree->ThisComputerNode(), amAddChildLast, ntDocRvf); }).section(u':', 0, 0),
            QStringLiteral("EAbort"));
  EXPECT_EQ(boxes.boxes.back().text, QStringLiteral("Invalid child node type"));
}

TEST_F(KenTreeTest, AReadOnlyKenbaseRefusesNewNodesAndRenames) {
  Open();
  kb->readOnly = true;
  const int rows = tree->Model().rowCount(Find(*nb, anchor));
  EXPECT_EQ(MessageOf([&] { tree->_NewDocNode(Find(*nb, anchor), amAddChildLast, ntDocRvf); }),
            QStringLiteral("EVerifyException:Current kenbase is Readonly, Requested operation is prohibited"));
  EXPECT_EQ(tree->Model().rowCount(Find(*nb, anchor)), rows);
  EXPECT_FALSE(tree->CanRename(Find(*kb, k1)));
  EXPECT_TRUE(tree->CanRename(Find(*nb, alpha)));
  // System nodes and nodes in the bin are not renamed.
  EXPECT_FALSE(tree->CanRename(tree->RecyBinNode()));
  EXPECT_FALSE(tree->CanRename(tree->TempBinNode()));
  EXPECT_FALSE(tree->CanRename(Find(*nb, gone)));
  EXPECT_FALSE(tree->Model().flags(tree->RecyBinNode()) & Qt::ItemIsEditable);
  EXPECT_FALSE(tree->Model().setData(tree->RecyBinNode(), QStringLiteral("Trash"), Qt::EditRole) &&
               nb->LoadNodeFV(kRecyBinNodeId, QStringLiteral("FC_TITLE"), true).AsString() == QStringLiteral("Trash"));
  EXPECT_EQ(nb->LoadNodeFV(kRecyBinNodeId, QStringLiteral("FC_TITLE"), true).AsString(), QStringLiteral("Recycle Bin"));
}

TEST_F(KenTreeTest, AFailedInsertLeavesNoTreeNode) {
  Open();
  const int rows = tree->Model().rowCount();
  nb->Docbase()->Execute2(QStringLiteral(
      "create trigger TR_TEST_FAIL before insert on TB_KENNODE begin select raise(abort, 'disk full'); end"));
  EXPECT_NE(MessageOf([&] { tree->_NewDocNode(Find(*nb, alpha), amInsertAfter, ntDocRvf); }), QString());
  EXPECT_EQ(tree->Model().rowCount(), rows);
}

TEST_F(KenTreeTest, ARenameIsWrittenAtOnceAndRetitlesTheTab) {
  Show();
  Open();
  tree->OpenNode(Find(*nb, alpha1), false, false);
  TKenDocTree* view = tree->DocTree();
  view->setFocus();
  TNavFrame::FocusTreeNode(view, Find(*nb, alpha1));
  QTest::keyClick(view, Qt::Key_F2);
  auto* editor = view->findChild<QLineEdit*>();
  ASSERT_NE(editor, nullptr);
  editor->selectAll();
  QTest::keyClicks(editor, QStringLiteral("Plans & Ideas"));
  QTest::keyClick(editor, Qt::Key_Return);
  QCoreApplication::processEvents();  // the view commits the title after the key
  EXPECT_FALSE(view->IsEditing());
  // In the database before any relay ran (the program may close right now).
  EXPECT_EQ(nb->LoadNodeFV(alpha1, QStringLiteral("FC_TITLE"), true).AsString(), QStringLiteral("Plans & Ideas"));
  EXPECT_EQ(Title(Find(*nb, alpha1)), QStringLiteral("Plans & Ideas"));
  Pump();  // AM_NodeChanged to the main window
  EXPECT_EQ(form->tbsContSheet->tabText(0), QStringLiteral("Plans && Id..."));
  EXPECT_EQ(form->tbsContSheet->tabToolTip(0), QStringLiteral("Plans & Ideas"));
}

TEST_F(KenTreeTest, InsAddsAndOpensASiblingAndTheChildMenuAddsAChild) {
  Show();
  Open();
  TKenDocTree* view = tree->DocTree();
  view->setFocus();
  TNavFrame::FocusTreeNode(view, Find(*nb, chinese));
  QApplication::clipboard()->clear();
  QKeyEvent ins(QEvent::KeyPress, Qt::Key_Insert, Qt::NoModifier);
  EXPECT_TRUE(tree->IsShortCut(&ins));  // the frame takes Ins before the window's actions
  EXPECT_EQ(Focused(), QStringLiteral("New Node 1"));
  ASSERT_EQ(form->tbsContSheet->count(), 1);
  EXPECT_EQ(form->tbsContSheet->tabText(0), QStringLiteral("New Node 1"));
  EXPECT_TRUE(editors->Sheet(0)->hasFocus());
  // Child Node > Rich text format.
  tree->actPosChild->actions().first()->trigger();
  EXPECT_EQ(Focused(), QStringLiteral("New Node 2"));
  EXPECT_EQ(Title(view->currentIndex().parent()), QStringLiteral("New Node 1"));
  // With nothing focused Ins adds at the end of the top level.
  tree->CloseNoteBase();
  Open();
  view->setCurrentIndex(QModelIndex());
  tree->InsertSibling();
  EXPECT_EQ(Title(tree->Model().index(tree->Model().rowCount() - 1, 0)), QStringLiteral("New Node 3"));
}

// ---- The user's own keys, through the shown window.

TEST_F(KenTreeTest, InsWithTheViewShownAddsTenSiblingsAndThirtyNestedChildren) {
  Show();
  Open();
  QApplication::clipboard()->clear();
  TKenDocTree* view = tree->DocTree();
  // A title editor is open (a click on the selected node opens one): the view then lays
  // out inserted rows at once, inside the insert.
  view->setFocus();
  TNavFrame::FocusTreeNode(view, Find(*nb, chinese));
  Key(Qt::Key_F2);
  ASSERT_TRUE(view->IsEditing());
  for (int i = 1; i <= 10; ++i) {
    if (i > 1) view->setFocus();  // Ins opens the new node and focuses its sheet
    Key(Qt::Key_Insert);
    ASSERT_EQ(Focused(), QStringLiteral("New Node %1").arg(i));
  }
  // Ten in a row after 中文笔记, each loaded (editable) and shown.
  const int first = Find(*nb, chinese).row() + 1;
  for (int i = 0; i < 10; ++i) {
    const QModelIndex n = tree->Model().index(first + i, 0);
    EXPECT_EQ(Title(n), QStringLiteral("New Node %1").arg(i + 1));
    ASSERT_NE(tree->KenNode(n), nullptr);
    EXPECT_NE(tree->KenNode(n)->FNodeID, 0);
    EXPECT_TRUE(n.flags() & Qt::ItemIsEditable);
  }
  // Thirty nested children, each the child of the one before.
  for (int i = 0; i < 30; ++i) {
    view->setFocus();
    tree->actPosChild->actions().first()->trigger();
    Pump();
  }
  int depth = 0;
  for (QModelIndex n = view->currentIndex(); n.parent().isValid(); n = n.parent()) ++depth;
  EXPECT_EQ(depth, 30);
  EXPECT_EQ(Focused(), QStringLiteral("New Node 40"));
  EXPECT_TRUE(view->currentIndex().flags() & Qt::ItemIsEditable);
  EXPECT_TRUE(view->visualRect(view->currentIndex()).isValid());
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(KenTreeTest, EnterThroughTheWindowOpensTheFocusedNode) {
  Show();
  Open();
  TKenDocTree* view = tree->DocTree();
  view->setFocus();
  TNavFrame::FocusTreeNode(view, Find(*nb, chinese));
  Key(Qt::Key_Return);
  ASSERT_EQ(form->tbsContSheet->count(), 1);
  EXPECT_EQ(editors->Sheet(0)->NodeId(), chinese);
  EXPECT_TRUE(view->hasFocus());  // Enter opened, it did not move the focus on
  TNavFrame::FocusTreeNode(view, Find(*nb, alpha));
  Key(Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_EQ(editors->Sheet(0)->NodeId(), alpha);
  // In the title editor Enter accepts the title and leaves the focus in the tree; the
  // next Enter opens the node.
  TNavFrame::FocusTreeNode(view, Find(*nb, alpha1));
  Key(Qt::Key_F2);
  ASSERT_TRUE(view->IsEditing());
  Key(Qt::Key_Return);
  EXPECT_FALSE(view->IsEditing());
  EXPECT_TRUE(view->hasFocus());
  EXPECT_EQ(editors->Sheet(0)->NodeId(), alpha);
  Key(Qt::Key_Return);
  EXPECT_EQ(editors->Sheet(0)->NodeId(), alpha1);
}

TEST_F(KenTreeTest, CtrlInsIsAlwaysAddNewNodeNeverCopy) {
  Show();
  Open();
  TKenDocTree* view = tree->DocTree();
  // Where no node may be added (This Computer Files) it does nothing, not a copy.
  QApplication::clipboard()->setText(QStringLiteral("kept"));
  view->setFocus();
  TNavFrame::FocusTreeNode(view, tree->ThisComputerNode());
  Key(Qt::Key_Insert, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("kept"));
  EXPECT_FALSE(tree->ppmNewNodePos->isVisible());
  // On a document it pops the position menu.
  TNavFrame::FocusTreeNode(view, Find(*nb, alpha));
  Key(Qt::Key_Insert, Qt::ControlModifier);
  EXPECT_TRUE(tree->ppmNewNodePos->isVisible());
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("kept"));
  tree->ppmNewNodePos->hide();
}

TEST_F(KenTreeTest, F2KeepsTheOldTitleForAnEmptyOneAndJoinsLines) {
  Show();
  Open();
  TKenDocTree* view = tree->DocTree();
  const struct {
    QString typed;
    QString title;
  } cases[] = {
      {QString(), QStringLiteral("Alpha 1")},
      {QStringLiteral("   "), QStringLiteral("Alpha 1")},
      {QStringLiteral("Two\nlines"), QStringLiteral("Two lines")},
      {QStringLiteral("A\r\nB\rC\u2029D"), QStringLiteral("A B C D")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    view->setFocus();
    TNavFrame::FocusTreeNode(view, Find(*nb, alpha1));
    Key(Qt::Key_F2);
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(view->isAncestorOf(editor));
    editor->setText(c.typed);  // as pasted
    QTest::keyClick(editor, Qt::Key_Return);
    Pump();
    EXPECT_EQ(Title(Find(*nb, alpha1)), c.title);
    EXPECT_EQ(nb->LoadNodeFV(alpha1, QStringLiteral("FC_TITLE"), true).AsString(), c.title);
    nb->UpdateNodeFV(alpha1, QStringLiteral("FC_TITLE"), QStringLiteral("Alpha 1"));
    tree->KenNode(Find(*nb, alpha1))->FTitle = QStringLiteral("Alpha 1");
  }
}

}  // namespace

namespace {

// ---- Moving nodes.

// Records the messages a registered target receives ("KenNodeEditor", "RvfEditorFrame").
class RecordingTarget : public QObject, public IMsgReceiver {
 public:
  // Takes the name over from the window's own target (the docked node editor).
  explicit RecordingTarget(const QString& AName) : FName(AName) {
    qvGenMsg::UnregMsgTarget(AName);
    qvGenMsg::RegMsgTarget(AName, this);
  }
  ~RecordingTarget() override { qvGenMsg::UnregMsgTarget(FName); }
  void WndProc(TMessage& AMsg) override {
    QString line = QString::number(AMsg.Msg, 16);
    const TGenMessage gm = TGenMessage::From(AMsg);
    if (AMsg.Msg == AM_NodeIDChanged) {
      TqvGuard guard;
      gm.GuardBy(guard);
      line += u' ' + gm.PVS(QStringLiteral("OldUri")) + QStringLiteral(" -> ") + gm.PVS(QStringLiteral("NewUri"));
    }
    received << line;
  }
  QStringList received;

 private:
  QString FName;
};

class KenTreeMoveTest : public KenTreeTest {
 protected:
  QStringList Children(const QModelIndex& AParent) const {
    QStringList t;
    for (int r = 0; r < tree->Model().rowCount(AParent); ++r) t << Title(tree->Model().index(r, 0, AParent));
    return t;
  }
  /// The children's titles in the order their rows say.
  static QStringList RowChildren(TDocbaseBM& ADb, TRowId AParent) {
    QStringList t;
    ADb.Docbase()->QueryList(QStringLiteral("select FC_TITLE from TB_KENNODE where FN_PNODEID=? order by FF_SIBORD"),
                             {}, t, 0, nullptr, -1, false, {static_cast<std::int64_t>(AParent)});
    return t;
  }
  void Focus(const QModelIndex& ANode) { TNavFrame::FocusTreeNode(tree->DocTree(), ANode); }
  TRowId IdOf(const QModelIndex& ANode) const { return tree->NodeRec(ANode)->FNodeID; }
  TDocbaseBM* OwnerOf(const QModelIndex& ANode) const { return tree->NodeRec(ANode)->FOwnerDBBM.data(); }
  std::int64_t Rows(TDocbaseBM& ADb) { return ADb.Docbase()->CountTable(QStringLiteral("TB_KENNODE"), QString()); }
  void ExpectCancelledMoveChangesNothing(bool APartWay);
  /// Runs a move that must be refused, with the text it is refused with.
  QString Refused(const QModelIndex& ASrc, const QModelIndex& ATarget, TVTNodeAttachMode APos) {
    return MessageOf([&] { tree->_MoveDocNode(ASrc, ATarget, APos, false, true); });
  }
};

TEST_F(KenTreeMoveTest, TheSixMoveCommandsOnThreeSiblings) {
  nb->NewKenNode(alpha, QStringLiteral("Alpha 3"), 300, ntDocRvf, {});
  QAbstractItemModelTester tester(&tree->Model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  Open();
  const QModelIndex a = Find(*nb, alpha);
  tree->DocTree()->expand(a);
  const QPersistentModelIndex three = tree->Model().index(2, 0, a);
  ASSERT_EQ(Title(three), QStringLiteral("Alpha 3"));
  const QString deepTitle = QStringLiteral("Deep");
  const struct {
    TKenTreeFrame::TMoveCmd cmd;
    QStringList alpha;  // Alpha's children afterwards, in the tree and by their rows
  } steps[] = {
      {TKenTreeFrame::mcUp, {"Alpha 1", "Alpha 3", "Alpha 2"}},
      {TKenTreeFrame::mcTop, {"Alpha 3", "Alpha 1", "Alpha 2"}},
      {TKenTreeFrame::mcDown, {"Alpha 1", "Alpha 3", "Alpha 2"}},
      {TKenTreeFrame::mcBottom, {"Alpha 1", "Alpha 2", "Alpha 3"}},
      {TKenTreeFrame::mcRight, {"Alpha 1", "Alpha 2"}},  // the last child of Alpha 2, after Deep
      {TKenTreeFrame::mcLeft, {"Alpha 1", "Alpha 2", "Alpha 3"}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(int(s.cmd));
    Focus(three);
    tree->UpdateActions();
    ASSERT_TRUE(tree->CanMoveFocused(s.cmd));
    tree->MoveFocused(s.cmd);
    EXPECT_EQ(Children(a), s.alpha);
    EXPECT_EQ(RowChildren(*nb, alpha), s.alpha);
    EXPECT_EQ(Focused(), QStringLiteral("Alpha 3"));
    EXPECT_TRUE(three.isValid());  // the same tree node, moved
  }
  // On its way it was the last child of Alpha 2, loaded there.
  EXPECT_EQ(RowChildren(*nb, alpha2), QStringList{deepTitle});
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(KenTreeMoveTest, TheEnableRulesOfTheMoveCommands) {
  const TRowId last = nb->NewKenNode(0, QStringLiteral("Last"), 999999900 + 100, ntDocRvf, {});
  const TRowId fileAnch = nb->NewKenNode(alpha, QStringLiteral("File"), 300, ntFileAnch, {});
  const TRowId afterAnch = nb->NewKenNode(alpha, QStringLiteral("After file"), 400, ntDocRvf, {});
  Open();
  using M = TKenTreeFrame;
  const struct {
    const char* what;
    QModelIndex node;
    bool left, right, up, down;  // Top follows Up, Bottom follows Down
  } cases[] = {
      {"first top-level node", Find(*nb, alpha), false, false, false, true},
      {"child with siblings", Find(*nb, alpha2), true, true, true, true},
      {"after a file anchor", Find(*nb, afterAnch), true, false, true, false},
      {"after the recycle bin", Find(*nb, last), false, false, true, false},
      {"the temporary container", tree->TempBinNode(), false, false, true, true},
      {"This Computer Files", tree->ThisComputerNode(), false, false, true, true},
      {"the kenbase's first node", Find(*kb, k1), true, false, false, true},
      {"in the recycle bin", Find(*nb, gone), false, false, false, false},
  };
  ASSERT_TRUE(Find(*nb, fileAnch).isValid());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.node.isValid());
    Focus(c.node);
    tree->UpdateActions();
    EXPECT_EQ(tree->actLeft->isEnabled(), c.left);
    EXPECT_EQ(tree->actRight->isEnabled(), c.right);
    EXPECT_EQ(tree->actUp->isEnabled(), c.up);
    EXPECT_EQ(tree->actTop->isEnabled(), c.up);
    EXPECT_EQ(tree->actDown->isEnabled(), c.down);
    EXPECT_EQ(tree->actBottom->isEnabled(), c.down);
    EXPECT_EQ(tree->CanMoveFocused(M::mcRight), c.right);
  }
  EXPECT_EQ(tree->actLeft->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Left));
  EXPECT_EQ(tree->actRight->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Right));
  EXPECT_EQ(tree->actRight->text(), QStringLiteral("Move Node Right"));
  EXPECT_EQ(tree->actBottom->text(), QStringLiteral("Move Node Bottom"));
}

// Refused before anything changes: into the own branch (also where only the rows know
// it), below the bin's top level, a built-in node anywhere but the top level.
TEST_F(KenTreeMoveTest, RefusedMovesChangeNothing) {
  Open();
  tree->DocTree()->expand(Find(*nb, alpha));
  tree->DocTree()->expand(Find(*nb, alpha2));
  tree->DocTree()->expand(tree->RecyBinNode());
  Find(*kb, k1);
  const QString invalidDest = QStringLiteral("EVerifyException:Invalid destination position");
  const auto builtIn = [](const char* AName) {
    return QStringLiteral("EVerifyException:'%1' is a built-in data, cannot be modified or deleted").arg(QLatin1String(AName));
  };
  const QString typeRefused = QStringLiteral("EAbort:Operation aborted");  // after the warning below
  // 中文笔记 lies below Deep by its rows only: the tree has not seen it move.
  const QModelIndex staleTarget = Find(*nb, chinese);
  const struct {
    const char* what;
    QModelIndex src, target;
    TVTNodeAttachMode pos;
    QString refusal;
  } cases[] = {
      {"into itself", Find(*nb, alpha), Find(*nb, alpha), amAddChildLast, invalidDest},
      {"into its own child", Find(*nb, alpha), Find(*nb, deep), amAddChildLast, invalidDest},
      {"beside its own child", Find(*nb, alpha), Find(*nb, deep), amInsertAfter, invalidDest},
      {"into a child the tree does not show there", Find(*nb, alpha), staleTarget, amAddChildLast, invalidDest},
      {"an anchor into its own kenbase", Find(*nb, anchor), Find(*kb, k1), amAddChildLast, invalidDest},
      {"below the bin's top level", Find(*nb, alpha1), Find(*nb, gone), amAddChildLast, invalidDest},
      {"the temporary container into a node", tree->TempBinNode(), Find(*nb, chinese), amAddChildLast, invalidDest},
      {"the temporary container into a kenbase", tree->TempBinNode(), Find(*nb, anchor), amAddChildLast,
       builtIn("Templorary Container")},
      {"the temporary container into the bin", tree->TempBinNode(), tree->RecyBinNode(), amAddChildLast,
       builtIn("Templorary Container")},
      {"This Computer Files into the bin", tree->ThisComputerNode(), tree->RecyBinNode(), amAddChildLast,
       builtIn("This Computer Files")},
      {"the bin into a kenbase", tree->RecyBinNode(), Find(*kb, k2), amInsertAfter, builtIn("Recycle Bin")},
      {"a document under This Computer Files", Find(*nb, alpha1), tree->ThisComputerNode(), amAddChildLast,
       typeRefused},
  };
  nb->Docbase()->Execute2(QStringLiteral("update TB_KENNODE set FN_PNODEID=? where FN_NODEID=?"), {},
                          {static_cast<std::int64_t>(deep), static_cast<std::int64_t>(chinese)});
  const QStringList nbRows = RowChildren(*nb, 0), kbRows = RowChildren(*kb, 0), top = TopTitles();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.src.isValid());
    Focus(c.src);
    EXPECT_EQ(Refused(c.src, c.target, c.pos), c.refusal);
    EXPECT_EQ(TopTitles(), top);
    EXPECT_EQ(RowChildren(*nb, 0), nbRows);
    EXPECT_EQ(RowChildren(*kb, 0), kbRows);
    EXPECT_EQ(Children(Find(*nb, alpha)), (QStringList{QStringLiteral("Alpha 1"), QStringLiteral("Alpha 2")}));
    EXPECT_TRUE(tree->DocTree()->isExpanded(Find(*nb, alpha)));
  }
  ASSERT_FALSE(boxes.boxes.empty());
  EXPECT_EQ(boxes.boxes.back().text, QStringLiteral("Invalid child node type"));
  // A read-only kenbase is neither source nor destination.
  kb->readOnly = true;
  const QString readOnly =
      QStringLiteral("EVerifyException:Current kenbase is Readonly, Requested operation is prohibited");
  EXPECT_EQ(Refused(Find(*kb, k2), Find(*kb, k1), amInsertBefore), readOnly);
  EXPECT_EQ(Refused(Find(*nb, alpha1), Find(*nb, anchor), amAddChildLast), readOnly);
  EXPECT_EQ(RowChildren(*kb, 0), kbRows);
  EXPECT_EQ(RowChildren(*nb, alpha), (QStringList{QStringLiteral("Alpha 1"), QStringLiteral("Alpha 2")}));
  kb->readOnly = false;
  // Within the top level the temporary container moves.
  Focus(tree->TempBinNode());
  tree->MoveFocused(TKenTreeFrame::mcUp);
  EXPECT_EQ(TopTitles().indexOf(QStringLiteral("Templorary Room")), TopTitles().indexOf(QStringLiteral("Kb")) - 1);
  EXPECT_EQ(RowChildren(*nb, 0).indexOf(QStringLiteral("Templorary Room")),
            RowChildren(*nb, 0).indexOf(QStringLiteral("Kb")) - 1);
}

// Into the kenbase and back: a new id each way, the open sheet follows, the node editor
// hears of it.
TEST_F(KenTreeMoveTest, AMoveIntoTheKenbaseAndBackChangesTheIdAndRebindsTheSheet) {
  RecordingTarget editor(QStringLiteral("KenNodeEditor"));
  const TRowId child = nb->NewKenNode(chinese, QStringLiteral("Under 中文"), 100, ntDocRvf, {});
  Open();
  tree->OpenNode(Find(*nb, chinese), false, false);
  ASSERT_EQ(form->tbsContSheet->count(), 1);
  IESFrame* sheet = editors->Sheet(0);
  Focus(Find(*nb, chinese));
  Pump();
  editor.received.clear();

  QModelIndex moved = tree->_MoveDocNode(Find(*nb, chinese), Find(*nb, anchor), amAddChildLast, false, true);
  ASSERT_TRUE(moved.isValid());
  EXPECT_EQ(OwnerOf(moved), kb.get());
  const TRowId inKb = IdOf(moved);
  EXPECT_EQ(Children(Find(*nb, anchor)), (QStringList{QStringLiteral("K1"), QStringLiteral("K2"), QStringLiteral("中文笔记")}));
  EXPECT_EQ(Focused(), QStringLiteral("中文笔记"));
  EXPECT_TRUE(tree->Model().hasChildren(moved));
  EXPECT_TRUE(nb->LoadNodeFV(chinese, QStringLiteral("FN_NODEID"), false).IsEmpty());
  EXPECT_TRUE(nb->LoadNodeFV(child, QStringLiteral("FN_NODEID"), false).IsEmpty());
  EXPECT_EQ(RowChildren(*kb, 0), (QStringList{QStringLiteral("K1"), QStringLiteral("K2"), QStringLiteral("中文笔记")}));
  EXPECT_EQ(RowChildren(*kb, inKb), QStringList{QStringLiteral("Under 中文")});
  const QString toKb = QStringLiteral("8296 ") + TUniRowId::ValueOf(nb->DBGuid(), chinese).ToSmpStr() +
                       QStringLiteral(" -> ") + TUniRowId::ValueOf(kbGuid, inKb).ToSmpStr();
  EXPECT_TRUE(editor.received.contains(toKb)) << editor.received.join(u'|').toStdString();
  Pump();
  EXPECT_EQ(sheet->DocbaseBM(), kb.get());
  EXPECT_EQ(sheet->NodeId(), inKb);
  EXPECT_EQ(form->tbsContSheet->count(), 1);
  EXPECT_EQ(form->FindTabByNode(moved), 0);  // the tab still shows the moved tree node

  moved = tree->_MoveDocNode(moved, Find(*nb, alpha), amInsertAfter, false, true);
  ASSERT_TRUE(moved.isValid());
  EXPECT_EQ(OwnerOf(moved), nb.get());
  const TRowId back = IdOf(moved);
  EXPECT_NE(back, inKb);
  EXPECT_EQ(TopTitles().mid(0, 2), (QStringList{QStringLiteral("Alpha"), QStringLiteral("中文笔记")}));
  EXPECT_EQ(Children(Find(*nb, anchor)), (QStringList{QStringLiteral("K1"), QStringLiteral("K2")}));
  EXPECT_EQ(RowChildren(*kb, 0), (QStringList{QStringLiteral("K1"), QStringLiteral("K2")}));
  EXPECT_EQ(RowChildren(*nb, back), QStringList{QStringLiteral("Under 中文")});
  Pump();
  EXPECT_EQ(sheet->DocbaseBM(), nb.get());
  EXPECT_EQ(sheet->NodeId(), back);
  EXPECT_TRUE(editor.received.contains(QStringLiteral("8296 ") + TUniRowId::ValueOf(kbGuid, inKb).ToSmpStr() +
                                       QStringLiteral(" -> ") + TUniRowId::ValueOf(nb->DBGuid(), back).ToSmpStr()));
}

// The copy into the other docbase is cancelled, before its first node or after it: no
// row moves, nothing of the copy stays, the tree, the focus and the sheet stay, nobody
// is told.
TEST_F(KenTreeMoveTest, ACancelledCrossDatabaseCopyLeavesEverythingUnchanged) {
  ExpectCancelledMoveChangesNothing(false);
}

TEST_F(KenTreeMoveTest, ACrossDatabaseCopyCancelledPartWayLeavesEverythingUnchanged) {
  nb->NewKenNode(chinese, QStringLiteral("Under 中文"), 100, ntDocRvf, {});
  ExpectCancelledMoveChangesNothing(true);
}

void KenTreeMoveTest::ExpectCancelledMoveChangesNothing(bool APartWay) {
  RecordingTarget editor(QStringLiteral("KenNodeEditor"));
  Open();
  tree->DocTree()->expand(Find(*nb, anchor));
  tree->OpenNode(Find(*nb, chinese), false, false);
  IESFrame* sheet = editors->Sheet(0);
  const QPersistentModelIndex node = Find(*nb, chinese);
  Focus(node);
  Pump();
  editor.received.clear();
  const QStringList top = TopTitles(), kbRows = RowChildren(*kb, 0);
  const std::int64_t kbCount = Rows(*kb);
  const QStringList under = RowChildren(*nb, chinese);

  if (APartWay) {
    // The node itself is copied, its child is not.
    TqvProgressDialog::ShowDialog(QStringLiteral("Outer"), QString(), 0);
    CancelOnInsert(*kb->Docbase(), QStringLiteral("中文笔记"));
  } else {
    ShowCancelledProgress();
    ASSERT_TRUE(TqvProgressDialog::Cancelled());
  }
  const QModelIndex result = tree->_MoveDocNode(node, Find(*nb, anchor), amAddChildLast, false, true);
  EXPECT_TRUE(TqvProgressDialog::Cancelled());
  TqvProgressDialog::CloseDialog();
  if (APartWay) DropCancelOnInsert(*kb->Docbase());
  Pump();
  EXPECT_EQ(Rows(*kb), kbCount);
  EXPECT_EQ(RowChildren(*nb, chinese), under);
  EXPECT_EQ(result, QModelIndex(node));
  EXPECT_EQ(TopTitles(), top);
  EXPECT_EQ(OwnerOf(node), nb.get());
  EXPECT_EQ(IdOf(node), chinese);
  EXPECT_EQ(Focused(), QStringLiteral("中文笔记"));
  EXPECT_EQ(Children(Find(*nb, anchor)), (QStringList{QStringLiteral("K1"), QStringLiteral("K2")}));
  EXPECT_EQ(RowChildren(*kb, 0), kbRows);
  EXPECT_FALSE(nb->LoadNodeFV(chinese, QStringLiteral("FN_NODEID"), false).IsEmpty());
  EXPECT_EQ(sheet->DocbaseBM(), nb.get());
  EXPECT_EQ(sheet->NodeId(), chinese);
  for (const QString& m : editor.received) EXPECT_FALSE(m.startsWith(QStringLiteral("8296"))) << m.toStdString();
}

TEST_F(KenTreeMoveTest, AMoveIntoTheRecycleBinAsksWhenConfirmIsSet) {
  Open();
  tree->OpenNode(Find(*nb, chinese), false, false);
  ASSERT_EQ(form->tbsContSheet->count(), 1);
  const QString question = QStringLiteral("Are you sure to delete this Node [中文笔记]?");
  // No: nothing changes.
  boxes.answers = {IDNO};
  const QModelIndex kept = tree->_MoveDocNode(Find(*nb, chinese), tree->RecyBinNode(), amAddChildLast, true, true);
  ASSERT_FALSE(boxes.boxes.empty());
  EXPECT_EQ(boxes.boxes.back().text, question);
  EXPECT_EQ(Title(kept), QStringLiteral("中文笔记"));
  EXPECT_FALSE(nb->IsDeletedNode(chinese));
  // Yes: into the bin, and its tab closes.
  boxes.answers = {IDYES};
  const QModelIndex gone2 = tree->_MoveDocNode(Find(*nb, chinese), tree->RecyBinNode(), amAddChildLast, true, true);
  EXPECT_EQ(boxes.boxes.back().text, question);
  EXPECT_TRUE(nb->IsDeletedNode(chinese));
  EXPECT_EQ(Focused(), QStringLiteral("中文笔记"));
  EXPECT_EQ(Title(gone2.parent()), QStringLiteral("Recycle Bin"));
  Pump();
  EXPECT_EQ(form->tbsContSheet->count(), 0);
  // Without Confirm no question; without FocusMoved the next focus is taken first and
  // the node goes from the tree while the bin's children are not loaded.
  tree->DocTree()->collapse(tree->RecyBinNode());
  tree->ReloadBranch(tree->RecyBinNode());
  const std::size_t asked = boxes.boxes.size();
  const QModelIndex result =
      tree->_MoveDocNode(Find(*nb, alpha), tree->RecyBinNode(), amAddChildLast, false, false, Find(*nb, anchor));
  EXPECT_FALSE(result.isValid());
  EXPECT_EQ(boxes.boxes.size(), asked);
  EXPECT_EQ(Focused(), QStringLiteral("Kb"));
  EXPECT_FALSE(TopTitles().contains(QStringLiteral("Alpha")));
  EXPECT_TRUE(nb->IsDeletedNode(alpha));
  tree->DocTree()->expand(tree->RecyBinNode());
  EXPECT_TRUE(Children(tree->RecyBinNode()).contains(QStringLiteral("Alpha")));
}

// ---- The other node kinds.

TEST_F(KenTreeMoveTest, ThePositionMenusListTheSixKinds) {
  Open();
  for (QMenu* m : {tree->actPosBefore, tree->actPosChild, tree->actPosAfter}) {
    QStringList items;
    for (QAction* a : m->actions()) items << a->text();
    EXPECT_EQ(items, (QStringList{QStringLiteral("Rich text format"), QStringLiteral("Web Archive,Single File"),
                                  QStringLiteral("Image File"), QStringLiteral("Binary File"),
                                  QStringLiteral("File Anchor"), QStringLiteral("Folder Anchor")}));
  }
  // A web archive needs no file: the default title.
  QApplication::clipboard()->clear();
  Focus(Find(*nb, chinese));
  tree->actPosAfter->actions().at(1)->trigger();
  EXPECT_EQ(Focused(), QStringLiteral("New Node 1"));
  EXPECT_EQ(tree->NodeRec(tree->DocTree()->currentIndex())->NodeType(), ntDocMht);
}

TEST_F(KenTreeMoveTest, BinaryAndPictureNodesTakeTheirFileAsBodyOrLeaveNoNode) {
  RecordingDesktop desktop;
  Open();
  const QString bin = dir.filePath(QStringLiteral("report data.bin"));
  {
    QFile f(bin);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray("\x00\x01payload\xff", 10));
  }
  const QString png = dir.filePath(QStringLiteral("picture.png"));
  {
    QImage img(4, 3, QImage::Format_RGB32);
    img.fill(Qt::red);
    ASSERT_TRUE(img.save(png));
  }
  const auto body = [this](TRowId AId) {
    return nb->Docbase()
        ->QueryValue(QStringLiteral("select b.FC_ORIGNAME from TB_KENNODE k join TB_BLOB b on b.FN_BLOBID=k.FN_NODEDATA "
                                    "where k.FN_NODEID=?"),
                     {}, true, {static_cast<std::int64_t>(AId)})
        .AsString();
  };
  const struct {
    TKenNodeType type;
    QString file;
  } kinds[] = {{ntDocBin, bin}, {ntDocImg, png}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(int(k.type));
    Focus(Find(*nb, chinese));
    desktop.chosen = k.file;
    tree->NewNodeAtPos(amInsertAfter, k.type);
    const QModelIndex n = tree->DocTree()->currentIndex();
    EXPECT_EQ(Title(n), QFileInfo(k.file).fileName());
    EXPECT_EQ(tree->NodeRec(n)->NodeType(), k.type);
    EXPECT_EQ(body(IdOf(n)), QFileInfo(k.file).fileName());
  }
  EXPECT_TRUE(desktop.calls.last().contains(QStringLiteral("*.png")));

  // Cancelled: nothing. A file that changes while it is read or a body that cannot be
  // stored: no node, no row.
  const int rows = tree->Model().rowCount();
  const std::int64_t dbRows = Rows(*nb);
  desktop.chosen.clear();
  Focus(Find(*nb, chinese));
  tree->NewNodeAtPos(amInsertAfter, ntDocBin);
  EXPECT_EQ(tree->Model().rowCount(), rows);
  // A file of /sys says 4096 bytes and holds fewer: it reads as a file that shrank.
  const QString changing = QStringLiteral("/sys/devices/system/cpu/online");
  if (QFileInfo(changing).isReadable() && QFileInfo(changing).size() > 64) {
    desktop.chosen = changing;
    EXPECT_NE(MessageOf([&] { tree->NewNodeAtPos(amInsertAfter, ntDocBin); }), QString());
    EXPECT_EQ(tree->Model().rowCount(), rows);
    EXPECT_EQ(Rows(*nb), dbRows);
  }
  nb->Docbase()->Execute2(
      QStringLiteral("create temp trigger tr_full before insert on TB_BLOB begin select raise(abort, 'disk full'); end"));
  desktop.chosen = bin;
  EXPECT_NE(MessageOf([&] { tree->NewNodeAtPos(amInsertAfter, ntDocBin); }), QString());
  EXPECT_EQ(tree->Model().rowCount(), rows);
  EXPECT_EQ(Rows(*nb), dbRows);
  EXPECT_EQ(Focused(), QStringLiteral("中文笔记"));
}

TEST_F(KenTreeMoveTest, AnchorsStoreTheirFullPaths) {
  RecordingDesktop desktop;
  Open();
  ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("Sub folder")));
  const QString cwd = QDir::currentPath();
  const struct {
    TKenNodeType type;
    QString chosen, item, path, title;
  } cases[] = {
      {ntFileAnch, dir.filePath(QStringLiteral("a file.txt")), QStringLiteral("AnchFile"),
       dir.filePath(QStringLiteral("a file.txt")), QStringLiteral("a file.txt")},
      {ntFileAnch, QStringLiteral("relative.txt"), QStringLiteral("AnchFile"), cwd + QStringLiteral("/relative.txt"),
       QStringLiteral("relative.txt")},
      {ntFolderAnch, dir.filePath(QStringLiteral("Sub folder/")), QStringLiteral("AnchFolder"),
       dir.filePath(QStringLiteral("Sub folder")), QStringLiteral("Sub folder")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chosen.toStdString());
    Focus(Find(*nb, alpha));
    desktop.chosen = c.chosen;
    tree->NewNodeAtPos(amAddChildLast, c.type);
    const QModelIndex n = tree->DocTree()->currentIndex();
    EXPECT_EQ(Title(n), c.title);
    EXPECT_EQ(Title(n.parent()), QStringLiteral("Alpha"));
    EXPECT_EQ(nb->GetXData(IdOf(n), c.item), c.path);
    EXPECT_EQ(tree->NodeRec(n)->NodeType(), c.type);
  }
  EXPECT_TRUE(desktop.calls.last().startsWith(QStringLiteral("selectfolder")));
}

// ---- New node with content.

TEST_F(KenTreeMoveTest, NewNodeWithContentFindsItsReferenceByIdentityOrIgnoresIt) {
  RecordingTarget rvf(QStringLiteral("RvfEditorFrame"));
  Open();
  const auto post = [this](const QModelIndex& ANode, const TUniRowId& AId, TVTNodeAttachMode AMode) {
    auto ref = std::make_unique<TTreeNodeRef>();
    ref->Node = ANode;
    ref->UniRID = AId;
    TGenMessage::DonateGenMsg(QStringLiteral("KenTreeFrame"), AM_NewNodeWithContent,
                              {QStringLiteral("RefNode"), QStringLiteral("AttMode")},
                              {static_cast<QObject*>(ref.release()), static_cast<int>(AMode)}, true);
  };
  QApplication::clipboard()->setText(QStringLiteral("Cut heading\nthe rest"));
  // The tree is reloaded before the message arrives: the node is found by its identity.
  post(Find(*nb, chinese), TUniRowId::ValueOf(nb->DBGuid(), chinese), amInsertAfter);
  tree->CloseNoteBase();
  Open();
  Pump();
  const QModelIndex c = Find(*nb, chinese);
  EXPECT_EQ(Title(c.sibling(c.row() + 1, 0)), QStringLiteral("Cut heading"));
  ASSERT_EQ(form->tbsContSheet->count(), 1);
  EXPECT_EQ(form->tbsContSheet->tabToolTip(0), QStringLiteral("Cut heading"));
  EXPECT_TRUE(rvf.received.isEmpty());
  for (int i = 0; i < 12; ++i) TDelayedMsgMngr::Instance()->Tick();
  Pump();
  EXPECT_EQ(rvf.received, QStringList{QStringLiteral("834f")});

  // A node that is gone: nothing is created, nothing is shown.
  const int rows = tree->Model().rowCount();
  post(QModelIndex(), TUniRowId::ValueOf(nb->DBGuid(), 987654), amInsertAfter);
  Pump();
  EXPECT_EQ(tree->Model().rowCount(), rows);
  EXPECT_EQ(form->tbsContSheet->count(), 1);
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(KenTreeMoveTest, ASentNewNodeWithContentAnswersWhetherTheNodeWasMade) {
  RecordingTarget rvf(QStringLiteral("RvfEditorFrame"));
  Open();
  QApplication::clipboard()->setText(QStringLiteral("Cut text"));
  // The rich-text frame sends it and keeps the parameters: "Created" tells it whether it
  // may take the text out of its document.
  const auto send = [](const QModelIndex& ANode, const TUniRowId& AId) {
    auto ref = std::make_unique<TTreeNodeRef>();
    ref->Node = ANode;
    ref->UniRID = AId;
    TGenMessage m;
    m.Init(AM_NewNodeWithContent, {QStringLiteral("RefNode"), QStringLiteral("AttMode"), QStringLiteral("Created")},
           {TVarRec(), static_cast<int>(amAddChildLast), false}, GENMSG_FLAG_KEEP);
    m.Params->SetOwnedObject(QStringLiteral("RefNode"), std::move(ref));
    m.DeliverGenMsg(QStringLiteral("KenTreeFrame"), false);
    return m.PVB(QStringLiteral("Created"));
  };
  EXPECT_TRUE(send(Find(*nb, chinese), TUniRowId::ValueOf(nb->DBGuid(), chinese)));
  EXPECT_FALSE(send(QModelIndex(), TUniRowId::ValueOf(nb->DBGuid(), 987654)));
}

// ---- Through the shown window.

TEST_F(KenTreeMoveTest, CtrlUpAndCtrlDownMoveTheFocusedNode) {
  Show();
  Open();
  TKenDocTree* view = tree->DocTree();
  view->setFocus();
  Focus(Find(*nb, chinese));
  Key(Qt::Key_Up, Qt::ControlModifier);
  EXPECT_EQ(TopTitles().mid(0, 2), (QStringList{QStringLiteral("中文笔记"), QStringLiteral("Alpha")}));
  EXPECT_EQ(RowChildren(*nb, 0).mid(0, 2), (QStringList{QStringLiteral("中文笔记"), QStringLiteral("Alpha")}));
  EXPECT_EQ(Focused(), QStringLiteral("中文笔记"));
  EXPECT_FALSE(tree->actUp->isEnabled());  // now the first: the toolbar follows
  Key(Qt::Key_Up, Qt::ControlModifier);     // nothing above it: nothing happens
  EXPECT_EQ(TopTitles().mid(0, 2), (QStringList{QStringLiteral("中文笔记"), QStringLiteral("Alpha")}));
  Key(Qt::Key_Down, Qt::ControlModifier);
  Key(Qt::Key_Down, Qt::ControlModifier);
  EXPECT_EQ(TopTitles().mid(0, 3), (QStringList{QStringLiteral("Alpha"), QStringLiteral("Kb"), QStringLiteral("中文笔记")}));
  EXPECT_EQ(RowChildren(*nb, 0).mid(0, 3),
            (QStringList{QStringLiteral("Alpha"), QStringLiteral("Kb"), QStringLiteral("中文笔记")}));
  EXPECT_EQ(Focused(), QStringLiteral("中文笔记"));
  EXPECT_TRUE(view->hasFocus());
  EXPECT_TRUE(boxes.boxes.empty());
}

}  // namespace

// "Import/Update" opens the folder import window for a document node only; the window
// keeps the other windows from input until it closes and frees itself.
TEST_F(KenTreeTest, ImportUpdateOpensTheImportWindowForADocumentNode) {
  Open();
  tree->DocTree()->setCurrentIndex(Find(*nb, anchor));
  EXPECT_EQ(MessageOf([&] { tree->ImportUpdate(); }), QStringLiteral("EVerifyException:Invalid import starting node"));
  const QModelIndex a = Find(*nb, alpha);
  tree->DocTree()->expand(a);
  tree->DocTree()->setCurrentIndex(a);
  tree->actImportUpdate->trigger();
  QPointer<TFileImportForm> imp = form->findChild<TFileImportForm*>(QStringLiteral("FileImportForm"));
  ASSERT_NE(imp, nullptr);
  EXPECT_TRUE(imp->isVisible());
  EXPECT_EQ(imp->windowModality(), Qt::ApplicationModal);
  EXPECT_FALSE(tree->DocTree()->isExpanded(a));
  EXPECT_EQ(imp->edtStNode->text(), QStringLiteral("Alpha"));
  QCoreApplication::sendPostedEvents(imp);  // the first load
  QStringList rows;
  TqvTreeModel& m = imp->vstMapping->Model();
  for (TqvNode* c = m.FirstChild(imp->StMapNode()); c; c = m.NextSibling(c)) rows << imp->_MappingRec(c)->NodeTitle;
  EXPECT_EQ(rows, QStringList({QStringLiteral("Alpha 1"), QStringLiteral("Alpha 2")}));
  imp->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(imp.isNull());
}

namespace {

// ---- Deleting nodes.

class KenTreeDeleteTest : public KenTreeMoveTest {
 protected:
  /// Body rows of the notebase (each node's body, or one a late save wrote back).
  std::int64_t Blobs() { return nb->Docbase()->CountTable(QStringLiteral("TB_BLOB"), QString()); }
  /// Gives the node a body, as a sheet's first save does.
  TRowId WriteBody(TDocbaseBM& ADb, TRowId ANodeId, const QString& AText) {
    QTextDocument doc;
    doc.setPlainText(AText);
    return ADb.NewBlobFrRV(QString(), ANodeId, QStringLiteral("FN_NODEDATA"), 0, QString(), doc);
  }
  /// Opens the node in a tab whose sheet, like a real one, writes a body to the node it
  /// is bound to whenever it is saved (it was modified).
  FakeSheet* OpenModified(TDocbaseBM& ADb, TRowId ANodeId) {
    const int before = form->tbsContSheet->count();
    tree->OpenNode(Find(ADb, ANodeId), true, false);
    EXPECT_EQ(form->tbsContSheet->count(), before + 1);
    FakeSheet* sheet = editors->Sheet(static_cast<int>(editors->sheets.size()) - 1);
    sheet->onSave = [this](FakeSheet& ASheet) {
      if (ASheet.DocbaseBM()) WriteBody(*ASheet.DocbaseBM(), ASheet.NodeId(), QStringLiteral("typed"));
    };
    return sheet;
  }
  QString LastBox() const { return boxes.boxes.empty() ? QString() : boxes.boxes.back().text; }
};

// Del asks and moves the node to the end of the bin, focusing its next sibling (then the
// parent once none is left); Shift+Del moves without asking; No changes nothing.
TEST_F(KenTreeDeleteTest, DelAsksShiftDelDoesNotAndTheNextSiblingIsFocused) {
  Show();
  Open();
  tree->DocTree()->setFocus();
  tree->DocTree()->expand(Find(*nb, alpha));
  Focus(Find(*nb, alpha1));
  boxes.answers = {IDNO};
  Key(Qt::Key_Delete);
  EXPECT_EQ(LastBox(), QStringLiteral("Are you sure to delete this Node [Alpha 1]?"));
  EXPECT_FALSE(nb->IsDeletedNode(alpha1));
  EXPECT_EQ(Focused(), QStringLiteral("Alpha 1"));

  boxes.answers = {IDYES};
  Key(Qt::Key_Delete);
  EXPECT_TRUE(nb->IsDeletedNode(alpha1));
  EXPECT_EQ(RowChildren(*nb, kRecyBinNodeId), (QStringList{QStringLiteral("Gone"), QStringLiteral("Alpha 1")}));
  EXPECT_EQ(Children(Find(*nb, alpha)), QStringList{QStringLiteral("Alpha 2")});
  EXPECT_EQ(Focused(), QStringLiteral("Alpha 2"));

  const std::size_t asked = boxes.boxes.size();
  Key(Qt::Key_Delete, Qt::ShiftModifier);
  EXPECT_EQ(boxes.boxes.size(), asked);
  EXPECT_TRUE(nb->IsDeletedNode(alpha2));
  EXPECT_TRUE(nb->IsDeletedNode(deep));
  EXPECT_EQ(Focused(), QStringLiteral("Alpha"));
  EXPECT_EQ(RowChildren(*nb, kRecyBinNodeId),
            (QStringList{QStringLiteral("Gone"), QStringLiteral("Alpha 1"), QStringLiteral("Alpha 2")}));
  // The bin was never expanded: the nodes show up when it is.
  tree->DocTree()->expand(tree->RecyBinNode());
  EXPECT_EQ(Children(tree->RecyBinNode()),
            (QStringList{QStringLiteral("Gone"), QStringLiteral("Alpha 1"), QStringLiteral("Alpha 2")}));
}

// Inside the bin Del and Shift+Del both ask, and Yes deletes the rows of the branch for
// good, bodies included.
TEST_F(KenTreeDeleteTest, DelInsideTheBinAlwaysAsksAndDeletesForGood) {
  const TRowId under = nb->NewKenNode(gone, QStringLiteral("Under gone"), 100, ntDocRvf, {});
  WriteBody(*nb, under, QStringLiteral("body"));
  const TRowId gone2 = nb->NewKenNode(kRecyBinNodeId, QStringLiteral("Gone 2"), 200, ntDocRvf, {});
  Show();
  Open();
  tree->DocTree()->setFocus();
  tree->DocTree()->expand(tree->RecyBinNode());
  Focus(Find(*nb, gone));
  for (const auto mods : {Qt::KeyboardModifiers(Qt::ShiftModifier), Qt::KeyboardModifiers(Qt::NoModifier)}) {
    boxes.answers = {IDNO};
    Key(Qt::Key_Delete, mods);
    EXPECT_EQ(LastBox(), QStringLiteral("Are you sure to delete this Node [Gone]?"));
    EXPECT_FALSE(nb->LoadNodeFV(gone, QStringLiteral("FN_NODEID"), false).IsEmpty());
  }
  boxes.answers = {IDYES};
  Key(Qt::Key_Delete, Qt::ShiftModifier);
  for (TRowId id : {gone, under})
    EXPECT_TRUE(nb->LoadNodeFV(id, QStringLiteral("FN_NODEID"), false).IsEmpty()) << id;
  EXPECT_EQ(Blobs(), 0);
  EXPECT_EQ(RowChildren(*nb, kRecyBinNodeId), QStringList{QStringLiteral("Gone 2")});
  EXPECT_EQ(Children(tree->RecyBinNode()), QStringList{QStringLiteral("Gone 2")});
  EXPECT_EQ(Focused(), QStringLiteral("Gone 2"));
  // The last one: the bin is focused and shows no expander any more.
  boxes.answers = {IDYES};
  tree->DeleteNode(Find(*nb, gone2), false);
  EXPECT_EQ(Focused(), QStringLiteral("Recycle Bin"));
  EXPECT_FALSE(tree->Model().hasChildren(tree->RecyBinNode()));
}

// Del on the bin asks to EMPTY it and deletes every row below it, each once and without
// loading the bin's levels into the tree; the bin's own row stays.
TEST_F(KenTreeDeleteTest, EmptyingTheBinDeletesEveryRowBelowItOnceAndKeepsTheBin) {
  const TRowId under = nb->NewKenNode(gone, QStringLiteral("Under gone"), 100, ntDocRvf, {});
  const TRowId deeper = nb->NewKenNode(under, QStringLiteral("Deeper"), 100, ntDocRvf, {});
  WriteBody(*nb, deeper, QStringLiteral("body"));
  nb->NewKenNode(kRecyBinNodeId, QStringLiteral("Gone 2"), 200, ntDocRvf, {});
  const std::int64_t others = Rows(*nb) - 4;
  // Every deletion of a node row, logged.
  nb->Docbase()->Execute2(QStringLiteral("create temp table deleted (id integer)"));
  nb->Docbase()->Execute2(
      QStringLiteral("create temp trigger tr_test_deleted after delete on TB_KENNODE begin "
                     "insert into deleted values (old.FN_NODEID); end"));
  Open();
  Focus(tree->RecyBinNode());
  const int loads = nb->loads;
  boxes.answers = {IDNO};
  tree->actDelete->trigger();
  EXPECT_EQ(LastBox(), QStringLiteral("Are you sure to EMPTY the Recycle Bin?"));
  EXPECT_EQ(Rows(*nb), others + 4);
  boxes.answers = {IDYES};
  tree->actDirectlyDelete->trigger();  // asked all the same
  EXPECT_EQ(LastBox(), QStringLiteral("Are you sure to EMPTY the Recycle Bin?"));
  EXPECT_EQ(Rows(*nb), others);
  EXPECT_EQ(nb->Docbase()->QueryValue(QStringLiteral("select count(*) from deleted"), {}, true, {}).AsInt64(), 4);
  EXPECT_EQ(nb->Docbase()->QueryValue(QStringLiteral("select count(distinct id) from deleted"), {}, true, {}).AsInt64(), 4);
  EXPECT_EQ(nb->loads, loads);
  EXPECT_EQ(Blobs(), 0);
  EXPECT_FALSE(nb->LoadNodeFV(kRecyBinNodeId, QStringLiteral("FN_NODEID"), false).IsEmpty());
  EXPECT_EQ(Focused(), QStringLiteral("Recycle Bin"));
  EXPECT_FALSE(tree->Model().hasChildren(tree->RecyBinNode()));
  EXPECT_EQ(tree->Model().rowCount(tree->RecyBinNode()), 0);
  // Emptied again: asked, nothing to delete.
  boxes.answers = {IDYES};
  tree->DeleteNode(tree->RecyBinNode(), false);
  EXPECT_EQ(Rows(*nb), others);
}

// The built-in nodes and the file-information bases cannot be deleted: the commands are
// disabled on them, and a direct call is refused with the built-in text.
TEST_F(KenTreeDeleteTest, TheBuiltInNodesAndFileInformationBasesCannotBeDeleted) {
  nb->UpdateNodeFV(chinese, QStringLiteral("FN_ATTRIBX"), static_cast<int>(ntFibAnch));
  Open();
  const struct {
    QModelIndex node;
    bool enabled;
  } cases[] = {{tree->TempBinNode(), false}, {tree->ThisComputerNode(), false}, {Find(*nb, chinese), false},
               {tree->RecyBinNode(), true},  {Find(*nb, alpha), true},          {Find(*nb, anchor), true}};
  for (const auto& c : cases) {
    Focus(c.node);
    tree->UpdateActions();
    EXPECT_EQ(tree->actDelete->isEnabled(), c.enabled) << Title(c.node).toStdString();
    EXPECT_EQ(tree->actDirectlyDelete->isEnabled(), c.enabled) << Title(c.node).toStdString();
  }
  const std::int64_t rows = Rows(*nb);
  EXPECT_EQ(MessageOf([&] { tree->DeleteNode(tree->TempBinNode(), false); }),
            QStringLiteral("EVerifyException:'Templorary Container' is a built-in data, cannot be modified or deleted"));
  EXPECT_EQ(MessageOf([&] { tree->DeleteNode(tree->ThisComputerNode(), false); }),
            QStringLiteral("EVerifyException:'This Computer Files' is a built-in data, cannot be modified or deleted"));
  EXPECT_EQ(Rows(*nb), rows);
  EXPECT_EQ(TopTitles(), (QStringList{QStringLiteral("Alpha"), QStringLiteral("中文笔记"), QStringLiteral("Kb"),
                                      QStringLiteral("Templorary Room"), QStringLiteral("This Computer Files"),
                                      QStringLiteral("Recycle Bin")}));
}

// A kenbase node goes into the notebase's bin: its branch is copied there, anchors
// become shortcuts, and it is gone from the kenbase; a cancelled copy leaves it in place.
TEST_F(KenTreeDeleteTest, AKenbaseNodeLandsInTheNotebasesBinOrStaysWhenTheCopyIsCancelled) {
  const TRowId subAnchor = kb->NewKenNode(k1, QStringLiteral("Sub anchor"), 200, ntKbAnch,
                                          QStringLiteral("|RefUri=") + TUniRowId::UriStr(qvTypes::NewGuid(), 0) + u'|');
  Open();
  tree->DocTree()->expand(Find(*nb, anchor));
  ASSERT_TRUE(Find(*kb, k1).isValid());
  // Cancelled: nothing changes.
  ShowCancelledProgress();
  tree->DeleteNode(Find(*kb, k1), false);
  TqvProgressDialog::CloseDialog();
  EXPECT_EQ(RowChildren(*kb, 0), (QStringList{QStringLiteral("K1"), QStringLiteral("K2")}));
  EXPECT_EQ(RowChildren(*nb, kRecyBinNodeId), QStringList{QStringLiteral("Gone")});
  EXPECT_EQ(Children(Find(*nb, anchor)), (QStringList{QStringLiteral("K1"), QStringLiteral("K2")}));

  tree->DeleteNode(Find(*kb, k1), false);
  EXPECT_EQ(RowChildren(*kb, 0), QStringList{QStringLiteral("K2")});
  EXPECT_TRUE(kb->LoadNodeFV(k11, QStringLiteral("FN_NODEID"), false).IsEmpty());
  EXPECT_TRUE(kb->LoadNodeFV(subAnchor, QStringLiteral("FN_NODEID"), false).IsEmpty());
  EXPECT_EQ(Children(Find(*nb, anchor)), QStringList{QStringLiteral("K2")});
  EXPECT_EQ(Focused(), QStringLiteral("K2"));
  EXPECT_EQ(RowChildren(*nb, kRecyBinNodeId), (QStringList{QStringLiteral("Gone"), QStringLiteral("K1")}));
  const TRowId inBin = nb->Docbase()
                           ->QueryValue(QStringLiteral("select FN_NODEID from TB_KENNODE where FN_PNODEID=? and FC_TITLE='K1'"),
                                        {}, true, {static_cast<std::int64_t>(kRecyBinNodeId)})
                           .AsInt64();
  EXPECT_EQ(RowChildren(*nb, inBin), (QStringList{QStringLiteral("K11"), QStringLiteral("Sub anchor")}));
  const TVariant type = nb->Docbase()->QueryValue(
      QStringLiteral("select FN_ATTRIBX & 255 from TB_KENNODE where FN_PNODEID=? and FC_TITLE='Sub anchor'"), {}, true,
      {static_cast<std::int64_t>(inBin)});
  EXPECT_EQ(type.AsInt64(), ntNodeShortcut);
}

// A sheet open on a node that is deleted for good goes with it, and nothing it held is
// written back afterwards (its pending close would have saved it).
TEST_F(KenTreeDeleteTest, ASheetOnANodeDeletedForGoodIsClosedWithoutWritingItBack) {
  const TRowId under = nb->NewKenNode(gone, QStringLiteral("Under gone"), 100, ntDocRvf, {});
  // Opened while its node is outside the bin; the main window's close after the move
  // into the bin is still pending when the node is deleted for good.
  nb->Docbase()->Execute2(QStringLiteral("update TB_KENNODE set FN_PNODEID=0 where FN_NODEID=?"), {},
                          {static_cast<std::int64_t>(gone)});
  Open();
  OpenModified(*nb, under);
  OpenModified(*nb, alpha1);
  tree->DeleteNode(Find(*nb, gone), false);
  ASSERT_TRUE(nb->IsDeletedNode(under));
  EXPECT_EQ(form->tbsContSheet->count(), 2);  // closing later
  tree->DocTree()->expand(tree->RecyBinNode());
  boxes.answers = {IDYES};
  tree->DeleteNode(Find(*nb, gone), false);
  EXPECT_EQ(form->tbsContSheet->count(), 1);
  Pump();
  EXPECT_TRUE(nb->LoadNodeFV(under, QStringLiteral("FN_NODEID"), false).IsEmpty());
  EXPECT_EQ(Blobs(), 0);
  // The other document is untouched.
  EXPECT_EQ(form->tbsContSheet->count(), 1);
  EXPECT_EQ(form->tbsContSheet->tabToolTip(0), QStringLiteral("Alpha 1"));
}

// "Delete Node Body" removes the body of a modified open document for good: its sheet
// closes without saving, the node stays without a body. No keeps it; nodes without a
// body kind and nodes in the bin do not offer it; a read-only kenbase refuses.
// A sheet on a node that moves into the kenbase holds an edit, and a close of the sheet
// (which saves) is queued while the move copies the branch: the move saves the sheet
// before it copies, and the close waits for its end, so the edit reaches the moved node
// rather than the source row the move deletes.
TEST_F(KenTreeDeleteTest, AnEditOfABranchMovedIntoTheKenbaseReachesItsNewRow) {
  nb->NewKenNode(chinese, QStringLiteral("Under 中文"), 100, ntDocRvf, {});
  Open();
  tree->DocTree()->expand(Find(*nb, anchor));
  tree->OpenNode(Find(*nb, chinese), true, false);
  ASSERT_EQ(form->tbsContSheet->count(), 1);
  FakeSheet* sheet = editors->Sheet(0);
  QString pending = QStringLiteral("typed");
  sheet->onSave = [&pending](FakeSheet& ASheet) {
    if (pending.isEmpty() || !ASheet.DocbaseBM()) return;
    ASheet.DocbaseBM()->UpdateNodeFV(ASheet.NodeId(), QStringLiteral("FC_SOURCE"), pending);
    pending.clear();
  };
  const int tabId = tlContTab::TabId(form->tbsContSheet, 0);
  bool ran = false;
  QTimer::singleShot(0, tree, [&] {  // at the copy's first step
    ran = true;
    form->CloseESFrameByTabId(tabId, 0);
  });
  const QModelIndex moved =
      tree->_MoveDocNode(Find(*nb, chinese), Find(*nb, anchor), amAddChildLast, false, true);
  Pump();
  ASSERT_TRUE(ran);
  ASSERT_TRUE(moved.isValid());
  EXPECT_EQ(OwnerOf(moved), kb.get());
  EXPECT_EQ(kb->LoadNodeFV(IdOf(moved), QStringLiteral("FC_SOURCE"), true).AsString(),
            QStringLiteral("typed"));
  EXPECT_TRUE(nb->LoadNodeFV(chinese, QStringLiteral("FN_NODEID"), false).IsEmpty());
  EXPECT_EQ(form->tbsContSheet->count(), 0);
}

TEST_F(KenTreeDeleteTest, DeleteNodeBodyOfAModifiedOpenDocumentLeavesNoBody) {
  WriteBody(*nb, alpha1, QStringLiteral("stored"));
  Open();
  OpenModified(*nb, alpha1);
  Focus(Find(*nb, alpha1));
  tree->UpdateActions();
  ASSERT_TRUE(tree->actDelBody->isEnabled());
  boxes.answers = {IDNO};
  tree->actDelBody->trigger();
  EXPECT_EQ(LastBox(), QStringLiteral("Are you sure that you want to delete the node's body?"));
  EXPECT_EQ(Blobs(), 1);
  EXPECT_EQ(form->tbsContSheet->count(), 1);

  boxes.answers = {IDYES};
  tree->actDelBody->trigger();
  EXPECT_EQ(form->tbsContSheet->count(), 0);
  Pump();
  EXPECT_EQ(Blobs(), 0);
  EXPECT_TRUE(nb->LoadNodeFV(alpha1, QStringLiteral("FN_NODEDATA"), false).IsNull());
  EXPECT_EQ(Title(Find(*nb, alpha1)), QStringLiteral("Alpha 1"));
  EXPECT_EQ(nb->GetBodyBlobId(alpha1), 0);

  for (const QModelIndex& n : {Find(*nb, anchor), Find(*nb, gone), QModelIndex(tree->RecyBinNode())}) {
    Focus(n);
    tree->UpdateActions();
    EXPECT_FALSE(tree->actDelBody->isEnabled()) << Title(n).toStdString();
  }
  WriteBody(*kb, k2, QStringLiteral("kb body"));
  kb->readOnly = true;
  Focus(Find(*kb, k2));
  const std::size_t asked = boxes.boxes.size();
  EXPECT_EQ(MessageOf([&] { tree->DeleteNodeBody(); }),
            QStringLiteral("EVerifyException:") + qvMls::UIText(STR_KenbaseReadonly));
  EXPECT_EQ(boxes.boxes.size(), asked);
  EXPECT_NE(kb->GetBodyBlobId(k2), 0);
}

}  // namespace

namespace {

// ---- Copying, pasting, links and drag-and-drop.

class KenTreeClipTest : public KenTreeDeleteTest {
 protected:
  /// The focused node's record put on the clipboard by its command.
  void CopyWith(TDynPropsAction* AAction, const QModelIndex& ANode) {
    Focus(ANode);
    tree->UpdateActions();
    ASSERT_TRUE(AAction->isEnabled()) << AAction->objectName().toStdString();
    AAction->trigger();
  }
  /// Runs a paste command on ANode; the beeps it gave.
  std::size_t PasteWith(TDynPropsAction* AAction, const QModelIndex& ANode) {
    const std::size_t before = boxes.beeps.size();
    Focus(ANode);
    tree->UpdateActions();
    AAction->trigger();
    return boxes.beeps.size() - before;
  }
  /// A drop from outside the tree at APos of the row of ANode, as the window system
  /// delivers it to the view.
  Qt::DropAction DropOn(const QModelIndex& ANode, TVTNodeAttachMode APos, QMimeData* AData) {
    TKenDocTree* view = tree->DocTree();
    view->scrollTo(ANode);
    const QRect row = view->visualRect(ANode);
    const QPoint at(row.left() + 5, APos == amInsertBefore  ? row.top() + 1
                                    : APos == amInsertAfter ? row.bottom() - 1
                                                            : row.center().y());
    // The window system enters first: later events go to the widget the enter found.
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, AData, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &enter);
    QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, AData, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &move);
    EXPECT_TRUE(move.isAccepted());
    QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, AData, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &drop);
    Pump();
    return drop.dropAction();
  }
  TRowId IdIn(TDocbaseBM& ADb, TRowId AParent, const QString& ATitle) {
    return ADb.Docbase()
        ->QueryValue(QStringLiteral("select FN_NODEID from TB_KENNODE where FN_PNODEID=? and FC_TITLE=?"), {}, true,
                     {static_cast<std::int64_t>(AParent), ATitle})
        .AsInt64();
  }
  int TypeOf(TDocbaseBM& ADb, TRowId AId) {
    return static_cast<int>(ADb.LoadNodeFV(AId, QStringLiteral("FN_ATTRIBX"), true).AsInt64() & 0xFF);
  }
};

// Cut, then paste into the bin: the node moves there and the clipboard is emptied; a
// copy pasted into the bin beeps and changes nothing.
TEST_F(KenTreeClipTest, CutPastesIntoTheBinCopyBeeps) {
  Open();
  tree->DocTree()->expand(tree->RecyBinNode());
  CopyWith(tree->actCopyBranch, Find(*nb, chinese));
  const std::int64_t rows = Rows(*nb);
  // The commands are not offered in the bin; the paste itself refuses a copy there.
  Focus(Find(*nb, gone));
  tree->UpdateActions();
  EXPECT_FALSE(tree->actPasteAfter->isEnabled());
  EXPECT_EQ(MessageOf([&] { tree->_PasteDocNode(amInsertAfter); }), QStringLiteral("EBeepException:VerifyBeep..."));
  EXPECT_EQ(Rows(*nb), rows);
  EXPECT_EQ(RowChildren(*nb, kRecyBinNodeId), QStringList{QStringLiteral("Gone")});

  CopyWith(tree->actCutBranch, Find(*nb, chinese));
  EXPECT_TRUE(QApplication::clipboard()->mimeData()->hasFormat(TKenNodeCBRec::NodeCBFormat()));
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("中文笔记"));
  Focus(Find(*nb, gone));
  EXPECT_EQ(MessageOf([&] { tree->_PasteDocNode(amInsertAfter); }), QString());
  EXPECT_TRUE(nb->IsDeletedNode(chinese));
  EXPECT_EQ(RowChildren(*nb, kRecyBinNodeId), (QStringList{QStringLiteral("Gone"), QStringLiteral("中文笔记")}));
  EXPECT_EQ(Focused(), QStringLiteral("中文笔记"));
  const QMimeData* left = QApplication::clipboard()->mimeData();
  EXPECT_FALSE(left && left->hasFormat(TKenNodeCBRec::NodeCBFormat()));
  EXPECT_EQ(nb->CutNodeId(), 0u);
}

// Copy Branch pasted into the kenbase: new ids there, the bodies travel; a second paste
// beeps, the record was used up.
TEST_F(KenTreeClipTest, ABranchIsClonedIntoTheKenbaseOnce) {
  WriteBody(*nb, deep, QStringLiteral("deep body"));
  Open();
  tree->DocTree()->expand(Find(*nb, anchor));
  CopyWith(tree->actCopyBranch, Find(*nb, alpha2));
  EXPECT_EQ(PasteWith(tree->actPasteChild, Find(*kb, k2)), 0u);
  const TRowId copy = IdIn(*kb, k2, QStringLiteral("Alpha 2"));
  ASSERT_NE(copy, 0);
  EXPECT_EQ(RowChildren(*kb, copy), QStringList{QStringLiteral("Deep")});
  const TRowId deepCopy = IdIn(*kb, copy, QStringLiteral("Deep"));
  EXPECT_NE(kb->GetBodyBlobId(deepCopy), 0);
  EXPECT_EQ(TypeOf(*kb, copy), ntDocMht);
  EXPECT_EQ(RowChildren(*nb, alpha2), QStringList{QStringLiteral("Deep")});  // the source stays
  EXPECT_EQ(Focused(), QStringLiteral("Alpha 2"));
  EXPECT_EQ(tree->NodeRec(tree->DocTree()->currentIndex())->FOwnerDBBM.data(), kb.get());
  EXPECT_TRUE(tree->Model().hasChildren(Find(*kb, copy)));
  EXPECT_EQ(Children(Find(*kb, k2)), QStringList{QStringLiteral("Alpha 2")});

  const std::int64_t kbRows = Rows(*kb);
  EXPECT_EQ(PasteWith(tree->actPasteAfter, Find(*kb, k2)), 1u);
  EXPECT_EQ(Rows(*kb), kbRows);
  // Copy Node takes the node alone.
  CopyWith(tree->tbiCopyNode, Find(*nb, alpha2));
  EXPECT_EQ(PasteWith(tree->actPasteBefore, Find(*kb, k1)), 0u);
  const QModelIndex alone = tree->DocTree()->currentIndex();
  EXPECT_EQ(Children(Find(*nb, anchor)).first(), QStringLiteral("Alpha 2"));
  EXPECT_TRUE(RowChildren(*kb, tree->NodeRec(alone)->FNodeID).isEmpty());
  EXPECT_FALSE(tree->Model().hasChildren(alone));
}

// Shortcuts: pasted as a child they carry the source's title and point at it; a
// shortcut to a kenbase anchor points at the anchor itself.
TEST_F(KenTreeClipTest, ShortcutsCarryTheTitleAndPointAtTheNodeEvenAnAnchor) {
  Open();
  CopyWith(tree->actCopyAsLink, Find(*nb, deep));
  EXPECT_EQ(QApplication::clipboard()->text(), TKenNodeRec::KnodeLink(nb->DBGuid(), deep, QString()));
  EXPECT_EQ(PasteWith(tree->actPasteChild, Find(*nb, chinese)), 0u);
  const TRowId link = IdIn(*nb, chinese, QStringLiteral("Deep"));
  ASSERT_NE(link, 0);
  EXPECT_EQ(TypeOf(*nb, link), ntNodeShortcut);
  EXPECT_EQ(TUniRowId(nb->GetXData(link, QStringLiteral("RefUri"))).RowId, deep);
  EXPECT_EQ(Children(Find(*nb, chinese)), QStringList{QStringLiteral("Deep")});
  EXPECT_TRUE(tree->DocTree()->isExpanded(Find(*nb, chinese)));

  CopyWith(tree->actCopyAsLink, Find(*nb, anchor));
  EXPECT_EQ(PasteWith(tree->actPasteAfter, Find(*nb, chinese)), 0u);
  const TRowId toAnchor = IdIn(*nb, 0, QStringLiteral("Kb"));
  ASSERT_NE(toAnchor, 0);
  QStringList kbs;
  nb->Docbase()->QueryList(QStringLiteral("select FN_NODEID from TB_KENNODE where FC_TITLE='Kb' order by FN_NODEID"), {},
                           kbs, 0, nullptr, -1, false, {});
  ASSERT_EQ(kbs.size(), 2);
  const TRowId made = kbs[0].toLongLong() == anchor ? kbs[1].toLongLong() : kbs[0].toLongLong();
  EXPECT_EQ(TypeOf(*nb, made), ntNodeShortcut);
  const TUniRowId target(nb->GetXData(made, QStringLiteral("RefUri")));
  EXPECT_EQ(target.DBID, nb->DBGuid());
  EXPECT_EQ(target.RowId, anchor);
}

// The keys through the shown window: Ctrl+X, Ctrl+C and Ctrl+L put the record, Ctrl+V
// pastes it after the focused node.
TEST_F(KenTreeClipTest, TheClipboardKeysCutCopyLinkAndPaste) {
  Show();
  Open();
  tree->DocTree()->setFocus();
  const auto clipMode = [] {
    TKenNodeCBRec rec;
    rec.Clear();
    return rec.FillWithCB() ? static_cast<int>(rec.OpMode) : -1;
  };
  Focus(Find(*nb, chinese));
  Key(Qt::Key_X, Qt::ControlModifier);
  EXPECT_EQ(clipMode(), ncmCutBranch);
  Key(Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(clipMode(), ncmCopyBranch);
  Key(Qt::Key_L, Qt::ControlModifier);
  EXPECT_EQ(clipMode(), ncmCopyLink);
  Focus(Find(*nb, alpha));
  Key(Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(TopTitles().mid(0, 3), (QStringList{QStringLiteral("Alpha"), QStringLiteral("中文笔记"), QStringLiteral("中文笔记")}));
  EXPECT_EQ(tree->NodeRec(tree->DocTree()->currentIndex())->NodeType(), ntNodeShortcut);
  EXPECT_EQ(clipMode(), -1);
  EXPECT_TRUE(boxes.beeps.empty());
}

// Which clipboard commands each kind of node offers.
TEST_F(KenTreeClipTest, TheEnableRulesOfTheClipboardCommands) {
  const TRowId fileAnchor = nb->NewKenNode(0, QStringLiteral("File"), 250, ntFileAnch, {});
  Open();
  QApplication::clipboard()->setText(QStringLiteral("title text"));
  tree->DocTree()->expand(tree->RecyBinNode());
  // cut, copy node, copy branch, link, paste before (and after), paste child, to title
  const struct {
    QModelIndex node;
    QString flags;
  } cases[] = {
      {Find(*nb, alpha), QStringLiteral("1111111")},
      {Find(*nb, anchor), QStringLiteral("1111111")},
      {Find(*nb, fileAnchor), QStringLiteral("1111101")},
      {tree->TempBinNode(), QStringLiteral("0001110")},
      {tree->ThisComputerNode(), QStringLiteral("0000110")},
      {tree->RecyBinNode(), QStringLiteral("0001100")},
      {Find(*nb, gone), QStringLiteral("1000000")},
  };
  for (const auto& c : cases) {
    Focus(c.node);
    tree->UpdateActions();
    QString flags;
    for (QAction* a : {tree->actCutBranch, tree->tbiCopyNode, tree->actCopyBranch, tree->actCopyAsLink,
                       tree->actPasteBefore, tree->actPasteChild, tree->actPasteToTitle})
      flags += a->isEnabled() ? u'1' : u'0';
    EXPECT_EQ(flags, c.flags) << Title(c.node).toStdString();
    EXPECT_EQ(tree->actPasteAfter->isEnabled(), tree->actPasteBefore->isEnabled()) << Title(c.node).toStdString();
  }
}

// A record that is short, of an unknown mode or without a database: nothing to paste.
TEST_F(KenTreeClipTest, ABadRecordOnTheClipboardBeeps) {
  Open();
  TKenNodeCBRec rec;
  rec.Clear();
  rec.OpMode = ncmCopyBranch;
  rec.SetDbGuid(nb->DBGuid());
  rec.NodeId = alpha;
  const std::int64_t rows = Rows(*nb);
  const QByteArray whole = rec.ToBytes();
  TKenNodeCBRec unknown = rec;
  unknown.OpMode = 9;
  TKenNodeCBRec noDb = rec;
  noDb.SetDbGuid(TGuid());
  for (const QByteArray& bytes : {whole.left(100), unknown.ToBytes(), noDb.ToBytes()}) {
    auto* data = new QMimeData();
    data->setData(TKenNodeCBRec::NodeCBFormat(), bytes);
    data->setText(QStringLiteral("Alpha"));
    QApplication::clipboard()->setMimeData(data);
    EXPECT_EQ(PasteWith(tree->actPasteAfter, Find(*nb, chinese)), 1u);
    EXPECT_EQ(Rows(*nb), rows);
  }
}

// A clone whose rows cannot be written leaves no tree node (and no rows).
TEST_F(KenTreeClipTest, ACloneWhoseWriteFailsLeavesNoTreeNode) {
  Open();
  tree->DocTree()->expand(Find(*nb, anchor));
  const QStringList before = Children(Find(*nb, anchor));
  const std::int64_t kbRows = Rows(*kb);
  kb->Docbase()->Execute2(QStringLiteral(
      "create temp trigger tr_test_full before insert on TB_KENNODE begin select raise(abort, 'disk full'); end"));
  EXPECT_FALSE(MessageOf([&] { tree->_CloneDocNode(Find(*nb, alpha), Find(*kb, k1), true, amInsertAfter); }).isEmpty());
  EXPECT_EQ(Children(Find(*nb, anchor)), before);
  EXPECT_EQ(Rows(*kb), kbRows);
  EXPECT_FALSE(MessageOf([&] { tree->_NewLinkNode(Find(*nb, alpha), Find(*kb, k1), amInsertAfter); }).isEmpty());
  EXPECT_EQ(Children(Find(*nb, anchor)), before);
  kb->Docbase()->Execute2(QStringLiteral("drop trigger tr_test_full"));
}

// Rich text on the clipboard: a rich-text node titled by its first line, opened, and the
// rich-text frame asked to paste into it.
TEST_F(KenTreeClipTest, RichTextOnTheClipboardBecomesANodeThatIsPastedInto) {
  RecordingTarget rvf(QStringLiteral("RvfEditorFrame"));
  Open();
  QApplication::clipboard()->setText(QStringLiteral("\n   \n  First line  \nsecond"));
  EXPECT_EQ(PasteWith(tree->actPasteAfter, Find(*nb, chinese)), 0u);
  EXPECT_EQ(TopTitles().mid(0, 3),
            (QStringList{QStringLiteral("Alpha"), QStringLiteral("中文笔记"), QStringLiteral("First line")}));
  EXPECT_EQ(Focused(), QStringLiteral("First line"));
  EXPECT_EQ(form->tbsContSheet->count(), 1);
  EXPECT_TRUE(rvf.received.isEmpty());
  for (int i = 0; i < 12; ++i) TDelayedMsgMngr::Instance()->Tick();
  Pump();
  EXPECT_EQ(rvf.received, QStringList{QStringLiteral("834f")});
  // The text stays on the clipboard; "Paste Text to Title" takes its first line.
  Focus(Find(*nb, alpha));
  tree->UpdateActions();
  ASSERT_TRUE(tree->actPasteToTitle->isEnabled());
  tree->actPasteToTitle->trigger();
  EXPECT_EQ(nb->LoadNodeFV(alpha, QStringLiteral("FC_TITLE"), true).AsString(), QStringLiteral("First line"));
}

// Three files dropped above a node: three file anchors before it, in the dropped order;
// the drop reports that nothing was taken.
TEST_F(KenTreeClipTest, ThreeFilesDroppedAboveANodeAnchorThemInOrder) {
  Show();
  Open();
  QStringList files;
  for (const char* name : {"c.txt", "a.txt", "b.txt"}) {
    QFile f(dir.filePath(QString::fromLatin1(name)));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    files << QFileInfo(f).absoluteFilePath();
  }
  QMimeData data;
  QList<QUrl> urls;
  for (const QString& f : files) urls << QUrl::fromLocalFile(f);
  data.setUrls(urls);
  EXPECT_EQ(DropOn(Find(*nb, chinese), amInsertBefore, &data), Qt::IgnoreAction);
  EXPECT_EQ(TopTitles().mid(0, 5), (QStringList{QStringLiteral("Alpha"), QStringLiteral("c.txt"), QStringLiteral("a.txt"),
                                                QStringLiteral("b.txt"), QStringLiteral("中文笔记")}));
  EXPECT_EQ(RowChildren(*nb, 0).mid(0, 5), TopTitles().mid(0, 5));
  const TRowId c = IdIn(*nb, 0, QStringLiteral("c.txt"));
  EXPECT_EQ(TypeOf(*nb, c), ntFileAnch);
  EXPECT_EQ(nb->GetXData(c, QStringLiteral("AnchFile")), files[0]);
  EXPECT_EQ(Focused(), QStringLiteral("b.txt"));
  // Below a node: each after the one before; inside: each the last child.
  EXPECT_EQ(DropOn(Find(*nb, chinese), amInsertAfter, &data), Qt::IgnoreAction);
  EXPECT_EQ(TopTitles().mid(4, 4), (QStringList{QStringLiteral("中文笔记"), QStringLiteral("c.txt"), QStringLiteral("a.txt"),
                                                QStringLiteral("b.txt")}));
  DropOn(Find(*nb, chinese), amAddChildLast, &data);
  EXPECT_EQ(RowChildren(*nb, chinese), (QStringList{QStringLiteral("c.txt"), QStringLiteral("a.txt"), QStringLiteral("b.txt")}));
  // Text makes one rich-text node titled by its first non-blank line.
  QMimeData text;
  text.setText(QStringLiteral("  \n  Dropped words \nmore"));
  DropOn(Find(*nb, chinese), amInsertBefore, &text);
  const TRowId words = IdIn(*nb, 0, QStringLiteral("Dropped words"));
  ASSERT_NE(words, 0);
  EXPECT_EQ(TypeOf(*nb, words), ntDocRvf);
}

// Kenbase rows from the administration grid: anchored in the notebase, refused inside a
// kenbase and refused once the kenbase has an anchor, each with its text.
TEST_F(KenTreeClipTest, AKenbaseRowDroppedIsAnchoredOnceAndOnlyInTheNotebase) {
  Show();
  Open();
  tree->DocTree()->expand(Find(*nb, anchor));
  const auto enrol = [this](const TGuid& AGuid, const QString& AName) {
    nb->Docbase()->Execute2(QStringLiteral("insert into TB_DBSMRY (FG_DBGUID, FC_NAME, FG_AUTHGUID) values (?, ?, ?)"),
                            {}, {qvTypes::ToString(AGuid), AName, qvTypes::ToString(qvTypes::NewGuid())});
  };
  // Any process may offer such a row: one naming no kenbase registered here beeps and
  // changes nothing; a registered one is anchored under its registered name.
  const QString huge(100 * 1024, u'x');
  QMimeData stranger;
  tlAdminIntf::WriteKenbaseDrag(stranger, qvTypes::ToString(qvTypes::NewGuid()), huge);
  const std::int64_t before = Rows(*nb);
  const std::size_t beeps = boxes.beeps.size();
  DropOn(Find(*nb, chinese), amInsertAfter, &stranger);
  EXPECT_EQ(boxes.beeps.size(), beeps + 1);
  EXPECT_EQ(Rows(*nb), before);

  const TGuid other = qvTypes::NewGuid();
  enrol(other, QStringLiteral("  Other kenbase "));
  QMimeData row;
  tlAdminIntf::WriteKenbaseDrag(row, qvTypes::ToString(other), huge);
  DropOn(Find(*kb, k1), amInsertAfter, &row);
  ASSERT_FALSE(boxes.boxes.empty());
  EXPECT_EQ(LastBox(), QStringLiteral("Kenbase can only anchor to the Notebase"));
  EXPECT_EQ(RowChildren(*kb, 0), (QStringList{QStringLiteral("K1"), QStringLiteral("K2")}));

  DropOn(Find(*nb, chinese), amInsertAfter, &row);
  const TRowId made = IdIn(*nb, 0, QStringLiteral("Other kenbase"));
  ASSERT_NE(made, 0);
  EXPECT_EQ(TypeOf(*nb, made), ntKbAnch);
  EXPECT_EQ(TUniRowId(nb->GetXData(made, QStringLiteral("RefUri"))).DBID, other);
  EXPECT_EQ(Focused(), QStringLiteral("Other kenbase"));

  // The test's kenbase is registered with its anchor.
  enrol(kbGuid, QStringLiteral("Ken"));
  QMimeData anchored;
  tlAdminIntf::WriteKenbaseDrag(anchored, qvTypes::ToString(kbGuid), QStringLiteral("Ken again"));
  const std::int64_t rows = Rows(*nb);
  DropOn(Find(*nb, chinese), amInsertAfter, &anchored);
  EXPECT_EQ(LastBox(), QStringLiteral("The Kenbase has an anchor already, can't be anchored again"));
  EXPECT_EQ(Rows(*nb), rows);
}

// A Copy Branch paste the user cancels between nodes changes nothing: no partial
// branch, no tree node, the focus stays, and the record stays to be pasted again.
TEST_F(KenTreeClipTest, ABranchPasteCancelledPartWayChangesNothingAndKeepsTheRecord) {
  Open();
  tree->DocTree()->expand(Find(*nb, anchor));
  CopyWith(tree->actCopyBranch, Find(*nb, alpha2));
  const std::int64_t kbRows = Rows(*kb), nbRows = Rows(*nb);
  // The branch's root is written, its child is not.
  TqvProgressDialog::ShowDialog(QStringLiteral("Outer"), QString(), 0);
  CancelOnInsert(*kb->Docbase(), QStringLiteral("Alpha 2"));
  EXPECT_EQ(PasteWith(tree->actPasteChild, Find(*kb, k2)), 0u);
  EXPECT_TRUE(TqvProgressDialog::Cancelled());
  TqvProgressDialog::CloseDialog();
  DropCancelOnInsert(*kb->Docbase());
  Pump();
  EXPECT_EQ(Rows(*kb), kbRows);
  EXPECT_EQ(Rows(*nb), nbRows);
  EXPECT_TRUE(RowChildren(*kb, k2).isEmpty());
  EXPECT_TRUE(Children(Find(*kb, k2)).isEmpty());
  EXPECT_EQ(Focused(), QStringLiteral("K2"));
  TKenNodeCBRec rec;
  rec.Clear();
  ASSERT_TRUE(rec.FillWithCB());
  EXPECT_EQ(rec.OpMode, ncmCopyBranch);
  // Pasted again without a cancel: the whole branch.
  EXPECT_EQ(PasteWith(tree->actPasteChild, Find(*kb, k2)), 0u);
  const TRowId copy = IdIn(*kb, k2, QStringLiteral("Alpha 2"));
  ASSERT_NE(copy, 0);
  EXPECT_EQ(RowChildren(*kb, copy), QStringList{QStringLiteral("Deep")});
}

// A paste that did nothing does not use the record up: a cut whose move into another
// database the user cancels keeps its record and its cut mark, and so does a copy
// cancelled before its first node.
TEST_F(KenTreeClipTest, APasteThatChangedNothingKeepsTheRecord) {
  Open();
  tree->DocTree()->expand(Find(*nb, anchor));
  const struct {
    TDynPropsAction* action;
    TNodeCopyMode mode;
  } cases[] = {{tree->actCutBranch, ncmCutBranch}, {tree->tbiCopyNode, ncmCopyNode}, {tree->actCopyBranch, ncmCopyBranch}};
  for (const auto& c : cases) {
    CopyWith(c.action, Find(*nb, chinese));
    TMessage msg;
    nb->ProcAM_ClipboardChanged(msg);
    const std::uint32_t cutId = nb->CutNodeId();
    EXPECT_EQ(cutId != 0, c.mode == ncmCutBranch);
    const std::int64_t kbRows = Rows(*kb);
    ShowCancelledProgress();
    EXPECT_EQ(PasteWith(tree->actPasteChild, Find(*kb, k2)), 0u);
    TqvProgressDialog::CloseDialog();
    Pump();
    EXPECT_EQ(Rows(*kb), kbRows) << c.mode;
    EXPECT_FALSE(nb->LoadNodeFV(chinese, QStringLiteral("FN_NODEID"), false).IsEmpty()) << c.mode;
    EXPECT_EQ(OwnerOf(Find(*nb, chinese)), nb.get()) << c.mode;
    TKenNodeCBRec rec;
    rec.Clear();
    EXPECT_TRUE(rec.FillWithCB()) << c.mode;
    EXPECT_EQ(rec.OpMode, c.mode);
    EXPECT_EQ(nb->CutNodeId(), cutId) << c.mode;
  }
}

// The tree changes while the drop menu is open (a timer reloads a branch): a drop whose
// target went with the reload is refused, one whose nodes stayed is carried out on them.
TEST_F(KenTreeClipTest, ACtrlDropWhoseTreeChangesUnderTheMenuActsOnlyOnLiveNodes) {
  Show();
  Open();
  tree->DocTree()->expand(Find(*nb, alpha));
  const auto copyAfterReload = [this](TRowId AReloaded) {
    QTimer::singleShot(50, tree, [this, AReloaded] {
      tree->ReloadBranch(Find(*nb, AReloaded, false));
      for (QAction* a : tree->ppmDrop->actions())
        if (a->objectName() == QLatin1String("dmiCopyNode")) a->trigger();
      tree->ppmDrop->close();
    });
  };
  Focus(Find(*nb, chinese));
  const std::int64_t rows = Rows(*nb);
  QMimeData data;
  // Below Alpha 1, whose parent reloads: Alpha 1's tree node is gone.
  copyAfterReload(alpha);
  EXPECT_EQ(MessageOf([&] { tree->DnD_Drop(&data, true, Find(*nb, alpha1), amInsertAfter, true, QPoint(10, 10)); }),
            QString());
  EXPECT_EQ(Rows(*nb), rows);
  EXPECT_EQ(RowChildren(*nb, alpha), (QStringList{QStringLiteral("Alpha 1"), QStringLiteral("Alpha 2")}));
  // Into Alpha 2 while another branch reloads: the copy is made there.
  tree->DocTree()->expand(Find(*nb, alpha));
  Focus(Find(*nb, chinese));
  copyAfterReload(chinese);
  EXPECT_EQ(MessageOf([&] { tree->DnD_Drop(&data, true, Find(*nb, alpha2), amAddChildLast, true, QPoint(10, 10)); }),
            QString());
  EXPECT_EQ(Rows(*nb), rows + 1);
  EXPECT_EQ(RowChildren(*nb, alpha2), (QStringList{QStringLiteral("Deep"), QStringLiteral("中文笔记")}));
  EXPECT_EQ(RowChildren(*nb, 0).mid(0, 2), (QStringList{QStringLiteral("Alpha"), QStringLiteral("中文笔记")}));
}

// A tree node dropped with Ctrl held: "Create &Link" keeps the source and adds a
// shortcut at the drop place; dismissing the menu does nothing; without Ctrl it moves.
TEST_F(KenTreeClipTest, ACtrlDropCreatesALinkAndKeepsTheSource) {
  Show();
  Open();
  const auto choose = [this](const char* AItem) {
    QTimer::singleShot(50, tree, [this, AItem] {
      for (QAction* a : tree->ppmDrop->actions())
        if (AItem && a->objectName() == QLatin1String(AItem)) a->trigger();
      tree->ppmDrop->close();
    });
  };
  Focus(Find(*nb, alpha));
  const std::int64_t rows = Rows(*nb);
  QMimeData data;
  choose(nullptr);
  tree->DnD_Drop(&data, true, Find(*nb, chinese), amInsertAfter, true, QPoint(10, 10));
  EXPECT_EQ(Rows(*nb), rows);

  choose("dmiCreateLink");
  tree->DnD_Drop(&data, true, Find(*nb, chinese), amInsertAfter, true, QPoint(10, 10));
  EXPECT_EQ(TopTitles().mid(0, 3), (QStringList{QStringLiteral("Alpha"), QStringLiteral("中文笔记"), QStringLiteral("Alpha")}));
  EXPECT_EQ(RowChildren(*nb, alpha), (QStringList{QStringLiteral("Alpha 1"), QStringLiteral("Alpha 2")}));
  EXPECT_EQ(Rows(*nb), rows + 1);
  // Dropping the source into its own branch is refused while dragging.
  Focus(Find(*nb, alpha));
  tree->DocTree()->expand(Find(*nb, alpha));
  EXPECT_FALSE(tree->DnD_DragOver(nullptr, true, Find(*nb, alpha1), amAddChildLast));
  EXPECT_FALSE(tree->DnD_DragOver(nullptr, true, Find(*nb, chinese), amNoWhere));
  EXPECT_FALSE(tree->DnD_DragOver(nullptr, true, tree->ThisComputerNode(), amAddChildLast));
  EXPECT_TRUE(tree->DnD_DragOver(nullptr, true, tree->RecyBinNode(), amAddChildLast));
  EXPECT_TRUE(tree->DnD_DragOver(nullptr, true, Find(*nb, gone), amInsertAfter));  // into the bin, asked
  tree->DocTree()->expand(tree->RecyBinNode());
  const TRowId deeper = nb->NewKenNode(gone, QStringLiteral("Deeper"), 100, ntDocRvf, {});
  tree->ReloadBranch(Find(*nb, gone));
  EXPECT_FALSE(tree->DnD_DragOver(nullptr, true, Find(*nb, deeper), amInsertAfter));  // strictly below
  // Without Ctrl: moved.
  QMimeData plain;
  tree->DnD_Drop(&plain, true, Find(*nb, anchor), amInsertAfter, false, QPoint(10, 10));
  EXPECT_EQ(TopTitles().mid(0, 4), (QStringList{QStringLiteral("中文笔记"), QStringLiteral("Alpha"), QStringLiteral("Kb"),
                                                QStringLiteral("Alpha")}));
}

// ---- Work that runs while a copy or a move processes events.

constexpr std::uint32_t AM_TestWrite = 0x8F01;

// A window whose message handler writes into a node, as handlers of the program do (the
// node editor relaying a change, a sheet closing and saving).
class WritingWindow : public QWidget, public IMsgReceiver {
 public:
  WritingWindow(TDocbaseBM& ADb, TRowId ANodeId) : FDb(ADb), FNodeId(ANodeId) {
    qvGenMsg::RegMsgTarget(QStringLiteral("TestWriter"), this);
  }
  ~WritingWindow() override { qvGenMsg::UnregMsgTarget(QStringLiteral("TestWriter")); }
  void WndProc(TMessage& AMsg) override {
    if (AMsg.Msg == AM_TestWrite)
      FDb.UpdateNodeFV(FNodeId, QStringLiteral("FC_SOURCE"), QStringLiteral("written"));
  }

 private:
  TDocbaseBM& FDb;
  TRowId FNodeId;
};

// A Copy Branch paste processes events at its steps, inside its transaction. What comes
// meanwhile joins nothing of it: an F2 rename and the tree's commands (Ins) are refused
// with a beep, and another handler's write (a posted message) waits for the copy's end;
// so the cancel that follows takes nothing with it but the copy.
TEST_F(KenTreeClipTest, NothingElseRunsInsideABranchCopyThatIsThenCancelled) {
  Show();
  Open();
  WritingWindow writer(*nb, alpha1);
  CopyWith(tree->actCopyBranch, Find(*nb, alpha));
  const std::int64_t rows = Rows(*nb);
  const QStringList top = TopTitles();
  tree->DocTree()->setFocus();
  CancelOnInsert(*nb->Docbase(), QStringLiteral("Deep"));
  std::size_t refused = 0;
  bool ran = false;
  // Fires at the copy's first step, as the user's keys and a timer's message would.
  QTimer::singleShot(0, tree, [&] {
    ran = true;
    const std::size_t before = boxes.beeps.size();
    qvGenMsg::DeliverMsg(QStringLiteral("TestWriter"), AM_TestWrite, 0, 0, true);
    QTest::keyClick(form->windowHandle(), Qt::Key_F2);
    if (auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        editor && tree->DocTree()->isAncestorOf(editor)) {
      editor->setText(QStringLiteral("Renamed inside"));
      QTest::keyClick(editor, Qt::Key_Return);
    }
    QTest::keyClick(form->windowHandle(), Qt::Key_Insert);
    refused = boxes.beeps.size() - before;
  });
  PasteWith(tree->actPasteChild, Find(*nb, chinese));
  DropCancelOnInsert(*nb->Docbase());
  Pump();
  ASSERT_TRUE(ran);
  EXPECT_GE(refused, 1u);
  EXPECT_EQ(Title(Find(*nb, chinese)), QStringLiteral("中文笔记"));
  EXPECT_EQ(nb->LoadNodeFV(chinese, QStringLiteral("FC_TITLE"), true).AsString(), QStringLiteral("中文笔记"));
  EXPECT_EQ(TopTitles(), top);
  EXPECT_EQ(Rows(*nb), rows);
  EXPECT_TRUE(RowChildren(*nb, chinese).isEmpty());
  EXPECT_EQ(nb->LoadNodeFV(alpha1, QStringLiteral("FC_SOURCE"), true).AsString(), QStringLiteral("written"));
}

// A node record may come from any process: one naming a built-in node, or another
// negative id, to be copied or moved beeps and changes nothing.
TEST_F(KenTreeClipTest, ARecordNamingABuiltInNodeBeeps) {
  Open();
  const std::int64_t rows = Rows(*nb);
  const QStringList top = TopTitles();
  for (const TRowId id : {kRecyBinNodeId, kThisComputerNodeId, kTempBinNodeId, TRowId(-7)}) {
    for (const TNodeCopyMode mode : {ncmCopyBranch, ncmCopyNode, ncmCutBranch}) {
      SCOPED_TRACE(QStringLiteral("%1 mode %2").arg(id).arg(mode).toStdString());
      TKenNodeCBRec rec;
      rec.Clear();
      rec.OpMode = mode;
      rec.SetDbGuid(nb->DBGuid());
      rec.NodeId = static_cast<std::int32_t>(id);
      auto* data = new QMimeData();
      data->setData(TKenNodeCBRec::NodeCBFormat(), rec.ToBytes());
      QApplication::clipboard()->setMimeData(data);
      EXPECT_EQ(PasteWith(tree->actPasteAfter, Find(*nb, chinese)), 1u);
      EXPECT_EQ(Rows(*nb), rows);
      EXPECT_EQ(TopTitles(), top);
    }
  }
}

// A title is one line of at most 127 code units whatever writes it, cut between
// characters: a 200,000-character line by "Paste Text to Title" and by F2, and a
// character outside the basic plane that would straddle the cut goes whole.
TEST_F(KenTreeClipTest, EveryTitlePathCutsAt127Characters) {
  Show();
  Open();
  tree->DocTree()->expand(Find(*nb, alpha));
  const QString huge(200000, u'x');
  const QString pair = QString(126, u'y') + QString::fromUtf16(u"\U0001F600") + QStringLiteral("zz");
  const struct {
    bool byF2;
    QString text;
    QString title;
  } cases[] = {
      {false, huge, QString(127, u'x')},
      {true, huge, QString(127, u'x')},
      {false, pair, QString(126, u'y')},
      {true, pair, QString(126, u'y')},
  };
  TKenDocTree* view = tree->DocTree();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.byF2);
    view->setFocus();
    Focus(Find(*nb, alpha1));
    if (c.byF2) {
      Key(Qt::Key_F2);
      auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
      ASSERT_NE(editor, nullptr);
      editor->setMaxLength(c.text.size());  // as a paste longer than the field's default
      editor->setText(c.text);
      QTest::keyClick(editor, Qt::Key_Return);
    } else {
      QApplication::clipboard()->setText(c.text);
      tree->UpdateActions();
      tree->actPasteToTitle->trigger();
    }
    Pump();
    EXPECT_EQ(Title(Find(*nb, alpha1)), c.title);
    EXPECT_EQ(nb->LoadNodeFV(alpha1, QStringLiteral("FC_TITLE"), true).AsString(), c.title);
    nb->UpdateNodeFV(alpha1, QStringLiteral("FC_TITLE"), QStringLiteral("Alpha 1"));
    tree->KenNode(Find(*nb, alpha1))->FTitle = QStringLiteral("Alpha 1");
  }
  // A dropped file's long name, as a new node's title.
  const QString name = QString(200, u'n') + QStringLiteral(".txt");
  QFile f(dir.filePath(name));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QFileInfo(f).absoluteFilePath())});
  DropOn(Find(*nb, chinese), amAddChildLast, &data);
  EXPECT_EQ(RowChildren(*nb, chinese), QStringList{name.left(127)});
}

// A kenbase row dropped on a node that is gone by the time the drop is handled anchors
// nothing, not even in the temporary container: it beeps.
TEST_F(KenTreeClipTest, AKenbaseDroppedOnANodeThatWentAnchorsNothing) {
  Open();
  tree->DocTree()->expand(Find(*nb, alpha));
  const TGuid other = qvTypes::NewGuid();
  nb->Docbase()->Execute2(
      QStringLiteral("insert into TB_DBSMRY (FG_DBGUID, FC_NAME, FG_AUTHGUID) values (?, ?, ?)"), {},
      {qvTypes::ToString(other), QStringLiteral("Other kenbase"), qvTypes::ToString(qvTypes::NewGuid())});
  auto ref = std::make_unique<TTreeNodeRef>();
  ref->Node = Find(*nb, alpha1);
  ref->UniRID = TUniRowId::ValueOf(nb->DBGuid(), alpha1);
  TGenMessage::DonateGenMsg(static_cast<QObject*>(tree), AM_KenbaseDroped,
                            {QStringLiteral("FG_DBGUID"), QStringLiteral("FC_NAME"), QStringLiteral("Node"),
                             QStringLiteral("AttachPos")},
                            {qvTypes::ToString(other), QStringLiteral("Other kenbase"),
                             static_cast<QObject*>(ref.release()), static_cast<int>(amInsertAfter)},
                            true);
  nb->DeleteNodeRow(alpha1, false);
  tree->ReloadBranch(Find(*nb, alpha));
  const std::int64_t rows = Rows(*nb);
  const std::size_t beeps = boxes.beeps.size();
  Pump();
  EXPECT_EQ(boxes.beeps.size(), beeps + 1);
  EXPECT_EQ(Rows(*nb), rows);
}

}  // namespace

// ---- Search, locate, import and export.

namespace {

/// Takes the search configuration the tree hands the search pane.
class FakeSearchPane : public QObject, public IMsgReceiver {
 public:
  void WndProc(TMessage& AMsg) override {
    if (AMsg.Msg != AM_SetSrchCfg) return;
    const TGenMessage gm = TGenMessage::From(AMsg);
    received << QStringLiteral("%1|%2").arg(gm.PVI(QStringLiteral("SrchType"))).arg(gm.PVS(QStringLiteral("SrchCmd")));
  }
  QStringList received;
};

class KenTreeSETest : public KenTreeTest {
 protected:
  TKenTreeSE* SE() const { return tree->SE; }
  void Focus(TDocbaseBM& ADb, TRowId AId) {
    tree->DocTree()->setCurrentIndex(Find(ADb, AId));
    tree->UpdateActions();
  }
  TKenNodeRec& Rec(TDocbaseBM& ADb, TRowId AId) { return *tree->KenNode(Find(ADb, AId)); }
  /// Gives node AId of ADb (the notebase when null) a body of ABytes stored under AOrigName.
  void Body(TRowId AId, const QByteArray& ABytes, const QString& AOrigName, TDocbaseBM* ADb = nullptr) {
    TSqlDatabase& db = *(ADb ? ADb : nb.get())->Docbase();
    const QString src = dir.filePath(QStringLiteral("src.bin"));
    QFile f(src);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(ABytes);
    f.close();
    TRowId blob = 0;
    qvBlobRW::FileToBlob(db, blob, src, false, QByteArray(), nullptr, 0);
    qvBlobRW::BindBlobToOwner(db, QStringLiteral("TB_KENNODE"), AId, blob, QStringLiteral("FN_NODEDATA"));
    db.Execute2(QStringLiteral("update TB_BLOB set FC_ORIGNAME=?, FN_ORIGSIZE=?, FN_BDT=1 where FN_BLOBID=?"), {},
                {AOrigName, static_cast<std::int64_t>(ABytes.size()), blob});
  }
  TRowId Anchor(TKenNodeType AType, const QString& APath) {
    QString x;
    TXtraData::SetValue(x, AType == ntFileAnch ? QStringLiteral("AnchFile") : QStringLiteral("AnchFolder"), APath);
    return nb->NewKenNode(0, QFileInfo(APath).fileName(), 50, AType, x);
  }
  static QByteArray Read(const QString& AFile) {
    QFile f(AFile);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
};

}  // namespace

TEST_F(KenTreeSETest, SearchCommandTextsByType) {
  const TRowId report = nb->NewKenNode(0, QStringLiteral("Report"), 400, ntDocBin, {});
  const TRowId plain = nb->NewKenNode(0, QStringLiteral("Plain"), 500, ntDocBin, {});
  nb->Docbase()->Execute2(QStringLiteral("update TB_KENNODE set FC_AUTHOR='Ann Lee' where FN_NODEID=?"), {}, {alpha});
  Body(report, QByteArray(2048, 'x'), QStringLiteral("Report.PDF"));
  Open();
  const struct {
    TRowId node;
    int type;
    QString cmd;
  } cases[] = {
      {report, 12, QStringLiteral("+Report+2048B+pdf")},
      {plain, 12, QStringLiteral("+Plain")},  // no body row
      {alpha, 11, QStringLiteral("+Alpha+Ann Lee")},
      {alpha1, 11, QStringLiteral("+Alpha 1+ ")},  // no author
      {alpha1, 4, QStringLiteral("Alpha 1")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TKenTreeSE::SrchCmdText(Rec(*nb, c.node), c.type), c.cmd) << c.type << ' ' << c.cmd.toStdString();
  EXPECT_TRUE(MessageOf([&] { TKenTreeSE::SrchCmdText(Rec(*nb, alpha), 7); })
                  .endsWith(QStringLiteral("tbiSearchClick, cmd_typ=7")));

  // The item shows the search pane and hands it the command half a second later.
  FakeSearchPane pane;
  qvGenMsg::RegMsgTarget(QStringLiteral("SearchFrame"), &pane);
  Focus(*nb, report);
  SE()->actSimilarFile->trigger();
  QTest::qWait(100);
  EXPECT_TRUE(pane.received.isEmpty());
  QTRY_COMPARE_WITH_TIMEOUT(pane.received, QStringList{QStringLiteral("12|+Report+2048B+pdf")}, 2000);
  qvGenMsg::UnregMsgTarget(QStringLiteral("SearchFrame"));
}

TEST_F(KenTreeSETest, CommandsAreEnabledByNodeType) {
  const TRowId bin = nb->NewKenNode(0, QStringLiteral("Bin"), 400, ntDocBin, {});
  const TRowId file = Anchor(ntFileAnch, dir.filePath(QStringLiteral("f.txt")));
  const TRowId folder = Anchor(ntFolderAnch, dir.path());
  const TRowId link = nb->NewLinkNode(0, 60, QStringLiteral("To Deep"), nb->DBGuid(), deep);
  Open();
  // Similar file, locate, copy target, import, export body, TSV list.
  const struct {
    TRowId node;
    QString flags;
  } cases[] = {
      {alpha, QStringLiteral("...IET")},  {bin, QStringLiteral("S..IET")},  {file, QStringLiteral(".LC..T")},
      {folder, QStringLiteral(".LC..T")}, {link, QStringLiteral(".LC..T")}, {anchor, QStringLiteral(".L...T")},
  };
  for (const auto& c : cases) {
    Focus(*nb, c.node);
    const QString flags = QString(SE()->actSimilarFile->isEnabled() ? u'S' : u'.') +
                          (SE()->actLocateTarget->isEnabled() ? u'L' : u'.') +
                          (SE()->actCopyTargetPath->isEnabled() ? u'C' : u'.') +
                          (tree->actImportUpdate->isEnabled() ? u'I' : u'.') +
                          (SE()->actExportBody->isEnabled() ? u'E' : u'.') +
                          (SE()->actNodeListTSV->isEnabled() ? u'T' : u'.');
    EXPECT_EQ(flags, c.flags) << Focused().toStdString();
  }
  TNavFrame::FocusTreeNode(tree->DocTree(), tree->RecyBinNode());
  tree->UpdateActions();
  EXPECT_FALSE(SE()->actNodeListTSV->isEnabled());
  EXPECT_TRUE(SE()->actNodeListText->isEnabled());
  EXPECT_TRUE(SE()->smiSrchLoc->menuAction()->isVisible());
  // The popup order: the two submenus after the position menus, "Copy Node Path" last
  // under "Copy".
  QStringList order;
  for (QAction* a : tree->ppmDocNode->actions())
    if (a->menu() == SE()->smiImpExp || a->menu() == SE()->smiSrchLoc || a == tree->tbiFullExpand) order << a->text();
  EXPECT_EQ(order, (QStringList{QStringLiteral("Import && Export"), QStringLiteral("Search && Locate"),
                                QStringLiteral("Full Expand")}));
  EXPECT_EQ(tree->smiCopy->actions().last(), SE()->tbiCopyNodePath);
  // Without a focused node the menu is hidden and beeps when it opens anyway.
  tree->DocTree()->setCurrentIndex({});
  tree->UpdateActions();
  EXPECT_FALSE(SE()->smiSrchLoc->menuAction()->isVisible());
  emit SE()->smiSrchLoc->aboutToShow();
  EXPECT_EQ(boxes.beeps.size(), 1u);
}

TEST_F(KenTreeSETest, LocateAndPathsOfAnchorsAndShortcuts) {
  RecordingDesktop desktop;
  const QString missing = dir.filePath(QStringLiteral("missing.txt"));
  const TRowId lost = Anchor(ntFileAnch, missing);
  const TRowId folder = Anchor(ntFolderAnch, dir.path());
  const TRowId link = nb->NewLinkNode(0, 60, QStringLiteral("To Deep"), nb->DBGuid(), deep);
  Open();
  Focus(*nb, lost);
  EXPECT_EQ(MessageOf([&] { SE()->LocateTarget(); }),
            QStringLiteral("EVerifyException:The file or folder does not exists: ") + missing);
  EXPECT_TRUE(desktop.calls.isEmpty());
  SE()->actCopyTargetPath->trigger();
  EXPECT_EQ(QApplication::clipboard()->text(), missing);
  Focus(*nb, folder);
  SE()->actLocateTarget->trigger();
  EXPECT_EQ(desktop.calls, QStringList{QStringLiteral("show ") + dir.path()});
  // A shortcut: its target's path, and locating focuses the target.
  Focus(*nb, link);
  SE()->actCopyTargetPath->trigger();
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("Alpha\\Alpha 2\\Deep"));
  SE()->actLocateTarget->trigger();
  QTRY_COMPARE(Focused(), QStringLiteral("Deep"));
  SE()->tbiCopyNodePath->trigger();
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("Alpha\\Alpha 2\\Deep"));
  // Types without a target are a program error.
  Focus(*nb, alpha);
  EXPECT_TRUE(MessageOf([&] { SE()->CopyTargetPath(); }).endsWith(QStringLiteral("NodeType=1")));
}

// The import closes the sheets of the node and of its descendants (not others) before
// its window opens, and the node's loaded children go.
TEST_F(KenTreeSETest, ImportClosesTheBranchSheetsFirstAndDropsTheLoadedChildren) {
  Open();
  tree->OpenNode(Find(*nb, alpha), true, false);
  tree->OpenNode(Find(*nb, deep), true, false);
  tree->OpenNode(Find(*nb, chinese), true, false);
  ASSERT_EQ(form->tbsContSheet->count(), 3);
  const QModelIndex a = Find(*nb, alpha);
  tree->DocTree()->expand(a);
  Focus(*nb, alpha);
  tree->actImportUpdate->trigger();
  QPointer<TFileImportForm> imp = form->findChild<TFileImportForm*>(QStringLiteral("FileImportForm"));
  ASSERT_NE(imp, nullptr);
  EXPECT_EQ(tree->Model().rowCount(a), 0);
  EXPECT_TRUE(tree->Model().hasChildren(a));
  QTRY_COMPARE(form->tbsContSheet->count(), 1);
  EXPECT_EQ(form->tbsContSheet->tabText(0), QStringLiteral("中文笔记"));
  imp->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // Expanding loads the children anew.
  tree->DocTree()->expand(a);
  EXPECT_EQ(tree->Model().rowCount(a), 2);
}

TEST_F(KenTreeSETest, NodeListsOfABranchAndOfAKenbaseAnchor) {
  RecordingDesktop desktop;
  Open();
  Focus(*nb, anchor);
  // A cancelled folder dialog writes nothing.
  EXPECT_TRUE(SE()->ExportNodeList(false).isEmpty());
  desktop.chosen = dir.path();
  const QString text = SE()->ExportNodeList(false);
  EXPECT_TRUE(QFileInfo(text).fileName().startsWith(QStringLiteral("NodeList(")));
  EXPECT_TRUE(text.endsWith(QStringLiteral(", UTF8).txt")));
  // The whole kenbase, not the anchor's neighbourhood in the notebase.
  EXPECT_EQ(Read(text), QByteArray("\xEF\xBB\xBF") + QStringLiteral("┌─K1\r\n│ └─K11\r\n└─K2\r\n").toUtf8());
  ASSERT_FALSE(boxes.boxes.empty());
  EXPECT_EQ(boxes.boxes.back().text,
            QStringLiteral("Data Exported: %1\r\nYou can open it by NotePad").arg(QDir::toNativeSeparators(text)));
  Focus(*nb, alpha2);
  const QString tsv = SE()->ExportNodeList(true);
  EXPECT_TRUE(tsv.endsWith(QStringLiteral(", LE16).tsv")));
  const QByteArray bytes = Read(tsv);
  const QString list = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2), (bytes.size() - 2) / 2);
  QStringList ids;
  for (const QString& line : list.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) ids << line.section(u'\t', 0, 0);
  EXPECT_EQ(ids, (QStringList{QStringLiteral("FN_NODEID"), QString::number(alpha2), QString::number(deep)}));
}

TEST_F(KenTreeSETest, BodyExportProposesANameByTypeAndWritesTheBody) {
  RecordingDesktop desktop;
  const TRowId bin = nb->NewKenNode(0, QStringLiteral("Bin: 1"), 400, ntDocBin, {});
  Body(alpha, QByteArray("rich"), QString());
  Body(alpha2, QByteArray("web"), QString());
  Body(bin, QByteArray("\x00\x01raw", 5), QStringLiteral("..\\up/dir\\Report?.PDF"));
  Open();
  // No body: a warning, no dialog.
  Focus(*nb, alpha1);
  SE()->actExportBody->trigger();
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("Current Node has no body"));
  EXPECT_TRUE(desktop.calls.isEmpty());
  // The proposed names: by type, or the stored name without any folder part.
  const struct {
    TRowId node;
    QString name;
    QByteArray bytes;
  } cases[] = {{alpha, QStringLiteral("Alpha.rvf"), "rich"},
               {alpha2, QStringLiteral("Alpha 2.mht"), "web"},
               {bin, QStringLiteral("Report_.PDF"), QByteArray("\x00\x01raw", 5)}};
  for (const auto& c : cases) {
    Focus(*nb, c.node);
    desktop.calls.clear();
    desktop.chosen = dir.filePath(c.name);
    SE()->actExportBody->trigger();
    ASSERT_EQ(desktop.calls.size(), 1);
    EXPECT_EQ(desktop.calls[0].section(u'|', 2, 2), c.name);
    EXPECT_EQ(Read(dir.filePath(c.name)), c.bytes) << c.name.toStdString();
  }
  EXPECT_EQ(TKenTreeSE::ProposedBodyName(Rec(*nb, bin), QString()), QStringLiteral("Bin_ 1.bin"));
}

// A body that cannot be unpacked leaves the chosen file as it was and nothing beside it.
TEST_F(KenTreeSETest, ABodyThatCannotBeReadLeavesTheChosenFileAsItWas) {
  RecordingDesktop desktop;
  Body(alpha2, QByteArray("web"), QString());
  TSqlDatabase& d = *nb->Docbase();
  d.Execute2(QStringLiteral("update TB_BLOB set FN_PKGMODE=?, FN_SAVEMODE=1, FL_DATA=? where FN_BLOBID=?"), {},
             {qvBlobRW::EncodePM(pkmDeflate, d.UserVersion()),
              TVariant::Bytes(QByteArray::fromHex("5d00008000ffffffff00112233445566778899aabbccddeeff")),
              nb->GetBodyBlobId(alpha2)});
  Open();
  desktop.chosen = dir.filePath(QStringLiteral("old.mht"));
  {
    QFile f(desktop.chosen);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("old");
  }
  const QStringList files = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
  const QStringList temps = QDir(TCU::TempFolder()).entryList(QDir::Files | QDir::Hidden);
  Focus(*nb, alpha2);
  EXPECT_ANY_THROW(SE()->ExportNodeBody());
  EXPECT_EQ(Read(desktop.chosen), QByteArray("old"));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), files);
  EXPECT_EQ(QDir(TCU::TempFolder()).entryList(QDir::Files | QDir::Hidden), temps);
}

// The tree reloads the focused node's branch while the file or folder dialog is open: the
// export goes on with what it read before (no use of the dropped record).
TEST_F(KenTreeSETest, ExportsOutliveAReloadOfTheFocusedNodeDuringTheDialog) {
  RecordingDesktop desktop;
  Body(alpha2, QByteArray("web"), QString());
  Open();
  tree->DocTree()->expand(Find(*nb, alpha));
  desktop.onSelect = [this] { tree->ReloadBranch(Find(*nb, alpha)); };
  Focus(*nb, alpha2);
  desktop.chosen = dir.filePath(QStringLiteral("body.mht"));
  SE()->ExportNodeBody();
  EXPECT_EQ(Read(desktop.chosen), QByteArray("web"));
  tree->DocTree()->expand(Find(*nb, alpha));
  Focus(*nb, alpha2);
  desktop.chosen = dir.path();
  const QString tsv = SE()->ExportNodeList(true);
  EXPECT_TRUE(Read(tsv).size() > 2);
}

// The kenbase of the focused node is disconnected, or closed and freed, while the file or
// folder dialog is open: the export stops with "Please open docbase first!" and writes nothing.
TEST_F(KenTreeSETest, ExportsStopWhenTheKenbaseGoesDuringTheDialog) {
  RecordingDesktop desktop;
  const struct {
    const char* name;
    bool close;  // free the module, not only its connection
    bool list;   // the node list, not the body
  } cases[] = {{"body, disconnected", false, false},
               {"body, closed", true, false},
               {"node list, disconnected", false, true},
               {"node list, closed", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!kb) {
      kb = std::make_unique<TestKenbase>();
      nb->kenbase = kb.get();
    }
    if (!kb->Docbase()) kb->ConnectDocbase(kbFile, false);
    if (kb->GetBodyBlobId(k2) == 0) Body(k2, QByteArray("ken"), QString(), kb.get());
    Open();
    tree->DocTree()->expand(Find(*nb, anchor));
    Focus(*kb, k2);
    const QString out = dir.filePath(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(out));
    desktop.chosen = c.list ? out : QDir(out).filePath(QStringLiteral("K2.rvf"));
    desktop.onSelect = [&] {
      if (c.close) {
        nb->kenbase = nullptr;
        kb.reset();
      } else {
        kb->DisconnectDocbase();
      }
    };
    EXPECT_EQ(MessageOf([&] { c.list ? (void)SE()->ExportNodeList(true) : SE()->ExportNodeBody(); }),
              QStringLiteral("EVerifyException:Please open docbase first!"));
    desktop.onSelect = nullptr;
    EXPECT_TRUE(QDir(out).isEmpty());
  }
}
