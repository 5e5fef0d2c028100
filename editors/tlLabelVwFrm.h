// TLabelViewer: the frame that shows the labels of one owner (a document node, a file or
// folder anchor, a disk file or folder, a commented path) as a flow of label chips. The
// owner's labels are the text FC_LABEL of its comment row in the notebase (";12;7;30;",
// ids in display order). The user ticks and unticks chips, picks labels from the label
// menu, re-orders the chips and opens the label library; the host saves the selection
// (SaveKenLabel) before it moves to another owner.
//
// Hosts register their viewer under a label-view name ("NodeEdtrLblVw" and the others of
// LabelViewTargets()); a save tells the other registered views, which reopen when they
// show the same owner, and a change of the library (AM_LabelAltered) makes every view
// save and reopen. Main thread only.
#pragma once

#include <QList>
#include <QPointer>
#include <QTimer>
#include <cstdint>
#include <optional>

#include "base/qvTypes.h"
#include "tlKenNodeX.h"
#include "tlUniRowId.h"
#include "tlUtilBM.h"
#include "ui/qvBaseFrm.h"
#include "ui/qvKenLabel.h"

class QAction;
class QMenu;
class QScrollArea;

class TLabelViewer : public TBaseFrame {
  Q_OBJECT
 public:
  explicit TLabelViewer(QWidget* AOwner = nullptr);
  ~TLabelViewer() override;

  QV_BEGIN_MSG_MAP(TBaseFrame)
  QV_MSG(AM_LabelSelected, ProcAM_LabelSelected)
  QV_MSG(AM_LabelListChanged, ProcAM_LabelListChanged)
  QV_MSG(AM_LabelAltered, ProcAM_LabelAltered)
  QV_END_MSG_MAP()

  /// Registers the viewer under ATgtName (nothing for an empty name).
  void RegMsgTarget(const QString& ATgtName);
  const QString& TgtName() const { return FTgtName; }

  /// Shows the labels of the owner; AOwnerUri must not be empty.
  void OpenKenLabel(TKenNodeType AOwnerType, const TUniRowId& AOwnerUri);
  /// Writes ANewIdList (or, when empty, the selected chips) as the owner's labels when it
  /// differs from what was read; whether it wrote. A read-only viewer never writes.
  bool SaveKenLabel(const QString& ANewIdList = {});
  void CloseKenLabel();
  /// ANewIdList (or the selected chips) differs from the text as last read or written.
  bool Modified(const QString& ANewIdList = {}) const;
  /// The selected chips' ids as owner's label text; with ANameList their captions too.
  QString GetSelLabels(QString* ANameList = nullptr) const;
  bool GetReadOnly() const;
  void SetReadOnly(bool AValue);
  bool PackedLayout() const { return FPackedLayout; }
  void SetPackedLayout(bool AValue);
  /// Saves ANewIdList first when ToSave, then closes and opens the same owner again.
  void ReOpenKenLabel(bool ToSave, const QString& ANewIdList = {});

  /// A new chip of label ALabelId (null when there is none) with its sibling order
  /// (100 for the first chip, else AOrder, else the last chip's + 100) and check state.
  TKenLabel* AssocLabel(std::int64_t ALabelId, std::optional<double> AOrder = std::nullopt,
                        std::optional<TCheckState> AState = std::nullopt);
  /// Adds a chip: a chip of the same single-select group gives way to it and leaves it
  /// its place.
  void AddLabelToScrollBox(TKenLabel* ALabel);
  /// Places the chips now.
  void ReCalcLabelsLayout();
  /// Schedules a layout (done by the idle timer).
  void NeedReLayout();
  /// The deferred layout: true when it ran.
  bool IdleHandler(std::int64_t ANow);

  /// Makes ACaller (the scroll area or a chip) the menu's subject, rebuilds the label
  /// menu and sets the items' states, as opening the menu does.
  void PrepareMenu(QWidget* ACaller);
  QWidget* MenuCaller() const { return FMenuCaller; }
  // The management commands, on the menu's subject.
  void EditLabel();
  void ManageLibrary();
  void DefaultSort();
  void SortByCaption();
  void MoveLabel(TDataNavMode AToward);

  // Messages.
  void ProcAM_LabelSelected(TMessage& AMsg);
  void ProcAM_LabelListChanged(TMessage& AMsg);
  void ProcAM_LabelAltered(TMessage& AMsg);

  // State, for hosts and tests.
  /// The chips, in display order.
  const QList<QWidget*>& Labels() const { return FLabelList; }
  TKenLabel* LabelAt(int AIndex) const;
  const TUniRowId& OwnerUri() const { return FOwnerUri; }
  const TUniRowId& DirOwnerUri() const { return FDirOwnerUri; }
  std::int64_t CmntId() const { return FCmntId; }
  const QString& SavedSelLabels() const { return FSavedSelLabels; }

  QScrollArea* scrbLabels = nullptr;
  QWidget* FLabelPanel = nullptr;  // the scroll area's content, the chips' parent
  QMenu* ppmLabel = nullptr;
  QAction* FMgmtSep = nullptr;  // the label menu stands above it
  QMenu* mnuManagement = nullptr;
  QAction* actEdit = nullptr;
  QAction* actManage = nullptr;
  QAction* actPacked = nullptr;
  QAction* actDefaultSort = nullptr;
  QAction* actSortByCaption = nullptr;
  QAction* actGoTop = nullptr;
  QAction* actGoUp = nullptr;
  QAction* actGoDown = nullptr;
  QAction* actGoBottom = nullptr;

 protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

 private:
  void _CreateControls();
  void _Localize();
  void _FreeLabels();
  /// Writes AList (empty: no labels) as the owner's labels when it differs from what was
  /// read and the viewer is not read-only; whether it wrote.
  bool _WriteLabels(const QString& AList);
  bool _Differs(const QString& AList) const;
  void _SortLabels();
  void _NotifyLabelListChanged(const QString& AIdList);
  TKenLabel* _CallerLabel() const;
  TCheckState _NewChipState() const;

  QList<QWidget*> FLabelList;  // the chips (TKenLabel), owned, kept by SibOrd
  QPointer<QWidget> FMenuCaller;
  bool FPackedLayout = true;
  std::int64_t FToReLayout = 0;
  QTimer FIdleTimer;
  bool FExplictRO = false;
  TKenNodeType FOwnerType = ntUnknown;
  TUniRowId FOwnerUri;
  TUniRowId FDirOwnerUri;
  std::int64_t FCmntId = 0;
  QString FSavedSelLabels;
  QString FTgtName;
};
