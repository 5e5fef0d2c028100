#include "ui/qvForms.h"

#include "TestUtil.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

namespace {

// The caller's record a dialog reads in its creation handler and answers through.
struct TDlgRec {
  int closeWith = mrOk;
  void* seenParam2 = nullptr;
  void* seenParam3 = reinterpret_cast<void*>(1);
  bool wasVisibleBeforeRun = true;
  QPointer<QObject> form;
};

class TRecDialog : public TQuorvForm {
 public:
  using TQuorvForm::TQuorvForm;

 protected:
  void FormCreate() override {
    auto* rec = static_cast<TDlgRec*>(Param2());
    rec->seenParam2 = Param2();
    rec->seenParam3 = Param3();
    rec->form = this;
    // Closes itself once the modal loop runs: no test ever waits for a user.
    QTimer::singleShot(0, this, [this, rec] {
      rec->wasVisibleBeforeRun = isVisible();
      done(rec->closeWith);
    });
  }
};

class TOnTopDialog : public TQuorvForm {
 public:
  TOnTopDialog(QWidget* AOwner, void* P2, void* P3) : TQuorvForm(AOwner, P2, P3) {
    setWindowFlag(Qt::WindowStaysOnTopHint);
  }
};

class TNotifyDialog : public TQuorvForm {
 public:
  using TQuorvForm::TQuorvForm;
  std::vector<std::pair<quintptr, qintptr>> notes;
  void GenNotifyHandler(quintptr ACode, qintptr AParam) override { notes.emplace_back(ACode, AParam); }
};

// A form whose own table takes 0x810F before the default handler.
class TOwnNotifyDialog : public TNotifyDialog {
 public:
  using TNotifyDialog::TNotifyDialog;
  int own = 0;
  QV_BEGIN_MSG_MAP(TNotifyDialog)
  QV_MSG(AM_GenNotify, OnNotify)
  QV_END_MSG_MAP()
  void OnNotify(TMessage&) { ++own; }
};

void FlushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

}  // namespace

TEST(qvForms, FormDoModalHandsTheRecordToTheCreationHandlerAndReleasesTheForm) {
  TDlgRec rec;
  EXPECT_EQ(TQuorvForm::FormDoModal<TRecDialog>(nullptr, &rec), mrOk);
  EXPECT_EQ(rec.seenParam2, &rec);
  EXPECT_EQ(rec.seenParam3, nullptr);
  EXPECT_TRUE(rec.wasVisibleBeforeRun);  // shown by the modal run
  FlushDeletes();
  EXPECT_TRUE(rec.form.isNull());

  const struct {
    int result;
    bool ok;
  } cases[] = {{mrOk, true}, {mrCancel, false}, {mrClose, false}, {0, false}, {mrYes, false}};
  for (const auto& c : cases) {
    TDlgRec r;
    r.closeWith = c.result;
    EXPECT_EQ(TQuorvForm::FormDoModalOK<TRecDialog>(nullptr, &r), c.ok) << c.result;
  }
  FlushDeletes();

  TQuorvForm plain;
  EXPECT_EQ(plain.Param2(), nullptr);
  EXPECT_EQ(plain.Param3(), nullptr);
}

TEST(qvForms, FormDoModalRefusesAFormThatIsNotNormal) {
  QWidget owner;
  EXPECT_EQ(MessageOf([&] { TQuorvForm::FormDoModal<TOnTopDialog>(&owner); }),
            QStringLiteral("EVerifyException:TQuorvForm.FormDoModal require the form has a fsNormal style"));
  FlushDeletes();
  // It stays with its owner, never shown.
  const auto forms = owner.findChildren<TOnTopDialog*>();
  ASSERT_EQ(forms.size(), 1);
  EXPECT_FALSE(forms[0]->isVisible());
}

TEST(qvForms, GenNotifyReachesTheHandlerUnlessTheTableTakesIt) {
  TNotifyDialog form;
  qvGenMsg::PostGenNotify(form.Handle(), 100, 7);
  qvGenMsg::DeliverMsg(form.Handle(), 0x8123, 5, 6, false);  // another message: not a notification
  QCoreApplication::processEvents();
  ASSERT_EQ(form.notes.size(), 1u);
  EXPECT_EQ(form.notes[0], std::make_pair(quintptr(100), qintptr(7)));

  TOwnNotifyDialog own;
  qvGenMsg::DeliverMsg(own.Handle(), AM_GenNotify, 1, 2, false);
  EXPECT_EQ(own.own, 1);
  EXPECT_TRUE(own.notes.empty());
}
