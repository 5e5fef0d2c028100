// The label chip: a small coloured chip that shows one label (a named tag the user puts
// on nodes and files): a frame with corners cut at 45 degrees (RoundedFrame), a
// background colour, an optional picture at the left, an optional check picture at the
// right, the caption in the label's own font, colour and style, and an optional shadow
// under the text. Label views and the label designer place chips on group panels
// (TLabelGroup), let the user check them and hot-track them under the mouse.
//
// Colours are the stored 32-bit values: 0x00BBGGRR, or a system colour (0xFF000000 plus
// its index, read from the palette), or clNone. TLabelFormat is the style of one label
// as the label table stores it. Main thread only, like every widget.
#pragma once

#include <QFont>
#include <QPointer>
#include <QWidget>
#include <cstdint>

#include "ui/qvImageList.h"

class QAction;
class QPainter;
class TSqlRequest;
class TKenLabel;
class TLabelGroup;

/// A stored colour: 0x00BBGGRR, a system colour or clNone.
using TColor = std::uint32_t;
constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clBtnFace = 0xFF00000F;
constexpr TColor clBtnShadow = 0xFF000010;
constexpr TColor clGrayText = 0xFF000011;
constexpr TColor clBtnHighlight = 0xFF000014;

enum TShadowPosition : int { spLeftTop, spLeftBottom, spRightBottom, spRightTop };
enum TJvTextEllipsis : int { teNone, teWordEllipsis, tePathEllipsis, teEndEllipsis };
/// The check state of a chip (the tree views' states).
enum TCheckState : int {
  csUncheckedNormal,
  csUncheckedPressed,
  csCheckedNormal,
  csCheckedPressed,
  csMixedNormal,
  csMixedPressed,
  csUncheckedDisabled,
  csCheckedDisabled,
  csMixedDisabled,
};
enum TTextLayout : int { tlTop, tlCenter, tlBottom };

/// How the hot-track font follows the chip's font.
enum THotTrackFontOption : int {
  hoFollowFont = 1,
  hoPreserveCharSet = 2,
  hoPreserveColor = 4,
  hoPreserveHeight = 8,
  hoPreserveName = 16,
  hoPreservePitch = 32,
  hoPreserveStyle = 64,
};

/// What the hot state paints.
struct THotTrackOptions {
  bool Enabled = false;
  TColor Color = clBtnFace;
  bool FrameVisible = false;
  TColor FrameColor = clBtnShadow;
  bool operator==(const THotTrackOptions&) const = default;
};

namespace qvKenLabel {
/// The colour of a stored value; system colours come from APalette (the application's
/// when none is given).
QColor ToQColor(TColor AColor, const QPalette* APalette = nullptr);
/// The closed polygon of a rectangle whose corners are cut by A pixels, outlined in
/// AColor and filled with the painter's brush (r and b are the last pixel inside).
void FrameRounded(QPainter& APainter, const QRect& ARect, const QColor& AColor, int A);
/// Draws AText in ARect (or, with Qt::TextDontPrint, measures it: ARect becomes the
/// union of the text and its shadow) with a shadow of ASize pixels at APos in
/// AShadowColor under it; the shadow never leaves the top-left of ARect, the text moves
/// instead. AFlags are Qt's text flags.
void DrawShadowText(QPainter& APainter, const QString& AText, TShadowPosition APos, const QColor& AShadowColor,
                    int ASize, int AFlags, QRect& ARect);
/// The process-wide check pictures: unchecked, checked, unchecked disabled and checked
/// disabled, drawn once with the style's check-box primitive.
TqvImageList* CheckStateImages();
}  // namespace qvKenLabel

/// The style of one label, as the label table stores it.
struct TLabelFormat {
  TColor FrameColor = 0x602000;
  TColor BgColor = clWhite;
  std::int32_t ImageIndex = -1;
  std::int32_t FontSize = 11;
  TColor FontColor = clBlack;
  int FontStyle = 0;  // bit 0 bold, 1 italic, 2 underline, 3 strike-out
  bool HasShadow = false;

  void SetDefault() { *this = TLabelFormat(); }
  /// ToLabel: the style onto the chip (shadow size 1 with a shadow); otherwise read
  /// back from it.
  void TransFmtData(bool ToLabel, TKenLabel* ALabel);
  /// Seven result columns from AIndexOfFrameColor, in the field order above, each
  /// with its default when Null.
  void ReadFromRequest(const TSqlRequest& ASQLRequest, int AIndexOfFrameColor);
  void SetFontStyleVal(int AValue) { FontStyle = AValue & 0xF; }
  int GetFontStyleVal() const { return FontStyle; }
  bool operator==(const TLabelFormat&) const = default;
};

class TCustomKenLabel : public QWidget {
  Q_OBJECT
 public:
  explicit TCustomKenLabel(QWidget* AParent = nullptr);
  ~TCustomKenLabel() override;

  // Fields of the label screens.
  std::int32_t LabelId = 0;
  std::int32_t GroupId = 0;
  QString Remark;
  double SibOrd = 0.0;
  bool SpecFmt = false;

  QString Caption() const { return FCaption; }
  void SetCaption(const QString& AValue);
  Qt::Alignment Alignment() const { return FAlignment; }
  void SetAlignment(Qt::Alignment AValue);  // Qt::AlignLeft, AlignRight or AlignHCenter
  TTextLayout Layout() const { return FLayout; }
  void SetLayout(TTextLayout AValue);
  bool AutoSize() const { return FAutoSize; }
  void SetAutoSize(bool AValue);
  /// The left margin; setting gives left and top AValue, right and bottom AValue + 1
  /// (a negative value counts as 0).
  int Margin() const { return FMargins.left(); }
  void SetMargin(int AValue);
  QMargins Margins() const { return FMargins; }
  int Spacing() const { return FSpacing; }
  void SetSpacing(int AValue);
  /// The corner cut in pixels; accepted only while 0 <= value < height div 2.
  int RoundedFrame() const { return FRoundedFrame; }
  void SetRoundedFrame(int AValue);
  TColor FrameColor() const { return FFrameColor; }
  void SetFrameColor(TColor AValue);
  TColor Color() const { return FColor; }
  void SetColor(TColor AValue);
  const QFont& Font() const { return FFont; }
  void SetFont(const QFont& AValue);
  TColor FontColor() const { return FFontColor; }
  void SetFontColor(TColor AValue);
  bool Transparent() const { return FTransparent; }
  void SetTransparent(bool AValue);
  TColor ShadowColor() const { return FShadowColor; }
  void SetShadowColor(TColor AValue);
  int ShadowSize() const { return FShadowSize; }
  void SetShadowSize(int AValue);  // 0..255
  TShadowPosition ShadowPos() const { return FShadowPos; }
  void SetShadowPos(TShadowPosition AValue);
  bool WordWrap() const { return FWordWrap; }
  void SetWordWrap(bool AValue);
  bool ShowAccelChar() const { return FShowAccelChar; }
  void SetShowAccelChar(bool AValue);
  bool ShowFocus() const { return FShowFocus; }
  void SetShowFocus(bool AValue);
  QWidget* FocusControl() const { return FFocusControl; }
  void SetFocusControl(QWidget* AValue);
  TJvTextEllipsis TextEllipsis() const { return FTextEllipsis; }
  void SetTextEllipsis(TJvTextEllipsis AValue);
  TqvImageList* Images() const { return FImages; }
  void SetImages(TqvImageList* AValue);
  int ImageIndex() const { return FImageIndex; }
  void SetImageIndex(int AValue);
  TqvImageList* CheckStateImages() const { return FCheckStateImages; }
  void SetCheckStateImages(TqvImageList* AValue);
  int CheckImageIndex() const { return FCheckImageIndex; }
  void SetCheckImageIndex(int AValue);
  TCheckState CheckState() const { return FCheckState; }
  void SetCheckState(TCheckState AValue);
  bool HotTrack() const { return FHotTrack; }
  void SetHotTrack(bool AValue);
  const QFont& HotTrackFont() const { return FHotTrackFont; }
  void SetHotTrackFont(const QFont& AValue);
  TColor HotTrackFontColor() const { return FHotTrackFontColor; }
  void SetHotTrackFontColor(TColor AValue);
  int HotTrackFontOptions() const { return FHotTrackFontOptions; }
  void SetHotTrackFontOptions(int AValue);
  const THotTrackOptions& HotTrackOptions() const { return FHotTrackOptions; }
  void SetHotTrackOptions(const THotTrackOptions& AValue);
  /// A click opens URL when set; only http, https and mailto addresses are opened, and
  /// only through the desktop services: a chip never starts a program.
  bool AutoOpenURL() const { return FAutoOpenURL; }
  void SetAutoOpenURL(bool AValue) { FAutoOpenURL = AValue; }
  QString URL() const { return FURL; }
  void SetURL(const QString& AValue) { FURL = AValue; }
  /// The ordinary click also triggers this action.
  QAction* Action() const { return FAction; }
  void SetAction(QAction* AAction) { FAction = AAction; }

  /// Copies hot track, hot-track font, font options and options of ASource.
  void HotTrackAssign(const TCustomKenLabel& ASource);
  /// Whether the chip's parent is a group panel (then delivered in AGroup).
  bool ParentIsGroup(TLabelGroup** AGroup = nullptr) const;
  /// The pointer is over the chip and it shows the hot state.
  bool MouseOver() const { return FMouseOver; }
  /// Whether the picture, and the check picture, are shown.
  bool HasValidImage() const;
  bool HasValidCheckImage() const;
  /// The area of the check picture that a click toggles (client coordinates).
  QRect CheckArea() const;
  /// Measures again when a measurement is pending (AutoSize only).
  virtual void AdjustBounds();

 signals:
  /// The ordinary click (after a check toggle).
  void clicked();

 protected:
  virtual void DoDrawCaption(QPainter& APainter, QRect& ARect, int AFlags, bool AMeasure);
  virtual void DoDrawText(QPainter& APainter, QRect& ARect, int AFlags, bool AMeasure);
  virtual TColor GetDefaultFontColor() const { return FFontColor; }
  virtual QString GetLabelCaption() const { return FCaption; }
  virtual int GetImageWidth() const;
  virtual int GetImageHeight() const;
  virtual void Click(const QPoint& APos);

  void paintEvent(QPaintEvent* AEvent) override;
  void resizeEvent(QResizeEvent* AEvent) override;
  void moveEvent(QMoveEvent* AEvent) override;
  void mousePressEvent(QMouseEvent* AEvent) override;
  void mouseReleaseEvent(QMouseEvent* AEvent) override;
  void enterEvent(QEnterEvent* AEvent) override;
  void leaveEvent(QEvent* AEvent) override;
  void changeEvent(QEvent* AEvent) override;
  bool event(QEvent* AEvent) override;

 private:
  void ReMeasure();
  void UpdateTracking(bool AUnderMouse);
  void RefreshHotTrackFont();
  void FocusChanged(QWidget* AOld, QWidget* ANew);
  bool IsHot() const;
  int TextFlags(bool AMeasure) const;
  QColor Qc(TColor AColor) const;

  QString FCaption;
  Qt::Alignment FAlignment = Qt::AlignHCenter;
  TTextLayout FLayout = tlCenter;
  bool FAutoSize = true;
  QMargins FMargins{2, 2, 3, 3};
  int FSpacing = 2;
  int FRoundedFrame = 2;
  TColor FFrameColor = 0x602000;
  TColor FColor = clWhite;
  QFont FFont;
  TColor FFontColor = clBlack;
  bool FTransparent = false;
  TColor FShadowColor = clBtnShadow;
  int FShadowSize = 0;
  TShadowPosition FShadowPos = spRightBottom;
  bool FWordWrap = false;
  bool FShowAccelChar = true;
  bool FShowFocus = true;
  QPointer<QWidget> FFocusControl;
  TJvTextEllipsis FTextEllipsis = teNone;
  QPointer<TqvImageList> FImages;
  int FImageIndex = -1;
  QPointer<TqvImageList> FCheckStateImages;
  int FCheckImageIndex = -1;
  TCheckState FCheckState = csUncheckedNormal;
  bool FHotTrack = false;
  QFont FHotTrackFont;
  TColor FHotTrackFontColor = clBlack;
  int FHotTrackFontOptions = hoFollowFont | hoPreserveColor | hoPreserveStyle;
  THotTrackOptions FHotTrackOptions;
  bool FAutoOpenURL = true;
  QString FURL;
  QPointer<QAction> FAction;
  int FAccelKey = 0;

  bool FMouseOver = false;
  bool FDragging = false;
  bool FFocused = false;
  bool FNeedsResize = true;
  bool FInAdjust = false;
  QMetaObject::Connection FImagesLink, FCheckImagesLink, FFocusLink;
  friend class TKenLabel;
  friend struct TLabelFormat;
};

/// The chip as label screens use it.
class TKenLabel : public TCustomKenLabel {
  Q_OBJECT
 public:
  explicit TKenLabel(QWidget* AParent = nullptr);
};
