#include "tlMainBgEng.h"

#include <pthread.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QScopeGuard>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <set>
#include <utility>

#include "base/qvExc.h"
#include "base/qvLogger.h"
#include "bus/qvGSvc.h"
#include "db/qvSQLite3.h"
#include "db/qvSQLite3Req.h"
#include "system/qvSmpSglt.h"
#include "system/qvVolume.h"
#include "tlCmntTextBase.h"
#include "tlDocTextBase.h"
#include "tlEdtrBM.h"  // AM_NeedPureText
#include "tlFileSrchTask.h"
#include "tlSqlRepo.h"
#include "tlUpGraderBM.h"
#include "tlUtilBM.h"
#include "values/qvList.h"
#include "values/qvTextDig.h"

TMainBgEngine* gMainBgEngine = nullptr;
std::atomic<std::uint32_t> gBgCmdCounter{0};
std::atomic<std::int32_t> gBgWorkerThreadId{0};
std::atomic<TSqlDatabase*> gBgNotebaseDB{nullptr};
std::atomic<std::uint32_t> gBgCurCmdId{0};
TTermCheck gBgTermCheck;
std::atomic<std::int32_t> gBgStopCode{0};
std::atomic<std::int32_t> gBgRstCount{0};
std::atomic<std::int32_t> gBgMaxRstCnt{TMainBgEngine::kDefMaxRstCnt};

namespace {

const QString kTargetName = QStringLiteral("MainBgEng");

struct TTaskTable {
  std::mutex Lock;
  std::map<int, TMainBgEngine::TTaskProc> Procs;
};

TTaskTable& Tasks() {
  static TTaskTable table;
  return table;
}

struct TSeams {
  std::mutex Lock;
  TMainBgEngine::TTickSource Tick;
  std::atomic<int> IdleWaitMS{TMainBgEngine::kIdleWaitMS};
};

TSeams& Seams() {
  static TSeams seams;
  return seams;
}

std::int64_t Tick() {
  TMainBgEngine::TTickSource source;
  {
    std::lock_guard<std::mutex> l(Seams().Lock);
    source = Seams().Tick;
  }
  return source ? source() : TCU::TickCount64();
}

bool ExitCodeSet() { return qvSmpSglt::gQuorvExitCode.load() != qvSmpSglt::ecRunning; }

/// Posts a window message to a window from any thread. The window is looked at on the
/// main thread only; one gone by then gets nothing, and the parameters are freed with
/// the call.
void PostToWindow(const QPointer<QObject>& AWnd, std::uint32_t AMsgId, TMsgParam AWParam, TMsgParam ALParam) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  QMetaObject::invokeMethod(
      app,
      [wnd = AWnd, AMsgId, w = std::move(AWParam), l = std::move(ALParam)]() {
        if (!wnd) return;
        qvGenMsg::DeliverMsg(wnd, AMsgId, w, l, true);
      },
      Qt::QueuedConnection);
}

/// Kenbases a kenbase update is replacing, and kenbases a worker is opening a connection
/// to, by GUID text, for every engine of the process. The main thread marks an update only
/// while no engine holds or opens the kenbase; a worker opens one only while it is not
/// marked, and pools the connection before it stops counting as opening, so no engine
/// connection is made or kept across an update.
struct TUpdateMarks {
  std::mutex Lock;
  std::set<QString> Updating;
  std::multiset<QString> Opening;
};

TUpdateMarks& Marks() {
  static TUpdateMarks marks;
  return marks;
}

/// The types that get the per-command infrastructure.
bool IsPreparedType(int AType) { return AType >= bctRebuildFIB && AType <= bctResetSyncedCmntMAV; }

}  // namespace

// ---- Creation and destruction (main thread) ----

TMainBgEngine::TMainBgEngine(QObject* AOwner, void* P2, void* P3)
    : TQuorvModule(AOwner, P2, P3), FFibState(std::make_unique<TFibState>()) {
  TSqlDatabase* mainDB = gsvc.MainDB();  // "FMainDB is nil!"
  auto notebase =
      std::make_unique<TSqlDatabase>(mainDB->FileName(), qvSqlite3Api::FLAGS_RO, TDbOrigin::dboOwn);
  FNotebase = notebase.get();
  FAllDocBase.Items.emplace(DocbaseKey(TGuid()), std::move(notebase));
  Handle();
  qvGenMsg::RegMsgTarget(kTargetName, this);
  _RetrFibConfig();
}

TMainBgEngine::~TMainBgEngine() {
  // Nothing the worker may still use is freed before it has been joined.
  if (FWorker.joinable()) {
    _TerminateWorker();
    while (!_WaitForWorker(kStopWaitMS))
      logger().Warning(QStringLiteral("~TMainBgEngine: waiting for worker thread (%d)"), {gBgWorkerThreadId.load()});
    _JoinWorker();
  }
  logger().Assert(gBgWorkerThreadId.load() == 0, QStringLiteral("Worker Thread (%d) is still running!"),
                  {gBgWorkerThreadId.load()});
  try {
    _Detach();
  } catch (...) {
    logger().Exc(std::current_exception(), QStringLiteral("~TMainBgEngine: unregister"), {});
  }
  // The stores clear their deleted nodes here, on the main thread, and need their
  // connections until then; the comment stores hold the shared comment statement, which
  // goes after them.
  FDocTB_Dict.clear();
  FCmntTB_Dict.clear();
  FReqCmnt.reset();
  FFibState.reset();  // the file-information bases save and close
  FMatchEngine.reset();
  FStrDict.clear();
  FCmdRstList.clear();
  FTaskList.Items.clear();
  FCurCmd.reset();
  TSqlDatabase* published = FNotebase;
  FNotebase = nullptr;
  FAllDocBase.Items.clear();  // closes every connection
  // Only this engine's own connection is withdrawn: a fresh engine may have published its own.
  gBgNotebaseDB.compare_exchange_strong(published, nullptr);
}

void TMainBgEngine::_Detach() {
  if (gMainBgEngine == this) gMainBgEngine = nullptr;
  QPointer<QObject> registered;
  if (qvGenMsg::FindMsgTarget(kTargetName, registered) && registered.data() == this)
    qvGenMsg::UnregMsgTarget(kTargetName);
}

TMainBgEngine::TDispatchHold::TDispatchHold(TMainBgEngine* AEngine, bool ADeferFree)
    : FEngine(AEngine), FDeferFree(ADeferFree) {
  ++FEngine->FHoldDepth;
}

TMainBgEngine::TDispatchHold::~TDispatchHold() {
  if (--FEngine->FHoldDepth > 0 || !FEngine->FFreePending) return;
  try {
    FEngine->_Detach();
  } catch (...) {
    logger().Exc(std::current_exception(), QStringLiteral("TMainBgEngine: detach"), {});
  }
  if (FDeferFree)
    FEngine->deleteLater();
  else
    delete FEngine;
}

// ---- Class operations (main thread) ----

std::uint32_t TMainBgEngine::DispBackCmd(std::unique_ptr<TBackCommand> ABackCmd) {
  qvExc::Assert(ABackCmd != nullptr, QStringLiteral("ABackCmd is nil"));
  const int type = ABackCmd->CmdType;
  if (qvSmpSglt::IsTerminated() && type != bctResetSyncedHostMAV && type != bctResetSyncedCmntMAV &&
      type != bctStopCommand && type != bctDebugCommand)
    return 0;
  const std::uint32_t id = ++gBgCmdCounter;
  ABackCmd->CmdId = id;
  ABackCmd->FHasRcvWnd = static_cast<bool>(ABackCmd->RstRcvHandle);
  if (type == bctStopCommand && !gMainBgEngine) return id;  // nothing to stop
  if (!gMainBgEngine) gMainBgEngine = new TMainBgEngine();
  TMainBgEngine* engine = gMainBgEngine;
  if (engine->FStopping) {
    // A message handled while Stop All waits for the worker: the engine is going away.
    logger().Info(QStringLiteral("Engine is stopping, command dropped: %s"), {ABackCmd->ToString()});
    return id;
  }
  TDispatchHold hold(engine, false /*ADeferFree*/);
  engine->_DispBackCmd(std::move(ABackCmd));
  return id;
}

TBackCmdType TMainBgEngine::CurCmdType() {
  TMainBgEngine* engine = gMainBgEngine;
  if (!engine) return bctUnknown;
  TBackCmdType type = bctUnknown;
  qvThread::HoldAndExec(engine->FTaskList, [&] { type = static_cast<TBackCmdType>(engine->FCurCmdType.load()); });
  return type;
}

void TMainBgEngine::UnInitMbgEng() {
  try {
    if (gMainBgEngine) DispBackCmd(std::make_unique<TBackCommand>(bctStopCommand, QString(), THandle{}));
  } catch (...) {
    logger().Exc(std::current_exception(), QStringLiteral("UnInitMbgEng"), {});
  }
}

void TMainBgEngine::RegisterTask(TBackCmdType AType, TTaskProc AProc) {
  std::lock_guard<std::mutex> l(Tasks().Lock);
  if (AProc)
    Tasks().Procs[AType] = std::move(AProc);
  else
    Tasks().Procs.erase(AType);
}

std::uint32_t TMainBgEngine::DispServedCmd(std::unique_ptr<TBackCommand> ABackCmd) {
  if (!HasTask(ABackCmd->CmdType)) {
    logger().Log(QStringLiteral("Background command type %d has no task: not dispatched"),
                 {static_cast<int>(ABackCmd->CmdType)}, TqvLogLevel::llInfo);
    return 0;
  }
  return DispBackCmd(std::move(ABackCmd));
}

bool TMainBgEngine::HasTask(TBackCmdType AType) {
  if (AType == bctStopCommand) return true;
  std::lock_guard<std::mutex> l(Tasks().Lock);
  return Tasks().Procs.count(AType) != 0;
}

void TMainBgEngine::SetTickSource(TTickSource ASource) {
  std::lock_guard<std::mutex> l(Seams().Lock);
  Seams().Tick = std::move(ASource);
}

void TMainBgEngine::SetIdleWaitMS(int AWaitMS) { Seams().IdleWaitMS.store(AWaitMS > 0 ? AWaitMS : kIdleWaitMS); }

bool TMainBgEngine::BeginDocbaseUpdate(const TGuid& ADBGuid) {
  const QString key = qvTypes::ToString(ADBGuid);
  std::lock_guard<std::mutex> l(Marks().Lock);
  if (Marks().Opening.count(key) != 0) return false;
  // The pooled connection is read-only and only a command reads it: between commands
  // it goes, and a later search opens the updated file.
  if (gMainBgEngine && gMainBgEngine->PrepareDocbase(ADBGuid, false) && !gMainBgEngine->_ReleaseDocbase(key))
    return false;
  Marks().Updating.insert(key);
  return true;
}

bool TMainBgEngine::_ReleaseDocbase(const QString& AKey) {
  bool released = false;
  // Held while the connection goes: the worker takes no command meanwhile.
  qvThread::HoldAndExec(FTaskList, [&] {
    if (FCmdTaken) return;
    logger().Info(QStringLiteral("Search engine lets go of docbase %s"), {AKey});
    // The store reads the connection and clears its deleted nodes here, on the main thread.
    FDocTB_Dict.erase(AKey);
    qvThread::HoldAndExec(FAllDocBase, [&] { FAllDocBase.Items.erase(AKey); });
    released = true;
  });
  return released;
}

void TMainBgEngine::EndDocbaseUpdate(const TGuid& ADBGuid) {
  std::lock_guard<std::mutex> l(Marks().Lock);
  Marks().Updating.erase(qvTypes::ToString(ADBGuid));
}

void TMainBgEngine::_RetrFibConfig() {
  TVariant v;
  gsvc.MainDB()->GetConfigValue(QStringLiteral("USR.MaxRstCnt"), kDefMaxRstCnt, v, false);
  std::int64_t cap = kDefMaxRstCnt;
  try {
    if (!v.IsNullOrEmpty()) cap = v.AsInt64();
  } catch (const Exception&) {
    logger().Warning(QStringLiteral("USR.MaxRstCnt is not a number: %s"), {v.AsString()});
  }
  if (cap < 1 || cap > INT32_MAX) cap = INT32_MAX;  // no cap
  gBgMaxRstCnt.store(static_cast<std::int32_t>(cap));
}

void TMainBgEngine::ProcAM_FibCfgChanged(TMessage&) {
  // A Stop All handled while the first dispatch waits leaves the engine to this frame.
  TDispatchHold hold(this, true /*ADeferFree*/);
  DispBackCmd(std::make_unique<TBackCommand>(bctStopCommand, QStringLiteral("99"), THandle{}));
  _RetrFibConfig();
  DispBackCmd(std::make_unique<TBackCommand>(bctResetSyncedCmntMAV, QString(), THandle{gsvc.MainForm(false)}));
}

// ---- Queueing (main thread) ----

void TMainBgEngine::_DispBackCmd(std::unique_ptr<TBackCommand> ABackCmd) {
  if (ABackCmd->IsStopAll()) {
    _StopAll();
    FFreePending = true;
    return;
  }
  qvThread::EnterEx(FTaskList, kLockTimeoutMS);
  try {
    auto& q = FTaskList.Items;
    while (!q.empty() && ABackCmd->CanIntr(q.back()->CmdType)) q.pop_back();
    q.push_back(std::move(ABackCmd));
  } catch (...) {
    qvThread::ExitEx(FTaskList);
    throw;
  }
  qvThread::ExitEx(FTaskList);

  // While the worker runs a type the head of the queue may cancel, it is terminated;
  // the wait runs outside the monitor, so the worker can finish its command.
  for (;;) {
    bool cancel = false;
    qvThread::HoldAndExec(FTaskList, [&] {
      const auto cur = static_cast<TBackCmdType>(FCurCmdType.load());
      cancel = FWorkerActive && !FTaskList.Items.empty() && FTaskList.Items.front()->CanIntr(cur);
    });
    if (!cancel) break;
    _TerminateWorker();
    if (_WaitForWorker(kTermWaitMS)) break;
    if (FStopping) return;  // a Stop All ran inside the wait: no new worker
    logger().Info(QStringLiteral("Terminate running task: worker thread (%d) still running"),
                  {gBgWorkerThreadId.load()});
  }
  _EnsureWorker();
}

void TMainBgEngine::_StopAll() {
  FStopping = true;
  _TerminateWorker();
  // The worker is joined before anything it uses goes: it is waited for in rounds, each
  // waking it and logged, for as long as its task takes to notice the termination.
  for (int round = 1; !_WaitForWorker(kStopWaitMS); ++round) {
    logger().Warning(QStringLiteral("Stop All: worker thread (%d) still running after round %d"),
                     {gBgWorkerThreadId.load(), round});
    _TerminateWorker();
  }
  _JoinWorker();
}

void TMainBgEngine::_EnsureWorker() {
  for (;;) {
    if (FStopping) return;  // a Stop All ran inside an earlier wait: no new worker
    bool start = false;
    bool waitOld = false;
    qvThread::HoldAndExec(FTaskList, [&] {
      if (!FWorkerActive) {
        start = true;
      } else if (FTerminate.load()) {
        waitOld = true;  // about to end: the queue needs a new one
      } else {
        FTaskList.Monitor().Pulse();
      }
    });
    if (waitOld) {
      if (!_WaitForWorker(kTermWaitMS))
        logger().Info(QStringLiteral("Terminate running task: worker thread (%d) still running"),
                      {gBgWorkerThreadId.load()});
      continue;
    }
    if (start) _StartWorker();
    return;
  }
}

void TMainBgEngine::_StartWorker() {
  // The previous worker has retired (it never takes the queue's monitor again).
  _JoinWorker();
  qvThread::HoldAndExec(FTaskList, [&] {
    FTerminate.store(false);
    {
      std::lock_guard<std::mutex> l(FDoneLock);
      FWorkerDone = false;
    }
    FWorkerActive = true;
    FWorker = std::thread([this] { _WorkerMain(); });
    FTaskList.Monitor().Pulse();
  });
}

void TMainBgEngine::_TerminateWorker() {
  FTerminate.store(true);
  // Pulsed inside the monitor: a worker about to wait sees the flag or gets the pulse.
  qvThread::HoldAndExec(FTaskList, [&] { FTaskList.Monitor().PulseAll(); });
}

bool TMainBgEngine::_WaitForWorker(int ATimeoutMS) {
  using namespace std::chrono;
  const auto ended = [this] {
    std::lock_guard<std::mutex> l(FDoneLock);
    return FWorkerDone;
  };
  if (ended()) return true;
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || !qvThread::IsMainThread()) {
    std::unique_lock<std::mutex> l(FDoneLock);
    return FDoneCond.wait_for(l, milliseconds(ATimeoutMS), [this] { return FWorkerDone; });
  }
  // A worker blocked in a request to the main thread finishes only when it is served.
  // The main thread sleeps in its event loop, which a request wakes at once (each text
  // request is a call queued to the application object), and so does the worker's end
  // (_WorkerMain); the timer bounds the wait.
  QDeadlineTimer deadline(ATimeoutMS);
  QTimer bound;
  bound.setSingleShot(true);
  bound.start(ATimeoutMS);
  while (!ended()) {
    if (deadline.hasExpired()) return ended();
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

void TMainBgEngine::_JoinWorker() {
  if (FWorker.joinable()) FWorker.join();
}

// ---- The worker ----

void TMainBgEngine::_WorkerMain() {
  pthread_setname_np(pthread_self(), "BgTaskThread");
  qvSmpSglt::SetThreadTerminateFlag(&FTerminate);
  try {
    thrBgEngineBegin();
    thrBgEngineExecute();
  } catch (...) {
    thrBgEngineException(std::current_exception());
    _Retire();
  }
  thrBgEngineFinish();
  qvSmpSglt::SetThreadTerminateFlag(nullptr);
  {
    std::lock_guard<std::mutex> l(FDoneLock);
    FWorkerDone = true;
  }
  FDoneCond.notify_all();
  // The main thread may wait for this end in its event loop (_WaitForWorker): wake it.
  if (QCoreApplication* app = QCoreApplication::instance())
    QMetaObject::invokeMethod(
        app, [] {}, Qt::QueuedConnection);
}

void TMainBgEngine::thrBgEngineBegin() {
  const std::int32_t running = gBgWorkerThreadId.load();
  logger().Assert(running == 0, QStringLiteral("Worker Thread (%d) is still running!"), {running});
  gBgWorkerThreadId.store(qvThread::CurrentTID());
}

void TMainBgEngine::thrBgEngineFinish() { gBgWorkerThreadId.store(0); }

void TMainBgEngine::thrBgEngineException(std::exception_ptr AExc) {
  logger().Exc(AExc, QStringLiteral("Worker ThreadId = %d "), {qvThread::CurrentTID()});
}

void TMainBgEngine::_Retire() {
  try {
    qvThread::HoldAndExec(FTaskList, [&] {
      FWorkerActive = false;
      FCmdTaken = false;
    });
  } catch (...) {
    logger().Exc(std::current_exception(), QStringLiteral("Worker ThreadId = %d "), {qvThread::CurrentTID()});
  }
}

void TMainBgEngine::thrBgEngineExecute() {
  int idleRounds = 0;
  for (;;) {
    std::unique_ptr<TBackCommand> cmd;
    bool leave = false;
    qvThread::EnterEx(FTaskList, kLockTimeoutMS);
    try {
      auto& q = FTaskList.Items;
      if (q.empty() && !qvSmpSglt::IsTerminated()) FTaskList.Monitor().Wait(Seams().IdleWaitMS.load());
      if (qvSmpSglt::IsTerminated()) {
        leave = true;
      } else if (!q.empty()) {
        cmd = std::move(q.front());
        q.pop_front();
        FCmdTaken = true;
        idleRounds = 0;
      } else {
        ++idleRounds;
        leave = idleRounds > kMaxIdleRounds;
      }
      // Decided under the monitor: a producer that finds no active worker starts one.
      if (leave) FWorkerActive = false;
    } catch (...) {
      qvThread::ExitEx(FTaskList);
      throw;
    }
    qvThread::ExitEx(FTaskList);
    if (leave) {
      if (idleRounds > kMaxIdleRounds)
        logger().Info(QStringLiteral("Idle too long, the worker thread (ThreadID=%d) ends"), {qvThread::CurrentTID()});
      return;
    }
    if (!cmd) continue;
    _RunCommand(std::move(cmd));
    if (FTerminate.load()) {
      _Retire();
      return;
    }
  }
}

void TMainBgEngine::_RunCommand(std::unique_ptr<TBackCommand> ACmd) {
  qvThread::HoldAndExec(*this, [&] {
    FCurCmdType.store(ACmd->CmdType);
    FCurCmd = std::move(ACmd);
  });
  QString failure;
  bool failed = false;
  try {
    gBgCurCmdId.store(FCurCmd->CmdId);
    if (IsPreparedType(FCurCmd->CmdType)) _PrepareCmd();
    gBgTermCheck.SetAll(100, 0, false);
    gBgStopCode.store(0);
    gBgRstCount.store(0);
    _RunTask();
  } catch (const std::exception& e) {
    failed = true;
    const auto* own = dynamic_cast<const Exception*>(&e);
    failure = own ? own->Message() : QString::fromLocal8Bit(e.what());
    logger().Exc(std::current_exception(), QStringLiteral("Execute Command failed, cmd is:  %s"),
                 {FCurCmd->ToString()});
  }
  // The end of the command, each step on its own.
  try {
    _ReleaseCmd();
  } catch (...) {
    logger().Exc(std::current_exception(), QStringLiteral("Release command: %s"), {FCurCmd->ToString()});
  }
  try {
    qvThread::HoldAndExec(FAllDocBase, [&] {
      for (auto& [guid, db] : FAllDocBase.Items) db->UnprepCachedReq({});
    });
  } catch (...) {
    logger().Exc(std::current_exception(), QStringLiteral("Drop cached statements"), {});
  }
  if (failed) {
    try {
      PostCmdProgress(csCanceled, kBgStopFailed, failure);
    } catch (...) {
      logger().Exc(std::current_exception(), QStringLiteral("Report failure: %s"), {FCurCmd->ToString()});
    }
  }
  FCmdRstList.clear();
  // The command no longer reads any connection: BeginDocbaseUpdate may let go of one.
  qvThread::HoldAndExec(FTaskList, [&] { FCmdTaken = false; });
  qvThread::HoldAndExec(*this, [&] {
    FCurCmdType.store(0);
    FCurCmd.reset();
  });
}

void TMainBgEngine::_PrepareCmd() {
  TBackCommand& cmd = *FCurCmd;
  const int type = cmd.CmdType;
  TSqlDatabase* expected = nullptr;
  gBgNotebaseDB.compare_exchange_strong(expected, FNotebase);
  if (type == bctFileSearch || type == bctFullTextSearch) {
    if (!FMatchEngine) FMatchEngine = std::make_unique<TTextMatchEngine>();
  }
  if (type == bctFileSearch || type == bctFullTextSearch || type == bctResetSyncedCmntMAV) {
    if (!FReqCmnt) FReqCmnt = FNotebase->Prepare(tlUtilBM::SqlRepo(QStringLiteral("SQL_Comment")));
  }
  if (type == bctFileSearch || type == bctFullTextSearch) FMatchEngine->ParseCommand(cmd.CmdLine, false);

  const QString selected = TUtilBM::SelectedFIB(*FNotebase);
  if (type == bctRebuildFIB || type == bctRefreshFIB || type == bctFileSearch ||
      (type == bctFullTextSearch && (cmd.NodeScope == nsSpecFIB || cmd.NodeScope == nsAllNodes)))
    tlFileSrchTask::DropDeselectedFibs(*this, selected);
  switch (type) {
    case bctRebuildFIB:
      FWorkDrives = selected;
      break;
    case bctRefreshFIB:
      FWorkDrives = cmd.InThisPath.isEmpty() ? selected : cmd.InThisPath;
      break;
    case bctFileSearch:
      if (cmd.InThisPath.isEmpty()) {
        FWorkDrives = selected;
      } else {
        // The drive of a folder ("X:" form or a path) is the letter slot of the volume
        // that holds it.
        QChar letter;
        QString path;
        FWorkDrives = tlFileSrchTask::ResolveSrchPath(cmd.InThisPath, letter, path) ? QString(letter) : QString();
      }
      break;
    case bctFullTextSearch:
      if (cmd.NodeScope == nsAllNodes || (cmd.NodeScope == nsSpecFIB && cmd.SpecNode.DBID == DBID_AllDrives)) {
        FWorkDrives = selected;
      } else {
        const TVariant v = FNotebase->QueryValue(
            QStringLiteral("select FC_DRVLET from VW_DATABASE where FG_DBGUID = ?"), {}, true,
            {cmd.SpecNode.DbidStr()});
        FWorkDrives = v.IsNullOrEmpty() ? QString() : v.AsString();
      }
      break;
    default:
      break;  // types 5 and 6 keep it
  }
}

void TMainBgEngine::_ReleaseCmd() {
  if (FMatchEngine) FMatchEngine->Clear();
  FStrDict.clear();
  if (FReqCmnt) FReqCmnt->Reset();
  for (auto& [guid, store] : FDocTB_Dict) store->ResetRequest();
  tlFileSrchTask::ReleaseFibs(*this);
}

void TMainBgEngine::_RunTask() {
  const int type = FCurCmd->CmdType;
  if (type == bctStopCommand) return;
  TTaskProc proc;
  {
    std::lock_guard<std::mutex> l(Tasks().Lock);
    const auto it = Tasks().Procs.find(type);
    if (it != Tasks().Procs.end()) proc = it->second;
  }
  if (!proc) qvExc::RaiseUnhandled(QStringLiteral("CmdType=%s"), {TBackCommand::TypeCaption(type)});
  proc(*this, *FCurCmd);
}

// ---- Progress and results (worker) ----

void TMainBgEngine::_PostToReceiver(std::uint32_t AMsgId, TMsgParam AWParam, TMsgParam ALParam) {
  const TBackCommand& cmd = *FCurCmd;
  if (cmd.CmdType == bctRebuildFIB || cmd.CmdType == bctRefreshFIB) {
    QPointer<QObject> target;
    if (qvGenMsg::FindMsgTarget(QStringLiteral("QuickFileESFrame"), target) ||
        qvGenMsg::FindMsgTarget(QStringLiteral("MainForm"), target))
      PostToWindow(target, AMsgId, std::move(AWParam), std::move(ALParam));
    return;
  }
  qvExc::Assert(cmd.FHasRcvWnd, QStringLiteral("FCurCmd.RstRcvHandle is 0"));
  PostToWindow(cmd.RstRcvHandle.Wnd, AMsgId, std::move(AWParam), std::move(ALParam));
}

std::int64_t TMainBgEngine::PostCmdProgress(TCmdStage AStage, std::int32_t AProgress, const QString& AProgDesc) {
  if (ExitCodeSet()) return 0;
  auto prog = std::make_shared<TCmdProgress>();
  prog->CmdId = FCurCmd->CmdId;
  prog->CmdType = FCurCmd->CmdType;
  prog->Stage = AStage;
  prog->Progress = AProgress;
  prog->ProgDesc = AProgDesc;
  prog->FibTrust = std::exchange(FProgFibTrust, std::uint8_t(0));
  prog->FibVolume = std::exchange(FProgFibVolume, QString());
  if (AStage == csTotalBegin) {
    FCmdStartTC = Tick();
    prog->ElapseMS = 0;
    FCmdRstList.clear();
  } else {
    prog->ElapseMS = Tick() - FCmdStartTC;
    if (AStage == csTotalEnd || AStage == csCanceled) PostCmdResult(nullptr);
  }
  const std::int64_t elapsed = prog->ElapseMS;
  auto params = std::make_shared<TDynVarsEh>();
  params->SetValue(QStringLiteral("ProgObj"), TVariant(std::move(prog)));
  _PostToReceiver(AM_CmdProgress, TMsgParam::Owned(std::move(params)), GENMSG_FLAG_DONATE);
  return elapsed;
}

void TMainBgEngine::PostCmdFinished(bool IsTotalEnd, const QString& AProgDesc) {
  const std::int32_t stop = gBgStopCode.load();
  if (stop != 0) {
    PostCmdProgress(csCanceled, stop, AProgDesc);
    return;
  }
  // The count at the end is of every result sent: the last batch goes first.
  if (IsTotalEnd) PostCmdResult(nullptr);
  PostCmdProgress(IsTotalEnd ? csTotalEnd : csSectionEnd, gBgRstCount.load(), AProgDesc);
}

void TMainBgEngine::PostCmdResult(std::unique_ptr<TCmdRstRec> ACmdRstRec, bool AHasCmdId) {
  if (ExitCodeSet()) {
    ACmdRstRec.reset();
    FCmdRstList.clear();
    return;
  }
  if (ACmdRstRec) {
    if (!AHasCmdId) ACmdRstRec->SetXPart(TCmdRstRec::xpCmdId, QString::number(FCurCmd->CmdId));
    if (gBgRstCount.load() < kSingleRsts) {
      _PostToReceiver(AM_BgCmdRst, TMsgParam::Owned(std::shared_ptr<TCmdRstRec>(std::move(ACmdRstRec))), 0);
      ++gBgRstCount;
      return;
    }
    FCmdRstList.push_back(std::move(ACmdRstRec));
    if (static_cast<int>(FCmdRstList.size()) < kRstBatch) return;
  }
  if (FCmdRstList.empty()) return;
  auto list = std::make_unique<TqvList>(TItemConstructor{}, &TCmdRstRec::ItemDtor_CmdRstRec, nullptr, true);
  const int count = static_cast<int>(FCmdRstList.size());
  for (auto& rec : FCmdRstList) list->Add(rec.release());
  FCmdRstList.clear();
  _PostToReceiver(AM_BgCmdRst, TMsgParam::Owned(std::move(list)), 1);
  gBgRstCount += count;
}

void TMainBgEngine::PostCmdResult(int ANodeType, const QString& AGroupText, const QString& AUriText,
                                  const QString& ATitle, int AIconIndex) {
  std::unique_ptr<TCmdRstRec> rec = TCmdRstRec::New(ANodeType, ATitle, AIconIndex);
  rec->SetXPart(TCmdRstRec::xpNodeUri, AUriText);
  rec->SetXPart(TCmdRstRec::xpGroup, AGroupText);
  PostCmdResult(std::move(rec));
}

bool TMainBgEngine::_ShouldStop() {
  // A stop seen once holds for the rest of the command: a nested walk that stopped must
  // stop the walks around it too, whatever the next check would say.
  if (gBgStopCode.load() != 0) return true;
  std::int32_t code = 0;
  if (gBgTermCheck.CheckTerminated())
    code = kBgStopCanceled;
  else if (gBgRstCount.load() >= gBgMaxRstCnt.load())
    code = kBgStopRstCap;
  gBgStopCode.store(code);
  return code != 0;
}

void TMainBgEngine::StopNow() {
  std::int32_t running = 0;
  gBgStopCode.compare_exchange_strong(running, kBgStopCanceled);
}

bool TMainBgEngine::RequestPureText(const QString& AFileName, QString& AText) {
  TGenMessage msg;
  msg.Init(AM_NeedPureText,
           {QStringLiteral("CmdId"), QStringLiteral("FileName"), QStringLiteral("Text"), QStringLiteral("Succ")},
           {static_cast<std::int64_t>(gBgCurCmdId.load()), AFileName, QString(), false}, GENMSG_FLAG_KEEP);
  msg.DeliverGenMsg(QStringLiteral("EditorBM"), false);
  AText = msg.PVS(QStringLiteral("Text"));
  return msg.PVB(QStringLiteral("Succ"));
}

// ---- The connection pool and the text stores ----

TDocTextBase* TMainBgEngine::PrepDocTextBase(const TGuid& ADBGuid, bool AToPrepForSrch) {
  const QString key = DocbaseKey(ADBGuid);
  TDocTextBase* store = nullptr;
  if (const auto it = FDocTB_Dict.find(key); it != FDocTB_Dict.end()) {
    store = it->second.get();
  } else {
    TSqlDatabase* db = PrepareDocbase(ADBGuid, true);
    if (!db) return nullptr;
    auto made = std::make_unique<TDocTextBase>(db);
    made->OpenXLib();
    store = made.get();
    FDocTB_Dict.emplace(key, std::move(made));
  }
  if (AToPrepForSrch) store->PrepForSrch();
  return store;
}

TCommentTextBase* TMainBgEngine::PrepCmntTextBase(const TGuid& AOwner, bool AToPrepForSrch) {
  const QString key = qvTypes::ToString(AOwner);
  TCommentTextBase* store = nullptr;
  if (const auto it = FCmntTB_Dict.find(key); it != FCmntTB_Dict.end()) {
    store = it->second.get();
  } else {
    if (!FReqCmnt) FReqCmnt = FNotebase->Prepare(tlUtilBM::SqlRepo(QStringLiteral("SQL_Comment")));
    auto made = std::make_unique<TCommentTextBase>(AOwner, FNotebase, FReqCmnt.get());
    made->OpenXLib();
    store = made.get();
    FCmntTB_Dict.emplace(key, std::move(made));
  }
  if (AToPrepForSrch) store->PrepForSrch();
  return store;
}

QString TMainBgEngine::DocbaseKey(const TGuid& ADBGuid) const {
  if (!ADBGuid.isNull()) return qvTypes::ToString(ADBGuid);
  // The notebase's stored text may be spelt otherwise (lower case, say): the key is the
  // form every GUID value gives, so that the notebase named by its GUID is found too.
  const QString stored = FNotebase->DbGuidStr();
  TGuid g;
  return qvTypes::TryCreate(stored, g) ? qvTypes::ToString(g) : stored;
}

TSqlDatabase* TMainBgEngine::PrepareDocbase(const TGuid& ADBGuid, bool AutoInit) {
  if (ADBGuid.isNull()) return FNotebase;
  const QString key = qvTypes::ToString(ADBGuid);
  TSqlDatabase* found = nullptr;
  qvThread::HoldAndExec(FAllDocBase, [&] {
    const auto it = FAllDocBase.Items.find(key);
    if (it != FAllDocBase.Items.end()) found = it->second.get();
  });
  if (found || !AutoInit) return found;

  // A kenbase being updated is not opened now; nothing is pooled, so a later use opens it.
  {
    std::lock_guard<std::mutex> l(Marks().Lock);
    if (Marks().Updating.count(key) != 0) return nullptr;
    Marks().Opening.insert(key);
  }
  bool opening = true;
  const auto unmark = qScopeGuard([&] {
    if (!opening) return;
    std::lock_guard<std::mutex> l(Marks().Lock);
    Marks().Opening.erase(Marks().Opening.find(key));
  });
  const TVariant v = FNotebase->QueryValue(QStringLiteral("select FC_DBFILE from TB_DBSMRY where FG_DBGUID = ?"),
                                           {}, true, {key});
  if (v.IsNullOrEmpty() || v.AsString().isEmpty()) return nullptr;
  const QString file =
      QDir::cleanPath(QFileInfo(FNotebase->FileName()).absoluteDir().absoluteFilePath(v.AsString()));
  if (!QFileInfo::exists(file)) return nullptr;
  if (TUpGraderBM::CheckDBSchema(file, {kfKenBase}, false, umNoUpgrade) != scrNoError) return nullptr;
  auto db = std::make_unique<TSqlDatabase>(file, qvSqlite3Api::ReadOnlyFlags(file), TDbOrigin::dboForeign);
  TSqlDatabase* result = db.get();
  std::lock_guard<std::mutex> l(Marks().Lock);
  qvThread::HoldAndExec(FAllDocBase, [&] { FAllDocBase.Items.emplace(key, std::move(db)); });
  Marks().Opening.erase(Marks().Opening.find(key));
  opening = false;
  return result;
}
