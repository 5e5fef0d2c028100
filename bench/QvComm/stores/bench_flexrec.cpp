// A flex-record library next to an SQLite table keyed by integer, on the same records:
// N records of 40-400 bytes (ids 0..N-1 in a shuffled order; N = TL_FLEX_BENCH_N,
// default 1,000,000): add all, save, reopen, 100,000 random lookups twice (the first
// pass loads the library's bags, the second runs on the loaded library), 10,000
// replacements, save, then 5 replacements and a save. SQLite runs through its C API
// with the program's connection settings (page size 4096, cache 10000 pages), one
// transaction per bulk step, and as durable as a library save: a save returns with its
// files and its journal's last step synced, folders included, so SQLite syncs the
// folder of its rollback journal too once a commit deleted it (synchronous=EXTRA;
// FULL leaves that deletion unsynced, and a power cut can bring the journal back and
// undo the commit). Counters are wall seconds per phase and the ratio
// SQLite / flex (above 1: the library is faster). Bag maintenance at close is held
// back so that "reopen" measures opening alone; the library starts with 128 bags.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "FlexTestLib.h"
#include "system/qvCommUtils.h"

namespace {

using tlTest::TSimpleFlexLib;
constexpr int kHead = TSimpleFlexLib::kHead;
constexpr auto rd32 = &TSimpleFlexLib::rd32;

/// The library starts with 128 bags and is opened by the benchmark itself.
std::unique_ptr<TSimpleFlexLib> benchLib(const QString& AFolder) {
  return std::make_unique<TSimpleFlexLib>(QStringLiteral("BenchLib"), AFolder, 128, false);
}

int recordCount() {
  const char* env = std::getenv("TL_FLEX_BENCH_N");
  const long n = env ? std::atol(env) : 1000000;
  return n > 0 ? int(n) : 1000000;
}

struct TWork {
  std::vector<std::int32_t> ids;      // insertion order
  std::vector<std::int32_t> sizes;    // record size by id (multiple of 4, 40..400)
  std::vector<std::int32_t> lookups;  // 100,000 random ids
  std::vector<std::int32_t> updates;  // 10,000 random ids
  std::vector<char> text;             // payload source
  explicit TWork(int N) {
    std::mt19937 rng(20261216);
    ids.resize(std::size_t(N));
    for (int i = 0; i < N; ++i) ids[std::size_t(i)] = i;
    std::shuffle(ids.begin(), ids.end(), rng);
    sizes.resize(std::size_t(N));
    for (auto& s : sizes) s = 40 + 4 * int(rng() % 91);
    for (int i = 0; i < 100000; ++i) lookups.push_back(std::int32_t(rng() % std::uint32_t(N)));
    for (int i = 0; i < 10000; ++i) updates.push_back(std::int32_t(rng() % std::uint32_t(N)));
    const char* words[] = {"node ", "label ", "kenbase ", "search ", "the ", "file ", "2026-12-16 ", "of "};
    while (text.size() < 1 << 16) {
      const char* w = words[rng() % 8];
      text.insert(text.end(), w, w + std::strlen(w));
    }
  }
  void fill(std::vector<std::uint8_t>& ABuf, std::int32_t AId, std::int32_t ASize, int ASalt) const {
    ABuf.assign(std::size_t(ASize), 0);
    std::memcpy(ABuf.data() + 4, &AId, 4);
    std::memcpy(ABuf.data() + 8, &ASize, 4);
    const std::size_t off = (std::size_t(AId) * 37 + std::size_t(ASalt) * 101) % (text.size() - 400);
    std::memcpy(ABuf.data() + kHead, text.data() + off, std::size_t(ASize - kHead));
  }
};

double seconds(std::chrono::steady_clock::time_point A) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - A).count();
}

void BM_FlexVsSqlite(benchmark::State& state) {
  TCU::TuneHeap();  // the heap as the program sets it at start
  const int n = recordCount();
  const TWork work(n);
  std::vector<std::uint8_t> buf;
  for (auto _ : state) {
    QTemporaryDir dir;
    qputenv("TESSALOON_HOME", dir.path().toUtf8());
    TFlexRecLibrary::LastMaintTickCount = TCU::TickCount64();
    std::int64_t check = 0;
    double fAdd, fSave, fOpen, fFindCold = 0, fFind = 0, fUpd, fSave2, fSmall;
    {
      auto lib = benchLib(dir.path() + "/flex");
      lib->OpenXLib();
      auto t = std::chrono::steady_clock::now();
      lib->ChangeBatchMode(TFlexBatchMode::fbAppend);
      for (std::int32_t id : work.ids) {
        work.fill(buf, id, work.sizes[std::size_t(id)], 0);
        lib->AddFlexRec(buf.data(), std::int32_t(buf.size()));
      }
      lib->ChangeBatchMode(TFlexBatchMode::fbNone);
      fAdd = seconds(t);
      t = std::chrono::steady_clock::now();
      lib->SaveXLib();
      fSave = seconds(t);
      lib.reset();
      TFlexRecLibrary::LastMaintTickCount = TCU::TickCount64();
      t = std::chrono::steady_clock::now();
      lib = benchLib(dir.path() + "/flex");
      lib->OpenXLib();
      fOpen = seconds(t);
      for (int pass = 0; pass < 2; ++pass) {
        t = std::chrono::steady_clock::now();
        for (std::int32_t id : work.lookups) {
          std::int32_t key[4] = {0, id, 0, 0};
          const std::uint8_t* rec = lib->FindRecByXRec(key);
          check += rec ? rd32(rec + 8) : -1;
        }
        (pass == 0 ? fFindCold : fFind) = seconds(t);
      }
      t = std::chrono::steady_clock::now();
      for (std::int32_t id : work.updates) {
        work.fill(buf, id, work.sizes[std::size_t(id)], 1);
        lib->AddFlexRec(buf.data(), std::int32_t(buf.size()));
      }
      fUpd = seconds(t);
      t = std::chrono::steady_clock::now();
      lib->SaveXLib();
      fSave2 = seconds(t);
      t = std::chrono::steady_clock::now();
      for (int i = 0; i < 5; ++i) {
        const std::int32_t id = work.updates[std::size_t(i)];
        work.fill(buf, id, work.sizes[std::size_t(id)], 2);
        lib->AddFlexRec(buf.data(), std::int32_t(buf.size()));
      }
      lib->SaveXLib();
      fSmall = seconds(t);
      TFlexRecLibrary::LastMaintTickCount = TCU::TickCount64();
    }
    std::int64_t flexBytes = 0;
    for (const QFileInfo& fi : QDir(dir.path() + "/flex").entryInfoList(QDir::Files)) flexBytes += fi.size();

    double sAdd, sOpen, sFindCold = 0, sFind = 0, sUpd, sSmall;
    {
      const QByteArray file = (dir.path() + "/bench.db").toUtf8();
      sqlite3* db = nullptr;
      auto open = [&] {
        sqlite3_open_v2(file.constData(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
        sqlite3_exec(db, "PRAGMA page_size=4096; PRAGMA cache_size=10000; PRAGMA recursive_triggers=OFF; "
                     "PRAGMA synchronous=EXTRA;",
                     nullptr, nullptr, nullptr);
      };
      open();
      sqlite3_exec(db, "create table TB_FLEX(FN_ID integer primary key, FL_REC blob)", nullptr, nullptr,
                   nullptr);
      sqlite3_stmt* put = nullptr;
      auto t = std::chrono::steady_clock::now();
      sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
      sqlite3_prepare_v2(db, "insert or replace into TB_FLEX(FN_ID,FL_REC) values (?,?)", -1, &put, nullptr);
      for (std::int32_t id : work.ids) {
        work.fill(buf, id, work.sizes[std::size_t(id)], 0);
        sqlite3_bind_int64(put, 1, id);
        sqlite3_bind_blob(put, 2, buf.data(), int(buf.size()), SQLITE_STATIC);
        sqlite3_step(put);
        sqlite3_reset(put);
      }
      sqlite3_finalize(put);
      sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
      sAdd = seconds(t);
      sqlite3_close(db);
      t = std::chrono::steady_clock::now();
      open();
      sOpen = seconds(t);
      sqlite3_stmt* get = nullptr;
      sqlite3_prepare_v2(db, "select FL_REC from TB_FLEX where FN_ID=?", -1, &get, nullptr);
      for (int pass = 0; pass < 2; ++pass) {
        t = std::chrono::steady_clock::now();
        for (std::int32_t id : work.lookups) {
          sqlite3_bind_int64(get, 1, id);
          if (sqlite3_step(get) == SQLITE_ROW)
            check -= rd32(static_cast<const std::uint8_t*>(sqlite3_column_blob(get, 0)) + 8);
          sqlite3_reset(get);
        }
        (pass == 0 ? sFindCold : sFind) = seconds(t);
      }
      sqlite3_finalize(get);
      sqlite3_prepare_v2(db, "insert or replace into TB_FLEX(FN_ID,FL_REC) values (?,?)", -1, &put, nullptr);
      t = std::chrono::steady_clock::now();
      sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
      for (std::int32_t id : work.updates) {
        work.fill(buf, id, work.sizes[std::size_t(id)], 1);
        sqlite3_bind_int64(put, 1, id);
        sqlite3_bind_blob(put, 2, buf.data(), int(buf.size()), SQLITE_STATIC);
        sqlite3_step(put);
        sqlite3_reset(put);
      }
      sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
      sUpd = seconds(t);
      t = std::chrono::steady_clock::now();
      sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
      for (int i = 0; i < 5; ++i) {
        const std::int32_t id = work.updates[std::size_t(i)];
        work.fill(buf, id, work.sizes[std::size_t(id)], 2);
        sqlite3_bind_int64(put, 1, id);
        sqlite3_bind_blob(put, 2, buf.data(), int(buf.size()), SQLITE_STATIC);
        sqlite3_step(put);
        sqlite3_reset(put);
      }
      sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
      sSmall = seconds(t);
      sqlite3_finalize(put);
      sqlite3_close(db);
    }
    if (check != 0) state.SkipWithError("the two stores disagree");
    const std::int64_t dbBytes = QFileInfo(dir.path() + "/bench.db").size();
    state.counters["records"] = n;
    state.counters["flex_add_s"] = fAdd;
    state.counters["flex_save_s"] = fSave;
    state.counters["flex_open_s"] = fOpen;
    state.counters["flex_100k_find_first_s"] = fFindCold;
    state.counters["flex_100k_find_loaded_s"] = fFind;
    state.counters["flex_10k_repl_s"] = fUpd;
    state.counters["flex_save2_s"] = fSave2;
    state.counters["flex_5repl_save_s"] = fSmall;
    state.counters["flex_MiB"] = double(flexBytes) / (1 << 20);
    state.counters["sql_add_commit_s"] = sAdd;
    state.counters["sql_open_s"] = sOpen;
    state.counters["sql_100k_find_first_s"] = sFindCold;
    state.counters["sql_100k_find_again_s"] = sFind;
    state.counters["sql_10k_repl_commit_s"] = sUpd;
    state.counters["sql_5repl_commit_s"] = sSmall;
    state.counters["sql_MiB"] = double(dbBytes) / (1 << 20);
    state.counters["ratio_add+save"] = sAdd / (fAdd + fSave);
    state.counters["ratio_find_first"] = sFindCold / fFindCold;
    state.counters["ratio_find_loaded"] = sFind / fFind;
    state.counters["ratio_repl+save"] = sUpd / (fUpd + fSave2);
    state.counters["ratio_small_save"] = sSmall / fSmall;
  }
}

}  // namespace

BENCHMARK(BM_FlexVsSqlite)->Iterations(1)->Unit(benchmark::kSecond);
