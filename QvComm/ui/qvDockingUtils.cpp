#include "ui/qvDockingUtils.h"

#include <QApplication>
#include <QPalette>
#include <QPointer>
#include <QWidget>

namespace {

// The one window of the process. A window without parent: the static pointer keeps it
// for the next drag, and the pointer clears itself should anything close it for good.
QPointer<QWidget>& Form() {
  static QPointer<QWidget> form;
  return form;
}

QWidget* MakeForm() {
  auto* w = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                     Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus);
  w->setObjectName(QStringLiteral("TransparentForm"));
  w->setAttribute(Qt::WA_ShowWithoutActivating);
  w->setFocusPolicy(Qt::NoFocus);
  w->setAutoFillBackground(true);
  QPalette p = w->palette();
  p.setColor(QPalette::Window, QApplication::palette().color(QPalette::Highlight));
  w->setPalette(p);
  w->setWindowOpacity(TTransparentDragDockObject::kAlphaBlendValue / 255.0);
  return w;
}

}  // namespace

TTransparentDragDockObject::TTransparentDragDockObject(QWidget* AControl) : FControl(AControl) {
  if (!Form()) Form() = MakeForm();
}

void TTransparentDragDockObject::DrawDragDockImage() {
  QWidget* w = Form();
  if (!w) w = Form() = MakeForm();
  w->setGeometry(DockRect);
  if (!w->isVisible()) w->show();
}

void TTransparentDragDockObject::EraseDragDockImage() {
  if (QWidget* w = Form()) w->hide();
}

QWidget* TTransparentDragDockObject::TransparentForm() { return Form(); }
