// The full-text search over a docbase of 10,000 rich-text documents against two plain
// text search tools over the same texts exported to files, for one term ("quartz",
// case-insensitive): "rg -l -F -i" (ripgrep, installed by scripts/setup --bench) and
// "grep -rliF". Each tool runs as a process over the texts folder, as a user would run
// it; the counters give each side's milliseconds (min, median, max over the rounds) and
// the ratios of the medians (search over tool); "engine_ms" is the engine's own time
// from the search's start to its end report, without the delivery to the window.
//  - Warm: the text stores are in step with the docbase (a first, untimed search filled
//    them), so the search reads the stored texts only, as every search after the first.
//  - Cold: the stores are emptied before each round, so the search converts every body
//    through the editor manager's text request and fills the store.
//  - Stop: a cold search is stopped (as the search pane's stop does) once it has
//    converted some bodies; "stop_ms" is how long the stop took to return, and
//    "after_conversion_ms" how long after the end of the conversion under way.
//
// The docbase is made by scripts/gen-docbase (this program with --generate DIR), or,
// when none is given in TESSALOON_BENCH_DOCBASE, in a temporary folder at start.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "CmdRstMsg.h"
#include "base/qvAppDir.h"
#include "bus/qvGSvc.h"
#include "bus/qvGenMsg.h"
#include "db/qvSQLite3.h"
#include "stores/qvBlobRW.h"
#include "stores/qvStreams.h"
#include "tlBackCmd.h"
#include "tlDocbaseTemplate.h"
#include "tlEdtrBM.h"
#include "tlFullTextTask.h"
#include "tlMainBgEng.h"
#include "ui/qvRichView.h"
#include "values/qvList.h"

namespace {

constexpr int kDocs = 10000;
const QString kGuid = QStringLiteral("{B3A1C2D4-5E6F-4A7B-8C9D-0E1F2A3B4C5D}");
const QString kCommand = QStringLiteral("quartz");

// ---- The docbase ----

/// A known vocabulary: 400 common words; "quartz" goes into about one document in 8 and
/// "amber" into about half of them, never in titles.
QStringList Vocabulary() {
  static const char* kSyllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "ti", "vo", "we", "zi",
                                     "bar", "dor", "fen", "gil", "hum", "jat", "kel", "lum", "mor", "nix"};
  QStringList words;
  for (int i = 0; i < 20; ++i)
    for (int j = 0; j < 20; ++j) words << QString::fromLatin1(kSyllables[i]) + QString::fromLatin1(kSyllables[j]);
  return words;
}

/// Writes the docbase DIR/bench.znb and the body texts DIR/texts/<n>.txt.
void Generate(const QString& ADir) {
  QDir().mkpath(ADir + QStringLiteral("/texts"));
  const QString file = ADir + QStringLiteral("/bench.znb");
  tlDocbaseTemplate::WriteTemplate(file);
  TSqlDatabase db(file, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn);
  db.Execute2(QStringLiteral("insert or replace into TB_DBSMRY (FN_DBSID, FG_DBGUID, FN_DBTYPE, FC_NAME, FG_AUTHGUID) "
                             "values (1, ?, 1, 'Bench', ?)"),
              {}, {kGuid, kGuid});
  db.SetConfigValue(QStringLiteral("USR.MaxRstCnt"), 0);  // no result cap
  const QStringList words = Vocabulary();
  QRandomGenerator rnd(20261217);
  const bool was = db.SafeStartTx(false);
  for (int n = 0; n < kDocs; ++n) {
    // Mixed lengths: mostly short notes, some long documents.
    const int len = rnd.bounded(100) < 80 ? 20 + int(rnd.bounded(300)) : 1000 + int(rnd.bounded(8000));
    QStringList body;
    for (int w = 0; w < len; ++w) body << words[int(rnd.bounded(qsizetype(words.size())))];
    if (rnd.bounded(8) == 0) body[int(rnd.bounded(len))] = QStringLiteral("quartz");
    if (rnd.bounded(2) == 0) body[int(rnd.bounded(len))] = QStringLiteral("amber");
    const QString text = body.join(QLatin1Char(' '));
    QTextDocument doc;
    doc.setPlainText(text);
    const QByteArray bytes = qvRichView::EncodeBody(doc);
    TqvBlobWriter w(&db, 0, pkmNone, false);
    w.OptFields().FN_BDT = int(bdtKenNode);
    w.WriteBuffer(bytes.constData(), bytes.size());
    w.CloseBlob();
    db.Execute2(QStringLiteral("insert into TB_KENNODE (FN_PNODEID, FC_TITLE, FC_AUTHOR, FN_ATTRIBX, FN_NODEDATA) "
                               "values (0, ?, 'bench', 1, ?)"),
                {}, {QStringLiteral("Document %1").arg(n), w.BlobId()});
    QFile out(ADir + QStringLiteral("/texts/%1.txt").arg(n));
    if (!out.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write a text file");
    out.write(text.toUtf8());
  }
  db.SafeCommitTx(was);
}

// ---- The program's side ----

/// The editor manager's text request: the rich-text body's plain text.
class TPureText : public QObject, public IMsgReceiver {
 public:
  TPureText() { qvGenMsg::RegMsgTarget(QStringLiteral("EditorBM"), this); }
  ~TPureText() override { qvGenMsg::UnregMsgTarget(QStringLiteral("EditorBM")); }
  void ProcAM_NeedPureText(TMessage& AMsg) {
    const TGenMessage m = TGenMessage::From(AMsg);
    QFile f(m.PVS(QStringLiteral("FileName")));
    QTextDocument doc;
    bool ok = f.open(QIODevice::ReadOnly);
    if (ok) qvRichView::DecodeBody(f.readAll(), doc);
    m.SetParam(QStringLiteral("Text"), qvRichView::PlainText(doc));
    m.SetParam(QStringLiteral("Succ"), ok);
    ++Conversions;
    LastEnd.start();
  }
  int Conversions = 0;
  QElapsedTimer LastEnd;  // restarted at the end of each conversion
  QV_BEGIN_MSG_MAP(IMsgReceiver)
  QV_MSG(AM_NeedPureText, ProcAM_NeedPureText)
  QV_END_MSG_MAP()
};

struct TSetup {
  std::unique_ptr<QTemporaryDir> Temp;
  QString Dir;
  std::unique_ptr<TSqlDatabase> Main;
  TPureText Editor;
  TRstCounter Counter;
};

TSetup& Setup() {
  static TSetup* s = [] {
    auto* r = new TSetup;
    r->Dir = qEnvironmentVariable("TESSALOON_BENCH_DOCBASE");
    if (r->Dir.isEmpty() || !QFile::exists(r->Dir + QStringLiteral("/bench.znb"))) {
      r->Temp = std::make_unique<QTemporaryDir>();
      r->Dir = r->Temp->path();
      std::fprintf(stderr, "Generating the docbase in %s ...\n", qPrintable(r->Dir));
      Generate(r->Dir);
    }
    r->Main = std::make_unique<TSqlDatabase>(r->Dir + QStringLiteral("/bench.znb"), qvSqlite3Api::FLAGS_RW,
                                             TDbOrigin::dboOwn);
    gsvc.SetMainDB(r->Main.get());
    tlFullTextTask::RegisterTasks();
    return r;
  }();
  return *s;
}

/// Dispatches a search over the docbase.
void StartSearch() {
  TSetup& s = Setup();
  s.Counter.Reset();
  auto cmd = std::make_unique<TBackCommand>(bctFullTextSearch, kCommand, THandle{&s.Counter});
  cmd->NodeScope = nsSpecDB;
  cmd->SpecNode = TUniRowId::ValueOf(kGuid, 0);
  TMainBgEngine::DispBackCmd(std::move(cmd));
}

void WaitUntil(const std::function<bool()>& ADone) {
  while (!ADone()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
}

/// One search over the docbase to its end; the number of results.
int Search() {
  StartSearch();
  WaitUntil([] { return Setup().Counter.ended; });
  return Setup().Counter.results;
}

/// Empties the text stores: the engine goes (its stores close) and their files with it.
void EmptyStores() {
  TMainBgEngine::UnInitMbgEng();
  QDir(qvAppDir::ProgramFolder() + QStringLiteral("/AppData")).removeRecursively();
}

// ---- The tools' side ----

bool HasRipgrep() { return !QStandardPaths::findExecutable(QStringLiteral("rg")).isEmpty(); }

/// The files under the texts folder that hold the term, by the tool's command line; their
/// number.
int Tool(const QString& AScript) {
  const QString texts = Setup().Dir + QStringLiteral("/texts");
  QProcess p;
  p.start(QStringLiteral("sh"), {QStringLiteral("-c"), AScript, QStringLiteral("sh"), texts});
  p.waitForFinished(-1);
  return p.readAllStandardOutput().trimmed().toInt();
}
int Ripgrep() { return Tool(QStringLiteral("rg -l -F -i quartz \"$1\" | wc -l")); }
int Grep() { return Tool(QStringLiteral("grep -rliF quartz \"$1\" | wc -l")); }

double Seconds(const std::function<void()>& AWork) {
  QElapsedTimer t;
  t.start();
  AWork();
  return double(t.nsecsElapsed()) / 1e9;
}

/// Min, median and max of AMs into the counters APrefix_min, _med, _max; the median.
double Spread(benchmark::State& AState, const char* APrefix, std::vector<double> AMs) {
  if (AMs.empty()) return 0;
  std::sort(AMs.begin(), AMs.end());
  const double med = AMs[AMs.size() / 2];
  const std::string p(APrefix);
  AState.counters[p + "_min"] = AMs.front();
  AState.counters[p + "_med"] = med;
  AState.counters[p + "_max"] = AMs.back();
  return med;
}

/// The rounds of one comparison: AEachRound readies a round (untimed), the search is
/// timed, then both tools over the same texts.
void Compare(benchmark::State& AState, const std::function<void()>& AEachRound) {
  std::vector<double> search, engine, rg, grep;
  int results = 0, rgFiles = 0, grepFiles = 0;
  const bool hasRg = HasRipgrep();
  for (auto _ : AState) {
    AEachRound();
    const double secs = Seconds([&] { results = Search(); });
    search.push_back(1000 * secs);
    engine.push_back(double(Setup().Counter.elapsedMS));
    if (hasRg) rg.push_back(1000 * Seconds([&] { rgFiles = Ripgrep(); }));
    grep.push_back(1000 * Seconds([&] { grepFiles = Grep(); }));
    AState.SetIterationTime(secs);
  }
  AState.counters["results"] = results;
  AState.counters["rg_files"] = rgFiles;
  AState.counters["grep_files"] = grepFiles;
  const double s = Spread(AState, "search_ms", search);
  Spread(AState, "engine_ms", engine);  // the worker's own time, stage 1 to stage 5
  const double r = Spread(AState, "rg_ms", rg);
  const double g = Spread(AState, "grep_ms", grep);
  if (r > 0) AState.counters["ratio_rg"] = s / r;
  AState.counters["ratio_grep"] = s / g;
  AState.SetLabel(hasRg ? "against rg -l -F -i and grep -rliF"
                        : "against grep -rliF (ripgrep not installed)");
}

void BM_FullTextSearchWarm(benchmark::State& AState) {
  Search();  // fills the stores, untimed
  Search();  // and settles them
  Compare(AState, [] {});
}
BENCHMARK(BM_FullTextSearchWarm)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(7);

void BM_FullTextSearchCold(benchmark::State& AState) {
  Compare(AState, [] { EmptyStores(); });
  EmptyStores();
}
BENCHMARK(BM_FullTextSearchCold)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_StopDuringAColdSearch(benchmark::State& AState) {
  TSetup& s = Setup();
  std::vector<double> stop, after, conversion;
  for (auto _ : AState) {
    EmptyStores();
    const int before = s.Editor.Conversions;
    QElapsedTimer running;
    running.start();
    StartSearch();
    WaitUntil([&] { return s.Editor.Conversions - before >= 200; });
    conversion.push_back(double(running.nsecsElapsed()) / 1e6 / (s.Editor.Conversions - before));
    QElapsedTimer t;
    t.start();
    TMainBgEngine::DispBackCmd(
        std::make_unique<TBackCommand>(bctStopCommand, QStringLiteral("4"), THandle{}));
    const double secs = double(t.nsecsElapsed()) / 1e9;
    after.push_back(double(s.Editor.LastEnd.nsecsElapsed()) / 1e6);
    stop.push_back(1000 * secs);
    AState.SetIterationTime(secs);
    WaitUntil([&] { return s.Counter.ended; });
  }
  EmptyStores();
  Spread(AState, "stop_ms", stop);
  Spread(AState, "after_conversion_ms", after);
  Spread(AState, "conversion_ms", conversion);
}
BENCHMARK(BM_StopDuringAColdSearch)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(7);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  if (argc == 3 && QString::fromLocal8Bit(argv[1]) == QStringLiteral("--generate")) {
    Generate(QString::fromLocal8Bit(argv[2]));
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  TMainBgEngine::UnInitMbgEng();
  benchmark::Shutdown();
  return 0;
}
