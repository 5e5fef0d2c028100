#include "ui/qvForms.h"

#include "base/qvExc.h"

TQuorvForm::TQuorvForm(QWidget* AOwner, void* P2, void* P3) : QDialog(AOwner), FParam2(P2), FParam3(P3) {}

TQuorvForm::~TQuorvForm() = default;

void TQuorvForm::DefaultHandler(TMessage& AMsg) {
  if (AMsg.Msg == AM_GenNotify) GenNotifyHandler(static_cast<quintptr>(AMsg.WParam.Value()), AMsg.LParam.Value());
}

void TQuorvForm::GenNotifyHandler(quintptr, qintptr) {}

bool TQuorvForm::IsNormalStyle() const { return isWindow() && !windowFlags().testFlag(Qt::WindowStaysOnTopHint); }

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
    qvExc::Verify(false, QStringLiteral("TQuorvForm.FormDoModal require the form has a fsNormal style"));
  }
  struct TRelease {
    TQuorvForm* Form;
    ~TRelease() { Form->deleteLater(); }
  } release{this};
  setVisible(false);
  return exec();
}
