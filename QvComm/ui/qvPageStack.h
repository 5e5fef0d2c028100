// A page stack that asks for the room of the page it shows, not for that of the widest
// page ever put in it: a page wider than the window scrolls in the window's own area
// instead of widening the window.
#pragma once

#include <QSize>
#include <QStackedWidget>

class TqvPageStack final : public QStackedWidget {
 public:
  explicit TqvPageStack(QWidget* AParent) : QStackedWidget(AParent) {
    connect(this, &QStackedWidget::currentChanged, this, [this] { updateGeometry(); });
  }
  QSize minimumSizeHint() const override {
    const QWidget* page = currentWidget();
    return page ? page->minimumSizeHint().expandedTo(page->minimumSize()) : QSize();
  }
  QSize sizeHint() const override {
    const QWidget* page = currentWidget();
    return page ? page->sizeHint() : QSize();
  }
};
