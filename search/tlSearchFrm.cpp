/*
 * Runs the search pane: it turns the typed command, the chosen search type and its scope into a
 * background command and shows the records that come back in a tree. User actions only stamp a
 * time; an idle timer later checks the input, builds the command and dispatches it. The engine
 * answers through messages: the begin stage makes its command id the current one, resets the tree
 * and takes the header stored at dispatch, and result records are then accepted by that id. Each
 * search type's scope, history and last text live as dynamic variables on its menu item, so the
 * items are the pane's settings store. Text callbacks complete records on demand and queue the
 * ones that fail for removal by the same idle timer.
 */
#include "tlSearchFrm.h"

#include <QActionGroup>
#include <QApplication>
#include <QCompleter>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QRegularExpression>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <iterator>

#include "base/qvExc.h"
#include "base/qvExcBoundary.h"
#include "base/qvIniFiles.h"
#include "base/qvLogger.h"
#include "base/qvMls.h"
#include "base/qvSysUtils.h"
#include "bus/qvGSvc.h"
#include "db/qvSQLite3.h"
#include "db/qvSQLite3Req.h"
#include "system/qvVolume.h"
#include "system/qvCommUtils.h"
#include "tlDocbaseBM.h"
#include "tlKenTreeFrm.h"
#include "tlMainBgEng.h"
#include "tlNotebaseBM.h"
#include "tlShellModules.h"
#include "tlSqlRepo.h"
#include "tlUtilBM.h"
#include "tlZorvikFm.h"
#include "ui/qvTB2K.h"
#include "values/qvList.h"
#include "values/qvTextDig.h"
#include "values/qvUniStr.h"

using qvMls::UIText;

namespace {

// The bag variables of the type and scope items.
const QString kSrchType = QStringLiteral("SrchType");
// The ini key under which a type item's history is stored. The predefined type has none, because
// its list is fixed.
const QString kSrchCmdHisKN = QStringLiteral("SrchCmdHisKN");
// On a scope item this is the scope it stands for; on a type item it is the scope last chosen for
// that type. ScopeItemClick copies the one to the other.
const QString kNodeScope = QStringLiteral("NodeScope");
const QString kSpecNodeUri = QStringLiteral("SpecNodeUri");
// The list entries joined by line feeds. An empty value counts as "not read yet", both for
// _PrepCmdList and for CloseNoteBase.
const QString kSrchCmdList = QStringLiteral("SrchCmdList");
// Set on the predefined item alone: command type numbers, line by line parallel to the list above.
const QString kSrchCmdKeys = QStringLiteral("SrchCmdKeys");
// The text that stood in the command box when the user left this type; it returns when the type is
// chosen again.
const QString kPriorSrchCmd = QStringLiteral("PriorSrchCmd");
const QString kHisSection = QStringLiteral("MRS");

/// The menu marker of "every node" (the command itself gets scope 4 and no node).
const TGuid kAllNodesGuid{0x9747D452, 0xCCD5, 0x4654, 0x8D, 0x04, 0x71, 0xD4, 0xC4, 0xBF, 0xE3, 0xD6};

// The order here is the order in the drop-down list. IsSearching names the same types in its own
// table, so a type added here has to be added there too.
constexpr int kPreDefTypes[] = {bctSearchByCreation,    bctSearchByUpdation, bctSearchWithAttachment,
                                bctSearchKenbaseAnchor, bctGroupByAuthor,    bctGroupBySource,
                                bctGroupByUserField};

// A function-local static is built at its first use, so no static initialisation order matters,
// and the QPointer turns null by itself when the frame is destroyed.
QPointer<TSearchFrame>& FrameSlot() {
  static QPointer<TSearchFrame> p;
  return p;
}

TSearchFrame::TDispatcher& DispatcherSlot() {
  static TSearchFrame::TDispatcher d;
  return d;
}

TSearchFrame::TTickSource& TickSlot() {
  static TSearchFrame::TTickSource t;
  return t;
}

// Returns the command id. _DispBackCmd stores no header for an id of 0.
std::uint32_t Dispatch(std::unique_ptr<TBackCommand> ACmd) {
  if (DispatcherSlot()) return DispatcherSlot()(std::move(ACmd));
  return TMainBgEngine::DispServedCmd(std::move(ACmd));
}

// Accepts the three common line ends and drops empty lines, so "a\r\n\nb" gives "a" and "b". Lists
// that are paired by position, such as the predefined texts and keys, must therefore hold no empty
// entry, or the pairs would shift.
QStringList SplitLines(const QString& AText) {
  QStringList lines = AText.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")));
  lines.removeAll(QString());
  return lines;
}

/// The command box's hint: the prompt with "|" written as "\l", which the status bar
/// turns back (a "|" would split the hint into its short and long part).
QString EscapedHint(const QString& APrompt) { return TSH::EscapeStr(APrompt, u'\\', {u'|'}, {u'l'}); }

// Null when there is no tree frame or it is of another class; callers have to test for that.
TKenTreeFrame* KenTree() { return dynamic_cast<TKenTreeFrame*>(tlShellIntf::KenTreeFrame()); }

}  // namespace

TSearchFrame* gSearchFrame() { return FrameSlot(); }

// ---------------------------------------------------------------------------
// The command box and the result tree

TSrchCmdBox::TSrchCmdBox(TSearchFrame* AOwner) : TDBComboBoxEh(AOwner), FOwner(AOwner) {
  setEditable(true);
  // The history is kept by _AddToHistory, so Qt must not insert the typed text into the list by
  // itself on Enter.
  setInsertPolicy(QComboBox::NoInsert);
  setMaxVisibleItems(16);
  SetDVV(QStringLiteral("NoEnterToTab"), true);
  // The list drops down while typing, showing the matching entries.
  completer()->setCompletionMode(QCompleter::PopupCompletion);
  completer()->setCaseSensitivity(Qt::CaseInsensitive);
  // Matches anywhere in an entry, not just at its start: typing "port" also offers "annual
  // report".
  completer()->setFilterMode(Qt::MatchContains);
  completer()->setMaxVisibleItems(16);
  // Choosing an entry of that list closes it, as closing the box's own list does.
  connect(completer(), qOverload<const QString&>(&QCompleter::activated), this,
          [this] { FOwner->NeedReSearch(); });
  // Enter goes through the notify code instead of calling NeedReSearch directly, because
  // GenNotifyHandler first makes the box write its value and then schedules the search.
  connect(lineEdit(), &QLineEdit::returnPressed, this, [this] {
    qvGenMsg::DeliverMsg(static_cast<QObject*>(FOwner), AM_GenNotify, TSearchFrame::kNotifyStartSearch, 0,
                         true);
  });
}

void TSrchCmdBox::hidePopup() {
  // Read before the base call, which hides the view. Without the test, a call on a list that is
  // already closed would schedule a search too.
  const bool wasShown = view() && view()->isVisible();
  TDBComboBoxEh::hidePopup();
  if (wasShown) FOwner->NeedReSearch();
}

TSrchRstTree::TSrchRstTree(TSearchFrame* AOwner) : TqvTreeView(AOwner), FOwner(AOwner) {}

void TSrchRstTree::keyPressEvent(QKeyEvent* AEvent) {
  // Enter opens the current row; without a current row the key keeps its normal meaning in the
  // base class. The guard keeps an exception raised by OpenResult from travelling through Qt's
  // event dispatch.
  if ((AEvent->key() == Qt::Key_Return || AEvent->key() == Qt::Key_Enter) && currentIndex().isValid()) {
    AEvent->accept();
    qvExcBoundary::RunGuarded([this] { FOwner->OpenResult(currentIndex()); });
    return;
  }
  TqvTreeView::keyPressEvent(AEvent);
}

void TSrchRstTree::mouseDoubleClickEvent(QMouseEvent* AEvent) {
  const QModelIndex node = indexAt(AEvent->position().toPoint());
  if (!node.isValid()) return;
  AEvent->accept();
  qvExcBoundary::RunGuarded([this, node] { FOwner->OpenResult(node); });
}

void TSrchRstTree::currentChanged(const QModelIndex& ACurrent, const QModelIndex& APrevious) {
  TqvTreeView::currentChanged(ACurrent, APrevious);
  // Moving the focus just stamps the time. Running through the rows with the arrow keys renews the
  // stamp, so the editor is synchronised once the focus has rested instead of at each row.
  FOwner->NeedSyncSuby();
}

// ---------------------------------------------------------------------------
// Construction

TSearchFrame::TSearchFrame(QWidget* AOwner) : TNavFrame(AOwner, navKenSrch) {
  // The steps of the constructor build on each other: the menus attach to the controls, the
  // settings go onto the menu items, and the first type selection at the end copies an item's
  // caption, which _Localize must have set before.
  setObjectName(QStringLiteral("SearchFrame"));
  _BuildControls();
  _BuildMenus();
  _InitCfgItem();
  _Localize();

  // The timer runs only while there is work: a search request, a pending editor synchronisation or
  // rows to delete. Code that adds one of these has to start the timer again, as NeedReSearch,
  // NeedSyncSuby and _NodeText do.
  FIdleTimer.setInterval(50);
  connect(&FIdleTimer, &QTimer::timeout, this, [this] {
    qvExcBoundary::RunGuarded([this] { IdleHandler(Now()); });
    if (FNeedReSearch == 0 && FSyncSubyFlag == 0 && FToDelNodes.isEmpty()) FIdleTimer.stop();
  });

  // _BuildMenus has checked the full-text item; clicking it here in code fills the type box, the
  // prompt and the command list for the start.
  QAction* checked = nullptr;
  qvTB2K::FindCheckedChild(ppmSrchCfg, kSrchType, &checked);
  SrchTypeItemClick(qobject_cast<TDynPropsAction*>(checked));
  // Registered when everything is built, since the message handlers use the controls and the menu
  // items.
  qvGenMsg::RegMsgTarget(QStringLiteral("SearchFrame"), this);
  FrameSlot() = this;
}

TSearchFrame::~TSearchFrame() {
  FIdleTimer.stop();
  QPointer<QObject> target;
  // The name is released only if it still points to this frame; a newer frame may have registered
  // under it meanwhile. The frame slot below is treated the same way.
  if (qvGenMsg::FindMsgTarget(QStringLiteral("SearchFrame"), target) && target == this)
    qvGenMsg::UnregMsgTarget(QStringLiteral("SearchFrame"));
  if (FrameSlot() == this) FrameSlot() = nullptr;
  // The nodes go here, while the frame's own members still exist. The child widgets are destroyed
  // later, in the QWidget base, and the model's text callbacks capture this frame.
  vstSrchRst->Model().Clear();
}

TSearchFrame::TDispatcher TSearchFrame::SetDispatcher(TDispatcher ADispatcher) {
  // The previous dispatcher is handed back so that a test can restore it; an empty one sends
  // commands to the engine.
  return std::exchange(DispatcherSlot(), std::move(ADispatcher));
}

TSearchFrame::TTickSource TSearchFrame::SetTickSource(TTickSource ASource) {
  return std::exchange(TickSlot(), std::move(ASource));
}

std::int64_t TSearchFrame::Now() { return TickSlot() ? TickSlot()() : TCU::TickCount64(); }

TDynPropsAction* TSearchFrame::_NewAction(const QString& AName, const QKeySequence& AShortCut,
                                          const std::function<void()>& AOnExecute) {
  TDynPropsAction* act = NewFrameAction(AName, AShortCut, AOnExecute);
  // IsShortCut walks this list, so an action created without this method would not answer its
  // shortcut there.
  FActions << act;
  return act;
}

void TSearchFrame::_BuildControls() {
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->setSpacing(0);

  pnlSearchOpt = new QWidget(this);
  pnlSearchOpt->setObjectName(QStringLiteral("pnlSearchOpt"));
  pnlSearchOpt->setFixedHeight(27);
  pnlSearchOpt->setAutoFillBackground(true);
  QPalette pal = pnlSearchOpt->palette();
  pal.setColor(QPalette::Window, QColor(219, 234, 249));
  pnlSearchOpt->setPalette(pal);
  auto* opt = new QHBoxLayout(pnlSearchOpt);
  opt->setContentsMargins(2, 2, 2, 2);
  opt->setSpacing(0);

  edtSrchType = new QLineEdit(pnlSearchOpt);
  edtSrchType->setObjectName(QStringLiteral("edtSrchType"));
  edtSrchType->setReadOnly(true);
  edtSrchType->setFixedWidth(120);
  edtSrchTypeButton =
      edtSrchType->addAction(style()->standardIcon(QStyle::SP_ArrowDown), QLineEdit::TrailingPosition);
  connect(edtSrchTypeButton, &QAction::triggered, this,
          [this] { ppmSrchCfg->popup(edtSrchType->mapToGlobal(QPoint(40, edtSrchType->height() + 4))); });
  opt->addWidget(edtSrchType);
  opt->addSpacing(2);

  // The box is created with the frame as its argument, because it calls back into it, and is then
  // moved to the option panel that lays it out.
  cbbSearchCmd = new TSrchCmdBox(this);
  cbbSearchCmd->setObjectName(QStringLiteral("cbbSearchCmd"));
  cbbSearchCmd->setParent(pnlSearchOpt);
  opt->addWidget(cbbSearchCmd, 1);
  opt->addSpacing(4);

  actSearch = _NewAction(QStringLiteral("actSearch"), {}, [this] { NeedReSearch(); });
  actSearch->setIcon(style()->standardIcon(QStyle::SP_ArrowRight));
  actOpenNode = _NewAction(QStringLiteral("actOpenNode"), QKeySequence(Qt::Key_F3), [this] {
    const QModelIndex node = vstSrchRst->currentIndex();
    qvExc::VerifyBeep(node.isValid());
    OpenResult(node);
  });
  btnStartStop = new QToolButton(pnlSearchOpt);
  btnStartStop->setObjectName(QStringLiteral("btnStartStop"));
  btnStartStop->setDefaultAction(actSearch);
  btnStartStop->setToolButtonStyle(Qt::ToolButtonIconOnly);
  btnStartStop->setPopupMode(QToolButton::MenuButtonPopup);
  btnStartStop->setAutoRaise(true);
  opt->addWidget(btnStartStop);
  lay->addWidget(pnlSearchOpt);

  vstSrchRst = new TSrchRstTree(this);
  vstSrchRst->setObjectName(QStringLiteral("vstSrchRst"));
  lay->addWidget(vstSrchRst, 1);
  vstSrchRst->setSelectionMode(QAbstractItemView::SingleSelection);
  vstSrchRst->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // OpenResult expands and collapses groups itself on a double click, so Qt's own toggling stays
  // off.
  vstSrchRst->setExpandsOnDoubleClick(false);
  vstSrchRst->setIconSize(QSize(16, 16));
  // Results and their header read whole; a long one scrolls, as in the knowledge tree.
  vstSrchRst->header()->setStretchLastSection(false);
  vstSrchRst->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  vstSrchRst->header()->setMinimumSectionSize(80);
  vstSrchRst->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(vstSrchRst, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& APos) { qvExcBoundary::RunGuarded([this, APos] { _PopupRstMenu(APos); }); });

  TqvTreeModel& m = vstSrchRst->Model();
  // Each node owns one result record.
  m.OnFreeNode = [&m](TqvNode* ANode) {
    // The node's data slot holds a pointer to the record, hence the pointer to a pointer. It is
    // set to null after disposal, so a second call for the same node finds nothing to free.
    auto** rec = static_cast<TCmdRstRec**>(m.GetNodeData(ANode));
    if (rec && *rec) {
      (*rec)->Dispose();
      *rec = nullptr;
    }
  };
  m.OnGetText = [this](TqvNode* ANode, int AColumn, QString& AText) {
    if (AColumn == 0) AText = _NodeText(ANode);
  };
  // Returning false leaves a role unanswered. The record is read as it stands here; completing it
  // is left to the text callback, so asking for the font or icon does not trigger that work.
  m.OnGetData = [this](TqvNode* ANode, int AColumn, int ARole, QVariant& AValue) {
    if (AColumn != 0) return false;
    auto* rec = *static_cast<TCmdRstRec**>(vstSrchRst->Model().GetNodeData(ANode));
    if (!rec) return false;
    switch (ARole) {
      case Qt::DecorationRole:
        AValue = _NodeImage(ANode);
        return AValue.isValid();
      case Qt::FontRole:
        if (!rec->IsGroupNode()) return false;
        {
          QFont bold = vstSrchRst->font();
          bold.setBold(true);
          AValue = bold;
        }
        return true;
      case Qt::ToolTipRole: {
        QString hint;
        GetNodeHint(vstSrchRst->Model().IndexOf(ANode), hint);
        if (hint.isEmpty()) return false;
        AValue = hint;
        return true;
      }
      default:
        return false;
    }
  };
}

void TSearchFrame::_BuildMenus() {
  // The type menu: a radio group of four items, each with the scope submenu below it.
  ppmSrchCfg = new QMenu(this);
  ppmSrchCfg->setObjectName(QStringLiteral("ppmSrchCfg"));
  smiSrchScope = new QMenu(this);
  smiSrchScope->setObjectName(QStringLiteral("smiSrchScope"));
  auto* types = new QActionGroup(this);
  types->setExclusive(true);
  // All four type items open the same scope menu. Its check marks and visible entries therefore
  // belong to whichever type opened it last, and PrepSrchScopeMenu has to set them each time
  // before it shows.
  auto typeItem = [this, types](const char* AName, int AType, const char* AHisKey) {
    TDynPropsAction* item = qvTB2K::AddNewItem(ppmSrchCfg, QString(), QString(), -1, {}, false, -1);
    item->setObjectName(QString::fromLatin1(AName));
    item->setCheckable(true);
    types->addAction(item);
    item->SetDVV(kSrchType, AType);
    if (AHisKey) item->SetDVV(kSrchCmdHisKN, QString::fromLatin1(AHisKey));
    item->setMenu(smiSrchScope);
    // Qt does not by default trigger an item that opens a submenu when it is clicked; this makes
    // the click choose the type as well.
    qvTB2K::MakeClickableSubmenu(item, ppmSrchCfg);
    connect(item, &QAction::triggered, this,
            [this, item] { qvExcBoundary::RunGuarded([this, item] { SrchTypeItemClick(item); }); });
    return item;
  };
  smiFullText = typeItem("smiFullText", bctFullTextSearch, "TextSCH");
  smiSimilarNode = typeItem("smiSimilarNode", bctSearchSimilarNode, "SimNodeSCH");
  smiSimilarFile = typeItem("smiSimilarFile", bctSearchSimilarFile, "SimFileSCH");
  // Type 20 stands for the whole predefined group within the pane. init_srch replaces it by the
  // type number of the chosen list entry when it builds the command.
  smiPreDef = typeItem("smiPreDef", 20, nullptr);
  smiFullText->setChecked(true);
  connect(smiSrchScope, &QMenu::aboutToShow, this, [this] {
    qvExcBoundary::RunGuarded([this] {
      // The active item is the type whose submenu is opening, which need not be the type in use.
      // When there is none, the menu shows the settings of the current type.
      auto* caller = qobject_cast<TDynPropsAction*>(ppmSrchCfg->activeAction());
      PrepSrchScopeMenu(caller ? caller : CurSrchTypeItem());
    });
  });

  // The scope submenu.
  tbsNodeScope = qvTB2K::AddSepItem(smiSrchScope, qvMls::UIText(STR_SF_NodeScope));
  auto scopeItem = [this](QWidget* AParent, const char* AName, int AScope, bool ASubmenu) {
    // An item that opens a submenu gets no click handler; the scope is chosen by the entries
    // inside it.
    TDynPropsAction* item = qvTB2K::AddNewItem(
        AParent, QString(), QString(), -1, ASubmenu ? TNotifyEvent{} : TNotifyEvent([this](QObject* ASender) {
          qvExcBoundary::RunGuarded(
              [this, ASender] { ScopeItemClick(qobject_cast<TDynPropsAction*>(ASender)); });
        }),
        ASubmenu, -1);
    item->setObjectName(QString::fromLatin1(AName));
    item->setCheckable(true);
    item->SetDVV(kNodeScope, AScope);
    return item;
  };
  smiSpecSubTree = scopeItem(smiSrchScope, "smiSpecSubTree", nsSpecSubTree, true);
  smiSpecDB = scopeItem(smiSrchScope, "smiSpecDB", nsSpecDB, true);
  tbiAllDB = scopeItem(smiSpecDB->menu(), "tbiAllDB", nsSpecDB, false);
  qvTB2K::AddSepItem(smiSpecDB->menu());
  smiSpecFIB = scopeItem(smiSrchScope, "smiSpecFIB", nsSpecFIB, true);
  tbiAllFIB = scopeItem(smiSpecFIB->menu(), "tbiAllFIB", nsSpecFIB, false);
  qvTB2K::AddSepItem(smiSpecFIB->menu());
  tbiAllNodes = scopeItem(smiSrchScope, "tbiAllNodes", nsAllNodes, false);
  connect(smiSpecSubTree->menu(), &QMenu::aboutToShow, this,
          [this] { qvExcBoundary::RunGuarded([this] { PrepSpecSubTreeMenu(); }); });
  connect(smiSpecDB->menu(), &QMenu::aboutToShow, this,
          [this] { qvExcBoundary::RunGuarded([this] { PrepSpecDBMenu(); }); });
  connect(smiSpecFIB->menu(), &QMenu::aboutToShow, this,
          [this] { qvExcBoundary::RunGuarded([this] { PrepSpecFIBMenu(); }); });

  // The start button's menu.
  ppmSearch = new QMenu(this);
  ppmSearch->setObjectName(QStringLiteral("ppmSearch"));
  tbiRebuildTextBase = qvTB2K::AddNewItem(
      ppmSearch, QString(), QString(), -1,
      [this](QObject*) { qvExcBoundary::RunGuarded([this] { _RebuildTextBase(); }); }, false, -1);
  tbiRebuildTextBase->setObjectName(QStringLiteral("tbiRebuildTextBase"));
  tbsSrchInet = qvTB2K::AddSepItem(ppmSearch, qvMls::UIText(STR_SF_SearchInternet));
  tbsSrchInet->setObjectName(QStringLiteral("tbsSrchInet"));
  // The internet entries are prepared at each opening, since they depend on the text that stands
  // in the command box at that moment.
  connect(ppmSearch, &QMenu::aboutToShow, this, [this] {
    qvExcBoundary::RunGuarded([this] {
      if (gNotebaseBM)
        gNotebaseBM->AddSrchInetItem(ppmSearch, cbbSearchCmd->currentText().trimmed(), tbsSrchInet);
    });
  });
  btnStartStop->setMenu(ppmSearch);

  // The result menu.
  ppmSrchRst = new QMenu(this);
  ppmSrchRst->setObjectName(QStringLiteral("ppmSrchRst"));
  auto rstItem = [this](const char* AName, const std::function<void()>& AProc) {
    TDynPropsAction* item = qvTB2K::AddNewItem(
        ppmSrchRst, QString(), QString(), -1, [AProc](QObject*) { qvExcBoundary::RunGuarded(AProc); }, false,
        -1);
    item->setObjectName(QString::fromLatin1(AName));
    return item;
  };
  tbiSrchInDisk = rstItem("tbiSrchInDisk", [this] {
    const TCmdRstRec* rec = RstRec(vstSrchRst->currentIndex(), false);
    qvExc::VerifyBeep(rec != nullptr);
    if (TZorvikForm* form = gZorvikForm()) form->SrchByQuickFile(rec->Title);
  });
  tbiClearResult = rstItem("tbiClearResult", [this] { ClearResult(); });
  tbiFullExpand = rstItem("tbiFullExpand", [this] { FullExpandFocus(); });
  tbiFullCollapse = rstItem("tbiFullCollapse", [this] { FullCollapseFocus(); });
  // The two separators are found again by their object names in _PopupRstMenu, which puts the node
  // and file operations at them. Renaming one here breaks that search.
  qvTB2K::AddSepItem(ppmSrchRst)->setObjectName(QStringLiteral("sepNodeOper"));
  qvTB2K::AddSepItem(ppmSrchRst)->setObjectName(QStringLiteral("sepFileOper"));
}

void TSearchFrame::_InitCfgItem() {
  // The URI carries the caption in its extra part. Scope texts in result headers and in error
  // messages are read from there, so each scope URI stored on an item needs a readable one.
  const QString allNodes = TUniRowId::UriStr(kAllNodesGuid, 0, UIText(STR_AllNodes));
  for (TDynPropsAction* item : {smiFullText, smiSimilarNode, smiSimilarFile, smiPreDef, tbiAllNodes}) {
    item->SetDVV(kNodeScope, static_cast<int>(nsAllNodes));
    item->SetDVV(kSpecNodeUri, allNodes);
  }
  tbiAllDB->SetDVV(kSpecNodeUri, TUniRowId::UriStr(DBID_AllDocbases, 0, UIText(STR_SF_AllDocBase)));
  tbiAllFIB->SetDVV(kSpecNodeUri, TUniRowId::UriStr(DBID_AllDrives, 0, UIText(STR_SF_AllFileInfoBase)));
}

void TSearchFrame::_Localize() {
  smiFullText->setText(TBackCommand::TypeCaption(bctFullTextSearch));
  smiSimilarNode->setText(TBackCommand::TypeCaption(bctSearchSimilarNode));
  smiSimilarFile->setText(TBackCommand::TypeCaption(bctSearchSimilarFile));
  smiPreDef->setText(UIText(STR_SF_PreDefSearch));
  tbsNodeScope->setText(TSH::SimpleText(UIText(STR_SF_NodeScope)));
  smiSpecSubTree->setText(UIText(STR_SF_SpecSubTree));
  smiSpecDB->setText(UIText(STR_SF_SpecDocbase));
  smiSpecFIB->setText(UIText(STR_SF_SpecDrive));
  tbiAllNodes->setText(UIText(STR_AllNodes));
  // The "all" entry is numbered from 0, and PrepSpecDBMenu starts its counter at 1, so the
  // docbases below continue the numbering.
  int counter = 0;
  tbiAllDB->setText(TUtilBM::MakeNumberedTitle(UIText(STR_SF_AllDocBase), &counter));
  counter = 0;
  tbiAllFIB->setText(TUtilBM::MakeNumberedTitle(UIText(STR_SF_AllFileInfoBase), &counter));
  actSearch->setText(UIText(STR_SF_ClickToSearch));
  actSearch->setToolTip(UIText(STR_SF_ClickToSearch));
  actSearch->setStatusTip(UIText(STR_SF_ClickToSearch));
  tbiRebuildTextBase->setText(UIText(STR_SF_RebuildTextBase));
  tbsSrchInet->setText(UIText(STR_SF_SearchInternet));
  tbiSrchInDisk->setText(UIText(STR_QuickFile));
  tbiClearResult->setText(UIText(STR_SF_ClearResult));
  tbiFullExpand->setText(UIText(STR_KT_FullExpand));
  tbiFullCollapse->setText(UIText(STR_KT_FullCollapse));
  vstSrchRst->Model().SetColumnCaption(0, UIText(STR_SF_SearchResult));
}

// ---------------------------------------------------------------------------
// TNavFrame

bool TSearchFrame::GetNodeUri(const QModelIndex& ATreeNode, int& ANodeType, TUniRowId& AUniRowId) {
  // A row with a record answers from it, without completing it first; other rows fall back to the
  // base class.
  const TCmdRstRec* rec = RstRec(ATreeNode, false);
  if (!rec) return TNavFrame::GetNodeUri(ATreeNode, ANodeType, AUniRowId);
  ANodeType = rec->AxNodeType();
  AUniRowId = rec->NodeUri();
  return true;
}

bool TSearchFrame::CloseNoteBase() {
  QList<TDynPropsAction*> read;  // a list never read has nothing to write back
  for (TDynPropsAction* item : {smiFullText, smiSimilarNode, smiSimilarFile})
    if (!item->GetDVV(kSrchCmdList).IsEmpty()) read << item;
  if (read.isEmpty()) return true;
  std::unique_ptr<TMemIniFileEx> ini = TNotebaseBM::AppIniFile();
  // The histories belong to the open notebase's section, so they must be written while that
  // notebase is still the current one. Until this point _AddToHistory has changed nothing but the
  // items' variables.
  const QString section = TNotebaseBM::FullIniSec(kHisSection, QString());
  for (TDynPropsAction* item : read) {
    TNotebaseBM::IniWriteString(ini.get(), section, item->GetDVV(kSrchCmdHisKN).AsString(),
                                item->GetDVV(kSrchCmdList).AsString(), true);
  }
  ini->SafeUpdateFile();
  return true;
}

void TSearchFrame::GenNotifyHandler(quintptr ANotifyCode, qintptr AParam) {
  if (ANotifyCode == kNotifyStartSearch) {
    // The box must take over its edited text before the search is scheduled.
    qvEhLib::SafeUpdateData(cbbSearchCmd);
    NeedReSearch();
    return;
  }
  TNavFrame::GenNotifyHandler(ANotifyCode, AParam);
}

bool TSearchFrame::IsShortCut(QKeyEvent* AMessage) {
  if (TNavFrame::IsShortCut(AMessage)) return true;
  const QKeySequence key(AMessage->keyCombination());
  for (TDynPropsAction* act : FActions) {
    // Actions without a shortcut, with another key or disabled are passed over. True tells the
    // caller that the key has been used.
    if (act->shortcut().isEmpty() || act->shortcut() != key || !act->isEnabled()) continue;
    act->trigger();
    return true;
  }
  return false;
}

void TSearchFrame::FocusNavigator() {
  for (QWidget* w : {static_cast<QWidget*>(cbbSearchCmd), static_cast<QWidget*>(vstSrchRst)}) {
    if (w->isEnabled() && w->focusPolicy() != Qt::NoFocus) {
      w->setFocus(Qt::OtherFocusReason);
      return;
    }
  }
  setFocus(Qt::OtherFocusReason);
}

void TSearchFrame::NeedSyncSuby() {
  // Each call renews the stamp and so restarts the waiting time that IdleHandler measures.
  FSyncSubyFlag = Now();
  qvGenMsg::DeliverMsg(QStringLiteral("Application"), 0, 0, 0, true, 200);
  if (!FIdleTimer.isActive()) FIdleTimer.start();
}

// ---------------------------------------------------------------------------
// The engine

bool TSearchFrame::IsSearching() {
  // The pane's own types: the typed searches, the predefined type and its groupings.
  static constexpr int kPaneTypes[] = {
      bctFullTextSearch,   bctSearchSimilarNode, bctSearchSimilarFile,    20,
      bctSearchByCreation, bctSearchByUpdation,  bctSearchWithAttachment, bctSearchKenbaseAnchor,
      bctGroupByAuthor,    bctGroupBySource,     bctGroupByUserField};
  // The test goes by command type, not by command id: a running command of one of these types
  // counts, whoever dispatched it.
  const int current = TMainBgEngine::CurCmdType();
  return std::find(std::begin(kPaneTypes), std::end(kPaneTypes), current) != std::end(kPaneTypes);
}

bool TSearchFrame::StopSearch() {
  if (IsSearching()) {
    // Only a full-text search is stopped; the other types run on.
    Dispatch(std::make_unique<TBackCommand>(bctStopCommand, QStringLiteral("4"), THandle{}));
  }
  // Asked anew after the stop request. True means that the engine still reports a search at this
  // moment, so a caller that needs it finished has to ask again.
  return IsSearching();
}

bool TSearchFrame::DBIsOpenedBySrchEng(const TGuid& ADBGuid) {
  TMainBgEngine* engine = TMainBgEngine::Instance();
  return engine && engine->PrepareDocbase(ADBGuid, false) != nullptr;
}

// ---------------------------------------------------------------------------
// Search types and scopes

TDynPropsAction* TSearchFrame::SrchTypeItem(int ASrchType) const {
  TDynPropsAction* item = nullptr;
  qvTB2K::FindChildByDynVar(ppmSrchCfg, kSrchType, TVariant(ASrchType), &item);
  return item;
}

TDynPropsAction* TSearchFrame::CurSrchTypeItem() const { return SrchTypeItem(FCurSrchType); }

void TSearchFrame::SrchTypeItemClick(TDynPropsAction* AItem) {
  if (!AItem) return;
  const int type = static_cast<int>(AItem->GetDVV(kSrchType).AsInt64());
  // Checked before the early return below, so that choosing just a new scope for a type also
  // leaves that type marked in the menu.
  AItem->setChecked(true);
  // For the type already in use nothing is reloaded, so the typed text stays. ScopeItemClick
  // relies on this when only the scope has changed.
  if (type == FCurSrchType) return;
  QString prompt;
  switch (type) {
    case bctFullTextSearch:
      prompt = UIText(STR_SF_PromptFullText);
      break;
    case bctSearchSimilarNode:
      prompt = UIText(STR_SF_PromptSimNode);
      break;
    case bctSearchSimilarFile:
      prompt = UIText(STR_SF_PromptSimFile);
      break;
    case 20:
      prompt = UIText(STR_SF_PromptPreDef);
      break;
    default:
      qvExc::RaiseUnhandled(QStringLiteral("smiChgSrchTypeClick"));
  }
  edtSrchType->setText(TSH::SimpleText(AItem->text()));
  edtSrchType->setCursorPosition(0);  // the type's name from its start
  cbbSearchCmd->lineEdit()->setPlaceholderText(prompt);
  cbbSearchCmd->setToolTip(prompt);
  cbbSearchCmd->setStatusTip(EscapedHint(prompt));
  // Must come before FCurSrchType changes, because the old item is looked up by that field. With
  // "budget" typed for full text, a switch to similar files stores "budget" on the full-text item,
  // and switching back shows it again.
  if (TDynPropsAction* old = CurSrchTypeItem()) old->SetDVV(kPriorSrchCmd, cbbSearchCmd->currentText());
  _PrepCmdList(AItem);
  FCurSrchType = static_cast<std::uint8_t>(type);
  // Filling the list keeps the text that is shown, which is still the old type's; the next line
  // then replaces it by the new type's own last text.
  _ApplyCmdList(AItem);
  cbbSearchCmd->setEditText(AItem->GetDVV(kPriorSrchCmd).AsString());
}

void TSearchFrame::_PrepCmdList(TDynPropsAction* AItem) {
  // A loaded list is not read again. A type with an empty history does read the ini at each
  // switch, since empty and unread look the same.
  if (!AItem->GetDVV(kSrchCmdList).IsEmpty()) return;
  if (AItem == smiPreDef) {
    // Texts and keys are built in the same loop so that entry i of one belongs to entry i of the
    // other.
    QStringList texts, keys;
    for (int type : kPreDefTypes) {
      texts << TBackCommand::TypeCaption(type);
      keys << QString::number(type);
    }
    AItem->SetDVV(kSrchCmdList, texts.join(u'\n'));
    AItem->SetDVV(kSrchCmdKeys, keys.join(u'\n'));
    return;
  }
  // The history lies in the application ini, under the open notebase's own section.
  if (!gNotebaseBM || !gNotebaseBM->Docbase()) return;
  const QString text = TNotebaseBM::IniReadString(nullptr, TNotebaseBM::FullIniSec(kHisSection, QString()),
                                                  AItem->GetDVV(kSrchCmdHisKN).AsString(), true);
  QStringList lines = SplitLines(text);
  while (lines.size() > kMaxCmdHistory) lines.removeLast();
  AItem->SetDVV(kSrchCmdList, lines.join(u'\n'));
}

void TSearchFrame::_ApplyCmdList(TDynPropsAction* AItem) {
  // Kept and put back at the end, since replacing the items may change what the edit field shows.
  const QString shown = cbbSearchCmd->currentText();
  TDBComboBoxEhHelper box(*cbbSearchCmd);
  box.ClearPairs();
  const QStringList texts = SplitLines(AItem->GetDVV(kSrchCmdList).AsString());
  const QStringList keys = SplitLines(AItem->GetDVV(kSrchCmdKeys).AsString());
  // With keys, each entry is stored as a text and key pair, from which init_srch reads the command
  // type. Without keys the entries are plain history lines, and the box must be told that its list
  // was replaced.
  if (!keys.isEmpty()) {
    for (int i = 0; i < texts.size() && i < keys.size(); ++i) box.AddPair(texts[i], keys[i]);
  } else {
    cbbSearchCmd->Items = texts;
    cbbSearchCmd->MapListsChanged();
  }
  cbbSearchCmd->setEditText(shown);
}

QStringList TSearchFrame::CmdHistory(int ASrchType) const {
  TDynPropsAction* item = SrchTypeItem(ASrchType);
  return item ? SplitLines(item->GetDVV(kSrchCmdList).AsString()) : QStringList();
}

void TSearchFrame::_AddToHistory(const QString& ACmdLine) {
  TDynPropsAction* item = CurSrchTypeItem();
  // Predefined searches are left out: their list is fixed and holds no typed commands.
  if (!item || item == smiPreDef || ACmdLine.isEmpty()) return;
  QStringList list = SplitLines(item->GetDVV(kSrchCmdList).AsString());
  QString entry = ACmdLine;
  // An entry equal to the command, letter case aside, moves to the front instead of being added
  // twice: the list "alpha", "Beta" and the command "beta" give "Beta", "alpha".
  for (int i = 0; i < list.size(); ++i) {
    if (list[i].compare(ACmdLine, Qt::CaseInsensitive) == 0) {
      entry = list.takeAt(i);  // the stored spelling stays
      break;
    }
  }
  list.prepend(entry);
  while (list.size() > kMaxCmdHistory) list.removeLast();
  item->SetDVV(kSrchCmdList, list.join(u'\n'));
  _ApplyCmdList(item);
}

void TSearchFrame::PrepSrchScopeMenu(TDynPropsAction* ACaller) {
  if (!ACaller) return;
  // Remembers for which type the shared menu is open; ScopeItemClick stores the chosen scope on
  // that item.
  FScopeCaller = ACaller;
  const TVariant scope = ACaller->GetDVV(kNodeScope);
  const TVariant uri = ACaller->GetDVV(kSpecNodeUri);
  for (TDynPropsAction* item : {smiSpecSubTree, smiSpecDB, smiSpecFIB, tbiAllNodes}) {
    const bool on = item->GetDVV(kNodeScope).AsInt64() == scope.AsInt64();
    item->setChecked(on);
    // The matching scope item takes over the type's URI, so that its submenu can mark the entry
    // that is in use. The other items keep whatever URI an earlier opening left on them.
    if (on) item->SetDVV(kSpecNodeUri, uri);
  }
  // The drive scope is offered for the full-text type alone.
  smiSpecFIB->setVisible(ACaller == smiFullText);
}

namespace {

/// Removes the items of AMenu from AKeep on (they were built by an earlier popup).
void TrimMenu(QMenu* AMenu, int AKeep) {
  // Works on a copy of the action list, because removing items changes the menu's own list.
  // Deletion is left to the event loop, so an item whose handler is still running is not destroyed
  // under it.
  const QList<QAction*> items = AMenu->actions();
  for (int i = AKeep; i < items.size(); ++i) {
    AMenu->removeAction(items[i]);
    items[i]->deleteLater();
  }
}

}  // namespace

/// Adds a scope entry of ANodeScope for AUri to the submenu of AParent; checked when
/// it is the submenu's own scope.
static TDynPropsAction* AddScopeEntry(TSearchFrame* AFrame, TDynPropsAction* AParent, const QString& ACaption,
                                      int ANodeScope, const TUniRowId& AUri) {
  TDynPropsAction* item = qvTB2K::AddNewItem(
      AParent->menu(), ACaption, QString(), -1,
      [AFrame](QObject* ASender) {
        qvExcBoundary::RunGuarded(
            [AFrame, ASender] { AFrame->ScopeItemClick(qobject_cast<TDynPropsAction*>(ASender)); });
      },
      false, -1);
  item->setCheckable(true);
  item->SetDVV(kNodeScope, ANodeScope);
  item->SetDVV(kSpecNodeUri, AUri.ToString(true));
  const TUniRowId own(AParent->GetDVV(kSpecNodeUri).AsString());
  // Both conditions are needed: the parent's URI may be left over from an earlier opening for
  // another type, and only a checked parent holds the current one.
  item->setChecked(AParent->isChecked() && own.Equals(AUri, false));
  return item;
}

void TSearchFrame::PrepSpecSubTreeMenu() {
  QMenu* menu = smiSpecSubTree->menu();
  TrimMenu(menu, 0);
  qvTB2K::AddSepItem(menu, UIText(STR_SF_FocusedNode));
  // Stays empty when there is no tree or no current subtree; then no history entry is skipped
  // below on its account.
  TUniRowId focused;
  if (TKenTreeFrame* tree = KenTree()) {
    if (TKenNodeRec* rec = tree->GetCurSubTree()) {
      focused = rec->UniRID(rec->FTitle);
      AddScopeEntry(this, smiSpecSubTree, TUtilBM::MakeNumberedTitle(rec->FTitle), nsSpecSubTree, focused);
    }
  }
  qvTB2K::AddSepItem(menu, UIText(STR_SF_History));
  int counter = 0;
  for (const TUniRowId& uid : FSpecSTHis) {
    // The focused node already stands at the top of the menu, so its history entry is left out.
    if (uid.Equals(focused, false)) continue;
    AddScopeEntry(this, smiSpecSubTree, TUtilBM::MakeNumberedTitle(uid.Extra, &counter), nsSpecSubTree, uid);
  }
}

void TSearchFrame::PrepSpecDBMenu() {
  // Keeps the first two items, the "all" entry and the separator made in _BuildMenus, and removes
  // the rest. The number has to grow if another fixed item is added there; the drive menu follows
  // the same rule.
  TrimMenu(smiSpecDB->menu(), 2);
  TSqlDatabase* db = gsvc.MainDB();
  qvExc::Verify(db != nullptr, QStringLiteral("FMainDB is nil!"));
  int counter = 1;
  for (TSQLRower r : db->GetRowSet(tlUtilBM::SqlRepoF(QStringLiteral("SQL_DBList"), {TUtilBM::CompId()}))) {
    const int type = static_cast<int>(r.FVI(3));
    // Databases of types 1 and 4 are offered. One of type 4 also needs a host node that is neither
    // 0 nor deleted.
    if (type != 1 && type != 4) continue;
    if (type == 4) {
      const std::int64_t host = r.FVI(4);
      if (host == 0 || (gNotebaseBM && gNotebaseBM->IsDeletedNode(host))) continue;
    }
    const QString name = r.FVS(2);
    const TUniRowId uid = TUniRowId::ValueOf(TGuidStr(r.FVS(1)), 0, name);
    AddScopeEntry(this, smiSpecDB, TUtilBM::MakeNumberedTitle(name, &counter), nsSpecDB, uid);
  }
}

void TSearchFrame::PrepSpecFIBMenu() {
  TrimMenu(smiSpecFIB->menu(), 2);
  TSqlDatabase* db = gsvc.MainDB();
  qvExc::Verify(db != nullptr, QStringLiteral("FMainDB is nil!"));
  for (TSQLRower r : db->GetRowSet(
           QStringLiteral(
               "select FC_DRVLET, FG_DBGUID from VW_DATABASE where FG_MACHGUID = ? order by FC_DRVLET"),
           {}, {TUtilBM::CompGuidStr()})) {
    const QString letter = r.FVS(0).left(1).toUpper();
    // The user reads a volume by its mount path (from the list a background read gave).
    QString caption = Format(UIText(STR_SF_DriveCap), {letter});
    QString text = u'&' + letter + QStringLiteral("  ") + caption;
    for (const TVolumeInfo& v : qvVolume::CachedVolumes()) {
      if (letter.isEmpty() || v.Letter.toUpper() != letter[0]) continue;
      caption = v.MountPath;
      // Qt reads a single "&" in a menu text as the mark of a shortcut letter, so it is doubled: a
      // volume mounted at /mnt/R&D gets the text "/mnt/R&&D" and is shown correctly. The URI below
      // takes the caption without doubling, since the result header prints it as plain text.
      text = QString(caption).replace(u'&', QStringLiteral("&&"));
    }
    const TUniRowId uid = TUniRowId::ValueOf(TGuidStr(r.FVS(1)), 0, caption);
    AddScopeEntry(this, smiSpecFIB, text, nsSpecFIB, uid);
  }
}

void TSearchFrame::ScopeItemClick(TDynPropsAction* AItem) {
  if (!AItem) return;
  // The scope goes to the type whose menu was opened, which then also becomes the current type. No
  // search is started here.
  TDynPropsAction* caller = FScopeCaller ? FScopeCaller.data() : CurSrchTypeItem();
  if (!caller) return;
  caller->SetDVV(kNodeScope, AItem->GetDVV(kNodeScope));
  caller->SetDVV(kSpecNodeUri, AItem->GetDVV(kSpecNodeUri));
  SrchTypeItemClick(caller);
}

// ---------------------------------------------------------------------------
// Starting a search

void TSearchFrame::NeedReSearch() {
  // Requests that follow each other within the delay merge: Enter and the closing list may both
  // call this, and each call merely moves the stamp on.
  FNeedReSearch = Now();
  qvGenMsg::DeliverMsg(QStringLiteral("Application"), 0, 0, 0, true, 200);
  if (!FIdleTimer.isActive()) FIdleTimer.start();
}

bool TSearchFrame::IdleHandler(std::int64_t ANow) {
  // One pass performs at most one action, and a due search goes before the editor synchronisation
  // and the deletions.
  if (TCU::NeedToDo(FNeedReSearch, kReSearchDelayMS, ANow)) {
    _DispBackCmd();
    return true;
  }
  TZorvikForm* form = gZorvikForm();
  // The editor follows this pane only while it is the main form's current navigator. Otherwise the
  // time test is not even reached, the stamp stays, and the synchronisation happens when the pane
  // is current again; until then the timer keeps running.
  if (form && FSyncSubyFlag != 0 && form->CurNavFrame() == this && TCU::NeedToDo(FSyncSubyFlag, 100, ANow)) {
    _PostSyncMsg();
    return true;
  }
  if (FToDelNodes.isEmpty()) return false;
  // The queue is taken out before deleting, so rows that are queued meanwhile by a repaint wait
  // for the next pass instead of changing the list being walked. Persistent indexes follow rows
  // that shift, and one whose node has already gone with its parent turns invalid and is skipped.
  const QList<QPersistentModelIndex> nodes = std::exchange(FToDelNodes, {});
  TqvTreeModel& m = vstSrchRst->Model();
  for (const QPersistentModelIndex& node : nodes) {
    if (node.isValid()) m.DeleteNode(m.NodeOf(node));
  }
  return true;
}

void TSearchFrame::_CheckSrchCmd() {
  const QString text = cbbSearchCmd->currentText().trimmed();
  qvEhLib::VerifyInput(cbbSearchCmd, !text.isEmpty());
  // Full-text and predefined commands need no more than a non-empty text here; the checks below
  // concern the two similarity searches.
  if (FCurSrchType != bctSearchSimilarNode && FCurSrchType != bctSearchSimilarFile) return;
  QStringList parts;
  bool includeOnly = true;
  // Splits the command into its terms. A similarity search accepts include terms only, so a single
  // term of another kind refuses the whole command.
  qvTextDig::ParseSearchCommand(text, true, [&](int AKind, const QString& ATerm) {
    if (AKind != qvTextDig::tkInclude) includeOnly = false;
    parts << ATerm.trimmed();
  });
  qvExc::Verify(includeOnly, UIText(STR_SF_IncludeOnly));
  if (FCurSrchType == bctSearchSimilarFile && parts.size() > 1 && !parts[1].isEmpty()) {
    // For similar files the second term is a size: a number, optionally followed by B, K or M, at
    // least two characters long. "12K" passes as the number 12 with the unit K, "250" is read as a
    // number as a whole, and "12X" is refused for its unit.
    const QString size = parts[1];
    qvExc::Verify(size.size() > 1, UIText(STR_SF_ValidFileSize));
    const QChar unit = size.back().toUpper();
    qvExc::Verify(unit.isDigit() || unit == u'B' || unit == u'K' || unit == u'M',
                  UIText(STR_SF_FileSizeUnit));
    bool ok = false;
    (unit.isDigit() ? size : size.chopped(1)).toDouble(&ok);
    qvExc::Verify(ok, UIText(STR_SF_ValidFileSize));
  }
  bool anyPart = false;
  // Refuses a command whose terms are all blank, which the test for empty text above lets through.
  for (const QString& p : parts) anyPart = anyPart || !p.isEmpty();
  qvExc::Verify(anyPart, UIText(STR_SF_NonEmptyPart));
}

std::unique_ptr<TBackCommand> TSearchFrame::init_srch() {
  auto cmd = std::make_unique<TBackCommand>(bctUnknown, QString(), THandle{});
  if (FCurSrchType == 20) {
    // The chosen predefined search: the key of the list entry the text names.
    const int i = cbbSearchCmd->findText(cbbSearchCmd->currentText().trimmed(), Qt::MatchFixedString);
    // The text has to name an entry of the list, letter case aside, and that entry must have a
    // key. The command line stays empty, as the type alone defines a predefined search.
    qvEhLib::VerifyInput(cbbSearchCmd, i >= 0 && i < cbbSearchCmd->KeyItems.size());
    cmd->CmdType = static_cast<TBackCmdType>(cbbSearchCmd->KeyItems[i].toInt());
  } else {
    cmd->CmdType = static_cast<TBackCmdType>(FCurSrchType);
    cmd->CmdLine = cbbSearchCmd->currentText().trimmed();
  }
  TDynPropsAction* item = CurSrchTypeItem();
  const int scope = static_cast<int>(item->GetDVV(kNodeScope).AsInt64());
  const TUniRowId uid(item->GetDVV(kSpecNodeUri).AsString());
  switch (scope) {
    case nsSpecSubTree: {
      // The subtree was chosen earlier and may have been deleted or moved to the recycle bin
      // since. It is looked up again at each search, and the error names it by the title kept in
      // its URI.
      TKenTreeFrame* tree = KenTree();
      QModelIndex node;
      const bool found =
          tree && tree->FindKenNode(uid, true, node) && node.isValid() && !tree->IsInRecyBin(node, false);
      if (!found) throw EqvException(Format(UIText(STR_SF_SubTreeGone), {uid.Extra}));
      const TKenNodeRec* rec = tree->KenNode(node);
      // The computer node and a drive's anchor node stand for file-information bases, not for
      // ordinary subtrees. Their scope is translated to all drives or to the one base named in the
      // anchor's record, and they do not enter the subtree history.
      if (rec->NodeType() == ntThisComputer) {
        cmd->NodeScope = nsSpecFIB;
        cmd->SpecNode = TUniRowId::ValueOf(DBID_AllDrives, 0);
      } else if (rec->NodeType() == ntFibAnch) {
        cmd->NodeScope = nsSpecFIB;
        const QString origBase = rec->LoadFV(QStringLiteral("FG_ORIGBASE"), true).AsString();
        cmd->SpecNode = TUniRowId::ValueOf(TGuidStr(origBase), 0);
      } else {
        cmd->NodeScope = nsSpecSubTree;
        cmd->SpecNode = uid;
        // Moves the subtree to the front of the history. An equal entry is removed first, so each
        // subtree stands there once and the search for it can stop at the first hit.
        for (int i = 0; i < FSpecSTHis.size(); ++i) {
          if (TUniRowId::Compare(&FSpecSTHis[i], &uid) == 0) {
            FSpecSTHis.removeAt(i);
            break;
          }
        }
        FSpecSTHis.prepend(uid);
        while (FSpecSTHis.size() > kMaxSpecSTHis) FSpecSTHis.removeLast();
      }
      break;
    }
    case nsSpecDB:
    case nsSpecFIB:
      cmd->NodeScope = static_cast<TNodeScope>(scope);
      cmd->SpecNode = uid;
      break;
    default:
      cmd->NodeScope = nsAllNodes;
      cmd->SpecNode = TUniRowId();
  }
  return cmd;
}

void TSearchFrame::_DispBackCmd() {
  // Input checks come first and leave by exception, so a refused command changes neither the
  // history nor the stored headers.
  _CheckSrchCmd();
  std::unique_ptr<TBackCommand> cmd = init_srch();
  cmd->RstRcvHandle = Handle();
  // Has to happen before the command is moved into Dispatch, after which cmd is empty.
  if (FCurSrchType != 20) _AddToHistory(cmd->CmdLine);
  // Taken at dispatch time, because the user may change the type, text or scope before the search
  // begins. The header waits under the command id until the begin stage fetches it.
  const QString header = GetRstHeaderCap();
  const std::uint32_t id = Dispatch(std::move(cmd));
  if (id != 0) FRstHeaderCaps[id] = header;
}

// ---------------------------------------------------------------------------
// Result headers

QString TSearchFrame::GetRstHeaderCap() {
  TDynPropsAction* item = CurSrchTypeItem();
  if (!item) return UIText(STR_SF_SearchResult);
  const int scope = static_cast<int>(item->GetDVV(kNodeScope).AsInt64());
  const QString scopeText = scope == nsAllNodes ? TSH::SimpleText(tbiAllNodes->text())
                                                : TUniRowId(item->GetDVV(kSpecNodeUri).AsString()).Extra;
  // For type T, text "tax" and scope S, with "in" as the linking word, this gives "T: [ tax ]  in
  // [ S ]", with two spaces before the word.
  return TSH::SimpleText(item->text()) + QStringLiteral(": [ ") + cbbSearchCmd->currentText() +
         QStringLiteral(" ] ") + u' ' + UIText(STR_SF_In) + QStringLiteral(" [ ") + scopeText +
         QStringLiteral(" ]");
}

QString TSearchFrame::AxRstHeaderCap(std::uint32_t ACmdId, bool AGet) {
  // Two modes: without AGet the present header is stored for the command; with it the stored
  // header is taken out, so it can be fetched once, and set as the tree's caption. An unknown id
  // gives an empty caption.
  if (!AGet) {
    FRstHeaderCaps[ACmdId] = GetRstHeaderCap();
    return FRstHeaderCaps[ACmdId];
  }
  QString text;
  if (auto it = FRstHeaderCaps.find(ACmdId); it != FRstHeaderCaps.end()) {
    text = it->second;
    FRstHeaderCaps.erase(it);
  }
  vstSrchRst->Model().SetColumnCaption(0, text);
  vstSrchRst->Model().SetColumnHint(0, text);
  return text;
}

// ---------------------------------------------------------------------------
// Results

TCmdRstRec* TSearchFrame::RstRec(const QModelIndex& ANode, bool AComplete) const {
  // Null for an invalid index, for the root and for a node without a record, so callers need one
  // test. With AComplete the record's missing details are fetched through TUtilBM; without that
  // object the record comes back as it is.
  if (!ANode.isValid()) return nullptr;
  TqvTreeModel& m = vstSrchRst->Model();
  TqvNode* node = m.NodeOf(ANode);
  if (m.IsRoot(node) || !*static_cast<TCmdRstRec**>(m.GetNodeData(node))) return nullptr;
  if (AComplete && TUtilBM::Instance()) return TUtilBM::Instance()->GetSrchRstFrNode(&m, node, true);
  return *static_cast<TCmdRstRec**>(m.GetNodeData(node));
}

QString TSearchFrame::_NodeText(TqvNode* ANode) {
  const QModelIndex node = vstSrchRst->Model().IndexOf(ANode);
  // Records are completed when their text is asked for, so the cost falls on rows that are really
  // shown.
  TCmdRstRec* rec = RstRec(node, true);
  if (!rec) return {};
  if (!rec->IsComplSucc()) {
    // A result that cannot be completed (a file gone meanwhile) goes at the next idle pass.
    if (!FToDelNodes.contains(QPersistentModelIndex(node))) {
      // Queued instead of deleted, because this runs while the view is asking the model for data,
      // and removing a node then would change the model under it. The test above keeps a row from
      // being queued at each repaint.
      FToDelNodes << QPersistentModelIndex(node);
      if (!FIdleTimer.isActive()) FIdleTimer.start();
    }
    return {};
  }
  // A group shows its number of children: "Notes" with three results reads "Notes(3)". That is why
  // adding a child must also invalidate its parent.
  if (rec->IsGroupNode())
    return rec->Title + Format(QStringLiteral("(%d)"), {vstSrchRst->Model().ChildCount(ANode)});
  return rec->Title;
}

QVariant TSearchFrame::_NodeImage(TqvNode* ANode) {
  TCmdRstRec* rec = *static_cast<TCmdRstRec**>(vstSrchRst->Model().GetNodeData(ANode));
  if (!rec || !gNotebaseBM) return {};
  if (TKenNodeTypeHelper::IsFileEntry(static_cast<TKenNodeType>(rec->AxNodeType()))) {
    // An index of -1 means that the icon has not been looked up; the result is kept on the record.
    // For file entries it counts in the system icon list, for other nodes in the notebase's own
    // list, so the two must not be mixed.
    if (rec->IconIndex == -1)
      rec->IconIndex = gNotebaseBM->GetFileIconIndex(rec->FullPath(), rec->IsFolder());
    const QList<QPixmap>& icons = gNotebaseBM->SysIcons().Images();
    if (rec->IconIndex >= 0 && rec->IconIndex < icons.size()) return QIcon(icons[rec->IconIndex]);
    return {};
  }
  const QList<QPixmap>& icons = gNotebaseBM->NodeIcons();
  if (rec->IconIndex >= 0 && rec->IconIndex < icons.size()) return QIcon(icons[rec->IconIndex]);
  return {};
}

void TSearchFrame::ClearResult() {
  FToDelNodes.clear();
  vstSrchRst->Model().Clear();
}

void TSearchFrame::_PrepareSearchResultRoot(int AType) {
  vstSrchRst->BeginUpdate();
  // Ends the update in a destructor, so the tree is released even when building the groups raises
  // an exception.
  struct TEnd {
    TqvTreeView* Tree;
    ~TEnd() { Tree->EndUpdate(); }
  } end{vstSrchRst};
  ClearResult();
  // The type of the search whose results are shown. It may differ from FCurSrchType, which the
  // user can change while results are still arriving.
  FRstSrchType = AType;
  QStringList groups;
  if (AType == bctSearchByCreation || AType == bctSearchByUpdation) {
    groups = {UIText(STR_SF_LastWeek), UIText(STR_SF_LastMonth), UIText(STR_SF_LastYear),
              UIText(STR_SF_MoreThanYear)};
  } else if (AType == bctSearchSimilarNode || AType == bctSearchSimilarFile) {
    groups = {QStringLiteral(">90%"), QStringLiteral(">70%"), QStringLiteral(">50%"), QStringLiteral(">30%")};
  }
  // These groups are made in advance so that they stand in a fixed order, whichever result comes
  // first. Caption and key are the same text, so a result finds its group only if its group path
  // uses exactly that text.
  for (const QString& g : groups) _AddGroupNode({}, AType, ntFieldValue, g, g, 0);
  NeedSyncSuby();
}

QModelIndex TSearchFrame::_AddGroupNode(const QModelIndex& AParent, int AType, int ANodeType,
                                        const QString& ATitle, const QString& AKey, int ALevel) {
  auto rec = TCmdRstRec::New(ANodeType, ATitle,
                             TKenNodeTypeHelper::DefaultIconIndex(static_cast<TKenNodeType>(ANodeType)));
  // Search type, key and level together form the group's identity, by which _GetSrchRstPrtNode
  // finds it again. The title is for display alone.
  rec->SetXPart(TCmdRstRec::xpNodeUri, TCmdRstRec::GroupNodeUri(AType, AKey, ALevel).ToString(true));
  TqvTreeModel& m = vstSrchRst->Model();
  TqvNode* parent = m.NodeOf(AParent);
  // The record is put into the detached node before it is attached; once attached, the view may
  // ask for its text at once and needs the record then.
  TqvNode* node = m.NewDetached(parent);
  *static_cast<TCmdRstRec**>(m.GetNodeData(node)) = rec.release();
  m.AttachChildren(parent, {node});
  if (!m.IsRoot(parent)) m.InvalidateNode(parent);  // the child count in its text
  return m.IndexOf(node);
}

QModelIndex TSearchFrame::_GetSrchRstPrtNode(const TCmdRstRec& ARec) {
  const int type = FRstSrchType;
  const QString path = ARec.GetXPart(TCmdRstRec::xpGroup);
  if (path.isEmpty()) return {};
  // The group path lists one key per level, divided by character 29. The first loop follows the
  // groups that exist, the second creates the rest from there: for keys A and B with A present, k
  // stops at 1 and only B is added, below A.
  const QStringList levels = path.split(QChar(29));
  TqvTreeModel& m = vstSrchRst->Model();
  QModelIndex cur;
  int k = 0;
  for (; k < levels.size(); ++k) {
    const TUniRowId want = TCmdRstRec::GroupNodeUri(type, levels[k], k);
    QModelIndex found;
    for (int r = 0; r < m.rowCount(cur); ++r) {
      const QModelIndex child = m.index(r, 0, cur);
      const TCmdRstRec* rec = RstRec(child, false);
      if (rec && rec->IsGroupNode() && rec->NodeUri().Equals(want, true)) {
        found = child;
        break;
      }
    }
    if (!found.isValid()) break;
    cur = found;
  }
  for (; k < levels.size(); ++k) {
    if (type == bctGroupByUserField && k == 1) {
      // Every user field of the result's docbase becomes a group at once; the docbase is
      // the one registered under the result's GUID, whatever else the result names.
      QModelIndex take;
      const TShellModules& mods = tlShellModules::Modules();
      TDocbaseBM* db = mods.PrepDocbase ? mods.PrepDocbase(ARec.NodeUri().DBID, false) : nullptr;
      if (db && db->Docbase()) {
        // The fields are created in their configured order, not in the order in which results
        // arrive. A field without a title shows its field name, and that name is also the key.
        for (TSQLRower r :
             db->Docbase()->GetRowSet(QStringLiteral("select ifnull(FC_TITLE,FC_FLDNAME),FC_FLDNAME  from "
                                                     "TB_UFCFG order by FF_SIBORD,FN_UFCID"))) {
          const QString field = r.FVS(1);
          const QModelIndex node = _AddGroupNode(cur, type, ntUserField, r.FVS(0), field, k);
          if (field == levels[k]) take = node;
        }
      }
      cur = take;
      continue;
    }
    QString title = levels[k];
    int nodeType = ntFieldValue;
    // A key may be the GUID of a registered database; then its name becomes the title and its type
    // picks the icon. Otherwise the key itself is shown. The group's identity stays the key in
    // both cases.
    if (TSqlDatabase* nb = gsvc.MainDB()) {
      for (TSQLRower r : nb->GetRowSet(
               QStringLiteral("select FG_DBGUID, FC_DBNAME, FN_DBTYPE from VW_DATABASE where FG_DBGUID = ?"),
               {}, {levels[k]})) {
        title = r.FVS(1);
        nodeType = r.FVI(2) == 17 ? ntFibGroup : ntKbGroup;
        break;
      }
    }
    cur = _AddGroupNode(cur, type, nodeType, title, levels[k], k);
  }
  return cur;
}

void TSearchFrame::AddSrchRst(std::unique_ptr<TCmdRstRec> ARec) {
  // The parent is found from the record's group part before ClearGarbage works on the record, so
  // keep this order. A result without a group path goes directly below the root.
  const QModelIndex parentIdx = _GetSrchRstPrtNode(*ARec);
  ARec->ClearGarbage();
  TqvTreeModel& m = vstSrchRst->Model();
  TqvNode* parent = m.NodeOf(parentIdx);
  TqvNode* node = m.NewDetached(parent);
  *static_cast<TCmdRstRec**>(m.GetNodeData(node)) = ARec.release();
  m.AttachChildren(parent, {node});
  if (!m.IsRoot(parent)) m.InvalidateNode(parent);  // the child count in its text
}

void TSearchFrame::OpenResult(const QModelIndex& ANode) {
  TCmdRstRec* rec = RstRec(ANode, false);
  // A row that was not completed successfully is ignored here; _NodeText has it removed.
  if (!rec || !rec->IsComplSucc()) return;
  const auto type = static_cast<TKenNodeType>(rec->AxNodeType());
  TUtilBM* util = TUtilBM::Instance();
  // The kind of the record decides: files and folders open with their program, tree nodes through
  // the node operation, and a group just toggles its expansion. Another kind raises the unhandled
  // case.
  if (TKenNodeTypeHelper::IsFileEntry(type)) {
    if (util) util->ExecBasicFileOper(bfoOpen, rec->FullPath(), rec->IsFolder(), Handle(), {});
  } else if (TKenNodeTypeHelper::IsKenTreeType(type)) {
    TUniRowId uid = rec->NodeUri();
    uid.Extra = TUtilBM::BasicNodeExtra(rec->Title, type);
    if (util) util->ExecBasicNodeOper(bnoOpen, uid);
  } else if (rec->IsGroupNode()) {
    vstSrchRst->setExpanded(ANode.siblingAtColumn(0), !vstSrchRst->isExpanded(ANode.siblingAtColumn(0)));
  } else {
    qvExc::RaiseUnhandled(QStringLiteral("NodeType = %s"), {TKenNodeTypeHelper::Caption(type)});
  }
}

void TSearchFrame::UpdateRstMenu() {
  const TCmdRstRec* rec = RstRec(vstSrchRst->currentIndex(), false);
  tbiSrchInDisk->setEnabled(rec && !rec->IsGroupNode() && rec->AxNodeType() != ntUnknown);
  // Clearing is off during a search, since the results still arriving would fill the tree again.
  tbiClearResult->setEnabled(vstSrchRst->Model().rowCount() > 0 && !IsSearching());
  tbiFullExpand->setEnabled(FocusCanExpand());
  tbiFullCollapse->setEnabled(FocusCanCollapse());
}

void TSearchFrame::_PopupRstMenu(const QPoint& APos) {
  const QModelIndex node = vstSrchRst->currentIndex();
  if (!node.isValid()) return;
  UpdateRstMenu();
  // At most one of the node URI and the file path is filled, depending on the row. Both helpers
  // below are still called at each opening, because the menu object is reused from one row to the
  // next.
  TUniRowId uid;
  QString path;
  bool isFolder = false;
  if (const TCmdRstRec* rec = RstRec(node, false); rec && rec->IsComplSucc()) {
    const auto type = static_cast<TKenNodeType>(rec->AxNodeType());
    if (TKenNodeTypeHelper::IsFileEntry(type)) {
      path = rec->FullPath();
      isFolder = rec->IsFolder();
    } else if (TKenNodeTypeHelper::IsKenTreeType(type)) {
      uid = rec->NodeUri();
      uid.Extra = TUtilBM::BasicNodeExtra(rec->Title, type);
    }
  }
  if (TUtilBM* util = TUtilBM::Instance()) {
    QAction* nodeSep = nullptr;
    QAction* fileSep = nullptr;
    for (QAction* a : ppmSrchRst->actions()) {
      if (a->objectName() == QStringLiteral("sepNodeOper")) nodeSep = a;
      if (a->objectName() == QStringLiteral("sepFileOper")) fileSep = a;
    }
    util->AddBasicNodeOperItem(ppmSrchRst, nodeSep, uid, false);
    util->AddBasicFileOperItem(ppmSrchRst, fileSep, path, isFolder, Handle(), {});
  }
  ppmSrchRst->popup(vstSrchRst->viewport()->mapToGlobal(APos));
}

void TSearchFrame::_RebuildTextBase() {
  if (!qvExc::ConfirmYN(UIText(STR_SF_ConfirmRebuild))) return;
  Dispatch(std::make_unique<TBackCommand>(bctResetSyncedHostMAV, QString(), Handle()));
  TCU::Delay(100, true);
  Dispatch(std::make_unique<TBackCommand>(bctResetSyncedCmntMAV, QString(), Handle()));
}

void TSearchFrame::_PostSyncMsg() {
  // Cleared first, so the request counts as done even when no editor is registered.
  FSyncSubyFlag = 0;
  const QString editor = QStringLiteral("KenNodeEditor");
  QPointer<QObject> target;
  if (!qvGenMsg::FindMsgTarget(editor, target)) return;
  // These defaults are sent when no completed row has the focus: the editor then receives an empty
  // URI and title.
  int type = ntDocRvf;
  QString uri, title;
  if (TCmdRstRec* rec = RstRec(vstSrchRst->currentIndex(), true); rec && rec->IsComplSucc()) {
    type = rec->AxNodeType();
    TUniRowId uid = rec->NodeUri();
    uid.Extra = rec->FullPath();
    uri = uid.ToSmpStr();
    title = rec->Title;
  }
  TGenMessage::DonateGenMsg(editor, AM_SyncSubyObject,
                            {QStringLiteral("NodeType"), QStringLiteral("UniRID"), QStringLiteral("Title")},
                            {type, uri, title}, true);
}

// ---------------------------------------------------------------------------
// Message handlers

void TSearchFrame::ProcAM_SetSrchCfg(TMessage& AMsg) {
  const TGenMessage gm = TGenMessage::From(AMsg);
  const std::int64_t type = gm.PVI(kSrchType);
  TDynPropsAction* item = SrchTypeItem(static_cast<int>(type));
  // An unknown type is reported before anything in the pane has changed.
  qvExc::Verify(item != nullptr, UIText(STR_SF_FindItemFail), {kSrchType, type});
  SrchTypeItemClick(item);
  // Has to follow the type change, which puts the type's previous command into the box. The search
  // itself is not started here.
  cbbSearchCmd->setEditText(gm.PVS(QStringLiteral("SrchCmd")));
}

void TSearchFrame::ProcAM_CmdProgress(TMessage& AMsg) {
  const std::shared_ptr<TCmdProgress> prog = TCmdProgress::FromMsg(AMsg);
  if (!prog) return;
  const QString id = QString::number(prog->CmdId);
  // Reports of other commands are dropped. A begin report passes with any id, since it is what
  // makes its command the current one.
  if (!FLastSrchCmdId.isEmpty() && prog->Stage != csTotalBegin && id != FLastSrchCmdId) return;
  switch (prog->Stage) {
    case csTotalBegin:
      FLastSrchCmdId = id;
      // The command's own header is fetched before the older ones are erased. With headers stored
      // for 5, 7 and 9, the begin of 7 shows its header, drops 5 and keeps 9, which is still
      // waiting.
      AxRstHeaderCap(prog->CmdId, true);
      // Commands dispatched before this one never start now: their headers go.
      FRstHeaderCaps.erase(FRstHeaderCaps.begin(), FRstHeaderCaps.lower_bound(prog->CmdId));
      _PrepareSearchResultRoot(prog->CmdType);
      return;
    case csSectionBegin:
    case csDataProcessed:
    case csSectionEnd:
      return;
    case csTotalEnd:
      // No hidden conversion browser runs here that would have to be stopped.
      break;
    case csCanceled:
      if (prog->Progress == kBgStopFailed) prog->PromptCheckLog(UIText(STR_SF_CanceledByError));
      break;
    default:
      qvExc::RaiseUnhandled(QStringLiteral("prog.Stage = %s"), {TCmdProgress::StageCaption(prog->Stage)});
  }
  // Reached after a normal end and after a cancel; the other stages have returned or raised
  // before.
  if (vstSrchRst->currentIndex().isValid()) FullExpandFocus();
}

void TSearchFrame::ProcAM_BgCmdRst(TMessage& AMsg) {
  // A zero LParam marks a single record shared with the message; otherwise the message carries a
  // list whose records the tree can take over.
  if (AMsg.LParam.Value() == 0) {
    // The message keeps its record; the tree takes a copy of one of the current search.
    const std::shared_ptr<TCmdRstRec> rec = AMsg.WParam.Shared<TCmdRstRec>();
    if (!rec || rec->GetXPart(TCmdRstRec::xpCmdId) != FLastSrchCmdId) return;
    AddSrchRst(std::make_unique<TCmdRstRec>(*rec));
    return;
  }
  auto* list = AMsg.WParam.As<TqvList>();
  if (!list || list->Count() == 0) return;
  // The first record's command id decides for the whole list. The id is set by the begin report,
  // so results that arrive before it are not shown.
  const auto* first = static_cast<const TCmdRstRec*>((*list)[0]);
  if (!first || first->GetXPart(TCmdRstRec::xpCmdId) != FLastSrchCmdId) return;  // freed with the list
  std::vector<std::unique_ptr<TCmdRstRec>> recs;
  // Detaching takes the records out of the list's ownership. They go into unique pointers before
  // anything is inserted, so an exception halfway leaks none of those not yet added.
  for (void* item : list->DetachItemArray()) recs.emplace_back(static_cast<TCmdRstRec*>(item));
  vstSrchRst->BeginUpdate();
  struct TEnd {
    TqvTreeView* Tree;
    ~TEnd() { Tree->EndUpdate(); }
  } end{vstSrchRst};
  for (auto& rec : recs) {
    if (rec) AddSrchRst(std::move(rec));
  }
}

void TSearchFrame::ProcAM_CmntAltered(TMessage&) { NeedSyncSuby(); }

// ---------------------------------------------------------------------------

namespace tlSearchFrm {

void InstallModuleEntries() {
  TShellModules& m = tlShellModules::Modules();
  // The factory installed so far is copied into the new one, which answers for its own type and
  // passes the others on; without an earlier factory those give null.
  auto previous = m.CreateNavFrame;
  m.CreateNavFrame = [previous](TNavType AType, QWidget* APage) -> TNavFrame* {
    if (AType == navKenSrch) return new TSearchFrame(APage);
    return previous ? previous(AType, APage) : nullptr;
  };
}

}  // namespace tlSearchFrm
