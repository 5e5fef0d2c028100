// A large file stored as a blob the way large bodies and attachments are (packed in
// steps into a file on a worker thread, then stored: qvBlobRW::PackFile, StorePacked),
// against the raw library and the command-line peer on the same bytes in the same run:
// liblzma's raw LZMA1 coder with the same settings (level 5, the 4 MiB dictionary of
// file payloads), fed in the same 1 MiB steps and written to a file, and `xz -5 -T1`
// (its own container, CRC64) over the same file. Pack mode 1, external save mode.
//
// Reported: MB/s of each; pack/liblzma and pack/xz time ratios; the resident memory the
// packing and storing took above what the process held before (peak, VmHWM reset
// through /proc/self/clear_refs), in MiB. The file: TL_PACK_BENCH_MIB MiB (default 64)
// of mixed content in 256 KiB blocks (text, noise that does not shrink, zeros), made
// once beside the benchmark and not counted.
#include "stores/qvBlobRW.h"
#include "stores/qvLzma.h"

#include "BenchMemory.h"

#include <benchmark/benchmark.h>
#include <lzma.h>

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

double wallNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::int64_t totalSize() {
  const char* env = std::getenv("TL_PACK_BENCH_MIB");
  const long mib = env ? std::atol(env) : 64;
  return std::int64_t(mib > 0 ? mib : 64) << 20;
}

const QString& sourceFile() {
  static QTemporaryDir dir;
  static const QString file = [] {
    const QString path = dir.filePath(QStringLiteral("attachment.bin"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) std::abort();
    QRandomGenerator rng(20240101);
    const QByteArray words[] = {"node ", "kenbase ", "the ", "attachment ", "label ", "search ", "of ", "and ",
                                "notebase ", "2024-01-01 ", "blob ", "tree\n"};
    const std::int64_t total = totalSize();
    constexpr qsizetype kBlock = 256 << 10;
    for (std::int64_t at = 0, block = 0; at < total; at += kBlock, ++block) {
      QByteArray d;
      switch (block % 3) {
        case 0:
          while (d.size() < kBlock) d += words[rng.bounded(12)];
          d.truncate(kBlock);
          break;
        case 1:
          d.resize(kBlock);
          for (qsizetype i = 0; i < kBlock; ++i) d[i] = char(rng.bounded(256));
          break;
        default:
          d = QByteArray(kBlock, '\0');
      }
      f.write(d);
    }
    return path;
  }();
  return file;
}

// The raw coder with the settings the store uses for files, fed in the same steps.
std::int64_t rawLzma(const QString& AIn, const QString& AOut) {
  lzma_options_lzma opt{};
  lzma_lzma_preset(&opt, qvLzma::kDefaultLevel);
  opt.dict_size = qvBlobRW::kFileLzmaDict;
  opt.ext_flags = 0;
  lzma_set_ext_size(opt, UINT64_MAX);
  const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&s, filters) != LZMA_OK) std::abort();
  QFile in(AIn), out(AOut);
  if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly)) std::abort();
  std::vector<std::uint8_t> ibuf(1 << 20), obuf(64 << 10);
  std::int64_t written = 0;
  lzma_action action = LZMA_RUN;
  for (;;) {
    if (s.avail_in == 0 && action == LZMA_RUN) {
      const qint64 n = in.read(reinterpret_cast<char*>(ibuf.data()), qint64(ibuf.size()));
      s.next_in = ibuf.data();
      s.avail_in = n > 0 ? std::size_t(n) : 0;
      if (n <= 0) action = LZMA_FINISH;
    }
    s.next_out = obuf.data();
    s.avail_out = obuf.size();
    const lzma_ret r = lzma_code(&s, action);
    const std::size_t got = obuf.size() - s.avail_out;
    out.write(reinterpret_cast<const char*>(obuf.data()), qint64(got));
    written += std::int64_t(got);
    if (r == LZMA_STREAM_END) break;
    if (r != LZMA_OK) std::abort();
  }
  lzma_end(&s);
  return written;
}

std::unique_ptr<TSqlDatabase> openDb(const QString& AFile) {
  auto db = std::make_unique<TSqlDatabase>(AFile, qvSqlite3Api::FLAGS_CREATE, TDbOrigin::dboOwn);
  db->ExecScript(QStringLiteral(
      "CREATE TABLE TB_BLOB (FN_BLOBID INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, FG_BLOBGID TEXT_GUID(38) NOT NULL,"
      " FN_ORIGSIZE INTEGER, FC_ORIGNAME TEXT_FN(256), FN_PKGMODE INTEGER, FN_PKGSIZE INTEGER,"
      " FN_SAVEMODE INT_REFID DEFAULT 1, FN_DD INTEGER, FC_OWNER TEXT_FN(256), FN_BDT INT_REFID DEFAULT 0,"
      " FN_SCHEMAVER INTEGER, FN_INT1 INTEGER, FN_INT2 INTEGER, FN_INT3 INTEGER, FN_INT4 INTEGER, FC_TXT1 TEXT(512),"
      " FC_TXT2 TEXT(512), FC_TXT3 TEXT(512), FC_TXT4 TEXT(512), FC_XDATA TEXT_XDATA(512), FN_TAG INT_TAG,"
      " FN_ALTVER INT_ALTVER, FD_CREATION TEXT_TS(19) DEFAULT CURRENT_TIMESTAMP,"
      " FD_UPDATION TEXT_TS(19) DEFAULT CURRENT_TIMESTAMP, FL_DATA BLOB);"
      "CREATE UNIQUE INDEX IU_BLOB_GID ON TB_BLOB (FG_BLOBGID);"
      "CREATE TABLE TB_DBSMRY (FN_DBSID INTEGER PRIMARY KEY, FG_DBGUID TEXT_GUID(38), FN_ESTHRESHOD INTEGER);"));
  db->Execute2(QStringLiteral("insert into TB_DBSMRY values (1, ?, 0)"), {}, {qvTypes::ToString(qvTypes::NewGuid())});
  return db;
}

void BM_PackLargeFile(benchmark::State& state) {
  const QString& src = sourceFile();
  const std::int64_t total = QFileInfo(src).size();
  const QString xz = QStandardPaths::findExecutable(QStringLiteral("xz"));
  QTemporaryDir dir;
  auto db = openDb(dir.filePath(QStringLiteral("Bench.znb")));
  double packWall = 0, rawWall = 0, xzWall = 0, growthMiB = 0;
  std::int64_t packed = 0, raw = 0;
  TRowId id = 0;
  for (auto _ : state) {
    // The store's way: packed on a worker thread into the database's folder, stored.
    const std::int64_t before = bench::StatusKb("VmRSS:");
    bench::ResetPeak();
    const double t0 = wallNow();
    TPackedBlob blob;
    std::thread worker([&] {
      if (!qvBlobRW::PackFile(src, pkmDeflate, false, {}, db->ESThreshod(), qvBlobRW::NewPackFile(*db), blob))
        std::abort();
    });
    worker.join();
    qvBlobRW::StorePacked(*db, id, blob, nullptr);
    const double t1 = wallNow();
    growthMiB = std::max(growthMiB, double(bench::StatusKb("VmHWM:") - before) / 1024.0);
    packed = blob.PkgSize;
    // liblzma alone, same settings and steps.
    raw = rawLzma(src, dir.filePath(QStringLiteral("raw.lzma")));
    const double t2 = wallNow();
    // The peer: xz -5 on one thread.
    if (!xz.isEmpty()) {
      QProcess p;
      p.setStandardOutputFile(dir.filePath(QStringLiteral("peer.xz")));
      p.start(xz, {QStringLiteral("-5"), QStringLiteral("-T1"), QStringLiteral("-c"), src});
      if (!p.waitForFinished(-1) || p.exitCode() != 0) std::abort();
    }
    const double t3 = wallNow();
    packWall += t1 - t0;
    rawWall += t2 - t1;
    xzWall += t3 - t2;
  }
  const double n = double(state.iterations());
  const double mb = double(total) / 1e6;
  state.counters["file_MiB"] = double(total) / (1 << 20);
  state.counters["pack_MBps"] = mb / (packWall / n);
  state.counters["liblzma_MBps"] = mb / (rawWall / n);
  if (!xz.isEmpty()) {
    state.counters["xz_MBps"] = mb / (xzWall / n);
    state.counters["pack_vs_xz"] = packWall / xzWall;
  }
  state.counters["pack_vs_liblzma"] = packWall / rawWall;
  state.counters["rss_growth_MiB"] = growthMiB;
  state.counters["ratio_pct"] = 100.0 * double(packed) / double(total);
  state.counters["size_vs_liblzma"] = double(packed) / double(raw);
  state.SetBytesProcessed(std::int64_t(state.iterations()) * total);
}
BENCHMARK(BM_PackLargeFile)->Unit(benchmark::kSecond)->Iterations(1)->Repetitions(3)->UseRealTime();

}  // namespace
