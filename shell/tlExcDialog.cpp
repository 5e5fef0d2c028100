/*
 * Reports an unhandled exception in a modal dialog and builds the text that goes to the log, the
 * clipboard or a mail. The handlers registered with qvExcBoundary pass the exception to
 * ShowException, which lets one dialog run at a time and falls back to a plain message box.
 * FormCreate writes the summary and the report head; the first showEvent then sends a message on
 * which ProcBuildDetails adds stacks, threads and system facts. FReport grows in these two steps
 * and feeds the details memo, the log entry and the mail. The text builders work from facts handed
 * to them, while SysFactsNow and ThreadsNow read the running system.
 */
#include "tlExcDialog.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScreen>
#include <QStyle>
#include <QSysInfo>
#include <QVBoxLayout>

#include <sys/utsname.h>
#include <unistd.h>

#include <cxxabi.h>
#include <cstdlib>
#include <functional>
#include <memory>
#include <typeinfo>

#include "base/qvExc.h"
#include "base/qvLogger.h"
#include "base/qvMls.h"
#include "base/qvSysUtils.h"
#include "base/tlAppInfo.h"
#include "bus/qvGenMsg.h"
#include "system/qvDesktopSvc.h"
#include "system/qvSmpSglt.h"
#include "tlAboutFm.h"
#include "ui/qvButtons.h"

namespace {

using qvExcBoundary::TExcThread;
using qvMls::UIText;

const QString kCrLf = QStringLiteral("\r\n");
const QString kRule = QString(78, u'-');

/// What ShowException hands the dialog it creates.
struct TExcDialogParams {
  std::exception_ptr Exc;
  // Null when the exception came through ExceptionHandler. Otherwise it points at the caller's
  // record, which stays valid because ShowException returns only after the modal run; FormCreate
  // copies what is needed later.
  const TExcThread* Thread = nullptr;
};

// The open dialog, or null. FormCreate sets it, and both the destructor and ShowException clear
// it.
TExceptionDialog* gCurrent = nullptr;
// Makes repeated calls of InitializeHandler and UnInitializeHandler harmless: only a change of
// state touches the registered handlers.
bool gInstalled = false;

/// The exception's message, or nothing when the thrown object is not an exception.
bool MessageOf(const std::exception_ptr& AExc, QString& AMessage) {
  // An exception_ptr cannot be looked into directly, so the object is rethrown and sorted by type.
  // Exception comes first so that its own message is taken even where the std::exception branch
  // would match as well.
  try {
    std::rethrow_exception(AExc);
  } catch (const Exception& e) {
    AMessage = e.Message();
    return true;
  } catch (const std::exception& e) {
    AMessage = QString::fromUtf8(e.what());
    return true;
  } catch (...) {
    return false;
  }
}

QString Demangled(const char* AName) {
  int status = 0;
  // The demangler returns memory from malloc, hence free as the deleter. When it fails, the raw
  // name is used.
  std::unique_ptr<char, decltype(&std::free)> d(abi::__cxa_demangle(AName, nullptr, nullptr, &status), &std::free);
  return QString::fromLocal8Bit(status == 0 && d ? d.get() : AName);
}

/// The address the exception was raised at: the first frame of the stack that our
/// exceptions record; none for others.
quintptr RaiseAddress(const std::exception_ptr& AExc) {
  try {
    std::rethrow_exception(AExc);
  } catch (const Exception& e) {
    static const QRegularExpression kAddr(QStringLiteral("\\[0x([0-9a-fA-F]+)\\]"));
    // Only the first line of the stack is searched. A line holding "[0x1f4]" gives 500; no match
    // gives 0.
    const QRegularExpressionMatch m = kAddr.match(e.StackTrace().section(u'\n', 0, 0));
    return m.hasMatch() ? static_cast<quintptr>(m.captured(1).toULongLong(nullptr, 16)) : 0;
  } catch (...) {
    return 0;
  }
}

QString ExcStack(const std::exception_ptr& AExc) {
  try {
    std::rethrow_exception(AExc);
  } catch (const Exception& e) {
    return e.StackTrace();
  } catch (...) {
    return {};
  }
}

QString ThreadDescription(long long AId, const QString& AName) {
  return QStringLiteral("%1 (ID %2)").arg(AName).arg(AId);
}

QString StackLines(const QString& AStack) {
  QString s = AStack;
  // Reducing CRLF to LF first keeps the final replacement from producing a doubled carriage
  // return. Trailing line ends are dropped because the caller joins the sections with its own.
  s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  while (s.endsWith(u'\n')) s.chop(1);
  return s.replace(u'\n', kCrLf);
}

QString StampOf(const QDateTime& ANow) { return ANow.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")); }

QString ReadTextFile(const QString& AFileName) {
  QFile f(AFileName);
  // An unreadable file gives an empty text. The /proc parsers turn that into empty values or
  // zeros, and actCopyRptExecute takes it as the sign to use the report in memory.
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll());
}

/// The value of "AKey : value" in a /proc text (the first occurrence).
QString ProcValue(const QString& AText, const QString& AKey) {
  for (QStringView line : QStringView(AText).split(u'\n')) {
    const qsizetype colon = line.indexOf(u':');
    // The whole trimmed key must match, so asking for "model" does not find "model name". Only the
    // first colon separates, so a value may contain further ones.
    if (colon > 0 && line.left(colon).trimmed() == AKey) return line.mid(colon + 1).trimmed().toString();
  }
  return {};
}

/// A /proc/meminfo figure ("123456 kB") in megabytes.
long long MegaBytes(const QString& AValue) {
  // The unit is cut off at the blank and the division rounds down: "123456 kB" gives 120. An empty
  // value gives 0.
  return AValue.section(u' ', 0, 0, QString::SectionSkipEmpty).toLongLong() / 1024;
}

}  // namespace

namespace tlExcDialog {

void InitializeHandler() {
  if (gInstalled) return;
  gInstalled = true;
  qvExcBoundary::SetExceptionHandler(&TExceptionDialog::ExceptionHandler);
  qvExcBoundary::SetThreadExceptionHandler(&TExceptionDialog::ExceptionThreadHandler);
}

void UnInitializeHandler() {
  if (!gInstalled) return;
  gInstalled = false;
  qvExcBoundary::SetExceptionHandler({});
  qvExcBoundary::SetThreadExceptionHandler({});
}

QString EnsureFullStop(const QString& AText) {
  QString s = AText;
  // CRLF is reduced before lone CRs are; the other way round one CRLF would turn into two line
  // breaks. After that every break is a single LF and can be widened to CRLF.
  s.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n').replace(u'\n', kCrLf);
  if (!s.endsWith(u'.')) s += u'.';
  return s;
}

QString ClassNameOf(const std::exception_ptr& AExc) {
  try {
    std::rethrow_exception(AExc);
  } catch (const Exception& e) {
    return e.ClassName();
  } catch (const std::exception& e) {
    // typeid on the caught reference gives the type actually thrown, so a std::runtime_error is
    // named as such and not as its base class.
    return Demangled(typeid(e).name());
  } catch (...) {
    // Inside the handler the C++ runtime still knows the type of the thrown object, so a thrown
    // integer is reported as "int". The fixed text is for the case where the runtime has no type
    // to give.
    const std::type_info* t = abi::__cxa_current_exception_type();
    return t ? Demangled(t->name()) : QStringLiteral("Unknown exception");
  }
}

QString SummaryText(const std::exception_ptr& AExc, const QString& ALogFile) {
  QString message;
  // An object that carries no message is described by its type name, so the summary still says
  // what was thrown.
  const QString what = MessageOf(AExc, message) ? EnsureFullStop(message) : ClassNameOf(AExc);
  return UIText(STR_ED_Summary) + what + kCrLf + QStringLiteral("   ") + kCrLf + QStringLiteral(">>>Log File: ") +
         ALogFile;
}

QString ReportHead(const std::exception_ptr& AExc, const TExcThread* AThread, const QDateTime& ANow,
                   const QString& ATitle, const QString& AExeFile) {
  QStringList lines{kRule, Format(UIText(STR_ED_ReportHead), {StampOf(ANow), ATitle, AExeFile}), kRule,
                    QStringLiteral("Exception class: ") + ClassNameOf(AExc)};
  if (QString message; MessageOf(AExc, message))
    lines << QStringLiteral("Exception message: ") + EnsureFullStop(message);
  // An exception from another thread is placed by that thread's id and name, any other by its
  // raise address. The address is padded to 16 hexadecimal digits: 500 becomes 00000000000001F4,
  // and an unknown address is all zeros.
  if (AThread)
    lines << QStringLiteral("Thread: ") + ThreadDescription(AThread->Id, AThread->Name);
  else
    lines << QStringLiteral("Exception address: ") +
                 QStringLiteral("%1").arg(RaiseAddress(AExc), 16, 16, QChar(u'0')).toUpper();
  lines << kRule;
  return lines.join(kCrLf);
}

QString SystemLine(const TExcSysFacts& AFacts) {
  // Everything from the first dash on is dropped before splitting, so "6.1.150-1" gives version
  // 6.1 and build 150, which %x writes as hexadecimal 96. A missing or non-numeric part counts as
  // 0.
  const QStringList parts = AFacts.KernelRelease.section(u'-', 0, 0).split(u'.');
  const auto part = [&parts](int i) { return i < parts.size() ? parts[i].toInt() : 0; };
  return Format(QStringLiteral("System   : %s %s, Version: %d.%d, Build: %x, "),
                {AFacts.ProductName, AFacts.ProductType, part(0), part(1), part(2)}) +
         u'"' + AFacts.KernelVersion + u'"';
}

QString ProcessorLine(const QString& ACpuInfo) {
  // The first processor's block stands for all of them.
  const QString first = ACpuInfo.section(QStringLiteral("\n\n"), 0, 0);
  // 2399.998 is rounded to 2400. Processors whose cpuinfo has no such key are listed with 0 MHz.
  const int mhz = qRound(ProcValue(first, QStringLiteral("cpu MHz")).toDouble());
  QString line = Format(QStringLiteral("Processor: %s, %s, %d MHz"),
                        {ProcValue(first, QStringLiteral("vendor_id")), ProcValue(first, QStringLiteral("model name")), mhz});
  // The flags are compared as whole words; a plain text search for "sse" would also succeed on
  // "sse2" or "ssse3".
  const QStringList flags = ProcValue(first, QStringLiteral("flags")).split(u' ', Qt::SkipEmptyParts);
  if (ProcValue(first, QStringLiteral("fdiv_bug")) == QStringLiteral("yes")) line += QStringLiteral(" [FDIV Bug]");
  // The system's flag names, in the order the report lists them.
  static const std::pair<const char*, const char*> kFlags[] = {
      {"mmxext", " MMXex"}, {"mmx", " MMX"},       {"sse", " SSE"},           {"sse2", " SSE2"},
      {"pni", " SSE3"},     {"ssse3", " SSSE3"},   {"sse4_1", " SSE41"},      {"sse4_2", " SSE42"},
      {"sse4a", " SSE4A"},  {"sse5", " SSE5"},     {"3dnowext", " 3DNow!ex"}, {"3dnow", " 3DNow!"},
      {"lm", " 64 bits"},   {"nx", " DEP"}};
  for (const auto& [flag, text] : kFlags)
    if (flags.contains(QLatin1String(flag))) line += QLatin1String(text);
  return line;
}

// The free figure comes from MemAvailable, the kernel's estimate of what programs can still
// obtain, which includes cache it can give back. It is therefore usually larger than MemFree.
QString MemoryLine(const QString& AMemInfo) {
  return Format(QStringLiteral("Memory: %d; free %d"), {MegaBytes(ProcValue(AMemInfo, QStringLiteral("MemTotal"))),
                                                        MegaBytes(ProcValue(AMemInfo, QStringLiteral("MemAvailable")))});
}

QString DetailsText(const TExcDetailFacts& AFacts) {
  const QString stamp = QStringLiteral("Stack list, generated ") + StampOf(AFacts.Now);
  QStringList lines{Format(QStringLiteral("Main Thread ID = %d"), {AFacts.MainThreadId}),
                    Format(QStringLiteral("Exception Thread ID = %d"), {AFacts.ExcThreadId}), kRule};
  // A stack that was not recorded drops its whole section, heading included. Both stack sections
  // carry the same time stamp, taken from AFacts.Now.
  if (!AFacts.ExcStack.isEmpty()) lines << QStringLiteral("Exception Stack") << stamp << StackLines(AFacts.ExcStack);
  if (!AFacts.MainStack.isEmpty())
    lines << QStringLiteral("Call stack for main thread") << stamp << StackLines(AFacts.MainStack);
  // For these threads only the id and name are known, so each gets a single line with a notice in
  // place of a stack.
  for (const TExcThread& t : AFacts.OtherThreads)
    lines << Format(QStringLiteral("Call stack for thread %d %s "), {t.Id, UIText(STR_ED_NoThreadStack)}) + u'"' +
                 t.Name + u'"';
  if (!AFacts.Controls.isEmpty()) lines << QStringLiteral("Active controls hierarchy:") << AFacts.Controls << kRule;
  lines << SystemLine(AFacts.System) << ProcessorLine(AFacts.System.CpuInfo) << MemoryLine(AFacts.System.MemInfo)
        << Format(QStringLiteral("Display  : %dx%d pixels, %d bpp"),
                  {AFacts.System.ScreenWidth, AFacts.System.ScreenHeight, AFacts.System.ScreenDepth})
        << kRule;
  return lines.join(kCrLf);
}

TExcSysFacts SysFactsNow() {
  TExcSysFacts f;
  f.ProductName = QSysInfo::prettyProductName();
  f.ProductType = QSysInfo::productType();
  // When uname fails both kernel texts stay empty, and SystemLine then writes version 0.0 and
  // build 0.
  if (utsname u{}; uname(&u) == 0) {
    f.KernelRelease = QString::fromLocal8Bit(u.release);
    f.KernelVersion = QString::fromLocal8Bit(u.version);
  }
  f.CpuInfo = ReadTextFile(QStringLiteral("/proc/cpuinfo"));
  f.MemInfo = ReadTextFile(QStringLiteral("/proc/meminfo"));
  if (const QScreen* s = QGuiApplication::primaryScreen()) {
    f.ScreenWidth = s->geometry().width();
    f.ScreenHeight = s->geometry().height();
    f.ScreenDepth = s->depth();
  }
  return f;
}

std::vector<TExcThread> ThreadsNow(long long AExcept1, long long AExcept2) {
  std::vector<TExcThread> threads;
  const QDir tasks(QStringLiteral("/proc/self/task"));
  // Linux keeps one directory per thread here, named by its id. The names are sorted as text, so
  // 10000 comes before 9999.
  for (const QString& id : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
    const long long tid = id.toLongLong();
    // The main thread and the thread that raised the exception have their own places in the
    // report. Both ids may be the same, and then just one thread is left out.
    if (tid == AExcept1 || tid == AExcept2) continue;
    // The name in comm ends with a line break, hence the trimming. A thread that ends between the
    // listing and this read is kept with an empty name.
    threads.push_back({tid, ReadTextFile(tasks.filePath(id + QStringLiteral("/comm"))).trimmed()});
  }
  return threads;
}

QString MailBody(const QString& ABody) {
  const QByteArray bytes = ABody.toUtf8();
  // The limit counts UTF-8 bytes, not characters, so a text with many accented letters reaches it
  // sooner.
  if (bytes.size() <= kMailBodyMax) return ABody;
  const QString closing = kCrLf + UIText(STR_ED_MailCut);
  // Room for the closing note is set aside first, so that cut text and note together keep within
  // the limit. In UTF-8 a continuation byte has the top bits 10: if byte n is the second byte of a
  // two-byte letter, n moves back to its first byte, and left(n) then leaves out the whole letter.
  qsizetype n = kMailBodyMax - closing.toUtf8().size();
  // Cut before a character, never inside one.
  while (n > 0 && (static_cast<unsigned char>(bytes[n]) & 0xC0) == 0x80) --n;
  return QString::fromUtf8(bytes.left(n)) + closing;
}

}  // namespace tlExcDialog

// ---------------------------------------------------------------------------

TExceptionDialog::TExceptionDialog(QWidget* AOwner, void* P2, void* P3) : TQuorvForm(AOwner, P2, P3) {
  setObjectName(QStringLiteral("ExceptionDialog"));
  const auto newAction = [this](const char* AName, int ACaption, const std::function<void()>& AExecute) {
    auto* a = new QAction(UIText(ACaption), this);
    a->setObjectName(QString::fromLatin1(AName));
    // Qt does not support exceptions leaving a slot, so the work runs inside RunGuarded. AExecute
    // is captured by value because the parameter is gone by the time the action fires.
    connect(a, &QAction::triggered, this, [AExecute] { qvExcBoundary::RunGuarded(AExecute); });
    return a;
  };
  actOK = newAction("actOK", STR_ED_OK, [this] { done(mrOk); });
  actSendRpt = newAction("actSendRpt", STR_ED_SendMail, [this] { actSendRptExecute(); });
  actCopyRpt = newAction("actCopyRpt", STR_ED_CopyReport, [this] { actCopyRptExecute(); });
  actExit = newAction("actExit", STR_ED_ForceExit, [this] { actExitExecute(); });

  auto* icon = new QLabel(this);
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(32, 32));
  icon->setAlignment(Qt::AlignTop);
  TextMemo = new QPlainTextEdit(this);
  TextMemo->setObjectName(QStringLiteral("TextMemo"));
  TextMemo->setReadOnly(true);
  TextMemo->setFrameShape(QFrame::NoFrame);
  TextMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  TextMemo->setToolTip(UIText(STR_ED_CopyHint));
  // Lets eventFilter see the Copy key before the memo does; the memo by itself would copy just its
  // selection.
  TextMemo->installEventFilter(this);
  DetailsMemo = new QPlainTextEdit(this);
  DetailsMemo->setObjectName(QStringLiteral("DetailsMemo"));
  DetailsMemo->setReadOnly(true);
  // Without wrapping, each stack frame and ruler keeps to one line, and the fixed-width font keeps
  // columns aligned.
  DetailsMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
  DetailsMemo->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));

  const auto newButton = [this](const char* AName, QAction* AAction) {
    auto* b = new TqvButton(this);
    b->setObjectName(QString::fromLatin1(AName));
    b->SetAction(AAction);
    return b;
  };
  OkBtn = newButton("OkBtn", actOK);
  OkBtn->setDefault(true);
  SendBtn = newButton("SendBtn", actSendRpt);
  btnCopyReport = newButton("btnCopyReport", actCopyRpt);
  btnExit = newButton("btnExit", actExit);

  auto* top = new QHBoxLayout;
  top->addWidget(icon);
  top->addSpacing(15);
  top->addWidget(TextMemo, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(btnExit);
  buttons->addStretch(1);
  buttons->addWidget(btnCopyReport);
  buttons->addWidget(SendBtn);
  buttons->addWidget(OkBtn);
  auto* main = new QVBoxLayout(this);
  main->addLayout(top);
  main->addWidget(DetailsMemo, 1);
  main->addLayout(buttons);
  resize(640, 480);
}

TExceptionDialog::~TExceptionDialog() {
  // A closed dialog may be freed late, when ShowException has already cleared the mark and a newer
  // dialog may have set it. Clearing without the test would wipe out the newer one's mark.
  if (gCurrent == this) gCurrent = nullptr;
}

TExceptionDialog* TExceptionDialog::Current() { return gCurrent; }

void TExceptionDialog::FormCreate() {
  // This is the address of the struct on ShowException's stack. It is used only here; whatever the
  // later steps need is copied into members, and FExc keeps the exception object alive.
  const auto* params = static_cast<const TExcDialogParams*>(Param2());
  FExc = params->Exc;
  FHasThread = params->Thread != nullptr;
  // Without a thread record the exception is attributed to the thread running this code.
  FExcThreadId = FHasThread ? params->Thread->Id : static_cast<long long>(gettid());
  if (FHasThread) FExcThreadName = params->Thread->Name;
  // Must be read before the dialog is shown, since the dialog then takes the focus.
  // ProcBuildDetails starts the list of controls from it.
  FActiveControl = QApplication::focusWidget();
  // Set before the texts are built, so that an exception reported from here on finds a dialog
  // present and gets the plain box.
  gCurrent = this;

  const QString title = QGuiApplication::applicationDisplayName();
  setWindowTitle(Format(UIText(STR_ED_Caption), {title}));
  FSummary = tlExcDialog::SummaryText(FExc, logger().LogFileName());
  FReport = tlExcDialog::ReportHead(FExc, params->Thread, QDateTime::currentDateTime(), title,
                                    QCoreApplication::applicationFilePath());
  TextMemo->setPlainText(FSummary);
  DetailsMemo->setPlainText(FReport);
}

void TExceptionDialog::showEvent(QShowEvent* AEvent) {
  TQuorvForm::showEvent(AEvent);
  // A window can receive more than one show event, and a second round would append the details to
  // FReport again.
  if (FDetailsPosted) return;
  FDetailsPosted = true;
  // OK and Send wait until the report is complete; ProcBuildDetails enables them again.
  actSendRpt->setEnabled(false);
  actOK->setEnabled(false);
  qvExc::Presenter().Beep(MB_ICONERROR);
  qvGenMsg::DeliverMsg(static_cast<QObject*>(this), tlExcDialog::WM_BuildDetails, 0, 0, true);
}

void TExceptionDialog::ProcBuildDetails(TMessage&) {
  // Paints at once, so that the summary and report head are visible while the slower facts are
  // collected.
  repaint();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // The buttons come back however this ends: a failure here must not leave the dialog
  // without a way out but Force Exit.
  struct TRestore {
    TExceptionDialog* Dialog;
    ~TRestore() {
      Dialog->actSendRpt->setEnabled(true);
      Dialog->actOK->setEnabled(true);
      QApplication::restoreOverrideCursor();
    }
  } restore{this};

  TExcDetailFacts facts;
  // Widgets live in the main thread, so the id of the thread running this handler is the main
  // thread's.
  facts.MainThreadId = static_cast<long long>(gettid());
  facts.ExcThreadId = FExcThreadId;
  facts.Now = QDateTime::currentDateTime();
  facts.ExcStack = ExcStack(FExc);
  // This is the main thread's stack as it stands now, inside this handler. Where the exception was
  // raised is told by ExcStack.
  facts.MainStack = qvExcBoundary::CurrentStack();
  facts.OtherThreads = tlExcDialog::ThreadsNow(facts.MainThreadId, facts.ExcThreadId);
  // Walks from the focused control up through its parents and stops after the first window. An
  // edit on a panel in a form gives three lines, the innermost first; no focused control gives no
  // section.
  for (QWidget* w = FActiveControl; w; w = w->isWindow() ? nullptr : w->parentWidget())
    facts.Controls << QString::fromLatin1(w->metaObject()->className()) + QStringLiteral(" \"") + w->objectName() + u'"';
  facts.System = tlExcDialog::SysFactsNow();

  // From here on FReport holds head and details, so the memo, the log, the mail and the copy key
  // work from one text.
  FReport += kCrLf + tlExcDialog::DetailsText(facts);
  DetailsMemo->setPlainText(FReport);
  // Logged while OK is still disabled: the guard above enables it only when this method ends, so
  // the report is written before OK can close the dialog.
  logger().Log(QStringLiteral("JCL Debug Log:\r\n") + FSummary + kCrLf + FReport, TqvLogLevel::llError);
  DetailsMemo->moveCursor(QTextCursor::Start);
  OkBtn->setFocus();
}

bool TExceptionDialog::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (AWatched == TextMemo && AEvent->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(AEvent)->matches(QKeySequence::Copy)) {
    // Copies summary and report whatever is selected in the memo. Returning true ends the key's
    // handling; otherwise the memo would go on to overwrite the clipboard with its selection.
    QGuiApplication::clipboard()->setText(FSummary + kCrLf + FReport);
    return true;
  }
  return TQuorvForm::eventFilter(AWatched, AEvent);
}

void TExceptionDialog::actCopyRptExecute() {
  // The log holds this report (written when the details were built) and what led to it.
  QString text = ReadTextFile(logger().LogFileName());
  // Used when the log is empty or cannot be read, so the user still gets the report itself.
  if (text.isEmpty()) text = FSummary + kCrLf + FReport;
  QGuiApplication::clipboard()->setText(text);
}

void TExceptionDialog::actSendRptExecute() {
  const QString subject = UIText(STR_ED_MailSubject) + gAppInfo().AppNameL(true);
  // The body travels inside a mailto address, where long texts are not dependable, so MailBody
  // shortens it. The full report remains in the log and under the copy key.
  const QString body = tlExcDialog::MailBody(FSummary + kCrLf + FReport);
  IDesktopServices& d = qvDesktopSvc::Desktop();
  // A failure is logged and signalled by a beep, and the dialog stays open, so the report can
  // still be copied.
  if (!d.OpenUrl(qvDesktopSvc::MailToUrl(TAboutForm::MakerInfo().Email, subject, body))) {
    logger().Log(QStringLiteral("Send Mail: %s"), {d.LastError().Text}, TqvLogLevel::llError);
    qvExc::WarningBeep();
  }
}

void TExceptionDialog::actExitExecute() {
  // Set before the close is requested, because the main window looks at the exit code while
  // closing.
  qvSmpSglt::SetExitCode(qvSmpSglt::ecForceExit);
  // The main window closes without saving (its close sees the exit code).
  if (QPointer<QObject> main; qvGenMsg::FindMsgTarget(QStringLiteral("MainForm"), main)) {
    // Queued so that the close does not run inside this action: done(mrAbort) below is called
    // first. When there is no main window, the dialog just ends with the exit code set.
    if (auto* w = qobject_cast<QWidget*>(main.data())) QMetaObject::invokeMethod(w, &QWidget::close, Qt::QueuedConnection);
  }
  done(mrAbort);
}

void TExceptionDialog::ExceptionHandler(std::exception_ptr AExc) {
  if (!AExc) return;
  ShowException(AExc, nullptr);
}

void TExceptionDialog::ExceptionThreadHandler(std::exception_ptr AExc, const TExcThread& AThread) {
  if (!AExc) return;
  ShowException(AExc, &AThread);
}

void TExceptionDialog::ShowException(std::exception_ptr AExc, const TExcThread* AThread) {
  // The modal loop goes on handling events, so another exception can arrive while the dialog is
  // open. Returning here leaves the open dialog and its report untouched.
  if (gCurrent) {
    // At most one dialog: a second exception gets the plain box.
    qvExc::Presenter().MessageBox(qvExcBoundary::MessageOf(AExc), qvExc::DefaultCaption({}), MB_ICONERROR | MB_OK);
    return;
  }
  try {
    TExcDialogParams params{AExc, AThread};
    // Returns only when the dialog has closed, which is what allows params and AThread to be
    // passed by address.
    TQuorvForm::FormDoModal<TExceptionDialog>(nullptr, &params);
    gCurrent = nullptr;  // the closed dialog may be freed only later
  } catch (...) {
    // The dialog itself failed: the log keeps why, the plain box shows the exception.
    gCurrent = nullptr;
    // This is the last resort: if logging or the plain box fails too, the failure is dropped here
    // and does not leave the exception handler.
    try {
      // At this point current_exception is still the dialog's own failure, while AExc is the
      // exception it was meant to show; both are logged, in that order.
      logger().Exc(std::current_exception(), QStringLiteral("Exception dialog failed"), {});
      logger().Exc(AExc, QStringLiteral("Unhandled exception"), {});
      qvExc::Presenter().MessageBox(qvExcBoundary::MessageOf(AExc), qvExc::DefaultCaption({}), MB_ICONERROR | MB_OK);
    } catch (...) {
    }
  }
}
