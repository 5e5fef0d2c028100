// The translucent dock image: one window per process, moved to each drag's dock
// rectangle, let through by the mouse, hidden when the drag ends.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPalette>
#include <QWidget>

#include "ui/qvDockingUtils.h"

namespace {

TEST(TransparentDragDockTest, OneClickThroughWindowServesEveryDrag) {
  QWidget control;
  QWidget* first = nullptr;
  for (const QRect& r : {QRect(10, 20, 300, 120), QRect(40, 60, 200, 80)}) {
    TTransparentDragDockObject drag(&control);
    EXPECT_FALSE(drag.GetEraseWhenMoving());
    QWidget* w = TTransparentDragDockObject::TransparentForm();
    ASSERT_NE(w, nullptr);
    if (!first) first = w;
    EXPECT_EQ(w, first);
    drag.DockRect = r;
    drag.DrawDragDockImage();
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->geometry(), r);
    drag.DockRect = r.translated(5, 5);
    drag.DrawDragDockImage();
    EXPECT_EQ(w->geometry(), r.translated(5, 5));
    drag.EraseDragDockImage();
    EXPECT_FALSE(w->isVisible());
  }
  const Qt::WindowFlags f = first->windowFlags();
  EXPECT_TRUE(f & Qt::WindowTransparentForInput);
  EXPECT_TRUE(f & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(f & Qt::FramelessWindowHint);
  EXPECT_NEAR(first->windowOpacity(), 100 / 255.0, 0.01);
  EXPECT_EQ(first->palette().color(QPalette::Window), QApplication::palette().color(QPalette::Highlight));
}

}  // namespace
