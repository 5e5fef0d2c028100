// Dynamic-property bags: a lazily created named-variable container that objects of the
// user interface and of the data layer carry, so that forms can attach their own data
// (an operation code, the field a column shows, the sheet a tab hosts) without
// subclassing. TDynPropsCarrier is the mixin every carrier uses; the widgets here add
// the pack behaviours that read bag values:
// - TqvTabBar: tab widths measured without the first accelerator marker and bounded by
//   the strip's "MinTabWidth" and "MaxTabWidth", and a tab's caption drawn in the colour
//   of its "FontColor" variable;
// - TDynPropsAction: a disabled action with UseDisabledIcon shows the picture after its
//   own in the image list, in full colour;
// - TqvHeaderView: one bag per column and GetFieldColumn (by ordinal or "FieldName").
// Main thread only, like every widget.
#pragma once

#include "values/qvDynVars.h"

#include <QAction>
#include <QHeaderView>
#include <QIcon>
#include <QList>
#include <QPixmap>
#include <QTabBar>

#include <memory>
#include <vector>

/// The bag of one carrier: nil until first use, owned by the carrier.
class TDynPropsCarrier : public IDynVarsEhProvider {
 public:
  TDynPropsCarrier() = default;
  TDynPropsCarrier(const TDynPropsCarrier&) = delete;
  TDynPropsCarrier& operator=(const TDynPropsCarrier&) = delete;
  ~TDynPropsCarrier() override;

  /// The bag, created empty on first use.
  TDynVarsEh& DynProps();
  TDynVarsEh& GetDynProps() override { return DynProps(); }
  /// Replaces the bag's variables by copies of ASource's.
  void SetDynProps(const TDynVarsEh& ASource);
  /// A copy of the variable's value; Empty when absent (nothing is added).
  TVariant GetDVV(const QString& AVarName);
  /// Sets the variable, adding it when absent.
  void SetDVV(const QString& AVarName, const TVariant& ANewValue);
  /// True when the bag exists and holds at least one variable (whether it is worth saving).
  bool DynPropsHasItem() const;
  /// The bag when it exists, else null (none is created).
  const TDynVarsEh* DynPropsIfAny() const { return FDynProps.get(); }

 private:
  std::unique_ptr<TDynVarsEh> FDynProps;
};

namespace qvDynProps {

/// The caption as a tab measures it: the first "&" followed by anything but "&" removed.
QString StripFirstAccel(const QString& ACaption);
/// A colour value as stored by the program (0x00BBGGRR) as a QColor.
QColor ColorFromValue(std::int64_t AValue);
/// The icon of an item showing picture AImageIndex of AImages; with ADisabledPicture the
/// disabled state shows the next picture of the list as it is, otherwise the style greys
/// the item's own picture.
QIcon ItemIcon(const QList<QPixmap>& AImages, int AImageIndex, bool ADisabledPicture);

}  // namespace qvDynProps

/// A tab strip whose tabs and the strip itself carry bags.
class TqvTabBar : public QTabBar, public TDynPropsCarrier {
  Q_OBJECT
 public:
  explicit TqvTabBar(QWidget* AParent = nullptr);
  ~TqvTabBar() override;
  /// The carrier of tab AIndex (follows the tab when tabs move).
  TDynPropsCarrier& TabProps(int AIndex);

 protected:
  QSize tabSizeHint(int AIndex) const override;
  void tabInserted(int AIndex) override;
  void tabRemoved(int AIndex) override;
  void paintEvent(QPaintEvent* AEvent) override;

 private:
  void OnTabMoved(int AFrom, int ATo);
  std::vector<std::unique_ptr<TDynPropsCarrier>> FTabProps;
};

/// An action with a bag and the choice of a dedicated disabled picture.
class TDynPropsAction : public QAction, public TDynPropsCarrier {
  Q_OBJECT
 public:
  explicit TDynPropsAction(QObject* AParent = nullptr);
  bool UseDisabledIcon() const { return FUseDisabledIcon; }
  void SetUseDisabledIcon(bool AValue);
  /// Binds the action to picture AImageIndex of AImages (copied).
  void SetImage(const QList<QPixmap>& AImages, int AImageIndex);
  int ImageIndex() const { return FImageIndex; }
  /// The image list of the action's pictures (empty when it has none).
  const QList<QPixmap>& Images() const { return FImages; }
  /// Actions of one group index form a group of buttons (0: none); a change notifies
  /// the bound buttons like any other change of the action.
  int GroupIndex() const { return FGroupIndex; }
  void SetGroupIndex(int AValue);

 private:
  void UpdateIcon();
  bool FUseDisabledIcon = false;
  int FGroupIndex = 0;
  QList<QPixmap> FImages;
  int FImageIndex = -1;
};

/// A header whose columns (logical sections) and the header itself carry bags.
class TqvHeaderView : public QHeaderView, public TDynPropsCarrier {
  Q_OBJECT
 public:
  explicit TqvHeaderView(Qt::Orientation AOrientation = Qt::Horizontal, QWidget* AParent = nullptr);
  ~TqvHeaderView() override;
  void setModel(QAbstractItemModel* AModel) override;
  /// The carrier of column ALogicalIndex (0 .. count() - 1).
  TDynPropsCarrier& ColumnProps(int ALogicalIndex);
  /// The column addressed by AFieldID: an ordinal is the column's index (one outside
  /// the columns raises); any other value is compared, as text and without regard to
  /// case, with each column's "FieldName" in index order (an empty text matches the first
  /// column without a field name). -1 when no column matches.
  int GetFieldColumn(const TVariant& AFieldID);

 private:
  void SyncColumns();
  std::vector<std::unique_ptr<TDynPropsCarrier>> FColumnProps;
  QMetaObject::Connection FInserted, FRemoved, FReset;
};
