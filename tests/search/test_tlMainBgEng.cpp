// The background engine over a notebase made from the template, with stub tasks that
// stand in for the searches: queueing and cancelling, batching of results, the result
// cap, the worker's life and the engine's end, failures and the read-only pool.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QFile>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QThread>
#include <QTimer>

#include "RecordingPresenter.h"
#include "TemplateMainDB.h"
#include "TestUtil.h"
#include "bus/qvGSvc.h"
#include "db/qvSQLite3.h"
#include "system/qvSmpSglt.h"
#include "tlBackCmd.h"
#include "tlDocTextBase.h"
#include "system/qvCommUtils.h"
#include "tlDocbaseTemplate.h"
#include "tlEdtrBM.h"
#include "tlMainBgEng.h"
#include "tlUtilBM.h"
#include "ui/qvRichView.h"
#include "values/qvList.h"
#include "values/qvTextDig.h"

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

using namespace std::chrono_literals;

namespace {

/// A reply window: records progress reports and results in the order they arrive.
class TReceiver : public QObject, public IMsgReceiver {
 public:
  // One record serves all three kinds, so some fields stay at zero: a progress report fills all
  // but Count, a single result keeps its title in Desc, and a list fills only Count.
  struct TEvent {
    char Kind;  // 'P' progress, 'R' one result, 'L' a list of results
    std::uint32_t CmdId;
    int Stage;
    int Progress;
    QString Desc;
    int Count;
  };
  // Needs no lock, because the handlers run on the test's own thread while it pumps events; the
  // worker never touches this vector.
  std::vector<TEvent> events;
  std::vector<QString> cmdParts;  // part C of every result received

  void ProcAM_CmdProgress(TMessage& AMsg) {
    const auto p = TCmdProgress::FromMsg(AMsg);
    ASSERT_TRUE(p);
    events.push_back({'P', p->CmdId, p->Stage, p->Progress, p->ProgDesc, 0});
  }
  // The engine sends results in two shapes and LParam tells them apart: zero means WParam holds
  // one shared record, anything else means WParam holds a TqvList of records.
  void ProcAM_BgCmdRst(TMessage& AMsg) {
    if (AMsg.LParam.Value() == 0) {
      const auto rec = AMsg.WParam.Shared<TCmdRstRec>();
      ASSERT_TRUE(rec);
      cmdParts.push_back(rec->GetXPart(TCmdRstRec::xpCmdId));
      events.push_back({'R', rec->GetXPart(TCmdRstRec::xpCmdId).toUInt(), 0, 0, rec->Title, 1});
    } else {
      auto* list = AMsg.WParam.As<TqvList>();
      ASSERT_TRUE(list);
      // The list event itself carries no command id, so the ids of batched results can be checked
      // only through cmdParts, which gets one entry for each record.
      for (int i = 0; i < list->Count(); ++i)
        cmdParts.push_back(static_cast<TCmdRstRec*>(list->GetItem(i))->GetXPart(TCmdRstRec::xpCmdId));
      events.push_back({'L', 0, 0, 0, {}, list->Count()});
    }
  }
  QV_BEGIN_MSG_MAP(IMsgReceiver)
  QV_MSG(AM_CmdProgress, ProcAM_CmdProgress)
  QV_MSG(AM_BgCmdRst, ProcAM_BgCmdRst)
  QV_END_MSG_MAP()

  /// The last report of the command at stage 5 or 6, or null.
  const TEvent* End(std::uint32_t ACmdId) const {
    // The scan stops at the first end report of that command. The pointer leads into events, so it
    // is good only until the vector grows or is cleared; the tests call End again instead of
    // keeping it.
    for (const TEvent& e : events)
      if (e.Kind == 'P' && e.CmdId == ACmdId && (e.Stage == csTotalEnd || e.Stage == csCanceled)) return &e;
    return nullptr;
  }
  // Adds up results over every command received so far, one for a single and the list's length for
  // a batch. A test that runs several commands must clear events between them to get a count per
  // command.
  int ResultCount() const {
    int n = 0;
    for (const TEvent& e : events)
      if (e.Kind != 'P') n += e.Count;
    return n;
  }
};

/// What the stub tasks share with the test.
struct TTaskLog {
  // Guards Started alone, which the worker appends to while the test reads it. The two release
  // flags are atomics and need no lock.
  std::mutex Lock;
  std::vector<std::uint32_t> Started;
  // Two flags, so that a test can let index work finish while the searches queued behind it keep
  // blocking.
  std::atomic<bool> Release{false};       // searches end
  std::atomic<bool> IndexRelease{false};  // index work ends

  void Start(std::uint32_t AId) {
    std::lock_guard<std::mutex> l(Lock);
    Started.push_back(AId);
  }
  bool HasStarted(std::uint32_t AId) {
    std::lock_guard<std::mutex> l(Lock);
    return std::find(Started.begin(), Started.end(), AId) != Started.end();
  }
  // Returns a copy taken under the lock, so the caller can compare it while the worker goes on
  // adding ids.
  std::vector<std::uint32_t> Order() {
    std::lock_guard<std::mutex> l(Lock);
    return Started;
  }
};

// Task stubs are plain functions without a fixture to refer to, so they reach the log through this
// pointer. SetUp sets it before any command can run, and TearDown clears it only after the engine
// has been shut down.
TTaskLog* gLog = nullptr;

/// A search that runs until it is told to stop (or released), then reports its end.
void BlockingSearch(TMainBgEngine& AEngine, TBackCommand& ACmd) {
  AEngine.PostCmdProgress(csTotalBegin, 0, {});
  // Logged after the begin report, so once HasStarted is true that report has already been posted.
  gLog->Start(ACmd.CmdId);
  while (!AEngine._ShouldStop() && !gLog->Release.load()) std::this_thread::sleep_for(1ms);
  // The stub passes the same arguments whether it was released or stopped. The engine chooses the
  // stage: csTotalEnd after a release, csCanceled after a termination.
  AEngine.PostCmdFinished(true, {});
}

/// File-index work: reports nothing, runs until released or terminated.
void BlockingIndexWork(TMainBgEngine& AEngine, TBackCommand& ACmd) {
  // Since this stub posts nothing, End stays null for its id even after it has run; tests follow
  // index work through HasStarted instead.
  gLog->Start(ACmd.CmdId);
  while (!AEngine._ShouldStop() && !gLog->IndexRelease.load()) std::this_thread::sleep_for(1ms);
}

/// A search with as many hits as its command text says, stopping when told to.
void CountingSearch(TMainBgEngine& AEngine, TBackCommand& ACmd) {
  AEngine.PostCmdProgress(csTotalBegin, 0, {});
  gLog->Start(ACmd.CmdId);
  // An empty or non-numeric command line converts to 0, which gives a search that begins and ends
  // without a hit.
  const int hits = ACmd.CmdLine.toInt();
  for (int i = 0; i < hits; ++i) {
    // Asked before every hit, because this is how both a cancel and the result cap reach the task;
    // without it all the requested hits would be posted.
    if (AEngine._ShouldStop()) break;
    AEngine.PostCmdResult(1, {}, QStringLiteral("{00000000-0000-0000-0000-000000000000}/%1").arg(i + 1),
                          QStringLiteral("hit %1").arg(i + 1), 0);
  }
  AEngine.PostCmdFinished(true, {});
}

/// Row 1 of the docbase's summary: its GUID and type.
void Summarise(TSqlDatabase& ADb, const TGuid& AGuid, int AType) {
  // The row id is fixed at 1, so this can be used once per database. Enrol leaves the id out,
  // which lets further docbases be added to the same table.
  ADb.Execute2(QStringLiteral("insert into TB_DBSMRY (FN_DBSID, FG_DBGUID, FN_DBTYPE, FC_NAME, FG_AUTHGUID) "
                              "values (1, ?, ?, 'db', ?)"),
               {}, {qvTypes::ToString(AGuid), AType, qvTypes::ToString(qvTypes::NewGuid())});
}

class BgEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The notebase lies at the top of the temporary directory, and Enrol's relative file names,
    // such as kb/k1.zkb, are resolved from there.
    file = dir.filePath(QStringLiteral("notes.znb"));
    db = OpenTemplateMainDB(file);
    Summarise(*db, qvTypes::NewGuid(), 1);
    gLog = &log;
    // These stubs are the default for every test in the fixture. Types not named here have no task
    // until a test registers one, which the failure test relies on for bctSearchByCreation.
    for (TBackCmdType t : {bctFullTextSearch, bctSearchSimilarNode, bctFileSearch})
      TMainBgEngine::RegisterTask(t, BlockingSearch);
    for (TBackCmdType t : {bctRebuildFIB, bctRefreshFIB}) TMainBgEngine::RegisterTask(t, BlockingIndexWork);
  }
  void TearDown() override {
    // Both flags go up before the engine is shut down, so a stub still blocking returns at once
    // and the shutdown has little to wait for.
    log.Release.store(true);
    log.IndexRelease.store(true);
    // Must come before gLog is cleared and the fixture's members go: a running stub still uses the
    // log, the receiver and the notebase.
    TMainBgEngine::UnInitMbgEng();
    EXPECT_EQ(TMainBgEngine::Instance(), nullptr);
    EXPECT_EQ(gBgWorkerThreadId.load(), 0);
    // The task table is static and outlives the fixture. Many tests register lambdas that capture
    // their own locals by reference, and those locals are gone by now, so empty functions take
    // their place.
    for (int t : {1, 2, 3, 4, 5, 6, 11, 12, 21, 96}) TMainBgEngine::RegisterTask(static_cast<TBackCmdType>(t), {});
    // The idle wait and the tick source are static as well; a value left by one test would change
    // the timing of the next.
    TMainBgEngine::SetIdleWaitMS(0);
    TMainBgEngine::SetTickSource({});
    gLog = nullptr;
    // The fixture's db is destroyed after TearDown returns, so the global pointer to it is dropped
    // first.
    gsvc.SetMainDB(nullptr);
  }

  // Returns the id given to the command, or 0 when the engine refuses it. Replies go to rcv, and
  // they arrive only while the test pumps events.
  std::uint32_t Disp(TBackCmdType AType, const QString& ALine = {}) {
    return TMainBgEngine::DispBackCmd(std::make_unique<TBackCommand>(AType, ALine, THandle{&rcv}));
  }
  // Pumps until the end report arrives and yields false on a timeout, so callers assert on it
  // before they dereference End.
  bool Ended(std::uint32_t AId) {
    return PumpUntil([&] { return rcv.End(AId) != nullptr; });
  }
  /// A kenbase in "kb" beside the notebase, registered by its relative file name; its GUID.
  TGuid AddKenbase(const QString& AName) {
    QDir(dir.path()).mkpath(QStringLiteral("kb"));
    tlDocbaseTemplate::WriteTemplate(dir.filePath(QStringLiteral("kb/") + AName));
    const TGuid guid = qvTypes::NewGuid();
    {
      // Opened in a scope of its own so that this writing connection is closed before the engine
      // opens the same file read-only.
      TSqlDatabase kb(dir.filePath(QStringLiteral("kb/") + AName), qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn);
      Summarise(kb, guid, 4);
    }
    Enrol(guid, QStringLiteral("kb/") + AName);
    return guid;
  }
  // Always registers the file as type 4, whatever the file's own summary says, and does not check
  // that the file exists. The pool test uses both to enrol a notebase and a missing file.
  void Enrol(const TGuid& AGuid, const QString& AFile) {
    db->Execute2(QStringLiteral("insert into TB_DBSMRY (FG_DBGUID, FN_DBTYPE, FC_NAME, FG_AUTHGUID, FC_DBFILE) "
                                "values (?, 4, 'k', ?, ?)"),
                 {}, {qvTypes::ToString(AGuid), qvTypes::ToString(qvTypes::NewGuid()), AFile});
  }

  // Declared first and therefore destroyed last: the database inside the directory is closed
  // before the directory is removed.
  QTemporaryDir dir;
  QString file;
  std::unique_ptr<TSqlDatabase> db;
  TReceiver rcv;
  TTaskLog log;
  RecordingPresenter presenter;
};

}  // namespace

// Checks every case against every type in the list, so a command that cancels too much fails just
// as one that cancels too little.
TEST(BackCommand, CanIntrTable) {
  const std::vector<int> types = {1, 2, 3, 4, 5, 6, 11, 12, 21, 22, 23, 24, 25, 27, 28, 31, 96};
  // Builds the complement of a set: others({31, 96}) is each listed type except those two, and
  // others({}) is all of them.
  const auto others = [&](std::initializer_list<int> AExcept) {
    std::set<int> r(types.begin(), types.end());
    for (int t : AExcept) r.erase(t);
    return r;
  };
  // Works out to 3, 4, 11, 12, 21, 22, 23, 24, 25, 27 and 28: what a new search may cancel, which
  // leaves out index work and stop commands.
  const std::set<int> searches = others({1, 2, 5, 6, 31, 96});
  // The stop command, 31, depends on its text: empty cancels every type including another stop,
  // "4" or "11" only the type of that number, and "99" the group 1 to 4.
  const struct {
    int type;
    const char* line;
    std::set<int> cancels;
  } cases[] = {
      {1, "", {1, 2, 3, 4}},      {2, "", {}},           {3, "", searches},  {4, "", searches},
      {11, "", searches},         {12, "", searches},    {21, "", searches}, {28, "", searches},
      {5, "", {3, 4}},            {6, "", {3, 4}},       {31, "", others({})}, {31, "99", {1, 2, 3, 4}},
      {31, "4", {4}},             {31, "11", {11}},      {96, "", others({31, 96})},
  };
  for (const auto& c : cases) {
    const TBackCommand cmd(static_cast<TBackCmdType>(c.type), QString::fromLatin1(c.line), THandle{});
    // An unknown type stands for no command at all, so no command may claim to cancel it.
    EXPECT_FALSE(cmd.CanIntr(bctUnknown)) << c.type;
    for (int other : types)
      EXPECT_EQ(cmd.CanIntr(static_cast<TBackCmdType>(other)), c.cancels.count(other) == 1)
          << c.type << " \"" << c.line << "\" over " << other;
  }
  // As the interrupting side an unknown type is an error, not a plain false.
  const TBackCommand unknown(bctUnknown, {}, THandle{});
  EXPECT_EQ(MessageOf([&] { unknown.CanIntr(bctFileSearch); }),
            QStringLiteral("EqvException:Unhandled conditional branch appeared: CmdType = Unknown"));
}

TEST(BackCommand, TextsAndScope) {
  TBackCommand cmd(bctFullTextSearch, QStringLiteral("alpha"), THandle{});
  cmd.CmdId = 7;
  // Fields still unset are left out of the text; the longer text further down shows them appended
  // once they have values.
  EXPECT_EQ(cmd.ToString(), QStringLiteral("CmdId=7, CmdType=Full Text Search, CmdLine = alpha"));
  cmd.Sender = QStringLiteral("SearchFrame");
  cmd.NodeScope = nsSpecDB;
  cmd.SpecNode = TUniRowId::ValueOf(DBID_AllDocbases, 0);
  cmd.InThisPath = QStringLiteral("/home");
  cmd.ExtList = QStringLiteral("txt;<Pictures>");
  EXPECT_EQ(cmd.ToString(), QStringLiteral("CmdId=7, CmdType=Full Text Search, CmdLine = alpha, Sender = SearchFrame, "
                                           "NodeScope = Specific Docbase, SpecNode = "
                                           "{106C2185-BE83-4991-B0F8-91AAA00414AC}, InThisPath = /home, "
                                           "ExtList = txt;<Pictures>"));
  // With the scope nsSpecDB the answer depends on the special id in SpecNode: all docbases counts,
  // all drives does not. With nsAllNodes, SpecNode no longer matters, as the last check shows
  // while it still names the drives.
  EXPECT_TRUE(cmd.IsSrchAllDocbase());
  cmd.SpecNode = TUniRowId::ValueOf(DBID_AllDrives, 0);
  EXPECT_FALSE(cmd.IsSrchAllDocbase());
  cmd.NodeScope = nsAllNodes;
  EXPECT_TRUE(cmd.IsSrchAllDocbase());

  TCmdProgress p;
  p.CmdId = 3;
  p.CmdType = bctSearchSimilarNode;
  p.Stage = csCanceled;
  p.Progress = -1;
  p.ProgDesc = QStringLiteral("D");
  EXPECT_EQ(p.ToString(),
            QStringLiteral("TCmdProgress: CmdId=3, CmdType=Search Similar Node, Stage=Canceled, Progress=-1, ProgDesc=D"));
  RecordingPresenter presenter;
  p.PromptCheckLog(QStringLiteral("boom"));  // not a failure: nothing shown
  EXPECT_TRUE(presenter.boxes.empty());
  // The stage stays csCanceled throughout; the progress code alone turns the report into a failure
  // that is shown to the user.
  p.Progress = kBgStopFailed;
  p.PromptCheckLog(QStringLiteral("boom"));
  ASSERT_EQ(presenter.boxes.size(), 1u);
  EXPECT_EQ(presenter.boxes[0].caption, QStringLiteral("Operation Failed"));
  EXPECT_TRUE(presenter.boxes[0].text.contains(QStringLiteral("boom")));
}

TEST_F(BgEngineTest, StopWithoutEngineCreatesNone) {
  // The counter is shared by the whole process and earlier tests have moved it, so ids are
  // compared relative to its present value.
  const std::uint32_t before = gBgCmdCounter.load();
  // A stop still uses up a command id although there is nothing to stop and no engine is created
  // for it.
  EXPECT_EQ(Disp(bctStopCommand), before + 1);
  EXPECT_EQ(Disp(bctStopCommand, QStringLiteral("4")), before + 2);
  EXPECT_EQ(TMainBgEngine::Instance(), nullptr);
  EXPECT_EQ(TMainBgEngine::CurCmdType(), bctUnknown);
}

TEST_F(BgEngineTest, TenResultsFourSinglesThenAListOfSix) {
  TMainBgEngine::RegisterTask(bctFullTextSearch, CountingSearch);
  const std::uint32_t id = Disp(bctFullTextSearch, QStringLiteral("10"));
  ASSERT_TRUE(Ended(id));
  std::string kinds;
  // Joins the event kinds into one string so that order and batching are compared at once: begin,
  // four singles, one list with the remaining six, end.
  for (const auto& e : rcv.events) kinds += e.Kind;
  EXPECT_EQ(kinds, "PRRRRLP");
  EXPECT_EQ(rcv.events[5].Count, 6);
  EXPECT_EQ(rcv.events[6].Stage, csTotalEnd);
  EXPECT_EQ(rcv.events[6].Progress, 10);  // counted after the last batch
  EXPECT_EQ(rcv.cmdParts.size(), 10u);
  // A result carries its command's id as text in part C, whether it came alone or in a list.
  for (const QString& c : rcv.cmdParts) EXPECT_EQ(c, QString::number(id));
  EXPECT_EQ(rcv.events[1].Desc, QStringLiteral("hit 1"));
}

TEST_F(BgEngineTest, ResultCap) {
  TMainBgEngine::RegisterTask(bctFullTextSearch, CountingSearch);
  // Default cap 1000: 4 singles, then lists of 32, stopped once 1028 are sent.
  std::uint32_t id = Disp(bctFullTextSearch, QStringLiteral("5000"));
  ASSERT_TRUE(Ended(id));
  // Sent counts grow as 4, 36, 68 and so on. After 31 lists 996 are sent, still under 1000, so one
  // more list goes out: 4 + 32 * 32 = 1028.
  EXPECT_EQ(rcv.ResultCount(), 1028);
  EXPECT_EQ(rcv.End(id)->Stage, csCanceled);
  EXPECT_EQ(rcv.End(id)->Progress, kBgStopRstCap);

  // A cap of 0 is no cap; it is read again when the settings change.
  db->SetConfigValue(QStringLiteral("USR.MaxRstCnt"), 0);
  qvGenMsg::DeliverMsg(QStringLiteral("MainBgEng"), AM_FibCfgChanged, 0, 0, false);
  // Checked without pumping events: the setting has been read again by the time DeliverMsg
  // returns. No cap is held as the largest int, so the comparison with the sent count needs no
  // special case.
  EXPECT_EQ(gBgMaxRstCnt.load(), INT32_MAX);
  // ResultCount adds up everything in events, so the 1028 results of the first command must go
  // before the next is counted.
  rcv.events.clear();
  id = Disp(bctFullTextSearch, QStringLiteral("3000"));
  ASSERT_TRUE(Ended(id));
  EXPECT_EQ(rcv.ResultCount(), 3000);
  EXPECT_EQ(rcv.End(id)->Stage, csTotalEnd);
  EXPECT_EQ(rcv.End(id)->Progress, 3000);  // 4 + 93 lists of 32, then the last 20

  db->SetConfigValue(QStringLiteral("USR.MaxRstCnt"), 40);
  qvGenMsg::DeliverMsg(QStringLiteral("MainBgEng"), AM_FibCfgChanged, 0, 0, false);
  rcv.events.clear();
  id = Disp(bctFullTextSearch, QStringLiteral("3000"));
  ASSERT_TRUE(Ended(id));
  EXPECT_EQ(rcv.ResultCount(), 68);  // stops at the first check after 36 >= 40 fails: 4 + 32 + 32
}

TEST_F(BgEngineTest, SearchReplacesQueuedSearchAndTerminatesRunningOne) {
  // Index work that searches may not cancel holds the worker.
  const std::uint32_t index = Disp(bctRebuildFIB);
  // The index work has to be running, not just queued, before the searches are sent; otherwise
  // they would not be waiting behind it.
  ASSERT_TRUE(PumpUntil([&] { return log.HasStarted(index); }));
  const std::uint32_t s1 = Disp(bctFullTextSearch);
  const std::uint32_t s2 = Disp(bctFullTextSearch);  // replaces s1 in the queue
  // The two dispatches touched only the queue; the running command is unchanged.
  EXPECT_EQ(TMainBgEngine::CurCmdType(), bctRebuildFIB);
  log.IndexRelease.store(true);
  // Events are pumped, and s2 then blocks in its stub, so it is certain to be running when s3
  // arrives.
  ASSERT_TRUE(PumpUntil([&] { return log.HasStarted(s2); }));

  const std::uint32_t s3 = Disp(bctSearchSimilarNode);  // terminates s2, then runs
  ASSERT_TRUE(Ended(s2));
  EXPECT_EQ(rcv.End(s2)->Stage, csCanceled);
  EXPECT_EQ(rcv.End(s2)->Progress, kBgStopCanceled);
  ASSERT_TRUE(PumpUntil([&] { return log.HasStarted(s3); }));
  // A command replaced in the queue vanishes silently: it never runs and its sender gets no end
  // report. A running command that is terminated does get one.
  EXPECT_FALSE(log.HasStarted(s1));
  EXPECT_EQ(rcv.End(s1), nullptr);
  EXPECT_EQ(log.Order(), (std::vector<std::uint32_t>{index, s2, s3}));
}

TEST_F(BgEngineTest, RefreshQueuesBehindRunningFileSearch) {
  const std::uint32_t search = Disp(bctFileSearch);
  ASSERT_TRUE(PumpUntil([&] { return log.HasStarted(search); }));
  const std::uint32_t refresh = Disp(bctRefreshFIB);
  // The condition is never true, so this simply pumps events for 300 ms, long enough for a wrong
  // cancel or an early start to show.
  PumpUntil([] { return false; }, 300);
  EXPECT_EQ(rcv.End(search), nullptr);  // not cancelled
  EXPECT_EQ(TMainBgEngine::CurCmdType(), bctFileSearch);
  EXPECT_FALSE(log.HasStarted(refresh));
  log.Release.store(true);
  ASSERT_TRUE(PumpUntil([&] { return log.HasStarted(refresh); }));
  // The refresh can start before the search's end report has been handled here, so the report is
  // waited for separately.
  ASSERT_TRUE(Ended(search));
  // Ended by its release and not by a stop, hence the normal end stage.
  EXPECT_EQ(rcv.End(search)->Stage, csTotalEnd);
}

TEST_F(BgEngineTest, StopByTypeStopsFullTextSearchButNotSimilarNodes) {
  const std::uint32_t text = Disp(bctFullTextSearch);
  ASSERT_TRUE(PumpUntil([&] { return log.HasStarted(text); }));
  // The text names a command type by number, here full text search, so only a running or queued
  // command of that type is affected.
  Disp(bctStopCommand, QStringLiteral("4"));
  ASSERT_TRUE(Ended(text));
  EXPECT_EQ(rcv.End(text)->Progress, kBgStopCanceled);

  const std::uint32_t similar = Disp(bctSearchSimilarNode);
  ASSERT_TRUE(PumpUntil([&] { return log.HasStarted(similar); }));
  Disp(bctStopCommand, QStringLiteral("4"));
  PumpUntil([] { return false; }, 300);
  // The same stop while a search of another type runs must leave it alone: no end report, and it
  // is still the current command.
  EXPECT_EQ(rcv.End(similar), nullptr);
  EXPECT_EQ(TMainBgEngine::CurCmdType(), bctSearchSimilarNode);
  log.Release.store(true);
  ASSERT_TRUE(Ended(similar));
  EXPECT_EQ(rcv.End(similar)->Stage, csTotalEnd);
}

TEST_F(BgEngineTest, OnlyResetsStopAndDebugWhileTerminating) {
  // The fixture has no stub for this type, yet it is accepted during termination, so it gets one
  // that returns at once.
  TMainBgEngine::RegisterTask(bctResetSyncedHostMAV, [](TMainBgEngine&, TBackCommand&) {});
  // Any code other than running makes the engine refuse new searches; a refused command returns 0
  // in place of an id.
  qvSmpSglt::gQuorvExitCode.store(qvSmpSglt::ecClosing);
  for (int t : {1, 2, 3, 4, 11, 12, 21, 28}) EXPECT_EQ(Disp(static_cast<TBackCmdType>(t)), 0u) << t;
  for (int t : {5, 6, 31, 96}) EXPECT_NE(Disp(static_cast<TBackCmdType>(t)), 0u) << t;
  TMainBgEngine::UnInitMbgEng();
  EXPECT_EQ(TMainBgEngine::Instance(), nullptr);
  EXPECT_TRUE(rcv.events.empty());  // nothing is reported once the exit code is set
  // The exit code belongs to the process. Left at closing, it would make the engine refuse the
  // searches of every later test.
  qvSmpSglt::gQuorvExitCode.store(qvSmpSglt::ecRunning);
}

TEST_F(BgEngineTest, IdleWorkerEndsAndNextCommandStartsAnother) {
  // Set before the first dispatch so the worker uses it from the start. With 5 ms rounds, the more
  // than ten idle rounds take well under a second.
  TMainBgEngine::SetIdleWaitMS(5);
  TMainBgEngine::RegisterTask(bctFullTextSearch, CountingSearch);
  const std::uint32_t first = Disp(bctFullTextSearch, QStringLiteral("1"));
  ASSERT_TRUE(Ended(first));
  // More than 10 idle rounds: the worker ends, the engine stays.
  ASSERT_TRUE(PumpUntil([] { return gBgWorkerThreadId.load() == 0; }, 5000));
  EXPECT_NE(TMainBgEngine::Instance(), nullptr);
  // Finding no worker, the dispatch has to start one on the engine that stayed; if it only queued
  // the command, nothing would ever run it.
  const std::uint32_t second = Disp(bctFullTextSearch, QStringLiteral("1"));
  ASSERT_TRUE(Ended(second));
  EXPECT_EQ(rcv.End(second)->Stage, csTotalEnd);
}

TEST_F(BgEngineTest, StopAllJoinsATaskThatIgnoresTermination) {
  std::atomic<bool> finished{false};
  std::atomic<bool> started{false};
  TMainBgEngine::RegisterTask(bctFullTextSearch, [&](TMainBgEngine& AEngine, TBackCommand&) {
    started.store(true);
    std::this_thread::sleep_for(1200ms);  // longer than three rounds of 500 ms
    // Still using what the engine owns: the connection, the pool, the command.
    AEngine.Notebase().QueryValue(QStringLiteral("select count(*) from TB_KENNODE"));
    // An empty GUID stands for the notebase, which is available even when opening is not allowed.
    EXPECT_EQ(AEngine.PrepareDocbase(TGuid(), false), &AEngine.Notebase());
    AEngine.PostCmdFinished(true, AEngine.CurCmd()->CmdLine);
    finished.store(true);
  });
  Disp(bctFullTextSearch, QStringLiteral("late"));
  ASSERT_TRUE(PumpUntil([&] { return started.load(); }));
  // Returns only after the worker has ended, so the checks below need no pumping. Freeing the
  // engine sooner would pull the connection and the command away from the task.
  Disp(bctStopCommand);
  EXPECT_TRUE(finished.load());
  EXPECT_EQ(TMainBgEngine::Instance(), nullptr);
  EXPECT_EQ(gBgWorkerThreadId.load(), 0);
  EXPECT_EQ(gBgNotebaseDB.load(), nullptr);
}

// A Stop All handled while a dispatch waits for a task that notices its termination late
// (the wait processes messages: here a timer, in the program the window's close query)
// leaves the engine to the waiting frame, which frees it when it returns; the engine's
// own handler of the settings change is such a frame too.
TEST_F(BgEngineTest, StopAllInsideAWaitingDispatchFreesTheEngineAfterIt) {
  std::atomic<bool> started{false};
  // Notices the stop but keeps working for 700 ms and then queries the notebase, so an engine
  // freed by the inner stop would be used after its end.
  const auto late = [&](TMainBgEngine& AEngine, TBackCommand&) {
    started.store(true);
    while (!AEngine._ShouldStop()) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(700ms);  // past the 500 ms round of the inner Stop All
    AEngine.Notebase().QueryValue(QStringLiteral("select count(*) from TB_KENNODE"));
  };
  TMainBgEngine::RegisterTask(bctFullTextSearch, late);
  TMainBgEngine::RegisterTask(bctRebuildFIB, late);
  // Each outer frame goes with the task it has to wait for: a second search terminates a running
  // full text search, and a settings change terminates a running index rebuild.
  const struct {
    const char* Name;
    std::function<void()> Outer;  // the frame that waits
  } cases[] = {
      {"second search", [&] { Disp(bctSearchSimilarNode); }},
      {"settings change", [&] { qvGenMsg::DeliverMsg(QStringLiteral("MainBgEng"), AM_FibCfgChanged, 0, 0, false); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    started.store(false);
    Disp(std::string(c.Name) == "second search" ? bctFullTextSearch : bctRebuildFIB);
    ASSERT_TRUE(PumpUntil([&] { return started.load(); }));
    // The timer can fire only while events are processed, which happens inside the wait of the
    // outer frame. At 50 ms it falls well within the 700 ms the task lingers.
    QTimer::singleShot(50, [this] { Disp(bctStopCommand); });
    c.Outer();
    // Checked as soon as the outer frame returns: by then the engine is no longer reachable, even
    // if its destruction is still waiting in the event loop.
    EXPECT_EQ(TMainBgEngine::Instance(), nullptr);
    EXPECT_EQ(gBgWorkerThreadId.load(), 0);
    PumpUntil([] { return false; }, 100);  // a handler's engine goes through the event loop
    EXPECT_EQ(gBgNotebaseDB.load(), nullptr);
    // The next command gets a fresh engine.
    TMainBgEngine::RegisterTask(bctSearchSimilarNode, CountingSearch);
    const std::uint32_t next = Disp(bctSearchSimilarNode, QStringLiteral("1"));
    ASSERT_TRUE(Ended(next));
    EXPECT_EQ(rcv.End(next)->Stage, csTotalEnd);
    // Puts back the fixture's stub and ends the engine so that the second case starts from the
    // same state as the first.
    TMainBgEngine::RegisterTask(bctSearchSimilarNode, BlockingSearch);
    TMainBgEngine::UnInitMbgEng();
  }
}

// A stop seen by a nested walk holds for the walks around it: the termination check
// answers only on some calls, so a later check must not take the stop back.
TEST_F(BgEngineTest, AStopOnceSeenHoldsForTheRestOfTheCommand) {
  std::atomic<bool> started{false};
  // -1 means the task has not measured yet; 0 is the expected result, so it cannot also serve as
  // the starting value.
  std::atomic<int> laterRunsOn{-1};
  TMainBgEngine::RegisterTask(bctFullTextSearch, [&](TMainBgEngine& AEngine, TBackCommand&) {
    started.store(true);
    while (!AEngine._ShouldStop()) std::this_thread::sleep_for(1ms);
    int goOn = 0;
    // Counts the calls that would have let the task go on. So many calls in a row cover both those
    // that really check and those that skip the check; one wrong answer makes the sum non-zero.
    for (int i = 0; i < 150; ++i) goOn += AEngine._ShouldStop() ? 0 : 1;
    laterRunsOn.store(goOn);
  });
  Disp(bctFullTextSearch);
  ASSERT_TRUE(PumpUntil([&] { return started.load(); }));
  Disp(bctStopCommand);
  ASSERT_TRUE(PumpUntil([&] { return laterRunsOn.load() >= 0; }));
  EXPECT_EQ(laterRunsOn.load(), 0);
}

TEST_F(BgEngineTest, FailingTaskEndsWithMinus99AndItsMessage) {
  // Throws after its begin report and never posts an end, so the end report the test waits for
  // must come from the engine's own handling of the exception.
  TMainBgEngine::RegisterTask(bctFullTextSearch, [](TMainBgEngine& AEngine, TBackCommand&) {
    AEngine.PostCmdProgress(csTotalBegin, 0, {});
    throw EqvException(QStringLiteral("disk on fire"));
  });
  const std::uint32_t failing = Disp(bctFullTextSearch);
  ASSERT_TRUE(Ended(failing));
  EXPECT_EQ(rcv.End(failing)->Stage, csCanceled);
  EXPECT_EQ(rcv.End(failing)->Progress, kBgStopFailed);
  // The description is the bare exception message, without the class name that MessageOf puts in
  // front.
  EXPECT_EQ(rcv.End(failing)->Desc, QStringLiteral("disk on fire"));

  // A type whose task is not built yet fails the same way; the worker goes on.
  const std::uint32_t unbuilt = Disp(bctSearchByCreation);
  ASSERT_TRUE(Ended(unbuilt));
  EXPECT_EQ(rcv.End(unbuilt)->Progress, kBgStopFailed);
  EXPECT_EQ(rcv.End(unbuilt)->Desc,
            QStringLiteral("Unhandled conditional branch appeared: CmdType=Search By Creation"));
  TMainBgEngine::RegisterTask(bctFullTextSearch, CountingSearch);
  const std::uint32_t next = Disp(bctFullTextSearch, QStringLiteral("2"));
  ASSERT_TRUE(Ended(next));
  EXPECT_EQ(rcv.End(next)->Stage, csTotalEnd);
}

TEST_F(BgEngineTest, ResultsForAGoneWindowAreDropped) {
  std::atomic<bool> posted{false};
  TMainBgEngine::RegisterTask(bctFullTextSearch, [&](TMainBgEngine& AEngine, TBackCommand& ACmd) {
    // The flag follows the whole search, so once it is set all posts are under way: four singles,
    // a list of 32 and a last list of 14.
    CountingSearch(AEngine, ACmd);
    posted.store(true);
  });
  // On the heap so that it can be deleted while messages addressed to it are still waiting.
  auto* gone = new TReceiver();
  TMainBgEngine::DispBackCmd(std::make_unique<TBackCommand>(bctFullTextSearch, QStringLiteral("50"), THandle{gone}));
  // Without processing events: everything is posted before the window goes.
  while (!posted.load()) std::this_thread::sleep_for(1ms);
  delete gone;
  PumpUntil([] { return false; }, 200);  // the posts reach nobody; LeakSanitizer checks they were freed
  EXPECT_TRUE(rcv.events.empty());
}

TEST_F(BgEngineTest, CommandWithoutReplyWindowFailsItsReports) {
  std::atomic<bool> refused{false};
  TMainBgEngine::RegisterTask(bctSearchSimilarNode, [&](TMainBgEngine& AEngine, TBackCommand&) {
    // The exception is caught here within the task, so the task itself ends normally. Only the
    // start of the message is compared, as more text may follow.
    refused.store(MessageOf([&] { AEngine.PostCmdProgress(csTotalBegin, 0, {}); })
                      .startsWith(QStringLiteral("EAssertionFailed:FCurCmd.RstRcvHandle is 0")));
  });
  TMainBgEngine::DispBackCmd(std::make_unique<TBackCommand>(bctSearchSimilarNode, QString(), THandle{}));
  ASSERT_TRUE(PumpUntil([&] { return refused.load(); }));
  // The worker survives and runs the next command.
  TMainBgEngine::RegisterTask(bctFullTextSearch, CountingSearch);
  const std::uint32_t next = Disp(bctFullTextSearch, QStringLiteral("1"));
  ASSERT_TRUE(Ended(next));
  EXPECT_EQ(rcv.End(next)->Stage, csTotalEnd);
}

TEST_F(BgEngineTest, ElapsedTimeFromTheCommandsStart) {
  std::atomic<std::int64_t> now{1000};
  // Installed before the dispatch so that the command's start is taken from this clock: begun at
  // 1000, a report at 1000 returns 0 and one at 1250 returns 250.
  TMainBgEngine::SetTickSource([&] { return now.load(); });
  std::atomic<std::int64_t> returned{-1};
  TMainBgEngine::RegisterTask(bctFullTextSearch, [&](TMainBgEngine& AEngine, TBackCommand&) {
    EXPECT_EQ(AEngine.PostCmdProgress(csTotalBegin, 0, {}), 0);
    now.store(1250);
    returned.store(AEngine.PostCmdProgress(csDataProcessed, 7, QStringLiteral("half")));
    now.store(1400);
    AEngine.PostCmdFinished(true, {});
  });
  const std::uint32_t id = Disp(bctFullTextSearch);
  ASSERT_TRUE(Ended(id));
  EXPECT_EQ(returned.load(), 250);
  // A fatal check, because the lines after it index into events: begin, the half-way report, end.
  ASSERT_EQ(rcv.events.size(), 3u);
  EXPECT_EQ(rcv.events[1].Progress, 7);
  EXPECT_EQ(rcv.events[1].Desc, QStringLiteral("half"));
}

TEST_F(BgEngineTest, PerCommandSetUp) {
  std::atomic<bool> done{false};
  TMainBgEngine::RegisterTask(bctFullTextSearch, [&](TMainBgEngine& AEngine, TBackCommand& ACmd) {
    // A fatal check in the lambda only leaves the lambda. The done flag then stays false and the
    // wait in the test body fails too.
    ASSERT_NE(AEngine.MatchEngine(), nullptr);
    // The text "alpha -beta" is split into one word to include and, because of the minus, one to
    // exclude; the engine does this before it calls the task.
    EXPECT_EQ(AEngine.MatchEngine()->IncludeStr().Count(), 1);
    EXPECT_EQ(AEngine.MatchEngine()->ExcludeStr().Count(), 1);
    EXPECT_NE(AEngine.ReqCmnt(), nullptr);
    EXPECT_EQ(gBgCurCmdId.load(), ACmd.CmdId);
    EXPECT_EQ(gBgNotebaseDB.load(), &AEngine.Notebase());
    EXPECT_TRUE(AEngine.WorkDrives().isEmpty());  // no drive of this computer is selected
    done.store(true);
  });
  TMainBgEngine::RegisterTask(bctRefreshFIB, [&](TMainBgEngine& AEngine, TBackCommand&) {
    EXPECT_EQ(AEngine.WorkDrives(), QStringLiteral("DE"));
    done.store(true);
  });
  // Built by hand because Disp cannot set the scope.
  auto cmd = std::make_unique<TBackCommand>(bctFullTextSearch, QStringLiteral("alpha -beta"), THandle{&rcv});
  cmd->NodeScope = nsAllNodes;
  TMainBgEngine::DispBackCmd(std::move(cmd));
  ASSERT_TRUE(PumpUntil([&] { return done.load(); }));
  // Reset before the second command, or the next wait would end at once on the first command's
  // result.
  done.store(false);
  // An empty reply handle is enough here, since this task posts no report.
  cmd = std::make_unique<TBackCommand>(bctRefreshFIB, QString(), THandle{});
  cmd->InThisPath = QStringLiteral("DE");
  TMainBgEngine::DispBackCmd(std::move(cmd));
  ASSERT_TRUE(PumpUntil([&] { return done.load(); }));
}

TEST_F(BgEngineTest, PrepareDocbasePoolsReadOnlyKenbases) {
  const QString kbFile = dir.filePath(QStringLiteral("kb/k1.zkb"));
  const TGuid kbGuid = AddKenbase(QStringLiteral("k1.zkb"));
  const TGuid noteGuid = qvTypes::NewGuid();  // a notebase registered as if a kenbase
  tlDocbaseTemplate::WriteTemplate(dir.filePath(QStringLiteral("other.znb")));
  {
    TSqlDatabase other(dir.filePath(QStringLiteral("other.znb")), qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn);
    Summarise(other, noteGuid, 1);
  }
  const TGuid missing = qvTypes::NewGuid();
  Enrol(noteGuid, QStringLiteral("other.znb"));
  Enrol(missing, QStringLiteral("kb/none.zkb"));

  std::atomic<bool> done{false};
  TMainBgEngine::RegisterTask(bctSearchSimilarNode, [&](TMainBgEngine& AEngine, TBackCommand&) {
    EXPECT_EQ(AEngine.PrepareDocbase(TGuid(), true), &AEngine.Notebase());
    // With false, PrepareDocbase only looks in the pool and never opens a file; that is why the
    // same call finds the kenbase once it has been opened with true.
    EXPECT_EQ(AEngine.PrepareDocbase(kbGuid, false), nullptr);  // not opened yet
    TSqlDatabase* kb = AEngine.PrepareDocbase(kbGuid, true);
    ASSERT_NE(kb, nullptr);
    EXPECT_TRUE(kb->IsReadOnly());
    EXPECT_EQ(kb->FileName(), kbFile);
    EXPECT_EQ(AEngine.PrepareDocbase(kbGuid, false), kb);
    // The registration says type 4, but the file's own summary says 1, so it is the file that
    // decides. This and the two cases below give null and raise no error.
    EXPECT_EQ(AEngine.PrepareDocbase(noteGuid, true), nullptr);  // not a kenbase
    EXPECT_EQ(AEngine.PrepareDocbase(missing, true), nullptr);
    EXPECT_EQ(AEngine.PrepareDocbase(qvTypes::NewGuid(), true), nullptr);  // not registered
    done.store(true);
  });
  Disp(bctSearchSimilarNode);
  ASSERT_TRUE(PumpUntil([&] { return done.load(); }));
}

TEST_F(BgEngineTest, AKenbaseBeingUpdatedIsSkippedUntilTheUpdateEnds) {
  const TGuid kbGuid = AddKenbase(QStringLiteral("k1.zkb"));
  std::atomic<int> passes{0};
  std::atomic<bool> opened{false};
  TMainBgEngine::RegisterTask(bctSearchSimilarNode, [&](TMainBgEngine& AEngine, TBackCommand&) {
    opened.store(AEngine.PrepareDocbase(kbGuid, true) != nullptr);
    // Raised after the result is stored, so a test that sees the new count also sees the result of
    // that pass.
    ++passes;
  });
  // The number is the running total of passes, not a count per call, so the calls must use 1, 2, 3
  // in turn.
  const auto pass = [&](int ANumber) {
    Disp(bctSearchSimilarNode);
    return PumpUntil([&] { return passes.load() == ANumber; });
  };

  // Marked before any engine exists: the engine made for the search keeps off it too, and
  // pools nothing for it.
  ASSERT_TRUE(TMainBgEngine::BeginDocbaseUpdate(kbGuid));
  ASSERT_TRUE(pass(1));
  EXPECT_FALSE(opened.load());
  // With opening not allowed this shows only what is pooled, so null proves the refused attempt
  // left no entry behind.
  EXPECT_EQ(TMainBgEngine::Instance()->PrepareDocbase(kbGuid, false), nullptr);

  // After the update the next pass opens it.
  TMainBgEngine::EndDocbaseUpdate(kbGuid);
  ASSERT_TRUE(pass(2));
  EXPECT_TRUE(opened.load());
  // The third pass asks for a kenbase that the second one has already opened and must get it
  // again.
  ASSERT_TRUE(pass(3));
  EXPECT_TRUE(opened.load());
}

TEST_F(BgEngineTest, AKenbaseASearchOpenedIsLetGoForAnUpdateOnceNoCommandRuns) {
  const TGuid kbGuid = AddKenbase(QStringLiteral("k1.zkb"));
  std::atomic<bool> opened{false};
  std::atomic<bool> release{false};
  std::atomic<int> passes{0};
  TMainBgEngine::RegisterTask(bctSearchSimilarNode, [&](TMainBgEngine& AEngine, TBackCommand&) {
    opened.store(AEngine.PrepareDocbase(kbGuid, true) != nullptr);
    while (!release.load() && !AEngine._ShouldStop()) std::this_thread::sleep_for(1ms);
    ++passes;
  });
  // While a command runs on an engine that holds the kenbase, no update begins.
  Disp(bctSearchSimilarNode);
  ASSERT_TRUE(PumpUntil([&] { return opened.load(); }));
  // A refused begin sets no mark, so it has no matching EndDocbaseUpdate; only the successful one
  // below is paired.
  EXPECT_FALSE(TMainBgEngine::BeginDocbaseUpdate(kbGuid));
  release.store(true);
  // The count goes up while the task is still inside its command. Waiting for the type to become
  // unknown as well makes sure the command has ended, or the update could still be refused.
  ASSERT_TRUE(PumpUntil([&] { return passes.load() == 1 && TMainBgEngine::CurCmdType() == bctUnknown; }));
  // Once it has ended the engine lets go of its connection (its worker still waits for
  // work) and the update begins.
  ASSERT_NE(TMainBgEngine::Instance(), nullptr);
  EXPECT_TRUE(TMainBgEngine::BeginDocbaseUpdate(kbGuid));
  // The pooled connection is gone, not merely hidden: the file is free for the update until
  // EndDocbaseUpdate.
  EXPECT_EQ(TMainBgEngine::Instance()->PrepareDocbase(kbGuid, false), nullptr);
  TMainBgEngine::EndDocbaseUpdate(kbGuid);
  Disp(bctSearchSimilarNode);
  // The release flag is still up, so this pass ends as soon as it has tried to open the kenbase.
  ASSERT_TRUE(PumpUntil([&] { return passes.load() == 2; }));
  EXPECT_TRUE(opened.load());
}

TEST_F(BgEngineTest, PureTextIsAskedOfTheEditorManager) {
  // The editor manager's side of the request, as a plain target.
  class TEditorStub : public QObject, public IMsgReceiver {
   public:
    bool onMain = false;
    void ProcAM_NeedPureText(TMessage& AMsg) {
      // The request comes from the worker; recording the thread shows that it was carried over to
      // the main one, where editor objects have to be used.
      onMain = QThread::currentThread() == QCoreApplication::instance()->thread();
      const TGenMessage m = TGenMessage::From(AMsg);
      m.SetParam(QStringLiteral("Text"), QStringLiteral("text of ") + m.PVS(QStringLiteral("FileName")) +
                                             QStringLiteral(" for ") + m.PVS(QStringLiteral("CmdId")));
      // The answer travels back in the same message: Text holds the result, and Succ becomes the
      // return value of RequestPureText.
      m.SetParam(QStringLiteral("Succ"), true);
    }
    QV_BEGIN_MSG_MAP(IMsgReceiver)
    QV_MSG(AM_NeedPureText, ProcAM_NeedPureText)
    QV_END_MSG_MAP()
  } editor;
  qvGenMsg::RegMsgTarget(QStringLiteral("EditorBM"), &editor);
  QString text;
  std::atomic<bool> succ{false};
  std::atomic<bool> done{false};
  TMainBgEngine::RegisterTask(bctSearchSimilarNode, [&](TMainBgEngine&, TBackCommand&) {
    // The worker waits in this call for the answer, so the main thread has to keep pumping events.
    // The plain string is read by the test only after done is set.
    succ.store(TMainBgEngine::RequestPureText(QStringLiteral("/tmp/tmp_zv1.rvf"), text));
    done.store(true);
  });
  const std::uint32_t id = Disp(bctSearchSimilarNode);
  ASSERT_TRUE(PumpUntil([&] { return done.load(); }));
  // Unregistered before the local stub goes out of scope, so the name never leads to a dead
  // object.
  qvGenMsg::UnregMsgTarget(QStringLiteral("EditorBM"));
  EXPECT_TRUE(succ.load());
  EXPECT_TRUE(editor.onMain);
  // The task passes only the file name; the id in the text shows that the request adds the running
  // command's id by itself.
  EXPECT_EQ(text, QStringLiteral("text of /tmp/tmp_zv1.rvf for %1").arg(id));
}

TEST_F(BgEngineTest, PureTextFromTheEditorManager) {
  TEditorBM::InitEditorBM(true);
  QTextEdit convert;
  EditorBM()->SetConvertorEditor(&convert, nullptr);
  QTextDocument doc;
  QTextCursor(&doc).insertText(QStringLiteral("body text"));
  const QString rvf = dir.filePath(QStringLiteral("tmp_zv9.rvf"));
  {
    QFile f(rvf);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The file is closed at the end of this scope, which writes out its buffer before the worker
    // asks for the text.
    f.write(qvRichView::EncodeBody(doc));
  }
  QString text, failure;
  std::atomic<bool> ok{false}, refused{true}, done{false};
  TMainBgEngine::RegisterTask(bctSearchSimilarNode, [&](TMainBgEngine&, TBackCommand&) {
    ok.store(TMainBgEngine::RequestPureText(rvf, text));
    // A .txt name is not a kind the editor manager converts. The call returns false and does not
    // throw, and the error message comes back in the string meant for the text.
    refused.store(!TMainBgEngine::RequestPureText(dir.filePath(QStringLiteral("tmp_zv9.txt")), failure));
    done.store(true);
  });
  Disp(bctSearchSimilarNode);
  ASSERT_TRUE(PumpUntil([&] { return done.load(); }));
  // Shut down while the converter editor it was given still exists, since that editor is a local
  // of this test.
  TEditorBM::InitEditorBM(false);
  EXPECT_TRUE(ok.load());
  EXPECT_EQ(text, QStringLiteral("body text"));
  EXPECT_TRUE(refused.load());
  EXPECT_TRUE(failure.startsWith(QStringLiteral("Unhandled conditional branch appeared: FileName = ")));
}

TEST_F(BgEngineTest, DocbaseTextStoresStayWithTheEngine) {
  std::atomic<TDocTextBase*> first{nullptr};
  std::atomic<int> runs{0};
  TMainBgEngine::RegisterTask(bctResetSyncedHostMAV, [&](TMainBgEngine& AEngine, TBackCommand&) {
    TDocTextBase* store = AEngine.PrepDocTextBase(TGuid(), true);
    EXPECT_NE(store, nullptr);
    if (!store) return;
    EXPECT_TRUE(store->IsOpen());
    EXPECT_EQ(store->DbForText(), &AEngine.Notebase());
    // The notebase's own GUID leads to the same store as the empty one, and it is found without
    // permission to open, so the store is not created twice.
    EXPECT_EQ(AEngine.PrepDocTextBase(qvTypes::Create(AEngine.Notebase().DbGuidStr()), false), store);
    EXPECT_EQ(AEngine.PrepDocTextBase(qvTypes::NewGuid(), true), nullptr);  // not registered
    TDocTextBase* expected = nullptr;
    // In the first run the exchange finds null and stores the pointer. In the second it fails and
    // loads the first pointer into expected, so the two can be compared.
    if (!first.compare_exchange_strong(expected, store)) {
      EXPECT_EQ(store, expected);  // kept between commands
    }
    ++runs;
  });
  // Both are sent back to back and both must run: a waiting command of this type is not replaced
  // by the next one.
  Disp(bctResetSyncedHostMAV);
  Disp(bctResetSyncedHostMAV);
  ASSERT_TRUE(PumpUntil([&] { return runs.load() == 2; }));
  // Freed with the engine: the library is saved.
  TMainBgEngine::UnInitMbgEng();
  // The file is named after the notebase's GUID and lies under the program's directory, not in the
  // test's temporary one.
  const QString base = QStringLiteral("AppData/DocTB/DTB_") + db->DbGuidStr();
  EXPECT_TRUE(QFile::exists(TCU::RelExeDir(base + QStringLiteral(".ini"))));
}
