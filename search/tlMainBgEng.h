// The background engine: every long task of the program (searches, groupings, the file
// index work, the text-store resets) runs here, one at a time, on one worker thread
// "BgTaskThread" fed by a queue of commands. Windows hand a TBackCommand to DispBackCmd
// on the main thread and get progress (AM_CmdProgress) and results (AM_BgCmdRst) posted
// back. A new command drops the queued commands it may cancel and terminates a running
// one it may cancel; the worker works on read-only connections of its own, counts and
// batches the results and stops a command at the result cap or on request.
//
// Threads: the class operations, the message handler, creation and destruction run on
// the main thread; the tasks and the Post... operations on the worker. The engine's
// connections are used by one thread at a time: the worker, or the main thread after the
// worker has been joined. The main thread keeps processing its messages whenever it
// waits for the worker, so a worker blocked in a request to the main thread can finish.
#pragma once

#include "bus/qvModule.h"
#include "system/qvCommUtils.h"
#include "system/qvThread.h"
#include "tlBackCmd.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

class TCommentTextBase;
class TDocTextBase;
struct TFibState;
class TSqlDatabase;
class TSqlRequest;
class TTextMatchEngine;
struct TCmdRstRec;

class TMainBgEngine;

// Process-wide state of the engine (one engine per process).
/// The engine, or null. Main thread.
extern TMainBgEngine* gMainBgEngine;
/// The last command id given.
extern std::atomic<std::uint32_t> gBgCmdCounter;
/// Thread id of the running worker, 0 when none.
extern std::atomic<std::int32_t> gBgWorkerThreadId;
/// The engine's notebase connection, for the comment stores and file-information bases.
extern std::atomic<TSqlDatabase*> gBgNotebaseDB;
/// Id of the command being executed (sent with text requests).
extern std::atomic<std::uint32_t> gBgCurCmdId;
/// Termination poll of the running command (interval 100). Worker only.
extern TTermCheck gBgTermCheck;
/// Stop code of the running command: 0 go on, -1 cancelled, -2 result cap reached.
extern std::atomic<std::int32_t> gBgStopCode;
/// Results of the running command already sent.
extern std::atomic<std::int32_t> gBgRstCount;
/// The result cap ("USR.MaxRstCnt"); written on the main thread, read by the worker.
extern std::atomic<std::int32_t> gBgMaxRstCnt;

class TMainBgEngine : public TQuorvModule, public TqvLockable {
  Q_OBJECT
 public:
  /// A task: runs one command on the worker, reporting through the engine.
  using TTaskProc = std::function<void(TMainBgEngine& AEngine, TBackCommand& ACmd)>;
  using TTickSource = std::function<std::int64_t()>;

  /// Producers' time-out on the queue's monitor, and the worker's wait per idle round.
  static constexpr int kLockTimeoutMS = 500;
  static constexpr int kIdleWaitMS = 60000;
  /// Idle rounds after which the worker ends.
  static constexpr int kMaxIdleRounds = 10;
  /// One round of waiting for a terminated worker, and for Stop All.
  static constexpr int kTermWaitMS = 5000;
  static constexpr int kStopWaitMS = 500;
  /// Results sent one by one at the start of a command, then lists of this many.
  static constexpr int kSingleRsts = 4;
  static constexpr int kRstBatch = 32;
  static constexpr std::int32_t kDefMaxRstCnt = 1000;

  explicit TMainBgEngine(QObject* AOwner = nullptr, void* P2 = nullptr, void* P3 = nullptr);
  ~TMainBgEngine() override;

  // ---- Class operations, main thread only.
  /// Takes ACmd, numbers it, queues it and returns its id (0 when refused). Stop All
  /// (type 31, empty text) frees the engine once its worker has ended.
  static std::uint32_t DispBackCmd(std::unique_ptr<TBackCommand> ABackCmd);
  /// The type of the command being executed; 0 when idle or when no engine exists.
  static TBackCmdType CurCmdType();
  /// At shutdown: Stop All when an engine exists; a failure is logged.
  static void UnInitMbgEng();
  static TMainBgEngine* Instance() { return gMainBgEngine; }

  /// The dispatch table: each task registers the types it runs (an empty procedure
  /// removes the entry). A type without a task fails as an unhandled case.
  static void RegisterTask(TBackCmdType AType, TTaskProc AProc);
  /// Whether commands of AType can run: a task is registered for it, or it is the stop
  /// command (which runs none).
  static bool HasTask(TBackCmdType AType);
  /// DispBackCmd for a command the user's action asked for: a type whose task is not part
  /// of this build is logged and not queued (it would only fail on the worker), giving 0.
  static std::uint32_t DispServedCmd(std::unique_ptr<TBackCommand> ABackCmd);
  /// Test seams: the millisecond tick source (null: the system's) and the worker's wait
  /// per idle round (0: kIdleWaitMS).
  static void SetTickSource(TTickSource ASource);
  static void SetIdleWaitMS(int AWaitMS);
  /// Marks the kenbase ADBGuid as being replaced by an update, for every engine of the
  /// process: until EndDocbaseUpdate no engine opens it, so a walk skips it as a docbase
  /// that cannot be opened and opens it on a later pass. A connection the engine pooled
  /// for it is let go first (with its text store) while no command runs; refused (false,
  /// nothing marked) while a command runs on an engine that holds it, or while the
  /// engine is opening it: the command would go on reading the file the update replaces.
  static bool BeginDocbaseUpdate(const TGuid& ADBGuid);
  static void EndDocbaseUpdate(const TGuid& ADBGuid);

  // ---- Instance operations.
  /// The GUID text (braced, upper case) of the docbase ADBGuid, the empty GUID naming the
  /// notebase: the key of the connection pool and of the text stores, and the one form in
  /// which walks compare docbases.
  QString DocbaseKey(const TGuid& ADBGuid) const;
  /// The engine's read-only connection to the docbase ADBGuid (the empty GUID: the
  /// notebase), opened and pooled on first use when AutoInit; null when there is none,
  /// the file fails the schema check or a kenbase update has it (BeginDocbaseUpdate).
  TSqlDatabase* PrepareDocbase(const TGuid& ADBGuid, bool AutoInit);
  /// The docbase text store of ADBGuid (the empty GUID: the notebase) from the engine's
  /// dictionary, created on the docbase's pooled connection and opened on first use;
  /// null when the docbase cannot be opened. With AToPrepForSrch it is readied for a
  /// search. Worker, while a command runs.
  TDocTextBase* PrepDocTextBase(const TGuid& ADBGuid, bool AToPrepForSrch);
  /// The comment text store of owner AOwner (a docbase GUID, or DBID_CmntPath for the
  /// comments on disk paths) from the engine's dictionary, created with the shared
  /// comment statement and opened on first use. With AToPrepForSrch it is readied for a
  /// search. Worker, while a command runs that prepared the comment statement.
  TCommentTextBase* PrepCmntTextBase(const TGuid& AOwner, bool AToPrepForSrch);
  /// Reports progress of the current command; the milliseconds since its stage 1.
  std::int64_t PostCmdProgress(TCmdStage AStage, std::int32_t AProgress, const QString& AProgDesc);
  /// The next progress report carries the trust code and volume of a file index.
  void SetProgFib(std::uint8_t ATrust, const QString& AVolume) {
    FProgFibTrust = ATrust;
    FProgFibVolume = AVolume;
  }
  /// The end of a section or, with IsTotalEnd, of the command (stage 6 when stopped).
  void PostCmdFinished(bool IsTotalEnd, const QString& AProgDesc);
  /// Delivers one result (the engine takes it); null sends the pending batch. AHasCmdId:
  /// the record carries the command's id as its last part already.
  void PostCmdResult(std::unique_ptr<TCmdRstRec> ACmdRstRec, bool AHasCmdId = false);
  /// Builds and delivers a result: part N the identity text, part G the group text.
  void PostCmdResult(int ANodeType, const QString& AGroupText, const QString& AUriText, const QString& ATitle,
                     int AIconIndex);
  /// The stop check of every task loop, once per row or entry: true when the command
  /// must stop (gBgStopCode says why).
  bool _ShouldStop();
  /// A task saw the stop itself (a store asks before each body conversion): the command
  /// stops now, as cancelled, rather than at the next termination poll.
  void StopNow();
  /// Asks the editor manager ("EditorBM") on the main thread for the pure text of the
  /// body written to AFileName (".rvf" or ".mht") and waits for the answer: whether it
  /// succeeded, and the text or the error text in AText. Worker only.
  static bool RequestPureText(const QString& AFileName, QString& AText);

  // ---- What the tasks use (worker, while a command runs).
  TSqlDatabase& Notebase() const { return *FNotebase; }
  TBackCommand* CurCmd() const { return FCurCmd.get(); }
  TTextMatchEngine* MatchEngine() const { return FMatchEngine.get(); }
  /// The reusable text-pointer-to-length dictionary of the record being matched.
  std::unordered_map<const void*, qsizetype>& StrDict() { return FStrDict; }
  /// The shared comment statement ("SQL_Comment" on the notebase), for types 3, 4, 6.
  TSqlRequest* ReqCmnt() const { return FReqCmnt.get(); }
  /// Drive letters the current command works on.
  const QString& WorkDrives() const { return FWorkDrives; }
  /// The open file-information bases and the file search's filters (tlFileSrchTask);
  /// the main thread reaches them only through their lock.
  TFibState& Fibs() const { return *FFibState; }

  QV_BEGIN_MSG_MAP(TQuorvModule)
  QV_MSG(AM_FibCfgChanged, ProcAM_FibCfgChanged)
  QV_END_MSG_MAP()

  /// Stops the file-index work, reads the result cap again and has the comment store's
  /// synchronised version reset.
  void ProcAM_FibCfgChanged(TMessage& AMsg);

 private:
  struct TTaskQueue : TqvLockable {
    std::deque<std::unique_ptr<TBackCommand>> Items;
  };
  struct TConnPool : TqvLockable {
    std::map<QString, std::unique_ptr<TSqlDatabase>> Items;  // by GUID text
  };

  /// Keeps the engine alive while a dispatch or its own handler runs on the main thread:
  /// a Stop All handled inside one of them (the waits process messages) only marks the
  /// engine; the outermost frame frees it when it returns (ADeferFree: through the event
  /// loop, for a frame that is the engine's own message handler).
  class TDispatchHold {
   public:
    TDispatchHold(TMainBgEngine* AEngine, bool ADeferFree);
    ~TDispatchHold();
    TDispatchHold(const TDispatchHold&) = delete;
    TDispatchHold& operator=(const TDispatchHold&) = delete;

   private:
    TMainBgEngine* FEngine;
    bool FDeferFree;
  };

  void _DispBackCmd(std::unique_ptr<TBackCommand> ABackCmd);
  void _StopAll();
  /// Clears the process-wide instance and this engine's message-target name, so that the
  /// next command creates a fresh engine.
  void _Detach();
  /// Starts a worker when none runs (one told to terminate is waited for first).
  void _EnsureWorker();
  void _StartWorker();
  /// Tells the worker to terminate and wakes it.
  void _TerminateWorker();
  /// Waits up to ATimeoutMS for the worker thread to end, processing the main thread's
  /// messages meanwhile; whether it has ended.
  bool _WaitForWorker(int ATimeoutMS);
  /// Joins the ended worker thread.
  void _JoinWorker();
  /// Lets go of the pooled connection of the docbase AKey and of its text store when no
  /// command runs (main thread); whether it did.
  bool _ReleaseDocbase(const QString& AKey);
  static void _RetrFibConfig();

  // The worker.
  void _WorkerMain();
  void thrBgEngineBegin();
  void thrBgEngineExecute();
  void thrBgEngineFinish();
  void thrBgEngineException(std::exception_ptr AExc);
  /// Clears the worker's active mark under the queue's monitor.
  void _Retire();
  void _RunCommand(std::unique_ptr<TBackCommand> ACmd);
  void _PrepareCmd();
  void _ReleaseCmd();
  void _RunTask();
  /// Posts a message to the current command's reply window (types 1 and 2: to
  /// "QuickFileESFrame" when registered, else "MainForm").
  void _PostToReceiver(std::uint32_t AMsgId, TMsgParam AWParam, TMsgParam ALParam);

  TSqlDatabase* FNotebase = nullptr;  // in the pool
  TTaskQueue FTaskList;
  std::atomic<std::uint8_t> FCurCmdType{0};
  std::unique_ptr<TBackCommand> FCurCmd;
  std::int64_t FCmdStartTC = 0;
  std::vector<std::unique_ptr<TCmdRstRec>> FCmdRstList;
  std::unique_ptr<TTextMatchEngine> FMatchEngine;
  std::unordered_map<const void*, qsizetype> FStrDict;
  std::unique_ptr<TSqlRequest> FReqCmnt;
  TConnPool FAllDocBase;
  /// Docbase text stores by docbase GUID text; freed before the pool's connections.
  std::map<QString, std::unique_ptr<TDocTextBase>> FDocTB_Dict;
  /// Comment text stores by owner GUID text.
  std::map<QString, std::unique_ptr<TCommentTextBase>> FCmntTB_Dict;
  QString FWorkDrives;
  std::unique_ptr<TFibState> FFibState;

  // The worker thread.
  std::thread FWorker;
  bool FWorkerActive = false;  // under the queue's monitor: a worker runs and takes commands
  bool FCmdTaken = false;      // under the queue's monitor: the worker took a command and runs it
  std::atomic<bool> FTerminate{false};
  std::mutex FDoneLock;
  std::condition_variable FDoneCond;
  bool FWorkerDone = true;
  bool FStopping = false;  // Stop All is waiting or done (main thread)
  int FHoldDepth = 0;      // dispatch frames and handlers running on this engine (main thread)
  bool FFreePending = false;  // Stop All has run: the outermost frame frees the engine
  std::uint8_t FProgFibTrust = 0;
  QString FProgFibVolume;
};
