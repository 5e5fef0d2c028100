/*
 * Drives the message system through its ways of delivery: sent at once, posted to the event loop,
 * or queued with a delay. Targets are found by name or by pointer, and named parameters travel
 * with a message and are freed with it, which the tests follow with objects that count their
 * destruction. Tests call Tick and pump by hand, so the order does not hang on a real timer, and
 * the fixture clears the shared queue and exit code after each test. The later tests cover
 * deferred freeing, dying targets and worker threads.
 */
#include "RecordingShell.h"
#include "base/qvExc.h"
#include "bus/qvGSvc.h"
#include "bus/qvGenMsg.h"
#include "bus/qvModule.h"
#include "system/qvCommUtils.h"
#include "system/qvLongWork.h"
#include "system/qvSmpSglt.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <thread>

namespace {

constexpr std::uint32_t AM_Test = 0x8300;

// A module that records the messages it handles.
class TRecordingBM : public TQuorvModule {
  Q_OBJECT
 public:
  using TQuorvModule::TQuorvModule;
  QStringList got;
  std::vector<std::pair<quintptr, qintptr>> notes;

  void ProcAM_Test(TMessage& AMsg) {
    TGenMessage m = TGenMessage::From(AMsg);
    got << (m.IsGeneric() ? m.PVS(QStringLiteral("Name")) : QString::number(AMsg.WParam.Value()));
    // 42 tells a handled send from a post, which returns 1 before the handler has run.
    AMsg.Result = 42;
  }
  void ProcEnableTimer(TMessage&) { TDelayedMsgMngr::EnableTimer(Handle()); }
  void GenNotifyHandler(quintptr ANotifyCode, qintptr AParam) override {
    notes.emplace_back(ANotifyCode, AParam);
  }
  QV_BEGIN_MSG_MAP(TQuorvModule)
  QV_MSG(AM_Test, ProcAM_Test)
  QV_MSG(MSG_EnableMsgMngrTimer, ProcEnableTimer)
  QV_END_MSG_MAP()
};

// A plain object with a message table (neither a window nor a module).
class TPlainReceiver : public QObject, public IMsgReceiver {
 public:
  int calls = 0;
  void ProcAM_Test(TMessage& AMsg) {
    ++calls;
    AMsg.Result = AMsg.WParam.Value() * 2;
  }
  QV_BEGIN_MSG_MAP(IMsgReceiver)
  QV_MSG(AM_Test, ProcAM_Test)
  QV_END_MSG_MAP()
};

// Counts its destructions: the parameters of a dropped message must be freed.
class TCounted : public QObject {
 public:
  // Holds a reference, so the counter has to outlive each object, also those freed late by the
  // queue.
  explicit TCounted(int& ACounter) : FCounter(ACounter) {}
  ~TCounted() override { ++FCounter; }

 private:
  int& FCounter;
};

class GenMsgTest : public ::testing::Test {
 protected:
  // The queue and the exit code are shared by the process. A message left over, as in the exit
  // code test, or an exit code still set would change the next test.
  void TearDown() override {
    qvGenMsg::InitMsgMngr(false);
    qvSmpSglt::gQuorvExitCode = 0;
  }
  static void pump() { QCoreApplication::processEvents(); }
};

}  // namespace

TEST_F(GenMsgTest, RegistryNamesAreUniqueRegardlessOfCase) {
  TRecordingBM a, b;
  qvGenMsg::RegMsgTarget(QStringLiteral("MainForm"), &a);
  try {
    qvGenMsg::RegMsgTarget(QStringLiteral("MainForm"), &b);
    ADD_FAILURE();
  } catch (const EVerifyException& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("MainForm: this target is already registered"));
  }
  // The refused registration changed nothing: the name still leads to a, and the lookup ignores
  // case.
  EXPECT_EQ(qvGenMsg::GetMsgTarget(QStringLiteral("MAINFORM")), &a);
  qvGenMsg::UnregMsgTarget(QStringLiteral("mainform"));
  qvGenMsg::RegMsgTarget(QStringLiteral("MainForm"), &b);
  EXPECT_EQ(qvGenMsg::GetMsgTarget(QStringLiteral("MainForm")), &b);

  try {
    qvGenMsg::GetMsgTarget(QStringLiteral("Nobody"));
    ADD_FAILURE();
  } catch (const EVerifyException& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("The specified item does not exist: Nobody"));
  }
  EXPECT_FALSE(qvGenMsg::TryDeliverMsg(QStringLiteral("Nobody"), AM_Test, 1, 0, true));
  EXPECT_THROW(qvGenMsg::RegMsgTarget(QString(), &a), EAssertionFailed);
}

TEST_F(GenMsgTest, DelayedMessagesGoOutOneDuePerTickInQueueOrder) {
  TRecordingBM target;
  qvGenMsg::RegMsgTarget(QStringLiteral("Target"), &target);
  auto send = [](const char* name, int delay) {
    TGenMessage::DonateGenMsg(QStringLiteral("Target"), AM_Test, {QStringLiteral("Name")}, {name}, true, delay);
  };
  // After one tick B is the first in the queue whose wait is over. After the second, A is due as
  // well and, queued earlier, goes ahead of C. C gets the third tick, since a tick lets out one
  // message.
  send("A", 100);
  send("B", 50);
  send("C", 50);
  TDelayedMsgMngr* m = TDelayedMsgMngr::Instance();
  ASSERT_NE(m, nullptr);
  QStringList order;
  for (int tick = 0; tick < 3; ++tick) {
    m->Tick();
    pump();
  }
  EXPECT_EQ(target.got, (QStringList{QStringLiteral("B"), QStringLiteral("A"), QStringLiteral("C")}));
  EXPECT_EQ(m->Count(), 0);
  EXPECT_FALSE(m->TimerActive());
}

TEST_F(GenMsgTest, AMessageForAGoneTargetIsDroppedWithItsParameters) {
  int freed = 0;
  // Unregistered name with a delay: accepted now, dropped when due.
  EXPECT_EQ(TGenMessage::DonateGenMsg(QStringLiteral("Nobody"), AM_Test, {QStringLiteral("Obj")},
                                      {new TCounted(freed)}, true, 100),
            1);
  // A target destroyed before its message falls due.
  auto* doomed = new TRecordingBM;
  qvGenMsg::RegMsgTarget(QStringLiteral("Doomed"), doomed);
  TGenMessage::DonateGenMsg(QStringLiteral("Doomed"), AM_Test, {QStringLiteral("Obj")}, {new TCounted(freed)},
                            true, 50);
  delete doomed;
  TDelayedMsgMngr* m = TDelayedMsgMngr::Instance();
  // The first tick ends the wait of 50 for Doomed, the second the wait of 100 for Nobody, and each
  // message is dropped with its parameter object, hence two freed.
  m->Tick();
  m->Tick();
  pump();
  EXPECT_EQ(freed, 2);
  EXPECT_EQ(m->Count(), 0);

  // A posted message whose window goes away before it runs frees its parameters too.
  auto* target = new TRecordingBM;
  // The cast picks the overload that takes an object, so no registered name is involved; without a
  // delay the message waits in the event queue, not in the manager's.
  TGenMessage::DonateGenMsg(static_cast<QObject*>(target), AM_Test, {QStringLiteral("Obj")},
                            {new TCounted(freed)}, true);
  delete target;
  pump();
  EXPECT_EQ(freed, 3);
}

TEST_F(GenMsgTest, NothingIsQueuedOrDeliveredOnceTheExitCodeIsSet) {
  TRecordingBM target;
  qvGenMsg::RegMsgTarget(QStringLiteral("Target"), &target);
  qvGenMsg::DeliverMsg(QStringLiteral("Target"), AM_Test, 1, 0, true, 50);
  qvSmpSglt::gQuorvExitCode = qvSmpSglt::ecForceExit;
  // The return value is 1 as for an accepted post, though nothing is queued; the count of 1 below
  // is the first message, queued before the exit code was set.
  EXPECT_EQ(qvGenMsg::DeliverMsg(QStringLiteral("Target"), AM_Test, 2, 0, true, 50), 1);
  TDelayedMsgMngr* m = TDelayedMsgMngr::Instance();
  EXPECT_EQ(m->Count(), 1);
  m->Tick();
  m->Tick();
  pump();
  EXPECT_TRUE(target.got.isEmpty());
  EXPECT_EQ(m->Count(), 1);
}

TEST_F(GenMsgTest, TheTimerIsSwitchedOnThroughTheTimerWindow) {
  TRecordingBM util;
  // This call leaves the timer off. Queueing a message posts MSG_EnableMsgMngrTimer to this
  // window, and its handler calls EnableTimer again, which starts the timer.
  TDelayedMsgMngr::EnableTimer(util.Handle());
  qvGenMsg::DeliverMsg(QStringLiteral("Anyone"), AM_Test, 1, 0, true, 50);
  TDelayedMsgMngr* m = TDelayedMsgMngr::Instance();
  EXPECT_FALSE(m->TimerActive());
  pump();  // 0x0502 reaches the utility window, which enables the timer
  EXPECT_TRUE(m->TimerActive());
}

// Work that processes events while it runs (a copy in a transaction) is joined by no
// other handler: posted messages, the delayed ones, deferred work and idle work wait
// for the outermost scope to end and then run in the order they came; a message the
// work sends itself runs at once; one for a window gone meanwhile is dropped.
TEST_F(GenMsgTest, PostedMessagesAndDeferredWorkWaitForTheLongWorkInTheirOrder) {
  TRecordingBM target;
  qvGenMsg::RegMsgTarget(QStringLiteral("Target"), &target);
  int freed = 0;
  auto* doomed = new TRecordingBM;
  QStringList deferred;
  std::int64_t idle = 1;
  EXPECT_FALSE(TCU::NeedToDo(idle, 10, 1000));  // the timing starts
  {
    const TqvLongWork outer;
    TGenMessage::DonateGenMsg(QStringLiteral("Target"), AM_Test, {QStringLiteral("Name")}, {"A"}, true);
    TGenMessage::DonateGenMsg(static_cast<QObject*>(doomed), AM_Test, {QStringLiteral("Obj")},
                              {new TCounted(freed)}, true);
    {
      const TqvLongWork inner;
      TqvLongWork::Defer(&target, [&deferred] { deferred << QStringLiteral("deferred"); });
      TGenMessage::DonateGenMsg(QStringLiteral("Target"), AM_Test, {QStringLiteral("Name")}, {"B"}, true, 50);
      // B's wait ends here, but inside the long work it is only held with the posted messages and
      // does not reach the target.
      TDelayedMsgMngr::Instance()->Tick();
      pump();
      EXPECT_TRUE(target.got.isEmpty());
      // A direct send is part of the work itself, so it is not held and returns the handler's 42.
      EXPECT_EQ(qvGenMsg::DeliverMsg(QStringLiteral("Target"), AM_Test, 7, 0, false), 42);
      EXPECT_EQ(target.got, QStringList{QStringLiteral("7")});
    }
    pump();
    EXPECT_EQ(target.got, QStringList{QStringLiteral("7")});
    EXPECT_TRUE(deferred.isEmpty());
    // 2000 is far more than 10 after the start at 1000, so the long work alone keeps this false.
    // The refusal does not restart the timing, as the same call gives true after the scope.
    EXPECT_FALSE(TCU::NeedToDo(idle, 10, 2000));
    EXPECT_TRUE(TqvLongWork::Active());
    delete doomed;
  }
  EXPECT_FALSE(TqvLongWork::Active());
  EXPECT_TRUE(TCU::NeedToDo(idle, 10, 2000));
  pump();
  // A and B keep the order they were posted in, although B came through the delay queue; 7 is
  // first because it was sent directly.
  EXPECT_EQ(target.got, (QStringList{QStringLiteral("7"), QStringLiteral("A"), QStringLiteral("B")}));
  EXPECT_EQ(deferred, QStringList{QStringLiteral("deferred")});
  EXPECT_EQ(freed, 1);
}

TEST_F(GenMsgTest, PostToAPlainObjectRunsAtOnce) {
  TPlainReceiver r;
  // A plain object has no window handle to post to, so the call runs the handler and returns its
  // result, 21 * 2 = 42, instead of 1.
  EXPECT_EQ(qvGenMsg::DeliverMsg(static_cast<QObject*>(&r), AM_Test, 21, 0, true /*post*/), 42);
  EXPECT_EQ(r.calls, 1);
}

TEST_F(GenMsgTest, SendAndPostToAModule) {
  TRecordingBM bm;
  // The handle is made on demand: the first delivery creates it.
  EXPECT_FALSE(bm.HandleAllocated());
  EXPECT_EQ(qvGenMsg::DeliverMsg(static_cast<QObject*>(&bm), AM_Test, 7, 0, false), 42);
  EXPECT_TRUE(bm.HandleAllocated());
  EXPECT_EQ(qvGenMsg::DeliverMsg(static_cast<QObject*>(&bm), AM_Test, 8, 0, true), 1);
  EXPECT_EQ(bm.got, QStringList{QStringLiteral("7")});
  pump();
  EXPECT_EQ(bm.got, (QStringList{QStringLiteral("7"), QStringLiteral("8")}));

  qvGenMsg::PostGenNotify(bm.Handle(), 5, -3);
  pump();
  ASSERT_EQ(bm.notes.size(), 1u);
  EXPECT_EQ(bm.notes[0], (std::pair<quintptr, qintptr>(5, -3)));
}

TEST_F(GenMsgTest, SendFromAWorkerBlocksUntilTheMainThreadHandledIt) {
  TRecordingBM bm;
  qvGenMsg::RegMsgTarget(QStringLiteral("Target"), &bm);
  std::atomic<bool> done{false};
  qintptr result = 0;
  std::thread worker([&] {
    result = TGenMessage::DonateGenMsg(QStringLiteral("Target"), AM_Test, {QStringLiteral("Name")},
                                       {"from worker"}, false);
    done = true;
  });
  // The send blocks the worker until this thread has run the handler, so events must be processed
  // here; joining right away would wait for ever.
  while (!done) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  worker.join();
  EXPECT_EQ(result, 42);
  EXPECT_EQ(bm.got, QStringList{QStringLiteral("from worker")});
}

TEST_F(GenMsgTest, GenericMessageRules) {
  TGenMessage m;
  EXPECT_THROW(m.Init(AM_Test, {QStringLiteral("a"), QStringLiteral("b")}, {1, 2, 3}, GENMSG_FLAG_DONATE),
               EVerifyException);
  // A flag is required: GENMSG_FLAG_DONATE or GENMSG_FLAG_KEEP, and 0 is neither.
  EXPECT_THROW(m.Init(AM_Test, {QStringLiteral("a")}, {1}, 0), EAssertionFailed);

  int freed = 0;
  m.Init(AM_Test, {QStringLiteral("Obj"), QStringLiteral("N"), QStringLiteral("N")},
         {new TCounted(freed), 1, 2}, GENMSG_FLAG_KEEP);
  EXPECT_TRUE(m.IsGeneric());
  EXPECT_EQ(m.PVI(QStringLiteral("n")), 2);  // a repeated name keeps the last value
  EXPECT_THROW(m.GetParam(QStringLiteral("missing")), EVerifyException);
  m.Uninit();
  EXPECT_EQ(freed, 1);

  TGenMessage empty;
  empty.Init(AM_Test, {}, {}, GENMSG_FLAG_DONATE);
  EXPECT_THROW(empty.Validate(), EAssertionFailed);

  // The id ranges and markers of a generic message.
  TGenMessage one;
  one.Init(AM_Test, {QStringLiteral("x")}, {1}, GENMSG_FLAG_DONATE);
  // A message counts as generic when three things agree: the id is in range, the first parameter
  // carries a parameter set, and the second holds one of the two flags. 0x8000 and 0xB000 are
  // outside the range, 0x1234 is no flag, and 99 is a plain number.
  const TMsgParam params = TMsgParam::Owned(one.Params);
  EXPECT_TRUE(qvGenMsg::IsGenMsg(0x0500, params, GENMSG_FLAG_DONATE));
  EXPECT_TRUE(qvGenMsg::IsGenMsg(0xAFFF, params, GENMSG_FLAG_KEEP));
  EXPECT_FALSE(qvGenMsg::IsGenMsg(0x8000, params, GENMSG_FLAG_DONATE));
  EXPECT_FALSE(qvGenMsg::IsGenMsg(0xB000, params, GENMSG_FLAG_DONATE));
  EXPECT_FALSE(qvGenMsg::IsGenMsg(AM_Test, params, 0x1234));
  EXPECT_FALSE(qvGenMsg::IsGenMsg(AM_Test, 99, GENMSG_FLAG_DONATE));
}

TEST_F(GenMsgTest, AHandlerSharesAndFreesTheParameters) {
  int freed = 0;
  TGenMessage m;
  m.Init(AM_Test, {QStringLiteral("Obj")}, {new TCounted(freed)}, GENMSG_FLAG_DONATE);
  {
    TqvGuard g;
    // The guard takes its share before Uninit gives up the message's; in the other order nothing
    // would hold the parameters.
    m.GuardBy(g);
    m.Uninit();  // the sender lets go; the handler's guard still holds them
    EXPECT_EQ(freed, 0);
  }
  EXPECT_EQ(freed, 1);
}

namespace {
class TThrowingBM : public TQuorvModule {
 public:
  static int alive;
  TThrowingBM(QObject* AOwner, void* P2, void* P3) : TQuorvModule(AOwner, P2, P3) {
    ++alive;
    EXPECT_EQ(*static_cast<int*>(Param2), 7);  // readable in the constructor body
  }
  ~TThrowingBM() override { --alive; }
  int Execute() override { throw EqvException(QStringLiteral("failed")); }
};
int TThrowingBM::alive = 0;
}  // namespace

TEST_F(GenMsgTest, RunFreesTheModuleWhenExecuteRaises) {
  // The module reads this through a pointer, so it must live until Run returns.
  int seven = 7;
  EXPECT_THROW(TQuorvModule::Run<TThrowingBM>(nullptr, &seven, nullptr), EqvException);
  EXPECT_EQ(TThrowingBM::alive, 0);
}

TEST_F(GenMsgTest, ServiceLocator) {
  // The address is invented and must only be compared, never followed.
  auto* x = reinterpret_cast<TSqlDatabase*>(std::uintptr_t{0x1000});
  EXPECT_EQ(gsvc.MainDB(x, true), x);
  try {
    gsvc.MainDB(nullptr, true);
    ADD_FAILURE();
  } catch (const EVerifyException& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("FMainDB is nil!"));
  }
  EXPECT_EQ(gsvc.MainDB(nullptr, false), nullptr);
  EXPECT_THROW(gsvc.MainBM(true), EVerifyException);
  EXPECT_THROW(gsvc.ComResDB(true), EVerifyException);
  EXPECT_THROW(gsvc.MainForm(true), EVerifyException);
}

namespace {
class TMainBM : public TQuorvModule {
 public:
  TSqlDatabase* answer = nullptr;
  QString askedFor;
  void ProcAM_GetDocBase(TMessage& AMsg) {
    TGenMessage m = TGenMessage::From(AMsg);
    askedFor = m.PVS(QStringLiteral("DBGID"));
    // The answer goes back in the message's own parameters, which the sender shares and reads
    // after the send, not in AMsg.Result.
    m.SetParam(QStringLiteral("Database"), TVariant::Pointer(answer));
  }
  QV_BEGIN_MSG_MAP(TQuorvModule)
  QV_MSG(AM_GetDocBase, ProcAM_GetDocBase)
  QV_END_MSG_MAP()
};
}  // namespace

TEST_F(GenMsgTest, GetDocBaseAsksTheMainModule) {
  TMainBM bm;
  bm.answer = reinterpret_cast<TSqlDatabase*>(std::uintptr_t{0x2000});
  gsvc.SetMainBM(&bm);
  const TGuid g = qvTypes::NewGuid();
  EXPECT_EQ(gsvc.GetDocBase(g), bm.answer);
  EXPECT_EQ(bm.askedFor, qvTypes::ToString(g));
  // From another thread the call raises even though the main module is set.
  std::thread([&] { EXPECT_THROW(gsvc.GetDocBase(g), EVerifyException); }).join();
  // bm is local to this test, so the locator must let go of it before it is destroyed.
  gsvc.SetMainBM(nullptr);
}

#include "test_qvGenMsg.moc"

namespace {

// Asks to be freed from inside its own method and goes on using itself afterwards.
class TSelfFreeing : public QObject {
 public:
  int touched = 0;
  void Go(const QString& ATarget, int ADelay) {
    try {
      qvGenMsg::PostFree(ATarget, std::unique_ptr<QObject>(this), ADelay);
    } catch (const EVerifyException&) {
      // an unregistered name raises; the object must still be alive here
    }
    // This touches the object after its ownership was given away, so it holds only while PostFree
    // defers the delete.
    ++touched;
  }
};

// The main window's side of MSG_PostFree.
class TPostFreeTarget : public QObject, public IMsgReceiver {
 public:
  int handled = 0;
  void ProcMSG_PostFree(TMessage& AMsg) {
    ++handled;
    qvGenMsg::ProcMSG_PostFree(AMsg);
  }
  QV_BEGIN_MSG_MAP(IMsgReceiver)
  QV_MSG(MSG_PostFree, ProcMSG_PostFree)
  QV_END_MSG_MAP()
};

// processEvents leaves deferred deletes waiting when no event loop is running, so they have to be
// sent explicitly.
void runDeferredDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

}  // namespace

TEST_F(GenMsgTest, PostFreeNeverFreesAtOnce) {
  // A failed delivery (unregistered name), a message dropped for a gone target, one not
  // queued because the program is terminating, and one handled: each object outlives
  // the call that asked and goes with the next deferred delete.
  struct Case {
    const char* name;
    const char* target;
    int delay;
    bool terminating;
  };
  TPostFreeTarget main;
  qvGenMsg::RegMsgTarget(QStringLiteral("MainForm"), &main);
  for (const Case& c : {Case{"unregistered", "Nobody", 0, false}, Case{"dropped", "Nobody", 50, false},
                        Case{"terminating", "MainForm", 50, true}, Case{"handled", "MainForm", 0, false}}) {
    // Set for each row, because the exit code of the terminating row would otherwise also stop the
    // handled one.
    qvSmpSglt::gQuorvExitCode = c.terminating ? qvSmpSglt::ecForceExit : 0;
    QPointer<TSelfFreeing> obj = new TSelfFreeing;
    obj->Go(QString::fromLatin1(c.target), c.delay);
    ASSERT_FALSE(obj.isNull()) << c.name;
    EXPECT_EQ(obj->touched, 1) << c.name;
    if (TDelayedMsgMngr* m = TDelayedMsgMngr::Instance()) m->Tick();
    pump();
    runDeferredDeletes();
    EXPECT_TRUE(obj.isNull()) << c.name;
  }
  // The terminating row names MainForm too, but its message never gets there, so only the last row
  // counts.
  EXPECT_EQ(main.handled, 1);
}

TEST_F(GenMsgTest, PostFreeRefusesAnObjectWithAParent) {
  // The parent frees its child; a queued PostFree of the child would free it again.
  auto* parent = new QObject;
  QPointer<QObject> child = new QObject(parent);
  // The signature takes ownership, yet on refusal the pointer must be let go without a delete,
  // because the parent still owns the child.
  EXPECT_THROW(qvGenMsg::PostFree(QStringLiteral("Nobody"), std::unique_ptr<QObject>(child.data()), 100),
               EAssertionFailed);
  ASSERT_FALSE(child.isNull());
  delete parent;
  EXPECT_TRUE(child.isNull());
  if (TDelayedMsgMngr* m = TDelayedMsgMngr::Instance()) {
    EXPECT_EQ(m->Count(), 0);
    m->Tick();
    m->Tick();
  }
  runDeferredDeletes();
}

namespace {
// A target whose destruction runs the delayed-message tick (an event loop turning
// inside a destructor does that): the message must not reach it.
class TDyingReceiver : public QObject, public IMsgReceiver {
 public:
  explicit TDyingReceiver(int& ACalls) : FCalls(ACalls) {}
  ~TDyingReceiver() override {
    // The tick must come before the unregistering: the name still leads to this object, so the
    // test covers a half-destroyed target and not an unknown name.
    TDelayedMsgMngr::Instance()->Tick();
    qvGenMsg::UnregMsgTarget(QStringLiteral("Dying"));
  }
  void ProcAM_Test(TMessage&) { ++FCalls; }
  QV_BEGIN_MSG_MAP(IMsgReceiver)
  QV_MSG(AM_Test, ProcAM_Test)
  QV_END_MSG_MAP()

 private:
  int& FCalls;
};
}  // namespace

TEST_F(GenMsgTest, ATargetBeingDestroyedCountsAsGone) {
  int calls = 0, freed = 0;
  auto* dying = new TDyingReceiver(calls);
  qvGenMsg::RegMsgTarget(QStringLiteral("Dying"), dying);
  TGenMessage::DonateGenMsg(QStringLiteral("Dying"), AM_Test, {QStringLiteral("Obj")}, {new TCounted(freed)},
                            true, 50);
  dying->deleteLater();
  runDeferredDeletes();
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(freed, 1);
  EXPECT_EQ(TDelayedMsgMngr::Instance()->Count(), 0);
}

TEST_F(GenMsgTest, WorkersDeliverWhileTheMainThreadDestroysTargets) {
  // The registry hands out watches: a lookup outliving its target sees it gone.
  {
    auto* t = new TRecordingBM;
    qvGenMsg::RegMsgTarget(QStringLiteral("Target"), t);
    QPointer<QObject> found;
    ASSERT_TRUE(qvGenMsg::FindMsgTarget(QStringLiteral("target"), found));
    delete t;
    EXPECT_TRUE(found.isNull());
    EXPECT_FALSE(qvGenMsg::FindMsgTarget(QStringLiteral("Target"), found));
    qvGenMsg::UnregMsgTarget(QStringLiteral("Target"));
  }
  // Workers post, send and queue to a name whose target the main thread keeps replacing;
  // every parameter object is freed once, delivered or not.
  TRecordingBM timerWnd;
  TDelayedMsgMngr::EnableTimer(timerWnd.Handle());
  std::atomic<int> made{0}, freedCount{0};
  class TTally : public QObject {
   public:
    explicit TTally(std::atomic<int>& ACount) : FCount(ACount) {}
    ~TTally() override { ++FCount; }

   private:
    std::atomic<int>& FCount;
  };
  std::atomic<bool> stop{false};
  std::atomic<int> running{2};
  auto work = [&](int AKind) {
    for (int i = 0; !stop; ++i) {
      ++made;
      // The two workers alternate in opposite step between post and send: at i = 0 worker 0 posts
      // and worker 1 sends. Worker 1 also queues by name with a delay at i = 0, 3, 6 and so on.
      const bool post = (i + AKind) % 2 == 0;
      const int delay = AKind == 1 && i % 3 == 0 ? 50 : 0;
      if (delay > 0)
        TGenMessage::DonateGenMsg(QStringLiteral("Target"), AM_Test, {QStringLiteral("Obj")},
                                  {new TTally(freedCount)}, post, delay);
      else {
        TGenMessage m;
        m.Init(AM_Test, {QStringLiteral("Obj")}, {new TTally(freedCount)}, GENMSG_FLAG_DONATE);
        QPointer<QObject> target;
        // If the name has no live target the message is not delivered, and m frees its parameters
        // when it goes out of scope.
        if (qvGenMsg::FindMsgTarget(QStringLiteral("Target"), target))
          m.DeliverGenMsg(target, post);
      }
    }
    --running;
  };
  std::thread w1(work, 0), w2(work, 1);
  for (int round = 0; round < 150; ++round) {
    auto* t = new TRecordingBM;
    qvGenMsg::RegMsgTarget(QStringLiteral("Target"), t);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    if (TDelayedMsgMngr* m = TDelayedMsgMngr::Instance()) m->Tick();
    // Even rounds destroy the target directly, odd ones through a deferred delete, so both paths
    // meet the workers.
    if (round % 2) {
      t->deleteLater();
      runDeferredDeletes();
    } else {
      delete t;
    }
    qvGenMsg::UnregMsgTarget(QStringLiteral("Target"));
  }
  // A worker may be blocked in a send that only this thread can finish, so events are processed
  // until both have left their loops; joining first could hang.
  stop = true;
  while (running > 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  w1.join();
  w2.join();
  for (int i = 0; i < 3; ++i) pump();
  qvGenMsg::InitMsgMngr(false);  // frees what is still queued
  for (int i = 0; i < 3; ++i) pump();
  EXPECT_EQ(freedCount.load(), made.load());
}

TEST_F(GenMsgTest, TheApplicationObjectsMessagesGoToTheMainWindow) {
  // With no shell there is no main window to pass the message to, so it is refused.
  EXPECT_THROW(qvGenMsg::DeliverMsg(QCoreApplication::instance(), AM_ShowNavFrm, 0, 0, true), EAssertionFailed);
  RecordingShell shell;
  qvGenMsg::RegMsgTarget(QStringLiteral("Application"), QCoreApplication::instance());
  TGenMessage::DonateGenMsg(QStringLiteral("Application"), AM_ShowNavFrm,
                            {QStringLiteral("NavType"), QStringLiteral("DataUri"), QStringLiteral("SetFocus")},
                            {1, "{00000000-0000-0000-0000-000000000001}/5", true}, true);
  EXPECT_EQ(qvGenMsg::DeliverMsg(QCoreApplication::instance(), AM_GoToRow, 3, 0, false), 0);
  pump();
  // AM_GoToRow was sent and arrives at once; AM_ShowNavFrm was posted earlier but waits for pump,
  // so it comes second.
  EXPECT_EQ(shell.window.messages, (std::vector<std::uint32_t>{AM_GoToRow, AM_ShowNavFrm}));
}
