// The message bus: components talk without knowing each other's classes. A component
// registers under a target name ("MainForm", "NotebaseBM", ...); any code on any thread
// can then send or post a window message to that name, to an object or to a window, at
// once or after a delay. A generic message carries named parameters (TDynVarsEh) in
// place of plain integers.
//
// Windows are QObjects living on the main thread (a widget, or a business module's
// hidden window); a window message travels as a TWinMsgEvent and is handed to the
// receiver's message table (IMsgReceiver) by the application object. Parameters travel
// as owned objects (TMsgParam), never as integers turned into pointers: a message that is
// dropped (its target gone, the program terminating) frees them with itself.
#pragma once

#include "base/qvResGuard.h"
#include "base/qvVariant.h"
#include "system/qvThread.h"
#include "values/qvDynVars.h"

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <typeindex>

// Messages of the library.
constexpr std::uint32_t MSG_EnableMsgMngrTimer = 0x0502;
constexpr std::uint32_t MSG_PostFree = 0x810C;
constexpr std::uint32_t AM_GenNotify = 0x810F;
constexpr std::uint32_t AM_GetDocBase = 0x8105;

// The two markers of a generic message (LParam); the bus treats them alike.
constexpr qintptr GENMSG_FLAG_DONATE = 0x7531FDA9;
constexpr qintptr GENMSG_FLAG_KEEP = 0x7531FDB9;

/// One message argument: a plain integer, or an object owned by the message (shared
/// with whoever else holds it; freed with the last holder).
class TMsgParam {
 public:
  TMsgParam() = default;
  TMsgParam(qintptr AValue) : FValue(AValue) {}  // NOLINT: plain integers are common
  template <class T>
  static TMsgParam Owned(std::shared_ptr<T> AObject) {
    TMsgParam p;
    p.FType = std::type_index(typeid(T));
    p.FObject = std::move(AObject);
    return p;
  }
  template <class T>
  static TMsgParam Owned(std::unique_ptr<T> AObject) {
    return Owned(std::shared_ptr<T>(std::move(AObject)));
  }
  qintptr Value() const { return FValue; }
  bool HasObject() const { return FObject != nullptr; }
  /// The object when it is a T, else null.
  template <class T>
  T* As() const {
    return FObject && FType == std::type_index(typeid(T)) ? static_cast<T*>(FObject.get()) : nullptr;
  }
  template <class T>
  std::shared_ptr<T> Shared() const {
    return As<T>() ? std::static_pointer_cast<T>(FObject) : nullptr;
  }
  /// Drops the object (frees it unless someone else holds it).
  void Release() { FObject.reset(); }

 private:
  qintptr FValue = 0;
  std::type_index FType = std::type_index(typeid(void));
  std::shared_ptr<void> FObject;
};

/// A window message.
struct TMessage {
  std::uint32_t Msg = 0;
  TMsgParam WParam;
  TMsgParam LParam;
  qintptr Result = 0;
};

/// Receives window messages through the table of message handlers of its class.
/// Classes declare their table with QV_BEGIN_MSG_MAP / QV_MSG / QV_END_MSG_MAP.
class IMsgReceiver {
 public:
  virtual ~IMsgReceiver() = default;
  /// Hands AMsg to the handler of its id in the class's table; false when none has it.
  virtual bool DispatchMsg(TMessage&) { return false; }
  /// What happens to a message without a handler (nothing, result 0, in the base).
  virtual void DefaultHandler(TMessage&) {}
  /// The receiver's window procedure: the table, else the default handler.
  virtual void WndProc(TMessage& AMsg) {
    if (!DispatchMsg(AMsg)) DefaultHandler(AMsg);
  }
};

// One message table per class: each class lists only its own handlers and passes the
// rest to its parent's table.
#define QV_BEGIN_MSG_MAP(Parent)                  \
  bool DispatchMsg(TMessage& AMsg) override {     \
    using QvMsgMapParent = Parent;                \
    switch (AMsg.Msg) {
#define QV_MSG(Id, Handler) \
  case (Id):                \
    Handler(AMsg);          \
    return true;
#define QV_END_MSG_MAP()                        \
  default:                                      \
    return QvMsgMapParent::DispatchMsg(AMsg);   \
    }                                           \
  }

/// A window: a QObject on the main thread that receives window messages. Widgets of the
/// program and the hidden windows of business modules are windows.
struct THandle {
  QPointer<QObject> Wnd;
  explicit operator bool() const { return !Wnd.isNull(); }
};

/// The event that carries a window message to a window.
/// A posted message is held while a long work runs (TqvLongWork) and posted again at its
/// end; a sent one is part of the work that sends it and runs at once.
class TWinMsgEvent final : public QEvent {
 public:
  explicit TWinMsgEvent(TMessage AMsg, bool APosted = false)
      : QEvent(EventType()), Msg(std::move(AMsg)), Posted(APosted) {}
  static QEvent::Type EventType();
  TMessage Msg;
  const bool Posted;
};

namespace qvGenMsg {

/// Hands a TWinMsgEvent to its receiver's window procedure; false for any other event.
/// The application object calls it for every event it delivers.
bool HandleWinMsgEvent(QObject* AReceiver, QEvent* AEvent);

// The target registry (names compared without regard to case).
// Any thread may look up: the target comes back as a watch (copied under the
// registry's monitor), which a worker hands on without dereferencing it; the object
// itself is touched only on the main thread.
void RegMsgTarget(const QString& ATargetName, QObject* ATargetObject);
void UnregMsgTarget(const QString& ATargetName);
QPointer<QObject> GetMsgTarget(const QString& ATargetName);
bool FindMsgTarget(const QString& ATargetName, QPointer<QObject>& ATargetObject);

/// Posts (ADoPost) or sends the message to a window. Send: the window's result;
/// post: 1 when the post was accepted, else 0.
qintptr DeliverMsg(const THandle& ATargetHandle, std::uint32_t AMsgId, TMsgParam AWParam,
                   TMsgParam ALParam, bool ADoPost);
/// Delivers to an object: a widget or a business module gets a window message; the
/// application object's goes to the main window; any other object has the message
/// dispatched on the main thread at once (also when posting was asked).
qintptr DeliverMsg(QObject* ATargetObject, std::uint32_t AMsgId, TMsgParam AWParam, TMsgParam ALParam,
                   bool ADoPost);
/// The same to a watched object (as the registry hands it out): one gone by the time
/// the main thread looks at it gets nothing, and the parameters are freed.
qintptr DeliverMsg(const QPointer<QObject>& ATargetObject, std::uint32_t AMsgId, TMsgParam AWParam,
                   TMsgParam ALParam, bool ADoPost);
/// To a registered name: at once when ADelayMSec <= 0 (an unregistered name raises),
/// otherwise queued for delivery after the delay (returns 1 whether or not the name is
/// registered now).
qintptr DeliverMsg(const QString& ATargetName, std::uint32_t AMsgId, TMsgParam AWParam, TMsgParam ALParam,
                   bool ADoPost, int ADelayMSec = 0);
/// Delivers at once when the name is registered; returns whether it was.
bool TryDeliverMsg(const QString& ATargetName, std::uint32_t AMsgId, TMsgParam AWParam, TMsgParam ALParam,
                   bool ADoPost);
/// Asks the target (the main window) to free AObject later: for objects that cannot
/// free themselves while their own code runs. The object is never deleted at once:
/// the handler (ProcMSG_PostFree) and a failed or dropped delivery (an unregistered
/// name, a gone target, the program terminating) all hand it to deleteLater(). An
/// object with a Qt parent is refused by an assertion (its parent frees it) and left
/// to its parent.
void PostFree(const QString& ATargetName, std::unique_ptr<QObject> AObject, int ADelayMSec = 0);
/// The handler side of MSG_PostFree: lets the object go (deleteLater()).
void ProcMSG_PostFree(TMessage& AMsg);
/// Posts AM_GenNotify with the notification code and parameter.
void PostGenNotify(const THandle& ATargetHandle, quintptr ANotifyCode, qintptr AParam);
/// A message is generic when its id lies in 0x0500..0x7FFF or 0x8100..0xAFFF, its
/// LParam is one of the markers and its WParam is a container with at least one
/// parameter.
bool IsGenMsg(std::uint32_t AMsgId, const TMsgParam& AWParam, const TMsgParam& ALParam);
inline bool IsGenMsg(const TMessage& AMsg) { return IsGenMsg(AMsg.Msg, AMsg.WParam, AMsg.LParam); }
/// With false: frees the delayed-message manager (and the parameters it still holds),
/// then the registry. With true: nothing (everything is created on first use).
void InitMsgMngr(bool ToInit);

}  // namespace qvGenMsg

/// The parameter of MSG_PostFree: the object, handed to deleteLater() when the box is
/// freed or Free is called, whichever comes first.
class TPostFreeBox {
 public:
  explicit TPostFreeBox(QObject* AObject);
  ~TPostFreeBox();
  TPostFreeBox(const TPostFreeBox&) = delete;
  TPostFreeBox& operator=(const TPostFreeBox&) = delete;
  QObject* Object() const { return FObject.data(); }
  void Free();

 private:
  QPointer<QObject> FObject;
};

/// The delayed messages: a queue counted down by a 50 ms timer on the main thread,
/// delivering at most the first due message per tick, in queue order.
class TDelayedMsgMngr : public QObject, public TqvLockable {
  Q_OBJECT
 public:
  static constexpr int kInterval = 50;
  ~TDelayedMsgMngr() override;
  /// The manager, or null before the first delayed message.
  static TDelayedMsgMngr* Instance();
  /// Main thread only: remembers the window that switches the timer on (the utility
  /// module's) and switches the timer on when messages wait.
  static void EnableTimer(const THandle& AHandle);
  /// One timer tick (the timer calls it; tests call it directly). A message whose
  /// target is gone or being destroyed (qvTypes::IsMarkedDestroying) is dropped.
  void Tick();
  /// Main thread only.
  bool TimerActive() const;
  int Count();

 private:
  struct TDelayedMsgRec {
    std::uint32_t MsgId;
    TMsgParam WParam;
    TMsgParam LParam;
    int DelayMSecond;
    QString TargetName;
  };
  TDelayedMsgMngr();
  /// Posts MSG_EnableMsgMngrTimer to the timer window when the timer is off; from a
  /// worker it asks the main thread to do so, since both belong there.
  void RequestTimer();
  static void _EnlistMsg(std::uint32_t AMsgId, TMsgParam AWParam, TMsgParam ALParam,
                         const QString& ATargetName, int ADelayMSec);
  friend qintptr qvGenMsg::DeliverMsg(const QString&, std::uint32_t, TMsgParam, TMsgParam, bool, int);
  friend void qvGenMsg::InitMsgMngr(bool);

  class QTimer* FTimer1;
  std::vector<TDelayedMsgRec> FMsgList;
};

/// A generic message: an id, named parameters and the marker. The parameters are
/// shared: whoever holds the last reference (the handler's guard, the sender after a
/// send, the queue of a dropped message) frees them.
struct TGenMessage {
  std::uint32_t MsgId = 0;
  std::shared_ptr<TDynVarsEh> Params;
  qintptr GenMsgFlag = 0;
  qintptr Result = 0;

  /// Sets the id, a new container with the name/value pairs in order (an object value
  /// becomes an owned object of the container) and the marker.
  void Init(std::uint32_t AMsgId, const QStringList& AParamNames, const TVarRecs& AParamValues,
            qintptr AGenMsgFlag);
  /// The generic message a handler received.
  static TGenMessage From(const TMessage& AMsg);
  void Assign(const TGenMessage& ASrcGenMsg);
  void Uninit();
  /// Registers the parameters in AGuard, so they are freed when the handler's scope ends.
  void GuardBy(TqvGuard& AGuard) const;
  std::shared_ptr<TDynVarsEh> DetachParams();
  /// The message must be generic and hold at least one parameter.
  void Validate() const;
  bool IsGeneric() const;

  TVariant GetParam(const QString& AParamName) const;
  bool PVB(const QString& AParamName) const { return GetParam(AParamName).AsBoolean(); }
  TDateTime PVD(const QString& AParamName) const { return GetParam(AParamName).AsDateTime(); }
  double PVF(const QString& AParamName) const { return GetParam(AParamName).AsDouble(); }
  std::int64_t PVI(const QString& AParamName) const { return GetParam(AParamName).AsInt64(); }
  QString PVS(const QString& AParamName) const { return GetParam(AParamName).AsString(); }
  TGuid PVGuid(const QString& AParamName) const;
  TVariant PVV(const QString& AParamName) const { return GetParam(AParamName); }
  /// Writes a value back for the sender (a sent message whose sender keeps the parameters).
  void SetParam(const QString& AParamName, const TVariant& AValue) const;

  qintptr DeliverGenMsg(const THandle& ATargetHandle, bool ADoPost) const;
  qintptr DeliverGenMsg(QObject* ATargetObject, bool ADoPost) const;
  qintptr DeliverGenMsg(const QPointer<QObject>& ATargetObject, bool ADoPost) const;
  qintptr DeliverGenMsg(const QString& ATargetName, bool ADoPost, int ADelayMSec = 0) const;

  static qintptr DonateGenMsg(const THandle& ATargetHandle, std::uint32_t AMsgId, const QStringList& AParamNames,
                              const TVarRecs& AParamValues, bool ADoPost);
  static qintptr DonateGenMsg(QObject* ATargetObject, std::uint32_t AMsgId, const QStringList& AParamNames,
                              const TVarRecs& AParamValues, bool ADoPost);
  static qintptr DonateGenMsg(const QString& ATargetName, std::uint32_t AMsgId, const QStringList& AParamNames,
                              const TVarRecs& AParamValues, bool ADoPost, int ADelayMSec = 0);

 private:
  TMsgParam WParam() const { return TMsgParam::Owned(Params); }
};
