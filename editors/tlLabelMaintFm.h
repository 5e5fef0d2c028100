// TLabelMaintForm: the label library ("Manage Label Library"), a modal dialog that shows
// every label group of the notebase (TB_KENLABEL) as a roll-out panel holding its label
// chips. The user creates, edits, deletes, moves and sorts labels and groups, each change
// written at once; in the selecting modes the user also ticks the labels of an owner,
// which come back in the caller's TLabelMaintFormRec when the dialog closes with OK.
// Deleting labels and moving one to another group tell every label view
// (TUtilBM::NotifyLabelAltered), so open viewers drop the chips of labels that are gone
// and show a moved label in its new group. The built-in group "UnGrouped" is not
// deleted; editing it changes its style alone.
//
// "New" and "Edit" run the label designer (TLabelDesigner), or the one installed in
// tlLabelMaintFm::LabelDesigner() in its place. Main thread only.
#pragma once

#include <QList>
#include <QPointer>
#include <QTimer>
#include <cstdint>
#include <functional>

#include "base/qvTypes.h"
#include "tlLabelDsgn.h"
#include "tlUtilBM.h"
#include "ui/qvForms.h"

class QAction;
class QMenu;
class QPushButton;
class QScrollArea;
class TKenLabel;
class TLabelGroup;

/// The caller's record of the library dialog.
struct TLabelMaintFormRec {
  TDataOperMode WorkMode = omSelect;
  /// The owner's labels, as an owner stores them (";12;7;30;"; empty for none).
  QString LabelIdList;
  void Clear() { *this = TLabelMaintFormRec(); }
  bool Selectable() const { return WorkMode == omSelect || WorkMode == omBoth; }
  bool Editable() const { return WorkMode == omEdit || WorkMode == omBoth; }
};

namespace tlLabelMaintFm {
/// Runs the label designer modally over ARec; true when it closed with OK (and wrote).
using TLabelDesignerProc = std::function<bool(QWidget* AOwner, TLabelDesignerRec& ARec)>;
/// A designer run in place of TLabelDesigner (tests install one); empty: TLabelDesigner.
TLabelDesignerProc& LabelDesigner();
/// Runs the installed designer, or TLabelDesigner when none is installed.
bool RunLabelDesigner(QWidget* AOwner, TLabelDesignerRec& ARec);

/// The ids of an owner's label text (";12;7;30;"; also "12,7"): every item that is an
/// integer, in order; anything else is skipped, so a text from a received notebase
/// never reaches a statement.
QList<std::int64_t> ParseIdList(const QString& AIdList);
/// The owner's label text of AIds (";12;7;30;"); empty for none.
QString FormatIdList(const QList<std::int64_t>& AIds);
/// The ids of AOld that ANew still has, in AOld's order, then those only ANew has, in
/// its order, as owner's label text.
QString MergeIdLists(const QString& AOld, const QString& ANew);
/// What the label screens' scroll boxes do with an event of their viewport: a resize
/// calls AOnResize, the wheel scrolls by the system's line count (handled: true).
bool ScrollBoxEvent(QScrollArea* ABox, QEvent* AEvent, const std::function<void()>& AOnResize);
}  // namespace tlLabelMaintFm

class TLabelMaintForm : public TQuorvForm {
  Q_OBJECT
 public:
  /// The width of the hidden template group, which gives the column width.
  static constexpr int kGroupWidth = 180;
  using TLabelIterProc = std::function<void(TKenLabel* ALabel, void* AUserData, bool& AStop)>;

  /// P2 is the caller's TLabelMaintFormRec.
  TLabelMaintForm(QWidget* AOwner, void* P2 = nullptr, void* P3 = nullptr);
  ~TLabelMaintForm() override;

  QV_BEGIN_MSG_MAP(TQuorvForm)
  QV_MSG(AM_LabelSelected, ProcAM_LabelSelected)
  QV_END_MSG_MAP()

  /// "Move Label to": LabelId is the target group of the chip the menu was opened on.
  void ProcAM_LabelSelected(TMessage& AMsg);

  /// Calls AProc for every chip of every group, in group order, until it stops; the chip
  /// it stopped at, or null.
  TKenLabel* IterLabel(const TLabelIterProc& AProc, void* AUserData = nullptr) const;
  /// With an empty AValue the ticked chips' ids as owner's label text; otherwise ticks
  /// exactly the chips in AValue, unticks the others and returns empty.
  QString AxCheckedLabels(const QString& AValue = {});

  /// The columns of a client width: (width - 4) div (template width + 4), at least 1.
  static int ColumnCount(int AClientWidth);
  /// Places the groups (and their chips) now.
  void ReCalcGroupLayout();
  /// Stacks the chips of AGroup and sets its height.
  void ReCalcLabelLayout(TLabelGroup* AGroup);
  /// The deferred layout (run by the idle timer): true when it ran.
  bool IdleHandler(std::int64_t ANow);
  /// Schedules a layout.
  void NeedReLayout();

  /// Makes ACaller (the scroll area, a group or a chip) the menu's subject and sets the
  /// items' states, as opening the menu does.
  void PrepareMenu(QWidget* ACaller);
  QWidget* MenuCaller() const { return FMenuCaller; }

  // The menu's commands, on the menu's subject.
  void NewItem();
  void EditItem();
  void DeleteItem();
  void ExpandAll(bool AExpand);
  void MoveItem(TDataNavMode AToward);
  void SortByCaption();
  // The buttons.
  void SelectNone();
  void Revert();
  void AcceptOK();

  const QList<TLabelGroup*>& Groups() const { return FGroupList; }
  TLabelGroup* GroupById(std::int64_t AGroupId) const;
  TKenLabel* LabelById(std::int64_t ALabelId) const;
  /// The chips of AGroup, by sibling order.
  static QList<TKenLabel*> GroupLabels(const TLabelGroup* AGroup);
  const TLabelMaintFormRec& FormRec() const { return *FFormRec; }

  QScrollArea* srbGroups = nullptr;
  QWidget* FGroupsPanel = nullptr;
  TLabelGroup* rltDefGroup = nullptr;
  QPushButton* btnSelectNone = nullptr;
  QPushButton* btnRevert = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;
  QMenu* ppmMaint = nullptr;
  QAction* actNewGroup = nullptr;
  QAction* actNewLabel = nullptr;
  QAction* actEdit = nullptr;
  QAction* actDelete = nullptr;
  QMenu* mnuMoveTo = nullptr;
  QAction* actExpandAll = nullptr;
  QAction* actCollapseAll = nullptr;
  QAction* actGoTop = nullptr;
  QAction* actGoUp = nullptr;
  QAction* actGoDown = nullptr;
  QAction* actGoBottom = nullptr;
  QAction* actSortByCaption = nullptr;

 protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

 private:
  void _CreateControls();
  void _Localize();
  void _load_groups(const QString& ASelection);
  void _load_label_of_group(TLabelGroup* AGroup);
  TLabelGroup* AddGroupToScrollBox(TLabelGroup* AGroup, bool AReSort);
  void _PrepareLabel(TKenLabel* ALabel);
  void _SortGroups();
  void _ClearGroups();
  void _ShowMenu(QWidget* ACaller, const QPoint& AGlobalPos);
  void _ItemClicked(QWidget* AItem);
  bool _RunDesigner(TLabelDesignerRec& ARec);
  void _EditGroup(TLabelGroup* AGroup);
  void _EditLabel(TKenLabel* ALabel);
  void _DeleteGroup(TLabelGroup* AGroup);
  TLabelGroup* _GroupOf(QWidget* AItem) const;

  TLabelMaintFormRec* FFormRec;
  TLabelMaintFormRec FOwnRec;  // when the caller gave none
  QString FOpeningList;        // LabelIdList as the dialog was opened
  QList<TLabelGroup*> FGroupList;
  QPointer<QWidget> FMenuCaller;
  std::int64_t FToReLayout = 0;
  QTimer FIdleTimer;
};
