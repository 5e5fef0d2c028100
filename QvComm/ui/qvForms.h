// TQuorvForm: the base of every dialog and of the main window. One protocol for all:
// - creation with two untyped parameters (Param2, Param3), stored before anything else
//   runs, so the form's creation handler (FormCreate, run once the form is fully
//   constructed) can read a caller's record through Param2 and write results into it;
// - the notification message AM_GenNotify (0x810F) reaches GenNotifyHandler unless the
//   form's own message table takes it first;
// - FormDoModal<T>: a new T shown modally and released afterwards (also on an
//   exception); FormDoModalOK<T>: true only for the modal result mrOk (1).
// Modal results are the design's numbers (done(mrCancel) and so on); QDialog's reject()
// gives 0, which is not OK either. Main thread only.
#pragma once

#include "bus/qvGenMsg.h"

#include <QDialog>

/// The design's modal results.
enum TModalResult : int { mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5,
                          mrYes = 6, mrNo = 7, mrClose = 8 };

class TQuorvForm : public QDialog, public IMsgReceiver {
  Q_OBJECT
 public:
  /// Both parameters nil.
  explicit TQuorvForm(QWidget* AOwner = nullptr) : TQuorvForm(AOwner, nullptr, nullptr) {}
  TQuorvForm(QWidget* AOwner, void* P2, void* P3);
  ~TQuorvForm() override;

  void* Param2() const { return FParam2; }
  void* Param3() const { return FParam3; }
  /// The form as a message target.
  THandle Handle() { return THandle{this}; }

  /// AM_GenNotify reaches GenNotifyHandler (WParam the code, LParam the parameter);
  /// other messages without a handler do nothing.
  void DefaultHandler(TMessage& AMsg) override;
  virtual void GenNotifyHandler(quintptr ANotifyCode, qintptr AParam);

  /// A new T, fully constructed, after its creation handler ran. A failing creation
  /// handler frees the form and raises.
  template <class T>
  static T* Create(QWidget* AOwner, void* P2 = nullptr, void* P3 = nullptr) {
    T* form = new T(AOwner, P2, P3);
    form->RunCreate();
    return form;
  }
  /// Shows a new T modally and returns its modal result; the form is released
  /// afterwards, also when the modal run raises.
  template <class T>
  static int FormDoModal(QWidget* AOwner, void* P2 = nullptr, void* P3 = nullptr) {
    return Create<T>(AOwner, P2, P3)->DoModal();
  }
  template <class T>
  static bool FormDoModalOK(QWidget* AOwner, void* P2 = nullptr, void* P3 = nullptr) {
    return FormDoModal<T>(AOwner, P2, P3) == mrOk;
  }
  /// The form is a top-level window that does not stay on top (the design's normal style).
  bool IsNormalStyle() const;

 protected:
  /// The creation handler: Param2 and Param3 are set, every constructor has run.
  virtual void FormCreate() {}

 private:
  void RunCreate();
  int DoModal();

  void* FParam2;
  void* FParam3;
};
