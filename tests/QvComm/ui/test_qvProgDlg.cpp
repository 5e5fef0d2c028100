// The progress dialog on a fake clock: threshold, position wrap, two-step cancel,
// other windows disabled while it shows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "RecordingShell.h"
#include "base/qvExc.h"
#include "ui/qvProgDlg.h"

namespace {

// The dialog is driven through static functions, so the open dialog, the cancel result and the
// tick source are shared by all tests. The fixture has to put the clock back and leave no dialog
// open.
class ProgressDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock reads the fixture's own now, so a test moves time by adding to it. The source
    // captures this and must be replaced before the fixture dies.
    FPrevious = TqvProgressDialog::SetTickSource([this] { return now; });
  }
  // Closes whatever a failed test left open, while the fake clock is still in place, and only then
  // restores the previous source.
  void TearDown() override {
    TqvProgressDialog::CloseDialog();
    TqvProgressDialog::SetTickSource(FPrevious);
  }

  // Searches the application's top-level windows, because the static interface hands out no
  // pointer. The result is null once the dialog is closed, and a pointer from an earlier dialog
  // must not be reused.
  static TqvProgressDialog* Dialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<TqvProgressDialog*>(w)) return d;
    return nullptr;
  }
  template <class T>
  static T* Part(const char* AName) {
    TqvProgressDialog* d = Dialog();
    return d ? d->findChild<T*>(QLatin1String(AName)) : nullptr;
  }
  // A failed ASSERT leaves only this helper; the calling test goes on.
  static void Click(const char* AButton) {
    QPushButton* b = Part<QPushButton>(AButton);
    ASSERT_NE(b, nullptr);
    QTest::mouseClick(b, Qt::LeftButton);
  }
  static QString CancelCaption() { return Part<QPushButton>("btnCancel")->text(); }
  // isVisible() is also false while the dialog itself is hidden, so the tests that expect true
  // open it with a threshold of 0.
  static bool ConfirmShown() { return Part<QPushButton>("btnConfCancel")->isVisible(); }

  // Starts near the wrap of the 32-bit tick count, as a long-running machine would.
  std::uint32_t now = 0xFFFFFF00u;

 private:
  TqvProgressDialog::TTickSource FPrevious;
};

TEST_F(ProgressDialogTest, HiddenUntilAStepFindsTheThresholdPassed) {
  TqvProgressDialog::ShowDialog(QStringLiteral("Packing"), QStringLiteral("Start"), 1000);
  EXPECT_TRUE(TqvProgressDialog::GetIsRunning());
  EXPECT_FALSE(TqvProgressDialog::GetDlgVisible());

  // The clock wraps here: 0xFFFFFF00 lies 256 ticks before the end of the range, so adding 500
  // gives 244. The elapsed time must still come out as 500.
  now += 500;
  EXPECT_EQ(TqvProgressDialog::StepProgress(), 1);
  now += 500;  // exactly the threshold: not yet passed
  EXPECT_EQ(TqvProgressDialog::StepProgress(), 2);
  EXPECT_FALSE(TqvProgressDialog::GetDlgVisible());

  now += 1;
  // 1001 ticks have passed, more than 1000. The dialog appears inside this step; passing time
  // alone does not show it.
  EXPECT_EQ(TqvProgressDialog::StepProgress(), 3);
  EXPECT_TRUE(TqvProgressDialog::GetDlgVisible());
  EXPECT_EQ(Dialog()->windowTitle(), QStringLiteral("Packing"));

  TqvProgressDialog::CloseDialog();
  EXPECT_FALSE(TqvProgressDialog::GetIsRunning());
  EXPECT_EQ(Dialog(), nullptr);
  // -1 also answers a step taken when no dialog is open.
  EXPECT_EQ(TqvProgressDialog::StepProgress(), -1);
}

TEST_F(ProgressDialogTest, ThresholdZeroShowsAtOnceAndDisablesOtherWindows) {
  QWidget other;
  other.show();
  QWidget alreadyDisabled;
  alreadyDisabled.setEnabled(false);
  alreadyDisabled.show();

  TqvProgressDialog::ShowDialog(QStringLiteral("Vacuum"), QStringLiteral("Working"), 0);
  // Threshold 0 shows the dialog within ShowDialog itself, with no step needed.
  EXPECT_TRUE(TqvProgressDialog::GetDlgVisible());
  EXPECT_FALSE(other.isEnabled());
  EXPECT_TRUE(Dialog()->isEnabled());

  TqvProgressDialog::CloseDialog();
  EXPECT_TRUE(other.isEnabled());
  // Closing enables only the windows that the dialog disabled, so one that was disabled before
  // stays that way.
  EXPECT_FALSE(alreadyDisabled.isEnabled());  // not ours to enable
}

TEST_F(ProgressDialogTest, CentredOnTheMainWindow) {
  RecordingShell shell;
  shell.window.setGeometry(300, 200, 900, 700);
  shell.window.show();
  TqvProgressDialog::ShowDialog(QStringLiteral("Vacuum"), QStringLiteral("Working"), 0);
  ASSERT_NE(Dialog(), nullptr);
  const QPoint delta = Dialog()->frameGeometry().center() - shell.window.frameGeometry().center();
  // A few pixels are allowed for rounding and for window frames.
  EXPECT_LE(delta.manhattanLength(), 4) << delta.x() << "," << delta.y();
  // Closed here because shell, a local object, is destroyed before TearDown runs.
  TqvProgressDialog::CloseDialog();
}

// The position wraps by the size of the range, 100 - 0. So 99 + 3 = 102 becomes 2, and both 99 + 1
// and 0 + 100 become 0: the upper end itself is never reported.
TEST_F(ProgressDialogTest, PositionWrapsInsideTheRange) {
  struct Case {
    int position, step, expected;
  };
  for (const Case c : {Case{99, 1, 0}, Case{99, 3, 2}, Case{10, 5, 15}, Case{0, 100, 0}}) {
    TqvProgressDialog::ShowDialogEx(QString(), QString(), 1000, true, nullptr, false, 0, 100, c.position,
                                    false);
    EXPECT_EQ(TqvProgressDialog::StepProgress(QString(), {}, c.step), c.expected)
        << c.position << "+" << c.step;
    // The threshold of 1000 keeps the dialog hidden here, yet the bar already follows the
    // position.
    EXPECT_EQ(Part<QProgressBar>("pbProgress")->value(), c.expected);
    TqvProgressDialog::CloseDialog();
  }
}

// With both ends at 5 the range has size 0, which a wrap by remainder could not divide by. The
// position stays at 5.
TEST_F(ProgressDialogTest, EmptyRangeDoesNotDivideByZero) {
  TqvProgressDialog::ShowDialogEx(QString(), QString(), 0, true, nullptr, false, 5, 5, 5, false);
  EXPECT_EQ(TqvProgressDialog::StepProgress(), 5);
}

TEST_F(ProgressDialogTest, StatusTextFollowsFormattedStepsOnly) {
  TqvProgressDialog::ShowDialog(QStringLiteral("Import"), QStringLiteral("Start"), 0);
  QLabel* status = Part<QLabel>("lblStatus");
  EXPECT_EQ(status->text(), QStringLiteral("Start"));

  TqvProgressDialog::StepProgress(QStringLiteral("File %s of %d"), {QStringLiteral("a.txt"), 3}, 1);
  // A formatted status is padded with trailing blanks, unlike the text given to ShowDialog.
  EXPECT_EQ(status->text(), QStringLiteral("File a.txt of 3        "));
  // An empty format moves the position but leaves the status text alone.
  TqvProgressDialog::StepProgress(QString(), {}, 1);
  EXPECT_EQ(status->text(), QStringLiteral("File a.txt of 3        "));
}

TEST_F(ProgressDialogTest, CancelArmsAndSecondClickDisarms) {
  TqvProgressDialog::ShowDialog(QStringLiteral("Clone"), QString(), 0);
  EXPECT_EQ(CancelCaption(), QStringLiteral("Cancel"));
  EXPECT_FALSE(ConfirmShown());
  EXPECT_EQ(Part<QPushButton>("btnConfCancel")->text(), QStringLiteral("Are you Sure to cancel?"));

  Click("btnCancel");
  EXPECT_EQ(CancelCaption(), QStringLiteral("Continue"));
  EXPECT_TRUE(ConfirmShown());
  // An armed cancel does not stop the work: until it is confirmed, steps go on counting.
  EXPECT_EQ(TqvProgressDialog::StepProgress(), 1);

  Click("btnCancel");
  EXPECT_EQ(CancelCaption(), QStringLiteral("Cancel"));
  EXPECT_FALSE(ConfirmShown());
  EXPECT_FALSE(TqvProgressDialog::Cancelled());
}

TEST_F(ProgressDialogTest, UnconfirmedCancelDisarmsAfterThreeSeconds) {
  TqvProgressDialog::ShowDialog(QStringLiteral("Clone"), QString(), 0);
  Click("btnCancel");
  // The three seconds run from the click that armed the cancel. At 2999 it is still armed; the 2
  // added below make 3001.
  now += 2999;
  TqvProgressDialog::StepProgress();
  EXPECT_EQ(CancelCaption(), QStringLiteral("Continue"));

  now += 2;
  // The step itself notices that the time is up, takes the cancel back and still counts on, so the
  // caller never sees the abandoned attempt.
  EXPECT_EQ(TqvProgressDialog::StepProgress(), 2);
  EXPECT_FALSE(TqvProgressDialog::Cancelled());
  EXPECT_EQ(CancelCaption(), QStringLiteral("Cancel"));
  EXPECT_FALSE(ConfirmShown());
}

TEST_F(ProgressDialogTest, ConfirmedCancelStopsStepsUntilTheNextDialog) {
  TqvProgressDialog::ShowDialog(QStringLiteral("Restore"), QString(), 0);
  Click("btnCancel");
  Click("btnConfCancel");
  EXPECT_TRUE(TqvProgressDialog::Cancelled());
  // A confirmed cancel reaches the caller as -1, the same answer as for no open dialog.
  // Cancelled() tells the two apart.
  EXPECT_EQ(TqvProgressDialog::StepProgress(), -1);

  // Confirmed is final: neither a click nor the passing time changes anything.
  Click("btnCancel");
  now += 10000;
  EXPECT_EQ(TqvProgressDialog::StepProgress(), -1);
  EXPECT_EQ(CancelCaption(), QStringLiteral("Continue"));
  EXPECT_TRUE(TqvProgressDialog::Cancelled());

  TqvProgressDialog::CloseDialog();
  EXPECT_TRUE(TqvProgressDialog::Cancelled());  // survives the close
  TqvProgressDialog::ShowDialog(QStringLiteral("Next"), QString(), 0);
  // Opening the next dialog resets the flag, so a caller has to read it before then.
  EXPECT_FALSE(TqvProgressDialog::Cancelled());
}

// The confirm handler checks for itself that the cancel was armed and does not rely on the button
// being hidden.
TEST_F(ProgressDialogTest, ConfirmWithoutArmingDoesNothing) {
  TqvProgressDialog::ShowDialog(QStringLiteral("Restore"), QString(), 0);
  // Hidden buttons take no clicks; a direct click() stands in for a stray one.
  Part<QPushButton>("btnConfCancel")->click();
  EXPECT_FALSE(TqvProgressDialog::Cancelled());
}

// Both misuses are answered with an exception. FAIL() is reached only when none was thrown.
TEST_F(ProgressDialogTest, SecondDialogAndModalUseAreRefused) {
  TqvProgressDialog::ShowDialog(QStringLiteral("First"), QString(), 0);
  try {
    TqvProgressDialog::ShowDialog(QStringLiteral("Second"), QString(), 0);
    FAIL() << "a second dialog opened";
  } catch (const EVerifyException& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("Only one visible progress dialog is allowed at anytime"));
  }
  // The refused call must leave the first dialog as it was, with its title and still visible.
  EXPECT_EQ(Dialog()->windowTitle(), QStringLiteral("First"));
  EXPECT_TRUE(TqvProgressDialog::GetDlgVisible());

  try {
    Dialog()->exec();
    FAIL() << "the dialog ran modally";
  } catch (const EqvException& e) {
    EXPECT_TRUE(e.Message().endsWith(QStringLiteral("TqvProgressDialog.ShowModal"))) << e.what();
  }
}

TEST_F(ProgressDialogTest, LayoutFollowsCaptionPictureAndCancelChoice) {
  // The first flag chooses the caption bar and the one after the picture chooses the cancel
  // button. Both are off here and there is no picture, which gives the smallest layout.
  TqvProgressDialog::ShowDialogEx(QString(), QStringLiteral("No caption"), 0, false, nullptr, false, 0, 100,
                                  0, false);
  TqvProgressDialog* d = Dialog();
  EXPECT_FALSE(d->windowFlags().testFlag(Qt::WindowTitleHint));
  EXPECT_FALSE(Part<QPushButton>("btnCancel")->isVisible());
  QLabel* status = Part<QLabel>("lblStatus");
  QProgressBar* bar = Part<QProgressBar>("pbProgress");
  EXPECT_EQ(status->y(), 12);
  EXPECT_EQ(bar->y(), status->y() + status->height() + 8);
  // The strip below the bar, 16 + 25 + 16 = 57 high, is kept even though the cancel button is not
  // shown.
  EXPECT_EQ(d->height(), bar->y() + bar->height() + 16 + 25 + 16);
  EXPECT_EQ(d->width(), 316);
  TqvProgressDialog::CloseDialog();

  // Wider than the plain dialog's 316, so the picture sets the width: 400 + 2 * 16 = 432.
  QPixmap wide(400, 48);
  wide.fill(Qt::blue);
  TqvProgressDialog::ShowDialogEx(QStringLiteral("Pictured"), QString(), 0, true, &wide, true, 0, 100, 0,
                                  false);
  // Fetched again, because the earlier pointer belongs to the dialog that was closed.
  d = Dialog();
  EXPECT_TRUE(d->windowFlags().testFlag(Qt::WindowTitleHint));
  // The picture pushes the status down from 12 to 12 + 48 + 12 = 72.
  EXPECT_EQ(Part<QLabel>("lblStatus")->y(), 12 + 48 + 12);
  EXPECT_EQ(d->width(), 400 + 2 * 16);
  QPushButton* cancel = Part<QPushButton>("btnCancel");
  // At a width of 432 the button ends at 415, and the bar below is as wide as the picture, 400.
  EXPECT_EQ(cancel->x() + cancel->width(), d->width() - 17);  // anchored to the right
  EXPECT_EQ(Part<QProgressBar>("pbProgress")->width(), d->width() - 32);
}

}  // namespace
