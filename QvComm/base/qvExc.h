// The program's exception family, its precondition checks and the simple message
// boxes. Checks and raising routines may be called on any thread; the message boxes
// belong on the main thread and go through one presenter (IMsgPresenter), so tests
// can answer them without showing anything.
#pragma once

#include "base/qvVarRecHelper.h"

#include <QString>

#include <exception>
#include <initializer_list>
#include <source_location>
#include <vector>

/// Base of every exception the program raises: a message, the exception that was
/// being handled when it was raised (its inner exception) and the call stack.
class Exception : public std::exception {
 public:
  explicit Exception(const QString& AMessage);
  Exception(const Exception&) = default;
  Exception& operator=(const Exception&) = default;
  ~Exception() override;

  const QString& Message() const { return FMessage; }
  void SetMessage(const QString& AMessage);
  /// The inner exception (the one being handled when this one was raised as its outer), or null.
  std::exception_ptr InnerException() const { return FInner; }
  void SetInnerException(std::exception_ptr AInner) { FInner = std::move(AInner); }
  /// The call stack recorded at construction, one frame a line.
  QString StackTrace() const;
  virtual QString ClassName() const { return QStringLiteral("Exception"); }
  const char* what() const noexcept override { return FWhat.constData(); }

 private:
  QString FMessage;
  QByteArray FWhat;
  std::exception_ptr FInner;
  std::vector<void*> FFrames;
};

#define QV_EXCEPTION_CLASS(Name, Parent)                                       \
  class Name : public Parent {                                                 \
   public:                                                                     \
    using Parent::Parent;                                                      \
    QString ClassName() const override { return QStringLiteral(#Name); }       \
  }

/// A text or value could not be converted (malformed GUID, date, number; bad Format).
QV_EXCEPTION_CLASS(EConvertError, Exception);
/// The silent abort: ends a user operation; the top-level handler drops it.
QV_EXCEPTION_CLASS(EAbort, Exception);

/// An OS call failed; carries the error code (errno).
class EOSError : public Exception {
 public:
  EOSError(const QString& AMessage, int ACode) : Exception(AMessage), ErrorCode(ACode) {}
  QString ClassName() const override { return QStringLiteral("EOSError"); }
  int ErrorCode;
};

/// A file could not be opened, read or written.
class EInOutError : public Exception {
 public:
  EInOutError(const QString& AMessage, int ACode) : Exception(AMessage), ErrorCode(ACode) {}
  QString ClassName() const override { return QStringLiteral("EInOutError"); }
  int ErrorCode;
};

/// A failed internal consistency check: the message ends with the source file and line
/// of the check. Such checks stay active in the shipped program.
QV_EXCEPTION_CLASS(EAssertionFailed, Exception);

/// General failures of the program's own code.
class EqvException : public Exception {
 public:
  using Exception::Exception;
  QString ClassName() const override { return QStringLiteral("EqvException"); }
  /// Whether the exception has been presented (a box or a sound); the top-level
  /// handler shows nothing more when this returns true.
  virtual bool DefaultProcess() const { return false; }
  /// Raises a new EqvException whose inner exception is the one being handled.
  [[noreturn]] static void RaiseOuterExc(const QString& AExcMsg, const TVarRecs& Args = {});
};

/// A failed Verify: shown as a warning box with its message.
class EVerifyException : public EqvException {
 public:
  using EqvException::EqvException;
  QString ClassName() const override { return QStringLiteral("EVerifyException"); }
  bool DefaultProcess() const override;
};

/// A refused user action that needs no words: only beeps.
class EBeepException : public EqvException {
 public:
  using EqvException::EqvException;
  QString ClassName() const override { return QStringLiteral("EBeepException"); }
  bool DefaultProcess() const override;
};

/// Raised inside a worker thread to stop its work when the thread is told to terminate.
class ETermExecpton : public EqvException {
 public:
  using EqvException::EqvException;
  QString ClassName() const override { return QStringLiteral("ETermExecpton"); }
};

/// Box flags, as the design names them: buttons in the low nibble, icon in the next.
enum TMsgBoxFlags : unsigned {
  MB_OK = 0x00,
  MB_OKCANCEL = 0x01,
  MB_YESNOCANCEL = 0x03,
  MB_YESNO = 0x04,
  MB_ICONERROR = 0x10,
  MB_ICONQUESTION = 0x20,
  MB_ICONWARNING = 0x30,
  MB_ICONINFORMATION = 0x40,
};
/// Button results.
enum TMsgBoxResult : int { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

/// Shows simple modal boxes and plays sounds. The program installs a QMessageBox
/// presenter; tests install a recording one.
class IMsgPresenter {
 public:
  virtual ~IMsgPresenter() = default;
  /// Shows AText under ACaption with the design's flags; returns the pressed button
  /// (TMsgBoxResult) or 0 when the box cannot be shown.
  virtual int MessageBox(const QString& AText, const QString& ACaption, unsigned AFlags) = 0;
  /// Plays a sound: 0 the default sound, MB_ICONWARNING the warning sound.
  virtual void Beep(unsigned AType) = 0;
};

namespace qvExc {

/// The presenter in use (a QMessageBox presenter unless one was installed).
IMsgPresenter& Presenter();
/// Installs APresenter (not owned; null restores the default); returns the previous one.
IMsgPresenter* SetPresenter(IMsgPresenter* APresenter);

// Message boxes.
QString DefaultCaption(const QString& ACaption);
void ShowMsg(const QString& APattern, const TVarRecs& AArgs = {}, const QString& ACaption = {});
void ShowWarningMsg(const QString& APattern, const TVarRecs& AArgs = {}, const QString& ACaption = {});
bool ConfirmYN(const QString& APattern, const TVarRecs& AArgs = {}, const QString& ACaption = {});
int ConfirmYNC(const QString& APattern, const TVarRecs& AArgs = {}, const QString& ACaption = {});
void PromptCheckLog(const QString& ACaption, const QString& AMsg, bool AAbort);
void MsgBeep();
void WarningBeep();

// Checks: each does nothing (and formats nothing) when the condition is true.
void Verify(bool ACondition, const QString& APattern = {}, const TVarRecs& AArgs = {});
void VerifyAbort(bool ACondition, const QString& APattern, const TVarRecs& AArgs = {},
                 const QString& ACaption = {});
void VerifyBeep(bool ACondition);
void VerifyParam(bool ACondition, const QString& ARoutineName, const QString& APattern,
                 const TVarRecs& AArgs = {});
void VerifyEmpty(bool ACondition, const QString& AIdentName);
void VerifyExists(bool ACondition, const QString& APattern, const TVarRecs& AArgs = {});
void VerifyFileExists(const QString& AFileName);
void VerifyOsError(bool ACondition, const QString& AAdditionalInfo = {});

// Assertions: raise EAssertionFailed with "AMessage (file, line N)" of the check.
inline void Assert(bool ACondition, const QString& AMessage,
                   std::source_location ALoc = std::source_location::current());
[[noreturn]] void AssertFailed(const QString& AMessage,
                               std::source_location ALoc = std::source_location::current());
inline void Assert(bool ACondition, const QString& AMessage, std::source_location ALoc) {
  if (!ACondition) [[unlikely]] AssertFailed(AMessage, ALoc);
}

// Raising.
[[noreturn]] void RaiseExc(const QString& APattern, const TVarRecs& AArgs = {});
[[noreturn]] void RaiseUnhandled(const QString& APattern, const TVarRecs& AArgs = {});
[[noreturn]] void RaiseUnsupported(const QString& APattern, const TVarRecs& AArgs = {});
/// RaiseUnhandled typed as returning T, for the last branch of an expression.
template <class T>
[[noreturn]] T RaiseUnhandledT(const QString& APattern, const TVarRecs& AArgs = {}) {
  RaiseUnhandled(APattern, AArgs);
}

// OS errors (errno stands in for the system's last error).
int GetLastOsError();
void SetLastOsError(int ACode);
QString OsErrorMessage(int ACode);
/// What an OS error is about, as it follows the system's text: ": " and AAdditionalInfo
/// ("File name too long: /a/b"); empty for none.
QString OsErrorInfo(const QString& AAdditionalInfo);
/// EOSError "System Error.  Code: N." with, on the next line, the system's text and
/// OsErrorInfo of AAdditionalInfo.
[[noreturn]] void RaiseOsError(const QString& AAdditionalInfo = {});
[[noreturn]] void RaiseOsErrorCode(int ACode, const QString& AAdditionalInfo = {});
bool Win32Check(bool ARetVal);
void CheckOsErrorExc(std::initializer_list<int> AExcepts, const QString& AAdditionalInfo = {});
bool WIN32_FROM_HRESULT(std::int32_t AHResult, int& ACode);
bool CheckHRESULT(std::int32_t AHResult, const QString& AAdditionalInfo, bool ARaise);

}  // namespace qvExc
