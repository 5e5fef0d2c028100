// Cost of the connection and statement layer over raw SQLite C calls on the same
// work: 100,000 inserts with bound parameters in one transaction, then 100,000
// selects by key through one prepared (cached) statement. Both sides start from
// the same QString values and give back QString values, as the program does. Each side
// is timed by thread CPU (the ratio to judge) with wall time beside it.
#include "BenchTiming.h"
#include "db/qvSQLite3.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QTemporaryDir>

#include <sqlite3.h>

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

void RunRaw(const QString& AFile, const TWork& AWork, std::int64_t& ACheck) {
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
}

void RunLayer(const QString& AFile, const TWork& AWork, std::int64_t& ACheck) {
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
}

void BM_SqliteLayerVsRaw(benchmark::State& state) {
  const TWork work;
  QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/tl-bench-XXXXXX"));
  tlBench::TSide raw, layer;
  int run = 0;
  std::int64_t checkRaw = 0;
  std::int64_t checkLayer = 0;
  for (auto _ : state) {
    // Alternate the order so that neither side always meets a warm file cache.
    const QString fr = dir.filePath(QStringLiteral("raw%1.db").arg(run));
    const QString fl = dir.filePath(QStringLiteral("layer%1.db").arg(run));
    auto timeRaw = [&] { raw.Time([&] { RunRaw(fr, work, checkRaw); }); };
    auto timeLayer = [&] { state.SetIterationTime(layer.Time([&] { RunLayer(fl, work, checkLayer); })); };
    if (run % 2 == 0) {
      timeRaw();
      timeLayer();
    } else {
      timeLayer();
      timeRaw();
    }
    ++run;
  }
  if (checkRaw != checkLayer) state.SkipWithError("the two sides read different values");
  tlBench::Compare(state, "layer", layer, "raw", raw);
}
// The reported time is the layer's thread CPU time.
BENCHMARK(BM_SqliteLayerVsRaw)->Iterations(8)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
