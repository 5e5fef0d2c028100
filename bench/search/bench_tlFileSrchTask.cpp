// A file search by name over the file-information base of a tree of 1,000,000 entries
// (scripts/gen-tree; the folder in $TL_FIB_TREE, else one made here, $TL_FIB_ENTRIES
// entries) against a plain loop over the same names held in memory, in one run. The
// search is a whole background command (type 3) with one include term, no types, no
// folder, no comment store and no result cap, timed from its dispatch to its total end
// (and as the engine counts it, from its stage 1); the loop tests each name with
// QString::contains, ignoring case. Counters: both times in ms, the ratio search / loop,
// the results, and under_50ms (1 when the search took less than 50 ms).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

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

/// The reply window (and "MainForm" for the refreshes): counts results, notes the end.
class TCounter : public QObject, public IMsgReceiver {
 public:
  int results = 0;
  bool ended = false;
  std::int64_t elapsedMS = 0;
  void ProcAM_CmdProgress(TMessage& AMsg) {
    const auto p = TCmdProgress::FromMsg(AMsg);
    if (p && (p->Stage == csTotalEnd || p->Stage == csCanceled)) {
      ended = true;
      elapsedMS = p->ElapseMS;
    }
  }
  void ProcAM_BgCmdRst(TMessage& AMsg) {
    results += AMsg.LParam.Value() == 0 ? 1 : AMsg.WParam.As<TqvList>()->Count();
  }
  QV_BEGIN_MSG_MAP(IMsgReceiver)
  QV_MSG(AM_CmdProgress, ProcAM_CmdProgress)
  QV_MSG(AM_BgCmdRst, ProcAM_BgCmdRst)
  QV_END_MSG_MAP()
};

struct TSetup {
  QTemporaryDir Temp;
  QString Tree;
  FakeVolumes Volumes;
  TCounter Counter;
  std::vector<QString> Names;  // the suitable entries' names, as the search sees them
  bool Ok = false;
};

void Run(TSetup& AS, std::unique_ptr<TBackCommand> ACmd) {
  AS.Counter.results = 0;
  AS.Counter.ended = false;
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
  search();  // warm: the index's bags loaded
  double searchMS = 0, engineMS = 0, loopMS = 0;
  int loopHits = 0;
  std::int64_t rounds = 0;
  for (auto _ : AState) {
    QElapsedTimer t;
    t.start();
    search();
    const double ms = double(t.nsecsElapsed()) / 1e6;
    searchMS += ms;
    engineMS += double(s.Counter.elapsedMS);
    t.restart();
    int hits = 0;
    for (const QString& name : s.Names)
      if (name.contains(term, Qt::CaseInsensitive)) ++hits;
    benchmark::DoNotOptimize(hits);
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
