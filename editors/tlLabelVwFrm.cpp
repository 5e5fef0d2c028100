/*
 * Shows the labels stored with one owner as chips, lets the user tick, add, edit and reorder them,
 * and writes the ticked ids back to TB_COMMENT as text. Opening an owner reads that text and
 * builds the chips; they stand in a list kept by SibOrd, and the order of this list is both the
 * display order and the stored order. Changes to the list request a layout, which an idle timer
 * carries out a little later. Saving compares the ticked ids with the text last read or written,
 * and tells other label views after a real write. Messages about altered lists or labels are
 * answered by closing and opening again, so a chip pointer held across such a reload must be
 * checked.
 */
#include "tlLabelVwFrm.h"

#include <QEvent>
#include <QMenu>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>

#include "base/qvExc.h"
#include "base/qvExcBoundary.h"
#include "base/qvLogger.h"
#include "base/qvMls.h"
#include "bus/qvGSvc.h"
#include "db/qvSQLite3.h"
#include "system/qvCommUtils.h"
#include "system/qvSmpSglt.h"
#include "tlLabelMaintFm.h"
#include "tlNotebaseBM.h"
#include "ui/qvTB2K.h"
#include "ui/qvVCLUtils.h"
#include "values/qvUniStr.h"

namespace {

constexpr int kGap = 4;  // margin and gap of the chip layout
constexpr int kLayoutDelayMS = 100;

// The disabled form counts too, so a read-only viewer still reports its labels in GetSelLabels.
// Mixed does not count as selected.
bool IsSelected(TCheckState AState) {
  return AState == csCheckedNormal || AState == csCheckedPressed || AState == csCheckedDisabled;
}

// The normal form of a state (read-write) or its disabled form (read-only).
TCheckState ForReadOnly(TCheckState AState, bool AReadOnly) {
  // States without a counterpart, such as csCheckedPressed, pass through unchanged, and a ticked
  // chip stays ticked in both directions.
  if (AReadOnly) {
    switch (AState) {
      case csUncheckedNormal: return csUncheckedDisabled;
      case csCheckedNormal: return csCheckedDisabled;
      case csMixedNormal: return csMixedDisabled;
      default: return AState;
    }
  }
  switch (AState) {
    case csUncheckedDisabled: return csUncheckedNormal;
    case csCheckedDisabled: return csCheckedNormal;
    case csMixedDisabled: return csMixedNormal;
    default: return AState;
  }
}

TKenLabel* AsLabel(QWidget* AItem) { return qobject_cast<TKenLabel*>(AItem); }

}  // namespace

// ---------------------------------------------------------------------------
// Creation

TLabelViewer::TLabelViewer(QWidget* AOwner) : TBaseFrame(AOwner) {
  setObjectName(QStringLiteral("LabelViewer"));
  _CreateControls();
  _Localize();
  FIdleTimer.setInterval(50);
  connect(&FIdleTimer, &QTimer::timeout, this, [this] {
    qvExcBoundary::RunGuarded([this] { IdleHandler(TCU::TickCount64()); });
    // ReCalcLabelsLayout zeroes FToReLayout before it places anything, so a layout that raises is
    // not tried again at every tick. NeedReLayout starts the timer anew.
    if (FToReLayout == 0) FIdleTimer.stop();
  });
}

TLabelViewer::~TLabelViewer() {
  FIdleTimer.stop();
  if (!FTgtName.isEmpty()) {
    // Another target may have registered under the same name since; the name is given up only
    // while it still leads to this viewer.
    QPointer<QObject> reg;
    if (qvGenMsg::FindMsgTarget(FTgtName, reg) && reg == this) qvGenMsg::UnregMsgTarget(FTgtName);
  }
  // The last selection is kept, but not when the program leaves without saving; a
  // destructor never raises, so a failed save is logged.
  if (qvSmpSglt::gQuorvExitCode.load() != qvSmpSglt::ecForceExit) {
    try {
      SaveKenLabel();
    } catch (...) {
      logger().Exc(std::current_exception(), QStringLiteral("TLabelViewer.Destroy"), {});
    }
  }
  // Comes after the save, which reads the ids off the chips.
  _FreeLabels();
}

void TLabelViewer::_CreateControls() {
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  scrbLabels = new QScrollArea(this);
  scrbLabels->setObjectName(QStringLiteral("scrbLabels"));
  // ReCalcLabelsLayout sizes the panel itself, from the viewport's width and the rows it has
  // placed.
  scrbLabels->setWidgetResizable(false);
  scrbLabels->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scrbLabels->setBackgroundRole(QPalette::Base);
  QPalette pal = scrbLabels->palette();
  pal.setColor(QPalette::Base, Qt::white);
  pal.setColor(QPalette::Window, Qt::white);
  scrbLabels->setPalette(pal);
  FLabelPanel = new QWidget();
  FLabelPanel->setObjectName(QStringLiteral("FLabelPanel"));
  FLabelPanel->setAutoFillBackground(true);
  FLabelPanel->setPalette(pal);
  scrbLabels->setWidget(FLabelPanel);
  lay->addWidget(scrbLabels);
  // The panel is only as high as its rows, so a right click below the last chip lands on the
  // viewport; both must open the menu.
  for (QWidget* w : {static_cast<QWidget*>(scrbLabels->viewport()), FLabelPanel}) {
    w->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(w, &QWidget::customContextMenuRequested, this, [this, w](const QPoint& APos) {
      qvExcBoundary::RunGuarded([this, w, APos] {
        // The scroll area as subject makes _CallerLabel return null, which disables editing and
        // moving for a click beside the chips.
        PrepareMenu(scrbLabels);
        ppmLabel->popup(w->mapToGlobal(APos));
      });
    });
  }
  scrbLabels->viewport()->installEventFilter(this);

  ppmLabel = new QMenu(this);
  ppmLabel->setObjectName(QStringLiteral("ppmLabel"));
  FMgmtSep = ppmLabel->addSeparator();
  mnuManagement = ppmLabel->addMenu(QString());
  mnuManagement->setObjectName(QStringLiteral("mnuManagement"));
  // Texts are left empty here and filled by _Localize. Handlers receive the viewer as an argument
  // and run through RunGuarded, because an exception must not travel through Qt's signal dispatch.
  const auto add = [this](QMenu* AMenu, const char* AName, auto AHandler) {
    QAction* a = AMenu->addAction(QString());
    a->setObjectName(QString::fromLatin1(AName));
    connect(a, &QAction::triggered, this, [this, AHandler] { qvExcBoundary::RunGuarded([this, AHandler] { AHandler(this); }); });
    return a;
  };
  actEdit = add(mnuManagement, "actEdit", [](TLabelViewer* V) { V->EditLabel(); });
  actManage = add(mnuManagement, "actManage", [](TLabelViewer* V) { V->ManageLibrary(); });
  mnuManagement->addSeparator();
  // FPackedLayout is what counts, not the action's own tick: the handler flips the field, and
  // PrepareMenu sets the tick from it at each opening.
  actPacked = add(mnuManagement, "actPacked", [](TLabelViewer* V) { V->SetPackedLayout(!V->PackedLayout()); });
  actPacked->setCheckable(true);
  // No field holds the section headings; _Localize finds them again by their object names.
  mnuManagement->addSection(QString())->setObjectName(QStringLiteral("secSort"));
  actDefaultSort = add(mnuManagement, "actDefaultSort", [](TLabelViewer* V) { V->DefaultSort(); });
  actSortByCaption = add(mnuManagement, "actSortByCaption", [](TLabelViewer* V) { V->SortByCaption(); });
  mnuManagement->addSection(QString())->setObjectName(QStringLiteral("secMove"));
  actGoTop = add(mnuManagement, "actGoTop", [](TLabelViewer* V) { V->MoveLabel(nmFirst); });
  actGoUp = add(mnuManagement, "actGoUp", [](TLabelViewer* V) { V->MoveLabel(nmPrior); });
  actGoDown = add(mnuManagement, "actGoDown", [](TLabelViewer* V) { V->MoveLabel(nmNext); });
  actGoBottom = add(mnuManagement, "actGoBottom", [](TLabelViewer* V) { V->MoveLabel(nmLast); });
}

void TLabelViewer::_Localize() {
  scrbLabels->setToolTip(qvMls::UIText(STR_LV_ScrollHint));
  mnuManagement->setTitle(qvMls::UIText(STR_LV_Management));
  actEdit->setText(qvMls::UIText(STR_LV_Edit));
  actManage->setText(qvMls::UIText(STR_LV_ManageLibrary));
  actPacked->setText(qvMls::UIText(STR_LV_PackedLayout));
  actDefaultSort->setText(qvMls::UIText(STR_LV_DefaultSort));
  actSortByCaption->setText(qvMls::UIText(STR_LV_SortByCaption));
  actGoTop->setText(qvMls::UIText(STR_LV_GoTop));
  actGoUp->setText(qvMls::UIText(STR_LV_GoUp));
  actGoDown->setText(qvMls::UIText(STR_LV_GoDown));
  actGoBottom->setText(qvMls::UIText(STR_LV_GoBottom));
  for (QAction* a : mnuManagement->actions()) {
    if (a->objectName() == u"secSort") a->setText(qvMls::UIText(STR_LV_Sort));
    if (a->objectName() == u"secMove") a->setText(qvMls::UIText(STR_LV_Move));
  }
}

void TLabelViewer::RegMsgTarget(const QString& ATgtName) {
  // The name is kept because the destructor unregisters by it and the list notifications pass it
  // on. An empty name registers nothing.
  FTgtName = ATgtName;
  if (!FTgtName.isEmpty()) qvGenMsg::RegMsgTarget(FTgtName, this);
}

// ---------------------------------------------------------------------------
// Opening, saving, closing

void TLabelViewer::OpenKenLabel(TKenNodeType AOwnerType, const TUniRowId& AOwnerUri) {
  qvExc::Assert(AOwnerUri.IsNotEmpty(true), QStringLiteral("AOwnerUri isnil"));
  // Opening again without a close starts from no chips.
  _FreeLabels();
  // Cleared before the early returns below: an owner without a comment row must not inherit the
  // row id of the previous one, or the next save would write into that row.
  FCmntId = 0;
  FSavedSelLabels.clear();
  FOwnerType = AOwnerType;
  FOwnerUri = AOwnerUri;
  qvExc::Verify(gNotebaseBM != nullptr, QStringLiteral("FMainDB is nil!"));
  gNotebaseBM->GetDirOwner(AOwnerType, AOwnerUri, FDirOwnerUri, false);
  // An owner may have no directory owner yet. The viewer then stays open without chips and with
  // FCmntId 0, and the first save makes the comment row.
  if (FDirOwnerUri.IsEmpty(false)) return;
  TSqlDatabase* db = gsvc.MainDB();
  for (TSQLRower r : db->GetRowSet(
           QStringLiteral("select FN_CMNTID, FC_LABEL from TB_COMMENT where FG_DBGUID=? and FN_ROWID=?"), {},
           {FDirOwnerUri.DbidStr(), FDirOwnerUri.RowId})) {
    FCmntId = r.FVI(0);
    FSavedSelLabels = r.FieldNull(1) ? QString() : r.FVS(1);
    break;
  }
  // The stored text may come from a received notebase: only its integer items are used.
  const QList<std::int64_t> ids = tlLabelMaintFm::ParseIdList(FSavedSelLabels);
  if (ids.isEmpty()) return;
  const TCheckState state = _NewChipState();
  // The rows' own order does not matter, since the position in the stored text becomes the chip's
  // SibOrd: with ";12;7;30;" label 7 gets 1 and label 30 gets 2. An id whose label is gone yields
  // no chip, so the ticked ids then differ from the saved text.
  for (TSQLRower r : TUtilBM::GetLabelSet(0, tlLabelMaintFm::FormatIdList(ids))) {
    const std::int64_t id = r.FVI(0);
    const auto p = ids.indexOf(id);
    qvExc::Verify(p >= 0, QStringLiteral("The id was not found: %d"), {id});
    TKenLabel* chip = TUtilBM::LabelFromRequest(r.Request(), FLabelPanel, static_cast<double>(p), true);
    chip->SetCheckState(state);
    AddLabelToScrollBox(chip);
  }
  _SortLabels();
}

bool TLabelViewer::SaveKenLabel(const QString& ANewIdList) {
  // Empty stands for the ticked chips, so this call cannot be used to store an empty list while
  // chips are ticked. The result is true only when something was written.
  return _WriteLabels(ANewIdList.isEmpty() ? GetSelLabels() : ANewIdList);
}

bool TLabelViewer::_WriteLabels(const QString& AList) {
  // A read-only viewer shows the stored text and never writes it back, not even the
  // text it would clean of deleted or foreign ids.
  if (GetReadOnly() || !_Differs(AList)) return false;
  qvExc::Verify(gNotebaseBM != nullptr, QStringLiteral("FMainDB is nil!"));
  TSqlDatabase* db = gsvc.MainDB();
  // A comment row made here is the viewer's only once committed: a rolled-back row's id
  // is given to the next row made, which may belong to another owner.
  std::int64_t cmnt = FCmntId;
  TUniRowId dirOwner = FDirOwnerUri;
  // Making the row and filling it share one transaction, so a failed update does not leave an
  // empty comment row behind.
  db->ExecInSafeTx([&] {
    if (cmnt == 0) {
      cmnt = gNotebaseBM->PrepCmntRecForOwner(FOwnerType, FOwnerUri, true);
      // Read again once the row exists, because it may have been empty since opening and the
      // notification below needs it.
      gNotebaseBM->GetDirOwner(FOwnerType, FOwnerUri, dirOwner, false);
      qvExc::Verify(cmnt != 0, QStringLiteral("FCmntId = 0"));
    }
    db->Execute2(QStringLiteral("update TB_COMMENT set FC_LABEL=? where FN_CMNTID=?"), {}, {AList, cmnt});
  });
  // The fields change only after the transaction has returned. If it raises, they keep the old
  // values, Modified still reports the difference and a later save can try again.
  FCmntId = cmnt;
  FDirOwnerUri = dirOwner;
  FSavedSelLabels = AList;
  // Sent after the commit, since a viewer that receives it reads the text from the database again.
  _NotifyLabelListChanged(AList);
  return true;
}

void TLabelViewer::_NotifyLabelListChanged(const QString& AIdList) {
  if (FCmntId == 0 || qvSmpSglt::gQuorvExitCode.load() != qvSmpSglt::ecRunning) return;
  TUtilBM::NotifyLabelListChanged(FDirOwnerUri, FCmntId, AIdList, FTgtName);
}

void TLabelViewer::CloseKenLabel() {
  // Ticks not yet saved are dropped, so a caller that wants them saves first. With the owner
  // emptied GetReadOnly is true and nothing more is written; the explicit read-only flag and the
  // packed mode survive.
  _FreeLabels();
  FOwnerType = ntUnknown;
  FOwnerUri = TUniRowId();
  FDirOwnerUri = TUniRowId();
  FCmntId = 0;
  FSavedSelLabels.clear();
}

void TLabelViewer::_FreeLabels() {
  // The list is emptied before the chips are deleted, so nothing that runs during their
  // destruction finds a dying chip in it.
  const QList<QWidget*> chips = FLabelList;
  FLabelList.clear();
  qDeleteAll(chips);
}

bool TLabelViewer::Modified(const QString& ANewIdList) const {
  return _Differs(ANewIdList.isEmpty() ? GetSelLabels() : ANewIdList);
}

bool TLabelViewer::_Differs(const QString& AList) const {
  // A lone ";" is stored for no labels as well as the empty text.
  const QString saved = FSavedSelLabels == u";" ? QString() : FSavedSelLabels;
  // The order of ids counts: ";12;7;" against a saved ";7;12;" is a change, which is how sorting
  // and moving come to be stored.
  return !TSH::SameText(AList, saved);
}

QString TLabelViewer::GetSelLabels(QString* ANameList) const {
  // Collects in list order. A chip the user unticked stays on screen until the next reopening but
  // is left out: with 12 and 30 ticked and 7 not, the result is ";12;30;".
  QList<std::int64_t> ids;
  QStringList names;
  for (QWidget* w : FLabelList) {
    TKenLabel* chip = AsLabel(w);
    if (!chip || !IsSelected(chip->CheckState())) continue;
    ids << chip->LabelId;
    names << chip->Caption();
  }
  if (ANameList) *ANameList = names.isEmpty() ? QString() : u';' + names.join(u';') + u';';
  return tlLabelMaintFm::FormatIdList(ids);
}

// Without an owner there is no row to write to, so a closed viewer is read-only whatever the flag
// says.
bool TLabelViewer::GetReadOnly() const { return FExplictRO || FOwnerUri.IsEmpty(true); }

void TLabelViewer::SetReadOnly(bool AValue) {
  FExplictRO = AValue;
  // Taken from GetReadOnly and not from AValue, so switching the flag off in a viewer without an
  // owner leaves the chips disabled.
  const bool ro = GetReadOnly();
  for (QWidget* w : FLabelList)
    if (TKenLabel* chip = AsLabel(w)) chip->SetCheckState(ForReadOnly(chip->CheckState(), ro));
}

TCheckState TLabelViewer::_NewChipState() const { return GetReadOnly() ? csCheckedDisabled : csCheckedNormal; }

void TLabelViewer::SetPackedLayout(bool AValue) {
  if (AValue == FPackedLayout) return;
  FPackedLayout = AValue;
  NeedReLayout();
}

void TLabelViewer::ReOpenKenLabel(bool ToSave, const QString& ANewIdList) {
  if (ToSave) SaveKenLabel(ANewIdList);
  // Copied before the close, which clears both fields. Without ToSave the chips come back as
  // stored and pending ticks are lost.
  const TKenNodeType type = FOwnerType;
  const TUniRowId owner = FOwnerUri;
  CloseKenLabel();
  if (owner.IsNotEmpty(true)) OpenKenLabel(type, owner);
}

// QList::value yields null for an index outside the list, so the caller gets null there.
TKenLabel* TLabelViewer::LabelAt(int AIndex) const { return AsLabel(FLabelList.value(AIndex)); }

// ---------------------------------------------------------------------------
// Chips

TKenLabel* TLabelViewer::AssocLabel(std::int64_t ALabelId, std::optional<double> AOrder,
                                    std::optional<TCheckState> AState) {
  // The first chip gets 100, whatever AOrder says. Later ones get AOrder or, without it, 100 more
  // than the last chip, which has the highest order: after chips 0, 1 and 2 the new one gets 102
  // and stands at the end.
  double order = 100;
  if (!FLabelList.isEmpty()) order = AOrder ? *AOrder : AsLabel(FLabelList.last())->SibOrd + 100;
  TKenLabel* chip = TUtilBM::LabelFromLabelId(ALabelId, FLabelPanel, order, true);
  if (!chip) return nullptr;
  chip->SetCheckState(AState ? *AState : csCheckedNormal);
  AddLabelToScrollBox(chip);
  return chip;
}

void TLabelViewer::AddLabelToScrollBox(TKenLabel* ALabel) {
  // A single-select group keeps one chip: the new one takes the place of the old.
  for (int i = 0; i < FLabelList.size(); ++i) {
    TKenLabel* old = AsLabel(FLabelList[i]);
    if (!old || old->GroupId != ALabel->GroupId || old == ALabel) continue;
    // Asked at the first other chip of the same group. The answer belongs to the group, so the
    // search ends here either way; a null flag means several labels are allowed.
    const TVariant single = gsvc.MainDB()->QueryValue(
        QStringLiteral("select FB_SINGLESEL from TB_KENLABEL where FN_LBLID=?"), {}, true, {ALabel->GroupId});
    if (single.IsNullOrEmpty() || single.AsInt64() == 0) break;
    // Taking over the order puts the new chip into the slot of the old one when it is inserted
    // below.
    ALabel->SibOrd = old->SibOrd;
    FLabelList.removeAt(i);
    delete old;
    break;
  }
  ALabel->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(ALabel, &QWidget::customContextMenuRequested, this, [this, chip = QPointer<TKenLabel>(ALabel)](const QPoint& APos) {
    qvExcBoundary::RunGuarded([this, chip, APos] {
      if (!chip) return;
      PrepareMenu(chip);
      ppmLabel->popup(chip->mapToGlobal(APos));
    });
  });
  // Chips are found in the list by their sibling order.
  const auto at = std::upper_bound(FLabelList.begin(), FLabelList.end(), ALabel->SibOrd,
                                   [](double AOrder, QWidget* AItem) { return AOrder < AsLabel(AItem)->SibOrd; });
  // The search needs the list in ascending order and goes behind equal values: a chip of order 1
  // joining 0, 1 and 2 is placed before the 2.
  FLabelList.insert(at, ALabel);
  NeedReLayout();
}

void TLabelViewer::_SortLabels() {
  // Stable, so chips that compare as equal keep their present sequence; DefaultSort relies on this
  // for chips it could not number.
  std::stable_sort(FLabelList.begin(), FLabelList.end(), [](QWidget* A, QWidget* B) {
    return TUtilBM::CmprLabelBySibOrd(AsLabel(A), AsLabel(B)) < 0;
  });
  NeedReLayout();
}

// ---------------------------------------------------------------------------
// Layout

void TLabelViewer::NeedReLayout() {
  // Nonzero means a layout is pending. Each request renews the time, so a burst of changes is laid
  // out once, after it has calmed down.
  FToReLayout = TCU::TickCount64();
  if (!FIdleTimer.isActive()) FIdleTimer.start();
}

bool TLabelViewer::IdleHandler(std::int64_t ANow) {
  if (!TCU::NeedToDo(FToReLayout, kLayoutDelayMS, ANow)) return false;
  ReCalcLabelsLayout();
  return true;
}

void TLabelViewer::ReCalcLabelsLayout() {
  FToReLayout = 0;
  const int clientWidth = scrbLabels->viewport()->width();
  int x = 0;
  int top = 0;
  int rowHeight = 0;
  bool first = true;
  for (QWidget* w : FLabelList) {
    TKenLabel* chip = AsLabel(w);
    // Must come first, since the wrapping below depends on the chip's current size.
    chip->AdjustBounds();
    // Unpacked, each chip has a row of its own. Packed, with a width of 200 and chips 90 wide, the
    // first ends at 94 and the second at 188; the 12 left are too few for the third, which starts
    // a new row. The first chip never wraps, so a very wide one does not leave an empty row above
    // it.
    if (!first && (!FPackedLayout || clientWidth - x < chip->width())) {
      x = 0;
      top += rowHeight + kGap;
      rowHeight = 0;
    }
    first = false;
    chip->move(x + kGap, top + kGap);
    x = chip->x() + chip->width();
    rowHeight = std::max(rowHeight, chip->height());
    // A child widget created under a parent already visible stays hidden until it is shown.
    chip->show();
  }
  // The doubled gap is the margin above the first and below the last row: two rows of height 20
  // give top 24 and a panel height of 24 + 20 + 8 = 52.
  FLabelPanel->resize(clientWidth, FLabelList.isEmpty() ? 0 : top + rowHeight + 2 * kGap);
}

bool TLabelViewer::eventFilter(QObject* AWatched, QEvent* AEvent) {
  // The viewport's width decides both the wrapping and the panel's width, so a resize asks for a
  // new layout. An event reported as handled, the wheel, goes no further.
  if (AWatched == scrbLabels->viewport() &&
      tlLabelMaintFm::ScrollBoxEvent(scrbLabels, AEvent, [this] { NeedReLayout(); }))
    return true;
  return TBaseFrame::eventFilter(AWatched, AEvent);
}

// ---------------------------------------------------------------------------
// The context menu

TKenLabel* TLabelViewer::_CallerLabel() const {
  TKenLabel* chip = qobject_cast<TKenLabel*>(FMenuCaller.data());
  // The subject may be the scroll area or a chip that is no longer in the list; both give null,
  // and the chip commands then do nothing.
  return chip && FLabelList.contains(chip) ? chip : nullptr;
}

void TLabelViewer::PrepareMenu(QWidget* ACaller) {
  // Stored first, because _CallerLabel below reads it and the commands use it after the menu has
  // closed.
  FMenuCaller = ACaller;
  const bool editable = !GetReadOnly();
  TUtilBM::BuildLabelTreeMenu(ppmLabel, FMgmtSep, Handle(), false, editable, GetSelLabels(),
                              editable ? TNodeTypes{ntKenLabel} : TNodeTypes{});
  TKenLabel* chip = _CallerLabel();
  actEdit->setEnabled(editable && chip);
  actManage->setEnabled(editable);
  actPacked->setChecked(FPackedLayout);
  actDefaultSort->setEnabled(editable);
  actSortByCaption->setEnabled(editable);
  const bool canMove = editable && chip;
  // canMove implies a chip found in the list, so first() and last() are not reached with an empty
  // list.
  actGoTop->setEnabled(canMove && FLabelList.first() != chip);
  actGoUp->setEnabled(canMove && FLabelList.first() != chip);
  actGoDown->setEnabled(canMove && FLabelList.last() != chip);
  actGoBottom->setEnabled(canMove && FLabelList.last() != chip);
}

void TLabelViewer::EditLabel() {
  TKenLabel* chip = _CallerLabel();
  if (!chip || GetReadOnly()) return;
  TLabelDesignerRec rec;
  rec.IsLabel = true;
  rec.PrtId = chip->GroupId;
  rec.LabelId = chip->LabelId;
  rec.Operand = chip;
  const QPointer<TKenLabel> alive(chip);
  if (!tlLabelMaintFm::RunLabelDesigner(this, rec)) return;
  // A reload while the dialog was open already made the chip again.
  if (!alive) return;
  // Made again, so caption and style are the stored ones.
  const double order = chip->SibOrd;
  const TCheckState state = chip->CheckState();
  const std::int64_t id = chip->LabelId;
  // Taken out before AssocLabel runs, which would otherwise meet the deleted chip while looking
  // for others of its group.
  FLabelList.removeOne(chip);
  delete chip;
  // The old order and state put the new chip where the old one stood, ticked or not as before. A
  // chip that was alone gets order 100 instead, which makes no difference in a list of one.
  AssocLabel(id, order, state);
}

void TLabelViewer::ManageLibrary() {
  TLabelMaintFormRec rec;
  rec.WorkMode = GetReadOnly() ? omEdit : omBoth;
  rec.LabelIdList = GetSelLabels();
  // Kept aside because the dialog returns its choice in the same record. Merging preserves the
  // owner's order: ";12;7;" and a returned ";7;30;12;" give ";12;7;30;".
  const QString old = rec.LabelIdList;
  // An empty merged list is the user's choice of no labels: it is written as it is, not
  // taken for "the selected chips" as SaveKenLabel would.
  if (TQuorvForm::FormDoModalOK<TLabelMaintForm>(this, &rec) && rec.Selectable())
    _WriteLabels(tlLabelMaintFm::MergeIdLists(old, rec.LabelIdList));
  // Needed after Cancel as well, since the dialog writes library edits at once and the chips may
  // show old captions, styles or deleted labels.
  ReOpenKenLabel(false);
}

void TLabelViewer::DefaultSort() {
  if (GetReadOnly() || FLabelList.isEmpty()) return;
  QList<std::int64_t> ids;
  for (QWidget* w : FLabelList) {
    // Parks the chips at the end. Those the label set returns are then numbered in its order, so
    // rows 30, 12, 7 become 100, 200, 300; a chip without a row keeps this value and stays last.
    AsLabel(w)->SibOrd = 99999999;
    ids << AsLabel(w)->LabelId;
  }
  double order = 100;
  for (TSQLRower r : TUtilBM::GetLabelSet(0, tlLabelMaintFm::FormatIdList(ids))) {
    for (QWidget* w : FLabelList) {
      if (AsLabel(w)->LabelId != r.FVI(0)) continue;
      AsLabel(w)->SibOrd = order;
      order += 100;
      break;
    }
  }
  _SortLabels();
}

void TLabelViewer::SortByCaption() {
  if (GetReadOnly()) return;
  std::stable_sort(FLabelList.begin(), FLabelList.end(), [](QWidget* A, QWidget* B) {
    return TUtilBM::CmprLabelByCaption(AsLabel(A), AsLabel(B)) < 0;
  });
  // Renumbering makes the caption order lasting: later sorts and insertions go by SibOrd and would
  // otherwise undo it. Three chips get 100, 200 and 300.
  double order = 100;
  for (QWidget* w : FLabelList) {
    AsLabel(w)->SibOrd = order;
    order += 100;
  }
  // The database is not touched here; the next save stores the new order, as GetSelLabels follows
  // the list.
  _SortLabels();
}

void TLabelViewer::MoveLabel(TDataNavMode AToward) {
  TKenLabel* chip = _CallerLabel();
  if (!chip || GetReadOnly()) return;
  TUtilBM::MoveLabelInList(FLabelList, chip, AToward, false);
  NeedReLayout();
}

// ---------------------------------------------------------------------------
// Messages

void TLabelViewer::ProcAM_LabelSelected(TMessage& AMsg) {
  const TGenMessage gm = TGenMessage::From(AMsg);
  TqvGuard guard;
  gm.GuardBy(guard);
  if (GetReadOnly()) throw EBeepException(QStringLiteral("VerifyBeep..."));
  const std::int64_t id = gm.PVI(QStringLiteral("LabelId"));
  for (QWidget* w : FLabelList) {
    TKenLabel* chip = AsLabel(w);
    if (chip->LabelId != id) continue;
    // Picking a label already shown flips its tick and keeps the chip, so picking it again
    // restores it in the same place. A label not shown yet is added below, ticked and at the end.
    chip->SetCheckState(IsSelected(chip->CheckState()) ? csUncheckedNormal : csCheckedNormal);
    return;
  }
  AssocLabel(id);
}

void TLabelViewer::ProcAM_LabelListChanged(TMessage& AMsg) {
  const TGenMessage gm = TGenMessage::From(AMsg);
  TqvGuard guard;
  gm.GuardBy(guard);
  const std::int64_t cmnt = gm.PVI(QStringLiteral("CmntId"));
  // The directory owner is compared as well because a viewer opened before the comment row existed
  // still has FCmntId 0 and would miss the change that created it.
  const bool same = (cmnt != 0 && cmnt == FCmntId) ||
                    (FOwnerUri.IsNotEmpty(true) && FDirOwnerUri.IsNotEmpty(false) &&
                     FDirOwnerUri.Equals(TUniRowId(gm.PVS(QStringLiteral("DirOwner"))), false));
  // Reloaded without saving, so the text just written by the sender wins over pending ticks here.
  if (same) ReOpenKenLabel(false);
}

void TLabelViewer::ProcAM_LabelAltered(TMessage& AMsg) {
  const TGenMessage gm = TGenMessage::From(AMsg);
  TqvGuard guard;
  gm.GuardBy(guard);
  // Pending ticks are saved first, since the reload rebuilds the chips from the stored text. The
  // save still sees the old chips and may include a label just deleted; the reopening finds no row
  // for it and shows no chip.
  ReOpenKenLabel(true);
}
