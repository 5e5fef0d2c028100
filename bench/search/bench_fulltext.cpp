// A warm full-text search over a docbase of 10,000 rich-text documents against a plain
// text search tool over the same texts exported to files, for the same include and
// exclude terms ("quartz -amber": the files holding quartz and not amber). Warm: the text
// stores are in step with the docbase (a first, untimed search filled them), so the
// search reads the stored texts only, as a search of the program does after the first.
// The tool is ripgrep when it is installed, else "grep -r -l" (the label says which);
// the counter "ratio" is the search's time over the tool's.
//
// The docbase is made by scripts/gen-docbase (this program with --generate DIR), or,
// when none is given in TESSALOON_BENCH_DOCBASE, in a temporary folder at start.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QThread>

#include <cstdio>
#include <memory>

#include "CmdRstMsg.h"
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
const QString kCommand = QStringLiteral("quartz -amber");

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
  }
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

/// One search over the docbase; the number of results.
int Search() {
  TSetup& s = Setup();
  s.Counter.Reset();
  auto cmd = std::make_unique<TBackCommand>(bctFullTextSearch, kCommand, THandle{&s.Counter});
  cmd->NodeScope = nsSpecDB;
  cmd->SpecNode = TUniRowId::ValueOf(kGuid, 0);
  TMainBgEngine::DispBackCmd(std::move(cmd));
  while (!s.Counter.ended) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
  return s.Counter.results;
}

// ---- The tool's side ----

bool HasRipgrep() { return !QStandardPaths::findExecutable(QStringLiteral("rg")).isEmpty(); }

/// The files under the texts folder holding "quartz" and not "amber"; their number.
int Tool() {
  const QString texts = Setup().Dir + QStringLiteral("/texts");
  const QString script =
      HasRipgrep()
          ? QStringLiteral("rg -l -0 -i -F quartz \"$1\" | xargs -0 -r rg --files-without-match -i -F amber | wc -l")
          : QStringLiteral("grep -r -l -Z -i -F quartz \"$1\" | xargs -0 -r grep -L -i -F amber | wc -l");
  QProcess p;
  p.start(QStringLiteral("sh"), {QStringLiteral("-c"), script, QStringLiteral("sh"), texts});
  p.waitForFinished(-1);
  return p.readAllStandardOutput().trimmed().toInt();
}

double Seconds(const std::function<void()>& AWork) {
  QElapsedTimer t;
  t.start();
  AWork();
  return double(t.nsecsElapsed()) / 1e9;
}

void BM_FullTextSearchWarm(benchmark::State& AState) {
  int results = Search();  // fills the stores, untimed
  Search();                // and settles them
  int files = 0;
  double toolSecs = 0;
  double searchSecs = 0;
  std::int64_t rounds = 0;
  for (auto _ : AState) {
    const double secs = Seconds([&] { results = Search(); });
    searchSecs += secs;
    toolSecs += Seconds([&] { files = Tool(); });
    ++rounds;
    AState.SetIterationTime(secs);
  }
  AState.counters["results"] = results;
  AState.counters["tool_files"] = files;
  AState.counters["search_ms"] = 1000 * searchSecs / double(rounds);
  AState.counters["tool_ms"] = 1000 * toolSecs / double(rounds);
  AState.counters["ratio"] = searchSecs / toolSecs;
  AState.SetLabel(HasRipgrep() ? "against ripgrep" : "against grep -r -l (ripgrep not installed)");
}
BENCHMARK(BM_FullTextSearchWarm)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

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
