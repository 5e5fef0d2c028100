// TRvRuler: the ruler above the rich-text sheets. It shows a centimetre scale from the
// text's left edge, the width that the page's margins leave for the text (what lies
// beyond is shaded), and the indents of the paragraph at the caret: the left indent and
// the first-line indent on the left, the right indent on the right. A dragged marker
// follows the mouse and sets that indent on the selected paragraphs when let go.
// Main thread only.
#pragma once

#include <QPageLayout>
#include <QPointer>
#include <QWidget>

class QTextEdit;

class TRvRuler : public QWidget {
  Q_OBJECT
 public:
  explicit TRvRuler(QWidget* AParent = nullptr);

  /// The editor the ruler follows (null: an empty ruler).
  void SetEditor(QTextEdit* AEdit);
  QTextEdit* Editor() const { return FEdit; }
  /// Takes the page's text width from ALayout and repaints.
  void UpdateMargins(const QPageLayout& ALayout);
  /// The text width the page leaves, in editor pixels.
  double TextWidth() const { return FTextWidth; }

  enum TMarker : int { mkNone = -1, mkLeft = 0, mkFirst = 1, mkRight = 2 };
  /// Where a marker stands now, in ruler coordinates (x).
  double MarkerX(TMarker AMarker) const;
  /// Sets the marker's indent so that it stands at AX (ruler coordinates) on the
  /// selected paragraphs.
  void MoveMarker(TMarker AMarker, double AX);

  QSize sizeHint() const override { return {200, 22}; }

 protected:
  void paintEvent(QPaintEvent* AEvent) override;
  void mousePressEvent(QMouseEvent* AEvent) override;
  void mouseMoveEvent(QMouseEvent* AEvent) override;
  void mouseReleaseEvent(QMouseEvent* AEvent) override;

 private:
  double Origin() const;  // x of the text's left edge
  double PxPerCm() const;
  TMarker MarkerAt(const QPoint& APos) const;

  QPointer<QTextEdit> FEdit;
  QMetaObject::Connection FCaretWatch;
  QMetaObject::Connection FScrollWatch;
  double FTextWidth = 0;
  TMarker FDragging = mkNone;
  double FDragX = 0;
};
