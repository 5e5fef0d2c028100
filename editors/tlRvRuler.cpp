/*
 * Draws the caret paragraph's indents and lets them be dragged, reading them from the editor's
 * block format each time. Origin places the text's left edge in ruler coordinates; MarkerX adds
 * the indents to it for painting and hit testing, and MoveMarker works back from an x to the
 * indent. A press picks a marker, moves shift only its drawn position, and the release writes the
 * format.
 */
#include "tlRvRuler.h"

#include "base/qvMls.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace {
constexpr int kMarkerHalf = 4;  // half the width of a marker's triangle
}

TRvRuler::TRvRuler(QWidget* AParent) : QWidget(AParent) {
  setObjectName(QStringLiteral("RVRuler1"));
  setFixedHeight(22);
  setMouseTracking(true);
}

void TRvRuler::SetEditor(QTextEdit* AEdit) {
  // Without this the previous editor would go on repainting the ruler. On a connection never made
  // it does nothing.
  disconnect(FCaretWatch);
  disconnect(FScrollWatch);
  FEdit = AEdit;
  if (AEdit) {
    FCaretWatch = connect(AEdit, &QTextEdit::cursorPositionChanged, this, qOverload<>(&QWidget::update));
    FScrollWatch = connect(AEdit->horizontalScrollBar(), &QScrollBar::valueChanged, this, qOverload<>(&QWidget::update));
  }
  update();
}

void TRvRuler::UpdateMargins(const QPageLayout& ALayout) {
  const QRectF text = ALayout.paintRect(QPageLayout::Millimeter);
  // Millimetres become centimetres, then pixels: 160 mm at 96 dpi is 16 * 37.8, about 605 pixels.
  FTextWidth = text.width() / 10.0 * PxPerCm();
  update();
}

double TRvRuler::PxPerCm() const { return logicalDpiX() / 2.54; }

double TRvRuler::Origin() const {
  if (!FEdit) return 0;
  // The ruler is no ancestor of the editor: both are placed through the screen.
  const QPoint vp = mapFromGlobal(FEdit->viewport()->mapToGlobal(QPoint(0, 0)));
  // Scrolling right by 30 pixels moves the scale 30 to the left, so the result can be negative.
  return vp.x() + FEdit->document()->documentMargin() - FEdit->horizontalScrollBar()->value();
}

double TRvRuler::MarkerX(TMarker AMarker) const {
  if (!FEdit) return 0;
  const QTextBlockFormat f = FEdit->textCursor().blockFormat();
  switch (AMarker) {
    case mkLeft:
      return Origin() + f.leftMargin();
    case mkFirst:
      return Origin() + f.leftMargin() + f.textIndent();
    case mkRight:
      return Origin() + FTextWidth - f.rightMargin();
    default:
      return 0;
  }
}

void TRvRuler::MoveMarker(TMarker AMarker, double AX) {
  if (!FEdit || FEdit->isReadOnly() || AMarker == mkNone) return;
  const double at = AX - Origin();
  QTextCursor c = FEdit->textCursor();
  // The caret's paragraph supplies the other indents and limits; every selected paragraph then
  // gets the same values.
  const QTextBlockFormat cur = c.blockFormat();
  QTextBlockFormat f;
  switch (AMarker) {
    case mkLeft:
      // The first line keeps its place: its indent is relative to the left one.
      f.setLeftMargin(std::clamp(at, 0.0, std::max(0.0, FTextWidth - cur.rightMargin() - 10)));
      // With a left margin of 40 and an indent of 20, dragging to 60 gives an indent of 0, so the
      // first line still starts at 60.
      f.setTextIndent(cur.leftMargin() + cur.textIndent() - f.leftMargin());
      break;
    case mkFirst:
      // Left of the left margin the indent turns negative: at 10 with a margin of 40 it is -30.
      f.setTextIndent(std::clamp(at, 0.0, FTextWidth) - cur.leftMargin());
      break;
    case mkRight:
      // The limit leaves 10 pixels between the margins where the width allows; the inner max keeps
      // the upper bound from falling below the lower one, which std::clamp forbids.
      f.setRightMargin(std::clamp(FTextWidth - at, 0.0, std::max(0.0, FTextWidth - cur.leftMargin() - 10)));
      break;
    default:
      return;
  }
  // Merging changes only the properties set in f.
  c.mergeBlockFormat(f);
  update();
}

TRvRuler::TMarker TRvRuler::MarkerAt(const QPoint& APos) const {
  if (!FEdit) return mkNone;
  // The first-line marker sits in the upper half, the others in the lower half.
  const bool upper = APos.y() < height() / 2;
  for (TMarker m : {mkFirst, mkLeft, mkRight}) {
    if ((m == mkFirst) != upper) continue;
    // Where the left and right markers overlap, the left one is found first.
    if (std::abs(APos.x() - MarkerX(m)) <= kMarkerHalf + 1) return m;
  }
  return mkNone;
}

void TRvRuler::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().window());
  if (!FEdit) return;
  const double origin = Origin();
  const double cm = PxPerCm();
  // The text's width on white, beyond the page's margin shaded.
  p.fillRect(QRectF(origin, 3, FTextWidth, height() - 6), palette().base());
  p.setPen(palette().color(QPalette::WindowText));
  QFont small = font();
  small.setPointSizeF(std::max(6.0, small.pointSizeF() - 2));
  p.setFont(small);
  // Each step is a quarter centimetre: whole ones get a number (except 0), halves a long tick, the
  // others a short one.
  for (int i = 0; origin + i * cm / 4 < width(); ++i) {
    const double x = origin + i * cm / 4;
    if (i % 4 == 0) {
      if (i > 0) p.drawText(QRectF(x - 10, 3, 20, height() - 6), Qt::AlignCenter, QString::number(i / 4));
    } else {
      const int h = i % 2 == 0 ? 4 : 2;
      p.drawLine(QPointF(x, height() / 2.0 - h), QPointF(x, height() / 2.0 + h));
    }
  }
  auto triangle = [&p](double AX, double AY, bool APointDown) {
    QPainterPath path;
    path.moveTo(AX - kMarkerHalf, AY);
    path.lineTo(AX + kMarkerHalf, AY);
    path.lineTo(AX, APointDown ? AY + kMarkerHalf + 1 : AY - kMarkerHalf - 1);
    path.closeSubpath();
    p.fillPath(path, QColor(90, 90, 90));
  };
  auto at = [this](TMarker AMarker) { return FDragging == AMarker ? FDragX : MarkerX(AMarker); };
  triangle(at(mkFirst), 1, true);
  triangle(at(mkLeft), height() - 1, false);
  triangle(at(mkRight), height() - 1, false);
}

void TRvRuler::mousePressEvent(QMouseEvent* AEvent) {
  FDragging = AEvent->button() == Qt::LeftButton ? MarkerAt(AEvent->position().toPoint()) : mkNone;
  FDragX = AEvent->position().x();
}

void TRvRuler::mouseMoveEvent(QMouseEvent* AEvent) {
  if (FDragging != mkNone) {
    // The marker follows the mouse; the paragraphs change once, when it is let go.
    FDragX = AEvent->position().x();
    update();
    return;
  }
  // Indexed by TMarker, so the order must follow the enum; mkNone is -1 and must be ruled out
  // before the lookup.
  static const int caps[] = {STR_RVX_LeftIndent, STR_RVX_FirstIndent, STR_RVX_RightIndent};
  const TMarker m = MarkerAt(AEvent->position().toPoint());
  setToolTip(m == mkNone ? QString() : qvMls::UIText(caps[m]));
}

void TRvRuler::mouseReleaseEvent(QMouseEvent* AEvent) {
  const TMarker dragged = FDragging;
  // Cleared before MoveMarker, so that the repaint shows the stored indent, which may have been
  // clamped, instead of the mouse position.
  FDragging = mkNone;
  if (dragged != mkNone) MoveMarker(dragged, AEvent->position().x());
}
