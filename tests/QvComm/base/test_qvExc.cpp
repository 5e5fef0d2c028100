/*
 * Pins the texts, message boxes and exception types of the qvExc helpers, and what qvExcBoundary
 * does with an exception that reaches it. A RecordingPresenter stands in for the user: it keeps
 * the boxes and beeps and gives the replies a test puts in answers, so it is created before the
 * first call that shows something. The helpers raise; the boundary turns the exception into a
 * beep, a box, a call of the installed handler or nothing. The handler and the last OS error
 * outlive a single call, so the tests set them themselves.
 */
#include "RecordingPresenter.h"
#include "base/qvExc.h"
#include "base/qvExcBoundary.h"
#include "base/qvLogger.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QEvent>
#include <QFile>

#include <cerrno>
#include <thread>

TEST(qvExc, VerifyFamilyTexts) {
  struct Case {
    // Held as a closure so that the call raises inside the try below and not while the table is
    // built.
    std::function<void()> call;
    const char* text;
  };
  const Case cases[] = {
      {[] { qvExc::Verify(false); }, "Verify Failed!"},
      {[] { qvExc::Verify(false, QStringLiteral("n=%d"), {3}); }, "n=3"},
      {[] { qvExc::VerifyParam(false, QStringLiteral("Open"), QStringLiteral("%s"), {"x"}); },
       "Open's parameter is invalid: x"},
      {[] { qvExc::VerifyEmpty(false, QStringLiteral("FBuddyDB")); },
       "The identifier must have a value: FBuddyDB"},
      {[] { qvExc::VerifyExists(false, QStringLiteral("node %d"), {5}); },
       "The specified item does not exist: node 5"},
      {[] { qvExc::VerifyFileExists(QStringLiteral("/nonexistent/file")); },
       "The file or folder does not exists: /nonexistent/file"},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      // ADD_FAILURE records the failure and goes on, so one call that raises nothing does not hide
      // the cases after it.
      ADD_FAILURE() << "no exception for " << c.text;
    } catch (const EVerifyException& e) {
      EXPECT_EQ(e.Message(), QString::fromUtf8(c.text));
    }
  }
  // A true condition formats nothing, so a malformed pattern raises nothing.
  EXPECT_NO_THROW(qvExc::Verify(true, QStringLiteral("%d %d"), {}));
  EXPECT_THROW(qvExc::VerifyBeep(false), EBeepException);
  // A folder is not a file.
  EXPECT_THROW(qvExc::VerifyFileExists(QDir::tempPath()), EVerifyException);
}

TEST(qvExc, RaisingTexts) {
  try {
    qvExc::RaiseUnhandled(QStringLiteral("DVN_QATYPE = %d"), {7});
  } catch (const EqvException& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("Unhandled conditional branch appeared: DVN_QATYPE = 7"));
    EXPECT_FALSE(e.DefaultProcess());
  }
  try {
    qvExc::RaiseUnsupported(QStringLiteral("x"));
  } catch (const EqvException& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("Unsupported or unimplemented features: x"));
  }
}

TEST(qvExc, PromptCheckLogCaptionsAndIcons) {
  RecordingPresenter p;
  struct Case {
    QString caption;
    QString shownCaption;
    unsigned icon;
  };
  // Of these captions only the two fixed ones choose an icon of their own; the others get the
  // warning icon, and an empty caption is also replaced.
  const Case cases[] = {
      {QStringLiteral("Operation Succeeded"), QStringLiteral("Operation Succeeded"), MB_ICONINFORMATION},
      {QStringLiteral("Operation Failed"), QStringLiteral("Operation Failed"), MB_ICONERROR},
      {QStringLiteral("Import"), QStringLiteral("Import"), MB_ICONWARNING},
      {QString(), QStringLiteral("Operation Ended"), MB_ICONWARNING},
  };
  // With false as the last argument the call returns after its box, so the loop can collect all
  // the boxes; with true, as at the end of this test, it raises EAbort.
  for (const Case& c : cases) qvExc::PromptCheckLog(c.caption, QStringLiteral("disk full"), false);
  ASSERT_EQ(p.boxes.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(p.boxes[i].caption, cases[i].shownCaption);
    // 0xF0 keeps the icon bits of the flags, for instance 0x30 for MB_ICONWARNING; the button bits
    // below them are not compared.
    EXPECT_EQ(p.boxes[i].flags & 0xF0, cases[i].icon);
    EXPECT_EQ(p.boxes[i].text, QStringLiteral("Original Message: \r\n\r\n    disk full\r\n\r\n"
                                              "Please check the log file for detail."));
  }
  EXPECT_THROW(qvExc::PromptCheckLog(QString(), QStringLiteral("x"), true), EAbort);
}

TEST(qvExc, MessageBoxes) {
  RecordingPresenter p;
  // A caption of blanks alone counts as none and gives the default; one with other text is kept as
  // it is, its outer blanks included.
  EXPECT_EQ(qvExc::DefaultCaption(QStringLiteral("   ")), QStringLiteral("Zorvik Tessaloon"));
  EXPECT_EQ(qvExc::DefaultCaption(QStringLiteral(" a ")), QStringLiteral(" a "));

  // Taken in order, one for each box: ConfirmYNC returns its button id as it is, while ConfirmYN
  // turns IDYES into true and IDNO into false.
  p.answers = {IDCANCEL, IDYES, IDNO};
  EXPECT_EQ(qvExc::ConfirmYNC(QStringLiteral("Save %s?"), {"a"}), IDCANCEL);
  EXPECT_TRUE(qvExc::ConfirmYN(QStringLiteral("Sure?")));
  EXPECT_FALSE(qvExc::ConfirmYN(QStringLiteral("Sure?"), {}, QStringLiteral("Mine")));
  ASSERT_EQ(p.boxes.size(), 3u);
  EXPECT_EQ(p.boxes[0].text, QStringLiteral("Save a?"));
  EXPECT_EQ(p.boxes[0].flags, MB_ICONQUESTION | MB_YESNOCANCEL);
  EXPECT_EQ(p.boxes[0].caption, QStringLiteral("Zorvik Tessaloon"));
  EXPECT_EQ(p.boxes[2].caption, QStringLiteral("Mine"));

  // A box that cannot be shown raises instead of answering.
  p.answers = {0};
  // 0 is no button id; it is what the Windows MessageBox call returns on failure.
  EXPECT_THROW(qvExc::ShowMsg(QStringLiteral("x")), EOSError);
}

TEST(qvExc, VerifyAbortWarnsThenAbortsSilently) {
  RecordingPresenter p;
  // The pattern wants two numbers and gets none, so this passes only if a true condition leaves it
  // unformatted and shows no box.
  EXPECT_NO_THROW(qvExc::VerifyAbort(true, QStringLiteral("%d %d"), {}));
  EXPECT_TRUE(p.boxes.empty());
  // The box is the whole message to the user: EAbort shows nothing more when it reaches the
  // boundary, as the routing test below checks.
  EXPECT_THROW(qvExc::VerifyAbort(false, QStringLiteral("Missing %s"), {"x"}, QStringLiteral("Cap")), EAbort);
  ASSERT_EQ(p.boxes.size(), 1u);
  EXPECT_EQ(p.boxes[0].text, QStringLiteral("Missing x"));
  EXPECT_EQ(p.boxes[0].caption, QStringLiteral("Cap"));
  EXPECT_EQ(p.boxes[0].flags & 0xF0u, unsigned(MB_ICONWARNING));
}

TEST(qvExc, OsAndComErrors) {
  int code = -1;
  // 0x80070005 is a failure of facility 7 (Win32) with code 5 in its low 16 bits, so the code can
  // be taken out.
  EXPECT_TRUE(qvExc::WIN32_FROM_HRESULT(static_cast<std::int32_t>(0x80070005), code));
  EXPECT_EQ(code, 5);
  code = -1;
  // 0x80004005 has facility 0, so there is no Win32 code in it, and the variable must keep the -1
  // set before the call.
  EXPECT_FALSE(qvExc::WIN32_FROM_HRESULT(static_cast<std::int32_t>(0x80004005), code));
  EXPECT_EQ(code, -1);
  // S_OK also has facility 0 but is accepted, as code 0.
  EXPECT_TRUE(qvExc::WIN32_FROM_HRESULT(0, code));
  EXPECT_EQ(code, 0);

  // 0x80070002 splits into facility 7 and code 2. The system's text is asked for and not written
  // out, so the test does not depend on its wording.
  const QString expected = QStringLiteral("COM Error: ResultFacility=7, ResultCode=2, Error Message=") +
                           qvExc::OsErrorMessage(2) + QStringLiteral("   Additional Info:extra");
  EXPECT_FALSE(qvExc::CheckHRESULT(static_cast<std::int32_t>(0x80070002), QStringLiteral("extra"), false));
  try {
    qvExc::CheckHRESULT(static_cast<std::int32_t>(0x80070002), QStringLiteral("extra"), true);
    ADD_FAILURE();
  } catch (const EqvException& e) {
    EXPECT_EQ(e.Message(), expected);
  }
  // 1 is S_FALSE, a success code since its sign bit is clear, so even with raising switched on
  // nothing is raised.
  EXPECT_TRUE(qvExc::CheckHRESULT(1, QString(), true));

  // The check takes its code from here, so it is set right before each call. The list names the
  // codes to let pass: EEXIST is in it, EACCES below is not.
  qvExc::SetLastOsError(EEXIST);
  EXPECT_NO_THROW(qvExc::CheckOsErrorExc({EEXIST}));
  qvExc::SetLastOsError(EACCES);
  try {
    qvExc::CheckOsErrorExc({EEXIST}, QStringLiteral(" (x)"));
    ADD_FAILURE();
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode, EACCES);
    // Only the start and the end are compared, as the system's own text stands between them. 13 is
    // EACCES on Linux.
    EXPECT_TRUE(e.Message().startsWith(QStringLiteral("System Error.  Code: 13.\r\n")));
    EXPECT_TRUE(e.Message().endsWith(QStringLiteral(" (x)")));
  }
  try {
    qvExc::RaiseOsErrorCode(0);
  } catch (const EOSError& e) {
    // Without an error code there is no number and no system text to show, so a fixed text is
    // used.
    EXPECT_EQ(e.Message(), QStringLiteral("A call to an OS function failed"));
  }
  // The system's text and the path it is about stay apart.
  const struct {
    // Joined to the system's text by a colon and one blank: the leading blank of " Delete: /a/b"
    // is not doubled, and an empty text adds no colon.
    QString Info;
    QString Expected;
  } cases[] = {
      {QStringLiteral("/a/b"), QStringLiteral("System Error.  Code: 36.\r\nFile name too long: /a/b")},
      {QString(), QStringLiteral("System Error.  Code: 36.\r\nFile name too long")},
      {QStringLiteral(" Delete: /a/b"), QStringLiteral("System Error.  Code: 36.\r\nFile name too long: Delete: /a/b")},
  };
  for (const auto& c : cases) {
    try {
      qvExc::RaiseOsErrorCode(ENAMETOOLONG, c.Info);
    } catch (const EOSError& e) {
      EXPECT_EQ(e.Message(), c.Expected);
    }
  }
}

TEST(qvExcBoundary, RoutesEachExceptionKind) {
  RecordingPresenter p;
  std::vector<QString> dialog;
  // The old handler is kept and put back after the calls, since this one refers to the local list
  // and must not outlive the test.
  auto old = qvExcBoundary::SetExceptionHandler([&](std::exception_ptr e) {
    try {
      // An exception_ptr shows its type only when it is thrown again.
      std::rethrow_exception(e);
    } catch (const Exception& x) {
      dialog.push_back(x.ClassName());
    } catch (const std::exception&) {
      dialog.push_back(QStringLiteral("std"));
    }
  });
  qvExcBoundary::HandleException(std::make_exception_ptr(EBeepException(QStringLiteral("VerifyBeep..."))));
  qvExcBoundary::HandleException(std::make_exception_ptr(EVerifyException(QStringLiteral("bad input"))));
  qvExcBoundary::HandleException(std::make_exception_ptr(EAbort(QStringLiteral("quiet"))));
  qvExcBoundary::HandleException(std::make_exception_ptr(ETermExecpton(QStringLiteral("Thread(ID: 1) Terminated"))));
  qvExcBoundary::HandleException(std::make_exception_ptr(EqvException(QStringLiteral("plain"))));
  qvExcBoundary::HandleException(std::make_exception_ptr(std::runtime_error("std")));
  qvExcBoundary::SetExceptionHandler(old);

  // The six exceptions divide into one beep, one box, three calls of the handler and, for EAbort,
  // nothing at all.
  EXPECT_EQ(p.beeps, std::vector<unsigned>{MB_ICONWARNING});
  ASSERT_EQ(p.boxes.size(), 1u);
  EXPECT_EQ(p.boxes[0].text, QStringLiteral("bad input"));
  EXPECT_EQ(p.boxes[0].caption, QStringLiteral("Zorvik Tessaloon"));
  EXPECT_EQ(dialog, (std::vector<QString>{QStringLiteral("ETermExecpton"), QStringLiteral("EqvException"),
                                          QStringLiteral("std")}));
}

TEST(qvExcBoundary, WithoutAHandlerLogsAndShowsAnErrorBox) {
  RecordingPresenter p;
  qvExcBoundary::RunGuarded([] { throw EqvException(QStringLiteral("boom")); });
  ASSERT_EQ(p.boxes.size(), 1u);
  EXPECT_EQ(p.boxes[0].flags & 0xF0, MB_ICONERROR);
  EXPECT_TRUE(p.boxes[0].text.contains(QStringLiteral("boom")));
}

TEST(qvExcBoundary, AWorkersExceptionIsLoggedOnceOnItsWayToTheBox) {
  RecordingPresenter p;
  QFile log(logger().LogFileName());
  // The log may already hold entries, so only what is added after this position is read.
  const qint64 start = log.size();
  std::thread worker([] { qvExcBoundary::RunGuarded([] { throw std::runtime_error("worker boom"); }); });
  // The worker must be done before the events are processed: its box is shown from this thread, by
  // the processEvents call that follows.
  worker.join();
  QCoreApplication::processEvents();
  ASSERT_EQ(p.boxes.size(), 1u);
  EXPECT_TRUE(p.boxes[0].text.contains(QStringLiteral("worker boom")));
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  log.seek(start);
  const QString added = QString::fromUtf8(log.readAll());
  // The worker's entry must be there and the general one must not, or the same exception would be
  // logged again when its box is shown.
  EXPECT_TRUE(added.contains(QStringLiteral("Exception in worker thread")));
  EXPECT_FALSE(added.contains(QStringLiteral("Unhandled exception")));
}

namespace {
// Throws for QEvent::User only; other events keep the normal QObject handling.
class ThrowingReceiver : public QObject {
 public:
  bool event(QEvent* e) override {
    if (e->type() == QEvent::User) throw EVerifyException(QStringLiteral("in event handler"));
    return QObject::event(e);
  }
};
}  // namespace

TEST(qvExcBoundary, ApplicationNotifyStopsExceptionsAtTheEventLoop) {
  RecordingPresenter p;
  ThrowingReceiver r;
  QEvent ev(QEvent::User);
  EXPECT_NO_THROW(QCoreApplication::sendEvent(&r, &ev));
  // postEvent takes ownership and deletes the event after delivery, so this one is on the heap,
  // while the event given to sendEvent stays the caller's and can be a local.
  QCoreApplication::postEvent(&r, new QEvent(QEvent::User));
  QCoreApplication::processEvents();
  // One box for the event sent directly and one for the posted event, so both ways of delivery are
  // covered.
  ASSERT_EQ(p.boxes.size(), 2u);
  EXPECT_EQ(p.boxes[1].text, QStringLiteral("in event handler"));
}
