// TQuorvForm: the base of every dialog and of the main window. One protocol for all:
// - creation with two untyped parameters (Param2, Param3), stored before anything else
//   runs, so the form's creation handler (FormCreate, run once the form is fully
//   constructed) can read a caller's record through Param2 and write results into it;
// - the notification message AM_GenNotify (0x810F) reaches GenNotifyHandler unless the
//   form's own message table takes it first;
// - FormDoModal<T>: a new T shown modally and released afterwards (also on an
//   exception); FormDoModalOK<T>: true only for the modal result mrOk (1).
// Modal results are the design's numbers (done(mrCancel) and so on); QDialog's reject()
// gives 0, which is not OK either.
//
// TDBQuorvForm: the data-aware variant. It follows one focus data source (FocusSource, a
// TDataSource of an in-memory table) through its link TFormDataLink, which turns the
// table's notifications into DataEvent calls; the edit and navigation commands
// (CanAlter, DataAlter, CanNavigate, DataNavigate) work on the focus table, by default
// with TDataSetHelper's commands. Changing the focus source asks OnFocusSwitching first
// (it may refuse) and tells OnFocusSwitch afterwards. The form hears of a focus source's
// destruction; a destroyed source detaches its links first, so the form then reads no
// focus source and no event fires. Main thread only.
#pragma once

#include "bus/qvGenMsg.h"
#include "db/qvDataSource.h"
#include "db/qvDbComm.h"

#include <QDialog>
#include <QMetaObject>

#include <cstdint>
#include <functional>
#include <memory>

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
  /// Set by a form that opens centred on the main window (when that window is shown).
  bool CentreOnMainForm = false;
  void showEvent(QShowEvent* AEvent) override;

 private:
  void RunCreate();
  int DoModal();

  void* FParam2;
  void* FParam3;
  bool FShownOnce = false;
};

/// The state of a data-aware form's focus table.
enum TDataState : std::uint8_t { fdInactive, fdBrowse, fdInsert, fdEdit };
/// What a form hears of its focus table: the data changed, editing began or ended, the
/// link became active or inactive.
enum TFormDataEvent : std::uint8_t { fdeDataSetChanged = 0, fdeEditingChanged = 1, fdeActiveChanged = 2 };
/// Component notifications: a component is being removed (destroyed).
enum TOperation : std::uint8_t { opInsert, opRemove };

class TDBQuorvForm;
using TFocusSwitchEvent = std::function<void(QObject* Sender, TDataSource* OldSrc)>;
using TFocusSwitchingEvent = std::function<void(QObject* Sender, TDataSource* NewSrc, bool& AllowChange)>;

/// The link of a data-aware form to its focus source.
class TFormDataLink : public TDataLink {
 public:
  explicit TFormDataLink(TDBQuorvForm* AForm) : FForm(AForm) {}
  ~TFormDataLink() override;

 protected:
  void ActiveChanged() override;
  void DataSetChanged() override;
  void EditingChanged() override;

 private:
  TDBQuorvForm* FForm;
};

class TDBQuorvForm : public TQuorvForm {
  Q_OBJECT
 public:
  using TQuorvForm::TQuorvForm;
  ~TDBQuorvForm() override;

  /// Called after the focus source changed, with the old one.
  TFocusSwitchEvent OnFocusSwitch;
  /// Called before the focus source changes; clearing AllowChange refuses the change.
  TFocusSwitchingEvent OnFocusSwitching;

  /// The focus source, nullptr when there is none.
  TDataSource* FocusSource() const { return FDataLink ? FDataLink->DataSource() : nullptr; }
  void SetFocusSource(TDataSource* AValue);
  /// The focus source's table, nullptr when there is none.
  TMemTableEh* FocusDataSet() const { return FocusSource() ? FocusSource()->DataSet() : nullptr; }
  TDataState DataState() const;

  /// What the form hears of its focus table; nothing in the base class.
  virtual void DataEvent(TFormDataEvent AEvent);
  /// False without a focus table.
  virtual bool CanAlter(TDataAlterMode AMode);
  virtual bool CanNavigate(TDataNavMode ANavMode);
  /// Both require a focus table.
  virtual void DataAlter(TDataAlterMode AMode);
  virtual void DataNavigate(TDataNavMode ANavMode);
  /// The focus table's field (EDatabaseError for an unknown name); requires a focus table.
  TField& Field(const QString& AFieldName);

 protected:
  /// AComponent, which the form asked to hear of, is going.
  virtual void Notification(QObject* AComponent, TOperation AOperation);

 private:
  TMemTableEh& CheckFocusDataSet() const;
  std::unique_ptr<TFormDataLink> FDataLink;
  QMetaObject::Connection FFreeNotify;  // the focus source's destruction
};
