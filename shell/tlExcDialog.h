// TExceptionDialog: the dialog that presents every exception reaching the program's top
// level (the event loop, a thread body) unless the exception presents itself. It shows
// a short summary and a technical report (the exception, the call stacks, the focused
// control chain, system data), writes the report to the log at error level, and lets
// the user copy the log, mail the report, carry on (OK) or leave without saving (Force
// Exit).
//
// InitializeHandler installs it in the exception boundary (qvExcBoundary), which
// drops the silent abort, lets the program's own exceptions present themselves and
// sends an exception raised while the dialog is up to the plain error box, so the
// dialog never shows twice at once. A failure while the dialog is built is logged and
// ends in that error box too.
//
// The report carries exception texts, stacks, class and object names of controls and
// system data; never the contents of a control. A mail carries this exception's
// summary and report only, cut at 16 KiB (the log holds the rest): a mail address
// cannot carry a whole log. Main thread only.
//
// The texts are built by the functions of tlExcDialog from facts handed in (time,
// thread, system data), so that they can be checked byte for byte.
#pragma once

#include "base/qvExcBoundary.h"
#include "ui/qvForms.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <exception>
#include <vector>

class QAction;
class QPlainTextEdit;
class TqvButton;

/// What the report says of the machine, as the system reports it.
struct TExcSysFacts {
  QString ProductName;    // the system's name and version ("Debian GNU/Linux 12 (bookworm)")
  QString ProductType;    // "debian"
  QString KernelRelease;  // uname's release ("6.1.0-18-amd64")
  QString KernelVersion;  // uname's version ("#1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1")
  QString CpuInfo;        // the text of /proc/cpuinfo
  QString MemInfo;        // the text of /proc/meminfo
  int ScreenWidth = 0;
  int ScreenHeight = 0;
  int ScreenDepth = 0;
};

/// The facts the details of the report are built from.
struct TExcDetailFacts {
  long long MainThreadId = 0;
  long long ExcThreadId = 0;
  QDateTime Now;
  QString ExcStack;   // the exception's recorded stack (ours only), empty otherwise
  QString MainStack;  // the main thread's stack where the dialog runs
  std::vector<qvExcBoundary::TExcThread> OtherThreads;
  QStringList Controls;  // the focused control up to its window: "Class \"name\""
  TExcSysFacts System;
};

namespace tlExcDialog {

/// Message the dialog posts to itself to build the details once it is visible.
constexpr std::uint32_t WM_BuildDetails = 0x0500;
/// The body of a mail is cut at this many bytes of UTF-8.
constexpr int kMailBodyMax = 16 * 1024;

/// Installs the dialog as the exception boundary's handler (nothing when installed).
void InitializeHandler();
/// Removes it again (the boundary's interim box comes back).
void UnInitializeHandler();

/// AText with a final "." ensured and its line breaks made CR LF.
QString EnsureFullStop(const QString& AText);
/// The exception's class name: ours by ClassName, others by their type.
QString ClassNameOf(const std::exception_ptr& AExc);
/// The summary shown above the report.
QString SummaryText(const std::exception_ptr& AExc, const QString& ALogFile);
/// The report's head: the exception, and the thread it ended (or its address).
QString ReportHead(const std::exception_ptr& AExc, const qvExcBoundary::TExcThread* AThread,
                   const QDateTime& ANow, const QString& ATitle, const QString& AExeFile);
/// The report's details, built once the dialog is visible.
QString DetailsText(const TExcDetailFacts& AFacts);
/// "System   : …", "Processor: …", "Memory: …" and "Display  : …" lines.
QString SystemLine(const TExcSysFacts& AFacts);
QString ProcessorLine(const QString& ACpuInfo);
QString MemoryLine(const QString& AMemInfo);
/// The facts of this machine and this moment.
TExcSysFacts SysFactsNow();
/// The program's threads other than AExcept (kernel id and name).
std::vector<qvExcBoundary::TExcThread> ThreadsNow(long long AExcept1, long long AExcept2);
/// The mail body: ABody cut at kMailBodyMax bytes of UTF-8 with a closing line.
QString MailBody(const QString& ABody);

}  // namespace tlExcDialog

class TExceptionDialog : public TQuorvForm {
  Q_OBJECT
 public:
  TExceptionDialog(QWidget* AOwner, void* P2, void* P3);
  ~TExceptionDialog() override;

  /// The boundary's handler: shows the dialog for AExc.
  static void ExceptionHandler(std::exception_ptr AExc);
  /// The boundary's handler of an exception that ended a worker's work.
  static void ExceptionThreadHandler(std::exception_ptr AExc, const qvExcBoundary::TExcThread& AThread);
  /// Builds and shows the dialog modally, and frees it afterwards.
  static void ShowException(std::exception_ptr AExc, const qvExcBoundary::TExcThread* AThread);
  /// The dialog being shown, or null.
  static TExceptionDialog* Current();

  const QString& Summary() const { return FSummary; }
  const QString& Report() const { return FReport; }

  QPlainTextEdit* TextMemo = nullptr;
  QPlainTextEdit* DetailsMemo = nullptr;
  TqvButton* OkBtn = nullptr;
  TqvButton* SendBtn = nullptr;
  TqvButton* btnCopyReport = nullptr;
  TqvButton* btnExit = nullptr;
  QAction* actOK = nullptr;
  QAction* actSendRpt = nullptr;
  QAction* actCopyRpt = nullptr;
  QAction* actExit = nullptr;

  QV_BEGIN_MSG_MAP(TQuorvForm)
  QV_MSG(tlExcDialog::WM_BuildDetails, ProcBuildDetails)
  QV_END_MSG_MAP()

 protected:
  void FormCreate() override;
  void showEvent(QShowEvent* AEvent) override;
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

 private:
  void ProcBuildDetails(TMessage& AMsg);
  void actCopyRptExecute();
  void actSendRptExecute();
  void actExitExecute();

  std::exception_ptr FExc;
  long long FExcThreadId = 0;
  QString FExcThreadName;
  bool FHasThread = false;
  QPointer<QWidget> FActiveControl;
  QString FSummary;
  QString FReport;
  bool FDetailsPosted = false;
};
