/*
 * Attaches named values to widgets, tabs, header columns and actions, and lets some of those
 * values steer how the widgets look. The tab bar and the header keep a vector of carriers beside
 * Qt's own sections; slots are filled on first access, and the vector may be shorter than the
 * section count until then. Handlers for inserted, removed and moved sections shift the slots so
 * that a bag stays with its section. Size hints and painting read the bags at the moment they run,
 * so a changed value shows at the next layout or repaint.
 */
#include "ui/qvDynProps.h"

#include "base/qvExc.h"

#include <QColor>
#include <QFontMetrics>
#include <QPaintEvent>

// ---------------------------------------------------------------------------
// TDynPropsCarrier

TDynPropsCarrier::~TDynPropsCarrier() = default;

// The bag lives as long as the carrier, so the reference may be kept that long; later calls return
// the same object.
TDynVarsEh& TDynPropsCarrier::DynProps() {
  if (!FDynProps) FDynProps = std::make_unique<TDynVarsEh>();
  return *FDynProps;
}

void TDynPropsCarrier::SetDynProps(const TDynVarsEh& ASource) { DynProps().Assign(ASource); }

// Reading creates the bag when there is none, though not the variable. Code that must not create
// one goes through DynPropsIfAny.
TVariant TDynPropsCarrier::GetDVV(const QString& AVarName) { return DynProps().GetValue(AVarName); }

void TDynPropsCarrier::SetDVV(const QString& AVarName, const TVariant& ANewValue) {
  DynProps().SetValue(AVarName, ANewValue);
}

// A bag created by a mere read holds no variables and counts as nothing here.
bool TDynPropsCarrier::DynPropsHasItem() const { return FDynProps && FDynProps->Count() > 0; }

// ---------------------------------------------------------------------------
// Helpers

namespace qvDynProps {

// The second "&" of a pair also counts when another character follows it: "A&&B" becomes "A&B",
// and "&File" becomes "File". The loop stops one short of the end, so a trailing "&" stays.
QString StripFirstAccel(const QString& ACaption) {
  for (qsizetype i = 0; i + 1 < ACaption.size(); ++i) {
    if (ACaption[i] == u'&' && ACaption[i + 1] != u'&') {
      QString result = ACaption;
      result.remove(i, 1);
      return result;
    }
  }
  return ACaption;
}

// The lowest byte is red: 0x000080FF gives red 255, green 128, blue 0. Bits above the lowest 24
// are ignored.
QColor ColorFromValue(std::int64_t AValue) {
  const auto v = static_cast<std::uint32_t>(AValue);
  return QColor(static_cast<int>(v & 0xFF), static_cast<int>((v >> 8) & 0xFF),
                static_cast<int>((v >> 16) & 0xFF));
}

QIcon ItemIcon(const QList<QPixmap>& AImages, int AImageIndex, bool ADisabledPicture) {
  // An index outside the list, such as the -1 of an action without a picture, gives an empty icon.
  if (AImageIndex < 0 || AImageIndex >= AImages.size()) return {};
  QIcon icon;
  icon.addPixmap(AImages[AImageIndex], QIcon::Normal);
  // The image lists keep a dedicated disabled picture right after each such picture.
  if (ADisabledPicture && AImageIndex + 1 < AImages.size())
    icon.addPixmap(AImages[AImageIndex + 1], QIcon::Disabled);
  return icon;
}

}  // namespace qvDynProps

// ---------------------------------------------------------------------------
// TqvTabBar

TqvTabBar::TqvTabBar(QWidget* AParent) : QTabBar(AParent) {
  connect(this, &QTabBar::tabMoved, this, &TqvTabBar::OnTabMoved);
}

TqvTabBar::~TqvTabBar() = default;

// Growing to count() here supplies the slots tabInserted did not add. The carriers sit on the
// heap, so a reference stays good when the vector grows or shifts, until its tab is removed.
TDynPropsCarrier& TqvTabBar::TabProps(int AIndex) {
  qvExc::Assert(AIndex >= 0 && AIndex < count(), QStringLiteral("Index Out of Range: ") + QString::number(AIndex));
  FTabProps.resize(static_cast<std::size_t>(count()));
  auto& slot = FTabProps[static_cast<std::size_t>(AIndex)];
  if (!slot) slot = std::make_unique<TDynPropsCarrier>();
  return *slot;
}

QSize TqvTabBar::tabSizeHint(int AIndex) const {
  QSize size = QTabBar::tabSizeHint(AIndex);
  // Qt measures the caption with every single marker removed; the tabs are measured
  // with the first marker removed only.
  const QString caption = tabText(AIndex);
  // The difference between both measurements is added to Qt's hint, which keeps Qt's room for icon
  // and padding. If Qt measures 50 and the own rule 57, the tab grows by 7.
  if (caption.contains(u'&')) {
    const QFontMetrics fm = fontMetrics();
    const int qtWidth = fm.size(Qt::TextShowMnemonic, caption).width();
    const int ownWidth = fm.size(0, qvDynProps::StripFirstAccel(caption)).width();
    const int delta = ownWidth - qtWidth;
    // Captions on west and east tabs run vertically, so there the length of the text is the height
    // of the tab.
    if (shape() == RoundedWest || shape() == RoundedEast || shape() == TriangularWest ||
        shape() == TriangularEast)
      size.rheight() += delta;
    else
      size.rwidth() += delta;
  }
  // The strip's bag may bound the width of horizontal tabs ("MinTabWidth", "MaxTabWidth").
  if (const TDynVarsEh* bag = DynPropsIfAny();
      bag && !(shape() == RoundedWest || shape() == RoundedEast || shape() == TriangularWest ||
               shape() == TriangularEast)) {
    const TVariant lo = bag->GetValue(QStringLiteral("MinTabWidth"));
    const TVariant hi = bag->GetValue(QStringLiteral("MaxTabWidth"));
    // The lower bound is applied first, so the upper one wins when they conflict: width 80 with
    // bounds 120 and 100 goes to 120, then to 100.
    if (!lo.IsEmpty() && size.width() < lo.AsInteger()) size.setWidth(lo.AsInteger());
    if (!hi.IsEmpty() && size.width() > hi.AsInteger()) size.setWidth(hi.AsInteger());
  }
  return size;
}

void TqvTabBar::tabInserted(int AIndex) {
  // A tab inserted beyond the known slots needs no entry; TabProps adds one when it is asked for.
  if (static_cast<std::size_t>(AIndex) <= FTabProps.size())
    FTabProps.insert(FTabProps.begin() + AIndex, nullptr);
  QTabBar::tabInserted(AIndex);
}

void TqvTabBar::tabRemoved(int AIndex) {
  if (static_cast<std::size_t>(AIndex) < FTabProps.size()) FTabProps.erase(FTabProps.begin() + AIndex);
  QTabBar::tabRemoved(AIndex);
}

void TqvTabBar::OnTabMoved(int AFrom, int ATo) {
  // Both positions need a slot before the move, as the vector may still be shorter than the tab
  // count.
  const auto n = static_cast<std::size_t>(std::max(AFrom, ATo)) + 1;
  if (FTabProps.size() < n) FTabProps.resize(n);
  auto moved = std::move(FTabProps[static_cast<std::size_t>(AFrom)]);
  // ATo is the index after removal, as Qt reports it: moving tab 0 of A, B, C to 2 erases A and
  // inserts it at 2, giving B, C, A.
  FTabProps.erase(FTabProps.begin() + AFrom);
  FTabProps.insert(FTabProps.begin() + ATo, std::move(moved));
}

void TqvTabBar::paintEvent(QPaintEvent* AEvent) {
  // A tab's "FontColor" overrides the strip's text colour; an invalid colour gives the
  // strip's own back. Only changed colours are set: setting one schedules a repaint.
  for (int i = 0; i < count(); ++i) {
    const TVariant value = TabProps(i).GetDVV(QStringLiteral("FontColor"));
    const QColor wanted = value.IsNullOrEmpty() ? QColor() : qvDynProps::ColorFromValue(value.AsInt64());
    if (tabTextColor(i) != wanted) setTabTextColor(i, wanted);
  }
  QTabBar::paintEvent(AEvent);
}

// ---------------------------------------------------------------------------
// TDynPropsAction

TDynPropsAction::TDynPropsAction(QObject* AParent) : QAction(AParent) {}

void TDynPropsAction::SetUseDisabledIcon(bool AValue) {
  if (FUseDisabledIcon == AValue) return;
  FUseDisabledIcon = AValue;
  UpdateIcon();
}

// The list and index are kept, so a later change of UseDisabledIcon can rebuild the icon without
// the caller.
void TDynPropsAction::SetImage(const QList<QPixmap>& AImages, int AImageIndex) {
  FImages = AImages;
  FImageIndex = AImageIndex;
  UpdateIcon();
}

void TDynPropsAction::SetGroupIndex(int AValue) {
  if (FGroupIndex == AValue) return;
  FGroupIndex = AValue;
  // QAction knows nothing of the group index, so its change signal is sent by hand; for pictures,
  // setIcon does that.
  emit changed();
}

void TDynPropsAction::UpdateIcon() { setIcon(qvDynProps::ItemIcon(FImages, FImageIndex, FUseDisabledIcon)); }

// ---------------------------------------------------------------------------
// TqvHeaderView

TqvHeaderView::TqvHeaderView(Qt::Orientation AOrientation, QWidget* AParent)
    : QHeaderView(AOrientation, AParent) {}

TqvHeaderView::~TqvHeaderView() = default;

// The old model's connections go first, or its column changes would still shift the new model's
// bags. The bags are dropped too, as they belong to the old columns.
void TqvHeaderView::setModel(QAbstractItemModel* AModel) {
  disconnect(FInserted);
  disconnect(FRemoved);
  disconnect(FReset);
  FColumnProps.clear();
  QHeaderView::setModel(AModel);
  if (!AModel) return;
  // The bags follow their columns when columns come and go in front of them.
  const bool horizontal = orientation() == Qt::Horizontal;
  FInserted = connect(AModel, horizontal ? &QAbstractItemModel::columnsInserted : &QAbstractItemModel::rowsInserted,
                      this, [this](const QModelIndex& AParent, int AFirst, int ALast) {
                        // Changes below a parent item do not touch header sections. An insertion
                        // beyond the known slots is left to SyncColumns, which appends empty ones.
                        if (AParent.isValid() || static_cast<std::size_t>(AFirst) > FColumnProps.size()) return;
                        for (int i = AFirst; i <= ALast; ++i) FColumnProps.insert(FColumnProps.begin() + AFirst, nullptr);
                      });
  FRemoved = connect(AModel, horizontal ? &QAbstractItemModel::columnsRemoved : &QAbstractItemModel::rowsRemoved,
                     this, [this](const QModelIndex& AParent, int AFirst, int ALast) {
                       if (AParent.isValid() || static_cast<std::size_t>(AFirst) >= FColumnProps.size()) return;
                       // The range is cut to the slots that exist: with 3 slots, removing sections
                       // 1 to 5 erases slots 1 and 2.
                       const auto last = std::min(static_cast<std::size_t>(ALast) + 1, FColumnProps.size());
                       FColumnProps.erase(FColumnProps.begin() + AFirst, FColumnProps.begin() + static_cast<std::ptrdiff_t>(last));
                     });
  // A reset keeps the bags by position and merely fits their number to the new count.
  FReset = connect(AModel, &QAbstractItemModel::modelReset, this, [this] { SyncColumns(); });
}

void TqvHeaderView::SyncColumns() { FColumnProps.resize(static_cast<std::size_t>(std::max(count(), 0))); }

TDynPropsCarrier& TqvHeaderView::ColumnProps(int ALogicalIndex) {
  if (ALogicalIndex < 0 || ALogicalIndex >= count())
    qvExc::RaiseExc(QStringLiteral("List index out of bounds (%d)"), {ALogicalIndex});
  SyncColumns();
  auto& slot = FColumnProps[static_cast<std::size_t>(ALogicalIndex)];
  if (!slot) slot = std::make_unique<TDynPropsCarrier>();
  return *slot;
}

// Ordinal and text arguments fail differently: a bad index raises, while an unknown name returns
// -1, which the caller must test.
int TqvHeaderView::GetFieldColumn(const TVariant& AFieldID) {
  if (AFieldID.IsOrdinal()) {
    const std::int64_t index = AFieldID.AsInt64();
    if (index < 0 || index >= count())
      qvExc::RaiseExc(QStringLiteral("List index out of bounds (%d)"), {index});
    return static_cast<int>(index);
  }
  const QString name = AFieldID.AsString();
  for (int i = 0; i < count(); ++i) {
    const TVariant fieldName = ColumnProps(i).GetDVV(QStringLiteral("FieldName"));
    const QString text = fieldName.AsString();
    if (text.compare(name, Qt::CaseInsensitive) == 0) return i;
  }
  return -1;
}
