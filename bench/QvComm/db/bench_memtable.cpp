// Cost of loading a query into the in-memory table (LoadFromQuery: structure from the
// statement, typed values, records added as fetched) over a raw C-API loop that steps the
// same statement into a vector of typed values, on 100,000 rows of five typed columns
// (integer, real, text, GUID text, Boolean).
#include "db/qvMemTableEh.h"
#include "db/qvSQLite3.h"
#include "system/qvCommUtils.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <chrono>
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

double RunRaw(sqlite3* ADb, std::int64_t& ACheck) {
  const auto t0 = std::chrono::steady_clock::now();
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(ADb, kSelect, -1, &st, nullptr);
  std::vector<TVariant> values;
  values.reserve(static_cast<std::size_t>(kRows) * 5);
  auto text = [&](int ACol) {
    return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, ACol)), sqlite3_column_bytes(st, ACol));
  };
  while (sqlite3_step(st) == SQLITE_ROW) {
    values.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(st, 0)));
    values.emplace_back(sqlite3_column_double(st, 1));
    values.emplace_back(text(2));
    values.emplace_back(text(3));
    values.emplace_back(sqlite3_column_int64(st, 4) != 0);
  }
  sqlite3_finalize(st);
  ACheck += static_cast<std::int64_t>(values.size() / 5) + values[values.size() - 3].AsString().size();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double RunTable(TSqlDatabase& ADb, std::int64_t& ACheck) {
  const auto t0 = std::chrono::steady_clock::now();
  TMemTableEh table;
  TSqlRequest req;
  ADb.Prepare(req, QString::fromLatin1(kSelect));
  const int n = TMemTableEhHelper(table).LoadFromQuery(req, 0, lsmRebuild, false, true);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  table.Last();
  ACheck += n + table.FieldByName(QStringLiteral("FC_NAME")).AsString().size();
  return s;
}

void BM_LoadFromQueryVsRaw(benchmark::State& state) {
  TCU::TuneHeap();  // the heap as the program sets it at start
  QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/tl-bench-XXXXXX"));
  TSqlDatabase db(dir.filePath(QStringLiteral("bench.db")), qvSqlite3Api::FLAGS_CREATE, TDbOrigin::dboOwn);
  MakeDb(db);
  double raw = 0;
  double table = 0;
  int run = 0;
  std::int64_t checkRaw = 0;
  std::int64_t checkTable = 0;
  for (auto _ : state) {
    // Alternate the order so that neither side always meets a warm page cache.
    if (run % 2 == 0) {
      raw += RunRaw(db.Handle(), checkRaw);
      table += RunTable(db, checkTable);
    } else {
      table += RunTable(db, checkTable);
      raw += RunRaw(db.Handle(), checkRaw);
    }
    ++run;
  }
  if (checkRaw != checkTable) state.SkipWithError("the two sides read different values");
  state.counters["raw_s"] = raw / run;
  state.counters["table_s"] = table / run;
  state.counters["table/raw"] = table / raw;
}
BENCHMARK(BM_LoadFromQueryVsRaw)->Iterations(6)->Unit(benchmark::kMillisecond);

}  // namespace
