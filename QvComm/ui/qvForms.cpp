/*
 * Runs the life of a modal form and ties a data-aware form to one focus source. A form is
 * constructed, RunCreate calls its creation handler, then DoModal shows it and schedules its
 * release. In the data-aware form, SetFocusSource owns the link that turns table notifications
 * into DataEvent calls, and the edit and navigation commands go to the table that link currently
 * reads. The destruction of a source arrives through Notification, which drops the link.
 */
#include "ui/qvForms.h"

#include "base/qvExc.h"
#include "bus/tlShellIntf.h"

TQuorvForm::TQuorvForm(QWidget* AOwner, void* P2, void* P3) : QDialog(AOwner), FParam2(P2), FParam3(P3) {}

TQuorvForm::~TQuorvForm() = default;

void TQuorvForm::DefaultHandler(TMessage& AMsg) {
  if (AMsg.Msg == AM_GenNotify) GenNotifyHandler(static_cast<quintptr>(AMsg.WParam.Value()), AMsg.LParam.Value());
}

void TQuorvForm::GenNotifyHandler(quintptr, qintptr) {}

bool TQuorvForm::IsNormalStyle() const { return isWindow() && !windowFlags().testFlag(Qt::WindowStaysOnTopHint); }

// Called after the whole constructor chain, so the virtual FormCreate reaches the derived class.
// On failure the caller holds no pointer to the form yet, so it is deleted here; no member may be
// touched between that and the rethrow.
void TQuorvForm::RunCreate() {
  try {
    FormCreate();
  } catch (...) {
    delete this;
    throw;
  }
}

int TQuorvForm::DoModal() {
  if (!IsNormalStyle()) {
    // The form stays with its owner; a form that has none would be lost, so it goes.
    if (!parent()) deleteLater();
    // The release is scheduled before this check because a failed check raises and ends the
    // method.
    qvExc::Verify(false, QStringLiteral("TQuorvForm.FormDoModal require the form has a fsNormal style"));
  }
  // The destructor runs on a normal return and on an exception alike. The deletion is deferred
  // because this method is still running on the form.
  struct TRelease {
    TQuorvForm* Form;
    ~TRelease() { Form->deleteLater(); }
  } release{this};
  // The creation handler may already have shown the form, and Qt ignores a change of modality on a
  // visible window, so it is hidden before exec().
  setVisible(false);
  return exec();
}

// ------------------------------------------------------------------ data-aware form

namespace {
const QString kNoFocusDataSet = QStringLiteral("No focused data set ");
}

TFormDataLink::~TFormDataLink() {
  FForm = nullptr;
}

void TFormDataLink::ActiveChanged() {
  TDataLink::ActiveChanged();
  if (FForm) FForm->DataEvent(fdeActiveChanged);
}

void TFormDataLink::DataSetChanged() {
  TDataLink::DataSetChanged();
  if (FForm) FForm->DataEvent(fdeDataSetChanged);
}

void TFormDataLink::EditingChanged() {
  TDataLink::EditingChanged();
  if (FForm) FForm->DataEvent(fdeEditingChanged);
}

TDBQuorvForm::~TDBQuorvForm() {
  // A focus source owned by this form is destroyed after this body: nothing may reach the
  // half-destroyed form then.
  disconnect(FFreeNotify);
  FDataLink.reset();
}

void TDBQuorvForm::SetFocusSource(TDataSource* AValue) {
  TDataSource* const old = FocusSource();
  if (AValue == old) return;
  bool allow = true;
  if (OnFocusSwitching) OnFocusSwitching(this, AValue, allow);
  if (!allow) return;
  if (AValue) {
    if (!FDataLink) FDataLink = std::make_unique<TFormDataLink>(this);
    FDataLink->SetDataSource(AValue);
  } else if (FDataLink) {
    FDataLink->SetDataSource(nullptr);
    FDataLink.reset();
  }
  // Without this, the destruction of a source the form no longer follows would still call
  // Notification.
  disconnect(FFreeNotify);
  if (AValue)
    FFreeNotify = connect(AValue, &QObject::destroyed, this, [this](QObject* AObj) { Notification(AObj, opRemove); });
  if (OnFocusSwitch) OnFocusSwitch(this, old);
}

TDataState TDBQuorvForm::DataState() const {
  const TDataSource* src = FocusSource();
  if (!src || !src->DataSet()) return fdInactive;
  switch (src->State()) {
    case dsBrowse:
      return fdBrowse;
    case dsEdit:
      return fdEdit;
    case dsInsert:
      return fdInsert;
    default:
      return fdInactive;
  }
}

void TDBQuorvForm::DataEvent(TFormDataEvent) {}

bool TDBQuorvForm::CanAlter(TDataAlterMode AMode) {
  TMemTableEh* ds = FocusDataSet();
  return ds && TDataSetHelper(*ds).DefCanAlter(AMode);
}

bool TDBQuorvForm::CanNavigate(TDataNavMode ANavMode) {
  TMemTableEh* ds = FocusDataSet();
  return ds && TDataSetHelper(*ds).DefCanNavigate(ANavMode);
}

void TDBQuorvForm::DataAlter(TDataAlterMode AMode) {
  TDataSetHelper(CheckFocusDataSet()).DefDataAlter(AMode);
}

void TDBQuorvForm::DataNavigate(TDataNavMode ANavMode) {
  TDataSetHelper(CheckFocusDataSet()).DefDataNavigate(ANavMode);
}

TField& TDBQuorvForm::Field(const QString& AFieldName) {
  return CheckFocusDataSet().FieldByName(AFieldName);
}

TMemTableEh& TDBQuorvForm::CheckFocusDataSet() const {
  TMemTableEh* ds = FocusDataSet();
  qvExc::Verify(ds != nullptr, kNoFocusDataSet);
  return *ds;
}

void TDBQuorvForm::Notification(QObject* AComponent, TOperation AOperation) {
  // The form's only free notification is its focus source's. A source detaches its links
  // before it announces its destruction, so the link usually reads nothing by then: the
  // form is already without a focus source, no event fires, and the idle link goes.
  if (AOperation != opRemove || !FDataLink) return;
  if (AComponent == FDataLink->DataSource())
    SetFocusSource(nullptr);
  else if (!FDataLink->DataSource())
    FDataLink.reset();
}

void TQuorvForm::showEvent(QShowEvent* AEvent) {
  QDialog::showEvent(AEvent);
  if (FShownOnce) return;
  // Set before the centring test, so a form that is hidden and shown again keeps the place the
  // user gave it.
  FShownOnce = true;
  if (!CentreOnMainForm) return;
  IZorvikForm* main = tlShellIntf::MainForm();
  // The position is the main window's centre less half the form's size: a centre of (960, 540) and
  // a form of 400 x 300 give (761, 391).
  if (QWidget* w = main ? main->Window() : nullptr; w && w->isVisible())
    move(w->frameGeometry().center() - rect().center());
}
