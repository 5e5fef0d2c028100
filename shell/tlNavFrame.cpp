#include "tlNavFrame.h"

#include "base/qvExc.h"
#include "bus/qvGenMsg.h"
#include "system/qvCommUtils.h"

#include <QAbstractItemView>

TNavFrame::TNavFrame(QWidget* AOwner, TNavType ANavType) : TBaseFrame(AOwner), FNavType(ANavType) {
  setFocusPolicy(Qt::StrongFocus);
}

QAbstractItemView* TNavFrame::FindNavTree() const {
  for (QObject* child : children()) {
    if (auto* view = qobject_cast<QAbstractItemView*>(child)) return view;
  }
  return nullptr;
}

QAbstractItemView* TNavFrame::GetNavTree() const {
  QAbstractItemView* view = FindNavTree();
  if (!view) throw EqvException(QStringLiteral("No Tree Control Found!"));
  return view;
}

void TNavFrame::FocusNavigator() {
  if (QAbstractItemView* view = FindNavTree()) {
    view->setFocus(Qt::OtherFocusReason);
  } else {
    setFocus(Qt::OtherFocusReason);
  }
}

void TNavFrame::NeedSyncSuby() {
  FSyncSubyFlag = TCU::TickCount64();
  qvGenMsg::DeliverMsg(QStringLiteral("Application"), 0, 0, 0, true, 200);
}
