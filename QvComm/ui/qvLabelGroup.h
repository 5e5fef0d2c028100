// The group panel of label chips: a small roll-out panel with a header button that
// collapses it to the header and opens it again. Its chips are its direct children,
// placed by the label screens; a single-selection group lets one chip be checked.
// Main thread only, like every widget.
#pragma once

#include <QFrame>
#include <cstdint>

#include "ui/qvKenLabel.h"

class QToolButton;

class TLabelGroup : public QFrame {
  Q_OBJECT
 public:
  explicit TLabelGroup(QWidget* AParent = nullptr);

  std::int32_t GrpId = 0;
  bool SingleSel = false;  // at most one checked chip
  QString Remark;
  double SibOrd = 0.0;
  bool SpecFmt = false;
  TLabelFormat LabelFormat;  // the default style of the group's chips

  QString Caption() const;
  void SetCaption(const QString& ACaption);
  /// The header's hint (shown only when not empty).
  void SetHint(const QString& AHint);
  QString Hint() const;
  bool Collapsed() const { return FCollapsed; }
  void SetCollapsed(bool AValue);
  /// The height of the header: what a collapsed panel shows.
  int HeaderHeight() const;
  QToolButton* Header() const { return FHeader; }

 signals:
  void collapsedChanged(bool ACollapsed);

 protected:
  void resizeEvent(QResizeEvent* AEvent) override;

 private:
  QToolButton* FHeader;
  bool FCollapsed = false;
  int FExpandedHeight = 0;
};
