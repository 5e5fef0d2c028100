// TDupPathResForm: the modal "Duplicate Resolver" that a copy or move of files asks when
// the target path already exists. It shows the target's folder and file name and offers
// "Override", "Rename", "&Ignore" and "Abort" (also Esc and the window's close button);
// "Always follow this choice" lets the caller answer later conflicts of the same
// operation without asking again.
//
// One TDupPathResFormRec serves a whole operation: the caller sets FullPath before each
// showing, the form writes the check box and the button chosen into it when it closes.
// Main thread only.
#pragma once

#include "ui/qvForms.h"

#include <QString>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

/// The dialog's parameter record; zeroed at the start of an operation.
struct TDupPathResFormRec {
  /// The conflicting target path (in).
  QString FullPath;
  /// The state of "Always follow this choice" (out).
  bool FellowThis = false;
  /// The button chosen (out): one of TDupPathResForm's results.
  int MResult = 0;
};

class TDupPathResForm : public TQuorvForm {
  Q_OBJECT
 public:
  /// The modal results of the four buttons.
  static constexpr int kOverride = mrYes;  // 6
  static constexpr int kRename = 10;
  static constexpr int kIgnore = mrIgnore;  // 5
  static constexpr int kAbort = mrCancel;   // 2

  TDupPathResForm(QWidget* AOwner, void* P2, void* P3);

  /// Writes the check box and the modal result into the parameter record, then closes.
  void done(int AResult) override;
  /// Esc and the close button answer "Abort".
  void reject() override;

  QLabel* lblPrompt = nullptr;
  QLabel* lblFolder = nullptr;
  QLineEdit* edtFolder = nullptr;
  QLabel* lblFileName = nullptr;
  QLineEdit* edtFileName = nullptr;
  QCheckBox* chkFellowThis = nullptr;
  QGroupBox* grpResolve = nullptr;
  QPushButton* btnOverride = nullptr;
  QPushButton* btnRename = nullptr;
  QPushButton* btnShip = nullptr;
  QPushButton* btnAbort = nullptr;

 protected:
  void FormCreate() override;
};
