// The name-conflict dialog, offscreen: each way of closing it writes its answer and the
// check box into the caller's record.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

#include "qvDupPathResFm.h"

namespace {

// Runs the dialog on ARec and closes it with AClose once it shows.
int RunDialog(TDupPathResFormRec& ARec, const std::function<void(TDupPathResForm*)>& AClose,
              QString* AFolder = nullptr, QString* AName = nullptr) {
  // FormDoModal blocks until the dialog closes, so the work is queued first: the zero timer fires
  // inside the dialog's own event loop, while the locals captured by reference are still alive.
  QTimer::singleShot(0, [&] {
    auto* form = qobject_cast<TDupPathResForm*>(QApplication::activeModalWidget());
    if (!form) return;
    // The edits are read before AClose, while the form is still open.
    if (AFolder) *AFolder = form->edtFolder->text();
    if (AName) *AName = form->edtFileName->text();
    EXPECT_EQ(form->size(), QSize(521, 185));
    AClose(form);
  });
  const int result = TQuorvForm::FormDoModal<TDupPathResForm>(nullptr, &ARec);
  // Deletions posted with deleteLater are carried out now, as no event loop runs between the
  // dialogs to do it.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return result;
}

TEST(DupPathResForm, EachButtonAnswersWithItsResult) {
  // Button holds the object name that findChild looks up. Fellow varies, so both check box states
  // must reach the record.
  const struct {
    const char* Button;
    int Result;
    bool Fellow;
  } cases[] = {
      {"btnOverride", 6, true}, {"btnRename", 10, false}, {"btnShip", 5, true}, {"btnAbort", 2, false}};
  for (const auto& c : cases) {
    TDupPathResFormRec rec;
    // The path splits at its last slash: folder "/data/docs" without a trailing slash, name
    // "Report (final).txt".
    rec.FullPath = QStringLiteral("/data/docs/Report (final).txt");
    QString folder, name;
    const int result = RunDialog(
        rec,
        [&c](TDupPathResForm* AForm) {
          AForm->chkFellowThis->setChecked(c.Fellow);
          AForm->findChild<QPushButton*>(QString::fromLatin1(c.Button))->click();
        },
        &folder, &name);
    EXPECT_EQ(result, c.Result) << c.Button;
    EXPECT_EQ(rec.MResult, c.Result) << c.Button;
    EXPECT_EQ(rec.FellowThis, c.Fellow) << c.Button;
    EXPECT_EQ(folder, QStringLiteral("/data/docs"));
    EXPECT_EQ(name, QStringLiteral("Report (final).txt"));
  }
}

TEST(DupPathResForm, EscapeAbortsAndKeepsTheCheckBox) {
  TDupPathResFormRec rec;
  rec.FullPath = QStringLiteral("/tmp/x");
  // Starts as the override answer, so the check below passes only if Escape overwrites it.
  rec.MResult = 6;
  RunDialog(rec, [](TDupPathResForm* AForm) {
    AForm->chkFellowThis->setChecked(true);
    QTest::keyClick(AForm, Qt::Key_Escape);
  });
  EXPECT_EQ(rec.MResult, TDupPathResForm::kAbort);
  EXPECT_TRUE(rec.FellowThis);
}

}  // namespace
