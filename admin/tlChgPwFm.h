// TChgPwForm: the modal dialog "Change Password" in which the user changes the password
// that guards the open notebase (the login of the open dialog). The dialog checks the two
// new entries itself, then posts AM_ChangePW to itself so that it is back in its message
// loop before the notebase is touched; the change (TNotebaseBM::VerifyOpenPassword and
// StoreOpenPassword, one transaction) answers with AM_ChangePWResult: 1 the old password
// is wrong, 2 changed, 3 failed ("ErrMsg" carries the failure's text). A failure leaves
// the old password in force. A password remembered for this notebase in the keyring is
// replaced after a change (or forgotten when that fails); passwords are never logged and
// live only in the edits and for the length of the change. Main thread only.
#pragma once

#include "bus/qvGenMsg.h"
#include "ui/qvForms.h"

#include <cstdint>

class QCheckBox;
class QLineEdit;
class TqvButton;

/// Posted to the dialog itself: do the change (no parameters).
constexpr std::uint32_t AM_ChangePW = 0x8304;
/// Posted to the dialog with the outcome: generic, "ChgPWRst" 1, 2 or 3, "ErrMsg" for 3.
constexpr std::uint32_t AM_ChangePWResult = 0x830E;

/// The caller's record; nothing comes back in it.
struct TChgPwFormRec {
  int Dummy = 0;
  void Clear() { Dummy = 0; }
};

class TChgPwForm : public TQuorvForm {
  Q_OBJECT
 public:
  /// The outcomes of a change.
  enum TChgPwResult : int { cpOldInvalid = 1, cpChanged = 2, cpError = 3 };

  TChgPwForm(QWidget* AOwner, void* P2, void* P3);
  ~TChgPwForm() override;

  QV_BEGIN_MSG_MAP(TQuorvForm)
  QV_MSG(AM_ChangePW, ProcAM_ChangePW)
  QV_MSG(AM_ChangePWResult, ProcAM_ChangePWResult)
  QV_END_MSG_MAP()

  void ProcAM_ChangePW(TMessage& AMsg);
  void ProcAM_ChangePWResult(TMessage& AMsg);
  /// The default button: the two new entries must be equal, then the change is posted.
  void btnChangeClick();

  QLineEdit* edtOldPW = nullptr;
  QLineEdit* edtNewPW = nullptr;
  QLineEdit* edtNewPW2 = nullptr;
  QCheckBox* chkShowPW = nullptr;
  TqvButton* btnChange = nullptr;
  TqvButton* btnCancel = nullptr;

 protected:
  void FormCreate() override;
  /// Enter moves to the next entry; in the repeated new password it presses the default
  /// button.
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

 private:
  void _Localize();
  void chkShowPWClick();
  void _PostResult(int AResult, const QString& AErrMsg, bool ASpwForgotten = false);
};
