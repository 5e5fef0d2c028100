/*
 * Each content tab carries its sheet, tree node and id in its own property bag, so closing or
 * moving a tab needs no separate table kept in step. Ids come from a counter in the strip's bag,
 * and IndexOfTabId turns one back into the current index by scanning. Reading the tree node can
 * also repair it: GetTreeNode looks a lost node up by identity and stores what it finds.
 */
#include "tlContTab.h"

#include "bus/tlShellIntf.h"
#include "tlKenNode.h"
#include "tlNotebaseBM.h"
#include "ui/qvDynProps.h"


#include <memory>

namespace {

const QString kESFrame = QStringLiteral("ESFrame");
const QString kTreeNode = QStringLiteral("TreeNode");
const QString kTabId = QStringLiteral("TabId");
const QString kNextTabId = QStringLiteral("NextTabId");

TTreeNodeRef* NodeEntry(TqvTabBar* ATabs, int AIndex) {
  return qobject_cast<TTreeNodeRef*>(ATabs->TabProps(AIndex).DynProps().GetObject(kTreeNode));
}

}  // namespace

namespace tlContTab {

QPixmap TabImage(int AIndex) {
  const QList<QPixmap>& icons = TNotebaseBM::SmallIcons();
  return AIndex >= 0 && AIndex < icons.size() ? icons[AIndex] : QPixmap();
}

int TabId(TqvTabBar* ATabs, int AIndex) {
  if (AIndex < 0 || AIndex >= ATabs->count()) return 0;
  const TVariant v = ATabs->TabProps(AIndex).GetDVV(kTabId);
  return v.IsEmpty() ? 0 : v.AsInteger();
}

int AssignTabId(TqvTabBar* ATabs, int AIndex) {
  // The counter holds the last id given out: with none yet the first tab gets 1, and after 7 comes
  // 8. That leaves 0 free to mean a tab without an id.
  const TVariant last = ATabs->GetDVV(kNextTabId);
  const int id = (last.IsEmpty() ? 0 : last.AsInteger()) + 1;
  ATabs->SetDVV(kNextTabId, id);
  ATabs->TabProps(AIndex).SetDVV(kTabId, id);
  return id;
}

int IndexOfTabId(TqvTabBar* ATabs, int ATabId) {
  // TabId gives 0 for a tab without an id, so a search for 0 would otherwise stop at the first
  // such tab.
  if (ATabId <= 0) return -1;
  for (int i = 0; i < ATabs->count(); ++i)
    if (TabId(ATabs, i) == ATabId) return i;
  return -1;
}

IESFrame* GetESFrame(TqvTabBar* ATabs, int AIndex) {
  if (AIndex < 0 || AIndex >= ATabs->count()) return nullptr;
  return dynamic_cast<IESFrame*>(ATabs->TabProps(AIndex).DynProps().GetObject(kESFrame));
}

void SetESFrame(TqvTabBar* ATabs, int AIndex, IESFrame* AESFrame) {
  // The bag holds QObjects, so the sheet goes in as its widget and GetESFrame casts that back to
  // the interface.
  ATabs->TabProps(AIndex).DynProps().SetObjectRef(kESFrame, AESFrame ? AESFrame->SheetWidget() : nullptr);
}

QModelIndex GetTreeNode(TqvTabBar* ATabs, int AIndex) {
  if (AIndex < 0 || AIndex >= ATabs->count()) return {};
  TTreeNodeRef* entry = NodeEntry(ATabs, AIndex);
  if (!entry) return {};
  if (entry->Node.isValid()) return entry->Node;
  // Without an identity there is nothing to search by, so a node from outside the knowledge tree
  // is lost once its index goes invalid.
  if (entry->UniRID.IsEmpty(false)) return {};
  IKenTreeFrame* tree = tlShellIntf::KenTreeFrame();
  QModelIndex found;
  if (!tree || !tree->FindKenNode(entry->UniRID, false, found)) return {};
  entry->Node = found;
  return found;
}

void SetTreeNode(TqvTabBar* ATabs, int AIndex, const QModelIndex& ANode) {
  // A fresh entry starts without an identity, so that of an earlier node cannot stay behind.
  auto entry = std::make_unique<TTreeNodeRef>();
  entry->Node = ANode;
  if (IKenTreeFrame* tree = tlShellIntf::KenTreeFrame(); tree && ANode.isValid()) {
    if (const TKenNodeRec* rec = tree->NodeRec(ANode)) entry->UniRID = rec->UniRID();
  }
  ATabs->TabProps(AIndex).DynProps().SetOwnedObject(kTreeNode, std::move(entry));
}

TUniRowId TreeNodeUniRID(TqvTabBar* ATabs, int AIndex) {
  TTreeNodeRef* entry = NodeEntry(ATabs, AIndex);
  return entry ? entry->UniRID : TUniRowId();
}

int CalcTabImageIndex(TqvTabBar* ATabs, int AIndex) {
  IESFrame* sheet = GetESFrame(ATabs, AIndex);
  return sheet && sheet->IsPinned() ? kImgPinned : kImgUnpinned;
}

void UpdateTabImage(TqvTabBar* ATabs, int AIndex) {
  const int image = CalcTabImageIndex(ATabs, AIndex);
  ATabs->TabProps(AIndex).SetDVV(QStringLiteral("ImageIndex"), image);
  ATabs->setTabIcon(AIndex, QIcon(TabImage(image)));
}

QString ContCaption(const QString& ATitle) {
  QString cap = ATitle.size() <= 10 ? ATitle : ATitle.left(10) + QStringLiteral("...");
  // Doubling follows the cut, so a pair is not split: "ABCDEFGHI&J" becomes "ABCDEFGHI&&...". A
  // single "&" would mark a shortcut key in the tab's text.
  return cap.replace(u'&', QStringLiteral("&&"));
}

void SetContCap(TqvTabBar* ATabs, int AIndex, const QString& ATitle) {
  ATabs->setTabText(AIndex, ContCaption(ATitle));
  ATabs->setTabToolTip(AIndex, ATitle);
}

}  // namespace tlContTab
