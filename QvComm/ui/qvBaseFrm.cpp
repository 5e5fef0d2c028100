/*
 * Gives frames their default behaviour: AM_GenNotify is unpacked for GenNotifyHandler, which does
 * nothing until overridden, and a frame is fitted into its parent's layout.
 */
#include "ui/qvBaseFrm.h"

TBaseFrame::TBaseFrame(QWidget* AOwner) : QFrame(AOwner) {}

TBaseFrame::~TBaseFrame() = default;

void TBaseFrame::DefaultHandler(TMessage& AMsg) {
  if (AMsg.Msg == AM_GenNotify) GenNotifyHandler(static_cast<quintptr>(AMsg.WParam.Value()), AMsg.LParam.Value());
}

void TBaseFrame::GenNotifyHandler(quintptr, qintptr) {}

bool TBaseFrame::IsShortCut(QKeyEvent*) { return false; }

void TBaseFrame::PlaceInParent(QWidget* AFrame, QWidget* AParent) {
  AFrame->setParent(AParent);
  QLayout* layout = AParent->layout();
  if (!layout) {
    layout = new QVBoxLayout(AParent);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
  }
  layout->addWidget(AFrame);
  // A child added to a parent already on screen stays hidden until shown.
  AFrame->setVisible(true);
}
