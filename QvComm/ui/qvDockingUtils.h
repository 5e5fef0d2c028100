// The translucent dock image: while a dockable window is dragged, one frameless window in
// the highlight colour, at opacity 100/255, marks the rectangle where the window would dock
// or float. It lets every mouse event through (Qt::WindowTransparentForInput), stays on
// top and takes no focus. There is one such window per process, made on the first drag
// and kept for later ones.
//
// TTransparentDragDockObject is what a drag hands the image to: the drag sets DockRect
// (global coordinates) as it moves and calls DrawDragDockImage, and EraseDragDockImage
// when it ends. GetEraseWhenMoving is false: the window is moved, not hidden and shown
// again, while dragging. Main thread only.
#pragma once

#include <QRect>

class QWidget;

class TTransparentDragDockObject {
 public:
  /// The drag of AControl; makes the translucent window when there is none yet.
  explicit TTransparentDragDockObject(QWidget* AControl);
  TTransparentDragDockObject(const TTransparentDragDockObject&) = delete;
  TTransparentDragDockObject& operator=(const TTransparentDragDockObject&) = delete;

  QWidget* Control() const { return FControl; }
  /// Where the dragged control would go now, in global coordinates.
  QRect DockRect;

  /// Moves the translucent window to DockRect and shows it when hidden.
  void DrawDragDockImage();
  /// Hides the translucent window.
  void EraseDragDockImage();
  bool GetEraseWhenMoving() const { return false; }

  /// The process's translucent window (null before the first drag).
  static QWidget* TransparentForm();
  /// The opacity of the window, as the design's alpha value out of 255.
  static constexpr int kAlphaBlendValue = 100;

 private:
  QWidget* FControl;
};
