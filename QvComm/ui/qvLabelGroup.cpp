/*
 * Folds a panel down to its header button and back: a click on the header flips the collapsed
 * state, which resizes the panel, and the resize in turn stretches the header across the new
 * width.
 */
#include "ui/qvLabelGroup.h"

#include <QToolButton>

TLabelGroup::TLabelGroup(QWidget* AParent) : QFrame(AParent), FHeader(new QToolButton(this)) {
  setFrameShape(QFrame::StyledPanel);
  FHeader->setAutoRaise(true);
  FHeader->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  FHeader->setArrowType(Qt::DownArrow);
  FHeader->setCheckable(false);
  connect(FHeader, &QToolButton::clicked, this, [this] { SetCollapsed(!FCollapsed); });
  FExpandedHeight = height();
  FHeader->setGeometry(0, 0, width(), FHeader->sizeHint().height());
}

QString TLabelGroup::Caption() const { return FHeader->text(); }

void TLabelGroup::SetCaption(const QString& ACaption) { FHeader->setText(ACaption); }

void TLabelGroup::SetHint(const QString& AHint) { FHeader->setToolTip(AHint); }

QString TLabelGroup::Hint() const { return FHeader->toolTip(); }

int TLabelGroup::HeaderHeight() const { return FHeader->sizeHint().height(); }

void TLabelGroup::SetCollapsed(bool AValue) {
  if (AValue == FCollapsed) return;
  FCollapsed = AValue;
  FHeader->setArrowType(FCollapsed ? Qt::RightArrow : Qt::DownArrow);
  if (FCollapsed) {
    // Saved before the shrink: a panel 200 high with a 22 high header drops to 22 and later
    // returns to 200.
    FExpandedHeight = height();
    resize(width(), HeaderHeight());
  } else {
    resize(width(), FExpandedHeight);
  }
  emit collapsedChanged(FCollapsed);
}

void TLabelGroup::resizeEvent(QResizeEvent* AEvent) {
  QFrame::resizeEvent(AEvent);
  FHeader->setGeometry(0, 0, width(), HeaderHeight());
  // Sibling widgets created after the header stack above it, so it is brought back to the front.
  FHeader->raise();
}
