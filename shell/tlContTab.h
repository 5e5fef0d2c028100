// The content tab record: a tab of the main window's content strip carries, in its
// property bag, the editor sheet it shows ("ESFrame") and the navigator tree node the
// sheet was opened from ("TreeNode"), and a stable id ("TabId") that messages name it by.
//
// The tree node is kept as a persistent model index together with the node's row
// identity: reloading a branch, moving or importing nodes frees tree nodes, and then the
// tab finds its node again by identity in the knowledge tree (without loading); a node
// that cannot be found counts as none.
// Main thread only.
#pragma once

#include "tlNavFrame.h"
#include "tlUniRowId.h"

#include <QModelIndex>
#include <QObject>
#include <QPixmap>
#include <QString>

class IESFrame;
class TqvTabBar;

namespace tlContTab {

/// The small images of a tab: 36 pinned, 37 not pinned.
constexpr int kImgPinned = 36;
constexpr int kImgUnpinned = 37;
/// The picture shown for image AIndex: that entry of the notebase module's small
/// pictures (TNotebaseBM::SmallIcons); none outside the list.
QPixmap TabImage(int AIndex);

/// The tab's id, unique within its strip (0 for a tab that has none yet).
int TabId(TqvTabBar* ATabs, int AIndex);
/// Gives the tab the strip's next id and returns it.
int AssignTabId(TqvTabBar* ATabs, int AIndex);
/// The index of the tab with that id; -1 when there is none.
int IndexOfTabId(TqvTabBar* ATabs, int ATabId);

IESFrame* GetESFrame(TqvTabBar* ATabs, int AIndex);
void SetESFrame(TqvTabBar* ATabs, int AIndex, IESFrame* AESFrame);
/// The tab's tree node; when its index went invalid, the node found again by identity
/// (the knowledge tree, without loading); invalid when none.
QModelIndex GetTreeNode(TqvTabBar* ATabs, int AIndex);
/// Binds the tab to the tree node (and, for a knowledge-tree node, its identity).
void SetTreeNode(TqvTabBar* ATabs, int AIndex, const QModelIndex& ANode);
/// The identity the tab is bound to (empty when none).
TUniRowId TreeNodeUniRID(TqvTabBar* ATabs, int AIndex);

/// 36 when the tab's sheet exists and is pinned, else 37.
int CalcTabImageIndex(TqvTabBar* ATabs, int AIndex);
/// Sets the tab's picture from CalcTabImageIndex.
void UpdateTabImage(TqvTabBar* ATabs, int AIndex);
/// The caption for a title: at most 10 characters, else the first 10 and "...", every
/// "&" doubled.
QString ContCaption(const QString& ATitle);
/// Caption from ContCaption; the whole title as the tab's hint.
void SetContCap(TqvTabBar* ATabs, int AIndex, const QString& ATitle);

}  // namespace tlContTab
