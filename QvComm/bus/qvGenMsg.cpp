/*
 * Carries messages to windows, modules and other objects, addressed by handle, by object or by
 * registered name. A message is either sent, with the handler's result returned, or posted as a
 * TWinMsgEvent that HandleWinMsgEvent unpacks on the main thread. Delayed messages wait in
 * TDelayedMsgMngr, which looks the target name up only when the delay has run out. TGenMessage
 * wraps the same traffic with a shared set of named parameters. The registry and the delayed list
 * are created on first need, each guarded by its own monitor, and freed by InitMsgMngr(false).
 */
#include "bus/qvGenMsg.h"

#include "base/qvExc.h"
#include "base/qvExcBoundary.h"
#include "base/qvLogger.h"
#include "base/qvTypes.h"
#include "bus/qvModule.h"
#include "bus/tlShellIntf.h"
#include "system/qvLongWork.h"
#include "system/qvSmpSglt.h"
#include "values/qvVarHelper.h"

#include <QCoreApplication>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <optional>

namespace {

// The registry: the names as registered, each with a watched reference to its target.
// The references are handed out as copies of the watch, taken under the registry's
// monitor: a worker never builds a watch from a bare address that the main thread may
// be destroying.
class TMsgTargets : public TqvLockable {
 public:
  struct TTarget {
    QString Name;
    QPointer<QObject> Object;
  };
  std::vector<TTarget> Items;
  // Names match without regard to case. Call this, and use the iterator it returns, only while
  // holding the monitor: another thread's push_back or erase would invalidate it.
  auto Find(const QString& AName) {
    return std::find_if(Items.begin(), Items.end(), [&](const TTarget& t) {
      return QString::compare(t.Name, AName, Qt::CaseInsensitive) == 0;
    });
  }
};

std::mutex gRegistryCreateLock;
std::atomic<TMsgTargets*> gMsgTargets{nullptr};
std::atomic<TDelayedMsgMngr*> gDelayedMsgMngr{nullptr};
QPointer<QObject> gMsgTimerWnd;  // main thread only

// The pointer is tested again under the lock because two threads may both have found it null;
// without that the second would replace a registry already holding names. Lookups read gMsgTargets
// directly, so they do not create one.
TMsgTargets& registry() {
  TMsgTargets* r = gMsgTargets.load();
  if (r) return *r;
  std::lock_guard lock(gRegistryCreateLock);
  r = gMsgTargets.load();
  if (!r) {
    r = new TMsgTargets;
    gMsgTargets.store(r);
  }
  return *r;
}

bool inIdRange(std::uint32_t AMsgId) {
  return (AMsgId >= 0x0500 && AMsgId <= 0x7FFF) || (AMsgId >= 0x8100 && AMsgId <= 0xAFFF);
}

// Runs AProc on the main thread (at once when already there).
template <class F>
auto onMainThread(F&& AProc) {
  using R = decltype(AProc());
  // The result travels through a local captured by reference, so a worker must stay here until
  // AProc has run, and AProc has to return a default-constructible, non-void type.
  if (qvThread::IsMainThread()) return AProc();
  R result{};
  qvThread::SafeSynchronize([&] { result = AProc(); });
  return result;
}

}  // namespace

QEvent::Type TWinMsgEvent::EventType() {
  static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

namespace qvGenMsg {

namespace {
// The application object offers every event to the bus first; linking the bus in is
// what installs it.
[[maybe_unused]] const bool gWinMsgHookSet = (qvExcBoundary::SetWinMsgHook(&HandleWinMsgEvent), true);
}  // namespace

bool HandleWinMsgEvent(QObject* AReceiver, QEvent* AEvent) {
  if (AEvent->type() != TWinMsgEvent::EventType()) return false;
  auto* ev = static_cast<TWinMsgEvent*>(AEvent);
  // Only posted messages are put off; a sent one has its caller waiting for the result, so it is
  // handled even during long work.
  if (ev->Posted && TqvLongWork::Active()) {
    // Whatever the handler writes would join the running work: it is delivered after it.
    TqvLongWork::AtEnd(
        [wnd = QPointer<QObject>(AReceiver), msg = std::make_shared<TMessage>(std::move(ev->Msg))] {
          // Posting afresh brings the message through this function again, so it is put off once
          // more if other work is active by then.
          if (wnd) QCoreApplication::postEvent(wnd.data(), new TWinMsgEvent(std::move(*msg), true));
        });
    return true;
  }
  if (auto* r = dynamic_cast<IMsgReceiver*>(AReceiver)) r->WndProc(ev->Msg);
  return true;
}

// A name held by a live object is refused, even when the same object registers again; unregister
// it first. The check and the insertion share one hold of the monitor, so two threads cannot both
// take a free name.
void RegMsgTarget(const QString& ATargetName, QObject* ATargetObject) {
  qvExc::Assert(!ATargetName.isEmpty(), QStringLiteral("ATargetName is empty"));
  qvExc::Assert(ATargetObject != nullptr, QStringLiteral("ATargetObject is nil"));
  TMsgTargets& r = registry();
  qvThread::HoldAndExec(r, [&] {
    // A target destroyed without unregistering leaves a dead entry: it no longer blocks the name.
    const auto it = r.Find(ATargetName);
    qvExc::Verify(it == r.Items.end() || it->Object.isNull(), QStringLiteral("%s: this target is already registered"),
                  {ATargetName});
    if (it != r.Items.end())
      *it = {ATargetName, ATargetObject};
    else
      r.Items.push_back({ATargetName, ATargetObject});
  });
}

void UnregMsgTarget(const QString& ATargetName) {
  TMsgTargets* r = gMsgTargets.load();
  if (!r) return;
  qvThread::HoldAndExec(*r, [&] {
    const auto it = r->Find(ATargetName);
    if (it != r->Items.end()) r->Items.erase(it);
  });
}

// The out parameter is cleared first, so a miss leaves no earlier target in it. An entry whose
// object has been destroyed counts as a miss. The object may still go after the monitor is
// released, which is why callers get the watch and not a bare pointer.
bool FindMsgTarget(const QString& ATargetName, QPointer<QObject>& ATargetObject) {
  ATargetObject.clear();
  TMsgTargets* r = gMsgTargets.load();
  if (!r) return false;
  qvThread::HoldAndExec(*r, [&] {
    const auto it = r->Find(ATargetName);
    if (it != r->Items.end()) ATargetObject = it->Object;
  });
  return !ATargetObject.isNull();
}

QPointer<QObject> GetMsgTarget(const QString& ATargetName) {
  QPointer<QObject> target;
  qvExc::VerifyExists(FindMsgTarget(ATargetName, target), QStringLiteral("%s"), {ATargetName});
  return target;
}

namespace {
// Delivers to a window that was alive when it was chosen; one destroyed since gets
// nothing (0), as a window destroyed before a posted message runs.
qintptr deliverToWindow(const THandle& AWindow, TMessage AMsg, bool ADoPost) {
  if (ADoPost) {
    // The event owns the parameters: a window destroyed before it runs frees them.
    // The window is read only on the main thread, where it is destroyed: a worker's
    // post goes through the application object, which outlives every window.
    if (qvThread::IsMainThread()) {
      QObject* wnd = AWindow.Wnd.data();
      if (!wnd) return 0;
      QCoreApplication::postEvent(wnd, new TWinMsgEvent(std::move(AMsg), true));
      return 1;
    }
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return 0;
    QMetaObject::invokeMethod(
        app,
        [wnd = AWindow.Wnd, m = std::move(AMsg)]() mutable {
          if (wnd) QCoreApplication::postEvent(wnd.data(), new TWinMsgEvent(std::move(m), true));
        },
        Qt::QueuedConnection);
    // From a worker, 1 means only that the post was handed over; if the window is gone when the
    // lambda runs, the message is dropped.
    return 1;
  }
  return onMainThread([&]() -> qintptr {
    QObject* wnd = AWindow.Wnd.data();
    if (!wnd) return 0;
    TWinMsgEvent ev(std::move(AMsg));
    QCoreApplication::sendEvent(wnd, &ev);
    return ev.Msg.Result;
  });
}
}  // namespace

qintptr DeliverMsg(const THandle& ATargetHandle, std::uint32_t AMsgId, TMsgParam AWParam, TMsgParam ALParam,
                   bool ADoPost) {
  qvExc::Assert(static_cast<bool>(ATargetHandle), QStringLiteral("ATargetHandle is zero"));
  return deliverToWindow(ATargetHandle, TMessage{AMsgId, std::move(AWParam), std::move(ALParam), 0}, ADoPost);
}

// The watch is built here from a bare address, so the object must be alive when this is called. A
// worker that cannot be sure of that should pass the QPointer it got from FindMsgTarget or
// GetMsgTarget.
qintptr DeliverMsg(QObject* ATargetObject, std::uint32_t AMsgId, TMsgParam AWParam, TMsgParam ALParam,
                   bool ADoPost) {
  qvExc::Assert(ATargetObject != nullptr, QStringLiteral("ATargetObject is nil"));
  return DeliverMsg(QPointer<QObject>(ATargetObject), AMsgId, std::move(AWParam), std::move(ALParam), ADoPost);
}

// Widgets get the message themselves, modules through their Handle, and the application object
// stands for the main window. Anything else has no window and is called directly through
// IMsgReceiver.
qintptr DeliverMsg(const QPointer<QObject>& ATargetObject, std::uint32_t AMsgId, TMsgParam AWParam,
                   TMsgParam ALParam, bool ADoPost) {
  const QPointer<QObject>& target = ATargetObject;
  // Windows are looked up on the main thread, where they are created.
  // Whether the target has a window is settled there too: a worker must not take a
  // window the main thread destroyed since for a zero handle.
  std::optional<THandle> handle = onMainThread([&]() -> std::optional<THandle> {
    // A dead target also ends up without a handle; the direct path below then finds no receiver
    // and returns 0.
    if (!target) return std::nullopt;
    if (auto* w = qobject_cast<QWidget*>(target.data())) return THandle{w};
    if (auto* m = qobject_cast<TQuorvModule*>(target.data())) return m->Handle();
    if (target.data() == QCoreApplication::instance()) {
      IZorvikForm* main = tlShellIntf::MainForm();
      THandle h{main ? main->Window() : nullptr};
      qvExc::Assert(static_cast<bool>(h), QStringLiteral("AHandle is zero"));
      return h;
    }
    return std::nullopt;
  });
  if (handle)
    return deliverToWindow(*handle, TMessage{AMsgId, std::move(AWParam), std::move(ALParam), 0}, ADoPost);
  // Any other object: dispatched on the main thread at once, also when posting was asked.
  TMessage msg{AMsgId, std::move(AWParam), std::move(ALParam), 0};
  return onMainThread([&]() -> qintptr {
    if (auto* r = dynamic_cast<IMsgReceiver*>(target.data())) r->WndProc(msg);
    return msg.Result;
  });
}

// Without a delay an unknown name raises. With a positive delay the name is not checked now but
// when the message falls due, so the target may be registered in the meantime, and a missing one
// drops the message without an error. Such a message is posted whatever ADoPost says, and the
// result 1 does not promise delivery.
qintptr DeliverMsg(const QString& ATargetName, std::uint32_t AMsgId, TMsgParam AWParam, TMsgParam ALParam,
                   bool ADoPost, int ADelayMSec) {
  if (ADelayMSec <= 0)
    return DeliverMsg(GetMsgTarget(ATargetName), AMsgId, std::move(AWParam), std::move(ALParam), ADoPost);
  TDelayedMsgMngr::_EnlistMsg(AMsgId, std::move(AWParam), std::move(ALParam), ATargetName, ADelayMSec);
  return 1;
}

// True says that the name was found, not that a handler took the message; the handler's result is
// discarded.
bool TryDeliverMsg(const QString& ATargetName, std::uint32_t AMsgId, TMsgParam AWParam, TMsgParam ALParam,
                   bool ADoPost) {
  QPointer<QObject> target;
  if (!FindMsgTarget(ATargetName, target)) return false;
  DeliverMsg(target, AMsgId, std::move(AWParam), std::move(ALParam), ADoPost);
  return true;
}

void PostFree(const QString& ATargetName, std::unique_ptr<QObject> AObject, int ADelayMSec) {
  if (!AObject) return;
  if (AObject->parent() != nullptr) {
    // Its parent frees it; a second owner would free it twice.
    (void)AObject.release();
    qvExc::Assert(false, QStringLiteral("PostFree: the object has a parent"));
  }
  // Ownership passes to the box, whose destructor also calls Free: the object still goes when the
  // message is dropped before a handler sees it.
  auto box = std::make_shared<TPostFreeBox>(AObject.release());
  DeliverMsg(ATargetName, MSG_PostFree, TMsgParam::Owned(std::move(box)), 0, true, ADelayMSec);
}

void ProcMSG_PostFree(TMessage& AMsg) {
  if (TPostFreeBox* box = AMsg.WParam.As<TPostFreeBox>()) box->Free();
}

void PostGenNotify(const THandle& ATargetHandle, quintptr ANotifyCode, qintptr AParam) {
  DeliverMsg(ATargetHandle, AM_GenNotify, static_cast<qintptr>(ANotifyCode), AParam, true);
}

// A message is generic when its id is in range, ALParam is a plain value equal to one of the two
// flags, and AWParam holds at least one named parameter. An empty parameter set therefore fails
// Validate and GuardBy.
bool IsGenMsg(std::uint32_t AMsgId, const TMsgParam& AWParam, const TMsgParam& ALParam) {
  if (!inIdRange(AMsgId)) return false;
  if (ALParam.HasObject() || (ALParam.Value() != GENMSG_FLAG_DONATE && ALParam.Value() != GENMSG_FLAG_KEEP))
    return false;
  const TDynVarsEh* params = AWParam.As<TDynVarsEh>();
  return params && params->Count() > 0;
}

// InitMsgMngr(true) has nothing to do, as both objects are created on first use. The pointers
// become null before the deletion, so a second call deletes nothing and later lookups find no
// registry. Separate try blocks let the registry go even if freeing the delayed messages fails.
void InitMsgMngr(bool ToInit) {
  if (ToInit) return;
  try {
    delete gDelayedMsgMngr.exchange(nullptr);
  } catch (...) {
    logger().Exc(std::current_exception(), QStringLiteral("InitMsgMngr: delayed messages"), {});
  }
  try {
    delete gMsgTargets.exchange(nullptr);
  } catch (...) {
    logger().Exc(std::current_exception(), QStringLiteral("InitMsgMngr: targets"), {});
  }
}

}  // namespace qvGenMsg

// ---------------------------------------------------------------------------
// TPostFreeBox

TPostFreeBox::TPostFreeBox(QObject* AObject) : FObject(AObject) {}

TPostFreeBox::~TPostFreeBox() { Free(); }

void TPostFreeBox::Free() {
  // Never deleted at once: the code that asked may still be running in the object.
  if (QObject* o = FObject.data()) o->deleteLater();
  FObject.clear();
}

// ---------------------------------------------------------------------------
// TDelayedMsgMngr

TDelayedMsgMngr::TDelayedMsgMngr() : FTimer1(new QTimer(this)) {
  FTimer1->setInterval(kInterval);
  connect(FTimer1, &QTimer::timeout, this, [this] { qvExcBoundary::RunGuarded([this] { Tick(); }); });
}

TDelayedMsgMngr::~TDelayedMsgMngr() {
  // Dropping the records frees their parameters; a failing destructor of a parameter is
  // logged and the others still go.
  for (TDelayedMsgRec& r : FMsgList) {
    try {
      r.WParam.Release();
      r.LParam.Release();
    } catch (...) {
      logger().Exc(std::current_exception(), QStringLiteral("free Gen Msg error, MsgId=%d"),
                   {static_cast<int>(r.MsgId)});
    }
  }
}

TDelayedMsgMngr* TDelayedMsgMngr::Instance() {
  return gDelayedMsgMngr.load();
}

// Records the window that RequestTimer will write to, even when no manager exists yet. While the
// timer is off, queued messages keep their full delay, because only Tick counts it down.
void TDelayedMsgMngr::EnableTimer(const THandle& AHandle) {
  qvExc::Verify(qvThread::IsMainThread(), QStringLiteral("Must be called in MAIN thread"));
  gMsgTimerWnd = AHandle.Wnd;
  TDelayedMsgMngr* m = gDelayedMsgMngr.load();
  if (m && !m->FTimer1->isActive()) m->FTimer1->start();
}

void TDelayedMsgMngr::RequestTimer() {
  // The timer and the window that switches it on belong to the main thread: a worker
  // that queued a message asks from there.
  if (!qvThread::IsMainThread()) {
    QMetaObject::invokeMethod(this, [this] { RequestTimer(); }, Qt::QueuedConnection);
    return;
  }
  // The timer is not started here but asked for with a posted message to the window. While long
  // work runs, HandleWinMsgEvent puts that message off, and with it the start of the countdown.
  if (!FTimer1->isActive() && gMsgTimerWnd)
    qvGenMsg::DeliverMsg(THandle{gMsgTimerWnd}, MSG_EnableMsgMngrTimer, 0, 0, true);
}

bool TDelayedMsgMngr::TimerActive() const {
  return FTimer1->isActive();
}

int TDelayedMsgMngr::Count() {
  int n = 0;
  qvThread::HoldAndExec(*this, [&] { n = static_cast<int>(FMsgList.size()); });
  return n;
}

void TDelayedMsgMngr::_EnlistMsg(std::uint32_t AMsgId, TMsgParam AWParam, TMsgParam ALParam,
                                 const QString& ATargetName, int ADelayMSec) {
  // Once the program is terminating nothing is queued; the parameters go with the call.
  if (qvSmpSglt::gQuorvExitCode.load() != 0) return;
  TDelayedMsgMngr* m = gDelayedMsgMngr.load();
  if (!m) {
    // The manager owns a QTimer and must be created on the main thread for its timeouts to run
    // there. The inner test matters when two threads both saw null: the second finds the manager
    // the first one made.
    qvThread::SafeSynchronize([] {
      if (!gDelayedMsgMngr.load()) gDelayedMsgMngr.store(new TDelayedMsgMngr);
    });
    m = gDelayedMsgMngr.load();
  }
  qvThread::HoldAndExec(*m, [&] {
    m->FMsgList.push_back({AMsgId, std::move(AWParam), std::move(ALParam), ADelayMSec, ATargetName});
  });
  m->RequestTimer();
}

// Each tick takes kInterval off every record and lets at most one go: the first in the list that
// is due, not the one longest overdue. If kInterval were 100, a delay of 250 would count 150, 50,
// -50 and fall due on the third tick; a second record due then waits for the next tick.
void TDelayedMsgMngr::Tick() {
  if (qvSmpSglt::gQuorvExitCode.load() != 0) return;
  std::optional<TDelayedMsgRec> due;
  bool remain = false;
  qvThread::HoldAndExec(*this, [&] {
    auto first = FMsgList.end();
    for (auto it = FMsgList.begin(); it != FMsgList.end(); ++it) {
      it->DelayMSecond -= kInterval;
      if (first == FMsgList.end() && it->DelayMSecond <= 0) first = it;
    }
    if (first != FMsgList.end()) {
      // The record leaves the list before delivery, so the target lookup takes the registry's
      // monitor without this one being held.
      due = std::move(*first);
      FMsgList.erase(first);
    }
    remain = !FMsgList.empty();
  });
  if (due) {
    QPointer<QObject> target;
    // A target that is gone, or being destroyed, drops the message; its parameters go
    // with the record.
    if (qvGenMsg::FindMsgTarget(due->TargetName, target) && !qvTypes::IsMarkedDestroying(target.data()))
      qvGenMsg::DeliverMsg(target, due->MsgId, std::move(due->WParam), std::move(due->LParam), true);
  }
  if (remain && !FTimer1->isActive()) FTimer1->start();
  // The value of remain was read under the monitor and may be out of date by now. A worker that
  // added a record since then queues a RequestTimer, which runs after this stop and asks for the
  // timer again.
  if (!remain) FTimer1->stop();
}

// ---------------------------------------------------------------------------
// TGenMessage

void TGenMessage::Init(std::uint32_t AMsgId, const QStringList& AParamNames, const TVarRecs& AParamValues,
                       qintptr AGenMsgFlag) {
  // Both checks come before an object is adopted, so a call that fails here leaves ownership with
  // the caller.
  qvExc::Verify(AParamNames.size() == static_cast<qsizetype>(AParamValues.size()),
                QStringLiteral("The number of parameter names does not match the number of values"));
  qvExc::Assert(AGenMsgFlag == GENMSG_FLAG_DONATE || AGenMsgFlag == GENMSG_FLAG_KEEP,
                QStringLiteral("Invalid AGenMsgFlag: ") + QString::number(AGenMsgFlag));
  MsgId = AMsgId;
  Params = std::make_shared<TDynVarsEh>();
  for (qsizetype i = 0; i < AParamNames.size(); ++i) {
    const TVarRec& v = AParamValues[static_cast<std::size_t>(i)];
    // A non-null object becomes the property of the parameters, under either flag, so the caller
    // must not free it.
    if (v.VType == TVarRec::vtObject && v.VObject)
      Params->SetOwnedObject(AParamNames[i], std::unique_ptr<QObject>(v.VObject));
    else
      Params->SetValue(AParamNames[i], TVH::FrVarRec(v));
  }
  GenMsgFlag = AGenMsgFlag;
  Result = 0;
}

// Shares the parameter set with the message instead of copying it, so what a handler writes with
// SetParam can be read by a sender that still holds the set.
TGenMessage TGenMessage::From(const TMessage& AMsg) {
  TGenMessage m;
  m.MsgId = AMsg.Msg;
  m.Params = AMsg.WParam.Shared<TDynVarsEh>();
  m.GenMsgFlag = AMsg.LParam.Value();
  m.Result = AMsg.Result;
  return m;
}

// Writes into the set this message already has, so messages sharing that set see the change too; a
// new set is made only when there is none. A source without Params leaves the set as it was.
void TGenMessage::Assign(const TGenMessage& ASrcGenMsg) {
  MsgId = ASrcGenMsg.MsgId;
  GenMsgFlag = ASrcGenMsg.GenMsgFlag;
  Result = ASrcGenMsg.Result;
  if (!Params) Params = std::make_shared<TDynVarsEh>();
  if (ASrcGenMsg.Params) Params->Assign(*ASrcGenMsg.Params);
}

void TGenMessage::Uninit() {
  MsgId = 0;
  Params.reset();
  GenMsgFlag = 0;
  Result = 0;
}

namespace {
class TSharedParamsEntry final : public TGuardEntry {
 public:
  explicit TSharedParamsEntry(std::shared_ptr<TDynVarsEh> AParams) : FParams(std::move(AParams)) {}
  void Release() override { FParams.reset(); }

 private:
  std::shared_ptr<TDynVarsEh> FParams;
};
}  // namespace

bool TGenMessage::IsGeneric() const {
  return qvGenMsg::IsGenMsg(MsgId, TMsgParam::Owned(Params), GenMsgFlag);
}

// Adds a share and takes none away, so after Uninit or DetachParams on the message the parameters
// live on until the guard lets go.
void TGenMessage::GuardBy(TqvGuard& AGuard) const {
  qvExc::Assert(IsGeneric(), QStringLiteral("TGenMessage.GuardBy: the message is not a generic one"));
  AGuard.Add(std::make_unique<TSharedParamsEntry>(Params));
}

// Leaves the message without Params: GetParam then raises for any name and SetParam asserts, until
// the message is given a new set.
std::shared_ptr<TDynVarsEh> TGenMessage::DetachParams() {
  return std::exchange(Params, nullptr);
}

void TGenMessage::Validate() const {
  qvExc::Assert(IsGeneric(), QStringLiteral("TGenMessage is not initialized properly!"));
}

TVariant TGenMessage::GetParam(const QString& AParamName) const {
  const TDynVarEh* v = Params ? Params->FindDynVar(AParamName) : nullptr;
  qvExc::VerifyExists(v != nullptr, QStringLiteral("%s"), {AParamName});
  return v->Value;
}

TGuid TGenMessage::PVGuid(const QString& AParamName) const {
  return qvTypes::Create(PVS(AParamName));
}

void TGenMessage::SetParam(const QString& AParamName, const TVariant& AValue) const {
  qvExc::Assert(Params != nullptr, QStringLiteral("TGenMessage is not initialized properly!"));
  Params->SetValue(AParamName, AValue);
}

qintptr TGenMessage::DeliverGenMsg(const THandle& ATargetHandle, bool ADoPost) const {
  Validate();
  return qvGenMsg::DeliverMsg(ATargetHandle, MsgId, WParam(), GenMsgFlag, ADoPost);
}

qintptr TGenMessage::DeliverGenMsg(QObject* ATargetObject, bool ADoPost) const {
  Validate();
  return qvGenMsg::DeliverMsg(ATargetObject, MsgId, WParam(), GenMsgFlag, ADoPost);
}

qintptr TGenMessage::DeliverGenMsg(const QPointer<QObject>& ATargetObject, bool ADoPost) const {
  Validate();
  return qvGenMsg::DeliverMsg(ATargetObject, MsgId, WParam(), GenMsgFlag, ADoPost);
}

qintptr TGenMessage::DeliverGenMsg(const QString& ATargetName, bool ADoPost, int ADelayMSec) const {
  Validate();
  return qvGenMsg::DeliverMsg(ATargetName, MsgId, WParam(), GenMsgFlag, ADoPost, ADelayMSec);
}

// The local message ends with this call, while a posted event keeps the parameters alive. The
// caller gets back only the result, so use Init and DeliverGenMsg where the handler answers
// through a parameter.
qintptr TGenMessage::DonateGenMsg(const THandle& ATargetHandle, std::uint32_t AMsgId,
                                  const QStringList& AParamNames, const TVarRecs& AParamValues, bool ADoPost) {
  TGenMessage m;
  m.Init(AMsgId, AParamNames, AParamValues, GENMSG_FLAG_DONATE);
  return m.DeliverGenMsg(ATargetHandle, ADoPost);
}

qintptr TGenMessage::DonateGenMsg(QObject* ATargetObject, std::uint32_t AMsgId, const QStringList& AParamNames,
                                  const TVarRecs& AParamValues, bool ADoPost) {
  TGenMessage m;
  m.Init(AMsgId, AParamNames, AParamValues, GENMSG_FLAG_DONATE);
  return m.DeliverGenMsg(ATargetObject, ADoPost);
}

// Objects among the values belong to the parameters from Init on, so with a delay they wait in the
// queued record and are not the caller's to free if the target never turns up.
qintptr TGenMessage::DonateGenMsg(const QString& ATargetName, std::uint32_t AMsgId, const QStringList& AParamNames,
                                  const TVarRecs& AParamValues, bool ADoPost, int ADelayMSec) {
  TGenMessage m;
  m.Init(AMsgId, AParamNames, AParamValues, GENMSG_FLAG_DONATE);
  return m.DeliverGenMsg(ATargetName, ADoPost, ADelayMSec);
}
