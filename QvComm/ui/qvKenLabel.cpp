/*
 * Draws and sizes a chip-like label: a caption with optional shadow, frame, picture, check picture
 * and hot look under the mouse. Setters store a value and then either repaint or go through
 * ReMeasure, which lets AdjustBounds fit the widget to its content. Measuring and painting share
 * DoDrawCaption and DrawShadowText, told apart by a flag, so both use the same arithmetic. Mouse
 * events feed UpdateTracking and Click; a click toggles the check, emits the signal, triggers the
 * action and then opens the address. TLabelFormat carries the look between labels and database
 * rows.
 */
#include "ui/qvKenLabel.h"

#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPolygon>
#include <QShortcutEvent>
#include <QStyle>
#include <QStyleOption>
#include <QUrl>
#include <algorithm>

#include "base/qvExc.h"
#include "base/qvLogger.h"
#include "base/qvMls.h"
#include "db/qvSQLite3Req.h"
#include "system/qvCommUtils.h"
#include "system/qvDesktopSvc.h"
#include "ui/qvDynProps.h"
#include "ui/qvImageList.h"
#include "ui/qvLabelGroup.h"
#include "ui/qvVCLUtils.h"

namespace {

// Upper limit in pixels for the width that AdjustBounds gives. A caption that needs 300 pixels
// gets 220, and painting then cuts or elides it.
constexpr int kMaxAutoWidth = 220;

// Mixed states do not count as checked, so giving a label a mixed state leaves the other labels of
// a single-selection group as they are.
bool IsChecked(TCheckState AState) {
  return AState == csCheckedNormal || AState == csCheckedPressed || AState == csCheckedDisabled;
}

// The state a click on the check picture gives; the disabled states stay.
TCheckState Toggled(TCheckState AState) {
  switch (AState) {
    case csUncheckedNormal: return csCheckedNormal;
    case csCheckedNormal: return csUncheckedNormal;
    case csUncheckedPressed: return csCheckedPressed;
    case csCheckedPressed: return csUncheckedPressed;
    case csMixedNormal: return csCheckedNormal;
    case csMixedPressed: return csCheckedPressed;
    default: return AState;
  }
}

bool ApplicationActive() { return QGuiApplication::applicationState() == Qt::ApplicationActive; }

}  // namespace

// ---- Drawing routines ----

QColor qvKenLabel::ToQColor(TColor AColor, const QPalette* APalette) {
  if (AColor == clNone) return QColor(Qt::transparent);
  // Only values with 0xFF in the top byte name a palette colour, by their low byte; the rest are
  // plain colours and lose their top byte. So 0xFF00000F gives the Button colour, while 0x00123456
  // goes to ColorFromValue as 0x123456.
  if ((AColor & 0xFF000000u) != 0xFF000000u) return qvDynProps::ColorFromValue(AColor & 0x00FFFFFFu);
  const QPalette pal = APalette ? *APalette : QApplication::palette();
  switch (AColor & 0xFFu) {
    case 4: return pal.color(QPalette::Window);                         // menu
    case 5: return pal.color(QPalette::Base);                           // window
    case 7: case 8: return pal.color(QPalette::WindowText);             // menu text, window text
    case 12: return pal.color(QPalette::Dark);                          // application workspace
    case 13: return pal.color(QPalette::Highlight);
    case 14: return pal.color(QPalette::HighlightedText);
    case 15: return pal.color(QPalette::Button);                        // button face
    case 16: return pal.color(QPalette::Dark);                          // button shadow
    case 17: return pal.color(QPalette::Disabled, QPalette::Text);      // grey text
    case 18: return pal.color(QPalette::ButtonText);
    case 20: return pal.color(QPalette::Light);                         // button highlight
    case 21: return pal.color(QPalette::Shadow);                        // dark 3D shadow
    case 22: return pal.color(QPalette::Midlight);                      // 3D light
    case 23: return pal.color(QPalette::ToolTipText);
    case 24: return pal.color(QPalette::ToolTipBase);
    default: return pal.color(QPalette::Window);
  }
}

// Draws an eight-cornered outline whose corners are cut by A pixels, and fills it with the brush
// the caller has set. With a rectangle from (0, 0) to (138, 20) and A = 4 the top edge runs from
// (4, 0) to (134, 0), then slants to (138, 4). Pen and render hint are restored afterwards.
void qvKenLabel::FrameRounded(QPainter& APainter, const QRect& ARect, const QColor& AColor, int A) {
  const int l = ARect.left(), t = ARect.top(), r = ARect.right(), b = ARect.bottom();
  const QPolygon polygon({QPoint(l + A, t), QPoint(r - A, t), QPoint(r, t + A), QPoint(r, b - A),
                          QPoint(r - A, b), QPoint(l + A, b), QPoint(l, b - A), QPoint(l, t + A), QPoint(l + A, t)});
  APainter.save();
  APainter.setRenderHint(QPainter::Antialiasing, false);
  APainter.setPen(QPen(AColor, 0));
  APainter.drawPolygon(polygon);
  APainter.restore();
}

// Draws the text twice, shadow first, or with Qt::TextDontPrint only measures it and returns the
// result in ARect. The text colour is the painter's current pen, so the caller must set that pen
// before the call.
void qvKenLabel::DrawShadowText(QPainter& APainter, const QString& AText, TShadowPosition APos,
                                const QColor& AShadowColor, int ASize, int AFlags, QRect& ARect) {
  QRect textRect = ARect, shadowRect = ARect;
  switch (APos) {
    case spLeftTop: shadowRect.translate(-ASize, -ASize); break;
    case spLeftBottom: shadowRect.translate(-ASize, ASize); break;
    case spRightBottom: shadowRect.translate(ASize, ASize); break;
    case spRightTop: shadowRect.translate(ASize, -ASize); break;
  }
  // A shadow to the left or above would leave the rectangle, so text and shadow move together
  // until the shadow starts at its edge. With spLeftTop and size 2 the shadow goes to -2 and back
  // to 0, and the text ends up at +2 in both directions.
  if (shadowRect.left() < ARect.left()) {
    const int dx = ARect.left() - shadowRect.left();
    textRect.translate(dx, 0);
    shadowRect.translate(dx, 0);
  }
  if (shadowRect.top() < ARect.top()) {
    const int dy = ARect.top() - shadowRect.top();
    textRect.translate(0, dy);
    shadowRect.translate(0, dy);
  }
  APainter.setBrush(Qt::NoBrush);
  if (AFlags & int(Qt::TextDontPrint)) {
    // A measurement is anchored at the rectangle's top-left, whatever the alignment.
    const int alignMask = int(Qt::AlignHorizontal_Mask) | int(Qt::AlignVertical_Mask);
    const int flags = (AFlags & ~(alignMask | int(Qt::TextDontPrint))) | int(Qt::AlignLeft) | int(Qt::AlignTop);
    const QFontMetrics fm = APainter.fontMetrics();
    // Word wrap needs the real width, at least 1; without it the box is so wide that the text is
    // not limited by the label's present size.
    const QRect big(0, 0, (AFlags & int(Qt::TextWordWrap)) ? std::max(1, ARect.width()) : 1000000, 1000000);
    const QRect measured = fm.boundingRect(big, flags, AText);
    const QRect t(textRect.topLeft(), measured.size());
    const QRect s(shadowRect.topLeft(), measured.size());
    // The result covers both copies: a text of 50 x 14 with shadow size 2 gives 52 x 16, whichever
    // corner the shadow is on.
    ARect = t.united(s);
    return;
  }
  const QPen textPen = APainter.pen();
  APainter.setPen(AShadowColor);
  APainter.drawText(shadowRect, AFlags, AText);
  APainter.setPen(textPen);
  APainter.drawText(textRect, AFlags, AText);
}

// Builds the shared check pictures on the first call and returns the same list afterwards. The
// list belongs to the application object and is held through a QPointer, so the pointer turns null
// when the list is destroyed. The pictures use the style and palette in force when they are built.
TqvImageList* qvKenLabel::CheckStateImages() {
  static QPointer<TqvImageList> gImages;
  if (gImages) return gImages;
  qvExc::Verify(qApp != nullptr, QStringLiteral("Must be called in MAIN thread"));
  QStyle* style = QApplication::style();
  const int w = style->pixelMetric(QStyle::PM_IndicatorWidth);
  const int h = style->pixelMetric(QStyle::PM_IndicatorHeight);
  auto* images = new TqvImageList(w, h, qApp);
  // Unchecked, checked, unchecked disabled, checked disabled.
  for (int i = 0; i < 4; ++i) {
    QPixmap picture(w, h);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    QStyleOptionButton option;
    option.rect = QRect(0, 0, w, h);
    option.palette = QApplication::palette();
    // The order set by i must match the offsets 0 to 3 that DoDrawCaption adds to the check image
    // index: odd numbers are checked, 2 and 3 are disabled.
    option.state = (i % 2 ? QStyle::State_On : QStyle::State_Off) | (i < 2 ? QStyle::State_Enabled : QStyle::State_None);
    if (i >= 2) option.palette.setCurrentColorGroup(QPalette::Disabled);
    style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, &painter);
    // Painting must end before the pixmap is handed to the list, since a pixmap should not be
    // copied while a painter is active on it.
    painter.end();
    images->Add(picture);
  }
  gImages = images;
  return gImages;
}

// ---- TLabelFormat ----

void TLabelFormat::TransFmtData(bool ToLabel, TKenLabel* ALabel) {
  qvExc::Verify(ALabel != nullptr, qvMls::UIText(STR_ParamInvalid),
                {QStringLiteral("TLabelFormat.TransFmtData"), QStringLiteral("ALabel")});
  if (ToLabel) {
    ALabel->SetFrameColor(FrameColor);
    ALabel->SetColor(BgColor);
    QFont font = ALabel->Font();
    // A font sized in pixels reports -1 as its point size, and Qt accepts only sizes above 0; such
    // a value leaves the label's own size unchanged.
    if (FontSize > 0) font.setPointSize(FontSize);
    TCU::IntToFontStyles(FontStyle, font);
    ALabel->SetFont(font);
    ALabel->SetFontColor(FontColor);
    ALabel->SetShadowSize(HasShadow ? 1 : 0);
    ALabel->SetImageIndex(ImageIndex);
    return;
  }
  FrameColor = ALabel->FrameColor();
  BgColor = ALabel->Color();
  FontSize = ALabel->Font().pointSize();
  FontColor = ALabel->FontColor();
  FontStyle = TCU::FontStylesToInt(ALabel->Font());
  HasShadow = ALabel->ShadowSize() != 0;
  ImageIndex = ALabel->ImageIndex();
}

// Reads seven consecutive columns, starting with the frame colour: with AIndexOfFrameColor = 4
// these are columns 4 to 10. A null column takes the value of a newly made TLabelFormat, not what
// this object held before.
void TLabelFormat::ReadFromRequest(const TSqlRequest& ASQLRequest, int AIndexOfFrameColor) {
  const TLabelFormat def;
  auto value = [&](int AOffset, std::int64_t ADefault) {
    const int col = AIndexOfFrameColor + AOffset;
    return ASQLRequest.ColumnNull(col) ? ADefault : ASQLRequest.ColumnInt(col);
  };
  FrameColor = static_cast<TColor>(value(0, def.FrameColor));
  BgColor = static_cast<TColor>(value(1, def.BgColor));
  ImageIndex = static_cast<std::int32_t>(value(2, def.ImageIndex));
  FontSize = static_cast<std::int32_t>(value(3, def.FontSize));
  FontColor = static_cast<TColor>(value(4, def.FontColor));
  SetFontStyleVal(static_cast<int>(value(5, def.FontStyle)));
  HasShadow = value(6, def.HasShadow ? 1 : 0) != 0;
}

// ---- TCustomKenLabel ----

TCustomKenLabel::TCustomKenLabel(QWidget* AParent) : QWidget(AParent) {
  setAttribute(Qt::WA_Hover, true);
  // Opaque until made transparent: the chip paints every pixel of its rectangle.
  setAttribute(Qt::WA_OpaquePaintEvent, true);
  FFont = QApplication::font();
  FFont.setPointSize(11);
  TCU::IntToFontStyles(0, FFont);
  FFont.setStyleStrategy(QFont::PreferAntialias);
  FHotTrackFont = FFont;
  resize(139, 21);
  // An explicit hide keeps the label hidden even when its parent is shown; it appears once it is
  // shown or made visible itself.
  hide();
  // The focus control is another widget, so its gain and loss of focus is followed through the
  // signal of the whole application.
  FFocusLink = connect(qApp, &QApplication::focusChanged, this, &TCustomKenLabel::FocusChanged);
  // Measured once it gets its caption, style or pictures (or AdjustBounds is asked).
  FNeedsResize = true;
}

// The links are cut before the members and the QWidget part are destroyed, so a focus change or a
// list's signal during destruction cannot reach a half-destroyed label.
TCustomKenLabel::~TCustomKenLabel() {
  disconnect(FFocusLink);
  disconnect(FImagesLink);
  disconnect(FCheckImagesLink);
}

QColor TCustomKenLabel::Qc(TColor AColor) const { return qvKenLabel::ToQColor(AColor, &palette()); }

// The flag must be set first, because AdjustBounds does nothing without it. The update is needed
// as well: new content may measure the same size, and then no resize brings a repaint.
void TCustomKenLabel::ReMeasure() {
  FNeedsResize = true;
  AdjustBounds();
  update();
}

void TCustomKenLabel::SetCaption(const QString& AValue) {
  if (AValue == FCaption) return;
  FCaption = AValue;
  // The old shortcut is released before a new one is grabbed, otherwise the former key would stay
  // active. A caption "&Open" grabs Alt+O; FAccelKey stays 0 when the caption has no mnemonic or
  // mnemonics are off.
  if (FAccelKey) releaseShortcut(FAccelKey);
  FAccelKey = 0;
  const QKeySequence mnemonic = QKeySequence::mnemonic(FCaption);
  if (FShowAccelChar && !mnemonic.isEmpty()) FAccelKey = grabShortcut(mnemonic);
  ReMeasure();
}

void TCustomKenLabel::SetAlignment(Qt::Alignment AValue) {
  // Only the horizontal part is kept; the vertical place of the text comes from SetLayout.
  AValue &= Qt::AlignHorizontal_Mask;
  if (AValue == FAlignment) return;
  FAlignment = AValue;
  update();
}

void TCustomKenLabel::SetLayout(TTextLayout AValue) {
  if (AValue == FLayout) return;
  FLayout = AValue;
  update();
}

void TCustomKenLabel::SetAutoSize(bool AValue) {
  if (AValue == FAutoSize) return;
  FAutoSize = AValue;
  if (FAutoSize) ReMeasure();
}

void TCustomKenLabel::SetMargin(int AValue) {
  AValue = std::max(AValue, 0);
  // Right and bottom get one pixel more than left and top: a margin of 3 gives 3, 3, 4, 4.
  // Negative values count as 0.
  const QMargins margins(AValue, AValue, AValue + 1, AValue + 1);
  if (margins == FMargins) return;
  FMargins = margins;
  ReMeasure();
}

void TCustomKenLabel::SetSpacing(int AValue) {
  if (AValue == FSpacing) return;
  FSpacing = AValue;
  if (FAutoSize) ReMeasure();
  else update();
}

void TCustomKenLabel::SetRoundedFrame(int AValue) {
  if (AValue == FRoundedFrame) return;
  // The cut corners must leave a straight piece on the sides, so a size that does not fit the
  // present height is ignored. At height 21 the values 0 to 9 are accepted.
  if (AValue < 0 || AValue >= height() / 2) return;
  FRoundedFrame = AValue;
  update();
}

void TCustomKenLabel::SetFrameColor(TColor AValue) {
  if (AValue == FFrameColor) return;
  FFrameColor = AValue;
  update();
}

void TCustomKenLabel::SetColor(TColor AValue) {
  if (AValue == FColor) return;
  FColor = AValue;
  update();
}

void TCustomKenLabel::SetFont(const QFont& AValue) {
  if (AValue == FFont) return;
  FFont = AValue;
  // The hot font is refreshed before measuring, because DoDrawCaption measures with it while the
  // label is hot.
  RefreshHotTrackFont();
  ReMeasure();
}

void TCustomKenLabel::SetFontColor(TColor AValue) {
  if (AValue == FFontColor) return;
  FFontColor = AValue;
  RefreshHotTrackFont();
  update();
}

void TCustomKenLabel::SetTransparent(bool AValue) {
  if (AValue == FTransparent) return;
  FTransparent = AValue;
  // With this attribute Qt skips painting what lies beneath the widget. A transparent label needs
  // the parent's background there, so the attribute must go off with it.
  setAttribute(Qt::WA_OpaquePaintEvent, !AValue);
  update();
}

void TCustomKenLabel::SetShadowColor(TColor AValue) {
  if (AValue == FShadowColor) return;
  FShadowColor = AValue;
  update();
}

void TCustomKenLabel::SetShadowSize(int AValue) {
  AValue = std::clamp(AValue, 0, 255);
  if (AValue == FShadowSize) return;
  FShadowSize = AValue;
  ReMeasure();
}

void TCustomKenLabel::SetShadowPos(TShadowPosition AValue) {
  if (AValue == FShadowPos) return;
  // Repainting is enough: the measured size grows by the shadow size in both directions, whichever
  // corner the shadow is on.
  FShadowPos = AValue;
  update();
}

void TCustomKenLabel::SetWordWrap(bool AValue) {
  if (AValue == FWordWrap) return;
  FWordWrap = AValue;
  ReMeasure();
}

void TCustomKenLabel::SetShowAccelChar(bool AValue) {
  if (AValue == FShowAccelChar) return;
  FShowAccelChar = AValue;
  if (FAccelKey) releaseShortcut(FAccelKey);
  FAccelKey = 0;
  const QKeySequence mnemonic = QKeySequence::mnemonic(FCaption);
  if (FShowAccelChar && !mnemonic.isEmpty()) FAccelKey = grabShortcut(mnemonic);
  update();
}

void TCustomKenLabel::SetShowFocus(bool AValue) {
  if (AValue == FShowFocus) return;
  FShowFocus = AValue;
  update();
}

void TCustomKenLabel::SetFocusControl(QWidget* AValue) {
  if (AValue == FFocusControl) return;
  FFocusControl = AValue;
  if (FShowFocus) update();
}

void TCustomKenLabel::SetTextEllipsis(TJvTextEllipsis AValue) {
  if (AValue == FTextEllipsis) return;
  FTextEllipsis = AValue;
  update();
}

void TCustomKenLabel::SetImages(TqvImageList* AValue) {
  if (AValue == FImages) return;
  disconnect(FImagesLink);
  FImages = AValue;
  if (FImages) FImagesLink = connect(FImages, &TqvImageList::Changed, this, [this] { update(); });
  // A list that goes away leaves the chip without picture (QPointer), measured again.
  if (FImages)
    connect(FImages, &QObject::destroyed, this, [this] { ReMeasure(); }, Qt::QueuedConnection);
  if (FAutoSize) ReMeasure();
  else update();
}

void TCustomKenLabel::SetImageIndex(int AValue) {
  if (AValue == FImageIndex) return;
  FImageIndex = AValue;
  ReMeasure();
}

void TCustomKenLabel::SetCheckStateImages(TqvImageList* AValue) {
  if (AValue == FCheckStateImages) return;
  disconnect(FCheckImagesLink);
  FCheckStateImages = AValue;
  if (FCheckStateImages)
    FCheckImagesLink = connect(FCheckStateImages, &TqvImageList::Changed, this, [this] { update(); });
  if (FCheckStateImages)
    connect(FCheckStateImages, &QObject::destroyed, this, [this] { ReMeasure(); }, Qt::QueuedConnection);
  if (FAutoSize) ReMeasure();
  else update();
}

void TCustomKenLabel::SetCheckImageIndex(int AValue) {
  if (AValue == FCheckImageIndex) return;
  FCheckImageIndex = AValue;
  ReMeasure();
}

// Sets the state and, in a group with SingleSel, unchecks the other checked labels. Their state is
// written directly instead of through this method, so the change does not recurse. A label in
// csCheckedDisabled keeps its check, because Toggled returns disabled states unchanged.
void TCustomKenLabel::SetCheckState(TCheckState AValue) {
  if (AValue == FCheckState) return;
  FCheckState = AValue;
  TLabelGroup* group = nullptr;
  if (IsChecked(AValue) && ParentIsGroup(&group) && group->SingleSel) {
    TControlEnumerator e;
    e.Initialize(group, &TKenLabel::staticMetaObject);
    while (e.MoveNext()) {
      // The cast is unchecked and relies on the enumerator yielding only objects of the class
      // passed to Initialize.
      auto* other = static_cast<TCustomKenLabel*>(e.Current());
      if (other == this || !IsChecked(other->FCheckState)) continue;
      other->FCheckState = Toggled(other->FCheckState);
      other->update();
    }
  }
  update();
}

void TCustomKenLabel::SetHotTrack(bool AValue) {
  if (AValue == FHotTrack) return;
  FHotTrack = AValue;
  update();
}

void TCustomKenLabel::SetHotTrackFont(const QFont& AValue) {
  if (AValue == FHotTrackFont) return;
  FHotTrackFont = AValue;
  if (IsHot()) update();
}

void TCustomKenLabel::SetHotTrackFontColor(TColor AValue) {
  if (AValue == FHotTrackFontColor) return;
  FHotTrackFontColor = AValue;
  if (IsHot()) update();
}

void TCustomKenLabel::SetHotTrackFontOptions(int AValue) {
  if (AValue == FHotTrackFontOptions) return;
  FHotTrackFontOptions = AValue;
  RefreshHotTrackFont();
}

void TCustomKenLabel::SetHotTrackOptions(const THotTrackOptions& AValue) {
  if (AValue == FHotTrackOptions) return;
  FHotTrackOptions = AValue;
  if (IsHot()) update();
}

// The fonts and colour are copied before the options. If the options change and include
// hoFollowFont, the refresh then rebuilds the hot font from this label's own font and takes only
// the preserved attributes from the copied one.
void TCustomKenLabel::HotTrackAssign(const TCustomKenLabel& ASource) {
  SetHotTrack(ASource.FHotTrack);
  SetHotTrackFont(ASource.FHotTrackFont);
  SetHotTrackFontColor(ASource.FHotTrackFontColor);
  SetHotTrackFontOptions(ASource.FHotTrackFontOptions);
  SetHotTrackOptions(ASource.FHotTrackOptions);
}

// Derives the hot font from the normal one when hoFollowFont is set, keeping the attributes marked
// as preserved from the present hot font. With hoPreserveHeight, a normal font going from 11
// points to 14 points bold leaves the hot font at 11 points, but bold.
void TCustomKenLabel::RefreshHotTrackFont() {
  if (!(FHotTrackFontOptions & hoFollowFont)) return;
  QFont font = FFont;
  if (FHotTrackFontOptions & hoPreserveName) font.setFamily(FHotTrackFont.family());
  if (FHotTrackFontOptions & hoPreserveHeight) font.setPointSize(FHotTrackFont.pointSize());
  if (FHotTrackFontOptions & hoPreserveStyle) TCU::IntToFontStyles(TCU::FontStylesToInt(FHotTrackFont), font);
  if (FHotTrackFontOptions & hoPreservePitch) font.setFixedPitch(FHotTrackFont.fixedPitch());
  FHotTrackFont = font;
  if (!(FHotTrackFontOptions & hoPreserveColor)) FHotTrackFontColor = FFontColor;
  if (IsHot()) update();
}

bool TCustomKenLabel::ParentIsGroup(TLabelGroup** AGroup) const {
  auto* group = qobject_cast<TLabelGroup*>(parentWidget());
  if (AGroup) *AGroup = group;
  return group != nullptr;
}

// An index past the end of the list still counts here: the label reserves room for the picture,
// and the list's Draw then draws nothing.
bool TCustomKenLabel::HasValidImage() const { return FImages && FImageIndex >= 0; }

bool TCustomKenLabel::HasValidCheckImage() const { return FCheckStateImages && FCheckImageIndex != -1; }

int TCustomKenLabel::GetImageWidth() const { return HasValidImage() ? FImages->Width() : 0; }

int TCustomKenLabel::GetImageHeight() const { return HasValidImage() ? FImages->Height() : 0; }

// The clickable area of the check picture, empty when there is none. Horizontally it matches what
// DoDrawCaption draws: at width 139 with a right margin of 4 and a picture 13 wide, both start at
// x = 122.
QRect TCustomKenLabel::CheckArea() const {
  if (!HasValidCheckImage()) return {};
  const int w = FCheckStateImages->Width();
  return QRect(width() - FMargins.right() - w, FMargins.top(), w, FCheckStateImages->Height());
}

bool TCustomKenLabel::IsHot() const { return isEnabled() && FMouseOver && FHotTrack; }

int TCustomKenLabel::TextFlags(bool AMeasure) const {
  // The text is always anchored at the top; paintEvent moves the rectangle for the other layouts.
  // Horizontal alignment is left out when measuring, where it has no meaning.
  int flags = int(Qt::TextExpandTabs) | int(Qt::AlignTop);
  if (FWordWrap) flags |= int(Qt::TextWordWrap);
  if (!AMeasure) flags |= static_cast<int>(FAlignment);
  return flags;
}

void TCustomKenLabel::DoDrawText(QPainter& APainter, QRect& ARect, int AFlags, bool AMeasure) {
  DoDrawCaption(APainter, ARect, AFlags, AMeasure);
}

// Draws caption, picture and check picture within ARect, or measures them and puts the needed
// rectangle into ARect. The picture takes its width plus the spacing from the left, the check
// picture the same from the right, and the text gets what remains.
void TCustomKenLabel::DoDrawCaption(QPainter& APainter, QRect& ARect, int AFlags, bool AMeasure) {
  QString text = GetLabelCaption();
  // An empty caption, or a lone "&" that would show nothing, is measured as a space, so the label
  // keeps the height of a text line.
  if (AMeasure && (text.isEmpty() || (FShowAccelChar && text == QStringLiteral("&")))) text += u' ';
  if (FShowAccelChar) AFlags |= int(Qt::TextShowMnemonic);
  if (AMeasure) AFlags |= int(Qt::TextDontPrint);

  const bool hot = IsHot();
  APainter.setFont(hot ? FHotTrackFont : FFont);
  QColor textColor = Qc(hot ? FHotTrackFontColor : GetDefaultFontColor());
  TShadowPosition shadowPos = FShadowPos;
  int shadowSize = FShadowSize;
  QColor shadowColor = Qc(FShadowColor);
  if (!isEnabled()) {
    // The engraved look: grey text over a highlight shadow.
    textColor = Qc(clGrayText);
    shadowColor = Qc(clBtnHighlight);
    // A disabled label gets a shadow of at least 1 pixel, so it also measures one pixel wider and
    // higher than an enabled one without shadow.
    if (shadowSize == 0) {
      shadowSize = 1;
      shadowPos = spRightBottom;
    }
  }
  APainter.setPen(textColor);

  QRect r = ARect;
  const int imageExtra = HasValidImage() ? GetImageWidth() + FSpacing : 0;
  const int checkExtra = HasValidCheckImage() ? FSpacing + FCheckStateImages->Width() : 0;
  r.setLeft(r.left() + imageExtra);
  r.setRight(r.right() - checkExtra);

  // Elision applies only when painting. Measuring must see the full text, or an automatically
  // sized label could not grow beyond its present width. The shadow size is taken off the room so
  // that the shadow fits too.
  if (!AMeasure && FTextEllipsis != teNone && !FWordWrap) {
    const Qt::TextElideMode mode = FTextEllipsis == tePathEllipsis ? Qt::ElideMiddle : Qt::ElideRight;
    const int room = std::max(0, r.width() - shadowSize);
    text = APainter.fontMetrics().elidedText(text, mode, room, AFlags & int(Qt::TextShowMnemonic));
  }
  qvKenLabel::DrawShadowText(APainter, text, shadowPos, shadowColor, shadowSize, AFlags, r);

  if (AMeasure) {
    // The measured rectangle keeps the original left and top and holds the pictures.
    int bottom = r.bottom();
    if (HasValidImage()) bottom = std::max(bottom, ARect.top() + GetImageHeight() - 1);
    if (HasValidCheckImage()) bottom = std::max(bottom, ARect.top() + FCheckStateImages->Height() - 1);
    // With left 3, a picture of 16, spacing 4, text 50 wide and a check picture of 13, the text
    // spans 23 to 72 and the right edge becomes 72 + 17 = 89. The width is then 87, which is 20 +
    // 50 + 17.
    ARect = QRect(QPoint(ARect.left(), ARect.top()), QPoint(r.right() + checkExtra, bottom));
    return;
  }
  if (HasValidImage()) {
    int y = ARect.top();
    if (FLayout == tlBottom) y = ARect.bottom() + 1 - GetImageHeight();
    else if (FLayout == tlCenter) y = ARect.top() + (ARect.height() - GetImageHeight()) / 2;
    y = std::max(y, ARect.top());
    FImages->Draw(APainter, ARect.left(), y, FImageIndex, isEnabled());
  }
  if (HasValidCheckImage()) {
    int k = 0;
    // FCheckImageIndex is the first of four consecutive pictures. Only the two normal and two
    // disabled states have one; pressed and mixed states end in the unhandled-branch error.
    switch (FCheckState) {
      case csUncheckedNormal: k = 0; break;
      case csCheckedNormal: k = 1; break;
      case csUncheckedDisabled: k = 2; break;
      case csCheckedDisabled: k = 3; break;
      default: qvExc::RaiseUnhandled(QStringLiteral("FCheckState is %d"), {static_cast<int>(FCheckState)});
    }
    // Drawn as enabled even on a disabled label, since the disabled look has its own pictures in
    // the set.
    FCheckStateImages->Draw(APainter, ARect.right() + 1 - FCheckStateImages->Width(), ARect.top(),
                            FCheckImageIndex + k, true);
  }
}

// Fits the widget to its content when automatic size is on and a measurement is due; otherwise it
// only clears the request. Width and height are the measured content plus margins, with the width
// capped at kMaxAutoWidth.
void TCustomKenLabel::AdjustBounds() {
  if (!FAutoSize || !FNeedsResize || FInAdjust) {
    FNeedsResize = false;
    return;
  }
  FNeedsResize = false;
  QRect r = rect().marginsRemoved(FMargins);
  // The painter only supplies font metrics here, so a pixmap of one pixel is enough and measuring
  // works outside a paint event.
  QPixmap device(1, 1);
  QPainter painter(&device);
  DoDrawText(painter, r, TextFlags(true), true);
  painter.end();
  const int h = r.height() + FMargins.top() + FMargins.bottom();
  const int w = std::min(r.width() + FMargins.left() + FMargins.right(), kMaxAutoWidth);
  Qt::Alignment effective = QStyle::visualAlignment(layoutDirection(), FAlignment);
  const bool keepRight = (effective & Qt::AlignRight) && !HasValidImage();
  // A label that is effectively right-aligned and has no picture keeps its right edge: at x = 100
  // and width 139 the edge is 238, and a new width of 60 moves x to 179. In a right-to-left
  // layout, left alignment counts as right here.
  const int x = keepRight ? geometry().right() + 1 - w : geometry().left();
  // The guard tells resizeEvent and moveEvent that this change is the label's own, so they do not
  // request another measurement.
  FInAdjust = true;
  setGeometry(x, geometry().top(), w, h);
  FInAdjust = false;
  FNeedsResize = false;
}

void TCustomKenLabel::resizeEvent(QResizeEvent* AEvent) {
  QWidget::resizeEvent(AEvent);
  // A change from outside only marks the measurement as due; the next AdjustBounds call carries it
  // out.
  if (!FInAdjust) FNeedsResize = true;
}

void TCustomKenLabel::moveEvent(QMoveEvent* AEvent) {
  QWidget::moveEvent(AEvent);
  if (!FInAdjust) FNeedsResize = true;
}

void TCustomKenLabel::paintEvent(QPaintEvent*) {
  // Forgets a press made before the label was disabled, so a later release does not count as a
  // click.
  if (!isEnabled()) FDragging = false;
  QPainter p(this);
  const QRect R = rect();
  // An opaque chip covers its rectangle: what the steps below leave (the cut corners, a
  // hot state without hot colours) shows the background.
  if (!FTransparent) p.fillRect(R, palette().color(backgroundRole()));
  if (IsHot()) {
    if (FHotTrackOptions.Enabled) {
      const QColor hotColor = Qc(FHotTrackOptions.Color);
      p.setBrush(hotColor);
      if (FHotTrackOptions.FrameVisible) {
        if (FRoundedFrame > 0) {
          // Inside the chamfered frame the hot colour, unless transparent.
          if (FTransparent) p.setBrush(Qt::NoBrush);
          qvKenLabel::FrameRounded(p, R, Qc(FHotTrackOptions.FrameColor), FRoundedFrame);
        } else {
          p.setPen(QPen(Qc(FHotTrackOptions.FrameColor), 0));
          p.drawRect(R.adjusted(0, 0, -1, -1));
        }
      } else {
        p.fillRect(R, hotColor);
      }
    }
  } else {
    p.setFont(FFont);
    p.setBrush(Qc(FColor));
    // With cut corners and a visible frame, FrameRounded does the filling. Without a frame that
    // call does not happen, so the colour must be filled in here whatever the corner size.
    if (!FTransparent && (FRoundedFrame == 0 || FFrameColor == clNone)) p.fillRect(R, Qc(FColor));
    if (FTransparent) p.setBrush(Qt::NoBrush);
    if (FFrameColor != clNone) {
      if (FRoundedFrame > 0) {
        // The chamfered polygon is filled as a whole: the cut corners stay unpainted.
        qvKenLabel::FrameRounded(p, R, Qc(FFrameColor), FRoundedFrame);
      } else {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(Qc(FFrameColor), 0));
        // A one-pixel outline covers one pixel more than the rectangle's width and height, so the
        // rectangle is reduced by one each way to stay inside the widget.
        p.drawRect(R.adjusted(0, 0, -1, -1));
      }
    }
  }

  QRect T = R.marginsRemoved(FMargins);
  const int flags = TextFlags(false);
  // Text is drawn from the top, so the other layouts move the rectangle down by the free height.
  // With 21 pixels available and 16 measured, tlBottom moves it by 5 and tlCenter by 2.
  if (FLayout != tlTop) {
    QRect measured = T;
    DoDrawText(p, measured, flags, true);
    int dy = T.height() - measured.height();
    if (FLayout == tlCenter) dy /= 2;
    T.translate(0, dy);
  }
  DoDrawText(p, T, flags, false);

  if (FShowFocus && FFocusControl && FFocusControl->hasFocus()) {
    QStyleOptionFocusRect option;
    option.initFrom(this);
    option.rect = R.adjusted(1, 1, -1, -1);
    option.backgroundColor = Qc(FColor);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &p, this);
  }
}

// Works out the hot state anew and repaints only when it changes. A held left button, a running
// press or an inactive application keeps the label cold even under the mouse.
void TCustomKenLabel::UpdateTracking(bool AUnderMouse) {
  const bool hot = isEnabled() && !(QApplication::mouseButtons() & Qt::LeftButton) && !FDragging && AUnderMouse &&
                   ApplicationActive();
  if (hot == FMouseOver) return;
  FMouseOver = hot;
  update();
}

void TCustomKenLabel::enterEvent(QEnterEvent* AEvent) {
  QWidget::enterEvent(AEvent);
  if (FMouseOver || !isEnabled() || !ApplicationActive()) return;
  UpdateTracking(true);
}

void TCustomKenLabel::leaveEvent(QEvent* AEvent) {
  QWidget::leaveEvent(AEvent);
  if (!FMouseOver || !isEnabled()) return;
  UpdateTracking(false);
}

void TCustomKenLabel::mousePressEvent(QMouseEvent* AEvent) {
  QWidget::mousePressEvent(AEvent);
  if (AEvent->button() == Qt::LeftButton && isEnabled()) FDragging = true;
}

void TCustomKenLabel::mouseReleaseEvent(QMouseEvent* AEvent) {
  QWidget::mouseReleaseEvent(AEvent);
  if (AEvent->button() != Qt::LeftButton) return;
  const bool pressed = FDragging;
  // The press must be cleared before UpdateTracking, which would otherwise keep the label cold
  // after the release. The copy in pressed still tells whether the press began here; a release
  // outside the rectangle gives no click.
  FDragging = false;
  UpdateTracking(rect().contains(AEvent->position().toPoint()));
  if (pressed && isEnabled() && rect().contains(AEvent->position().toPoint())) Click(AEvent->position().toPoint());
}

void TCustomKenLabel::Click(const QPoint& APos) {
  // The check changes before the signal, so handlers of clicked see the new state. The comparison
  // relies on the enumeration placing the disabled states after the others that can be toggled.
  if (HasValidCheckImage() && CheckArea().contains(APos) && FCheckState < csUncheckedDisabled)
    SetCheckState(Toggled(FCheckState));
  // A handler of the signal or the action may delete this label, so the pointer is tested after
  // each of them before a member is touched.
  QPointer<TCustomKenLabel> self(this);
  emit clicked();
  if (!self) return;
  if (FAction) FAction->trigger();
  if (!self) return;
  if (FAutoOpenURL && !FURL.isEmpty()) {
    // Addresses come from data: only web and mail addresses are opened, and only
    // through the desktop services, so a chip never starts a program.
    const QUrl url(FURL, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (url.isValid() && (scheme == QStringLiteral("http") || scheme == QStringLiteral("https") ||
                          scheme == QStringLiteral("mailto")))
      qvDesktopSvc::Desktop().OpenUrl(url);
    else
      logger().Warning(QStringLiteral("A label's address is not opened: %s"), {FURL});
  }
  FFocused = true;
}

void TCustomKenLabel::FocusChanged(QWidget*, QWidget* ANew) {
  const bool focused = FFocusControl && ANew == FFocusControl;
  if (focused == FFocused) return;
  FFocused = focused;
  if (FShowFocus) update();
}

void TCustomKenLabel::changeEvent(QEvent* AEvent) {
  QWidget::changeEvent(AEvent);
  if (AEvent->type() == QEvent::EnabledChange) {
    // Enabling a label that already lies under the mouse brings no enter event, so the hot state
    // is worked out here.
    UpdateTracking(underMouse());
    update();
  } else if (AEvent->type() == QEvent::LayoutDirectionChange) {
    update();
  }
}

bool TCustomKenLabel::event(QEvent* AEvent) {
  if (AEvent->type() == QEvent::Shortcut) {
    auto* shortcut = static_cast<QShortcutEvent*>(AEvent);
    // The identifier tells this label's own grab from other shortcuts. The event counts as handled
    // even when the focus control is disabled or takes no focus; the focus then stays where it is.
    if (shortcut->shortcutId() == FAccelKey && FFocusControl && isEnabled() && FShowAccelChar) {
      if (FFocusControl->isEnabled() && FFocusControl->focusPolicy() != Qt::NoFocus)
        FFocusControl->setFocus(Qt::ShortcutFocusReason);
      return true;
    }
  }
  return QWidget::event(AEvent);
}

TKenLabel::TKenLabel(QWidget* AParent) : TCustomKenLabel(AParent) {}
