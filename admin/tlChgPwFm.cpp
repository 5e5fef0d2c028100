/*
 * Runs a password change as two messages the dialog posts to itself. btnChangeClick compares the
 * new entries, disables the button and posts AM_ChangePW. ProcAM_ChangePW then checks the old
 * password, stores the new one and updates a remembered copy. _PostResult sends the outcome back,
 * and ProcAM_ChangePWResult enables the button again and either closes the dialog or leaves it
 * open for another try. The outcome travels in the message's named values and is kept in no
 * member.
 */
#include "tlChgPwFm.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "base/qvExc.h"
#include "base/qvExcBoundary.h"
#include "base/qvLogger.h"
#include "base/qvMls.h"
#include "db/qvSQLite3.h"
#include "tlNotebaseBM.h"
#include "tlSecretStore.h"
#include "ui/qvButtons.h"

namespace {

using qvMls::UIText;

}  // namespace

TChgPwForm::TChgPwForm(QWidget* AOwner, void* P2, void* P3) : TQuorvForm(AOwner, P2, P3) {
  setObjectName(QStringLiteral("ChgPwForm"));
  auto* top = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  // Builds one password row. The label is named "lbl" plus the edit's name (edtOldPW gives
  // lbledtOldPW), which is how _Localize finds it again, so both places must keep the same scheme.
  // The event filter lets eventFilter see the edit's keys.
  auto edit = [this, form](const char* AName) {
    auto* e = new QLineEdit(this);
    e->setObjectName(QString::fromLatin1(AName));
    e->setEchoMode(QLineEdit::Password);
    e->installEventFilter(this);
    auto* l = new QLabel(this);
    l->setObjectName(QStringLiteral("lbl") + e->objectName());
    l->setBuddy(e);
    form->addRow(l, e);
    return e;
  };
  edtOldPW = edit("edtOldPW");
  edtNewPW = edit("edtNewPW");
  edtNewPW2 = edit("edtNewPW2");
  chkShowPW = new QCheckBox(this);
  chkShowPW->setObjectName(QStringLiteral("chkShowPW"));
  form->addRow(chkShowPW);
  top->addLayout(form);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  btnChange = new TqvButton(this);
  btnChange->setObjectName(QStringLiteral("btnChange"));
  btnChange->setDefault(true);
  btnCancel = new TqvButton(this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  buttons->addWidget(btnChange);
  buttons->addWidget(btnCancel);
  top->addLayout(buttons);
  connect(btnChange, &QPushButton::clicked, this,
          [this] { qvExcBoundary::RunGuarded([this] { btnChangeClick(); }); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
  connect(chkShowPW, &QCheckBox::toggled, this, [this] { chkShowPWClick(); });
  setMinimumWidth(360);
}

TChgPwForm::~TChgPwForm() = default;

void TChgPwForm::_Localize() {
  setWindowTitle(UIText(STR_CP_Caption));
  const struct {
    QLineEdit* Edit;
    int Text;
  } labels[] = {{edtOldPW, STR_CP_OldPassword}, {edtNewPW, STR_CP_NewPassword}, {edtNewPW2, STR_CP_NewPassword}};
  for (const auto& l : labels)
    findChild<QLabel*>(QStringLiteral("lbl") + l.Edit->objectName())->setText(UIText(l.Text));
  chkShowPW->setText(UIText(STR_CP_ShowPassword));
  btnChange->setText(UIText(STR_CP_Caption));
  btnCancel->setText(UIText(STR_CP_Cancel));
}

// The caller's record is optional and a null Param2 is accepted; otherwise it must point to a
// TChgPwFormRec, since the cast checks nothing. The size is adjusted after _Localize because the
// texts decide the label widths.
void TChgPwForm::FormCreate() {
  if (auto* rec = static_cast<TChgPwFormRec*>(Param2())) rec->Clear();
  _Localize();
  adjustSize();
  edtOldPW->setFocus();
}

// Returning true swallows the key. Otherwise Enter in the first two entries would also reach the
// dialog, which presses its default button, and the change would start with entries still
// unfilled.
bool TChgPwForm::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (AEvent->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(AEvent);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if (enter && key->modifiers() == Qt::NoModifier) {
      if (AWatched == edtOldPW) {
        edtNewPW->setFocus();
        return true;
      }
      if (AWatched == edtNewPW) {
        edtNewPW2->setFocus();
        return true;
      }
      if (AWatched == edtNewPW2) {
        // click() does nothing on a disabled button, so a second Enter while a change is under way
        // posts no second one.
        btnChange->click();
        return true;
      }
    }
  }
  return TQuorvForm::eventFilter(AWatched, AEvent);
}

void TChgPwForm::chkShowPWClick() {
  const QLineEdit::EchoMode mode = chkShowPW->isChecked() ? QLineEdit::Normal : QLineEdit::Password;
  for (QLineEdit* e : {edtOldPW, edtNewPW, edtNewPW2}) e->setEchoMode(mode);
}

// Only equality is tested here, so two empty entries pass and are posted like any other pair.
void TChgPwForm::btnChangeClick() {
  if (edtNewPW->text() != edtNewPW2->text()) {
    qvExc::ShowWarningMsg(UIText(STR_CP_Different));
    return;
  }
  // One change at a time: the button comes back with the answer.
  btnChange->setEnabled(false);
  // Lets the disabled button be painted before the change occupies the thread. It runs before the
  // post, so the change cannot start inside it.
  QCoreApplication::processEvents();
  qvGenMsg::DeliverMsg(static_cast<QObject*>(this), AM_ChangePW, 0, 0, true /*post*/);
}

// The result starts as cpError, so whatever is thrown before a verdict counts as a failure. Every
// path ends in _PostResult, which matters because its answer is what enables the button again.
void TChgPwForm::ProcAM_ChangePW(TMessage&) {
  int result = cpError;
  QString errMsg;
  bool spwForgotten = false;
  try {
    qvExc::Verify(gNotebaseBM != nullptr && gNotebaseBM->Docbase() != nullptr, QStringLiteral("FMainDB is nil!"));
    if (!gNotebaseBM->VerifyOpenPassword(edtOldPW->text())) {
      result = cpOldInvalid;
    } else {
      const QString newPassword = edtNewPW->text();
      gNotebaseBM->StoreOpenPassword(newPassword);
      // Set as soon as the password is stored: a later failure with the keyring must not be
      // reported as a failed change.
      result = cpChanged;
      // A password remembered for this notebase is stale now: replaced in the keyring, or
      // forgotten when it cannot be (the open dialog then asks for the new one).
      const QString file = gNotebaseBM->Docbase()->FileName();
      // Only a notebase that already has a remembered password gets a new entry; otherwise nothing
      // is added to the keyring.
      if (TSpwList::RememberedAt(file).isValid()) {
        const TSecretAnswer kept = TSpwList::Remember(file, newPassword);
        if (!kept.Ok()) {
          TSpwList::Forget(file);
          spwForgotten = true;
          logger().Warning(QStringLiteral("The remembered password of %s was forgotten: %s"), {file, kept.Message});
        }
      }
    }
  } catch (...) {
    const std::exception_ptr exc = std::current_exception();
    logger().Exc(exc, QStringLiteral("TChgPwForm.ProcAM_ChangePW"), {}, TqvLogLevel::llError);
    // If RememberedAt throws after the store, for example, the result stays 2, the exception is
    // only logged and the user is told of the change.
    if (result != cpChanged) {
      result = cpError;
      errMsg = qvExcBoundary::MessageOf(exc);
    }
  }
  _PostResult(result, errMsg, spwForgotten);
}

// Names and values are parallel lists and must grow in pairs. The receiver tests "SpwForgotten" by
// its presence, so it is added only when true.
void TChgPwForm::_PostResult(int AResult, const QString& AErrMsg, bool ASpwForgotten) {
  QStringList names{QStringLiteral("ChgPWRst")};
  TVarRecs values{AResult};
  if (AResult == cpError) {
    names << QStringLiteral("ErrMsg");
    values.push_back(AErrMsg);
  }
  if (ASpwForgotten) {
    names << QStringLiteral("SpwForgotten");
    values.push_back(true);
  }
  TGenMessage::DonateGenMsg(static_cast<QObject*>(this), AM_ChangePWResult, names, values, true /*post*/);
}

void TChgPwForm::ProcAM_ChangePWResult(TMessage& AMsg) {
  const TGenMessage msg = TGenMessage::From(AMsg);
  // Enabled before the outcome is looked at, so the button is usable again after each of them,
  // even when the default branch raises.
  btnChange->setEnabled(true);
  const int result = static_cast<int>(msg.PVI(QStringLiteral("ChgPWRst")));
  switch (result) {
    case cpOldInvalid:
      qvExc::ShowWarningMsg(UIText(STR_CP_OldInvalid));
      // The wrong entry is selected, so typing replaces it; the dialog stays open with the new
      // entries intact.
      edtOldPW->selectAll();
      edtOldPW->setFocus();
      break;
    case cpChanged:
      qvExc::ShowMsg(UIText(STR_CP_Changed));
      // The keyring kept the old password and would not take the new one: it was
      // forgotten, and the user must know the next open asks for the password.
      if (msg.Params && msg.Params->HasVar(QStringLiteral("SpwForgotten")))
        qvExc::ShowWarningMsg(UIText(STR_CP_SpwForgotten));
      done(mrOk);
      break;
    case cpError:
      qvExc::PromptCheckLog(UIText(STR_OperationFailed), msg.PVS(QStringLiteral("ErrMsg")), false);
      break;
    default:
      qvExc::RaiseUnhandled(QStringLiteral("%s.ProcAM_ChangePWResult"), {QStringLiteral("TChgPwForm")});
  }
}
