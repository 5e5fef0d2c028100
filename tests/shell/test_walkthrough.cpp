// The first walk-through of a new user, offscreen with the real open dialog, main window
// and knowledge tree: create a notebase with a password, add and rename nodes, close,
// start again, open it with the password and find everything in its place, search, and
// import a folder under a node; back the notebase up and restore it under a new name.
// Keys go through the shown window as the user's keys do (Ins, Enter, F2, Ctrl+Ins).
// With TESSALOON_SHOTS naming a folder, a picture of the main window is saved there
// after each step.
#include "FakeSecretStore.h"
#include "RecordingDesktop.h"
#include "FakeVolumes.h"
#include "RecordingPresenter.h"
#include "RfbClient.h"
#include "base/qvAppDir.h"
#include "bus/qvGSvc.h"
#include "db/qvSQLite3.h"
#include "system/qvSmpSglt.h"
#include "tlDBMaintBM.h"
#include "tlDocbaseMgmtESFrm.h"
#include "tlEdtrBM.h"
#include "tlImgESFrm.h"
#include "tlImgEdtrFrm.h"
#include "tlFileHelper.h"
#include "tlFileImpFm.h"
#include "tlRvfESFrm.h"
#include "ui/qvButtons.h"
#include "ui/qvDynProps.h"
#include "ui/qvVirtualTrees.h"
#include "tlKenTreeFrm.h"
#include "tlKenTreeSE.h"
#include "tlKenTreeQA.h"
#include "tlNotebaseBM.h"
#include "tlPackParamFm.h"
#include "tlPrepZnbFm.h"
#include "tlSearchFrm.h"
#include "tlShellModules.h"
#include "tlToolTreeFrm.h"
#include "tlStartUp.h"
#include "tlUtilBM.h"
#include "tlKenNodeEdtr.h"
#include "tlMhtESFrm.h"
#include "ui/qvHtmlView.h"
#include "tlMainCmds.h"
#include "tlZorvikFm.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLibraryInfo>
#include <QProcess>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>
#include <QUrl>

#include <functional>
#include <random>

namespace {

void Pump(int ATimes = 3) {
  for (int i = 0; i < ATimes; ++i) QCoreApplication::processEvents();
}

class WalkThrough : public ::testing::Test {
 protected:
  void SetUp() override {
    FSavedIterations = TNotebaseBM::PwdHashIterations();
    TNotebaseBM::PwdHashIterations() = 1000;
    FPrevDelay = TPrepZnbForm::SetDelaySource([] { return 0; });
    TPrepZnbForm::SetCmdLineArgs(QStringList());
    FShots = qEnvironmentVariable("TESSALOON_SHOTS");
    if (!FShots.isEmpty()) QDir().mkpath(FShots);
  }
  void TearDown() override {
    Stop();
    TPrepZnbForm::SetDelaySource(FPrevDelay);
    TPrepZnbForm::SetCmdLineArgs(std::nullopt);
    TNotebaseBM::PwdHashIterations() = FSavedIterations;
    tlShellModules::Modules() = TShellModules{};
  }

  // Starts the program as its main block does; ADialog fills the open dialog once it
  // shows (modally, inside the window's posted open).
  void Start(const std::function<void(TPrepZnbForm*)>& ADialog) {
    qvSmpSglt::gQuorvExitCode = qvSmpSglt::ecRunning;
    qvSmpSglt::ResetTerminated();
    tlShellModules::Modules() = TShellModules{};
    tlStartUp::WireModules();
    TUtilBM::InitUtilBM(true);
    TShellModules& m = tlShellModules::Modules();
    m.InitScrMsgBM = nullptr;  // no test reaches the notice server
    tlShellModules::CallIf(m.InitNoteBM, true);
    bool driven = false;
    std::unique_ptr<QTimer> poll = WhenModal(ADialog, driven);
    form = new TZorvikForm();
    for (int i = 0; i < 1000 && !(form->isVisible() && Tree() && Tree()->Model().rowCount() > 0); ++i) {
      QTest::qWait(10);
    }
    poll.reset();
    ASSERT_TRUE(driven);
    ASSERT_TRUE(form->isVisible());
    form->resize(1000, 700);
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form));
    Pump();
  }
  // Calls AAct once with the first modal window of type T that shows (a modal window runs
  // an event loop of its own: the user's part in it comes from a timer) and sets ADone.
  // The poll ends when the returned timer goes.
  template <class T>
  static std::unique_ptr<QTimer> WhenModal(std::function<void(T*)> AAct, bool& ADone) {
    auto poll = std::make_unique<QTimer>();
    poll->setInterval(20);
    QObject::connect(poll.get(), &QTimer::timeout, [&ADone, AAct, timer = poll.get()] {
      auto* dlg = qobject_cast<T*>(QApplication::activeModalWidget());
      if (!dlg || ADone) return;
      ADone = true;
      timer->stop();
      AAct(dlg);
    });
    poll->start();
    return poll;
  }
  // The open dialog's answer that creates notebase AName with a password on the "New" page.
  static std::function<void(TPrepZnbForm*)> NewNotebase(const QString& AName) {
    return [AName](TPrepZnbForm* ADlg) {
      ADlg->SetActivePage(TPrepZnbForm::pgNew);
      ADlg->cbbZnbFile1->setEditText(AName);
      QTest::keyClicks(ADlg->edtInputPwd1, QStringLiteral("s3cret"));
      QTest::keyClicks(ADlg->edtConfirmPwd, QStringLiteral("s3cret"));
      QTest::mouseClick(ADlg->btnCreateZnb, Qt::LeftButton);
    };
  }
  void Stop() {
    if (!form) return;
    delete form;
    form = nullptr;
    TShellModules& m = tlShellModules::Modules();
    tlShellModules::CallIf(m.InitEditorBM, false);
    tlShellModules::CallIf(m.InitNoteBM, false);
    TUtilBM::InitUtilBM(false);
    qvGenMsg::InitMsgMngr(false);
  }
  TKenTreeFrame* Tree() const { return form ? qobject_cast<TKenTreeFrame*>(form->NavFrame(navKenTree)) : nullptr; }
  QStringList TopTitles() const {
    QStringList t;
    for (int r = 0; r < Tree()->Model().rowCount(); ++r) t << Tree()->Model().index(r, 0).data().toString();
    return t;
  }
  /// The top-level node titled ATitle.
  QModelIndex TopNode(const QString& ATitle) const {
    return Tree()->Model().index(static_cast<int>(TopTitles().indexOf(ATitle)), 0);
  }
  QString Focused() const { return Tree()->DocTree()->currentIndex().data().toString(); }
  /// A key as the user types it: through the shown main window (its shortcuts and its
  /// event filter), or through AWindow, to the focused control.
  void Key(Qt::Key AKey, Qt::KeyboardModifiers AMods = Qt::NoModifier, QWidget* AWindow = nullptr) {
    QTest::keyClick((AWindow ? AWindow : form)->windowHandle(), AKey, AMods);
    Pump();
  }
  /// F2 on the focused node of the tree, its title replaced by ATitle, Enter.
  void RenameFocused(const QString& ATitle) {
    TKenDocTree* view = Tree()->DocTree();
    view->setFocus();
    Key(Qt::Key_F2);
    auto* editor = view->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    QTest::keyClicks(editor, ATitle);
    QTest::keyClick(editor, Qt::Key_Return);
    Pump();
    EXPECT_EQ(Focused(), ATitle);
  }
  /// The docbase administration sheet, opened from the tool tree in a content tab.
  TDocbaseMgmtESFrame* OpenAdministration() {
    form->ShowNavFrm(navToolTree, QString(), true);
    Pump();
    auto* tools = qobject_cast<TToolTreeFrame*>(form->NavFrame(navToolTree));
    if (!tools) return nullptr;
    tools->_OpenToolNode(tools->FindToolNode(ntDocbaseMgmt));
    Pump();
    auto* sheet = dynamic_cast<TDocbaseMgmtESFrame*>(form->TabESFrame(form->tbsContSheet->currentIndex()));
    for (int i = 0; sheet && i < 50 && sheet->FSyncSubyFlag != 0; ++i) QTest::qWait(10);
    return sheet;
  }
  /// The rich-text sheet of the active content tab.
  TRvfESFrame* ActiveSheet() const {
    const int tab = form->tbsContSheet->currentIndex();
    return tab < 0 ? nullptr : dynamic_cast<TRvfESFrame*>(form->TabESFrame(tab));
  }
  /// Opens the node with Enter in the tree and types into its sheet; ABold is typed bold,
  /// with the bold action's shortcut before and after it.
  TRvfESFrame* OpenAndType(const QString& AText, const QString& ABold) {
    TKenDocTree* view = Tree()->DocTree();
    view->setFocus();
    Key(Qt::Key_Return);
    TRvfESFrame* sheet = ActiveSheet();
    if (!sheet) return nullptr;
    sheet->RVEdit1->setFocus();
    QTest::keyClicks(sheet->RVEdit1, AText);
    if (!ABold.isEmpty()) {
      // Ctrl+B through the window, as the user switches bold on and off.
      Key(Qt::Key_B, Qt::ControlModifier);
      QTest::keyClicks(sheet->RVEdit1, ABold);
      Key(Qt::Key_B, Qt::ControlModifier);
    }
    Pump();
    return sheet;
  }
  // The window, with APopup (a menu or a dialog is a window of its own) drawn where it shows.
  void Shot(const QString& AStep, QWidget* APopup = nullptr) {
    if (FShots.isEmpty() || !form) return;
    QPixmap shot = form->grab();
    if (APopup && APopup->isVisible()) {
      QPainter p(&shot);
      p.drawPixmap(form->mapFromGlobal(APopup->mapToGlobal(QPoint(0, 0))), APopup->grab());
    }
    shot.save(QStringLiteral("%1/%2-%3.png").arg(FShots).arg(++FShot, 2, 10, QChar(u'0')).arg(AStep));
  }

  RecordingPresenter boxes;
  FakeSecretStore keyring;
  // No volumes: the refresh of the file indexes that follows the open must not walk the
  // machine's disks.
  FakeVolumes volumes;
  TZorvikForm* form = nullptr;

 private:
  int FSavedIterations = 0;
  TPrepZnbForm::TDelaySource FPrevDelay;
  QString FShots;
  int FShot = 0;
};

TEST_F(WalkThrough, walkCreateAddRenameCloseReopen) {
  QApplication::clipboard()->clear();
  // First start: a new notebase with a password on the "New" page.
  Start(NewNotebase(QStringLiteral("Walk")));
  ASSERT_FALSE(HasFatalFailure());
  Shot(QStringLiteral("opened"));
  TKenTreeFrame* tree = Tree();
  ASSERT_TRUE(tree->TempBinNode().isValid());
  ASSERT_TRUE(tree->ThisComputerNode().isValid());
  ASSERT_TRUE(tree->RecyBinNode().isValid());
  const QStringList initial = TopTitles();

  // Ins adds "New Node 1" after the focused node.
  TKenDocTree* view = tree->DocTree();
  view->setFocus();
  Key(Qt::Key_Insert);
  EXPECT_EQ(Focused(), QStringLiteral("New Node 1"));
  Shot(QStringLiteral("added"));

  // F2 renames it to "Plans".
  RenameFocused(QStringLiteral("Plans"));
  ASSERT_FALSE(HasFatalFailure());
  // The node editor below the tree follows the focused node.
  QPlainTextEdit* nodeTitle = form->NodeEditor->Editor()->edtFC_TITLE;
  EXPECT_TRUE(QTest::qWaitFor([&] { return nodeTitle->toPlainText() == QStringLiteral("Plans"); }, 3000));
  Shot(QStringLiteral("renamed"));

  // Ctrl+Ins, "Child Node", "Rich text format": a child of Plans.
  view->setFocus();
  Key(Qt::Key_Insert, Qt::ControlModifier);
  Pump();
  QMenu* pos = tree->ppmNewNodePos;
  ASSERT_TRUE(pos->isVisible());
  Shot(QStringLiteral("position-menu"), pos);
  pos->setActiveAction(tree->actPosChild->menuAction());
  QTest::keyClick(pos, Qt::Key_Right);
  Pump();
  ASSERT_TRUE(tree->actPosChild->isVisible());
  QTest::keyClick(tree->actPosChild, Qt::Key_Return);
  Pump();
  EXPECT_EQ(Focused(), QStringLiteral("New Node 2"));
  EXPECT_EQ(view->currentIndex().parent().data().toString(), QStringLiteral("Plans"));
  Shot(QStringLiteral("child-added"));

  // Enter opens "Plans"; typed text and a bold word, saved with Ctrl+S.
  TNavFrame::FocusTreeNode(view, view->currentIndex().parent());
  TRvfESFrame* plansSheet = OpenAndType(QStringLiteral("Buy milk. "), QStringLiteral("Urgent"));
  ASSERT_NE(plansSheet, nullptr);
  EXPECT_EQ(form->tbsContSheet->tabText(form->tbsContSheet->currentIndex()), QStringLiteral("Plans"));
  QTest::keyClick(plansSheet->RVEdit1, Qt::Key_S, Qt::ControlModifier);
  Pump();
  EXPECT_FALSE(plansSheet->Modified());
  Shot(QStringLiteral("plans-saved"));

  // The child opened (in the reused tab: Plans is saved) and typed into without saving.
  TNavFrame::FocusTreeNode(view, tree->Model().index(0, 0, view->currentIndex()));
  ASSERT_EQ(Focused(), QStringLiteral("New Node 2"));
  TRvfESFrame* child = OpenAndType(QStringLiteral("Not saved by hand"), QString());
  ASSERT_NE(child, nullptr);
  EXPECT_TRUE(child->Modified());
  Shot(QStringLiteral("child-typed"));

  // Closing the window: the close query saves the sheets and closes the notebase.
  form->close();
  Pump();
  Stop();

  // Second start: the notebase from the "Open" page with its password.
  Start([](TPrepZnbForm* ADlg) {
    ADlg->SetActivePage(TPrepZnbForm::pgOpen);
    EXPECT_TRUE(ADlg->cbbZnbFile0->currentText().endsWith(QStringLiteral("Walk.znb")));
    QTest::keyClicks(ADlg->edtInputPwd0, QStringLiteral("s3cret"));
    QTest::mouseClick(ADlg->btnKenTree, Qt::LeftButton);
  });
  ASSERT_FALSE(HasFatalFailure());
  tree = Tree();
  QStringList expected = initial;
  expected.insert(initial.indexOf(tree->TempBinNode().data().toString()), QStringLiteral("Plans"));
  EXPECT_EQ(TopTitles(), expected);
  const QModelIndex plans = TopNode(QStringLiteral("Plans"));
  tree->DocTree()->expand(plans);
  ASSERT_EQ(tree->Model().rowCount(plans), 1);
  EXPECT_EQ(tree->Model().index(0, 0, plans).data().toString(), QStringLiteral("New Node 2"));
  Shot(QStringLiteral("reopened"));

  // Both documents show their text; the bold word is bold.
  TNavFrame::FocusTreeNode(tree->DocTree(), plans);
  TRvfESFrame* sheet = OpenAndType(QString(), QString());
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->RVEdit1->toPlainText(), QStringLiteral("Buy milk. Urgent"));
  QTextCursor c(sheet->RVEdit1->document());
  c.setPosition(static_cast<int>(QStringLiteral("Buy milk. U").size()));
  EXPECT_EQ(c.charFormat().fontWeight(), QFont::Bold);
  c.setPosition(3);
  EXPECT_NE(c.charFormat().fontWeight(), QFont::Bold);
  Shot(QStringLiteral("plans-again"));
  TNavFrame::FocusTreeNode(tree->DocTree(), tree->Model().index(0, 0, plans));
  sheet = OpenAndType(QString(), QString());
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->RVEdit1->toPlainText(), QStringLiteral("Not saved by hand"));
  Shot(QStringLiteral("child-again"));

  // "Body opened" on the toolbar lists today's documents, also those of the first
  // start; a click on "Plans" there opens it.
  QWidget* mru = tree->bdcDoc->widgetForAction(tree->QA->actMruNode);
  ASSERT_NE(mru, nullptr);
  ASSERT_TRUE(mru->isVisible());
  QTest::mouseClick(form->windowHandle(), Qt::LeftButton, {}, mru->mapTo(form, mru->rect().center()));
  Pump();
  QMenu* days = tree->QA->ppmMruNode;
  ASSERT_TRUE(days->isVisible());
  ASSERT_EQ(days->actions().size(), 1);
  QAction* today = days->actions().first();
  QTest::mouseClick(days, Qt::LeftButton, {}, days->actionGeometry(today).center());
  Pump();
  QMenu* todays = today->menu();
  ASSERT_TRUE(QTest::qWaitFor([&] { return todays->isVisible(); }, 2000));  // a submenu opens after a moment
  QStringList opened;
  for (QAction* a : todays->actions()) opened << a->text();
  EXPECT_EQ(opened, (QStringList{QStringLiteral("&A  New Node 2"), QStringLiteral("&B  Plans")}));
  Shot(QStringLiteral("body-opened"), todays);
  QTest::mouseClick(todays, Qt::LeftButton, {}, todays->actionGeometry(todays->actions().value(1)).center());
  Pump();
  EXPECT_FALSE(days->isVisible());
  EXPECT_EQ(form->tbsContSheet->tabText(form->tbsContSheet->currentIndex()), QStringLiteral("Plans"));
  EXPECT_EQ(Focused(), QStringLiteral("Plans"));

  // The search page: a title word typed into the command box and Enter start a search
  // (what it finds depends on the search tasks of the build); the box keeps the focus
  // and the word enters the full-text history.
  const std::size_t boxesBefore = boxes.boxes.size();
  form->tbsNavFrm->setCurrentIndex(navKenSrch);
  Pump();
  auto* search = qobject_cast<TSearchFrame*>(form->CurNavFrame());
  ASSERT_NE(search, nullptr);
  search->cbbSearchCmd->setFocus();
  Pump();
  for (const char c : QByteArray("Plans")) QTest::keyClick(form->windowHandle(), c);
  Key(Qt::Key_Return);
  for (int i = 0; i < 100 && search->CmdHistory(bctFullTextSearch).isEmpty(); ++i) QTest::qWait(10);
  EXPECT_EQ(search->CmdHistory(bctFullTextSearch), QStringList{QStringLiteral("Plans")});
  EXPECT_EQ(QApplication::focusWidget(), search->cbbSearchCmd);
  // The result list shows "Plans" (found by its title); a double click opens it.
  const auto findResult = [search](const QString& ATitle) {
    QAbstractItemModel* m = search->vstSrchRst->model();
    std::function<QModelIndex(const QModelIndex&)> walk = [&](const QModelIndex& AParent) {
      for (int r = 0; r < m->rowCount(AParent); ++r) {
        const QModelIndex i = m->index(r, 0, AParent);
        if (i.data().toString() == ATitle) return i;
        if (const QModelIndex f = walk(i); f.isValid()) return f;
      }
      return QModelIndex();
    };
    return walk(QModelIndex());
  };
  QModelIndex hit;
  for (int i = 0; i < 1500 && !(hit = findResult(QStringLiteral("Plans"))).isValid(); ++i) QTest::qWait(10);
  ASSERT_TRUE(hit.isValid());
  EXPECT_EQ(boxes.boxes.size(), boxesBefore);
  Shot(QStringLiteral("search"));
  search->vstSrchRst->scrollTo(hit);
  QTest::mouseDClick(search->vstSrchRst->viewport(), Qt::LeftButton, {},
                     search->vstSrchRst->visualRect(hit).center());
  Pump();
  EXPECT_EQ(form->tbsContSheet->tabText(form->tbsContSheet->currentIndex()), QStringLiteral("Plans"));

  // A word of a body finds its document, and the list holds only the new results.
  search->cbbSearchCmd->setFocus();
  search->cbbSearchCmd->lineEdit()->selectAll();
  Pump();
  for (const char c : QByteArray("hand")) QTest::keyClick(form->windowHandle(), c);
  Key(Qt::Key_Return);
  for (int i = 0; i < 100 && search->CmdHistory(bctFullTextSearch).size() < 2; ++i) QTest::qWait(10);
  EXPECT_EQ(search->CmdHistory(bctFullTextSearch), (QStringList{QStringLiteral("hand"), QStringLiteral("Plans")}));
  hit = QModelIndex();
  for (int i = 0; i < 1500 && !(hit = findResult(QStringLiteral("New Node 2"))).isValid(); ++i) QTest::qWait(10);
  EXPECT_TRUE(hit.isValid());
  EXPECT_FALSE(findResult(QStringLiteral("Plans")).isValid());
  EXPECT_EQ(boxes.boxes.size(), boxesBefore);
  Shot(QStringLiteral("search-body"));

  // A folder imported under "Plans": a right click on the node, "Import/Update Node", the
  // folder typed in, "Load All Files", one file kept out in the mapping, "Import All"; the
  // tree shows the new nodes and a file's text opens in its node.
  QTemporaryDir folder;
  for (const auto& [name, text] : {std::pair{"notes.txt", "Imported words"}, std::pair{"skip.txt", "Draft"},
                                   std::pair{"sub/deep.txt", "Deep"}}) {
    const QString path = folder.filePath(QString::fromUtf8(name));
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
  }
  form->tbsNavFrm->setCurrentIndex(navKenTree);
  Pump();
  const auto plansNode = [&] { return TopNode(QStringLiteral("Plans")); };
  TNavFrame::FocusTreeNode(tree->DocTree(), plansNode());
  tree->DocTree()->setFocus();
  // Through the window, as the user's click comes: the press asks for the context menu.
  QWidget* viewport = tree->DocTree()->viewport();
  QMenu* popup = tree->ppmDocNode;
  const auto rightClickPlans = [&] {
    QTest::mouseClick(form->windowHandle(), Qt::RightButton, {},
                      viewport->mapTo(form, tree->DocTree()->visualRect(plansNode()).center()));
    Pump();
  };
  // A submenu item of the node's popup chosen by keys: the submenu opens with Right.
  const auto chooseInPopup = [&](QMenu* ASubmenu, QAction* AItem) {
    ASSERT_TRUE(popup->isVisible());
    popup->setActiveAction(ASubmenu->menuAction());
    QTest::keyClick(popup, Qt::Key_Right);
    Pump();
    ASSERT_TRUE(ASubmenu->isVisible());
    ASubmenu->setActiveAction(AItem);
    QTest::keyClick(ASubmenu, Qt::Key_Return);
    Pump();
  };

  // "Search && Locate", "Full Text Search": the search pane comes up with the node's
  // title as its command, and starts nothing until the user does.
  rightClickPlans();
  Shot(QStringLiteral("node-menu"), popup);
  chooseInPopup(tree->SE->smiSrchLoc, tree->SE->actFullTextSrch);
  EXPECT_EQ(form->CurNavType(), navKenSrch);
  ASSERT_TRUE(QTest::qWaitFor([&] { return form->SearchBoxText() == QStringLiteral("Plans"); }, 3000));
  form->tbsNavFrm->setCurrentIndex(navKenTree);
  Pump();
  TNavFrame::FocusTreeNode(tree->DocTree(), plansNode());
  tree->DocTree()->setFocus();

  // "Import && Export", "Import/Update Node".
  rightClickPlans();
  chooseInPopup(tree->SE->smiImpExp, tree->actImportUpdate);
  QPointer<TFileImportForm> imp = form->findChild<TFileImportForm*>(QStringLiteral("FileImportForm"));
  ASSERT_NE(imp, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return imp->isVisible(); }, 3000));
  imp->edtStFolder->setFocus();
  QTest::keyClicks(imp->edtStFolder, folder.path());
  QTest::mouseClick(imp->btnLoadChild, Qt::LeftButton);
  Pump();
  // "skip.txt" is not wanted: a click on its import style, F2, Up to the empty entry at
  // the top of the list, Enter. The tree has the focus again and the row says it stays out.
  TqvTreeView* mapping = imp->vstMapping;
  QModelIndex skipStyle;
  const QModelIndex startRow = mapping->model()->index(0, 0);
  for (int r = 0; r < mapping->model()->rowCount(startRow); ++r) {
    const QModelIndex file = mapping->model()->index(r, TFileImportForm::mcFileName, startRow);
    if (file.data().toString() == QStringLiteral("skip.txt"))
      skipStyle = file.siblingAtColumn(TFileImportForm::mcImportStyle);
  }
  ASSERT_TRUE(skipStyle.isValid());
  const QString wasStyle = skipStyle.data().toString();
  EXPECT_FALSE(wasStyle.isEmpty());
  mapping->scrollTo(skipStyle);
  QTest::mouseClick(imp->windowHandle(), Qt::LeftButton, {},
                    mapping->viewport()->mapTo(imp, mapping->visualRect(skipStyle).center()));
  Pump();
  ASSERT_EQ(mapping->currentIndex(), skipStyle);
  Key(Qt::Key_F2, Qt::NoModifier, imp);
  auto* styleBox = qobject_cast<TVtComboBox*>(mapping->indexWidget(skipStyle));
  ASSERT_NE(styleBox, nullptr);
  ASSERT_TRUE(styleBox->hasFocus());
  EXPECT_EQ(styleBox->currentText(), wasStyle);
  Key(Qt::Key_Up, Qt::NoModifier, imp);
  EXPECT_EQ(styleBox->currentText(), QString());
  Shot(QStringLiteral("import-style"), imp);
  Key(Qt::Key_Return, Qt::NoModifier, imp);
  EXPECT_EQ(mapping->indexWidget(skipStyle), nullptr);
  EXPECT_TRUE(mapping->hasFocus());
  EXPECT_EQ(skipStyle.data().toString(), QString());
  ASSERT_TRUE(imp->btnImportAll->isEnabled());
  QTest::mouseClick(imp->btnImportAll, Qt::LeftButton);
  Pump();
  EXPECT_TRUE(imp->rvLog->toPlainText().endsWith(QStringLiteral("Operation Succeeded")))
      << imp->rvLog->toPlainText().toStdString();
  QTest::mouseClick(imp->btnClose, Qt::LeftButton);
  Pump();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(imp.isNull());
  EXPECT_EQ(boxes.boxes.size(), boxesBefore);
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form));
  const QModelIndex importedTo = plansNode();
  tree->DocTree()->expand(importedTo);
  Pump();
  QStringList children;
  for (int r = 0; r < tree->Model().rowCount(importedTo); ++r)
    children << tree->Model().index(r, 0, importedTo).data().toString();
  EXPECT_EQ(children, (QStringList{QStringLiteral("New Node 2"), QStringLiteral("sub"), QStringLiteral("notes.txt")}));
  const QModelIndex sub = tree->Model().index(1, 0, importedTo);
  tree->DocTree()->expand(sub);
  Pump();
  ASSERT_EQ(tree->Model().rowCount(sub), 1);
  EXPECT_EQ(tree->Model().index(0, 0, sub).data().toString(), QStringLiteral("deep.txt"));
  Shot(QStringLiteral("imported"));
  TNavFrame::FocusTreeNode(tree->DocTree(), tree->Model().index(2, 0, importedTo));
  sheet = OpenAndType(QString(), QString());
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->RVEdit1->toPlainText(), QStringLiteral("Imported words"));
  Shot(QStringLiteral("imported-open"));
}


// The mouse on the tree as a new user uses it: a double click opens a node and renames
// nothing; a click on the node already selected, then Enter, opens it; the node's menu
// comes up each time it is asked for; a web-archive node made from that menu opens.
TEST_F(WalkThrough, walkMouseOpensNodesAndTheMenuComesBack) {
  QApplication::clipboard()->clear();
  Start(NewNotebase(QStringLiteral("Mouse")));
  ASSERT_FALSE(HasFatalFailure());
  TKenTreeFrame* tree = Tree();
  TKenDocTree* view = tree->DocTree();
  view->setFocus();
  Key(Qt::Key_Insert);
  view->setFocus();
  Key(Qt::Key_Insert);
  ASSERT_EQ(Focused(), QStringLiteral("New Node 2"));
  const auto tabText = [&] { return form->tbsContSheet->tabText(form->tbsContSheet->currentIndex()); };
  ASSERT_EQ(tabText(), QStringLiteral("New Node 2"));  // Ins opened it; the first one's tab was reused
  QWidget* viewport = view->viewport();
  const auto at = [&](const QString& ATitle) {
    return viewport->mapTo(form, view->visualRect(TopNode(ATitle)).center());
  };
  // A title editor would come up only after the double-click time.
  const auto waitPastEditDelay = [] { QTest::qWait(QApplication::doubleClickInterval() + 200); };

  // A double click on "New Node 1" opens it and starts no title editor.
  view->setFocus();
  QTest::mouseDClick(form->windowHandle(), Qt::LeftButton, {}, at(QStringLiteral("New Node 1")));
  Pump();
  EXPECT_EQ(tabText(), QStringLiteral("New Node 1"));
  waitPastEditDelay();
  EXPECT_FALSE(view->IsEditing());
  Shot(QStringLiteral("double-click"));

  // A click on "New Node 2", a click on it again once selected, then Enter: it opens, and
  // its title is as it was.
  view->setFocus();
  QTest::mouseClick(form->windowHandle(), Qt::LeftButton, {}, at(QStringLiteral("New Node 2")));
  Pump();
  ASSERT_EQ(Focused(), QStringLiteral("New Node 2"));
  waitPastEditDelay();
  QTest::mouseClick(form->windowHandle(), Qt::LeftButton, {}, at(QStringLiteral("New Node 2")));
  Pump();
  waitPastEditDelay();
  EXPECT_FALSE(view->IsEditing());
  Key(Qt::Key_Return);
  EXPECT_EQ(tabText(), QStringLiteral("New Node 2"));
  EXPECT_EQ(Focused(), QStringLiteral("New Node 2"));
  EXPECT_EQ(boxes.boxes.size(), 0u);

  // The node's menu three times in a row: twice closed with Escape, the third time used
  // for "After Current Node", "Web Archive,Single File".
  QMenu* popup = tree->ppmDocNode;
  for (int i = 0; i < 3; ++i) {
    view->setFocus();
    QTest::mouseClick(form->windowHandle(), Qt::RightButton, {}, at(QStringLiteral("New Node 2")));
    Pump();
    ASSERT_TRUE(popup->isVisible()) << "menu " << i + 1;
    if (i == 2) break;
    Shot(QStringLiteral("node-menu-%1").arg(i + 1), popup);
    QTest::keyClick(popup, Qt::Key_Escape);
    Pump();
    ASSERT_FALSE(popup->isVisible()) << "menu " << i + 1;
  }
  popup->setActiveAction(tree->actPosAfter->menuAction());
  QTest::keyClick(popup, Qt::Key_Right);
  Pump();
  ASSERT_TRUE(tree->actPosAfter->isVisible());
  QAction* webArchive = tree->actPosAfter->actions().value(1);
  ASSERT_NE(webArchive, nullptr);
  tree->actPosAfter->setActiveAction(webArchive);
  QTest::keyClick(tree->actPosAfter, Qt::Key_Return);
  Pump();
  EXPECT_FALSE(popup->isVisible());
  ASSERT_EQ(Focused(), QStringLiteral("New Node 3"));
  ASSERT_EQ(tree->KenNode(view->currentIndex())->NodeType(), ntDocMht);

  // Enter opens the web-archive node in a tab of its own kind, and the program goes on.
  view->setFocus();
  Key(Qt::Key_Return);
  EXPECT_EQ(tabText(), QStringLiteral("New Node 3"));
  auto* web = dynamic_cast<TMhtESFrame*>(form->TabESFrame(form->tbsContSheet->currentIndex()));
  ASSERT_NE(web, nullptr);
  EXPECT_FALSE(web->Modified());
  Shot(QStringLiteral("web-archive"));
  view->setFocus();
  Key(Qt::Key_Up);
  Key(Qt::Key_Return);
  EXPECT_EQ(tabText(), QStringLiteral("New Node 2"));
  EXPECT_EQ(boxes.boxes.size(), 0u);
}

// A web-archive node opened where the browser engine cannot start (an injected failure):
// its tab says why, and the program goes on with the other tabs' work.
TEST_F(WalkThrough, walkAWebArchiveWhereTheBrowserCannotStart) {
  qvHtml::SetWebEngineCheck([] { return QStringLiteral("injected failure"); });
  Start(NewNotebase(QStringLiteral("NoBrowser")));
  ASSERT_FALSE(HasFatalFailure());
  TKenDocTree* view = Tree()->DocTree();
  view->setFocus();
  Key(Qt::Key_Insert);
  TRvfESFrame* notes = ActiveSheet();
  ASSERT_NE(notes, nullptr);
  QTest::keyClicks(notes->RVEdit1, QStringLiteral("Unsaved words"));
  TNavFrame::FocusTreeNode(view, TopNode(QStringLiteral("New Node 1")));
  Tree()->NewNodeAtPos(amInsertAfter, ntDocMht);
  ASSERT_EQ(Focused(), QStringLiteral("New Node 2"));
  view->setFocus();
  Key(Qt::Key_Return);
  auto* web = dynamic_cast<TMhtESFrame*>(form->TabESFrame(form->tbsContSheet->currentIndex()));
  ASSERT_NE(web, nullptr);
  auto* noView = dynamic_cast<TNoWebView*>(web->View());
  ASSERT_NE(noView, nullptr);
  EXPECT_EQ(noView->text(), QStringLiteral("The page cannot be shown: injected failure"));
  Shot(QStringLiteral("no-browser"));
  // The rich-text tab was saved when the web archive took its place, or is still open:
  // either way the words are there, and the program answers.
  TNavFrame::FocusTreeNode(view, TopNode(QStringLiteral("New Node 1")));
  TRvfESFrame* again = OpenAndType(QString(), QString());
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->RVEdit1->toPlainText(), QStringLiteral("Unsaved words"));
  EXPECT_EQ(boxes.boxes.size(), 0u);
  qvHtml::SetWebEngineCheck(nullptr);
}

namespace {
/// A TCP port on 127.0.0.1 that was free a moment ago.
std::uint16_t FreePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  std::uint16_t port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(s);
  return port;
}
}  // namespace

// The node's menu on Qt's "vnc" platform, where the testers found that it came up only
// once: opened three times in a row with the right button and closed with Escape, then
// with Shift+F10 (the platform passes no Menu key on), and each time drawn on the screen
// the viewer sees. The test runs itself again on that platform and is the viewer itself.
TEST_F(WalkThrough, walkTheNodeMenuComesBackOnTheVncPlatform) {
  const QString self = QStringLiteral("WalkThrough.walkTheNodeMenuComesBackOnTheVncPlatform");
  if (QGuiApplication::platformName() != QLatin1String("vnc")) {
    if (!QFileInfo::exists(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms/libqvnc.so")))
      GTEST_SKIP() << "Qt's vnc platform is not installed";
    const std::uint16_t port = FreePort();
    ASSERT_NE(port, 0);
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TL_TEST_PLATFORM"), QStringLiteral("vnc:size=1024x768:port=%1").arg(port));
    env.insert(QStringLiteral("TL_TEST_VNC_PORT"), QString::number(port));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + self});
    ASSERT_TRUE(child.waitForFinished(240000));
    const QByteArray out = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
    return;
  }

  Start(NewNotebase(QStringLiteral("Vnc")));
  ASSERT_FALSE(HasFatalFailure());
  RfbClient viewer;
  ASSERT_TRUE(viewer.Connect(static_cast<std::uint16_t>(qEnvironmentVariableIntValue("TL_TEST_VNC_PORT"))));
  TKenTreeFrame* tree = Tree();
  TKenDocTree* view = tree->DocTree();
  QMenu* popup = tree->ppmDocNode;
  const QPoint at = view->viewport()->mapToGlobal(view->visualRect(tree->Model().index(0, 0)).center());
  // The share of the menu's place on the viewer's screen that shows the menu's pixels.
  const auto shownShare = [&] {
    const QImage menu = popup->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage screen = viewer.Screen();
    const QRect place = popup->geometry();
    if (screen.isNull() || menu.size() != place.size()) return 0.0;
    qint64 same = 0;
    for (int y = 0; y < place.height(); ++y)
      for (int x = 0; x < place.width(); ++x)
        same += screen.valid(place.x() + x, place.y() + y) &&
                screen.pixel(place.x() + x, place.y() + y) == menu.pixel(x, y);
    return double(same) / double(qint64(place.width()) * place.height());
  };
  const auto comesUpDrawn = [&](const std::function<void()>& AAsk, const QString& AHow) {
    view->setFocus();
    // At a person's pace: two presses within the double-click time are a double click.
    QTest::qWait(QApplication::doubleClickInterval() + 100);
    AAsk();
    ASSERT_TRUE(QTest::qWaitFor([&] { return popup->isVisible(); }, 3000)) << AHow.toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return shownShare() > 0.9; }, 3000))
        << AHow.toStdString() << ": the menu is open but not drawn";
    viewer.Press(RfbClient::kEscape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !popup->isVisible(); }, 3000)) << AHow.toStdString();
  };
  for (int i = 1; i <= 3; ++i) {
    comesUpDrawn([&] { viewer.Click(at, RfbClient::kRight); }, QStringLiteral("right click %1").arg(i));
    ASSERT_FALSE(HasFatalFailure());
  }
  comesUpDrawn(
      [&] {
        viewer.Key(RfbClient::kShift, true);
        viewer.Press(RfbClient::kF10);
        viewer.Key(RfbClient::kShift, false);
      },
      QStringLiteral("Shift+F10"));
}

TEST_F(WalkThrough, walkPictureNodeShownReplacedAndExported) {
  RecordingDesktop desktop;
  const QString folder = QDir::tempPath() + QStringLiteral("/tl_walk_pictures_") + QString::number(QCoreApplication::applicationPid());
  QDir().mkpath(folder);
  const auto picture = [&](const QString& AName, int AWidth, int AHeight) {
    QImage img(AWidth, AHeight, QImage::Format_RGB32);
    img.fill(Qt::darkCyan);
    const QString file = folder + u'/' + AName;
    EXPECT_TRUE(img.save(file));
    return file;
  };
  const QString first = picture(QStringLiteral("sunrise.png"), 120, 90);
  const QString second = picture(QStringLiteral("sunset.jpg"), 70, 50);
  Start([](TPrepZnbForm* ADlg) {
    ADlg->SetActivePage(TPrepZnbForm::pgNew);
    ADlg->cbbZnbFile1->setEditText(QStringLiteral("Pictures"));
    QTest::keyClicks(ADlg->edtInputPwd1, QStringLiteral("pic"));
    QTest::keyClicks(ADlg->edtConfirmPwd, QStringLiteral("pic"));
    QTest::mouseClick(ADlg->btnCreateZnb, Qt::LeftButton);
  });
  ASSERT_FALSE(HasFatalFailure());

  // A picture node made from a file, opened with Enter: the picture page shows it.
  TKenDocTree* view = Tree()->DocTree();
  view->setFocus();
  desktop.chosen = first;
  Tree()->NewNodeAtPos(amInsertAfter, ntDocImg);
  EXPECT_EQ(Focused(), QStringLiteral("sunrise.png"));
  view->setFocus();
  Key(Qt::Key_Return);
  const int tab = form->tbsContSheet->currentIndex();
  ASSERT_GE(tab, 0);
  auto* sheet = dynamic_cast<TImgESFrame*>(form->TabESFrame(tab));
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(form->tbsContSheet->tabText(tab).startsWith(QStringLiteral("sunrise")));  // may be shortened
  EXPECT_EQ(sheet->View()->Picture().size(), QSize(120, 90));
  EXPECT_EQ(sheet->FOrigWidth, 120);
  Shot(QStringLiteral("picture"));

  // Ctrl+R replaces it (after the question), Ctrl+S saves it.
  desktop.chosen = second;
  boxes.answers.push_back(IDYES);
  sheet->View()->setFocus();
  Key(Qt::Key_R, Qt::ControlModifier);
  EXPECT_TRUE(sheet->Modified());
  EXPECT_EQ(sheet->View()->Picture().size(), QSize(70, 50));
  Key(Qt::Key_S, Qt::ControlModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !sheet->Modified(); }, 2000));
  EXPECT_EQ(sheet->FOrigFileName, QStringLiteral("sunset.jpg"));
  Shot(QStringLiteral("picture-replaced"));

  // Exported under a name of another type: it keeps its own.
  auto* frame = qobject_cast<TImageEditorFrame*>(sheet->EditorFrame());
  ASSERT_NE(frame, nullptr);
  desktop.chosen = folder + QStringLiteral("/copy.png");
  frame->actExport->trigger();
  QFile exported(folder + QStringLiteral("/copy.png.jpg"));
  ASSERT_TRUE(exported.open(QIODevice::ReadOnly));
  QFile original(second);
  ASSERT_TRUE(original.open(QIODevice::ReadOnly));
  EXPECT_EQ(exported.readAll(), original.readAll());
  QDir(folder).removeRecursively();
}

// The tool sheets open in the window as it is: the window keeps its size (it used to
// grow past the screen, sheet by sheet), and the Quick File sheet fits it whole.
TEST_F(WalkThrough, walkToolSheetsFitTheWindow) {
  Start(NewNotebase(QStringLiteral("Wide")));
  ASSERT_FALSE(HasFatalFailure());
  const QSize size = form->size();
  form->ShowNavFrm(navToolTree, QString(), true);
  Pump();
  auto* tools = qobject_cast<TToolTreeFrame*>(form->NavFrame(navToolTree));
  ASSERT_NE(tools, nullptr);
  for (const TKenNodeType kind : {ntQuickFile, ntCommentMgmt, ntDocbaseMgmt, ntUITranslate, ntFindDupFile}) {
    tools->_OpenToolNode(tools->FindToolNode(kind));
    for (int i = 0; i < 5; ++i) Pump();
    EXPECT_EQ(form->size(), size) << "tool " << int(kind);
    EXPECT_LE(form->minimumSizeHint().width(), size.width()) << "tool " << int(kind);
    Shot(QStringLiteral("tool-%1").arg(int(kind)));
  }
  tools->_OpenToolNode(tools->FindToolNode(ntQuickFile));
  for (int i = 0; i < 5; ++i) Pump();
  QWidget* quick = dynamic_cast<QWidget*>(form->TabESFrame(form->tbsContSheet->currentIndex()));
  ASSERT_NE(quick, nullptr);
  EXPECT_FALSE(form->scbEdtrFrmSite->horizontalScrollBar()->isVisible());
  EXPECT_LE(quick->mapTo(form, QPoint(quick->width(), 0)).x(), form->width());
  EXPECT_EQ(boxes.boxes.size(), 0u);
}

// A node whose document is open with text not yet saved is copied and pasted with the
// keys: the copy carries the text. Then the Help button opens the user guide through the
// desktop.
TEST_F(WalkThrough, walkCopyAnOpenDocumentAndOpenTheGuide) {
  RecordingDesktop desktop;
  const QString guide = QStringLiteral(TL_GUIDE_HTML);
  const QString base = TMainCmds::SetHelpBase(QFileInfo(QFileInfo(guide).path()).path());
  Start(NewNotebase(QStringLiteral("Copy")));
  ASSERT_FALSE(HasFatalFailure());
  TKenDocTree* view = Tree()->DocTree();
  view->setFocus();
  Key(Qt::Key_Insert);
  ASSERT_EQ(Focused(), QStringLiteral("New Node 1"));
  TRvfESFrame* sheet = OpenAndType(QStringLiteral("Typed before the copy"), QString());
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(sheet->Modified());
  view->setFocus();
  Key(Qt::Key_C, Qt::ControlModifier);
  // Pasted after the node above it (a node is never pasted into its own branch).
  const int original = view->currentIndex().row();
  Key(Qt::Key_Up);
  Key(Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(TopTitles().count(QStringLiteral("New Node 1")), 2);
  EXPECT_EQ(Focused(), QStringLiteral("New Node 1"));
  EXPECT_EQ(view->currentIndex().row(), original);  // the copy, before the original
  TRvfESFrame* copy = OpenAndType(QString(), QString());
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(copy->RVEdit1->toPlainText().contains(QStringLiteral("Typed before the copy")));
  Shot(QStringLiteral("copied"));

  QWidget* help = form->tlbRepo->widgetForAction(form->MainCmds()->tbiHelp);
  ASSERT_NE(help, nullptr);
  QTest::mouseClick(help, Qt::LeftButton, Qt::NoModifier, QPoint(5, help->height() / 2));
  Pump();
  ASSERT_FALSE(desktop.calls.isEmpty());
  EXPECT_TRUE(desktop.calls.last().startsWith(QStringLiteral("url ") +
                                              QUrl::fromLocalFile(guide).toString(QUrl::FullyEncoded) + u'#'))
      << desktop.calls.last().toStdString();
  for (const auto& b : boxes.boxes) ADD_FAILURE() << b.text.toStdString();
  TMainCmds::SetHelpBase(base);
}

// The administration tool opens from the tool tree in a content tab of its own, on the
// new notebase's single docbase.
TEST_F(WalkThrough, walkOpenTheDocbaseAdministration) {
  Start(NewNotebase(QStringLiteral("Admin")));
  ASSERT_FALSE(HasFatalFailure());
  TDocbaseMgmtESFrame* sheet = OpenAdministration();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->dstDbNav.RecordCount(), 1);
  EXPECT_TRUE(sheet->_SyncSubyOK());
  EXPECT_EQ(sheet->edtDbFile->text(), QStringLiteral("Admin.znb"));
  EXPECT_FALSE(sheet->FTotalReadOnly);
  EXPECT_EQ(boxes.boxes.size(), 0u);
  Shot(QStringLiteral("docbase-admin"));
}

// A backup made with "Backup" on the administration sheet, then restored from the open
// dialog under a new name: the restored notebase opens with the nodes, the document's
// text and the picture (its body kept beside the notebase) as they were at the backup.
TEST_F(WalkThrough, walkBackUpAndRestoreTheNotebase) {
  RecordingDesktop desktop;
  Start(NewNotebase(QStringLiteral("Safe")));
  ASSERT_FALSE(HasFatalFailure());
  const QString original = form->windowTitle();
  ASSERT_TRUE(original.endsWith(QStringLiteral("/Safe.znb"))) << original.toStdString();

  // "Recipes" with its text, saved; a picture too big to stay inside the notebase file.
  TKenDocTree* view = Tree()->DocTree();
  view->setFocus();
  Key(Qt::Key_Insert);
  RenameFocused(QStringLiteral("Recipes"));
  ASSERT_FALSE(HasFatalFailure());
  TRvfESFrame* recipes = OpenAndType(QStringLiteral("Bake at 180"), QString());
  ASSERT_NE(recipes, nullptr);
  Key(Qt::Key_S, Qt::ControlModifier);
  EXPECT_FALSE(recipes->Modified());
  QImage noise(640, 600, QImage::Format_RGB32);
  std::minstd_rand dots(7);
  for (int y = 0; y < noise.height(); ++y)
    for (int x = 0; x < noise.width(); ++x) noise.setPixel(x, y, dots() & 0xFFFFFF);
  QTemporaryDir pictures;
  desktop.chosen = pictures.filePath(QStringLiteral("cake.png"));
  ASSERT_TRUE(noise.save(desktop.chosen));
  ASSERT_GT(QFileInfo(desktop.chosen).size(), 1 << 20);  // a new notebase keeps 1 MiB inside
  TNavFrame::FocusTreeNode(view, TopNode(QStringLiteral("Recipes")));
  Tree()->NewNodeAtPos(amInsertAfter, ntDocImg);
  EXPECT_EQ(Focused(), QStringLiteral("cake.png"));
  const QStringList atBackup = TopTitles();

  // "Backup" on the sheet's console bar, Yes to the question, OK in the parameter dialog
  // (a notebase backup, in the backup folder).
  TDocbaseMgmtESFrame* admin = OpenAdministration();
  ASSERT_NE(admin, nullptr);
  QWidget* backupButton = admin->tbConsole->widgetForAction(admin->actBackup);
  ASSERT_NE(backupButton, nullptr);
  ASSERT_TRUE(backupButton->isEnabled());
  const QString backups = TTLFileTypeHelper::DefaultFolder(kfNBackup);
  boxes.answers.push_back(IDYES);
  const std::size_t boxesBefore = boxes.boxes.size();
  bool packed = false;
  const std::unique_ptr<QTimer> poll = WhenModal<TPackParamForm>(
      [&](TPackParamForm* ADlg) {
        EXPECT_EQ(ADlg->CurMF(), kfNBackup);
        EXPECT_EQ(QDir(ADlg->edtDestFld->text()), QDir(backups));
        EXPECT_TRUE(ADlg->edtPkgName->text().startsWith(QStringLiteral("Safe@")))
            << ADlg->edtPkgName->text().toStdString();
        Shot(QStringLiteral("backup-dialog"), ADlg);
        QTest::mouseClick(ADlg->btnOk, Qt::LeftButton);
      },
      packed);
  QTest::mouseClick(form->windowHandle(), Qt::LeftButton, {},
                    backupButton->mapTo(form, backupButton->rect().center()));
  Pump();
  EXPECT_TRUE(packed);
  ASSERT_EQ(boxes.boxes.size(), boxesBefore + 1);  // the question only: no failure
  EXPECT_EQ(boxes.boxes.back().text,
            QStringLiteral("Please make sure all documents in this kenbase are closed?"));
  const QStringList made = QDir(backups).entryList({QStringLiteral("Safe@*.nbk")}, QDir::Files);
  ASSERT_EQ(made.size(), 1);
  const QString backup = backups + u'/' + made.first();
  Shot(QStringLiteral("backed-up"));

  // The original changes after the backup: the restored copy must not show it.
  TNavFrame::FocusTreeNode(view, TopNode(QStringLiteral("Recipes")));
  RenameFocused(QStringLiteral("Recipes 2"));
  ASSERT_FALSE(HasFatalFailure());
  form->close();
  Pump();
  Stop();

  // The open dialog's "Restore" page proposes the backup and its old name, which is
  // taken: the user types "Restored", restores, and opens it on the "Open" page.
  const QString restored = TTLFileTypeHelper::DefaultFolder(kfNoteBase) + QStringLiteral("/Restored.znb");
  Start([&](TPrepZnbForm* ADlg) {
    ADlg->SetActivePage(TPrepZnbForm::pgRestore);
    Pump();
    EXPECT_EQ(ADlg->cbbFullBak->currentText(), backup);
    EXPECT_TRUE(ADlg->cbbZnbFile2->currentText().endsWith(QStringLiteral("/Safe.znb")));
    ADlg->cbbZnbFile2->lineEdit()->selectAll();
    QTest::keyClicks(ADlg->cbbZnbFile2->lineEdit(), QStringLiteral("Restored"));
    QTest::mouseClick(ADlg->btnRestore, Qt::LeftButton);
    Pump();
    EXPECT_EQ(boxes.boxes.back().text, QStringLiteral("Operation Succeeded"));
    EXPECT_EQ(ADlg->cbbZnbFile2->currentText(), restored);
    ADlg->SetActivePage(TPrepZnbForm::pgOpen);
    Pump();
    const int at = ADlg->cbbZnbFile0->findText(restored);
    EXPECT_GE(at, 0);
    ADlg->cbbZnbFile0->setCurrentIndex(at);
    QTest::keyClicks(ADlg->edtInputPwd0, QStringLiteral("s3cret"));
    QTest::mouseClick(ADlg->btnKenTree, Qt::LeftButton);
  });
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(form->windowTitle().endsWith(QStringLiteral("/Restored.znb")))
      << form->windowTitle().toStdString();
  EXPECT_EQ(TopTitles(), atBackup);
  // The picture's body came back beside the restored notebase.
  EXPECT_EQ(QDir(TDBMaintBM::ExtStgFolderOf(restored)).entryList(QDir::Files).size(), 1);
  Shot(QStringLiteral("restored"));

  // Both documents open in it as they were.
  TNavFrame::FocusTreeNode(Tree()->DocTree(), TopNode(QStringLiteral("Recipes")));
  TRvfESFrame* sheet = OpenAndType(QString(), QString());
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->RVEdit1->toPlainText(), QStringLiteral("Bake at 180"));
  TNavFrame::FocusTreeNode(Tree()->DocTree(), TopNode(QStringLiteral("cake.png")));
  Tree()->DocTree()->setFocus();
  Key(Qt::Key_Return);
  auto* picture = dynamic_cast<TImgESFrame*>(form->TabESFrame(form->tbsContSheet->currentIndex()));
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->View()->Picture().size(), QSize(640, 600));
  Shot(QStringLiteral("restored-picture"));
}

}  // namespace
