/*
 * Fills the quick-access menus of the knowledge tree and carries out their clicks. A menu is
 * emptied and rebuilt right before it appears, by its toolbar action or by aboutToShow, so its
 * content follows the database, the session's list of focused nodes and the recent-node list. Node
 * items carry a type and a node URI as dynamic values; the click handlers get nothing but the
 * sender, read both back and branch on the type. Groups and their items share the table TB_QAITEM:
 * a row with FN_QAGID 0 is a group, other rows name their group's row id there.
 */
#include "tlKenTreeQA.h"

#include "base/qvExc.h"
#include "base/qvExcBoundary.h"
#include "base/qvMls.h"
#include "bus/qvGenMsg.h"
#include "bus/tlShellIntf.h"
#include "db/qvSQLite3.h"
#include "db/qvSQLite3Req.h"
#include "tlKenTreeFrm.h"
#include "tlNotebaseBM.h"
#include "tlRecentNode.h"
#include "tlShellModules.h"
#include "tlSqlRepo.h"
#include "tlUtilBM.h"
#include "ui/qvDynProps.h"
#include "ui/qvTB2K.h"
#include "values/qvDateTimeHelper.h"
#include "values/qvUniStr.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QWidgetAction>

namespace {

using qvMls::UIText;

// Names of the dynamic values that tie the Prep methods to the click handlers. A value is stored
// and read under the same constant, so the spelling matters only in that both sides agree.
const QString kQAType = QStringLiteral("QAType");
const QString kUniRID = QStringLiteral("UniRID");
const QString kGroupId = QStringLiteral("QAGrupuId");

/// Removes the items of AMenu after AFrom (from the first without it) and before ATo
/// (to the end without it), freeing its own ones later: one of them may be the item
/// whose click is running.
void FreeItems(QWidget* AMenu, QAction* AFrom = nullptr, QAction* ATo = nullptr) {
  // The list is a copy, so removing actions from the menu does not disturb the loop. With [sep, a,
  // b, edit], AFrom = sep and ATo = edit, it runs over indexes 1 and 2 and leaves the two fixed
  // items in place.
  const QList<QAction*> items = AMenu->actions();
  const qsizetype end = ATo ? items.indexOf(ATo) : items.size();
  for (qsizetype i = AFrom ? items.indexOf(AFrom) + 1 : 0; i >= 0 && i < end; ++i) {
    AMenu->removeAction(items[i]);
    // Actions with another parent are only taken out of the menu; their owner keeps them.
    if (items[i]->parent() == AMenu) items[i]->deleteLater();
  }
}

/// A menu popup's click, ending at the exception boundary.
TNotifyEvent Guarded(const std::function<void(QObject*)>& AProc) {
  // The procedure is captured by value, because callers pass temporary lambdas and the click comes
  // long after they are gone.
  return [AProc](QObject* ASender) { qvExcBoundary::RunGuarded([&] { AProc(ASender); }); };
}

}  // namespace

// Needs a frame whose toolbar, node menu, tbiFullExpand and actCutBranch already exist, since the
// constructor inserts into them and hangs submenus on them.
TKenTreeQA::TKenTreeQA(TKenTreeFrame* AOwner) : QObject(AOwner), FOwner(AOwner) {
  setObjectName(QStringLiteral("KenTreeQA"));
  // The action belongs to the frame, but the connection has this object as its context, so no
  // click arrives once this object is destroyed.
  auto newAction = [this](const char* AName, const std::function<void()>& AOnExecute) {
    auto* act = new TDynPropsAction(FOwner);
    act->setObjectName(QString::fromLatin1(AName));
    connect(act, &QAction::triggered, this, [AOnExecute] { qvExcBoundary::RunGuarded(AOnExecute); });
    return act;
  };

  // The two menus at the right end of the toolbar pop up at the mouse.
  ppmOftenUsed = new QMenu(FOwner);
  ppmOftenUsed->setObjectName(QStringLiteral("ppmOftenUsed"));
  ppmMruNode = new QMenu(FOwner);
  ppmMruNode->setObjectName(QStringLiteral("ppmMruNode"));
  // Filling and popping up run under one guard: if the filling raises, for instance because no
  // notebase is open, the menu does not appear.
  actOftenUsed = newAction("actOftenUsed", [this] {
    PrepOftenUsedMenu();
    ppmOftenUsed->popup(QCursor::pos());
  });
  actMruNode = newAction("actMruNode", [this] {
    PrepMruNodeMenu();
    ppmMruNode->popup(QCursor::pos());
  });
  const QStyle* style = QApplication::style();
  actOftenUsed->setIcon(style->standardIcon(QStyle::SP_DirLinkIcon));
  actMruNode->setIcon(style->standardIcon(QStyle::SP_FileDialogDetailedView));
  // An empty widget that takes up the free width and so pushes the two actions added after it to
  // the right end.
  auto* spacer = new QWidget(FOwner->bdcDoc);
  spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  FOwner->bdcDoc->addWidget(spacer);
  FOwner->bdcDoc->addAction(actOftenUsed);
  FOwner->bdcDoc->addAction(actMruNode);

  // "Set as Often Used" files the focused node into the built-in group; its submenu
  // lists the groups and takes a new one.
  QMenu* popup = FOwner->ppmDocNode;
  actSetOftenUsed = newAction("actSetOftenUsed", [this] {
    TKenNodeRec* rec = nullptr;
    qvExc::VerifyBeep(FOwner->HasFocNode(nullptr, &rec) && rec);
    _AddOffenUsedItem(*rec, kUnGroupedId);
  });
  // The separator and the input field are permanent; PrepSetOftenUsedMenu puts the group items
  // between them and removes only those.
  smiSetOftenUsed = new QMenu(popup);
  smiSetOftenUsed->setObjectName(QStringLiteral("smiSetOftenUsed"));
  FSepNodeGroup = qvTB2K::AddSepItem(smiSetOftenUsed);
  edtNewGroup = new QLineEdit(smiSetOftenUsed);
  edtNewGroup->setObjectName(QStringLiteral("edtNewGroup"));
  edtNewGroup->setMaxLength(kMaxNameLen);
  // Enter in the field is handled in eventFilter, which also preselects the text when the field
  // gets the focus.
  edtNewGroup->installEventFilter(this);
  tbiNewGroup = new QWidgetAction(smiSetOftenUsed);
  tbiNewGroup->setObjectName(QStringLiteral("tbiNewGroup"));
  tbiNewGroup->setDefaultWidget(edtNewGroup);
  smiSetOftenUsed->addAction(tbiNewGroup);
  actSetOftenUsed->setMenu(smiSetOftenUsed);
  connect(smiSetOftenUsed, &QMenu::aboutToShow, this, [this] { qvExcBoundary::RunGuarded([this] { PrepSetOftenUsedMenu(); }); });
  popup->insertAction(FOwner->tbiFullExpand, actSetOftenUsed);
  qvTB2K::MakeClickableSubmenu(actSetOftenUsed, popup);

  // "Cut Branch" stays a command; its submenu offers the new parents.
  smiChgPrt = new QMenu(popup);
  smiChgPrt->setObjectName(QStringLiteral("smiChgPrt"));
  // This separator stays at the top; PrepChgPrtMenu replaces whatever follows it.
  FSepChgPrt = qvTB2K::AddSepItem(smiChgPrt);
  FOwner->actCutBranch->setMenu(smiChgPrt);
  connect(smiChgPrt, &QMenu::aboutToShow, this, [this] { qvExcBoundary::RunGuarded([this] { PrepChgPrtMenu(); }); });
  qvTB2K::MakeClickableSubmenu(FOwner->actCutBranch, popup);

  _Localize();
}

void TKenTreeQA::_Localize() {
  const std::pair<QAction*, int> captions[] = {
      {actOftenUsed, STR_QA_OftenUsedNode},
      {actMruNode, STR_QA_BodyOpened},
      {actSetOftenUsed, STR_QA_SetOftenUsed},
  };
  for (const auto& [action, text] : captions) {
    action->setText(UIText(text));
    action->setToolTip(UIText(text));
    action->setStatusTip(UIText(text));
  }
  // Captioned separators: the menus draw them as section headings.
  FSepNodeGroup->setText(TSH::SimpleText(UIText(STR_QA_NodeGroup)));
  FSepChgPrt->setText(TSH::SimpleText(UIText(STR_QA_ChangeParent)));
  edtNewGroup->setPlaceholderText(u'<' + UIText(STR_QA_NewGroup) + u'>');
}

// Nodes in the recycle bin and those of a file-system type cannot be filed. The rule is applied
// here, by disabling the command; the click handlers check only that a node is focused.
void TKenTreeQA::UpdateActions() {
  QModelIndex node;
  TKenNodeRec* rec = nullptr;
  const bool focused = FOwner->HasFocNode(&node, &rec) && rec;
  actSetOftenUsed->setEnabled(focused && !FOwner->IsInRecyBin(node, false) &&
                              !TKenNodeTypeHelper::IsFileSysType(rec->NodeType()));
}

// Raises when no notebase is open, so callers may use the returned reference, and gNotebaseBM
// itself, without further checks.
TSqlDatabase& TKenTreeQA::_NotebaseDB() {
  qvExc::Verify(gNotebaseBM != nullptr && gNotebaseBM->Docbase() != nullptr, UIText(STR_OpenDocbaseFirst));
  return *gNotebaseBM->Docbase();
}

// ---------------------------------------------------------------------------
// Items

TDynPropsAction* TKenTreeQA::_AddClickItem(QWidget* AMenu, const QString& ACaption, TQAType AType,
                                           const QString& AUniRID, bool ASubmenu, int& ACounter) {
  // The counter belongs to the caller and runs on from item to item; the caller resets it where
  // numbering should start again. Submenu entries get the click handler too, and QAItemClick
  // ignores their types.
  TDynPropsAction* item = qvTB2K::AddNewItem(AMenu, TUtilBM::MakeNumberedTitle(ACaption, &ACounter), QString(), -1,
                                             Guarded([this](QObject* ASender) { QAItemClick(ASender); }), ASubmenu,
                                             -1);
  item->SetDVV(kQAType, static_cast<int>(AType));
  // Entries that stand for no node, such as groups, carry no URI; QAItemClick reads it for every
  // type but uses it only for node types.
  if (!AUniRID.isEmpty()) item->SetDVV(kUniRID, AUniRID);
  return item;
}

// Adds a node entry that can be clicked itself and also has a submenu for managing it, filled by
// PrepQaiMngr only when it opens.
TDynPropsAction* TKenTreeQA::_AddNodeItem(QMenu* AMenu, const QString& ATitle, TQAType AType, const QString& AUniRID,
                                          int& ACounter) {
  TDynPropsAction* item = _AddClickItem(AMenu, ATitle, AType, AUniRID, true, ACounter);
  qvTB2K::MakeClickableSubmenu(item, AMenu);
  QMenu* sub = item->menu();
  // The item is the connection's context, so the captured pointer to it is not used after
  // FreeItems has disposed of it.
  connect(sub, &QMenu::aboutToShow, item,
          [this, sub, item] { qvExcBoundary::RunGuarded([&] { PrepQaiMngr(sub, item); }); });
  return item;
}

// ---------------------------------------------------------------------------
// The menus

void TKenTreeQA::PrepOftenUsedMenu() {
  QMenu* menu = ppmOftenUsed;
  FreeItems(menu);
  TSqlDatabase& db = _NotebaseDB();
  // The groups with their items, in order: a group starts where the group id changes.
  int groupCounter = 0;
  int itemCounter = 0;
  QMenu* group = nullptr;
  std::int64_t groupId = 0;
  // Columns used: 0 group id, 1 group name, 3 item title, 4 and 5 the node's GUID and row id. The
  // rows must come sorted by group: ids 7, 7, 9 give two submenus, whereas 7, 9, 7 would give
  // three.
  for (TSQLRower r : db.GetRowSet(tlUtilBM::SqlRepo(QStringLiteral("sql_itm_with_group")))) {
    // The null test makes the first row open a group whatever its id, even if it equals the
    // initial 0.
    if (!group || r.FVI(0) != groupId) {
      groupId = r.FVI(0);
      TDynPropsAction* g = _AddClickItem(menu, r.FVS(1), qatGroup, QString(), true, groupCounter);
      g->SetDVV(kGroupId, groupId);
      group = g->menu();
      itemCounter = 0;
    }
    _AddNodeItem(group, r.FVS(3), qatItem, TUniRowId::UriStr(r.FVS(4), r.FVI(5)), itemCounter);
  }
  qvTB2K::AddSepItem(menu);
  // The fixed entries below the separator have their own numbering, independent of the number of
  // groups.
  int counter = 0;
  QMenu* smry = _AddClickItem(menu, UIText(STR_QA_SummaryOpened), qatSmryMenu, QString(), true, counter)->menu();
  // The nested menus are filled when they open, so the anchor query does not run just because the
  // outer menu is shown.
  connect(smry, &QMenu::aboutToShow, this, [this, smry] { qvExcBoundary::RunGuarded([&] { PrepSmryOpenedMenu(smry); }); });
  QMenu* anch = _AddClickItem(menu, UIText(STR_KenbaseAnchor), qatAnchMenu, QString(), true, counter)->menu();
  connect(anch, &QMenu::aboutToShow, this, [this, anch] { qvExcBoundary::RunGuarded([&] { PrepAnchorMenu(anch); }); });
  TDynPropsAction* settings = _AddClickItem(menu, UIText(STR_QA_Settings), qatSettings, QString(), false, counter);
  // Shown once the maintenance dialog is part of the program.
  settings->setVisible(static_cast<bool>(tlShellModules::Modules().ShowQAMaintForm));
}

void TKenTreeQA::PrepSmryOpenedMenu(QMenu* AMenu) {
  FreeItems(AMenu);
  TKenNodeRec* focused = nullptr;
  // The result is not needed: without a focused node the pointer stays null and no entry is
  // skipped.
  FOwner->HasFocNode(nullptr, &focused);
  int counter = 0;
  for (const QString& entry : FOwner->SmryOpReList()) {
    // An entry holds the full identity with the title as its extra part. The title becomes the
    // caption, and the item's URI is rebuilt from GUID and row id alone.
    const TUniRowId uid(entry);
    if (focused && uid.Equals(focused->UniRID(), false)) continue;
    _AddNodeItem(AMenu, uid.Extra, qatSmryItem, TUniRowId::UriStr(uid.DBID, uid.RowId), counter);
  }
  // Tests the menu, not the list, because a list holding just the focused node also yields no
  // items.
  if (AMenu->actions().isEmpty()) TNotebaseBM::AddNoDataItem(AMenu, false);
}

void TKenTreeQA::PrepAnchorMenu(QMenu* AMenu) {
  FreeItems(AMenu);
  TSqlDatabase& db = _NotebaseDB();
  // The anchor query delivers row ids only; they belong to the notebase, so its GUID completes
  // each URI. The call above has already verified that gNotebaseBM is set.
  const TGuid nb = gNotebaseBM->DBGuid();
  int counter = 0;
  for (TSQLRower r : db.GetRowSet(tlUtilBM::SqlRepo(QStringLiteral("SQL_ANCH"))))
    _AddNodeItem(AMenu, r.FVS(1), qatAnchor, TUniRowId::UriStr(nb, r.FVI(0)), counter);
  if (AMenu->actions().isEmpty()) TNotebaseBM::AddNoDataItem(AMenu, false);
}

void TKenTreeQA::PrepMruNodeMenu() {
  FreeItems(ppmMruNode);
  TRecentAccNodeList list;
  list.LoadFromAppIni();
  QMenu* day = nullptr;
  QDate dayDate;
  int counter = 0;
  for (int i = 0; i < list.Count(); ++i) {
    const TRecentNode* item = list.Item(i);
    // A day's submenu starts where the day differs from the previous entry's, so entries of one
    // day must be adjacent in the list. Three entries of which the first two share a day give two
    // submenus, numbered 1, 2 and then from the start again.
    if (!day || item->AccessDay() != dayDate) {
      dayDate = item->AccessDay();
      TDynPropsAction* d = qvTB2K::AddNewItem(ppmMruNode, qvDateTimeHelper::ToText(item->AccessDate, TDTPart::dtpDate),
                                              QString(), -1, {}, true, -1);
      QFont bold = d->font();
      bold.setBold(true);
      d->setFont(bold);
      day = d->menu();
      counter = 0;
    }
    _AddNodeItem(day, item->Title, qatRecent, item->NodeUri, counter);
  }
  if (list.IsEmpty()) TNotebaseBM::AddNoDataItem(ppmMruNode, false);
}

void TKenTreeQA::PrepSetOftenUsedMenu() {
  // Spares both the separator and the input field; only the group items between them go.
  FreeItems(smiSetOftenUsed, FSepNodeGroup, tbiNewGroup);
  edtNewGroup->clear();
  TSqlDatabase& db = _NotebaseDB();
  int counter = 0;
  for (TSQLRower r : db.GetRowSet(
           QStringLiteral("select FN_QAIID,FC_NAME from TB_QAITEM where FN_QAGID = 0  order by FF_SIBORD"))) {
    // Looked up again for each group, because every insertion moves the input field down. With the
    // separator at 0 and the field at 1, the first group goes in at 1, the field moves to 2, and
    // the second group goes in at 2: query order is kept, with the field last.
    const int at = static_cast<int>(smiSetOftenUsed->actions().indexOf(tbiNewGroup));
    TDynPropsAction* item = qvTB2K::AddNewItem(smiSetOftenUsed, TUtilBM::MakeNumberedTitle(r.FVS(1), &counter),
                                               QString(), -1, Guarded([this](QObject* ASender) {
                                                 // The focused node is read at the click, not
                                                 // captured while the menu is built, as its record
                                                 // could be gone by then.
                                                 TKenNodeRec* rec = nullptr;
                                                 qvExc::VerifyBeep(FOwner->HasFocNode(nullptr, &rec) && rec);
                                                 auto* group = dynamic_cast<TDynPropsCarrier*>(ASender);
                                                 qvExc::VerifyBeep(group != nullptr);
                                                 _AddOffenUsedItem(*rec, group->GetDVV(kGroupId).AsInt64());
                                               }),
                                               false, at);
    item->SetDVV(kGroupId, r.FVI(0));
  }
}

void TKenTreeQA::PrepChgPrtMenu() {
  FreeItems(smiChgPrt, FSepChgPrt);
  QModelIndex focusedNode;
  TKenNodeRec* focused = nullptr;
  int counter = 0;
  if (FOwner->HasFocNode(&focusedNode, &focused) && focused) {
    // Finding loads levels into the tree: the indexes kept across it are persistent.
    const QPersistentModelIndex self(focusedNode);
    const QPersistentModelIndex parent(focusedNode.parent());
    const QPersistentModelIndex thisComputer(FOwner->ThisComputerNode());
    const TUniRowId selfId = focused->UniRID();
    // The candidates are the nodes focused in this session, newest first; those that can no longer
    // be found are passed over.
    for (const QString& entry : FOwner->SmryOpReList()) {
      const TUniRowId uid(entry);
      if (uid.Equals(selfId, false)) continue;
      // A plain index suffices here: it is used up before the next search can load further levels.
      QModelIndex target;
      if (!FOwner->FindKenNode(uid, true, target)) continue;
      // Not into its own branch, the bin's contents, "This Computer Files", or where
      // it is already.
      if (FOwner->IsInBranch(target, self, false) || FOwner->IsInRecyBin(target, true) ||
          FOwner->IsInBranch(target, thisComputer, false) || target == QModelIndex(parent))
        continue;
      _AddClickItem(smiChgPrt, uid.Extra, qatChgPrt, TUniRowId::UriStr(uid.DBID, uid.RowId), false, counter);
    }
  }
  // The counter decides, since the separator keeps the menu from ever being empty.
  if (counter == 0) TNotebaseBM::AddNoDataItem(smiChgPrt, true);
}

void TKenTreeQA::PrepQaiMngr(QMenu* AMenu, TDynPropsAction* ANodeItem) {
  FreeItems(AMenu);
  const int type = ANodeItem->GetDVV(kQAType).AsInteger();
  const QString uri = ANodeItem->GetDVV(kUniRID).AsString();
  TDynPropsAction* del = qvTB2K::AddNewItem(AMenu, UIText(STR_QA_DeleteItem), QString(), -1,
                                            Guarded([this](QObject* ASender) { tbiDelPrtQaiClick(ASender); }), false,
                                            -1);
  del->setObjectName(QStringLiteral("tbiDelPrtQai"));
  // The delete handler receives this item as its sender, not the node entry above it, so type and
  // URI are copied onto it.
  del->SetDVV(kQAType, type);
  del->SetDVV(kUniRID, uri);
  // These are the three types that tbiDelPrtQaiClick can handle; any other type would raise there.
  // Anchors, for example, get only their ancestors listed.
  del->setVisible(type == qatItem || type == qatSmryItem || type == qatRecent);
  QAction* sep = qvTB2K::AddSepItem(AMenu, UIText(STR_GoToAncestor));
  if (gNotebaseBM && !uri.isEmpty())
    gNotebaseBM->AddAncestorItem(AMenu, sep, TUniRowId(uri), Guarded([this](QObject* ASender) { QAItemClick(ASender); }));
}

// ---------------------------------------------------------------------------
// Clicks

void TKenTreeQA::QAItemClick(QObject* ASender) {
  auto* item = dynamic_cast<TDynPropsCarrier*>(ASender);
  qvExc::VerifyBeep(item != nullptr);
  const int type = item->GetDVV(kQAType).AsInteger();
  const QString uri = item->GetDVV(kUniRID).AsString();
  switch (type) {
    case qatGroup:
    case qatSmryMenu:
    case qatAnchMenu:
      return;  // submenus
    case qatItem:
    case qatRecent: {
      QModelIndex node;
      // Loads unloaded levels on the way to the node; if the node no longer exists, the click ends
      // with a beep.
      qvExc::VerifyBeep(!uri.isEmpty() && FOwner->FindKenNode(TUniRowId(uri), true, node));
      FOwner->OpenNode(node, false, true);
      return;
    }
    case qatSmryItem:
    case qatAnchor:
    case qatAncestor:
      // These types only show the node in the tree: the frame gets a message with the URI, whereas
      // items and recent nodes above are opened.
      TGenMessage::DonateGenMsg(static_cast<QObject*>(FOwner), AM_GoToRow,
                                {QStringLiteral("DataUri"), QStringLiteral("SetFocus")}, {uri, true}, true);
      return;
    case qatChgPrt: {
      QModelIndex focused;
      qvExc::VerifyBeep(FOwner->HasFocNode(&focused));
      // Searching for the target may load levels and shift rows, which would leave a plain index
      // to the node being moved outdated.
      const QPersistentModelIndex src(focused);
      QModelIndex target;
      qvExc::VerifyBeep(!uri.isEmpty() && FOwner->FindKenNode(TUniRowId(uri), true, target));
      FOwner->_MoveDocNode(src, target, amAddChildLast, false /*AConfirm*/, true /*AFocusMoved*/);
      return;
    }
    case qatSettings: {
      const TShellModules& mods = tlShellModules::Modules();
      qvExc::VerifyBeep(static_cast<bool>(mods.ShowQAMaintForm));
      mods.ShowQAMaintForm(FOwner);
      return;
    }
    default:
      qvExc::RaiseUnhandled(QStringLiteral("DVN_QATYPE = %d"), {type});
  }
}

void TKenTreeQA::tbiDelPrtQaiClick(QObject* ASender) {
  auto* item = dynamic_cast<TDynPropsCarrier*>(ASender);
  const TDynVarsEh* bag = item ? item->DynPropsIfAny() : nullptr;
  // Both values must be present, so that a sender not built by PrepQaiMngr is rejected before
  // anything is deleted.
  qvExc::Verify(bag && bag->HasVar(kQAType) && bag->HasVar(kUniRID),
                QStringLiteral("tbiDelPrtQaiClick: Called by mistake"));
  const int type = item->GetDVV(kQAType).AsInteger();
  const QString uri = item->GetDVV(kUniRID).AsString();
  switch (type) {
    case qatItem: {
      const TUniRowId uid(uri);
      // No group is given, so the node disappears from every group it was filed in: an item in
      // groups 3 and 8 loses both rows.
      _NotebaseDB().Execute2(QStringLiteral("delete from TB_QAITEM where FG_REFDBGUID=? and FN_REFNODEID=?"), {},
                             {uid.DbidStr(), uid.RowId});
      return;
    }
    case qatSmryItem:
      FOwner->DelSmryOpRe(TUniRowId(uri));
      return;
    case qatRecent:
      TRecentAccNodeList::DelRecentAccNodeEx(uri);
      return;
    default:
      qvExc::RaiseUnhandled(QStringLiteral("qat=%d"), {type});
  }
}

// ---------------------------------------------------------------------------
// Quick-access rows

void TKenTreeQA::_AddOffenUsedItem(const TKenNodeRec& ARec, std::int64_t AGroupId) {
  // NewGroupAccept calls this inside its own transaction. The flag from SafeStartTx is therefore
  // kept and handed to the commit or the rollback.
  TSqlDatabase& db = _NotebaseDB();
  const QString dbGuid = qvTypes::ToString(ARec.DBGuid());
  const bool began = db.SafeStartTx(false);
  try {
    // Filing a node again moves its item to the end of the group.
    db.Execute2(QStringLiteral("delete from TB_QAITEM where FN_QAGID=? and FG_REFDBGUID=? and FN_REFNODEID=?"), {},
                {AGroupId, dbGuid, ARec.FNodeID});
    // Node titles may be longer than an item name, so the title is cut to the limit that also
    // applies to the input field for groups.
    const QString name = TSH::ExtLeft(ARec.FTitle, kMaxNameLen, true);
    // Read after the delete, so that the node's former row does not count when the end of the
    // group is determined.
    const double order = db.GetSibOrdBound(QStringLiteral("TB_QAITEM"), QStringLiteral("FN_QAGID = ?"), 10, true, {AGroupId});
    db.Execute2(QStringLiteral("insert into TB_QAITEM (FN_QAGID, FC_NAME, FG_REFDBGUID, FN_REFNODEID, FF_SIBORD) "
                               "values (?, ?, ?, ?, ?)"),
                {}, {AGroupId, name, dbGuid, ARec.FNodeID, order});
    db.SafeCommitTx(began);
  } catch (...) {
    db.SafeRollbackTx(began);
    // Passed on so that an enclosing transaction in NewGroupAccept is rolled back as well and the
    // error reaches the guard of the click.
    throw;
  }
}

// Returns true only after both rows are committed. A blank name, or one another group already has,
// gives a beep and false; database errors are raised.
bool TKenTreeQA::NewGroupAccept(const QString& ATypedText) {
  TKenNodeRec* rec = nullptr;
  qvExc::VerifyBeep(FOwner->HasFocNode(nullptr, &rec) && rec);
  TSqlDatabase& db = _NotebaseDB();
  const QString name = ATypedText.trimmed();
  if (name.isEmpty() ||
      db.Exists(QStringLiteral("select 1 from TB_QAITEM where FC_NAME=? and FN_QAGID=0 "), {}, {name}) > 0) {
    qvExc::WarningBeep();
    return false;
  }
  // The group and the node's item in it stand or fall together.
  const bool began = db.SafeStartTx(false);
  try {
    // New groups go last, 100 after the highest order, leaving the built-in group out of account.
    // Orders 100 and 200 give 300; with no other group the result is 100.
    const double order = db.QueryValue(QStringLiteral("select coalesce(max(FF_SIBORD), 0) + 100 from TB_QAITEM "
                                                      "where FN_QAGID = 0 and FN_QAIID <> ?"),
                                       {}, true, {kUnGroupedId})
                             .AsDouble();
    db.Execute2(QStringLiteral("insert into TB_QAITEM (FN_QAGID, FC_NAME, FF_SIBORD) values (0, ?, ?)"), {},
                {name, order});
    // The row id just inserted is the new group's. It is evaluated before the call, because the
    // item inserted inside would replace it.
    _AddOffenUsedItem(*rec, db.LastInsertRowID());
    db.SafeCommitTx(began);
  } catch (...) {
    db.SafeRollbackTx(began);
    throw;
  }
  return true;
}

bool TKenTreeQA::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (AWatched != edtNewGroup) return false;
  if (AEvent->type() == QEvent::FocusIn) {
    // Editing starts with the default name, selected.
    if (edtNewGroup->text().isEmpty()) edtNewGroup->setText(UIText(STR_QA_NewGroup));
    // Deferred until the current event is finished: when a mouse press brings the focus, the field
    // places its cursor after this event and would undo the selection.
    QTimer::singleShot(0, edtNewGroup, &QLineEdit::selectAll);
    return false;
  }
  if (AEvent->type() != QEvent::KeyPress) return false;
  const int key = static_cast<QKeyEvent*>(AEvent)->key();
  if (key != Qt::Key_Return && key != Qt::Key_Enter) return false;
  // Stays false when NewGroupAccept raises, so an error is treated like a refused name: the text
  // remains, selected for correction, and the menus stay open.
  bool accepted = false;
  qvExcBoundary::RunGuarded([&] { accepted = NewGroupAccept(edtNewGroup->text()); });
  if (!accepted) {
    edtNewGroup->selectAll();
    // Swallows the key, so that neither the field nor the menu acts on Enter as well.
    return true;
  }
  edtNewGroup->clear();
  // Climbs from the field through its parents and hides each menu found, here the submenu and then
  // the node menu, as a click on an ordinary item would.
  for (QWidget* w = edtNewGroup->parentWidget(); w; w = w->parentWidget())
    if (auto* m = qobject_cast<QMenu*>(w)) m->hide();
  return true;
}
