// A file search by name over the file-information base of a tree of 1,000,000 entries
// (scripts/gen-tree; the folder in $TL_FIB_TREE, else one made here, $TL_FIB_ENTRIES
// entries) against a plain loop over the same names held in memory, in one run. The
// search is a whole background command (type 3) with one include term, no types, no
// folder, no comment store and no result cap, timed from its dispatch to its total end
// (and as the engine counts it, from its stage 1); the loop tests each name with
// QString::contains, ignoring case. Counters: both wall times in ms, the ratio search /
// loop, the results, under_50ms (1 when the search took less than 50 ms), and, since a
// shared machine makes wall times wander, both CPU times (the engine worker's for the
// search, the main thread's for the loop) with their ratio and under_50ms_cpu. The
// timed searches follow a first one (first_ms, first_cpu_ms), which loads the index and,
// for the first term, folds its names as the first search after any change does.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>

#include "CmdRstMsg.h"
#include "FakeVolumes.h"
#include "TestDocbaseBM.h"
#include "bus/qvGenMsg.h"
#include "db/qvSQLite3.h"
#include "tlBackCmd.h"
#include "tlChgJnl.h"
#include "tlFileInfoBase.h"
#include "tlFileSrchTask.h"
#include "tlMainBgEng.h"
#include "tlNotebaseBM.h"
#include "tlUtilBM.h"
#include "values/qvList.h"

namespace {

/// CPU time of thread ATid so far (its schedstat), in ms; 0 without one.
double ThreadCpuMS(std::int32_t ATid) {
  QFile f(QStringLiteral("/proc/self/task/%1/schedstat").arg(ATid));
  if (ATid == 0 || !f.open(QIODevice::ReadOnly)) return 0;
  return f.readAll().split(' ').value(0).toDouble() / 1e6;
}

double CpuMS(clockid_t AClock) {
  timespec ts{};
  clock_gettime(AClock, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

struct TSetup {
  QTemporaryDir Temp;
  QString Tree;
  FakeVolumes Volumes;
  TRstCounter Counter;  // also "MainForm", for the refreshes
  std::vector<QString> Names;  // the suitable entries' names, as the search sees them
  bool Ok = false;
};

void Run(TSetup& AS, std::unique_ptr<TBackCommand> ACmd) {
  AS.Counter.Reset();
  TMainBgEngine::DispBackCmd(std::move(ACmd));
  while (!AS.Counter.ended) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
}

TSetup& Setup() {
  static TSetup* s = [] {
    auto* r = new TSetup;
    r->Tree = qEnvironmentVariable("TL_FIB_TREE");
    if (r->Tree.isEmpty()) {
      r->Tree = r->Temp.path() + QStringLiteral("/tree");
      const QString entries = qEnvironmentVariable("TL_FIB_ENTRIES", QStringLiteral("1000000"));
      std::fprintf(stderr, "Making a tree of %s entries in %s ...\n", qPrintable(entries), qPrintable(r->Tree));
      if (QProcess::execute(QStringLiteral(TL_SOURCE_DIR "/scripts/gen-tree"), {r->Tree, entries}) != 0) return r;
    }
    r->Volumes.Add(r->Tree, u'B', 0xB0B);
    TUtilBM::InitUtilBM(true);
    TNotebaseBM::InitNoteBM(true);
    const QString guid = QStringLiteral("{B3A1C2D4-5E6F-4A7B-8C9D-0E1F2A3B4C5E}");
    OpenTemplateNotebase(*gNotebaseBM, r->Temp.path() + QStringLiteral("/bench.znb"), guid, guid);
    TSqlDatabase* nb = gNotebaseBM->Docbase();
    TUtilBM::RegisterComputer(*nb, TGuid());
    const bool was = gNotebaseBM->SafeStartTx();
    gNotebaseBM->SyncFibList();
    gNotebaseBM->SafeCommitTx(was);
    nb->SetConfigValue(QStringLiteral("USR.MaxRstCnt"), 0);  // no result cap
    TChgJnlBM::InitChgJnlBM(true);
    TFileInfoBase::Seams().PostRefresh = [](QChar, int) {};
    tlFileSrchTask::RegisterTasks();
    qvGenMsg::RegMsgTarget(QStringLiteral("MainForm"), &r->Counter);
    // The first refresh starts the journal, the second builds the index.
    std::fprintf(stderr, "Indexing ...\n");
    Run(*r, std::make_unique<TBackCommand>(bctRefreshFIB, QString(), THandle{}));
    Run(*r, std::make_unique<TBackCommand>(bctRefreshFIB, QString(), THandle{}));
    // The names the search visits, read once from the index.
    TFibState& st = TMainBgEngine::Instance()->Fibs();
    std::lock_guard<std::timed_mutex> l(st.Lock);
    if (st.FFibList.empty()) return r;
    for (TFlexRecEnumerator e(st.FFibList.front().get()); e.MoveNext();) {
      TFileEntryRec h;
      std::memcpy(&h, e.Current(), sizeof h);
      if (h.IsSuitableAttr()) r->Names.push_back(tlFileInfoBase::FileName(e.Current()));
    }
    r->Ok = true;
    return r;
  }();
  return *s;
}

const char* const kTerms[] = {"notes_777", "invoice"};

void BM_FileSearchVsLoop(benchmark::State& AState) {
  TSetup& s = Setup();
  if (!s.Ok) {
    AState.SkipWithError("no tree or no index");
    return;
  }
  const QString term = QString::fromLatin1(kTerms[AState.range(0)]);
  auto search = [&] {
    Run(s, std::make_unique<TBackCommand>(bctFileSearch, term, THandle{&s.Counter}));
  };
  // The first search: the index's bags loaded and, for the first term, the names of the
  // index folded and kept (as the first search after any change of the index does).
  const std::int32_t before = gBgWorkerThreadId.load();
  const double beforeCpu = ThreadCpuMS(before);
  QElapsedTimer first;
  first.start();
  search();
  const double firstMS = double(first.nsecsElapsed()) / 1e6;
  const std::int32_t firstWorker = gBgWorkerThreadId.load();
  const double firstCpuMS = ThreadCpuMS(firstWorker) - (firstWorker == before ? beforeCpu : 0);
  double searchMS = 0, engineMS = 0, loopMS = 0, searchCpuMS = 0, loopCpuMS = 0;
  int loopHits = 0;
  std::int64_t rounds = 0;
  for (auto _ : AState) {
    QElapsedTimer t;
    t.start();
    // The engine's worker: the one that ran the last search, or a new one started for
    // this search (its whole time is this search's).
    const std::int32_t worker = gBgWorkerThreadId.load();
    double cpu = ThreadCpuMS(worker);
    search();
    const std::int32_t ran = gBgWorkerThreadId.load();
    searchCpuMS += ThreadCpuMS(ran) - (ran == worker ? cpu : 0);
    const double ms = double(t.nsecsElapsed()) / 1e6;
    searchMS += ms;
    engineMS += double(s.Counter.elapsedMS);
    t.restart();
    cpu = CpuMS(CLOCK_THREAD_CPUTIME_ID);
    int hits = 0;
    for (const QString& name : s.Names)
      if (name.contains(term, Qt::CaseInsensitive)) ++hits;
    benchmark::DoNotOptimize(hits);
    loopCpuMS += CpuMS(CLOCK_THREAD_CPUTIME_ID) - cpu;
    loopMS += double(t.nsecsElapsed()) / 1e6;
    loopHits = hits;
    ++rounds;
    AState.SetIterationTime(ms / 1000);
  }
  const double n = double(rounds);
  AState.counters["entries"] = double(s.Names.size());
  AState.counters["results"] = s.Counter.results;
  AState.counters["loop_hits"] = loopHits;
  AState.counters["search_ms"] = searchMS / n;
  AState.counters["engine_ms"] = engineMS / n;
  AState.counters["loop_ms"] = loopMS / n;
  AState.counters["ratio"] = searchMS / loopMS;
  AState.counters["under_50ms"] = searchMS / n < 50 ? 1 : 0;
  AState.counters["search_cpu_ms"] = searchCpuMS / n;
  AState.counters["loop_cpu_ms"] = loopCpuMS / n;
  AState.counters["ratio_cpu"] = searchCpuMS / loopCpuMS;
  AState.counters["under_50ms_cpu"] = searchCpuMS / n < 50 ? 1 : 0;
  AState.counters["first_ms"] = firstMS;
  AState.counters["first_cpu_ms"] = firstCpuMS;
  AState.SetLabel(kTerms[AState.range(0)]);
}
BENCHMARK(BM_FileSearchVsLoop)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir home;
  qputenv("TESSALOON_HOME", home.path().toUtf8());
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  TMainBgEngine::UnInitMbgEng();
  benchmark::Shutdown();
  return 0;
}
