// Opening a notebase of 100,000 top-level nodes in the knowledge tree of the shown main
// window: from the open (the tree's load of the top level, the first node focused) until
// the tree has painted its first screen, as a user waits for it after the click. The peer
// is the bare work below it, through the SQLite C API in the same run: the top-level rows
// read in order into a vector with their has-children answers. Each side is timed by
// thread CPU (the figure to judge) with wall time beside it.
// The notebase is made at start in a temporary folder.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QWindow>
#include <memory>
#include <vector>

#include "BenchTiming.h"
#include "FakeSheets.h"
#include "TreeTestDocbase.h"
#include "bus/qvGSvc.h"
#include "bus/qvGenMsg.h"
#include "db/qvSQLite3.h"
#include "system/qvCommUtils.h"
#include "tlKenTreeFrm.h"
#include "tlNotebaseBM.h"
#include "tlUtilBM.h"
#include "tlZorvikFm.h"

namespace {

constexpr int kTopNodes = 100000;

class TBenchNotebase final : public TNotebaseBM {
 public:
  ~TBenchNotebase() override { DisconnectDocbase(); }
  void ConnectDocbase(const QString& AFile, bool AReadOnly) override {
    SetDocbase(std::make_unique<TSqlDatabase>(AFile, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn), AReadOnly);
  }
  bool CheckPriv(TDocbasePriv, bool) override { return true; }
};

/// The notebase: the template's predefined nodes and 100,000 documents at the top level,
/// one in 50 of them with a child.
void MakeNotebase(const QString& AFile) {
  WriteTreeTestDocbase(AFile, qvTypes::NewGuid());
  TSqlDatabase db(AFile, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn);
  const bool was = db.SafeStartTx(false);
  db.Execute2(
      QStringLiteral("with recursive n(i) as (select 1 union all select i + 1 from n where i < %d) "
                     "insert into TB_KENNODE (FN_PNODEID, FC_TITLE, FF_SIBORD, FN_ATTRIBX, FN_VISUALX) "
                     "select 0, 'Document number ' || i, i, %d, 0 from n"),
      {kTopNodes, static_cast<int>(ntDocRvf)});
  db.Execute2(
      QStringLiteral("insert into TB_KENNODE (FN_PNODEID, FC_TITLE, FF_SIBORD, FN_ATTRIBX, FN_VISUALX) "
                     "select FN_NODEID, 'Child', 1, %d, 0 from TB_KENNODE "
                     "where FN_PNODEID = 0 and FN_NODEID %% 50 = 0"),
      {static_cast<int>(ntDocRvf)});
  db.SafeCommitTx(was);
}

struct TRawRow {
  std::int64_t id;
  QString title;
  std::int64_t attribx, visualx;
  double sibord;
  bool hasChildren;
};

/// The same rows and answers through the C API.
void ReadRaw(sqlite3* ADb, std::vector<TRawRow>& ARows) {
  sqlite3_stmt* rows = nullptr;
  sqlite3_stmt* has = nullptr;
  sqlite3_prepare_v2(
      ADb,
      "select FN_NODEID, FC_TITLE,FN_ATTRIBX, FN_VISUALX,FF_SIBORD from TB_KENNODE  where FN_PNODEID "
      "= ? order by FF_SIBORD",
      -1, &rows, nullptr);
  sqlite3_prepare_v2(ADb, "select 1 from TB_KENNODE where FN_PNODEID=?", -1, &has, nullptr);
  sqlite3_bind_int64(rows, 1, 0);
  while (sqlite3_step(rows) == SQLITE_ROW) {
    TRawRow r{sqlite3_column_int64(rows, 0),
              QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(rows, 1)),
                                sqlite3_column_bytes(rows, 1)),
              sqlite3_column_int64(rows, 2),
              sqlite3_column_int64(rows, 3),
              sqlite3_column_double(rows, 4),
              false};
    sqlite3_reset(has);
    sqlite3_bind_int64(has, 1, r.id);
    r.hasChildren = sqlite3_step(has) == SQLITE_ROW;
    ARows.push_back(std::move(r));
  }
  sqlite3_finalize(rows);
  sqlite3_finalize(has);
}

void BM_OpenNotebase100kTopNodes(benchmark::State& AState) {
  TCU::TuneHeap();  // the heap as the program sets it at start
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("Big.znb"));
  MakeNotebase(file);
  tlShellModules::Modules() = TShellModules{};
  TBenchNotebase nb;
  nb.ConnectDocbase(file, false);
  gNotebaseBM = &nb;
  gsvc.SetMainDB(nb.Docbase());
  TUtilBM::CompId();
  tlKenTreeFrm::InstallModuleEntries();
  auto form = std::make_unique<TZorvikForm>();
  FakeEditorManager editors(form->shtRVF);
  auto* tree = qobject_cast<TKenTreeFrame*>(form->NavFrame(navKenTree));
  form->resize(1000, 700);
  form->show();
  for (QDeadlineTimer t(5000); !form->windowHandle()->isExposed() && !t.hasExpired();)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  if (!form->windowHandle()->isExposed()) AState.SkipWithError("the window was not shown");
  sqlite3* raw = nullptr;
  sqlite3_open_v2(file.toUtf8().constData(), &raw, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_exec(raw, "PRAGMA cache_size=10000;", nullptr, nullptr, nullptr);  // as the program's connections

  tlBench::TSide open, bare;
  int rows = 0;
  std::size_t rawRows = 0;
  int round = 0;
  for (auto _ : AState) {
    tree->CloseNoteBase();
    QCoreApplication::processEvents();
    auto timeOpen = [&] {
      AState.SetIterationTime(open.Time([&] {
        tree->OpenNotebase();
        QCoreApplication::processEvents();  // the first node is focused
        tree->DocTree()->viewport()->repaint();
      }));
      rows = tree->Model().rowCount();
    };
    auto timeBare = [&] {
      std::vector<TRawRow> r;
      r.reserve(kTopNodes + 16);
      bare.Time([&] { ReadRaw(raw, r); });
      rawRows = r.size();
    };
    if (round++ % 2 == 0) {
      timeOpen();
      timeBare();
    } else {
      timeBare();
      timeOpen();
    }
  }
  if (rows != static_cast<int>(rawRows) || rows < kTopNodes)
    AState.SkipWithError("the tree and the bare read hold different row counts");
  AState.counters["rows"] = rows;
  // The first open of the process meets a heap that has not yet held the tree, as the
  // user's first click does.
  if (!open.Cpu.empty()) {
    AState.counters["first_open_cpu_ms"] = 1000 * open.Cpu.front();
    AState.counters["first_open_wall_ms"] = 1000 * open.Wall.front();
  }
  tlBench::Compare(AState, "open", open, "bare", bare);
  sqlite3_close(raw);
  tree->CloseNoteBase();
  form.reset();
  gNotebaseBM = nullptr;
  gsvc.SetMainDB(nullptr);
  tlShellModules::Modules() = TShellModules{};
}
// The reported time is the open's thread CPU time.
BENCHMARK(BM_OpenNotebase100kTopNodes)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  qvGenMsg::InitMsgMngr(false);
  return 0;
}
