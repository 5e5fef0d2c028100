// TNodeIconForm: the modal dialog in which the user picks a picture from the program's
// common icon list (the node icons of the notebase module): the node property editor
// picks a node's icon with it, the label designer a label's picture.
//
// The parameter record is one int, the icon index, in and out: the dialog opens with that
// icon selected (none when the index is outside the list) and, on OK or a double click on
// an icon, writes the selected index back and ends with mrOk; Cancel ends with mrCancel
// and leaves it. OK is enabled only while an icon is selected. Main thread only.
#pragma once

#include <QList>
#include <QPixmap>

#include "ui/qvForms.h"

class QListWidget;
class QPushButton;

class TNodeIconForm : public TQuorvForm {
  Q_OBJECT
 public:
  /// P2 points to the int icon index (in and out).
  TNodeIconForm(QWidget* AOwner, void* P2, void* P3 = nullptr);

  /// Runs the picker modally with AIconIndex selected; on OK AIconIndex becomes the chosen
  /// index and the result is true; otherwise AIconIndex stays as it was.
  static bool PickIcon(QWidget* AOwner, int& AIconIndex);
  /// The icons offered: the notebase module's node icons, or, without a notebase module,
  /// the same list read from the program's resources.
  static const QList<QPixmap>& CommonIcons();

  /// The selected icon's index, -1 when none is selected.
  int SelectedIndex() const;
  /// Writes the selected index into the record and ends with mrOk (nothing without a selection).
  void btnOKClick();

  QListWidget* lvIcons = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

 private:
  void _Localize();
  void _SelectionChanged();
  int* FIconIndex;
};
