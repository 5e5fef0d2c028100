// Cost of loading a query into the in-memory table (LoadFromQuery: structure from the
// statement, typed values, records added as fetched) over a raw C-API loop that steps the
// same statement into a vector of typed values, on 100,000 rows of five typed columns
// (integer, real, text, GUID text, Boolean). Each side is timed by thread CPU (the ratio
// to judge) with wall time beside it.
#include "BenchTiming.h"
#include "db/qvMemTableEh.h"
#include "db/qvSQLite3.h"
#include "system/qvCommUtils.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <vector>

namespace {

constexpr int kRows = 100000;
const char* const kSelect = "select FN_ID, FF_VAL, FC_NAME, FG_GUID, FB_FLAG from TB_BENCH";

void MakeDb(TSqlDatabase& ADb) {
  ADb.ExecScript(QStringLiteral(
      "create table TB_BENCH(FN_ID integer primary key, FF_VAL real, FC_NAME text, FG_GUID TEXT_GUID, FB_FLAG INT_BOOL)"));
  const bool wasActive = ADb.SafeStartTx(false);
  TSqlRequest* ins = ADb.PrepCachedReq(QStringLiteral("CRN_BenchIns"),
                                       QStringLiteral("insert into TB_BENCH values (?,?,?,?,?)"));
  for (int i = 0; i < kRows; ++i)
    ins->ResetBindStep2({i, i * 0.5, QStringLiteral("node title number %1").arg(i),
                         QStringLiteral("{0D5C5A36-1F5E-4C39-9B1E-%1}").arg(i, 12, 10, QLatin1Char('0')), i % 2 == 0},
                        1, false);
  ADb.SafeCommitTx(wasActive);
  ADb.UnprepCachedReq({});
}

/// The values are freed after the timed part, as the table's are.
void RunRaw(sqlite3* ADb, std::vector<TVariant>& AValues, std::int64_t& ACheck) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(ADb, kSelect, -1, &st, nullptr);
  AValues.reserve(static_cast<std::size_t>(kRows) * 5);
  auto text = [&](int ACol) {
    return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, ACol)), sqlite3_column_bytes(st, ACol));
  };
  while (sqlite3_step(st) == SQLITE_ROW) {
    AValues.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(st, 0)));
    AValues.emplace_back(sqlite3_column_double(st, 1));
    AValues.emplace_back(text(2));
    AValues.emplace_back(text(3));
    AValues.emplace_back(sqlite3_column_int64(st, 4) != 0);
  }
  sqlite3_finalize(st);
  ACheck += static_cast<std::int64_t>(AValues.size() / 5) + AValues[AValues.size() - 3].AsString().size();
}

/// The table's load is timed (not its release).
double RunTable(TSqlDatabase& ADb, tlBench::TSide& ASide, std::int64_t& ACheck) {
  TMemTableEh table;
  int n = 0;
  const double s = ASide.Time([&] {
    TSqlRequest req;
    ADb.Prepare(req, QString::fromLatin1(kSelect));
    n = TMemTableEhHelper(table).LoadFromQuery(req, 0, lsmRebuild, false, true);
  });
  table.Last();
  ACheck += n + table.FieldByName(QStringLiteral("FC_NAME")).AsString().size();
  return s;
}

void BM_LoadFromQueryVsRaw(benchmark::State& state) {
  TCU::TuneHeap();  // the heap as the program sets it at start
  QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/tl-bench-XXXXXX"));
  TSqlDatabase db(dir.filePath(QStringLiteral("bench.db")), qvSqlite3Api::FLAGS_CREATE, TDbOrigin::dboOwn);
  MakeDb(db);
  tlBench::TSide raw, table;
  int run = 0;
  std::int64_t checkRaw = 0;
  std::int64_t checkTable = 0;
  for (auto _ : state) {
    // Alternate the order so that neither side always meets a warm page cache.
    auto timeRaw = [&] {
      std::vector<TVariant> values;
      raw.Time([&] { RunRaw(db.Handle(), values, checkRaw); });
    };
    if (run % 2 == 0) {
      timeRaw();
      state.SetIterationTime(RunTable(db, table, checkTable));
    } else {
      state.SetIterationTime(RunTable(db, table, checkTable));
      timeRaw();
    }
    ++run;
  }
  if (checkRaw != checkTable) state.SkipWithError("the two sides read different values");
  tlBench::Compare(state, "table", table, "raw", raw);
}
// The reported time is the table's thread CPU time.
BENCHMARK(BM_LoadFromQueryVsRaw)->Iterations(8)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
