// TLabelDesigner: the modal dialog that creates or edits one label or one label group of
// the notebase's label library (TB_KENLABEL: labels type 35, groups type 36): caption,
// hint, remark, the group's single selection and the chip's style, with a live sample
// chip. OK checks the caption (not empty, no "|", unique among its siblings whatever the
// letter case) and writes the row itself; an edit or an insert is announced to every
// label view (TUtilBM::NotifyLabelAltered). Cancel writes nothing.
//
// The label library opens it for "New" and "Edit", the label viewer for "Edit", through
// TLabelDesigner::Execute. Main thread only.
#pragma once

#include <QPointer>
#include <QTimer>
#include <cstdint>

#include "ui/qvForms.h"
#include "ui/qvKenLabel.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TLabelGroup;

/// What the label designer works on (in and out): a label (IsLabel) of group PrtId, or a
/// group (PrtId 0); LabelId 0 for a new row, set to the new row's id after an insert;
/// Operand the chip or group panel being edited, null for a new row.
struct TLabelDesignerRec {
  bool IsLabel = false;
  std::int32_t PrtId = 0;
  std::int32_t LabelId = 0;
  QPointer<QWidget> Operand;

  TKenLabel* OpAsLabel() const;
  TLabelGroup* OpAsGroup() const;
  bool IsEditing() const { return !Operand.isNull(); }
  // The operand's values; empty or false without one.
  QString Caption() const;
  QString Hint() const;
  QString Remark() const;
  bool SpecFmt() const;
  /// The style the operand shows (a group's own style), the default style without one.
  TLabelFormat Format() const;
  void Clear() { *this = TLabelDesignerRec(); }
};

class TLabelDesigner : public TQuorvForm {
  Q_OBJECT
 public:
  /// The frame and font colours offered, in order: the ten standard font colours, then black.
  static const QList<TColor>& FontColors();
  /// The background colours offered, in order: white, then the ten standard background colours.
  static const QList<TColor>& BackgroundColors();
  /// The name a colour is offered under; a colour of neither list is named by its hex value.
  static QString ColorName(TColor AColor);

  /// P2 is the caller's TLabelDesignerRec.
  TLabelDesigner(QWidget* AOwner, void* P2, void* P3 = nullptr);
  ~TLabelDesigner() override;

  /// Runs the designer modally over ARec; true when it closed with OK (and wrote).
  static bool Execute(QWidget* AOwner, TLabelDesignerRec& ARec);

  /// The style the controls show.
  TLabelFormat ReadFmt() const;
  /// Puts AFormat into the style controls.
  void _TransFmtData(const TLabelFormat& AFormat);
  /// Caption, single selection, hint, remark and "Specified Format" from the record.
  void _LoadLabelBaseData();
  /// Applies the controls' style and caption to the sample chip now.
  void RefreshSample();
  /// The deferred sample refresh (run by the idle timer): true when it ran.
  bool IdleHandler(std::int64_t ANow);
  bool SampleRefreshPending() const { return FNeedUpdate != 0; }

  // The buttons.
  void btnOKClick();
  void btnUndoClick();
  void btnChangeIconClick();
  void btnDelIconClick();

  QLineEdit* CapEdit() const { return FCapEdit; }

  TKenLabel* ktlSample = nullptr;
  QLabel* lblGroupCap = nullptr;
  QLineEdit* edtGroupCap = nullptr;
  QCheckBox* ckbSingleSel = nullptr;
  QLabel* lblLabelCap = nullptr;
  QLineEdit* edtLabelCap = nullptr;
  QLineEdit* edtHint = nullptr;
  QLineEdit* edtRemark = nullptr;
  QCheckBox* cbxSpecFmt = nullptr;
  QGroupBox* grpFmt = nullptr;
  QComboBox* cbxFrameColor = nullptr;
  QComboBox* cbxBgColor = nullptr;
  QComboBox* cbxFontSize = nullptr;
  QComboBox* cbxFontColor = nullptr;
  QCheckBox* ckbBold = nullptr;
  QCheckBox* ckbItalic = nullptr;
  QCheckBox* ckbUnderline = nullptr;
  QCheckBox* ckbStrikeOut = nullptr;
  QCheckBox* ckbShadow = nullptr;
  QPushButton* btnChangeIcon = nullptr;
  QPushButton* btnDelIcon = nullptr;
  QPushButton* btnUndo = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

 protected:
  void showEvent(QShowEvent* AEvent) override;

 private:
  void _CreateControls();
  void _Localize();
  void _NeedUpdate();
  void _SpecFmtToggled(bool AChecked);
  void _SetImageIndex(int AIndex);
  TLabelFormat _InheritedFmt() const;
  void _Write(const QString& ACaption, const TLabelFormat& AFormat);

  TLabelDesignerRec* FFormRec;
  TLabelDesignerRec FOwnRec;  // when the caller gave none
  QLineEdit* FCapEdit = nullptr;
  QLabel* FCapLabel = nullptr;
  bool FSingleSel = false;
  /// Fixed when the dialog opens: an existing row is edited even if its chip or panel goes
  /// away while the dialog is open (a label view may reload meanwhile).
  bool FEditing = false;
  int FImageIndex = -1;
  std::int64_t FNeedUpdate = 0;
  QTimer FIdleTimer;
  QWidget* FSamplePanel = nullptr;
};
