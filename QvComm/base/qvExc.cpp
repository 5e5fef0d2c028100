/*
 * Builds the program's exceptions, raises them from checks, and shows message boxes. Checks format
 * their text only on failure and then throw; the OS error routines meet in RaiseOsErrorCode. Boxes
 * go through showBox to the installed presenter, and a result of 0 becomes an EOSError, so showing
 * a box can itself throw. EVerifyException and EBeepException present themselves only when a
 * handler calls DefaultProcess, not when thrown. The shared state is the atomic presenter pointer;
 * errno is per thread and must be read before another call changes it.
 */
#include "base/qvExc.h"

#include "base/qvLogger.h"
#include "base/qvMls.h"
#include "base/qvSysUtils.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <cxxabi.h>
#include <execinfo.h>

// ---------------------------------------------------------------------------
// Exception

namespace {
// Upper limit of recorded frames; the outermost callers of a deeper stack are cut off.
constexpr int kMaxFrames = 48;
}

// Records raw return addresses only; the costlier lookup of names waits until StackTrace is
// called. For a derived class the list still begins with the frames of its own constructors,
// unless they were inlined.
Exception::Exception(const QString& AMessage) {
  SetMessage(AMessage);
  void* frames[kMaxFrames];
  const int n = backtrace(frames, kMaxFrames);
  // Skip this constructor's own frame.
  if (n > 1) FFrames.assign(frames + 1, frames + n);
}

Exception::~Exception() = default;

// The UTF-8 copy must change together with the message, because what() returns a pointer into it.
// A pointer obtained earlier from what() is not valid after this call.
void Exception::SetMessage(const QString& AMessage) {
  FMessage = AMessage;
  FWhat = AMessage.toUtf8();
}

// Returns an empty text when no frames were recorded or the symbol table cannot be allocated.
QString Exception::StackTrace() const {
  if (FFrames.empty()) return {};
  char** symbols = backtrace_symbols(FFrames.data(), static_cast<int>(FFrames.size()));
  if (!symbols) return {};
  QStringList lines;
  for (std::size_t i = 0; i < FFrames.size(); ++i) {
    // "module(mangled+0x12) [0xaddr]": demangle the routine name where there is one.
    QString line = QString::fromLocal8Bit(symbols[i]);
    const char* open = std::strchr(symbols[i], '(');
    const char* plus = open ? std::strchr(open, '+') : nullptr;
    // A frame without a routine name, such as "module(+0x12)", has nothing between "(" and "+" and
    // keeps its raw line.
    if (open && plus && plus > open + 1) {
      const std::string mangled(open + 1, plus);
      int status = 0;
      char* demangled = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
      if (status == 0 && demangled) {
        // For example "/opt/x/app(_Z3foov+0x12) [0x5512]" becomes "app foo()"; the offset and
        // address are dropped.
        line = QFileInfo(QString::fromLocal8Bit(symbols[i], open - symbols[i])).fileName() + u' ' +
               QString::fromUtf8(demangled);
      }
      // Null when demangling failed, which free accepts.
      std::free(demangled);
    }
    lines << line;
  }
  // backtrace_symbols allocates one block for the array and its strings, so the strings must not
  // be freed one by one.
  std::free(symbols);
  return lines.join(QStringLiteral("\r\n"));
}

// Call it from inside a catch block: elsewhere current_exception is null and the new exception
// carries no inner one.
void EqvException::RaiseOuterExc(const QString& AExcMsg, const TVarRecs& Args) {
  EqvException outer(Format(AExcMsg, Args));
  outer.SetInnerException(std::current_exception());
  throw outer;
}

// The message is passed as an argument to "%s", not as the pattern, so a percent sign in it is not
// taken for a format specifier.
bool EVerifyException::DefaultProcess() const {
  qvExc::ShowWarningMsg(QStringLiteral("%s"), {Message()});
  return true;
}

bool EBeepException::DefaultProcess() const {
  qvExc::WarningBeep();
  return true;
}

// ---------------------------------------------------------------------------
// Presenter

namespace {

class TQtMsgPresenter final : public IMsgPresenter {
 public:
  // Returns 0 without a QApplication or off its thread, since widgets may be used only there. The
  // cast comes first because it also covers a null instance, which the thread test would
  // dereference.
  int MessageBox(const QString& AText, const QString& ACaption, unsigned AFlags) override {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()) ||
        QThread::currentThread() != QCoreApplication::instance()->thread())
      return 0;
    QMessageBox box(QApplication::activeWindow());
    box.setWindowTitle(ACaption);
    box.setText(AText);
    // Icon and buttons occupy separate nibbles: MB_ICONQUESTION | MB_YESNO is 0x24, which splits
    // into 0x20 here and 0x04 below.
    switch (AFlags & 0xF0) {
      case MB_ICONERROR: box.setIcon(QMessageBox::Critical); break;
      case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
      case MB_ICONWARNING: box.setIcon(QMessageBox::Warning); break;
      case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
      default: break;
    }
    switch (AFlags & 0x0F) {
      case MB_OKCANCEL: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
      case MB_YESNOCANCEL:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        break;
      case MB_YESNO: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
      default: box.setStandardButtons(QMessageBox::Ok); break;
    }
    switch (box.exec()) {
      case QMessageBox::Ok: return IDOK;
      case QMessageBox::Yes: return IDYES;
      case QMessageBox::No: return IDNO;
      // Any other result counts as cancel, which ConfirmYN treats as not confirmed because it
      // tests for IDYES.
      default: return IDCANCEL;
    }
  }
  // Ignores the sound type, so MsgBeep and WarningBeep sound the same through this presenter.
  void Beep(unsigned) override { QApplication::beep(); }
};

TQtMsgPresenter gQtPresenter;
// Null stands for gQtPresenter. The object is not owned and must outlive its time as the installed
// presenter.
std::atomic<IMsgPresenter*> gPresenter{nullptr};

// No button has the value 0, so it can signal failure; callers receive only real button results.
int showBox(const QString& AText, const QString& ACaption, unsigned AFlags) {
  const int r = qvExc::Presenter().MessageBox(AText, qvExc::DefaultCaption(ACaption), AFlags);
  if (r == 0) qvExc::RaiseOsError(QStringLiteral("The message box cannot be shown: ") + AText);
  return r;
}

}  // namespace

namespace qvExc {

IMsgPresenter& Presenter() {
  IMsgPresenter* p = gPresenter.load();
  return p ? *p : gQtPresenter;
}

// Returns the built-in presenter rather than null when none was installed, so the result can be
// used directly or passed back later to restore it.
IMsgPresenter* SetPresenter(IMsgPresenter* APresenter) {
  IMsgPresenter* old = gPresenter.exchange(APresenter);
  return old ? old : &gQtPresenter;
}

// A caption of blanks only counts as missing; any other is used untrimmed.
QString DefaultCaption(const QString& ACaption) {
  return ACaption.trimmed().isEmpty() ? qvMls::UIText(STR_ProductName) : ACaption;
}

void ShowMsg(const QString& APattern, const TVarRecs& AArgs, const QString& ACaption) {
  showBox(Format(APattern, AArgs), ACaption, MB_ICONINFORMATION | MB_OK);
}

void ShowWarningMsg(const QString& APattern, const TVarRecs& AArgs, const QString& ACaption) {
  showBox(Format(APattern, AArgs), ACaption, MB_ICONWARNING | MB_OK);
}

bool ConfirmYN(const QString& APattern, const TVarRecs& AArgs, const QString& ACaption) {
  return showBox(Format(APattern, AArgs), ACaption, MB_ICONQUESTION | MB_YESNO) == IDYES;
}

int ConfirmYNC(const QString& APattern, const TVarRecs& AArgs, const QString& ACaption) {
  return showBox(Format(APattern, AArgs), ACaption, MB_ICONQUESTION | MB_YESNOCANCEL);
}

void PromptCheckLog(const QString& ACaption, const QString& AMsg, bool AAbort) {
  // Runs parallel to flags below: entry i of one belongs to entry i of the other, so both must
  // keep the same order.
  const QString captions[3] = {qvMls::UIText(STR_OperationEnded),
                               qvMls::UIText(STR_OperationSucceeded),
                               qvMls::UIText(STR_OperationFailed)};
  static const unsigned flags[3] = {MB_ICONWARNING, MB_ICONINFORMATION, MB_ICONERROR};
  QString caption = captions[0];
  unsigned flag = flags[0];
  if (!ACaption.isEmpty()) {
    caption = ACaption;
    for (int i = 0; i < 3; ++i) {
      // The icon is chosen by comparing texts, so a caller gets the success or failure icon only
      // by passing exactly that UIText. Another caption keeps the warning icon, as does an empty
      // one.
      if (ACaption == captions[i]) {
        flag = flags[i];
        break;
      }
    }
  }
  const QString text = Format(qvMls::UIText(STR_PromptCheckLog), {AMsg});
  showBox(text, caption, flag | MB_OK);
  // Thrown after the box has closed, so the user has read the prompt before the operation ends.
  if (AAbort) throw EAbort(QStringLiteral("Operation aborted"));
}

void MsgBeep() { Presenter().Beep(0); }
void WarningBeep() { Presenter().Beep(MB_ICONWARNING); }

void Verify(bool ACondition, const QString& APattern, const TVarRecs& AArgs) {
  if (ACondition) return;
  QString text = Format(APattern, AArgs);
  // Covers a call without a pattern, which would otherwise raise an exception with no text.
  if (text.isEmpty()) text = qvMls::UIText(STR_VerifyFailed);
  throw EVerifyException(text);
}

// Shows its own box and then throws EAbort, which the exception boundary drops, so the user sees
// one message and not two.
void VerifyAbort(bool ACondition, const QString& APattern, const TVarRecs& AArgs,
                 const QString& ACaption) {
  if (ACondition) return;
  ShowWarningMsg(QStringLiteral("%s"), {Format(APattern, AArgs)}, ACaption);
  throw EAbort(QStringLiteral("Operation aborted"));
}

// The text is not meant for display: DefaultProcess of this class only beeps.
void VerifyBeep(bool ACondition) {
  if (!ACondition) throw EBeepException(QStringLiteral("VerifyBeep..."));
}

void VerifyParam(bool ACondition, const QString& ARoutineName, const QString& APattern,
                 const TVarRecs& AArgs) {
  if (ACondition) return;
  // Formats twice: the caller's pattern first, then its result as the second argument of the
  // general text.
  throw EVerifyException(Format(qvMls::UIText(STR_ParamInvalid),
                                {ARoutineName, Format(APattern, AArgs)}));
}

void VerifyEmpty(bool ACondition, const QString& AIdentName) {
  if (ACondition) return;
  throw EVerifyException(
      Format(qvMls::UIText(STR_IdentMustHaveValue), {AIdentName}));
}

void VerifyExists(bool ACondition, const QString& APattern, const TVarRecs& AArgs) {
  if (ACondition) return;
  throw EVerifyException(Format(qvMls::UIText(STR_ItemNotExist),
                                {Format(APattern, AArgs)}));
}

void VerifyFileExists(const QString& AFileName) {
  // A directory of that name fails the check too.
  if (QFileInfo(AFileName).isFile()) return;
  throw EVerifyException(
      Format(qvMls::UIText(STR_FileNotExists), {AFileName}));
}

// Call it straight after the operation being checked, as the code is taken from errno only here.
void VerifyOsError(bool ACondition, const QString& AAdditionalInfo) {
  if (!ACondition) RaiseOsError(AAdditionalInfo);
}

void AssertFailed(const QString& AMessage, std::source_location ALoc) {
  throw EAssertionFailed(QStringLiteral("%1 (%2, line %3)")
                             .arg(AMessage, QFileInfo(QString::fromUtf8(ALoc.file_name())).fileName())
                             .arg(ALoc.line()));
}

void RaiseExc(const QString& APattern, const TVarRecs& AArgs) {
  throw EqvException(Format(APattern, AArgs));
}

void RaiseUnhandled(const QString& APattern, const TVarRecs& AArgs) {
  throw EqvException(Format(qvMls::UIText(STR_UnhandledBranch),
                            {Format(APattern, AArgs)}));
}

void RaiseUnsupported(const QString& APattern, const TVarRecs& AArgs) {
  throw EqvException(Format(qvMls::UIText(STR_Unsupported),
                            {Format(APattern, AArgs)}));
}

int GetLastOsError() { return errno; }
// Setting 0 before a call lets CheckOsErrorExc tell a new error from an old one, since successful
// library calls need not clear errno.
void SetLastOsError(int ACode) { errno = ACode; }

QString OsErrorMessage(int ACode) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not be in buf.
  const char* text = strerror_r(ACode, buf, sizeof buf);
  return QString::fromLocal8Bit(text);
}

QString OsErrorInfo(const QString& AAdditionalInfo) {
  // Some callers lead with a space of their own; a path's own spaces at its end stay.
  qsizetype from = 0;
  while (from < AAdditionalInfo.size() && AAdditionalInfo.at(from).isSpace()) ++from;
  // " /a/b " gives ": /a/b ", while an empty or all-blank text gives nothing, so no colon is left
  // dangling.
  return from == AAdditionalInfo.size() ? QString() : QStringLiteral(": ") + AAdditionalInfo.mid(from);
}

void RaiseOsErrorCode(int ACode, const QString& AAdditionalInfo) {
  if (ACode == 0) throw EOSError(qvMls::UIText(STR_OSErrorUnknown), 0);
  // The system's text, then what it is about: "File name too long: /a/b".
  throw EOSError(Format(qvMls::UIText(STR_OSErrorCode), {ACode, OsErrorMessage(ACode), OsErrorInfo(AAdditionalInfo)}),
                 ACode);
}

void RaiseOsError(const QString& AAdditionalInfo) {
  RaiseOsErrorCode(GetLastOsError(), AAdditionalInfo);
}

// False never reaches the caller, because RaiseOsError throws.
bool Win32Check(bool ARetVal) {
  if (!ARetVal) RaiseOsError();
  return ARetVal;
}

// Returns quietly when errno is 0 or one of AExcepts. The code is copied first so that the test
// and the raised error use the same value.
void CheckOsErrorExc(std::initializer_list<int> AExcepts, const QString& AAdditionalInfo) {
  const int code = GetLastOsError();
  if (code == 0) return;
  for (int e : AExcepts)
    if (e == code) return;
  RaiseOsErrorCode(code, AAdditionalInfo);
}

// 0x80070005 gives code 5 and true; 0x80004005 has another facility, so the result is false and
// ACode stays untouched. Zero counts as code 0.
bool WIN32_FROM_HRESULT(std::int32_t AHResult, int& ACode) {
  const auto u = static_cast<std::uint32_t>(AHResult);
  if (u == 0 || (u & 0xFFFF0000u) == 0x80070000u) {
    ACode = static_cast<int>(u & 0xFFFFu);
    return true;
  }
  return false;
}

bool CheckHRESULT(std::int32_t AHResult, const QString& AAdditionalInfo, bool ARaise) {
  // The top bit marks failure, so as a signed number each success code is zero or positive.
  if (AHResult >= 0) return true;
  int code = 0;
  const QString errText = WIN32_FROM_HRESULT(AHResult, code) ? OsErrorMessage(code) : QString();
  const auto u = static_cast<std::uint32_t>(AHResult);
  const QString text = Format(
      QStringLiteral(
          "COM Error: ResultFacility=%d, ResultCode=%d, Error Message=%s   Additional Info:%s"),
      {static_cast<int>((u >> 16) & 0x1FFFu), static_cast<int>(u & 0xFFFFu), errText,
       AAdditionalInfo});
  if (ARaise) throw EqvException(text);
  logger().Warning(text);
  return false;
}

}  // namespace qvExc
