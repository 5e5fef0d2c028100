// Cost of the SQL tree loader over the bare statements: LoadTree of 100,000 rows into the
// tree model, once as a flat list and once as a tree ten levels deep, next to the same
// statements (the child rows of each parent, and the has-children question for every
// row in the tree) stepped through the SQLite C API into a vector, in one run. Both
// sides read the same values as QString and integers. Each side is timed by thread CPU
// (the ratio to judge) with wall time beside it.
#include "BenchTiming.h"
#include "ui/qvTreeLoader.h"
#include "system/qvCommUtils.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <vector>

namespace {

constexpr int kRows = 100000;
// Level sizes of the ten-level tree (their sum is kRows).
constexpr int kLevels[] = {10, 20, 50, 100, 500, 1000, 3000, 10000, 25000, 60320};

void EnsureApp() {
  static QApplication* app = nullptr;  // left to the process's end on purpose
  if (app) return;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char arg0[] = "bench_treeloader";
  static char* argv[] = {arg0, nullptr};
  app = new QApplication(argc, argv);
}

void MakeDb(const QString& AFile) {
  TSqlDatabase db(AFile, qvSqlite3Api::FLAGS_CREATE, TDbOrigin::dboOwn);
  db.ExecScript(QStringLiteral(
      "create table TB_NODE(FN_ID integer primary key, FN_PARENT integer, FC_NAME text, FC_EXT text);"
      "create table TB_FLAT(FN_ID integer primary key, FC_NAME text, FC_EXT text);"
      "create index IX_NODE_PARENT on TB_NODE(FN_PARENT);"));
  const bool wasActive = db.SafeStartTx(false);
  auto ins = db.Prepare(QStringLiteral("insert into TB_NODE values (?,?,?,?)"));
  auto flat = db.Prepare(QStringLiteral("insert into TB_FLAT values (?,?,?)"));
  int id = 1;
  int prevFirst = 0, prevCount = 0;
  for (int level : kLevels) {
    const int first = id;
    for (int i = 0; i < level; ++i, ++id) {
      const std::int64_t parent = prevCount ? prevFirst + (static_cast<std::int64_t>(i) * 7919) % prevCount : 0;
      const QString name = QStringLiteral("node title number %1").arg(id);
      const QString ext = QStringLiteral(".e%1").arg(id % 97);
      ins->ResetBindStep2({id, parent, name, ext}, 1, false);
      flat->ResetBindStep2({id, name, ext}, 1, false);
    }
    prevFirst = first;
    prevCount = level;
  }
  db.SafeCommitTx(wasActive);
}

struct TRawRow {
  std::int64_t id;
  std::int64_t parent;
  QString name;
  QString ext;
  bool hasChildren;
};

QString Text(sqlite3_stmt* AStmt, int ACol) {
  return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(AStmt, ACol)),
                           sqlite3_column_bytes(AStmt, ACol));
}

void RunRaw(sqlite3* ADb, bool ATree, std::vector<TRawRow>& ARows) {
  ARows.reserve(kRows);
  if (!ATree) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(ADb, "select [FN_ID],[FC_NAME],[FC_EXT] from [TB_FLAT]", -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW)
      ARows.push_back({sqlite3_column_int64(st, 0), 0, Text(st, 1), Text(st, 2), false});
    sqlite3_finalize(st);
  } else {
    sqlite3_stmt* ch = nullptr;
    sqlite3_stmt* has = nullptr;
    sqlite3_prepare_v2(ADb, "select [FN_ID],[FN_PARENT],[FC_NAME],[FC_EXT] from [TB_NODE] where [FN_PARENT]=?",
                       -1, &ch, nullptr);
    sqlite3_prepare_v2(ADb,
                       "select case when exists(select 1 from [TB_NODE] where [FN_PARENT]=?) then 1  else 0  end ",
                       -1, &has, nullptr);
    // Depth first, a parent's rows read in one go before its children, as the loader does.
    std::vector<std::int64_t> stack{0};
    while (!stack.empty()) {
      const std::int64_t parent = stack.back();
      stack.pop_back();
      sqlite3_reset(ch);
      sqlite3_bind_int64(ch, 1, parent);
      const std::size_t first = ARows.size();
      while (sqlite3_step(ch) == SQLITE_ROW) {
        TRawRow r{sqlite3_column_int64(ch, 0), sqlite3_column_int64(ch, 1), Text(ch, 2), Text(ch, 3), false};
        sqlite3_reset(has);
        sqlite3_bind_int64(has, 1, r.id);
        r.hasChildren = sqlite3_step(has) == SQLITE_ROW && sqlite3_column_int64(has, 0) > 0;
        ARows.push_back(std::move(r));
      }
      for (std::size_t i = ARows.size(); i-- > first;)
        if (ARows[i].hasChildren) stack.push_back(ARows[i].id);
    }
    sqlite3_finalize(ch);
    sqlite3_finalize(has);
  }
}

double RunLoader(TSqlDatabase& ADb, bool ATree, TqvTreeView& ATreeView, tlBench::TSide& ASide, int& ACount) {
  ATreeView.Model().Clear();
  std::unique_ptr<TVarTreeLoader> loader;
  TVarDataTree* data = nullptr;
  const double s = ASide.Time([&] {
    loader = std::make_unique<TVarTreeLoader>();
    data = new TVarDataTree(loader.get());
    data->SetTargetTree(&ATreeView);
    loader->SetVarDataTree(data);
    if (ATree)
      loader->InitLoader(&ADb, QStringLiteral("TB_NODE"), QStringLiteral("FN_ID"),
                         QStringLiteral("FN_PARENT"), QStringLiteral("FC_NAME,FC_EXT"));
    else
      loader->InitLoader(&ADb, QStringLiteral("TB_FLAT"), QStringLiteral("FN_ID"), {},
                         QStringLiteral("FC_NAME,FC_EXT"));
    loader->LoadTree(nullptr, 0);
  });
  ACount = ATreeView.Model().TotalCount();
  data->setParent(nullptr);  // the tree keeps its nodes until the next run clears them
  loader->SetVarDataTree(nullptr);
  loader.reset();
  delete data;
  return s;
}

void BM_TreeLoaderVsRaw(benchmark::State& state) {
  TCU::TuneHeap();  // the heap as the program sets it at start
  EnsureApp();
  const bool tree = state.range(0) != 0;
  QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/tl-bench-XXXXXX"));
  const QString file = dir.filePath(QStringLiteral("tree.db"));
  MakeDb(file);
  TSqlDatabase db(file, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn);
  sqlite3* raw = nullptr;
  sqlite3_open_v2(file.toUtf8().constData(), &raw, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_exec(raw, "PRAGMA cache_size=10000;", nullptr, nullptr, nullptr);  // as the program's connections
  TqvTreeView view;
  view.Model().SetColumnCount(3);
  const char* fields[] = {"FC_NAME", "FN_ID", "FC_EXT"};
  for (int i = 0; i < 3; ++i) view.Header().ColumnProps(i).SetDVV(QStringLiteral("FieldName"), TVariant(fields[i]));

  tlBench::TSide rawS, loaderS;
  int run = 0;
  std::size_t rawCount = 0;
  int loaderCount = 0;
  for (auto _ : state) {
    std::vector<TRawRow> rows;
    auto timeRaw = [&] { rawS.Time([&] { RunRaw(raw, tree, rows); }); };
    if (run % 2 == 0) {
      timeRaw();
      state.SetIterationTime(RunLoader(db, tree, view, loaderS, loaderCount));
    } else {
      state.SetIterationTime(RunLoader(db, tree, view, loaderS, loaderCount));
      timeRaw();
    }
    rawCount = rows.size();
    ++run;
  }
  sqlite3_close(raw);
  if (rawCount != static_cast<std::size_t>(kRows) || loaderCount != kRows)
    state.SkipWithError("the two sides loaded different row counts");
  tlBench::Compare(state, "loader", loaderS, "raw", rawS);
}
// The reported time is the loader's thread CPU time.
BENCHMARK(BM_TreeLoaderVsRaw)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("tree")
    ->Iterations(8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
