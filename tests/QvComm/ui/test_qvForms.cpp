/*
 * Checks the form base classes through small subclasses that record what reaches them: dialogs
 * that answer through a caller's record, forms that note notifications, and a data form that logs
 * focus and data events. The tests drive a form through its calls and compare the recorded values
 * with what is expected. The data tests fill a table, reach it through a data source and make that
 * source the form's focus. A modal run only queues the release of its form, so those tests flush
 * deferred deletes before asking whether it is gone.
 */
#include "ui/qvForms.h"

#include "RecordingShell.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <QCoreApplication>
#include <QStringList>
#include <QPointer>
#include <QTimer>

namespace {

// The caller's record a dialog reads in its creation handler and answers through.
struct TDlgRec {
  int closeWith = mrOk;
  void* seenParam2 = nullptr;
  // Starts as a non-null address, so a null seen afterwards proves that FormCreate stored it.
  void* seenParam3 = reinterpret_cast<void*>(1);
  bool wasVisibleBeforeRun = true;
  // Turns null by itself when the form is destroyed, so a test can ask about the form without
  // touching freed memory.
  QPointer<QObject> form;
};

class TRecDialog : public TQuorvForm {
 public:
  using TQuorvForm::TQuorvForm;

 protected:
  void FormCreate() override {
    // The cast is unchecked: this dialog has to be run with a TDlgRec as its second parameter, and
    // a null one would be dereferenced here. The record must also outlive the modal run, because
    // the timer below keeps its bare address.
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
  // Counts the messages the table took; the inherited notes stay empty when the table wins.
  int own = 0;
  QV_BEGIN_MSG_MAP(TNotifyDialog)
  QV_MSG(AM_GenNotify, OnNotify)
  QV_END_MSG_MAP()
  void OnNotify(TMessage&) { ++own; }
};

// With no event loop running between test steps, a deleteLater request would stay queued. The null
// receiver makes this carry out the pending ones for all objects of the thread.
void FlushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// A data-aware form that records what it hears.
class TDataForm : public TDBQuorvForm {
 public:
  using TDBQuorvForm::TDBQuorvForm;
  std::vector<int> events;
  QStringList log;  // the focus events
  void DataEvent(TFormDataEvent AEvent) override { events.push_back(AEvent); }
  // Installs the two focus handlers; until it is called, log stays empty while events still fills.
  void Record() {
    OnFocusSwitching = [this](QObject* ASender, TDataSource* ANew, bool& AAllow) {
      log << QStringLiteral("switching %1").arg(ANew ? ANew->objectName() : QStringLiteral("nil"));
      AAllow = ASender == this && ANew != refused;
    };
    OnFocusSwitch = [this](QObject*, TDataSource* AOld) {
      log << QStringLiteral("switch from %1").arg(AOld ? AOld->objectName() : QStringLiteral("nil"));
    };
  }
  // Compared by address only. While it is null, a switch to no source is the one that gets a no;
  // once it points to a source, clearing the focus is allowed.
  TDataSource* refused = nullptr;
};

// An open table of ACount rows ID 1.., NAME "n1"...
void FillTable(TMemTableEh& ATable, int ACount) {
  ATable.DataStruct().CreateField(QStringLiteral("ID"), fdtLargeintEh);
  ATable.DataStruct().CreateField(QStringLiteral("NAME"), fdtWideStringEh, 20);
  ATable.Open();
  for (int i = 1; i <= ACount; ++i)
    TDataSetHelper(ATable).NewRecordEx({QStringLiteral("ID"), i, QStringLiteral("NAME"), QStringLiteral("n%1").arg(i)},
                                       true, true);
  // Leaves the cursor on row 1 instead of the last one added; the navigation test counts from
  // there.
  ATable.First();
}

// The name given here is what the focus log prints. With a null owner the caller has to delete the
// source.
TDataSource* NamedSource(QObject* AOwner, TMemTableEh* ATable, const char* AName) {
  auto* src = new TDataSource(AOwner, ATable);
  src->setObjectName(QString::fromLatin1(AName));
  return src;
}

}  // namespace

TEST(qvForms, FormDoModalHandsTheRecordToTheCreationHandlerAndReleasesTheForm) {
  TDlgRec rec;
  EXPECT_EQ(TQuorvForm::FormDoModal<TRecDialog>(nullptr, &rec), mrOk);
  EXPECT_EQ(rec.seenParam2, &rec);
  EXPECT_EQ(rec.seenParam3, nullptr);
  EXPECT_TRUE(rec.wasVisibleBeforeRun);  // shown by the modal run
  FlushDeletes();
  EXPECT_TRUE(rec.form.isNull());

  // FormDoModalOK narrows the result to a bool: of these results only mrOk counts, so even mrYes
  // gives false.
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

TEST(qvForms, AFormThatAsksOpensCentredOnTheShownMainWindow) {
  class TCentred : public TQuorvForm {
   public:
    // Set before the form is shown, because showing is what centres it: the test first moves the
    // form to the corner.
    explicit TCentred(bool ACentre) { CentreOnMainForm = ACentre; }
  };
  RecordingShell shell;
  shell.window.setGeometry(100, 100, 600, 400);
  shell.window.show();
  for (const bool centre : {true, false}) {
    TCentred f(centre);
    f.resize(200, 100);
    // Left here, the form has its centre near (100, 50) and the window near (400, 300), a distance
    // of 300 + 250 = 550, far above the tolerance of 10.
    f.move(0, 0);
    f.show();
    const int offCentre = (f.frameGeometry().center() - shell.window.frameGeometry().center()).manhattanLength();
    EXPECT_EQ(offCentre <= 10, centre) << offCentre;  // give or take the window frame
  }
}

TEST(qvForms, GenNotifyReachesTheHandlerUnlessTheTableTakesIt) {
  TNotifyDialog form;
  // Posted, so it arrives only with processEvents. DeliverMsg runs the handler at once, as the
  // check on own below shows without any event processing.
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

TEST(qvForms, FocusSourceSwitchesOnlyWhenAllowed) {
  TMemTableEh ta, tb;
  FillTable(ta, 3);
  FillTable(tb, 3);
  TDataForm form;
  form.Record();
  auto* a = NamedSource(&form, &ta, "A");
  auto* b = NamedSource(&form, &tb, "B");

  form.SetFocusSource(a);
  EXPECT_EQ(form.FocusSource(), a);
  EXPECT_EQ(form.FocusDataSet(), &ta);
  EXPECT_EQ(form.log, QStringList({QStringLiteral("switching A"), QStringLiteral("switch from nil")}));
  EXPECT_EQ(form.events, std::vector<int>{fdeActiveChanged});  // bound to an open table

  form.log.clear();
  form.events.clear();
  form.SetFocusSource(a);  // the same source: nothing at all
  form.refused = b;
  form.SetFocusSource(b);  // refused: only the question
  EXPECT_EQ(form.log, QStringList{QStringLiteral("switching B")});
  EXPECT_EQ(form.FocusSource(), a);
  EXPECT_TRUE(form.events.empty());
  delete b;  // never registered: the focus stays
  EXPECT_EQ(form.FocusSource(), a);

  form.log.clear();
  // refused still holds the address of the deleted b, so null differs from it and the clearing is
  // allowed.
  form.SetFocusSource(nullptr);
  EXPECT_EQ(form.log, QStringList({QStringLiteral("switching nil"), QStringLiteral("switch from A")}));
  EXPECT_EQ(form.FocusSource(), nullptr);
  EXPECT_EQ(form.events, std::vector<int>{fdeActiveChanged});
}

TEST(qvForms, AFreedFocusSourceLeavesTheFormWithout) {
  TMemTableEh t;
  FillTable(t, 2);
  {
    TDataForm form;
    form.Record();
    auto* src = NamedSource(nullptr, &t, "S");
    form.SetFocusSource(src);
    form.log.clear();
    delete src;
    EXPECT_EQ(form.FocusSource(), nullptr);
    EXPECT_EQ(form.FocusDataSet(), nullptr);
    EXPECT_EQ(form.DataState(), fdInactive);
    EXPECT_TRUE(form.log.empty());  // the source let go of its link before it went
    t.Edit();                       // the table no longer reaches the form
    t.Cancel();
    // One event comes from setting the source and one from its deletion; a link still alive would
    // have added editing events from the Edit and Cancel above.
    EXPECT_EQ(form.events, (std::vector<int>{fdeActiveChanged, fdeActiveChanged}));

    // A new source after that works as the first one did.
    TDataSource again(nullptr, &t);
    form.SetFocusSource(&again);
    EXPECT_EQ(form.FocusDataSet(), &t);
    form.SetFocusSource(nullptr);
  }
  // A focus source owned by the form goes with it; so does a table that goes first.
  auto* form = new TDataForm;
  form->Record();
  {
    TMemTableEh gone;
    FillTable(gone, 1);
    form->SetFocusSource(new TDataSource(form, &gone));
  }
  EXPECT_EQ(form->FocusDataSet(), nullptr);
  EXPECT_EQ(form->DataState(), fdInactive);
  delete form;
}

TEST(qvForms, DataStateAndDataEventsFollowTheFocusTable) {
  TMemTableEh t, other;
  FillTable(t, 2);
  FillTable(other, 1);
  TDataForm form;
  EXPECT_EQ(form.DataState(), fdInactive);  // no source
  TDataSource src;
  form.SetFocusSource(&src);
  EXPECT_EQ(form.DataState(), fdInactive);  // a source without a table
  EXPECT_TRUE(form.events.empty());

  src.SetDataSet(&t);  // the link follows its source
  EXPECT_EQ(form.DataState(), fdBrowse);
  t.Edit();
  EXPECT_EQ(form.DataState(), fdEdit);
  t.FieldByName(QStringLiteral("NAME")).SetAsString(QStringLiteral("x"));
  t.Post();
  EXPECT_EQ(form.DataState(), fdBrowse);
  t.Insert();
  EXPECT_EQ(form.DataState(), fdInsert);
  t.Cancel();
  t.Close();
  EXPECT_EQ(form.DataState(), fdInactive);
  t.Open();
  // A marker: if the change of table sent nothing, the last entry would still be -1.
  form.events.push_back(-1);
  src.SetDataSet(&other);  // both open: the data changed, the activity did not
  EXPECT_EQ(form.events.back(), fdeDataSetChanged);
  other.Edit();

  auto count = [&](int AEvent) { return std::count(form.events.begin(), form.events.end(), AEvent); };
  EXPECT_EQ(count(fdeActiveChanged), 3);   // table set, closed, opened
  EXPECT_EQ(count(fdeEditingChanged), 5);  // edit, post, insert, cancel, the other's edit
  EXPECT_GE(count(fdeDataSetChanged), 2);  // the post, the cancelled insert
  EXPECT_EQ(form.events.back(), fdeEditingChanged);
  other.Cancel();
}

TEST(qvForms, DefaultCommandsWorkOnTheFocusTable) {
  TDataForm form;
  // Without a focus table the Can questions answer false, while the commands themselves and Field
  // throw.
  EXPECT_FALSE(form.CanAlter(amAppend));
  EXPECT_FALSE(form.CanNavigate(nmNext));
  const QString noFocus = QStringLiteral("EVerifyException:No focused data set ");
  EXPECT_EQ(MessageOf([&] { form.DataAlter(amAppend); }), noFocus);
  EXPECT_EQ(MessageOf([&] { form.DataNavigate(nmNext); }), noFocus);
  EXPECT_EQ(MessageOf([&] { form.Field(QStringLiteral("ID")); }), noFocus);

  TMemTableEh t;
  FillTable(t, 12);
  TDataSource src(nullptr, &t);
  form.SetFocusSource(&src);
  EXPECT_FALSE(form.CanNavigate(nmPrior));
  EXPECT_TRUE(form.CanNavigate(nmLast));
  // A page is 10 rows here: row 1 goes to 11, and the next page would be 21 but stops at the last
  // row, 12.
  form.DataNavigate(nmNextPage);
  EXPECT_EQ(t.RecNo(), 11);
  form.DataNavigate(nmNextPage);
  EXPECT_EQ(t.RecNo(), 12);
  EXPECT_FALSE(form.CanNavigate(nmNext));

  EXPECT_FALSE(form.CanAlter(amPost));
  ASSERT_TRUE(form.CanAlter(amEdit));
  form.DataAlter(amEdit);
  EXPECT_EQ(form.DataState(), fdEdit);
  EXPECT_FALSE(form.CanAlter(amInsert));
  form.Field(QStringLiteral("NAME")).SetAsString(QStringLiteral("last"));
  form.DataAlter(amPost);
  EXPECT_EQ(t.FieldByName(QStringLiteral("NAME")).AsString(), QStringLiteral("last"));
  form.DataAlter(amDelete);
  EXPECT_EQ(t.RecordCount(), 11);
  // Keeps the part before the first colon, the exception class, so the test does not fix the
  // wording of the message.
  EXPECT_EQ(MessageOf([&] { form.Field(QStringLiteral("NOPE")); }).section(u':', 0, 0),
            QStringLiteral("EDatabaseError"));

  t.ReadOnly = true;
  EXPECT_FALSE(form.CanAlter(amAppend));
}
