// The exception dialog: its texts byte for byte from given facts, the routing through the
// exception boundary (own presentation, re-entrance, worker threads), and the buttons,
// offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QFile>
#include <QPlainTextEdit>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>

#include <functional>
#include <stdexcept>

#include "RecordingDesktop.h"
#include "RecordingPresenter.h"
#include "base/qvExc.h"
#include "base/qvExcBoundary.h"
#include "base/qvLogger.h"
#include "base/tlAppInfo.h"
#include "bus/qvGenMsg.h"
#include "system/qvSmpSglt.h"
#include "tlExcDialog.h"
#include "ui/qvButtons.h"

namespace {

// The fixed opening of the summary. Line ends are CR LF throughout, and the tests compare them
// exactly.
const QString kHead = QStringLiteral(
    "There was an error during the execution of this program.\r\nThe application might become unstable and even "
    "useless.\r\nIt's recommended that you save your work and close this application.\r\n\r\n");
const QString kRule = QString(78, u'-');

// Throws and catches for real, so the pointer carries the exception's true type, from which the
// class name in the texts is taken. It is null if AThrow does not throw.
std::exception_ptr Raised(const std::function<void()>& AThrow) {
  try {
    AThrow();
  } catch (...) {
    return std::current_exception();
  }
  return {};
}

TEST(ExcDialogText, SummaryAndReportHeadByteForByte) {
  const QDateTime now(QDate(2026, 3, 4), QTime(5, 6, 7));
  const qvExcBoundary::TExcThread worker{4242, QStringLiteral("BgTaskThread")};
  struct Case {
    std::exception_ptr exc;
    // Null means that no thread is reported; the text then gets an address line in place of the
    // thread line.
    const qvExcBoundary::TExcThread* thread;
    QString what;      // the summary's part after the fixed text
    QString classAndMessage;
    // Left empty where the line is not to be compared, as in the first case.
    QString last;      // the thread or the address line
  };
  const Case cases[] = {
      // no full stop, a bare LF: both made good in both places
      {Raised([] { throw EqvException(QStringLiteral("Disk full\nat /tmp")); }), nullptr,
       QStringLiteral("Disk full\r\nat /tmp."),
       QStringLiteral("Exception class: EqvException\r\nException message: Disk full\r\nat /tmp."), {}},
      {Raised([] { throw std::runtime_error("Done."); }), &worker, QStringLiteral("Done."),
       QStringLiteral("Exception class: std::runtime_error\r\nException message: Done."),
       QStringLiteral("Thread: BgTaskThread (ID 4242)")},
      // not an exception: its class name, no message line
      {Raised([] { throw 42; }), nullptr, QStringLiteral("int"), QStringLiteral("Exception class: int"),
       QStringLiteral("Exception address: 0000000000000000")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tlExcDialog::SummaryText(c.exc, QStringLiteral("/p/Tessaloon.log")),
              kHead + c.what + QStringLiteral("\r\n   \r\n>>>Log File: /p/Tessaloon.log"));
    const QString head = tlExcDialog::ReportHead(c.exc, c.thread, now, QStringLiteral("Tess"), QStringLiteral("/p/tl"));
    const QString start = kRule + QStringLiteral(
        "\r\nException log with detailed tech info. Generated on 2026-03-04 05:06:07.\r\nYou may send it to the "
        "application vendor, helping him to understand what had happened.\r\n\r\n Application Title: Tess\r\n "
        "Application File: /p/tl\r\n") + kRule + QStringLiteral("\r\n") + c.classAndMessage + QStringLiteral("\r\n");
    // An ASSERT, because the rest of the head is taken below by cutting off the length of this
    // part.
    ASSERT_TRUE(head.startsWith(start)) << head.toStdString();
    EXPECT_TRUE(head.endsWith(QStringLiteral("\r\n") + kRule));
    if (!c.last.isEmpty()) {
      // Compares all that follows the message, so exactly one line, the thread or the address, may
      // stand before the closing rule.
      EXPECT_EQ(head.mid(start.size()), c.last + QStringLiteral("\r\n") + kRule);
    }
  }
}

TEST(ExcDialogText, DetailsFromFacts) {
  TExcDetailFacts f;
  f.MainThreadId = 100;
  f.ExcThreadId = 101;
  f.Now = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7));
  // Bare line feeds become CR LF, and the one at the end is dropped, so no blank line follows the
  // stack.
  f.ExcStack = QStringLiteral("a()\nb()\n");
  f.OtherThreads = {{102, QStringLiteral("JnlMon_C")}};
  f.Controls = {QStringLiteral("QLineEdit \"edtName\""), QStringLiteral("TAboutForm \"AboutForm\"")};
  f.System.ProductName = QStringLiteral("Debian GNU/Linux 12 (bookworm)");
  f.System.ProductType = QStringLiteral("debian");
  // The version is the first two numbers, 6.1, and the build is the third one in hexadecimal: 31
  // gives 1F.
  f.System.KernelRelease = QStringLiteral("6.1.31-18-amd64");
  f.System.KernelVersion = QStringLiteral("#1 SMP Debian");
  // Only the first processor is used, so "Other" does not appear. The speed is rounded, 2399.6 to
  // 2400, and flags are translated: pni to SSE3, lm to 64 bits, nx to DEP. A flag with no name in
  // the text, such as fpu, is left out.
  f.System.CpuInfo = QStringLiteral(
      "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Core X\ncpu MHz\t\t: 2399.6\n"
      "flags\t\t: fpu mmx sse sse2 pni ssse3 sse4_1 lm nx\n\nprocessor\t: 1\nvendor_id\t: Other\n");
  // Kilobytes are divided by 1024: 16384000 gives 16000 and 8192000 gives 8000. The free amount
  // comes from MemAvailable, not from MemFree, which would give 0.
  f.System.MemInfo = QStringLiteral("MemTotal:       16384000 kB\nMemFree:  1 kB\nMemAvailable:    8192000 kB\n");
  f.System.ScreenWidth = 1920;
  f.System.ScreenHeight = 1080;
  f.System.ScreenDepth = 24;
  const QString want = QStringList{
      QStringLiteral("Main Thread ID = 100"), QStringLiteral("Exception Thread ID = 101"), kRule,
      QStringLiteral("Exception Stack"), QStringLiteral("Stack list, generated 2026-03-04 05:06:07"),
      QStringLiteral("a()\r\nb()"),
      QStringLiteral("Call stack for thread 102 (its stack is not taken: a running thread cannot be walked without "
                     "stopping it) \"JnlMon_C\""),
      QStringLiteral("Active controls hierarchy:"), QStringLiteral("QLineEdit \"edtName\""),
      QStringLiteral("TAboutForm \"AboutForm\""), kRule,
      QStringLiteral("System   : Debian GNU/Linux 12 (bookworm) debian, Version: 6.1, Build: 1F, \"#1 SMP Debian\""),
      QStringLiteral("Processor: GenuineIntel, Core X, 2400 MHz MMX SSE SSE2 SSE3 SSSE3 SSE41 64 bits DEP"),
      QStringLiteral("Memory: 16000; free 8000"), QStringLiteral("Display  : 1920x1080 pixels, 24 bpp"), kRule}
                           .join(QStringLiteral("\r\n"));
  EXPECT_EQ(tlExcDialog::DetailsText(f), want);
}

TEST(ExcDialogText, MailBodyIsCutAtACharacterWithAClosingLine) {
  const QString shortBody = QStringLiteral("short");
  EXPECT_EQ(tlExcDialog::MailBody(shortBody), shortBody);
  // The limit is in bytes of UTF-8 and not in characters: this text has 20000 characters but 40000
  // bytes.
  const QString longBody = QString(20000, QChar(0x00E9));  // two bytes each
  const QString cut = tlExcDialog::MailBody(longBody);
  EXPECT_LE(cut.toUtf8().size(), tlExcDialog::kMailBodyMax);
  EXPECT_TRUE(cut.endsWith(QStringLiteral("use \"Copy Report\" to get it.]")));
  // A cut between the two bytes of a character would decode to the replacement character.
  EXPECT_FALSE(cut.contains(QChar(0xFFFD)));
  // The first line of the result must be an unchanged beginning of the body; the closing note
  // stands on a line of its own.
  EXPECT_TRUE(longBody.startsWith(cut.section(QStringLiteral("\r\n"), 0, 0)));
}

// The handler installed, a recording presenter, and a watcher that acts on the dialog once
// its details are built and then closes it.
class ExcDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The exit code is global, and one test sets it to a forced exit, so it is put back both
    // before and after each test.
    qvSmpSglt::gQuorvExitCode = qvSmpSglt::ecRunning;
    tlExcDialog::InitializeHandler();
    watch();
  }
  void TearDown() override {
    tlExcDialog::UnInitializeHandler();
    qvSmpSglt::gQuorvExitCode = qvSmpSglt::ecRunning;
  }
  // The dialog runs a modal loop inside HandleException, so the test cannot go on until it closes.
  // The timer fires within that loop and does the user's part there.
  void watch() {
    watcher.setInterval(5);
    QObject::connect(&watcher, &QTimer::timeout, [this] {
      TExceptionDialog* d = TExceptionDialog::Current();
      // The OK button is disabled until the details are built, so an enabled one tells that
      // Report() is complete.
      if (!d || !d->OkBtn->isEnabled()) return;
      // Stopped before onDialog runs, since that may enter an event loop and the timer would then
      // handle the same dialog twice. For a further dialog in the same test the watcher has to be
      // started again.
      watcher.stop();
      summaries << d->Summary();
      reports << d->Report();
      if (onDialog) onDialog(d);
      // onDialog may have closed the dialog already. Comparing with Current() first avoids
      // touching one that is gone.
      if (TExceptionDialog::Current() == d && d->isVisible()) d->done(mrOk);
    });
    watcher.start();
  }
  RecordingPresenter boxes;
  QTimer watcher;
  // Optional; when empty, the watcher just notes the texts and closes the dialog.
  std::function<void(TExceptionDialog*)> onDialog;
  QStringList summaries;
  QStringList reports;
};

TEST_F(ExcDialogTest, OwnPresentationAndReentranceGetTheBoxNotTheDialog) {
  qvExcBoundary::HandleException(Raised([] { throw EVerifyException(QStringLiteral("Name is empty")); }));
  // Gives the watcher time to see a dialog if one came up by mistake.
  QTest::qWait(30);
  EXPECT_TRUE(summaries.isEmpty());
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("Name is empty"));

  // A second exception while the dialog is up: the plain box, the dialog stays one.
  onDialog = [](TExceptionDialog* d) {
    // Takes the closing away from the OK button, so the click raises the second exception while
    // the dialog stays open. The watcher closes it afterwards.
    d->actOK->disconnect();
    QObject::connect(d->actOK, &QAction::triggered,
                     [] { qvExcBoundary::RunGuarded([] { throw std::runtime_error("second"); }); });
    QTest::mouseClick(d->OkBtn, Qt::LeftButton);
  };
  watcher.start();
  qvExcBoundary::HandleException(Raised([] { throw std::runtime_error("first"); }));
  ASSERT_EQ(summaries.size(), 1);
  EXPECT_TRUE(summaries[0].contains(QStringLiteral("first.")));
  ASSERT_EQ(boxes.boxes.size(), 2u);
  EXPECT_TRUE(boxes.boxes[1].text.contains(QStringLiteral("second")));
  // The mask picks the icon out of the box flags, leaving aside the bits for the buttons.
  EXPECT_EQ(boxes.boxes[1].flags & 0xF0, MB_ICONERROR);
  EXPECT_EQ(TExceptionDialog::Current(), nullptr);
}

TEST_F(ExcDialogTest, WorkerExceptionArrivesWithItsThreadAndWithoutOwnPresentation) {
  QThread* worker = QThread::create([] {
    qvExcBoundary::RunGuarded([] { throw EVerifyException(QStringLiteral("from the worker")); });
  });
  worker->setObjectName(QStringLiteral("TestWorker"));
  worker->start();
  // The main thread is blocked here, so the worker must be able to hand over its exception and end
  // without waiting for the dialog.
  worker->wait();
  delete worker;
  // Runs the event loop until the handed-over exception has been shown. The thread object is
  // deleted by now, so its name and id must have been noted when the exception was caught.
  QTRY_COMPARE_WITH_TIMEOUT(reports.size(), 1, 5000);
  EXPECT_TRUE(reports[0].contains(QStringLiteral("\r\nThread: TestWorker (ID ")));
  EXPECT_TRUE(reports[0].contains(QStringLiteral("Exception message: from the worker.")));
  // The thread line takes the place of the address line.
  EXPECT_FALSE(reports[0].contains(QStringLiteral("Exception address:")));
  EXPECT_TRUE(boxes.boxes.empty());  // DefaultProcess was not asked
}

TEST_F(ExcDialogTest, ForceExitSetsTheCodeAndClosesTheMainWindow) {
  // Counts the close requests, so that both a missing and a repeated one would be noticed.
  struct MainWindow : QWidget {
    int closes = 0;
    void closeEvent(QCloseEvent* e) override {
      ++closes;
      e->accept();
    }
  } main;
  main.show();
  // The exit button reaches the main window through this registered name. It is removed at the end
  // because the window lives only in this test.
  qvGenMsg::RegMsgTarget(QStringLiteral("MainForm"), &main);
  onDialog = [](TExceptionDialog* d) { QTest::mouseClick(d->btnExit, Qt::LeftButton); };
  qvExcBoundary::HandleException(Raised([] { throw std::runtime_error("boom"); }));
  EXPECT_EQ(qvSmpSglt::gQuorvExitCode.load(), qvSmpSglt::ecForceExit);
  // The exit code is already set when HandleException returns, but the closing may still be
  // waiting in the event queue.
  QTRY_COMPARE(main.closes, 1);
  qvGenMsg::UnregMsgTarget(QStringLiteral("MainForm"));
}

TEST_F(ExcDialogTest, AFailingLogLeavesTheButtonsUsable) {
  // With the log file closed, entries go to the debug output; writing the report there fails.
  TqvLogger::InitLogger(false);
  // Fails only for the entry that carries the report, so other log entries still pass.
  TqvLogger::SetDebugOutput([](const QString& AText) {
    if (AText.contains(QStringLiteral("JCL Debug Log:"))) throw std::runtime_error("log down");
  });
  // The watcher acts only on an enabled OK button. If that never came, the modal loop would not
  // end; cancelling makes the test fail at the summaries check instead of hanging.
  QTimer::singleShot(5000, [] {  // only when the buttons never come back
    if (TExceptionDialog* d = TExceptionDialog::Current()) d->done(mrCancel);
  });
  qvExcBoundary::HandleException(Raised([] { throw std::runtime_error("first"); }));
  // Put back before the first ASSERT, which would leave the test on failure and hand the throwing
  // output on to the next one.
  TqvLogger::SetDebugOutput(nullptr);
  TqvLogger::InitLogger(true);
  ASSERT_EQ(summaries.size(), 1);
  ASSERT_EQ(boxes.boxes.size(), 1u);  // the failure itself got the plain box
  EXPECT_TRUE(boxes.boxes[0].text.contains(QStringLiteral("log down")));
}

TEST_F(ExcDialogTest, CopyReportPutsTheLogWithTheReportOnTheClipboard) {
  onDialog = [](TExceptionDialog* d) { QTest::mouseClick(d->btnCopyReport, Qt::LeftButton); };
  qvExcBoundary::HandleException(Raised([] { throw std::runtime_error("copy me"); }));
  ASSERT_EQ(reports.size(), 1);
  QFile log(logger().LogFileName());
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  const QString text = QGuiApplication::clipboard()->text();
  // Only the beginning is compared, since more may have been logged after the button copied the
  // text.
  EXPECT_TRUE(QString::fromUtf8(log.readAll()).startsWith(text));  // the whole log as it was then
  EXPECT_TRUE(text.contains(QStringLiteral("JCL Debug Log:\r\n") + summaries[0] + QStringLiteral("\r\n") + reports[0]));
}

TEST_F(ExcDialogTest, SendMailEncodesSubjectAndCutsTheBody) {
  RecordingDesktop desktop;
  onDialog = [](TExceptionDialog* d) { QTest::mouseClick(d->SendBtn, Qt::LeftButton); };
  // A message from received data that tries to add a recipient, and too long for a mail.
  const std::string message = "a&cc=evil@example.org?bcc=x\r\nTo: y " + std::string(20000, 'z');
  // The message would change the mail's address line if it were put in unescaped: its "&" and "?"
  // would start new fields. It is also long enough to force the body to be cut.
  qvExcBoundary::HandleException(Raised([&message] { throw std::runtime_error(message); }));
  ASSERT_EQ(desktop.calls.size(), 1);
  const QString call = desktop.calls[0];
  ASSERT_TRUE(call.startsWith(QStringLiteral("url mailto:"))) << call.toStdString();
  // Counted in the encoded address, where the message's own question mark and ampersand must
  // appear as percent codes. The one "?" left starts the query.
  EXPECT_EQ(call.count(u'?'), 1);
  EXPECT_EQ(call.count(u'&'), 1);  // subject & body, nothing more
  // Skips the four characters "url " which the recording desktop puts before the address.
  const QUrlQuery query(QUrl::fromEncoded(call.mid(4).toUtf8()));
  EXPECT_EQ(query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded),
            QStringLiteral("Exception Report of ") + gAppInfo().AppNameL(true));
  const QString body = query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded);
  // The cut is made on the plain text before encoding, so decoding must give back exactly what
  // MailBody returns for the summary and the report.
  EXPECT_EQ(body, tlExcDialog::MailBody(summaries[0] + QStringLiteral("\r\n") + reports[0]));
  EXPECT_LE(body.toUtf8().size(), tlExcDialog::kMailBodyMax);
  EXPECT_TRUE(body.startsWith(summaries[0].left(100)));
}

}  // namespace
