/*
 * Shows one node at a time in a tabbed form and writes the user's edits back to the docbase that
 * owns it. A sync message saves the old node, clears the form, loads the base page and the page in
 * front, then applies the read-only rules. The other pages are created on their first visit and
 * filled when shown; a "NodeTag" property on a page tells which node it holds, 0 meaning none.
 * Typed text waits in FPending until the control is left, the node is saved or the form is hidden.
 * FUniRId and the type combo together identify the node, so both must be set before the other
 * methods are called.
 */
#include "tlKenNodeEdtr.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDockWidget>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTabBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <exception>

#include "base/qvExc.h"
#include "base/qvExcBoundary.h"
#include "base/qvLogger.h"
#include "base/qvMls.h"
#include "base/qvSysUtils.h"
#include "bus/tlShellIntf.h"
#include "db/qvSQLite3.h"
#include "system/qvCommUtils.h"
#include "system/qvDesktopSvc.h"
#include "system/qvSmpSglt.h"
#include "tlAttFrm.h"
#include "tlDocbaseBM.h"
#include "tlKenHint.h"
#include "tlKenNode.h"
#include "tlLabelVwFrm.h"
#include "tlMetaRS.h"
#include "tlMiniRVEdtr.h"
#include "tlNodeIconFm.h"
#include "tlNotebaseBM.h"
#include "tlSqlRepo.h"
#include "tlUserFldFrm.h"
#include "ui/qvVCLUtils.h"
#include "values/qvUniStr.h"

using namespace tlKenNodeEdtr;
using TNTH = TKenNodeTypeHelper;

namespace {

// The name this form registers under. It also addresses the messages the form sends to itself, and
// goes out as the "Sender" of its change notices.
const QString kTarget = QStringLiteral("KenNodeEditor");
// These names serve twice: as columns to read and write, and as the "FieldName" by which
// ProcAM_NodeChanged picks the control.
const QString kTitleField = QStringLiteral("FC_TITLE");
const QString kSourceField = QStringLiteral("FC_SOURCE");
const QString kAuthorField = QStringLiteral("FC_AUTHOR");

// The red part sits in the lowest byte: 0x112233 gives red 0x33, green 0x22 and blue 0x11.
QColor BgrColor(unsigned AValue) {
  return QColor(static_cast<int>(AValue & 0xFF), static_cast<int>((AValue >> 8) & 0xFF),
                static_cast<int>((AValue >> 16) & 0xFF));
}

// The node types the type combo offers, by the kind of node shown.
QList<TKenNodeType> TypeList(TKenNodeType AType) {
  // The families are tested in this order and the first match decides the list.
  if (TNTH::IsFileSysType(AType))
    return {ntThisComputer, ntFibAnch, ntFolder, ntFile, ntCmntFolder, ntCmntFile};
  if (TNTH::IsKenTreeType(AType))
    return {ntKbAnch,       ntDocRvf,  ntDocMht,     ntDocImg,   ntDocBin,        ntNodeShortcut,
            ntThisComputer, ntFibAnch, ntFolderAnch, ntFileAnch, ntTempContainer, ntRecycleBin};
  if (TNTH::IsKenGroupType(AType))
    return {ntLabelGroup, ntKenLabel, ntKbGroup, ntFibGroup, ntUserField, ntFieldValue};
  if (TNTH::IsToolTreeType(AType))
    return {ntFundMaint,   ntEverydayUtil, ntUITranslate, ntDocbaseMgmt,
            ntFindDupFile, ntQuickFile,    ntCommentMgmt, ntKenPackage};
  // An empty list means the type belongs to no family; _FillTypeCombo raises on it.
  return {};
}

// A range test on the enum, so it depends on the order in which the node types are declared. A
// type inserted between these two would count as a file entry.
bool IsFileEntryOrCmnt(TKenNodeType AType) { return AType >= ntFile && AType <= ntCmntFolder; }

// A null date gives an empty text. The pattern differs from the Qt one in FileTimeText, with nn
// for the minutes, but both produce the same layout.
QString DateText(TSqlRequest& AReq, const QString& AField) {
  if (AReq.FVV(AField).IsNullOrEmpty()) return {};
  return qvSysUtils::FormatDateTime(AReq.FVD(AField, true), QStringLiteral("yyyy-mm-dd hh:nn"));
}

QString FileTimeText(const QDateTime& ATime) {
  return ATime.isValid() ? ATime.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")) : QString();
}

}  // namespace

// A replaceable way to find a docbase, handed out by reference so that a caller can install one.
// While it is set, _CurDBBM, _SyncXData and ProcAM_NodeChanged ask it instead of gNotebaseBM.
std::function<TDocbaseBM*(const TGuid&)>& TKenNodeEditor::DocbaseFinder() {
  static std::function<TDocbaseBM*(const TGuid&)> finder;
  return finder;
}

// ---------------------------------------------------------------------------
// Creation

TKenNodeEditor::TKenNodeEditor(QWidget* AOwner, void* P2, void* P3) : TQuorvForm(AOwner, P2, P3) {
  setObjectName(QStringLiteral("KenNodeEditor"));
  // A child of the main window's dock, not a window of its own.
  setWindowFlags(Qt::Widget);
  // The order matters: _Localize finds some labels by their object names, and the minimum size
  // below is measured with the final texts in place.
  _CreateControls();
  _Localize();
  // The client size at creation is the smallest the laid-out controls fit in; it stays
  // the form's minimum, docked or floating.
  layout()->activate();
  const QSize client = minimumSizeHint();
  FMinClientHeight = client.height();
  FMinClientWidth = client.width();
  setMinimumSize(FMinClientWidth, FMinClientHeight);
  // A starting value; resizeEvent replaces it once the form floats.
  FFloatingClientHeigh = FMinClientHeight;
  // Created in a dock, the form goes into it; the dock's title bar and frame around the
  // form are the frame sizes a floating form adds to its minimum.
  if (auto* dock = qobject_cast<QDockWidget*>(AOwner)) {
    dock->setWidget(this);
    const QSize outer = dock->minimumSizeHint();
    // A dock that needs a height of 324 around a form of 300 gives a delta of 24. A dock hint
    // smaller than the form counts as 0.
    FHeightDelta = std::max(0, outer.height() - FMinClientHeight);
    FWidthDelta = std::max(0, outer.width() - FMinClientWidth);
  }
  // Done last, so a message sent by name meets a form whose controls exist.
  qvGenMsg::RegMsgTarget(kTarget, this);
}

TKenNodeEditor::~TKenNodeEditor() {
  // The name is released only while it still points to this form, so a form that took the name
  // over in the meantime keeps it.
  QPointer<QObject> reg;
  if (qvGenMsg::FindMsgTarget(kTarget, reg) && reg == this) qvGenMsg::UnregMsgTarget(kTarget);
}

// Builds the header, the pages and the base page's fields and connects them. The frames of the
// other pages are left to _TabChanged. Tabs, stacked pages and the page constants share one
// numbering.
void TKenNodeEditor::_CreateControls() {
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->setSpacing(0);

  // The header: the tab strip and the prior/next spin button.
  auto* header = new QWidget(this);
  auto* hl = new QHBoxLayout(header);
  hl->setContentsMargins(0, 0, 0, 0);
  tbsDetail = new QTabBar(header);
  tbsDetail->setObjectName(QStringLiteral("tbsDetail"));
  tbsDetail->setExpanding(false);
  tbsDetail->setDrawBase(false);
  tbsDetail->setFocusPolicy(Qt::NoFocus);
  // The order of these captions must match the page names below, the hints in _Localize and the
  // letters in IsShortCut.
  for (const char* cap : {"&B", "&D", "&C", "&A", "&L", "&P"}) tbsDetail->addTab(QString::fromLatin1(cap));
  // The spin: up runs the prior node, down the next one.
  spbPriorNext = new QWidget(header);
  spbPriorNext->setObjectName(QStringLiteral("spbPriorNext"));
  auto* sl = new QVBoxLayout(spbPriorNext);
  sl->setContentsMargins(0, 0, 0, 0);
  sl->setSpacing(0);
  // The first round makes the up arrow for the prior node, the second the down arrow for the next
  // one.
  for (const bool next : {false, true}) {
    auto* b = new QToolButton(spbPriorNext);
    b->setObjectName(next ? QStringLiteral("btnNextNode") : QStringLiteral("btnPriorNode"));
    b->setArrowType(next ? Qt::DownArrow : Qt::UpArrow);
    b->setFocusPolicy(Qt::NoFocus);
    // Half the tab strip's height, so the pair fills the header: 30 gives 15 for a button, while
    // 12 gives 8, the lower limit.
    b->setFixedHeight(std::max(8, tbsDetail->sizeHint().height() / 2));
    sl->addWidget(b);
    connect(b, &QToolButton::clicked, this,
            [this, next] { qvExcBoundary::RunGuarded([this, next] { GoToNeighbor(next); }); });
    (next ? btnNextNode : btnPriorNode) = b;
  }
  hl->addWidget(tbsDetail, 1);
  hl->addWidget(spbPriorNext);
  lay->addWidget(header);

  pgcDetail = new QStackedWidget(this);
  pgcDetail->setObjectName(QStringLiteral("pgcDetail"));
  pgcDetail->setAutoFillBackground(true);
  QPalette pal = pgcDetail->palette();
  pal.setColor(QPalette::Window, BgrColor(kInfoColor));
  pgcDetail->setPalette(pal);
  static const char* names[pgCount] = {"shtBase",       "shtDigest",   "shtUserFld",
                                       "shtAttachment", "shtKenLabel", "shtPostil"};
  for (int i = 0; i < pgCount; ++i) {
    shtPages[i] = new QWidget(pgcDetail);
    shtPages[i]->setObjectName(QString::fromLatin1(names[i]));
    new QVBoxLayout(shtPages[i]);
    shtPages[i]->layout()->setContentsMargins(0, 0, 0, 0);
    pgcDetail->addWidget(shtPages[i]);
  }
  lay->addWidget(pgcDetail, 1);
  connect(tbsDetail, &QTabBar::currentChanged, this,
          [this](int AIndex) { qvExcBoundary::RunGuarded([this, AIndex] { _TabChanged(AIndex); }); });

  // The base page.
  QWidget* base = shtPages[pgBase];
  auto* bl = static_cast<QVBoxLayout*>(base->layout());
  edtFC_TITLE = new QPlainTextEdit(base);
  edtFC_TITLE->setObjectName(QStringLiteral("edtFC_TITLE"));
  edtFC_TITLE->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  edtFC_TITLE->setTabChangesFocus(true);
  bl->addWidget(edtFC_TITLE, 1);
  auto* detail = new QWidget(base);
  detail->setObjectName(QStringLiteral("pnlDetail"));
  auto* gl = new QGridLayout(detail);
  gl->setContentsMargins(2, 2, 2, 2);
  gl->setVerticalSpacing(2);
  int row = 0;
  // Adds one grid row. A field alone spans the columns 1 and 2; with an extra field the two share
  // them. The label goes back through the reference, since its text is set later.
  const auto addRow = [&](QLabel*& ALabel, QWidget* AField, QWidget* AExtra = nullptr) {
    ALabel = new QLabel(detail);
    gl->addWidget(ALabel, row, 0);
    gl->addWidget(AField, row, 1, 1, AExtra ? 1 : 2);
    if (AExtra) gl->addWidget(AExtra, row, 2);
    ++row;
  };
  QLabel* lblType = nullptr;
  cbbFN_NODETYPE = new QComboBox(detail);
  cbbFN_NODETYPE->setObjectName(QStringLiteral("cbbFN_NODETYPE"));
  addRow(lblType, cbbFN_NODETYPE);
  // This label has no member; _Localize finds it by this name and uses the result unchecked, so
  // the two spellings must stay the same. The same holds for the icon and date labels.
  lblType->setObjectName(QStringLiteral("lblNodeType"));
  edtSource = new QLineEdit(detail);
  edtSource->setObjectName(QStringLiteral("edtSource"));
  QAction* srcBtn =
      edtSource->addAction(style()->standardIcon(QStyle::SP_DirLinkIcon), QLineEdit::TrailingPosition);
  srcBtn->setObjectName(QStringLiteral("actSourceButton"));
  connect(srcBtn, &QAction::triggered, this,
          [this] { qvExcBoundary::RunGuarded([this] { SourceButtonClick(); }); });
  addRow(lblSource, edtSource);
  edtAuthor = new QLineEdit(detail);
  edtAuthor->setObjectName(QStringLiteral("edtAuthor"));
  addRow(lblAuthor, edtAuthor);
  cbbXSelector = new QComboBox(detail);
  cbbXSelector->setObjectName(QStringLiteral("cbbXSelector"));
  edtXData = new QLineEdit(detail);
  edtXData->setObjectName(QStringLiteral("edtXData"));
  ppmXData = new QMenu(edtXData);
  actLocate =
      ppmXData->addAction(QString(), this, [this] { qvExcBoundary::RunGuarded([this] { _LocateXData(); }); });
  actChangePath = ppmXData->addAction(QString(), this,
                                      [this] { qvExcBoundary::RunGuarded([this] { _ChangeXDataPath(); }); });
  actPasteNodeLink = ppmXData->addAction(QString(), this,
                                         [this] { qvExcBoundary::RunGuarded([this] { _PasteNodeLink(); }); });
  // The entries depend on the extra-data item and the read-only state of the moment, so they are
  // set just before the menu opens.
  connect(ppmXData, &QMenu::aboutToShow, this,
          [this] { qvExcBoundary::RunGuarded([this] { _XDataMenuPopup(); }); });
  QAction* xBtn =
      edtXData->addAction(style()->standardIcon(QStyle::SP_ArrowDown), QLineEdit::TrailingPosition);
  xBtn->setObjectName(QStringLiteral("actXDataButton"));
  connect(xBtn, &QAction::triggered, this,
          [this] { ppmXData->popup(edtXData->mapToGlobal(edtXData->rect().bottomRight())); });
  gl->addWidget(cbbXSelector, row, 0);
  gl->addWidget(edtXData, row, 1, 1, 2);
  ++row;
  QLabel* lblIcon = nullptr;
  btnChangeIcon = new QPushButton(detail);
  btnChangeIcon->setObjectName(QStringLiteral("btnChangeIcon"));
  actChangeIcon = new QAction(this);
  actChangeIcon->setObjectName(QStringLiteral("actChangeIcon"));
  actChangeIcon->setEnabled(false);  // until a node says otherwise
  btnChangeIcon->setEnabled(false);
  connect(actChangeIcon, &QAction::triggered, this,
          [this] { qvExcBoundary::RunGuarded([this] { ChangeIconClick(); }); });
  // The button follows the action, so code that allows or forbids an icon change needs to set the
  // action alone, as _SS_SetReadOnly does.
  connect(actChangeIcon, &QAction::changed, btnChangeIcon,
          [this] { btnChangeIcon->setEnabled(actChangeIcon->isEnabled()); });
  connect(btnChangeIcon, &QPushButton::clicked, actChangeIcon, &QAction::trigger);
  addRow(lblIcon, btnChangeIcon);
  lblIcon->setObjectName(QStringLiteral("lblNodeIcon"));
  QLabel* lblDates = nullptr;
  edtFD_CREATION = new QLineEdit(detail);
  edtFD_CREATION->setObjectName(QStringLiteral("edtFD_CREATION"));
  edtFD_UPDATION = new QLineEdit(detail);
  edtFD_UPDATION->setObjectName(QStringLiteral("edtFD_UPDATION"));
  edtFD_UPDATION->setAlignment(Qt::AlignRight);
  addRow(lblDates, edtFD_CREATION, edtFD_UPDATION);
  lblDates->setObjectName(QStringLiteral("lblDates"));
  btnDebug = new QPushButton(detail);
  btnDebug->setObjectName(QStringLiteral("btnDebug"));
  btnDebug->setVisible(false);
  connect(btnDebug, &QPushButton::clicked, this, [this] {
    qvExc::ShowMsg(qvMls::UIText(STR_KNE_SizeInfo), {window()->frameGeometry().height(), height(),
                                                     window()->frameGeometry().width(), width()});
  });
  gl->setColumnStretch(1, 1);
  gl->setColumnStretch(2, 1);
  bl->addWidget(detail);
  // The dates are display fields. They are made read-only once here, and _SS_SetReadOnly leaves
  // them alone.
  _SetCtlReadOnly(edtFD_CREATION, true, true);
  _SetCtlReadOnly(edtFD_UPDATION, true, true);
  QPalette sp = cbbXSelector->palette();
  sp.setColor(QPalette::Base, BgrColor(kInfoColor));
  sp.setColor(QPalette::Button, BgrColor(kInfoColor));
  cbbXSelector->setPalette(sp);

  // Edits are written when the control is left (or the node is saved); loading blocks
  // the signals, so only the user's edits become pending.
  connect(edtFC_TITLE, &QPlainTextEdit::textChanged, this, [this] {
    // Unlike textEdited below, textChanged also fires for text set by code. _SetText blocks it,
    // and FLoading is a second barrier while a node is being loaded.
    if (!FLoading) FPending.insert(edtFC_TITLE);
  });
  for (QLineEdit* e : {edtSource, edtAuthor, edtXData}) {
    connect(e, &QLineEdit::textEdited, this, [this, e] { FPending.insert(e); });
    connect(e, &QLineEdit::editingFinished, this,
            [this, e] { qvExcBoundary::RunGuarded([this, e] { _PostField(e); }); });
  }
  // A plain text edit has no editingFinished signal, so eventFilter watches for the title losing
  // the focus.
  edtFC_TITLE->installEventFilter(this);
  // The activated signal comes from the user's choice alone, so filling the combo does not look
  // like a change of type.
  connect(cbbFN_NODETYPE, &QComboBox::activated, this,
          [this] { qvExcBoundary::RunGuarded([this] { _NodeTypeChosen(); }); });
  // Remembers what the user picked, and keeps it across nodes; _SS_InitXDataInfra selects that
  // item again where the next node offers it.
  connect(cbbXSelector, &QComboBox::activated, this,
          [this] { FUserSelXItem = static_cast<TXDataItem>(cbbXSelector->currentData().toInt()); });
  // In contrast to activated, this signal also follows an index set by code, as in
  // ProcAM_ExtTextTo. Code that does not want it blocks the selector.
  connect(cbbXSelector, &QComboBox::currentIndexChanged, this, [this] { _XSelectorChanged(); });

  actToSearchSheet = new QAction(this);
  actToSearchSheet->setObjectName(QStringLiteral("actToSearchSheet"));
  actToSearchSheet->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
  connect(actToSearchSheet, &QAction::triggered, this, [] {
    qvExcBoundary::RunGuarded([] {
      TGenMessage::DonateGenMsg(
          QStringLiteral("MainForm"), AM_ShowNavFrm,
          {QStringLiteral("NavType"), QStringLiteral("DataUri"), QStringLiteral("SetFocus")},
          {static_cast<int>(navKenSrch), QString(), true}, true);
    });
  });
  // An action's shortcut works only once the action belongs to a widget.
  addAction(actToSearchSheet);
  _SetTabVisibility(ntUnknown);
}

void TKenNodeEditor::_Localize() {
  setWindowTitle(qvMls::UIText(STR_CapNodeEditor));
  const int hints[pgCount] = {STR_KNE_HintBase,   STR_KNE_HintDigest, STR_CustomField,
                              STR_KNE_HintAttach, STR_KNE_HintLabel,  STR_KNE_HintPostil};
  for (int i = 0; i < pgCount; ++i) tbsDetail->setTabToolTip(i, qvMls::UIText(hints[i]));
  const QString prior = qvMls::UIText(STR_KNE_PriorNode);
  const QString next = qvMls::UIText(STR_KNE_NextNode);
  // One hint for the whole spin (its arrows have none of their own, so they show it).
  spbPriorNext->setToolTip(
      Format(qvMls::UIText(STR_KNE_SpinHint),
             {prior, QKeySequence(Qt::SHIFT | Qt::Key_F11).toString(QKeySequence::NativeText), next,
              QKeySequence(Qt::Key_F11).toString(QKeySequence::NativeText)}));
  btnPriorNode->setAccessibleName(prior);
  btnNextNode->setAccessibleName(next);
  findChild<QLabel*>(QStringLiteral("lblNodeType"))->setText(qvMls::UIText(STR_KNE_NodeType));
  findChild<QLabel*>(QStringLiteral("lblNodeIcon"))->setText(qvMls::UIText(STR_KNE_NodeIcon));
  findChild<QLabel*>(QStringLiteral("lblDates"))->setText(qvMls::UIText(STR_KNE_CreateUpdate));
  lblSource->setText(qvMls::UIText(STR_Source));
  lblAuthor->setText(qvMls::UIText(STR_Author));
  btnChangeIcon->setText(qvMls::UIText(STR_KNE_ChangeIcon));
  btnChangeIcon->setToolTip(qvMls::UIText(STR_KNE_HintChangeIcon));
  actLocate->setText(qvMls::UIText(STR_KNE_Locate));
  actChangePath->setText(qvMls::UIText(STR_KNE_ChangePath));
  actPasteNodeLink->setText(qvMls::UIText(STR_KNE_PasteNodeLink));
  actToSearchSheet->setText(qvMls::UIText(STR_KNE_GoToSearchSheet));
}

// ---------------------------------------------------------------------------
// Accessors

TDocbaseBM* TKenNodeEditor::_CurDBBM() const {
  // Gives null when no node is shown or no docbase can be found. Readers test for it; writers pass
  // the result to _CheckWritable, which raises.
  if (FUniRId.IsEmpty(false)) return nullptr;
  if (DocbaseFinder()) return DocbaseFinder()(FUniRId.DBID);
  return gNotebaseBM ? gNotebaseBM->PrepDocbase(FUniRId.DBID, false) : nullptr;
}

// The type is held by the combo's current item. With an empty combo this is type 0, so the combo
// must be filled before anything asks. While a user's choice is being handled it already gives the
// new type.
TKenNodeType TKenNodeEditor::_CurNodeType() const {
  return static_cast<TKenNodeType>(cbbFN_NODETYPE->currentData().toInt());
}

// ---------------------------------------------------------------------------
// Following a node

void TKenNodeEditor::ProcAM_SyncSubyObject(TMessage& AMsg) {
  // Must come before the message's node replaces FUniRId, because the pending texts are written to
  // the node FUniRId names.
  _SaveNodeInfoReported();
  const TGenMessage gm = TGenMessage::From(AMsg);
  TqvGuard guard;
  gm.GuardBy(guard);
  const TUniRowId uid(gm.PVS(QStringLiteral("UniRID")));
  if (uid.IsEmpty(true)) return;  // the node shown so far stays
  _CloseNodeInfo();
  FUniRId = uid;
  const auto type = static_cast<TKenNodeType>(gm.PVI(QStringLiteral("NodeType")));
  // A hash of the node's identity; a page carrying this number in "NodeTag" is taken as filled for
  // this node.
  const auto tag = static_cast<int>(FUniRId.GetHashCode(true));
  FLoading = true;
  try {
    if (shtPages[pgBase]->property("NodeTag").toInt() != tag) {
      // Goes first because it can bring the base page to the front, which decides what
      // _FillActivePage has to fill.
      _SetTabVisibility(type);
      const bool fileLike = IsFileEntryOrCmnt(type);
      lblSource->setText(qvMls::UIText(fileLike ? STR_FolderName : STR_Source));
      lblAuthor->setText(qvMls::UIText(fileLike ? STR_FileSize : STR_Author));
      _FillTypeCombo(type);
      // The message's title is used for group nodes that have no stored caption to read; the other
      // kinds find their own.
      _OpenBaseFields(
          type, gm.Params->HasVar(QStringLiteral("Title")) ? gm.PVS(QStringLiteral("Title")) : QString());
      // Needs the type combo and FFC_XDATA, both set by the two calls above.
      _SS_InitXDataInfra();
      shtPages[pgBase]->setProperty("NodeTag", tag);
    }
    // A page that cannot show the node (a docbase with broken user-field definitions)
    // stays empty; the node itself is still shown, with its own read-only state.
    try {
      _FillActivePage();
    } catch (...) {
      _PageFaultReported(std::current_exception());
    }
  } catch (...) {
    // FLoading is taken back on the failing path too. Left on, it would keep typed titles from
    // becoming pending.
    FLoading = false;
    throw;
  }
  FLoading = false;
  FPending.clear();
  // Follows the loading because the rules use the type, the docbase and the current extra-data
  // item.
  _SS_SetReadOnly();
  try {
    // The result holds one bit for each page that has content. It is a mere hint for colouring the
    // tabs, so a failure is logged and the node stays shown.
    FTabFilled = tlKenHint::GetSmpHint(type, _PrepCurCmntOwner());
  } catch (const std::exception& e) {
    logger().Warning(QStringLiteral("GetSmpHint: %s"), {QString::fromUtf8(e.what())});
    FTabFilled = 0;
  }
  _PaintTabs();
}

// A document type shows its digest, user-field and attachment pages; a type that can be commented
// shows the label and postil pages. The base page is there for every type.
void TKenNodeEditor::_SetTabVisibility(TKenNodeType AType) {
  const bool doc = TNTH::IsDocType(AType);
  const bool cmnt = TNTH::CanHasComment(AType);
  const bool vis[pgCount] = {true, doc, doc, doc, cmnt, cmnt};
  for (int i = 0; i < pgCount; ++i) tbsDetail->setTabVisible(i, vis[i]);
  if (!tbsDetail->isTabVisible(tbsDetail->currentIndex())) {
    // With the signal blocked _TabChanged does not run, so the stack of pages has to be switched
    // here as well.
    const QSignalBlocker block(tbsDetail);
    tbsDetail->setCurrentIndex(pgBase);
    pgcDetail->setCurrentIndex(pgBase);
  }
}

void TKenNodeEditor::_FillTypeCombo(TKenNodeType AType) {
  const QList<TKenNodeType> types = TypeList(AType);
  if (types.isEmpty()) qvExc::RaiseUnhandled(QStringLiteral("new_nt = %s"), {TNTH::Caption(AType)});
  const QSignalBlocker block(cbbFN_NODETYPE);
  cbbFN_NODETYPE->clear();
  const QList<QPixmap>* icons = gNotebaseBM ? &gNotebaseBM->NodeIcons() : nullptr;
  for (TKenNodeType t : types) {
    // An index outside the icon list, or a missing notebase, leaves the entry without a picture
    // but still selectable.
    const int icon = TNTH::DefaultIconIndex(t);
    cbbFN_NODETYPE->addItem(icons && icon >= 0 && icon < icons->size() ? QIcon(icons->at(icon)) : QIcon(),
                            TNTH::Caption(t), static_cast<int>(t));
  }
  cbbFN_NODETYPE->setCurrentIndex(cbbFN_NODETYPE->findData(static_cast<int>(AType)));
  // Kept as the last accepted choice, which _NodeTypeChosen returns to when a change is refused.
  FNodeTypeIndex = cbbFN_NODETYPE->currentIndex();
}

// Each kind of node keeps its data elsewhere: files on disk, tree nodes in their docbase, labels
// in the notebase, tools in the type number itself. Fields a kind does not fill stay empty from
// _CloseNodeInfo.
void TKenNodeEditor::_OpenBaseFields(TKenNodeType AType, const QString& ATitle) {
  if (IsFileEntryOrCmnt(AType)) {
    _SS_OpenFileInfo(AType);
  } else if (TNTH::IsKenTreeType(AType)) {
    _SS_OpenKenNode();
  } else if (TNTH::IsKenGroupType(AType)) {
    _SS_Open_Ken_Group_Node(AType, ATitle);
  } else if (TNTH::IsToolTreeType(AType)) {
    _SS_OpenToolTreeNode();
  }
  edtFC_TITLE->setToolTip(FUniRId.ToSmpStr());
}

void TKenNodeEditor::_SS_OpenFileInfo(TKenNodeType AType) {
  QString path = FUniRId.Extra;
  // The path is looked up when the node's identity does not carry it, and then stored there for
  // later use. A "|" stands for a path that could not be found, and the fields then stay empty.
  if (path.isEmpty()) {
    if (!TNTH::IsFileEntry(AType) && !TNTH::IsCmntPath(AType))
      qvExc::RaiseUnhandled(QStringLiteral("ANewNodeType=%d"), {static_cast<int>(AType)});
    if (gNotebaseBM) path = gNotebaseBM->GetFileNameByUri(AType, FUniRId, TVariant());
    if (path.isEmpty()) path = QStringLiteral("|");
    FUniRId.Extra = path;
  }
  if (path == QStringLiteral("|")) return;
  const QFileInfo fi(path);
  _SetText(edtFC_TITLE, fi.fileName());
  _SetText(edtSource, fi.absolutePath());
  // Folders and paths that are not a file on disk get a name and a parent folder, but no size or
  // times.
  if (!TNTH::IsFolder(AType) && fi.isFile()) {
    _SetText(edtAuthor, TCU::GetSizeDesc(fi.size()));
    // Not all file systems record a creation time; the time of the last metadata change then takes
    // its place.
    _SetText(edtFD_CREATION,
             FileTimeText(fi.birthTime().isValid() ? fi.birthTime() : fi.metadataChangeTime()));
    _SetText(edtFD_UPDATION, FileTimeText(fi.lastModified()));
  }
}

void TKenNodeEditor::_SS_OpenKenNode() {
  TDocbaseBM* db = _CurDBBM();
  // Both the docbase and its open database are needed; the error names the docbase that is
  // missing.
  qvExc::Verify(db != nullptr && db->Docbase() != nullptr, qvMls::UIText(STR_FindDocbaseFail),
                {FUniRId.DbidStr()});
  TqvGuard guard;
  TSqlRequest* req = db->Docbase()->PrepCachedReq(QStringLiteral("CRN_OneNode"),
                                                  tlUtilBM::SqlRepo(QStringLiteral("SQL_OneNode")), &guard);
  // A node whose row has gone raises here, before a field is filled.
  qvExc::VerifyExists(req->ResetBindStep2({static_cast<std::int64_t>(FUniRId.RowId)}, 1, true),
                      QStringLiteral("Node with id=%d"), {FUniRId.RowId});
  _SetText(edtFC_TITLE, req->FVS(kTitleField));
  _SetText(edtAuthor, req->FVS(kAuthorField));
  // Read ahead of the source text, since the node type in it decides which column that text comes
  // from.
  FFN_ATTRIBX = static_cast<std::uint32_t>(req->FVI(QStringLiteral("FN_ATTRIBX")));
  _SetText(edtSource, FFN_ATTRIBX.NodeType() == ntFibAnch ? req->FVS(QStringLiteral("FG_ORIGBASE"))
                                                          : req->FVS(kSourceField));
  _SetText(edtFD_CREATION, DateText(*req, QStringLiteral("FD_CREATION")));
  _SetText(edtFD_UPDATION, DateText(*req, QStringLiteral("FD_UPDATION")));
  // Kept for later edits: ChangeIconClick starts from this icon, and the extra data below feeds
  // the selector and the comment owner.
  FFN_VISUALX = static_cast<std::uint32_t>(req->FVI(QStringLiteral("FN_VISUALX")));
  FFC_XDATA = TXtraData(req->FVS(QStringLiteral("FC_XDATA")));
}

void TKenNodeEditor::_SS_Open_Ken_Group_Node(TKenNodeType AType, const QString& ATitle) {
  // Labels and label groups are rows of the notebase itself, not of the docbase in FUniRId. At
  // most one row is used, and with none the title stays empty. Other groups take the title that
  // came with the message.
  if (AType == ntKenLabel || AType == ntLabelGroup) {
    qvExc::Verify(gNotebaseBM && gNotebaseBM->Docbase(), QStringLiteral("FMainDB is nil!"));
    for (TSQLRower r : gNotebaseBM->Docbase()->GetRowSet(
             QStringLiteral("select FC_CAPTION, FC_REMARK from TB_KENLABEL where FN_LBLID=?"), {},
             {static_cast<std::int64_t>(FUniRId.RowId)})) {
      _SetText(edtFC_TITLE, r.FVS(0));
      // A null remark is stored as an empty one, so the extra-data field shows it like a remark of
      // any other node.
      TXtraDataHelper::SetXItem(FFC_XDATA, TXDataItem::xiRemark, r.FieldNull(1) ? QString() : r.FVS(1));
      break;
    }
    return;
  }
  _SetText(edtFC_TITLE, ATitle);
  if (AType == ntFibGroup) _SetText(edtSource, FUniRId.DbidStr());
}

void TKenNodeEditor::_SS_OpenToolTreeNode() {
  // A tool node has no row in a table: its row id is the node type, whose caption serves as title.
  _SetText(edtFC_TITLE, TNTH::Caption(static_cast<TKenNodeType>(FUniRId.RowId)));
}

// Fills the page in front, unless it already holds this node. The base page is left out because
// the sync handler fills it.
void TKenNodeEditor::_FillActivePage() {
  const int page = tbsDetail->currentIndex();
  const int tag = static_cast<int>(FUniRId.GetHashCode(true));
  if (page <= pgBase || shtPages[page]->property("NodeTag").toInt() == tag) return;
  switch (page) {
    case pgDigest:
      _OpenDigest();
      break;
    case pgPostil:
      _OpenPostil();
      break;
    case pgKenLabel:
      _OpenKenLabel();
      break;
    case pgUserFld:
      _OpenUserField();
      break;
    case pgAttachment:
      _OpenAttachment();
      break;
    default:
      break;
  }
  // Set after the page has opened. A page that throws keeps its old tag and is tried again at the
  // next sync.
  shtPages[page]->setProperty("NodeTag", tag);
}

void TKenNodeEditor::_OpenDigest() {
  if (!FDigestEdtr) return;
  // The owner string names the table, the row and the field the digest hangs on, which ties the
  // text to this node.
  FDigestEdtr->OpenContent(
      _CurDBBM(), 0,
      TSH::EncodeOwnerStr(QStringLiteral("TB_KENNODE"), _CurNodeId(), QStringLiteral("FN_DIGEST")));
}

void TKenNodeEditor::_OpenPostil() {
  if (!FPostilEdtr || !gNotebaseBM) return;
  const TKenNodeType type = _CurNodeType();
  TqvGuard guard;
  TSqlRequest* cmnt = gNotebaseBM->QueryComment(type, _PrepCurCmntOwner(), guard);
  // No comment record and a record without a postil both give 0. Nothing is opened then, and
  // _SavePostil sees to the record when there is a text to store.
  const std::int64_t postil = cmnt && !cmnt->FVV(QStringLiteral("FN_POSTIL")).IsNullOrEmpty()
                                  ? cmnt->FVI(QStringLiteral("FN_POSTIL"))
                                  : 0;
  if (postil != 0) FPostilEdtr->OpenContent(gNotebaseBM, static_cast<TRowId>(postil), QString());
}

void TKenNodeEditor::_OpenUserField() {
  if (!FUserFldFrame) return;
  // The editors exist only once a docbase's definitions are read: the focus the tab
  // change could not give goes to the first of them now.
  const bool built = FUserFldFrame->FirstUFEditor() != nullptr;
  FUserFldFrame->OpenContent(_CurDBBM(), _CurNodeId());
  QWidget* first = FUserFldFrame->FirstUFEditor();
  // The focus moves only if this call brought the first editors, the page is still in front and
  // the focus is not already inside it.
  if (!built && first && tbsDetail->currentIndex() == pgUserFld &&
      !shtPages[pgUserFld]->isAncestorOf(QApplication::focusWidget()))
    first->setFocus();
}

void TKenNodeEditor::_OpenAttachment() {
  if (FAttFrame)
    FAttFrame->OpenAttach(_CurDBBM(), TSH::EncodeOwnerStr(QStringLiteral("TB_KENNODE"), _CurNodeId(), QString()));
}

void TKenNodeEditor::_OpenKenLabel() {
  if (FLabelViewer) FLabelViewer->OpenKenLabel(_CurNodeType(), _PrepCurCmntOwner());
}

// Builds the identity that labels and postils are looked up by. A document carries its title as
// extra part, a file or folder anchor the path it points to, or "|" when it has none. It reads the
// title field and FFC_XDATA, so the node must be loaded.
TUniRowId TKenNodeEditor::_PrepCurCmntOwner() const {
  TUniRowId owner = FUniRId;
  const TKenNodeType type = _CurNodeType();
  if (TNTH::IsDocType(type)) {
    owner.Extra = edtFC_TITLE->toPlainText();
  } else if (type == ntFileAnch || type == ntFolderAnch) {
    const QString v = TXtraDataHelper::GetXItem(
        FFC_XDATA, type == ntFileAnch ? TXDataItem::xiAnchFile : TXDataItem::xiAnchFolder);
    owner.Extra = v.isEmpty() ? QStringLiteral("|") : v;
  }
  return owner;
}

// ---------------------------------------------------------------------------
// Saving and closing

void TKenNodeEditor::_SaveNodeInfo() {
  if (FUniRId.IsEmpty(true)) return;
  // Guards what belongs to the node's own docbase. Labels and postils lie outside this block,
  // because a node that may not be altered can still be commented on.
  if (!FReadOnly) {
    // Calling this for a control without a pending edit does nothing, so the four can be posted
    // without a test.
    for (QWidget* ctl : {static_cast<QWidget*>(edtFC_TITLE), static_cast<QWidget*>(edtSource),
                         static_cast<QWidget*>(edtAuthor), static_cast<QWidget*>(edtXData)})
      _PostField(ctl);
    if (FDigestEdtr && FDigestEdtr->HasValidOwnerInfo() && FDigestEdtr->Modified()) {
      // The privilege may have changed since the node was loaded, so it is checked again before
      // the digest is written.
      _CheckWritable(FDigestEdtr->DocbaseBM());
      FDigestEdtr->SaveContent();
    }
    if (FUserFldFrame) FUserFldFrame->SaveContent();
    if (FAttFrame) FAttFrame->SaveAttach();
  }
  FPending.clear();
  const TKenNodeType type = _CurNodeType();
  // A label save that fails must not cost the postil text: the postil is saved all the
  // same and the label failure raised after it.
  std::exception_ptr labelFault;
  if (TNTH::CanHasComment(type) && FLabelViewer) {
    try {
      FLabelViewer->SaveKenLabel();
    } catch (...) {
      labelFault = std::current_exception();
    }
  }
  _SavePostil(type);
  if (labelFault) std::rethrow_exception(labelFault);
}

void TKenNodeEditor::_SavePostil(TKenNodeType AType) {
  // Goes by FCmntReadOnly rather than FReadOnly: the postil is stored in the notebase, whatever
  // the node's docbase allows.
  if (!TNTH::CanHasComment(AType) || !FPostilEdtr || FCmntReadOnly || !gNotebaseBM) return;
  if (!FPostilEdtr->Modified()) return;
  // An editor that knows its owner saves in place. Otherwise the comment record is prepared first,
  // so that the text has a row to belong to.
  if (FPostilEdtr->HasValidOwnerInfo()) {
    FPostilEdtr->SaveContent();
    return;
  }
  // The record and its text go into one transaction, so a failing save does not leave a comment
  // record without its postil. The value returned here has to be handed to the commit or the
  // rollback.
  const bool tx = gNotebaseBM->SafeStartTx();
  try {
    const std::int64_t cmnt = gNotebaseBM->PrepCmntRecForOwner(AType, _PrepCurCmntOwner(), true);
    qvExc::Verify(cmnt != 0, QStringLiteral("PrepCmntRecForOwner"));
    FPostilEdtr->SaveContent(gNotebaseBM,
                             TSH::EncodeOwnerStr(QStringLiteral("TB_COMMENT"), static_cast<TRowId>(cmnt),
                                                 QStringLiteral("FN_POSTIL")));
    gNotebaseBM->SafeCommitTx(tx);
  } catch (...) {
    gNotebaseBM->SafeRollbackTx(tx);
    throw;
  }
}

// Used when moving to another node, where a failure must not stop the move. CloseNoteBase and
// hideEvent call _SaveNodeInfo directly and let the exception out to their caller or guard.
void TKenNodeEditor::_SaveNodeInfoReported() {
  // A save refused by the docbase (a kenbase turned read-only, a locked database) would
  // fail the same way on every sync and hold the editor on this node: it is logged and
  // shown once, and the editor moves on. What could not be written is left behind, and
  // the box has told the user so. A sync that keeps the node (no new one) leaves the
  // edits pending, so the next save tries them again.
  try {
    _SaveNodeInfo();
  } catch (...) {
    const std::exception_ptr e = std::current_exception();
    logger().Exc(e, QStringLiteral("Node %s not saved"), {FUniRId.ToSmpStr()}, TqvLogLevel::llWarning);
    qvExcBoundary::HandleException(e);
  }
}

void TKenNodeEditor::_PageFaultReported(const std::exception_ptr& AFault) {
  // The page is tried again on every sync and tab change: the same node's failure is
  // shown once.
  const QString node = FUniRId.ToSmpStr();
  // Remembers one node, the last that failed. Another node failing in between makes the first one
  // be reported again.
  if (node == FPageFaultNode) return;
  FPageFaultNode = node;
  logger().Exc(AFault, QStringLiteral("Page of node %s not shown"), {node}, TqvLogLevel::llWarning);
  qvExcBoundary::HandleException(AFault);
}

// Empties the form and forgets the node without saving, so a caller that wants to keep the edits
// runs _SaveNodeInfo first. With no node shown it does nothing.
void TKenNodeEditor::_CloseNodeInfo() {
  if (FUniRId.IsEmpty(true)) return;
  FLoading = true;
  for (QWidget* ctl : {static_cast<QWidget*>(edtFC_TITLE), static_cast<QWidget*>(edtSource),
                       static_cast<QWidget*>(edtAuthor), static_cast<QWidget*>(edtXData),
                       static_cast<QWidget*>(edtFD_CREATION), static_cast<QWidget*>(edtFD_UPDATION)})
    _SetText(ctl, QString());
  {
    // Clearing the selector would otherwise start a delayed refresh of the extra data for a node
    // that is going away.
    const QSignalBlocker b1(cbbFN_NODETYPE);
    const QSignalBlocker b2(cbbXSelector);
    cbbFN_NODETYPE->clear();
    cbbXSelector->clear();
  }
  FLoading = false;
  // Marks the pages as empty, so the next sync fills the one in front even when it shows the same
  // node again.
  for (QWidget* page : shtPages) page->setProperty("NodeTag", 0);
  if (FDigestEdtr) FDigestEdtr->CloseContent();
  if (FUserFldFrame) FUserFldFrame->CloseContent(false);
  if (FPostilEdtr) FPostilEdtr->CloseContent();
  if (FLabelViewer) FLabelViewer->CloseKenLabel();
  if (FAttFrame) FAttFrame->CloseAttach();
  // The identity goes after the editors and frames have been closed, followed by what was read
  // from the node.
  FUniRId = TUniRowId();
  FFN_ATTRIBX = TKenAttribX();
  FFN_VISUALX = TKenVisualX();
  FFC_XDATA.Clear();
  FReadOnly = false;
  FTabFilled = 0;
  FCurXItem = TXDataItem::xiUnknown;
  // A refresh still waiting in _XSelectorChanged's timer sees the 0 and does nothing.
  FNeedSyncXData = 0;
  FPending.clear();
}

bool TKenNodeEditor::CloseNoteBase() {
  // If the save raises, the next line is not reached and the node stays open with its texts.
  _SaveNodeInfo();
  _CloseNodeInfo();
  return true;
}

// ---------------------------------------------------------------------------
// Read-only rules

void TKenNodeEditor::_SS_SetReadOnly() {
  const TKenNodeType type = _CurNodeType();
  // Nodes outside the docbase trees, such as files, get no docbase here and so come out read-only
  // below.
  TDocbaseBM* db = TNTH::IsKenTreeType(type) ? _CurDBBM() : nullptr;
  const bool deleted = db && db->IsDeletedNode(_CurNodeId());
  // Altering needs all of these: a type the user may own, an open docbase, a node that is not
  // deleted and the alter privilege. The false asks for an answer instead of an exception.
  const bool alter =
      TNTH::IsUserKenType(type) && db && !deleted && db->CheckPriv(TDocbasePriv::dpAlter, false);
  FReadOnly = !alter;
  _SetCtlReadOnly(edtFC_TITLE, FReadOnly);
  _SetCtlReadOnly(edtSource, FReadOnly);
  _SetCtlReadOnly(edtAuthor, FReadOnly);
  // Stricter than the other fields: a writable node that is not a document still keeps its type.
  const bool typeRO = FReadOnly || !TNTH::IsDocType(type);
  cbbFN_NODETYPE->setEnabled(!typeRO);
  QPalette tp = cbbFN_NODETYPE->palette();
  tp.setColor(QPalette::Base, typeRO ? BgrColor(kInfoColor) : palette().color(QPalette::Base));
  tp.setColor(QPalette::Button, typeRO ? BgrColor(kInfoColor) : palette().color(QPalette::Button));
  cbbFN_NODETYPE->setPalette(tp);
  if (FDigestEdtr) FDigestEdtr->SetReadOnly(FReadOnly);
  if (FUserFldFrame) FUserFldFrame->SetReadOnly(FReadOnly);
  // Comments ask for neither the docbase nor its privilege. They close for types without comments
  // and for deleted tree nodes.
  FCmntReadOnly = !TNTH::CanHasComment(type) || (TNTH::IsKenTreeType(type) && deleted);
  if (FPostilEdtr) FPostilEdtr->SetReadOnly(FCmntReadOnly);
  if (FLabelViewer) FLabelViewer->SetReadOnly(FCmntReadOnly);
  if (FAttFrame) FAttFrame->SetReadOnly(FReadOnly);
  actChangeIcon->setEnabled(!FReadOnly);
  // For a node link the field shows a description of the target, not the stored link, so it must
  // not be typed over.
  _SetCtlReadOnly(edtXData, FReadOnly || FCurXItem == TXDataItem::xiRefNode);
}

void TKenNodeEditor::_SetCtlReadOnly(QWidget* ACtl, bool AReadOnly, bool AInfoColor) {
  if (auto* e = qobject_cast<QLineEdit*>(ACtl)) e->setReadOnly(AReadOnly);
  if (auto* e = qobject_cast<QPlainTextEdit*>(ACtl)) e->setReadOnly(AReadOnly);
  QPalette p = ACtl->palette();
  // The info colour wins over the read-only grey; a writable field gets the application's normal
  // background.
  p.setColor(QPalette::Base, AInfoColor  ? BgrColor(kInfoColor)
                             : AReadOnly ? QApplication::palette().color(QPalette::Button)
                                         : QApplication::palette().color(QPalette::Base));
  ACtl->setPalette(p);
}

// Shows a text as the stored state: no change signal goes out and a pending edit of the control is
// dropped. A caller that wants the text written must add the control to FPending afterwards and
// post it.
void TKenNodeEditor::_SetText(QWidget* ACtl, const QString& AText) {
  const QSignalBlocker block(ACtl);
  if (auto* e = qobject_cast<QLineEdit*>(ACtl)) e->setText(AText);
  if (auto* e = qobject_cast<QPlainTextEdit*>(ACtl)) e->setPlainText(AText);
  FPending.remove(ACtl);
}

void TKenNodeEditor::_PaintTabs() {
  for (int i = 0; i < pgCount; ++i) {
    // Bit i stands for page i: a value of 18, which is 16 + 2, colours the pages 1 and 4 besides
    // the base page.
    const bool filled = i == pgBase || (FTabFilled & (1u << i)) != 0;
    // An invalid QColor gives the tab its default text colour back.
    tbsDetail->setTabTextColor(i, filled ? BgrColor(kFilledTabColor) : QColor());
  }
}

// ---------------------------------------------------------------------------
// Writing

void TKenNodeEditor::_CheckWritable(TDocbaseBM* ADocbase) const {
  qvExc::Verify(ADocbase != nullptr, qvMls::UIText(STR_FindDocbaseFail), {FUniRId.DbidStr()});
  ADocbase->CheckPriv(TDocbasePriv::dpAlter, true);
}

// Writes one control if the user changed it. Leaving the control, losing the focus and saving the
// node may all lead here for the same edit; FPending lets one of them write it.
void TKenNodeEditor::_PostField(QWidget* ACtl) {
  if (!FPending.contains(ACtl) || FUniRId.IsEmpty(true)) return;
  FPending.remove(ACtl);
  if (FReadOnly) return;
  if (ACtl == edtFC_TITLE) {
    // A title is bounded: the field shows what is stored.
    const QString title = TKenNodeRec::CutTitle(edtFC_TITLE->toPlainText());
    if (title != edtFC_TITLE->toPlainText()) _SetText(edtFC_TITLE, title);
    _UpdateNodeFV(kTitleField, title);
    // The title is the one text field announced to the main form from here; the source and the
    // author are stored without a notice.
    _IssueAM_NodeChanged(kTitleField, title);
  } else if (ACtl == edtSource) {
    _UpdateNodeFV(kSourceField, edtSource->text());
  } else if (ACtl == edtAuthor) {
    _UpdateNodeFV(kAuthorField, edtAuthor->text());
  } else if (ACtl == edtXData) {
    _XDataPosted();
  }
}

void TKenNodeEditor::_UpdateNodeFV(const QString& AField, const QString& AValue) {
  TDocbaseBM* db = _CurDBBM();
  // Asked before each write, because the docbase may have become read-only after the fields were
  // opened.
  _CheckWritable(db);
  db->UpdateNodeFV(_CurNodeId(), AField, AValue);
}

void TKenNodeEditor::_IssueAM_NodeChanged(const QString& AFieldName, const TVariant& ANewValue) {
  // The new value travels with the notice, and "Sender" lets a receiver recognise a change that
  // came from this editor.
  TGenMessage::DonateGenMsg(
      QStringLiteral("MainForm"), AM_NodeChanged,
      {QStringLiteral("UniRID"), QStringLiteral("NodeType"), QStringLiteral("FieldName"),
       QStringLiteral("NewValue"), QStringLiteral("Sender")},
      {FUniRId.ToSmpStr(), static_cast<int>(_CurNodeType()), AFieldName, ANewValue, kTarget}, true, 500);
}

// Runs when the combo already shows the new choice. A refusal therefore has to put the old entry
// back, while an accepted choice is stored and announced.
void TKenNodeEditor::_NodeTypeChosen() {
  const int chosen = cbbFN_NODETYPE->currentIndex();
  if (chosen == FNodeTypeIndex || FUniRId.IsEmpty(true)) return;
  const auto restore = [this] {
    // Blocked so that putting the old entry back does not pass for another change.
    const QSignalBlocker block(cbbFN_NODETYPE);
    cbbFN_NODETYPE->setCurrentIndex(FNodeTypeIndex);
  };
  try {
    qvExc::Verify(!FReadOnly, qvMls::UIText(STR_KNE_HasBody));
    TDocbaseBM* db = _CurDBBM();
    _CheckWritable(db);
    // An open document may hold a body that is not stored yet, so it blocks the change just as a
    // stored body does. Without a callback the stored body alone decides.
    const bool open = OnIsDocOpen && OnIsDocOpen(db, _CurNodeId());
    if (db->GetBodyBlobId(_CurNodeId()) != 0 || open) {
      restore();
      qvExc::ShowWarningMsg(qvMls::UIText(STR_KNE_HasBody));
      return;
    }
    const TKenNodeType type = _CurNodeType();
    // _CurNodeType gives the chosen type here. The list also offers anchors, containers and the
    // like, which a document cannot be turned into.
    if (!TNTH::IsDocType(type)) {
      restore();
      qvExc::ShowWarningMsg(qvMls::UIText(STR_KNE_CantChangeType), {TNTH::Caption(type)});
      return;
    }
    FFN_ATTRIBX.SetNodeType(type);
    db->UpdateNodeFV(_CurNodeId(), QStringLiteral("FN_ATTRIBX"),
                     static_cast<std::int64_t>(FFN_ATTRIBX.AttrX));
    // Accepted only after the write went through; until then the catch block returns to the former
    // entry.
    FNodeTypeIndex = chosen;
    _IssueAM_NodeChanged(QStringLiteral("FN_ATTRIBX"), static_cast<std::int64_t>(FFN_ATTRIBX.AttrX));
  } catch (...) {
    restore();
    throw;
  }
}

void TKenNodeEditor::ChangeIconClick() {
  qvExc::VerifyAbort(FUniRId.IsNotEmpty(false), qvMls::UIText(STR_KNE_SelectNodeFirst));
  // Passed in as the current icon and changed by the dialog; nothing is written when the user
  // cancels.
  int index = FFN_VISUALX.IconIndex();
  if (TNodeIconForm::PickIcon(this, index)) _ChangeNodeIcon(index);
}

void TKenNodeEditor::_ChangeNodeIcon(int AIndex) {
  qvExc::VerifyAbort(FUniRId.IsNotEmpty(false), qvMls::UIText(STR_KNE_SelectNodeFirst));
  // Tested here as well as through the disabled action, so the rule does not depend on the way the
  // method is reached.
  if (FReadOnly) throw EBeepException(QStringLiteral("VerifyBeep..."));
  TDocbaseBM* db = _CurDBBM();
  _CheckWritable(db);
  // The icon index is one part of the stored number, so the whole of VisX is written and
  // announced.
  FFN_VISUALX.SetIconIndex(AIndex);
  db->UpdateNodeFV(_CurNodeId(), QStringLiteral("FN_VISUALX"), static_cast<std::int64_t>(FFN_VISUALX.VisX));
  _IssueAM_NodeChanged(QStringLiteral("FN_VISUALX"), static_cast<std::int64_t>(FFN_VISUALX.VisX));
}

// ---------------------------------------------------------------------------
// Pages

void TKenNodeEditor::SelectTab(int AIndex) { tbsDetail->setCurrentIndex(AIndex); }

// Creates the page's editor or frame on the first visit, gives it the focus and asks for a sync,
// which fills it. New ones start read-only, so nothing can be typed before the node's rights are
// known.
void TKenNodeEditor::_TabChanged(int AIndex) {
  pgcDetail->setCurrentIndex(AIndex);
  QWidget* page = shtPages[AIndex];
  switch (AIndex) {
    case pgBase:
      // The sync handler fills the base page whichever tab is in front, so no new sync is needed
      // here.
      edtFC_TITLE->setFocus();
      return;
    case pgDigest:
    case pgPostil: {
      // A reference to the member, so the editor created below lands in the right one of the two.
      TMiniRVEditor*& ed = AIndex == pgDigest ? FDigestEdtr : FPostilEdtr;
      if (!ed) {
        ed = new TMiniRVEditor(page);
        ed->setObjectName(AIndex == pgDigest ? QStringLiteral("FDigestEdtr") : QStringLiteral("FPostilEdtr"));
        ed->RidOfBorder();
        ed->SetReadOnly(true);  // until a node says otherwise
        page->layout()->addWidget(ed);
      }
      // A focus already inside the page, such as one set by a click, is left where it is.
      if (!page->isAncestorOf(QApplication::focusWidget())) ed->SetFocus();
      break;
    }
    case pgKenLabel:
      if (!FLabelViewer) {
        FLabelViewer = TBaseFrame::InstFrame<TLabelViewer>(page);
        FLabelViewer->setObjectName(QStringLiteral("FLabelViewer"));
        FLabelViewer->RegMsgTarget(QStringLiteral("NodeEdtrLblVw"));
        FLabelViewer->SetReadOnly(true);  // until a node says otherwise
      }
      if (!page->isAncestorOf(QApplication::focusWidget())) FLabelViewer->scrbLabels->setFocus();
      break;
    case pgUserFld:
      if (!FUserFldFrame) {
        FUserFldFrame = TBaseFrame::InstFrame<TUserFldFrame>(page);
        FUserFldFrame->setObjectName(QStringLiteral("FUserFldFrame"));
        FUserFldFrame->SetReadOnly(true);  // until a node says otherwise
      }
      if (!page->isAncestorOf(QApplication::focusWidget()))
        if (QWidget* first = FUserFldFrame->FirstUFEditor()) first->setFocus();
      break;
    case pgAttachment:
      if (!FAttFrame) {
        FAttFrame = TBaseFrame::InstFrame<TAttachFrame>(page);
        FAttFrame->SetReadOnly(true);  // until a node says otherwise
      }
      if (!page->isAncestorOf(QApplication::focusWidget())) FAttFrame->SetFocus();
      break;
    default:
      qvExc::RaiseUnhandled(QStringLiteral("tbsDetailTabSelected"));
  }
  // The page was not filled while it was hidden. The sync saves and reloads the node, with this
  // page now in front.
  _ResyncShownNode();
}

// ---------------------------------------------------------------------------
// Extra data

void TKenNodeEditor::_SS_InitXDataInfra() {
  const QSignalBlocker block(cbbXSelector);
  cbbXSelector->clear();
  const TKenNodeType type = _CurNodeType();
  // Each node offers the remark, and an anchor or shortcut its own item even while that is empty.
  // Others join if they hold a value: a file anchor with a stored xiStFolder gets xiRemark,
  // xiAnchFile and xiStFolder.
  QList<TXDataItem> items{TXDataItem::xiRemark};
  if (type == ntFileAnch) items << TXDataItem::xiAnchFile;
  if (type == ntFolderAnch) items << TXDataItem::xiAnchFolder;
  if (type == ntNodeShortcut) items << TXDataItem::xiRefNode;
  if (FFC_XDATA.IsNotEmpty()) {
    for (TXDataItem i :
         {TXDataItem::xiAnchFile, TXDataItem::xiAnchFolder, TXDataItem::xiStFolder, TXDataItem::xiRefNode}) {
      if (!items.contains(i) && !TXtraDataHelper::GetXItem(FFC_XDATA, i).isEmpty()) items << i;
    }
  }
  for (TXDataItem i : items) cbbXSelector->addItem(TXDataItemHelper::Caption(i), static_cast<int>(i));
  // Takes the item the user last picked, if this node has it. Otherwise it is the remark, which
  // the list above is sure to contain.
  int sel = cbbXSelector->findData(static_cast<int>(FUserSelXItem));
  if (sel < 0) sel = cbbXSelector->findData(static_cast<int>(TXDataItem::xiRemark));
  cbbXSelector->setCurrentIndex(sel);
  cbbXSelector->setToolTip(cbbXSelector->currentText());
  // Shown at once: a node's loading is done when the sync ends.
  FNeedSyncXData = 0;
  _SyncXData();
}

// Puts the refresh off by 100 ms, so several quick changes end in one refresh. The first timer to
// fire loads the value and sets the mark to 0, and the later ones find nothing to do. Until then
// FCurXItem still names the item the shown text was typed for.
void TKenNodeEditor::_XSelectorChanged() {
  cbbXSelector->setToolTip(cbbXSelector->currentText());
  FNeedSyncXData = QDateTime::currentMSecsSinceEpoch();
  // Tied to this form, so the timer's call is dropped if the form is destroyed first.
  QTimer::singleShot(100, this, [this] {
    if (FNeedSyncXData != 0) qvExcBoundary::RunGuarded([this] { _SyncXData(); });
  });
}

// Makes the selected item current and shows its value. Anchors show the path the notebase works
// out, links a description of their target, and the rest the stored text. An empty selector leaves
// the field blank.
void TKenNodeEditor::_SyncXData() {
  FNeedSyncXData = 0;
  FCurXItem = cbbXSelector->currentIndex() < 0 ? TXDataItem::xiUnknown
                                               : static_cast<TXDataItem>(cbbXSelector->currentData().toInt());
  QString value;
  const QString item = TXtraDataHelper::GetXItem(
      FFC_XDATA, FCurXItem == TXDataItem::xiUnknown ? TXDataItem::xiRemark : FCurXItem);
  switch (FCurXItem) {
    case TXDataItem::xiUnknown:
      break;
    case TXDataItem::xiAnchFile:
    case TXDataItem::xiAnchFolder:
      value =
          gNotebaseBM ? gNotebaseBM->GetFileNameByUri(_CurNodeType(), FUniRId, FFC_XDATA.ToVariant()) : item;
      break;
    case TXDataItem::xiRefNode: {
      // A link may lead into another docbase, so the one named in it is looked up rather than the
      // shown node's.
      const TUniRowId link(item);
      TDocbaseBM* db = nullptr;
      try {
        db = DocbaseFinder() ? DocbaseFinder()(link.DBID)
                             : (gNotebaseBM ? gNotebaseBM->PrepDocbase(link.DBID, true) : nullptr);
      } catch (...) {
        // A docbase that cannot be opened must not stop the node from being shown: the fault is
        // logged, db stays null and the field reads as an invalid link.
        logger().Exc(std::current_exception(), QStringLiteral("_SyncXData"), {}, TqvLogLevel::llError);
      }
      value = db && !item.isEmpty()
                  ? db->GetTargetDesc(link.DBID == FUniRId.DBID, static_cast<TRowId>(link.RowId), 256)
                  : qvMls::UIText(STR_InvalidLink);
      break;
    }
    default:
      value = item;
  }
  _SetText(edtXData, value);
  _SetCtlReadOnly(edtXData, FReadOnly || FCurXItem == TXDataItem::xiRefNode);
}

void TKenNodeEditor::_XDataPosted() {
  // A link's field holds a description, which would replace the real link if it were stored.
  if (FCurXItem == TXDataItem::xiUnknown || FCurXItem == TXDataItem::xiRefNode) return;
  TDocbaseBM* db = _CurDBBM();
  _CheckWritable(db);
  db->SetXData(_CurNodeId(), TXDataItemHelper::Name(FCurXItem), edtXData->text());
  // The copy in memory follows the database write, so after a failed write it still matches what
  // is stored.
  TXtraDataHelper::SetXItem(FFC_XDATA, FCurXItem, edtXData->text());
}

void TKenNodeEditor::_XDataMenuPopup() {
  const bool path = FCurXItem == TXDataItem::xiAnchFile || FCurXItem == TXDataItem::xiAnchFolder ||
                    FCurXItem == TXDataItem::xiStFolder;
  // Locating changes nothing and is open to read-only nodes too, provided there is a path or link
  // to follow.
  actLocate->setEnabled((path || FCurXItem == TXDataItem::xiRefNode) && !edtXData->text().isEmpty());
  actChangePath->setEnabled(path && !FReadOnly);
  actPasteNodeLink->setEnabled(FCurXItem == TXDataItem::xiRefNode && !FReadOnly);
}

void TKenNodeEditor::_LocateXData() {
  switch (FCurXItem) {
    case TXDataItem::xiAnchFile:
    case TXDataItem::xiAnchFolder:
    case TXDataItem::xiStFolder:
      TCU::ShellExecPath(edtXData->text(), {}, false);
      break;
    case TXDataItem::xiRefNode: {
      // Taken from the extra data, because the field shows the target's description and not its
      // address.
      const QString link = TXtraDataHelper::GetXItem(FFC_XDATA, TXDataItem::xiRefNode);
      if (link.isEmpty()) return;
      TGenMessage::DonateGenMsg(
          QStringLiteral("MainForm"), AM_ShowNavFrm,
          {QStringLiteral("NavType"), QStringLiteral("DataUri"), QStringLiteral("SetFocus")},
          {static_cast<int>(navKenTree), TUniRowId(link).ToSmpStr(), true}, true);
      break;
    }
    default:
      qvExc::RaiseUnhandled(QStringLiteral("FCurXItem = %s"), {TXDataItemHelper::Name(FCurXItem)});
  }
}

void TKenNodeEditor::_ChangeXDataPath() {
  if (FReadOnly) return;
  QString value = edtXData->text();
  IDesktopServices& d = qvDesktopSvc::Desktop();
  bool chosen = false;
  if (FCurXItem == TXDataItem::xiAnchFile) {
    const QFileInfo fi(value);
    // A name without a full path gives the dialog nothing to start from, so folder and file are
    // proposed only for an absolute one.
    const bool full = !value.isEmpty() && fi.isAbsolute();
    chosen = d.SelectFile(value, {}, full ? fi.absolutePath() : QString(), full ? fi.fileName() : QString());
  } else {
    chosen = d.SelectFolder(value, value, {}, false, {});
  }
  if (!chosen) return;
  _SetText(edtXData, value);
  // _SetText has just cleared the pending mark; without this line _PostField would return without
  // writing.
  FPending.insert(edtXData);
  _PostField(edtXData);
}

void TKenNodeEditor::_PasteNodeLink() {
  if (FReadOnly || FCurXItem != TXDataItem::xiRefNode) return;
  TKenNodeCBRec rec{};
  // The clipboard must hold a node that was copied as a link; other contents, including nodes
  // copied for another purpose, get a beep.
  if (!rec.FillWithCB() || rec.OpMode != ncmCopyLink) {
    qvExc::WarningBeep();
    return;
  }
  TDocbaseBM* db = _CurDBBM();
  _CheckWritable(db);
  const QString link = TUniRowId::ValueOf(rec.DbGuid(), rec.NodeId).ToString(false);
  // Written directly, since _XDataPosted refuses link items.
  db->SetXData(_CurNodeId(), TXDataItemHelper::Name(TXDataItem::xiRefNode), link);
  TXtraDataHelper::SetXItem(FFC_XDATA, TXDataItem::xiRefNode, link);
  // Starts the delayed refresh, which replaces the old description by that of the new target.
  _XSelectorChanged();
}

// ---------------------------------------------------------------------------
// The source field's button

void TKenNodeEditor::SourceButtonClick() {
  const QString text = edtSource->text().trimmed();
  const TKenNodeType type = _CurNodeType();
  if (type == ntFibAnch || type == ntFibGroup) {
    // The folder of a file-information base comes with that base's library, which the
    // program does not have yet.
    qvExc::WarningBeep();
    return;
  }
  if (text.isEmpty()) {
    qvExc::WarningBeep();
    return;
  }
  // Stored text decides nothing alone: only web and mail addresses open at once, a
  // local file link is confirmed first, anything else (a program, a script, an unknown
  // scheme) is refused.
  const QUrl url(text, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || scheme.isEmpty()) {
    qvExc::WarningBeep();
    return;
  }
  if (scheme == QStringLiteral("file")) {
    // Answering no ends here; a yes falls through to the same OpenUrl call as the web addresses.
    if (!qvExc::ConfirmYN(qvMls::UIText(STR_KNE_OpenFileLink), {url.toLocalFile()})) return;
  } else if (scheme != QStringLiteral("http") && scheme != QStringLiteral("https") &&
             scheme != QStringLiteral("mailto") && scheme != QStringLiteral("ftp")) {
    qvExc::WarningBeep();
    return;
  }
  IDesktopServices& d = qvDesktopSvc::Desktop();
  // A failed opening is written to the log and not shown to the user.
  if (!d.OpenUrl(url)) logger().Warning(QStringLiteral("OpenUrl failed: %s"), {d.LastError().Text});
}

// ---------------------------------------------------------------------------
// Changes made elsewhere

void TKenNodeEditor::ProcAM_NodeChanged(TMessage& AMsg) {
  const TGenMessage gm = TGenMessage::From(AMsg);
  TqvGuard guard;
  gm.GuardBy(guard);
  const TUniRowId uid(gm.PVS(QStringLiteral("UniRID")));
  const bool shown = uid.Equals(FUniRId, false);
  if (!shown)
    TGenMessage::DonateGenMsg(kTarget, AM_SyncSubyObject,
                              {QStringLiteral("UniRID"), QStringLiteral("NodeType")},
                              {uid.ToSmpStr(), gm.PVI(QStringLiteral("NodeType"))}, true);
  const QString field = gm.PVS(QStringLiteral("FieldName"));
  QWidget* ctl = field == kTitleField    ? static_cast<QWidget*>(edtFC_TITLE)
                 : field == kSourceField ? static_cast<QWidget*>(edtSource)
                 : field == kAuthorField ? static_cast<QWidget*>(edtAuthor)
                                         : nullptr;
  // A notice about another field, such as the icon, ends here; for a node that is not shown, the
  // request to follow it has gone out by then.
  if (!ctl) return;
  const QString value = gm.PVS(QStringLiteral("NewValue"));
  // Looked up by the message's node, since FUniRId may name a node of another docbase.
  TDocbaseBM* db = DocbaseFinder() ? DocbaseFinder()(uid.DBID)
                                   : (gNotebaseBM ? gNotebaseBM->PrepDocbase(uid.DBID, true) : nullptr);
  _CheckWritable(db);
  db->UpdateNodeFV(static_cast<TRowId>(uid.RowId), field, value);
  // Shown after the write, through _SetText, so the value does not count as an edit to be posted
  // again.
  if (shown) _SetText(ctl, value);
}

// Follows a node that was given a new identity while it is shown. The pages keep their contents
// and unsaved edits where they can; mainly the owner they will save to is changed.
void TKenNodeEditor::ProcAM_NodeIDChanged(TMessage& AMsg) {
  const TGenMessage gm = TGenMessage::From(AMsg);
  TqvGuard guard;
  gm.GuardBy(guard);
  if (!TUniRowId(gm.PVS(QStringLiteral("OldUri"))).Equals(FUniRId, false)) return;
  const TUniRowId newId(gm.PVS(QStringLiteral("NewUri")));
  // Compared before the next line overwrites the old docbase id.
  const bool otherDocbase = newId.DBID != FUniRId.DBID;
  // The extra part, which may hold a path, is left as it was.
  FUniRId.DBID = newId.DBID;
  FUniRId.RowId = newId.RowId;
  edtFC_TITLE->setToolTip(FUniRId.ToSmpStr());
  TDocbaseBM* db = _CurDBBM();
  if (!db) return;
  // Read from the node's new row, as the id the digest had in the old docbase means nothing in the
  // new one.
  const TVariant digest = db->LoadNodeFV(_CurNodeId(), QStringLiteral("FN_DIGEST"), true);
  const int tag = static_cast<int>(FUniRId.GetHashCode(true));
  // A tag of 0 marks a page that holds nothing; it has no owner to change and is filled with the
  // new identity when shown.
  if (FDigestEdtr && shtPages[pgDigest]->property("NodeTag").toInt() != 0)
    FDigestEdtr->SetDocOwner(
        db, digest.IsNullOrEmpty() ? 0 : static_cast<TRowId>(digest.AsInt64()),
        TSH::EncodeOwnerStr(QStringLiteral("TB_KENNODE"), _CurNodeId(), QStringLiteral("FN_DIGEST")));
  if (FUserFldFrame && shtPages[pgUserFld]->property("NodeTag").toInt() != 0)
    FUserFldFrame->SetUserFieldOwner(db, _CurNodeId());
  // The attachments are read anew from the new database: their rows got new ids there, and
  // an edit by an old id would land on another row.
  if (FAttFrame && shtPages[pgAttachment]->property("NodeTag").toInt() != 0)
    FAttFrame->OpenAttach(db, TSH::EncodeOwnerStr(QStringLiteral("TB_KENNODE"), _CurNodeId(), QString()));
  // The pages now show the moved node under its new identity.
  for (QWidget* page : shtPages)
    if (page->property("NodeTag").toInt() != 0) page->setProperty("NodeTag", tag);
  // The user fields of another docbase mean what its own definitions say: the page is
  // built again from them (now, when it is the page shown).
  if (otherDocbase && shtPages[pgUserFld]->property("NodeTag").toInt() != 0) {
    // The 0 makes _FillActivePage open the page again instead of taking it as filled.
    shtPages[pgUserFld]->setProperty("NodeTag", 0);
    if (tbsDetail->currentIndex() == pgUserFld) _ResyncShownNode();
  }
}

// ---------------------------------------------------------------------------
// Text from editor sheets

bool TKenNodeEditor::_FieldReadOnly(const QString& AWhere) const {
  // The postil follows the comment rule, as in _SavePostil; the other places belong to the node
  // itself.
  if (AWhere == QStringLiteral("Postil")) return FCmntReadOnly;
  return FReadOnly;
}

void TKenNodeEditor::ProcAM_ExtTextTo(TMessage& AMsg) {
  const TGenMessage gm = TGenMessage::From(AMsg);
  TqvGuard guard;
  gm.GuardBy(guard);
  auto* db = qobject_cast<TDocbaseBM*>(gm.Params->GetObject(QStringLiteral("DocbaseBM")));
  // The text was meant for one certain node. If the editor has moved on in the meantime, the call
  // fails instead of changing the node now shown.
  qvExc::Verify(db && FUniRId.IsNotEmpty(false) && db->DBGuid() == FUniRId.DBID &&
                    gm.PVI(QStringLiteral("NodeId")) == FUniRId.RowId,
                qvMls::UIText(STR_KNE_NodeNotMatch));
  const QString where = gm.PVS(QStringLiteral("Where"));
  const QString text = gm.PVS(QStringLiteral("Text"));
  // An unknown place raises before the read-only test, so a wrong call does not pass as a plain
  // beep.
  if (where != QStringLiteral("Title") && where != QStringLiteral("Source") &&
      where != QStringLiteral("Auth") && where != QStringLiteral("Digest") &&
      where != QStringLiteral("Postil") && where != QStringLiteral("Remark"))
    qvExc::RaiseUnhandled(QStringLiteral("TKenNodeEditor.ProcAM_ExtTextTo"));
  // A read-only node (a read-only kenbase, a deleted node) takes no text.
  if (_FieldReadOnly(where)) {
    qvExc::WarningBeep();
    return;
  }
  if (where == QStringLiteral("Title") || where == QStringLiteral("Source") ||
      where == QStringLiteral("Auth")) {
    QWidget* ctl = where == QStringLiteral("Title")    ? static_cast<QWidget*>(edtFC_TITLE)
                   : where == QStringLiteral("Source") ? static_cast<QWidget*>(edtSource)
                                                       : static_cast<QWidget*>(edtAuthor);
    _SetText(ctl, text);
    FPending.insert(ctl);
    _PostField(ctl);
  } else if (where == QStringLiteral("Digest") || where == QStringLiteral("Postil")) {
    // The tab change may create the editor and ask for a sync, which closes and reopens its
    // content. The text is therefore sent as a message of its own instead of being added here.
    SelectTab(where == QStringLiteral("Digest") ? pgDigest : pgPostil);
    TGenMessage::DonateGenMsg(kTarget, AM_AddTextToEdit, {QStringLiteral("Text"), QStringLiteral("Editor")},
                              {text, where}, true, 50);
  } else {
    cbbXSelector->setCurrentIndex(cbbXSelector->findData(static_cast<int>(TXDataItem::xiRemark)));
    // Set at once, because the index change alone takes effect after a delay and _XDataPosted
    // would store the text under the former item. Clearing the mark below cancels that delayed
    // refresh.
    FCurXItem = TXDataItem::xiRemark;
    FNeedSyncXData = 0;
    _SetText(edtXData, text);
    FPending.insert(edtXData);
    _PostField(edtXData);
  }
}

void TKenNodeEditor::ProcAM_AddTextToEdit(TMessage& AMsg) {
  const TGenMessage gm = TGenMessage::From(AMsg);
  TqvGuard guard;
  gm.GuardBy(guard);
  const QString editor = gm.PVS(QStringLiteral("Editor"));
  // Null also when the page was never visited and its editor does not exist; the test further down
  // answers that with a beep.
  TMiniRVEditor* ed = editor == QStringLiteral("Digest")   ? FDigestEdtr
                      : editor == QStringLiteral("Postil") ? FPostilEdtr
                                                           : nullptr;
  if (editor != QStringLiteral("Digest") && editor != QStringLiteral("Postil"))
    qvExc::RaiseUnhandled(QStringLiteral("ProcAM_AddTextToEdit"));
  // The text goes only into an editor that may be written (the mended behaviour: a
  // read-only kenbase or a deleted node takes none).
  if (!ed || ed->ReadOnly() || FUniRId.IsEmpty(true) || _FieldReadOnly(editor)) {
    qvExc::WarningBeep();
    return;
  }
  _AppendText(ed, gm.PVS(QStringLiteral("Text")));
}

// Adds to the end of the text. Appending "b" to a text "a" gives two paragraphs, "a" and ", b"; in
// an empty editor it gives just "b".
void TKenNodeEditor::_AppendText(TMiniRVEditor* AEditor, const QString& AText) {
  const bool empty = AEditor->IsEmpty();
  QTextCursor c(AEditor->rveMini->document());
  c.movePosition(QTextCursor::End);
  // A new paragraph; after earlier text it begins with ", ".
  if (!empty) c.insertBlock();
  c.insertText(empty ? AText : QStringLiteral(", ") + AText);
  // Saving depends on this mark: digest and postil are skipped while their editor reports no
  // changes.
  AEditor->rveMini->document()->setModified(true);
}

void TKenNodeEditor::ProcAM_UFCfgChanged(TMessage&) {
  // The definitions changed: the frame forgets its docbase, so the next showing builds
  // its editors again.
  if (!FUserFldFrame) return;
  // Edits made under the old definitions are written before the frame drops its editors.
  FUserFldFrame->SaveContent();
  FUserFldFrame->CloseContent(true);
  shtPages[pgUserFld]->setProperty("NodeTag", 0);
  FPageFaultNode.clear();  // new definitions may fail anew
  if (tbsDetail->currentIndex() == pgUserFld) _ResyncShownNode();
}

// Sends the shown node to the sync handler again, which saves it, clears the form and fills the
// page in front. Without a node nothing is sent.
void TKenNodeEditor::_ResyncShownNode() {
  if (FUniRId.IsNotEmpty(true))
    TGenMessage::DonateGenMsg(kTarget, AM_SyncSubyObject, {QStringLiteral("UniRID"), QStringLiteral("NodeType")},
                              {FUniRId.ToString(true), static_cast<int>(_CurNodeType())}, true, 1);
}

void TKenNodeEditor::ProcAM_UndockAdjust(TMessage&) {
  // The holder's minimum width, which EndDock set when it floated.
  window()->resize(window()->minimumWidth(), window()->height());
  // EndDock reads this, so the width is adjusted for the first floating alone and a width the user
  // sets later is kept.
  FUndockAdjusted = true;
}

// ---------------------------------------------------------------------------
// Keys, focus, visibility

void TKenNodeEditor::GoToNeighbor(bool ANext) {
  // The callback is optional and may give null; the arrows and F11 then do nothing.
  QObject* nav = OnCurNavigator ? OnCurNavigator() : nullptr;
  if (!nav) return;
  qvGenMsg::DeliverMsg(nav, AM_GoToNode, 0, ANext ? 3 : 2, true);
}

bool TKenNodeEditor::IsShortCut(QKeyEvent* AKey) {
  if (!AKey) return false;
  // Keys of the number pad carry a modifier of their own, which must not spoil the comparisons
  // below.
  const Qt::KeyboardModifiers mods = AKey->modifiers() & ~Qt::KeypadModifier;
  if (mods == Qt::AltModifier) {
    // The position of the letter is the page number: Alt+C is at position 2 and selects page 2.
    // The order must match the tab captions.
    static const QString letters = QStringLiteral("BDCALP");
    const int i = AKey->key() >= Qt::Key_A && AKey->key() <= Qt::Key_Z
                      ? letters.indexOf(QChar(u'A' + (AKey->key() - Qt::Key_A)))
                      : -1;
    if (i >= 0) {
      // The letter of a hidden tab is consumed without switching, so it does not reach another
      // handler.
      if (tbsDetail->isTabVisible(i)) SelectTab(i);
      return true;
    }
  }
  if (AKey->key() == Qt::Key_F11 && (mods == Qt::NoModifier || mods == Qt::ShiftModifier)) {
    GoToNeighbor(mods == Qt::NoModifier);
    return true;
  }
  if (AKey->key() == Qt::Key_F && mods == Qt::ControlModifier) {
    actToSearchSheet->trigger();
    return true;
  }
  // Keys the form does not use itself go to the editor of the page in front. The base and label
  // pages have no such handler and give false.
  const int page = tbsDetail->currentIndex();
  if (page == pgDigest && FDigestEdtr) return FDigestEdtr->IsShortCut(AKey);
  if (page == pgPostil && FPostilEdtr) return FPostilEdtr->IsShortCut(AKey);
  if (page == pgUserFld && FUserFldFrame) return FUserFldFrame->IsShortCut(AKey);
  if (page == pgAttachment && FAttFrame) return FAttFrame->IsShortCut(AKey);
  return false;
}

bool TKenNodeEditor::_EnterMovesFocus(QObject* AWatched, QEvent* AEvent) const {
  if (!FEnterAsTab || AEvent->type() != QEvent::KeyPress) return false;
  const auto* k = static_cast<QKeyEvent*>(AEvent);
  if ((k->key() != Qt::Key_Return && k->key() != Qt::Key_Enter) ||
      (k->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
    return false;
  auto* w = qobject_cast<QWidget*>(AWatched);
  // The application's filter sees the key events of the whole program, so only the widget that has
  // the focus and lies inside this form counts.
  if (!w || w != QApplication::focusWidget() || !isAncestorOf(w)) return false;
  // Multi-line editors and buttons take Enter themselves.
  return !qvVCLUtils::TakesEnterItself(w);
}

bool TKenNodeEditor::eventFilter(QObject* AWatched, QEvent* AEvent) {
  // With the application's filter also installed the same focus loss may arrive twice; the second
  // time nothing is pending any more.
  if (AWatched == edtFC_TITLE && AEvent->type() == QEvent::FocusOut)
    qvExcBoundary::RunGuarded([this] { _PostField(edtFC_TITLE); });
  if (_EnterMovesFocus(AWatched, AEvent)) {
    qvVCLUtils::FocusNextInside(static_cast<QWidget*>(AWatched), this);
    // Reports the key as handled, so the control does not act on Enter as well.
    return true;
  }
  return TQuorvForm::eventFilter(AWatched, AEvent);
}

void TKenNodeEditor::SetEnterAsTab(bool AValue) {
  if (FEnterAsTab == AValue) return;
  FEnterAsTab = AValue;
  // The form's controls get their keys through the application's filter, also those of
  // pages created later.
  if (AValue)
    qApp->installEventFilter(this);
  else
    qApp->removeEventFilter(this);
}

// Adjusts the holder after docking or floating: docked it has no minimum of its own, floating it
// gets the form's minimum plus the frame sizes measured in the constructor.
void TKenNodeEditor::EndDock(bool AFloating) {
  QWidget* holder = parentWidget();
  if (!holder) return;
  if (FAttFrame) TAttachFrame::ReRegDropTarget();
  if (!AFloating) {
    holder->setMinimumSize(0, 0);  // docked, the dock site's layout rules
    return;
  }
  holder->setMinimumSize(FMinClientWidth + 2 * FWidthDelta, FMinClientHeight + FHeightDelta);
  // The message goes out on each floating until ProcAM_UndockAdjust has run once.
  if (!FUndockAdjusted)
    qvGenMsg::DeliverMsg(kTarget, AM_UndockAdjust, 0, 0, true, 100);
}

void TKenNodeEditor::resizeEvent(QResizeEvent* AEvent) {
  TQuorvForm::resizeEvent(AEvent);
  // Floating: the height the main window gives its dock site when the form docks again.
  const auto* dock = qobject_cast<const QDockWidget*>(parentWidget());
  // Sizes the form gets while docked or hidden are left out, so they do not overwrite the last
  // floating height.
  if (dock && dock->isFloating() && isVisible()) FFloatingClientHeigh = height();
}

void TKenNodeEditor::hideEvent(QHideEvent* AEvent) {
  TQuorvForm::hideEvent(AEvent);
  // Hiding may end an edit: what was typed is written.
  if (!qvSmpSglt::IsTerminated()) qvExcBoundary::RunGuarded([this] { _SaveNodeInfo(); });
}
