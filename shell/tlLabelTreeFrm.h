// TLabelTreeFrame: the label-tree navigator of the main window (navigator navLabelTree),
// message target "LabelTreeFrame". It lists the nodes and disk paths that carry labels
// (their comment rows in the notebase's VW_COMMENT), grouped either by the label groups
// of the label library (group → label "(n)" → owners) or, for a set of labels the user
// picks, as one flat list of the owners that carry all of them. Owners open where they
// live: nodes in the knowledge tree, files and folders with their program; groups and
// labels expand or collapse.
//
// Each tree node owns one TToolNodeData: a group (type 36) or label (35) has the
// label-tree GUID and its FN_LBLID as identity; an owner has its comment's FG_DBGUID,
// FN_ROWID and FN_TYPE. A reload (asked for by the panel, the label library, or
// NeedReload from elsewhere) runs from the idle pass while this is the current
// navigator, and replaces the whole tree in one model reset. The node editor follows the
// focused node (AM_SyncSubyObject to "KenNodeEditor"); AM_CmntAltered asks for that sync
// again. Made by the main window on first use. Main thread only.
#pragma once

#include <QTimer>
#include <cstdint>
#include <functional>

#include "tlUtilBM.h"  // AM_CmntAltered
#include "tlNavFrame.h"
#include "ui/qvEhLib.h"
#include "ui/qvVirtualTrees.h"

class QMenu;
class QToolButton;
class TDynPropsAction;
class TLabelTreeFrame;
class TToolNodeData;

/// The database identity of the label tree's group and label rows.
inline constexpr const char* kLabelTreeGuid = "{9A6DB6E7-1CBB-449D-A439-AA752EB07E2E}";

/// How the label tree groups its owners (the grouping-type combo's values).
enum TLabelGroupingType : int { lgtLabelGroup = 0, lgtSpecLabels = 1 };

/// The group-by box: for label groups a drop-down list of the groups; for picked labels
/// a read-only box whose button is an ellipsis (OnEllipsis, also on the list's key).
class TLabelGroupByBox : public TDBComboBoxEh {
  Q_OBJECT
 public:
  explicit TLabelGroupByBox(QWidget* AParent);
  /// The ellipsis form (read-only, the picker) or the drop-down form (editable).
  void SetEllipsis(bool AValue);
  bool Ellipsis() const { return FEllipsis; }
  void showPopup() override;
  std::function<void()> OnEllipsis;
  QAction* EllipsisButton() const { return FEllipsisButton; }

 private:
  bool FEllipsis = false;
  QAction* FEllipsisButton = nullptr;
};

class TLabelTreeFrame : public TNavFrame {
  Q_OBJECT
 public:
  using TTickSource = std::function<std::int64_t()>;
  /// The index, in the notebase module's file icons, of the icon of a file or folder
  /// (the path may be empty or gone); negative for none.
  using TFileIconSource = std::function<int(const QString& APath, bool AIsFolder)>;

  explicit TLabelTreeFrame(QWidget* AOwner);
  ~TLabelTreeFrame() override;

  QV_BEGIN_MSG_MAP(TNavFrame)
  QV_MSG(AM_CmntAltered, ProcAM_CmntAltered)
  QV_END_MSG_MAP()

  /// The millisecond clock of the deferred work (null: the system's tick).
  static TTickSource SetTickSource(TTickSource ASource);
  /// The file-icon look-up of commented paths (null: the notebase module's).
  static TFileIconSource SetFileIconSource(TFileIconSource ASource);

  // ---- TNavFrame.
  /// The node's type and identity (TToolNodeData::UniRID); false without a node or data.
  bool GetNodeUri(const QModelIndex& ATreeNode, int& ANodeType, TUniRowId& AUniRowId) override;
  bool CloseNoteBase() override { return true; }
  /// The inherited rule, then the frame's commands.
  bool IsShortCut(QKeyEvent* AMessage) override;
  void NeedSyncSuby() override;

  // ---- Grouping.
  /// The grouping type; setting it refills the group-by box (another value raises
  /// "lgt=%d").
  TLabelGroupingType GroupingType() const;
  void SetGroupingType(int AType);
  /// The picked labels of "Specified Labels" as an owner stores them (";12;15;").
  const QString& GroupBy() const { return FGroupBy; }
  /// Sets the picked labels, shows their captions in the group-by box, asks for a reload.
  void SetGroupBy(const QString& AIdList);
  /// Asks for a reload from the idle pass (and wakes the message loop).
  void NeedReload();
  /// The tick stamp of the pending reload; 0 when none is pending.
  std::int64_t NeedReloadFlag() const { return FNeedReload; }
  /// Rebuilds the tree now, in one model reset, and expands the top-level nodes. A list
  /// of picked labels that holds anything but integers raises EConvertError and leaves
  /// the tree empty.
  void ReloadTree();
  /// Empties the tree.
  void ClearTree();

  // ---- Nodes.
  /// The data of a tree node (null for none).
  TToolNodeData* NodeData(const QModelIndex& ANode) const;
  /// Kind and identity (GetNodeUri), the disk path of a commented file or folder (33,
  /// 34), and for the user node types the extra text of the node menus; false without
  /// a node.
  bool _GetBasicInfo(const QModelIndex& ANode, int& ANodeType, TUniRowId& AUniRowId, QString& APath);
  /// Opens the node by its type: files and folders with their program, knowledge-tree
  /// nodes in the knowledge tree, groups expand or collapse; an invalid node beeps.
  void OpenLabelNode(const QModelIndex& ANode);
  /// The label library (edit mode), then a reload.
  void ManageLibrary();
  /// The label picker over the picked labels; OK takes the choice (SetGroupBy).
  void PickLabels();

  /// The idle pass, while this is the current navigator: the reload once its stamp is
  /// due, else the node-editor sync once its stamp is due. True when it did one.
  bool IdleHandler(std::int64_t ANow);

  /// AM_CmntAltered: the node editor is synchronised again.
  void ProcAM_CmntAltered(TMessage& AMsg);

  QWidget* pnlLabelOpt = nullptr;
  TDBComboBoxEh* cbbGroupingType = nullptr;
  TLabelGroupByBox* cbbGroupBy = nullptr;
  QToolButton* btnQuery = nullptr;
  QToolButton* btnMgmt = nullptr;
  /// Enter and a double click open the node; a focus change asks for the node editor's sync.
  TNavTreeView* vstLabel = nullptr;
  TDynPropsAction* actQuery = nullptr;
  TDynPropsAction* actMgmt = nullptr;
  TDynPropsAction* actOpenNode = nullptr;
  QMenu* ppmLabel = nullptr;
  TDynPropsAction* tbiQuickFile = nullptr;
  TDynPropsAction* tbiClearResult = nullptr;
  TDynPropsAction* tbiFullExpand = nullptr;
  TDynPropsAction* tbiFullCollapse = nullptr;

 protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

 private:
  void _BuildControls();
  void _BuildMenu();
  void _Localize();
  void _LayoutPanel();
  void _GroupingTypeChanged();
  void _PopupMenu(const QPoint& APos);
  void _PostSyncMsg();
  bool _IsCurrentNavigator() const;
  void _WakeIdle();
  void _LoadTree();
  /// The captions of a label list (";12;15;"); an item that is not an integer raises.
  static QString _LabelNames(const QString& AIdList);
  /// The owners carrying every label of AIdList, as detached children of AParent.
  std::vector<TqvNode*> _LoadOwners(TqvNode* AParent, const QString& AIdList);
  TqvNode* _NewNode(TqvNode* AParent, TKenNodeType AType, const TGuid& ADbId, std::int64_t ARowId,
                    const QString& ATitle, int AIconIndex);
  QVariant _NodeImage(TToolNodeData& AData) const;

  QString FGroupBy;
  std::int64_t FNeedReload = 0;
  QTimer FIdleTimer;
};

namespace tlLabelTreeFrm {
/// Makes the main window build this navigator for navLabelTree.
void InstallModuleEntries();
}  // namespace tlLabelTreeFrm
