// Cost of the connection and statement layer over raw SQLite C calls on the same
// work: 100,000 inserts with bound parameters in one transaction, then 100,000
// selects by key through one prepared (cached) statement. Both sides start from
// the same QString values and give back QString values, as the program does.
#include "db/qvSQLite3.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <chrono>
#include <vector>

namespace {

constexpr int kRows = 100000;

struct TWork {
  std::vector<QString> names;
  TWork() {
    names.reserve(kRows);
    for (int i = 0; i < kRows; ++i) names.push_back(QStringLiteral("node title number %1").arg(i));
  }
};

const char* kCreate = "create table TB_BENCH(FN_ID integer primary key, FC_NAME text, FF_VAL real)";

double RunRaw(const QString& AFile, const TWork& AWork, std::int64_t& ACheck) {
  const auto t0 = std::chrono::steady_clock::now();
  sqlite3* db = nullptr;
  sqlite3_open_v2(AFile.toUtf8().constData(), &db, 0x8006, nullptr);
  sqlite3_exec(db, "PRAGMA page_size=4096; PRAGMA cache_size=10000; PRAGMA recursive_triggers=OFF;", nullptr, nullptr, nullptr);
  sqlite3_exec(db, kCreate, nullptr, nullptr, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "insert into TB_BENCH(FN_ID,FC_NAME,FF_VAL) values (?,?,?)", -1, &ins, nullptr);
  for (int i = 0; i < kRows; ++i) {
    sqlite3_reset(ins);
    sqlite3_clear_bindings(ins);
    const QByteArray name = AWork.names[static_cast<std::size_t>(i)].toUtf8();
    sqlite3_bind_int64(ins, 1, i);
    sqlite3_bind_text(ins, 2, name.constData(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_double(ins, 3, i * 0.5);
    sqlite3_step(ins);
  }
  sqlite3_finalize(ins);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_stmt* sel = nullptr;
  sqlite3_prepare_v2(db, "select FC_NAME,FF_VAL from TB_BENCH where FN_ID=?", -1, &sel, nullptr);
  for (int i = 0; i < kRows; ++i) {
    sqlite3_reset(sel);
    sqlite3_clear_bindings(sel);
    sqlite3_bind_int64(sel, 1, i);
    if (sqlite3_step(sel) == SQLITE_ROW) {
      const QString name = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(sel, 0)),
                                             sqlite3_column_bytes(sel, 0));
      ACheck += name.size() + static_cast<std::int64_t>(sqlite3_column_double(sel, 1));
    }
  }
  sqlite3_finalize(sel);
  sqlite3_close(db);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double RunLayer(const QString& AFile, const TWork& AWork, std::int64_t& ACheck) {
  const auto t0 = std::chrono::steady_clock::now();
  TSqlDatabase db(AFile, qvSqlite3Api::FLAGS_CREATE, TDbOrigin::dboOwn);
  db.ExecScript(QString::fromLatin1(kCreate));
  const bool wasActive = db.SafeStartTx(false);
  TSqlRequest* ins = db.PrepCachedReq(QStringLiteral("CRN_BenchIns"),
                                      QStringLiteral("insert into TB_BENCH(FN_ID,FC_NAME,FF_VAL) values (?,?,?)"));
  for (int i = 0; i < kRows; ++i)
    ins->ResetBindStep2({i, AWork.names[static_cast<std::size_t>(i)], i * 0.5}, 1, false);
  db.SafeCommitTx(wasActive);
  TSqlRequest* sel = db.PrepCachedReq(QStringLiteral("CRN_BenchSel"),
                                      QStringLiteral("select FC_NAME,FF_VAL from TB_BENCH where FN_ID=?"));
  for (int i = 0; i < kRows; ++i) {
    if (sel->ResetBindStep2({i}, 1, true)) {
      const QString name = sel->FVS(0);
      ACheck += name.size() + static_cast<std::int64_t>(sel->FVF(1));
    }
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_SqliteLayerVsRaw(benchmark::State& state) {
  const TWork work;
  QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/tl-bench-XXXXXX"));
  double raw = 0;
  double layer = 0;
  int run = 0;
  std::int64_t checkRaw = 0;
  std::int64_t checkLayer = 0;
  for (auto _ : state) {
    // Alternate the order so that neither side always meets a warm file cache.
    const QString fr = dir.filePath(QStringLiteral("raw%1.db").arg(run));
    const QString fl = dir.filePath(QStringLiteral("layer%1.db").arg(run));
    if (run % 2 == 0) {
      raw += RunRaw(fr, work, checkRaw);
      layer += RunLayer(fl, work, checkLayer);
    } else {
      layer += RunLayer(fl, work, checkLayer);
      raw += RunRaw(fr, work, checkRaw);
    }
    ++run;
  }
  if (checkRaw != checkLayer) state.SkipWithError("the two sides read different values");
  state.counters["raw_s"] = raw / run;
  state.counters["layer_s"] = layer / run;
  state.counters["layer/raw"] = layer / raw;
}
BENCHMARK(BM_SqliteLayerVsRaw)->Iterations(6)->Unit(benchmark::kMillisecond);

}  // namespace
