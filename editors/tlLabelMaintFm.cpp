/*
 * Shows the label groups as panels in columns of a scrolling box, each panel holding its labels as
 * chips, and lets the user tick, edit, reorder, move and delete them. _load_groups reads the rows
 * and fills FGroupList; chips are in no list of their own but are found as direct children of
 * their panel. Menu commands act on FMenuCaller, so PrepareMenu has to run before them. Anything
 * that changes sizes or contents calls NeedReLayout, which only sets a time stamp; the idle timer
 * does the layout later. Ticks live only in the chips, so code that rebuilds chips saves and
 * restores them.
 */
#include "tlLabelMaintFm.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>

#include "base/qvExc.h"
#include "base/qvExcBoundary.h"
#include "base/qvMls.h"
#include "bus/qvGSvc.h"
#include "bus/tlShellIntf.h"
#include "db/qvSQLite3.h"
#include "system/qvCommUtils.h"
#include "tlSqlRepo.h"
#include "ui/qvKenLabel.h"
#include "ui/qvLabelGroup.h"
#include "ui/qvTB2K.h"
#include "ui/qvVCLUtils.h"

namespace {

// Pixels between panels, between chips and along the edges; the column arithmetic counts it once
// per column plus once at the left.
constexpr int kGap = 4;
// Compared with the stamp that NeedReLayout renews at each request, so a burst of resize events
// ends in one layout.
constexpr int kLayoutDelayMS = 100;
// The built-in group of the labels that belong to no group ("UnGrouped").
constexpr std::int32_t kUnGroupedId = -1;

// The pressed and disabled variants count as ticked too, so a list read during a mouse press or
// from a disabled chip stays complete.
bool IsSelected(TCheckState AState) {
  return AState == csCheckedNormal || AState == csCheckedPressed || AState == csCheckedDisabled;
}

// Gives the shared list routines of TUtilBM the widget type they take. The result is a copy:
// reordering it leaves the source list as it was.
QList<QWidget*> AsWidgets(const auto& AList) {
  QList<QWidget*> list;
  for (auto* item : AList) list << item;
  return list;
}

}  // namespace

// ---------------------------------------------------------------------------
// Label texts and the designer

namespace tlLabelMaintFm {

// The hook is empty until a caller assigns to the returned reference; the static is built at first
// use.
TLabelDesignerProc& LabelDesigner() {
  static TLabelDesignerProc designer;
  return designer;
}

// An installed hook replaces the real dialog entirely, and its result is read the same way: true
// means the row was written and ARec holds its id.
bool RunLabelDesigner(QWidget* AOwner, TLabelDesignerRec& ARec) {
  const TLabelDesignerProc& designer = LabelDesigner();
  return designer ? designer(AOwner, ARec) : TLabelDesigner::Execute(AOwner, ARec);
}

// Accepts commas and semicolons alike, skips empty items and drops what is not a number; order and
// duplicates are kept. For example ";12, 7;x;" gives 12 and 7.
QList<std::int64_t> ParseIdList(const QString& AIdList) {
  QList<std::int64_t> ids;
  for (const QString& item : QString(AIdList).replace(u',', u';').split(u';', Qt::SkipEmptyParts)) {
    bool ok = false;
    const qlonglong id = item.trimmed().toLongLong(&ok);
    if (ok) ids << id;
  }
  return ids;
}

// Puts a semicolon on both sides of each id, so 12 and 7 give ";12;7;" and a search for ";7;"
// cannot hit 17. No ids give an empty string, not a lone semicolon.
QString FormatIdList(const QList<std::int64_t>& AIds) {
  if (AIds.isEmpty()) return {};
  QString text = QStringLiteral(";");
  for (std::int64_t id : AIds) text += QString::number(id) + u';';
  return text;
}

// ANew decides which ids remain, AOld in which order: kept ids stay in their old order and new
// ones follow. Old ";3;1;2;" with new ";2;4;3;" gives ";3;2;4;". Duplicates are dropped.
QString MergeIdLists(const QString& AOld, const QString& ANew) {
  const QList<std::int64_t> old = ParseIdList(AOld);
  const QList<std::int64_t> fresh = ParseIdList(ANew);
  QList<std::int64_t> merged;
  for (std::int64_t id : old)
    if (fresh.contains(id) && !merged.contains(id)) merged << id;
  for (std::int64_t id : fresh)
    if (!merged.contains(id)) merged << id;
  return FormatIdList(merged);
}

// True means the event is used up. A resize reports false after the callback, because the scroll
// area must still process it itself.
bool ScrollBoxEvent(QScrollArea* ABox, QEvent* AEvent, const std::function<void()>& AOnResize) {
  if (AEvent->type() == QEvent::Resize) {
    AOnResize();
  } else if (AEvent->type() == QEvent::Wheel) {
    auto* wheel = static_cast<QWheelEvent*>(AEvent);
    bool handled = false;
    qvVCLUtils::HandleMouseWheel(ABox, wheel->modifiers(), wheel->angleDelta().y(), wheel->position().toPoint(),
                                 handled);
    return handled;
  }
  return false;
}

}  // namespace tlLabelMaintFm

// ---------------------------------------------------------------------------
// Creation

TLabelMaintForm::TLabelMaintForm(QWidget* AOwner, void* P2, void* P3)
    : TQuorvForm(AOwner, P2, P3), FFormRec(P2 ? static_cast<TLabelMaintFormRec*>(P2) : &FOwnRec) {
  setObjectName(QStringLiteral("LabelMaintForm"));
  CentreOnMainForm = true;
  // Kept apart from the record for Revert, since AcceptOK overwrites the record's list.
  FOpeningList = FFormRec->LabelIdList;
  _CreateControls();
  _Localize();
  setMinimumSize(600, 500);
  resize(600, 500);
  FIdleTimer.setInterval(50);
  connect(&FIdleTimer, &QTimer::timeout, this, [this] {
    // The layout runs in a timer slot, and an exception must not travel through Qt's event loop.
    qvExcBoundary::RunGuarded([this] { IdleHandler(TCU::TickCount64()); });
    // The timer runs only while a request is open; one made during the layout sets the stamp again
    // and keeps it going.
    if (FToReLayout == 0) FIdleTimer.stop();
  });
  // Needs the panel, the template group and the timer, so it comes after the controls are built
  // and the timer is connected.
  _load_groups(FOpeningList);
  btnRevert->setVisible(FFormRec->Selectable());
  btnSelectNone->setVisible(FFormRec->Selectable());
}

// The panels have this form as event filter and signal receiver, so they are deleted while it is
// still whole instead of being left to the base class destructor.
TLabelMaintForm::~TLabelMaintForm() {
  FIdleTimer.stop();
  _ClearGroups();
}

void TLabelMaintForm::_CreateControls() {
  auto* lay = new QVBoxLayout(this);
  srbGroups = new QScrollArea(this);
  srbGroups->setObjectName(QStringLiteral("srbGroups"));
  // ReCalcGroupLayout sizes the inner panel itself; with automatic resizing the scroll area would
  // override that height.
  srbGroups->setWidgetResizable(false);
  srbGroups->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  srbGroups->setBackgroundRole(QPalette::Window);
  FGroupsPanel = new QWidget();
  FGroupsPanel->setObjectName(QStringLiteral("FGroupsPanel"));
  srbGroups->setWidget(FGroupsPanel);
  lay->addWidget(srbGroups, 1);
  // Both widgets need the menu, as the panel may be shorter than the viewport. Each maps its own
  // coordinates, but both pass srbGroups as the caller, which PrepareMenu takes for empty space.
  for (QWidget* w : {static_cast<QWidget*>(srbGroups->viewport()), FGroupsPanel}) {
    w->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(w, &QWidget::customContextMenuRequested, this,
            [this, w](const QPoint& APos) { _ShowMenu(srbGroups, w->mapToGlobal(APos)); });
  }
  srbGroups->viewport()->installEventFilter(this);

  // The template of the group panels: its width gives the columns, its header font
  // every group's.
  rltDefGroup = new TLabelGroup(this);
  rltDefGroup->setObjectName(QStringLiteral("rltDefGroup"));
  rltDefGroup->resize(kGroupWidth, 60);
  // The template is not in FGroupList, so the layout neither places nor shows it.
  rltDefGroup->hide();

  auto* bottom = new QWidget(this);
  bottom->setObjectName(QStringLiteral("pnlBottom"));
  auto* bl = new QHBoxLayout(bottom);
  bl->setContentsMargins(0, 0, 0, 0);
  const auto button = [&](QPushButton*& AButton, const char* AName) {
    AButton = new QPushButton(bottom);
    AButton->setObjectName(QString::fromLatin1(AName));
    // Without this a focused button would take the Enter key from OK, the default button.
    AButton->setAutoDefault(false);
    bl->addWidget(AButton);
  };
  button(btnSelectNone, "btnSelectNone");
  button(btnRevert, "btnRevert");
  bl->addStretch(1);
  button(btnOK, "btnOK");
  button(btnCancel, "btnCancel");
  btnOK->setDefault(true);
  lay->addWidget(bottom);
  // Wraps a handler as a slot that passes it the form and runs it inside the exception boundary.
  const auto guarded = [this](auto AProc) { return [this, AProc] { qvExcBoundary::RunGuarded([this, AProc] { AProc(this); }); }; };
  connect(btnSelectNone, &QPushButton::clicked, this, guarded([](TLabelMaintForm* F) { F->SelectNone(); }));
  connect(btnRevert, &QPushButton::clicked, this, guarded([](TLabelMaintForm* F) { F->Revert(); }));
  connect(btnOK, &QPushButton::clicked, this, guarded([](TLabelMaintForm* F) { F->AcceptOK(); }));
  connect(btnCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });

  ppmMaint = new QMenu(this);
  ppmMaint->setObjectName(QStringLiteral("ppmMaint"));
  // Actions appear in the menu in the order of these calls. They start without text, which
  // _Localize supplies.
  const auto add = [&](const char* AName, auto AProc) {
    QAction* a = ppmMaint->addAction(QString());
    a->setObjectName(QString::fromLatin1(AName));
    connect(a, &QAction::triggered, this, guarded(AProc));
    return a;
  };
  // Both "new" actions call the same method, which tells a group from a label by the widget the
  // menu was opened on.
  actNewGroup = add("actNewGroup", [](TLabelMaintForm* F) { F->NewItem(); });
  actNewLabel = add("actNewLabel", [](TLabelMaintForm* F) { F->NewItem(); });
  actEdit = add("actEdit", [](TLabelMaintForm* F) { F->EditItem(); });
  actDelete = add("actDelete", [](TLabelMaintForm* F) { F->DeleteItem(); });
  ppmMaint->addSeparator();
  // Stays empty here; PrepareMenu fills it when the menu opens on a chip.
  mnuMoveTo = ppmMaint->addMenu(QString());
  mnuMoveTo->setObjectName(QStringLiteral("mnuMoveTo"));
  ppmMaint->addSeparator();
  actExpandAll = add("actExpandAll", [](TLabelMaintForm* F) { F->ExpandAll(true); });
  actCollapseAll = add("actCollapseAll", [](TLabelMaintForm* F) { F->ExpandAll(false); });
  ppmMaint->addSeparator();
  actGoTop = add("actGoTop", [](TLabelMaintForm* F) { F->MoveItem(nmFirst); });
  actGoUp = add("actGoUp", [](TLabelMaintForm* F) { F->MoveItem(nmPrior); });
  actGoDown = add("actGoDown", [](TLabelMaintForm* F) { F->MoveItem(nmNext); });
  actGoBottom = add("actGoBottom", [](TLabelMaintForm* F) { F->MoveItem(nmLast); });
  ppmMaint->addSeparator();
  actSortByCaption = add("actSortByCaption", [](TLabelMaintForm* F) { F->SortByCaption(); });
}

void TLabelMaintForm::_Localize() {
  setWindowTitle(qvMls::UIText(STR_LV_ManageLibrary));
  srbGroups->setToolTip(qvMls::UIText(STR_LV_ScrollHint));
  btnSelectNone->setText(qvMls::UIText(STR_LM_SelectNone));
  btnRevert->setText(qvMls::UIText(STR_LM_Revert));
  btnOK->setText(qvMls::UIText(STR_OK));
  btnCancel->setText(qvMls::UIText(STR_Cancel));
  actNewGroup->setText(qvMls::UIText(STR_LM_NewLabelGroup));
  actNewLabel->setText(qvMls::UIText(STR_LM_NewLabel));
  actEdit->setText(qvMls::UIText(STR_LV_Edit));
  actDelete->setText(qvMls::UIText(STR_LM_Delete));
  mnuMoveTo->setTitle(qvMls::UIText(STR_LM_MoveLabelTo));
  actExpandAll->setText(qvMls::UIText(STR_LM_ExpandAll));
  actCollapseAll->setText(qvMls::UIText(STR_LM_CollapseAll));
  actGoTop->setText(qvMls::UIText(STR_LV_GoTop));
  actGoUp->setText(qvMls::UIText(STR_LV_GoUp));
  actGoDown->setText(qvMls::UIText(STR_LV_GoDown));
  actGoBottom->setText(qvMls::UIText(STR_LV_GoBottom));
  actSortByCaption->setText(qvMls::UIText(STR_LV_SortByCaption));
}

// ---------------------------------------------------------------------------
// Loading

void TLabelMaintForm::_ClearGroups() {
  // The member list is emptied before the panels are deleted, so code that runs during their
  // destruction finds no dangling pointers in it.
  const QList<TLabelGroup*> groups = FGroupList;
  FGroupList.clear();
  qDeleteAll(groups);
}

// Rebuilds all panels and chips from the database, so pointers to earlier ones are dead
// afterwards. ASelection names the chips to tick again.
void TLabelMaintForm::_load_groups(const QString& ASelection) {
  qvVCLUtils::LockWndRedraw(srbGroups, true);
  // Turns redrawing on again on every way out, including an exception from a query.
  struct TUnlock {
    QWidget* W;
    ~TUnlock() { qvVCLUtils::LockWndRedraw(W, false); }
  } unlock{srbGroups};
  _ClearGroups();
  TSqlDatabase* db = gsvc.MainDB();
  TVarRecs binds;
  const QString sql = TUtilBM::GetGroupInfoSQL({}, {}, binds);
  for (TSQLRower r : db->GetRowSet(sql, {}, binds)) {
    // No sorting per panel while loading; one sort after the loop does for all.
    TLabelGroup* group = AddGroupToScrollBox(TUtilBM::GroupFromRequest(r.Request(), FGroupsPanel, TVariant()), false);
    _load_label_of_group(group);
  }
  _SortGroups();
  // A text without ids is skipped because AxCheckedLabels takes an empty string as a request to
  // read, not to clear.
  if (FFormRec->Selectable() && !tlLabelMaintFm::ParseIdList(ASelection).isEmpty()) AxCheckedLabels(ASelection);
  NeedReLayout();
}

// Wires a finished panel to the form and adds it to FGroupList. Each new or replaced panel has to
// pass through here, or it gets no menu, no click handling and no place in the layout.
TLabelGroup* TLabelMaintForm::AddGroupToScrollBox(TLabelGroup* AGroup, bool AReSort) {
  AGroup->Header()->setFont(rltDefGroup->Header()->font());
  AGroup->setFocusPolicy(Qt::ClickFocus);
  // Collapsing changes the panel's height, so the rows below it have to move.
  connect(AGroup, &TLabelGroup::collapsedChanged, this, [this] { NeedReLayout(); });
  for (QWidget* w : {static_cast<QWidget*>(AGroup), static_cast<QWidget*>(AGroup->Header())}) {
    w->setContextMenuPolicy(Qt::CustomContextMenu);
    // The weak pointer covers a panel that is deleted before the request arrives.
    connect(w, &QWidget::customContextMenuRequested, this, [this, w, g = QPointer<TLabelGroup>(AGroup)](const QPoint& APos) {
      if (g) _ShowMenu(g, w->mapToGlobal(APos));
    });
  }
  AGroup->installEventFilter(this);
  FGroupList << AGroup;
  if (AReSort) _SortGroups();
  return AGroup;
}

void TLabelMaintForm::_load_label_of_group(TLabelGroup* AGroup) {
  TVarRecs binds;
  const QString sql = TUtilBM::GetLabelSetSQL(QString::number(AGroup->GrpId), {}, binds);
  for (TSQLRower r : gsvc.MainDB()->GetRowSet(sql, {}, binds))
    _PrepareLabel(TUtilBM::LabelFromRequest(r.Request(), AGroup, TVariant(), FFormRec->Selectable()));
}

// Each chip made by this form goes through here once, also after an edit has replaced it;
// otherwise it would have no context menu and no focus mark on a click.
void TLabelMaintForm::_PrepareLabel(TKenLabel* ALabel) {
  ALabel->SetShowFocus(true);
  ALabel->SetFocusControl(ALabel->parentWidget());
  ALabel->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(ALabel, &QWidget::customContextMenuRequested, this, [this, chip = QPointer<TKenLabel>(ALabel)](const QPoint& APos) {
    if (chip) _ShowMenu(chip, chip->mapToGlobal(APos));
  });
  ALabel->installEventFilter(this);
}

void TLabelMaintForm::_SortGroups() {
  // A stable sort keeps groups with equal order values in their present sequence, so they do not
  // swap places between layouts.
  std::stable_sort(FGroupList.begin(), FGroupList.end(), [](TLabelGroup* A, TLabelGroup* B) {
    return TUtilBM::CmprGroupBySibOrd(A, B) < 0;
  });
}

TLabelGroup* TLabelMaintForm::GroupById(std::int64_t AGroupId) const {
  for (TLabelGroup* g : FGroupList)
    if (g->GrpId == AGroupId) return g;
  return nullptr;
}

TKenLabel* TLabelMaintForm::LabelById(std::int64_t ALabelId) const {
  // IterLabel returns the chip at which the callback stopped, so setting the stop flag to the
  // comparison is the whole search; an unknown id gives null.
  return IterLabel([ALabelId](TKenLabel* ALabel, void*, bool& AStop) { AStop = ALabel->LabelId == ALabelId; });
}

// The order is worked out afresh from the chips' sibling order at each call, so a caller must
// change that order, not the returned list, to move a chip. Direct children only keeps out chips
// nested deeper.
QList<TKenLabel*> TLabelMaintForm::GroupLabels(const TLabelGroup* AGroup) {
  QList<TKenLabel*> chips = AGroup->findChildren<TKenLabel*>(QString(), Qt::FindDirectChildrenOnly);
  std::stable_sort(chips.begin(), chips.end(),
                   [](TKenLabel* A, TKenLabel* B) { return TUtilBM::CmprLabelBySibOrd(A, B) < 0; });
  return chips;
}

// A panel is its own group, a chip belongs to its parent; null for any other widget or for null.
TLabelGroup* TLabelMaintForm::_GroupOf(QWidget* AItem) const {
  if (auto* g = qobject_cast<TLabelGroup*>(AItem)) return g;
  return AItem ? qobject_cast<TLabelGroup*>(AItem->parentWidget()) : nullptr;
}

// ---------------------------------------------------------------------------
// Ticks

TKenLabel* TLabelMaintForm::IterLabel(const TLabelIterProc& AProc, void* AUserData) const {
  // Visits groups in list order and chips in display order. The callback may change a chip, but
  // must not reload or remove groups, as that would alter FGroupList under the loop.
  for (TLabelGroup* g : FGroupList) {
    for (TKenLabel* chip : GroupLabels(g)) {
      bool stop = false;
      AProc(chip, AUserData, stop);
      if (stop) return chip;
    }
  }
  return nullptr;
}

// Works both ways: an empty value returns the ticked ids in display order, any other value ticks
// exactly the listed chips, unticks the rest and returns an empty string. It therefore cannot
// clear all ticks through an empty list; SelectNone does that.
QString TLabelMaintForm::AxCheckedLabels(const QString& AValue) {
  if (AValue.isEmpty()) {
    QList<std::int64_t> ids;
    IterLabel([&ids](TKenLabel* ALabel, void*, bool&) {
      if (IsSelected(ALabel->CheckState())) ids << ALabel->LabelId;
    });
    return tlLabelMaintFm::FormatIdList(ids);
  }
  const QList<std::int64_t> wanted = tlLabelMaintFm::ParseIdList(AValue);
  IterLabel([&wanted](TKenLabel* ALabel, void*, bool&) {
    const bool want = wanted.contains(ALabel->LabelId);
    // Only chips whose tick differs are touched, so one that is ticked and disabled keeps its
    // disabled state instead of becoming csCheckedNormal.
    if (want != IsSelected(ALabel->CheckState()))
      ALabel->SetCheckState(want ? csCheckedNormal : csUncheckedNormal);
  });
  return {};
}

void TLabelMaintForm::SelectNone() {
  IterLabel([](TKenLabel* ALabel, void*, bool&) {
    if (IsSelected(ALabel->CheckState())) ALabel->SetCheckState(csUncheckedNormal);
  });
}

void TLabelMaintForm::Revert() {
  // An empty opening list needs its own branch, since AxCheckedLabels would only read the ticks.
  if (tlLabelMaintFm::ParseIdList(FOpeningList).isEmpty())
    SelectNone();
  else
    AxCheckedLabels(FOpeningList);
}

void TLabelMaintForm::AcceptOK() {
  // The ids come in display order, not in the order the caller supplied. Without selection the
  // caller's list stays untouched.
  if (FFormRec->Selectable()) FFormRec->LabelIdList = AxCheckedLabels();
  done(mrOk);
}

// ---------------------------------------------------------------------------
// Layout

int TLabelMaintForm::ColumnCount(int AClientWidth) { return std::max(1, (AClientWidth - kGap) / (kGroupWidth + kGap)); }

void TLabelMaintForm::NeedReLayout() {
  // Each request renews the stamp and so postpones the layout. A running timer is not started
  // again, as that would restart its interval.
  FToReLayout = TCU::TickCount64();
  if (!FIdleTimer.isActive()) FIdleTimer.start();
}

bool TLabelMaintForm::IdleHandler(std::int64_t ANow) {
  // Leaves the request open when it is not due yet; the next timer tick asks again.
  if (!TCU::NeedToDo(FToReLayout, kLayoutDelayMS, ANow)) return false;
  ReCalcGroupLayout();
  return true;
}

void TLabelMaintForm::ReCalcGroupLayout() {
  // Cleared first, so a failing layout is not repeated at each tick and a request made during the
  // layout is not lost.
  FToReLayout = 0;
  const int clientWidth = srbGroups->viewport()->width();
  const int columns = ColumnCount(clientWidth);
  // Spreads the spare width over the columns. If three fit into 604 pixels, each gets (604 - 4) /
  // 3 = 200, of which the panel takes 196. The lower bound keeps a panel at least one pixel wide.
  const int columnWidth = std::max(kGap + 1, (clientWidth - kGap) / columns);
  _SortGroups();
  int top = kGap;
  int rowHeight = 0;
  int column = 0;
  for (TLabelGroup* g : FGroupList) {
    // The width is set before the labels are laid out, because that step keeps the width and sets
    // the final height used below.
    g->resize(columnWidth - kGap, g->height());
    ReCalcLabelLayout(g);
    g->move(columnWidth * column + kGap, top);
    g->show();
    // The tallest panel sets the row's height: with heights 80, 120 and 60 in a row at 4, the next
    // row starts at 4 + 120 + 4 = 128.
    rowHeight = std::max(rowHeight, g->height());
    if (++column == columns) {
      column = 0;
      top += rowHeight + kGap;
      rowHeight = 0;
    }
  }
  // A last row that is not full has not been added to top yet, so its height is added here; after
  // a full row rowHeight is 0.
  FGroupsPanel->resize(clientWidth, top + rowHeight + kGap);
}

void TLabelMaintForm::ReCalcLabelLayout(TLabelGroup* AGroup) {
  int y = AGroup->HeaderHeight() + kGap;
  for (TKenLabel* chip : GroupLabels(AGroup)) {
    // Must come before the height is read, since the next chip's position depends on it.
    chip->AdjustBounds();
    chip->move(kGap, y);
    chip->show();
    y += chip->height() + kGap;
  }
  // A collapsed panel keeps its small height, though its chips are placed. Open, a 20 pixel header
  // and two chips of 18 put them at 24 and 46 and make the panel 68 high.
  if (!AGroup->Collapsed()) AGroup->resize(AGroup->width(), y);
}

bool TLabelMaintForm::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (AWatched == srbGroups->viewport()) {
    if (tlLabelMaintFm::ScrollBoxEvent(srbGroups, AEvent, [this] { NeedReLayout(); })) return true;
  } else if (AEvent->type() == QEvent::MouseButtonPress &&
             static_cast<QMouseEvent*>(AEvent)->button() == Qt::LeftButton) {
    // The press is only observed and then passed on, so the chip or panel still handles it.
    if (auto* w = qobject_cast<QWidget*>(AWatched)) _ItemClicked(w);
  }
  return TQuorvForm::eventFilter(AWatched, AEvent);
}

void TLabelMaintForm::_ItemClicked(QWidget* AItem) {
  // One focus mark: on the clicked chip, else on the clicked group.
  TLabelGroup* group = _GroupOf(AItem);
  if (!group) return;
  auto* chip = qobject_cast<TKenLabel*>(AItem);
  // When a panel was clicked, chip is null and every chip loses its mark.
  IterLabel([chip](TKenLabel* ALabel, void*, bool&) { ALabel->SetShowFocus(ALabel == chip); });
  for (TLabelGroup* g : FGroupList) g->setFrameShadow(g == group && !chip ? QFrame::Sunken : QFrame::Plain);
  group->setFocus();
}

// ---------------------------------------------------------------------------
// The context menu

void TLabelMaintForm::_ShowMenu(QWidget* ACaller, const QPoint& AGlobalPos) {
  qvExcBoundary::RunGuarded([&] {
    PrepareMenu(ACaller);
    // The popup returns at once and the chosen action runs later, which is why the target is
    // remembered in FMenuCaller.
    ppmMaint->popup(AGlobalPos);
  });
}

void TLabelMaintForm::PrepareMenu(QWidget* ACaller) {
  FMenuCaller = ACaller;
  auto* chip = qobject_cast<TKenLabel*>(ACaller);
  auto* group = qobject_cast<TLabelGroup*>(ACaller);
  // Neither chip nor panel means empty space, the one place where a new group is offered.
  const bool onBox = !chip && !group;
  const bool editable = FFormRec->Editable();
  actNewGroup->setEnabled(editable && onBox);
  actNewLabel->setEnabled(editable && group);
  actEdit->setEnabled(editable && (chip || group));
  // The built-in group can be edited but not deleted.
  actDelete->setEnabled(editable && (chip || (group && group->GrpId != kUnGroupedId)));
  mnuMoveTo->menuAction()->setEnabled(editable && chip);
  // Rebuilt at each opening on a chip, so it reflects the present groups. The choice comes back to
  // this window as a message, handled in ProcAM_LabelSelected.
  if (editable && chip)
    TUtilBM::BuildLabelTreeMenu(mnuMoveTo, nullptr, Handle(), true, false, {}, TNodeTypes{ntLabelGroup});
  // The siblings among which the caller can move: the chips of its group, or all panels.
  QList<QWidget*> list;
  if (chip) list = AsWidgets(GroupLabels(_GroupOf(chip)));
  if (group) list = AsWidgets(FGroupList);
  // Must be false for an empty list, because the lines below call first() and last() only when it
  // is true.
  const bool movable = editable && !onBox && !list.isEmpty();
  actGoTop->setEnabled(movable && list.first() != ACaller);
  actGoUp->setEnabled(movable && list.first() != ACaller);
  actGoDown->setEnabled(movable && list.last() != ACaller);
  actGoBottom->setEnabled(movable && list.last() != ACaller);
  actSortByCaption->setEnabled(editable);
}

bool TLabelMaintForm::_RunDesigner(TLabelDesignerRec& ARec) { return tlLabelMaintFm::RunLabelDesigner(this, ARec); }

void TLabelMaintForm::NewItem() {
  auto* group = qobject_cast<TLabelGroup*>(FMenuCaller.data());
  TLabelDesignerRec rec;
  rec.IsLabel = group != nullptr;
  rec.PrtId = group ? group->GrpId : 0;
  // The designer runs its own event loop, in which a reload may delete the panel.
  const QPointer<TLabelGroup> alive(group);
  if (!_RunDesigner(rec)) return;
  if (group && !alive) return;  // the library was laid out anew meanwhile and shows the new label
  if (rec.IsLabel) {
    // The designer has put the new row's id into LabelId; if no chip can be made from it, none is
    // shown.
    if (TKenLabel* chip = TUtilBM::LabelFromLabelId(rec.LabelId, group, TVariant(), FFormRec->Selectable()))
      _PrepareLabel(chip);
  } else {
    AddGroupToScrollBox(TUtilBM::GroupFromGroupId(rec.LabelId, FGroupsPanel, TVariant()), true);
  }
  NeedReLayout();
}

void TLabelMaintForm::EditItem() {
  if (auto* chip = qobject_cast<TKenLabel*>(FMenuCaller.data()))
    _EditLabel(chip);
  else if (auto* group = qobject_cast<TLabelGroup*>(FMenuCaller.data()))
    _EditGroup(group);
  NeedReLayout();
}

void TLabelMaintForm::_EditLabel(TKenLabel* ALabel) {
  TLabelDesignerRec rec;
  rec.IsLabel = true;
  rec.PrtId = ALabel->GroupId;
  rec.LabelId = ALabel->LabelId;
  rec.Operand = ALabel;
  const QPointer<TKenLabel> alive(ALabel);
  if (!_RunDesigner(rec) || !alive) return;  // gone: the library was laid out anew meanwhile
  TLabelGroup* group = _GroupOf(ALabel);
  // Place, tick and id are copied out before the chip is deleted; the replacement is built from
  // the stored row, which does not hold the tick.
  const double order = ALabel->SibOrd;
  const TCheckState state = ALabel->CheckState();
  const std::int64_t id = ALabel->LabelId;
  delete ALabel;
  if (TKenLabel* chip = TUtilBM::LabelFromLabelId(id, group, order, FFormRec->Selectable())) {
    chip->SetCheckState(state);
    _PrepareLabel(chip);
  }
}

void TLabelMaintForm::_EditGroup(TLabelGroup* AGroup) {
  // The designer keeps the built-in group's caption, hint and remark: only its style changes.
  TLabelDesignerRec rec;
  rec.IsLabel = false;
  rec.LabelId = AGroup->GrpId;
  rec.Operand = AGroup;
  const QPointer<TLabelGroup> alive(AGroup);
  if (!_RunDesigner(rec) || !alive) return;
  // The chips die with their panel, so their ticks are read first. The list covers all groups,
  // because setting it later unticks whatever it does not name.
  const QString ticked = AxCheckedLabels();
  TLabelGroup* fresh = TUtilBM::GroupFromGroupId(AGroup->GrpId, FGroupsPanel, AGroup->SibOrd);
  fresh->SetCollapsed(false);
  // Taken off the list before deletion, so that the sorting in AddGroupToScrollBox meets no dead
  // pointer.
  FGroupList.removeOne(AGroup);
  delete AGroup;
  AddGroupToScrollBox(fresh, true);
  _load_label_of_group(fresh);
  if (FFormRec->Selectable() && !ticked.isEmpty()) AxCheckedLabels(ticked);
}

void TLabelMaintForm::DeleteItem() {
  auto* chip = qobject_cast<TKenLabel*>(FMenuCaller.data());
  auto* group = qobject_cast<TLabelGroup*>(FMenuCaller.data());
  if (!chip && !group) return;
  // The menu already disables this case; the check covers calls that do not come through the menu.
  if (group && group->GrpId == kUnGroupedId) {
    qvExc::ShowWarningMsg(qvMls::UIText(STR_LM_BuiltInGroup), {group->Caption()});
    return;
  }
  if (!qvExc::ConfirmYN(qvMls::UIText(STR_DeleteRecord))) return;
  QString ids;
  if (chip) {
    ids = QString::number(chip->LabelId);
    // The row goes first: if the statement throws, the chip stays on view.
    gsvc.MainDB()->Execute2(QStringLiteral("delete from TB_KENLABEL where FN_LBLID=?"), {},
                            {static_cast<std::int64_t>(chip->LabelId)});
    delete chip;
  } else {
    // The group and its labels go together or not at all.
    const std::int64_t id = group->GrpId;
    TSqlDatabase* db = gsvc.MainDB();
    QStringList labelIds;
    db->ExecInSafeTx([&] {
      // The label ids are collected before the delete, since they can no longer be queried
      // afterwards and the notification needs them.
      for (TSQLRower r : db->GetRowSet(QStringLiteral("select FN_LBLID from TB_KENLABEL where FN_PRTID=? order by FN_LBLID"), {}, {id}))
        labelIds << QString::number(r.FVI(0));
      // The same id is bound twice: once for the group's own row, once for the labels under it.
      db->Execute2(QStringLiteral("delete from TB_KENLABEL where FN_LBLID=? or FN_PRTID=?"), {}, {id, id});
    });
    // Holds label ids only, not the group's, and is empty for a group without labels. The panel is
    // removed only after the transaction has succeeded.
    ids = labelIds.join(u',');
    FGroupList.removeOne(group);
    delete group;
  }
  TUtilBM::NotifyLabelAltered(amDelete, ids);
  NeedReLayout();
}

void TLabelMaintForm::ExpandAll(bool AExpand) {
  for (TLabelGroup* g : FGroupList) g->SetCollapsed(!AExpand);
  NeedReLayout();
}

void TLabelMaintForm::MoveItem(TDataNavMode AToward) {
  if (!FFormRec->Editable()) return;
  if (auto* chip = qobject_cast<TKenLabel*>(FMenuCaller.data())) {
    QList<QWidget*> list = AsWidgets(GroupLabels(_GroupOf(chip)));
    // The reordered copy is not kept for chips: the layout below reads their order again through
    // GroupLabels.
    TUtilBM::MoveLabelInList(list, chip, AToward, true);
    ReCalcLabelLayout(_GroupOf(chip));
  } else if (auto* group = qobject_cast<TLabelGroup*>(FMenuCaller.data())) {
    QList<QWidget*> list = AsWidgets(FGroupList);
    TUtilBM::MoveLabelInList(list, group, AToward, true);
    // Panels do have a stored list, so the new sequence is copied back. The cast holds because
    // each entry came from FGroupList.
    FGroupList.clear();
    for (QWidget* w : list) FGroupList << static_cast<TLabelGroup*>(w);
  }
  NeedReLayout();
}

void TLabelMaintForm::SortByCaption() {
  if (!FFormRec->Editable()) return;
  if (auto* chip = qobject_cast<TKenLabel*>(FMenuCaller.data())) {
    TLabelGroup* group = _GroupOf(chip);
    QList<TKenLabel*> chips = GroupLabels(group);
    std::stable_sort(chips.begin(), chips.end(),
                     [](TKenLabel* A, TKenLabel* B) { return TUtilBM::CmprLabelByCaption(A, B) < 0; });
    // Makes the caption order the sibling order; without it the next call of GroupLabels would
    // restore the old sequence.
    TUtilBM::RenumberLabelList(AsWidgets(chips), true, true);
    ReCalcLabelLayout(group);
    // Reordering chips leaves the panel's height as it is, so the other panels need no new layout.
    return;
  }
  // Reached from a panel as well as from empty space: both sort the groups, not the labels inside
  // them.
  std::stable_sort(FGroupList.begin(), FGroupList.end(),
                   [](TLabelGroup* A, TLabelGroup* B) { return TUtilBM::CmprGroupByCaption(A, B) < 0; });
  TUtilBM::RenumberLabelList(AsWidgets(FGroupList), false, true);
  NeedReLayout();
}

// ---------------------------------------------------------------------------
// Moving a label to another group

void TLabelMaintForm::ProcAM_LabelSelected(TMessage& AMsg) {
  const TGenMessage gm = TGenMessage::From(AMsg);
  TqvGuard guard;
  gm.GuardBy(guard);
  auto* chip = qobject_cast<TKenLabel*>(FMenuCaller.data());
  if (!chip) return;
  // Despite the parameter's name this is the id of the group chosen in the menu.
  const std::int64_t target = gm.PVI(QStringLiteral("LabelId"));
  const QString ticked = AxCheckedLabels();
  if (chip->GroupId == target) {
    qvExc::WarningBeep();
    return;
  }
  // Has to come before the write. Its result is not used, so only an exception stops the move when
  // the caption is taken in the target group.
  TUtilBM::CheckUniqueCaption(target, chip->LabelId, chip->Caption(), true);
  // The reload below destroys the chip, so its id is saved for the notification.
  const std::int64_t id = chip->LabelId;
  // The target id is passed twice and the label id last; the order must match the stored
  // statement.
  gsvc.MainDB()->Execute2(tlUtilBM::SqlRepoF(QStringLiteral("ChangeLabelGroup"),
                                             {target, target, id}));
  // Both the old and the new group change, so everything is read again and the saved ticks are put
  // back.
  _load_groups(ticked);
  // Open viewers show the label's group (a single-select group keeps one chip).
  TUtilBM::NotifyLabelAltered(amEdit, QString::number(id));
}
