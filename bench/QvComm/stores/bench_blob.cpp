// The blob store against its codecs called directly on the same bytes. Mixed bodies
// (text, already-compressed noise, zeros; 16 bodies of 1/16 of the total each) are
// written through TqvBlobWriter (64 KiB writes, CloseBlob) and read back through
// TqvBlobReader (upmBoth), in each pack mode (0-3) and both save modes (inline:
// threshold 2 GiB - 1; external: threshold 1). In the same iteration the codecs alone
// run on the same bodies: liblzma raw LZMA1 level 5 with an end marker (as pack modes
// 1 and 3 store it) and the fish cipher's buffer routine (FishEncodeBuffer /
// FishDecodeBuffer). Reported: MB/s of the blob store and of the codecs, and
// blob/codec time ratios by wall time (the blob store's file syncs count) and by
// thread CPU time. TL_BLOB_BENCH_MIB sets the total size (default 64).
#include "stores/qvBlobRW.h"
#include "stores/qvCrypto.h"
#include "stores/qvLzma.h"
#include "stores/qvStreams.h"

#include <benchmark/benchmark.h>
#include <lzma.h>

#include <QRandomGenerator>
#include <QTemporaryDir>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

namespace {

double wallNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
double cpuNow() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}
struct Stamp {
  double wall = wallNow(), cpu = cpuNow();
};

constexpr int kBodies = 16;

std::int64_t totalSize() {
  const char* env = std::getenv("TL_BLOB_BENCH_MIB");
  const long mib = env ? std::atol(env) : 64;
  return std::int64_t(mib > 0 ? mib : 64) << 20;
}

const std::vector<QByteArray>& bodies() {
  static const std::vector<QByteArray> all = [] {
    const std::int64_t each = totalSize() / kBodies;
    std::vector<QByteArray> v;
    QRandomGenerator rng(20240101);
    const QByteArray words[] = {"node ", "kenbase ", "the ", "attachment ", "label ", "search ", "of ", "and ",
                                "notebase ", "2024-01-01 ", "blob ", "tree\n"};
    for (int b = 0; b < kBodies; ++b) {
      QByteArray d;
      d.reserve(each);
      int block = b;
      while (d.size() < each) {
        const qsizetype n = std::min<qsizetype>(256 << 10, each - d.size());
        switch (block++ % 3) {
          case 0: {
            QByteArray t;
            while (t.size() < n) t += words[rng.bounded(12)];
            d += t.left(n);
            break;
          }
          case 1: {
            QByteArray r(n, Qt::Uninitialized);
            for (qsizetype i = 0; i < n; ++i) r[i] = char(rng.bounded(256));
            d += r;
            break;
          }
          default:
            d += QByteArray(n, '\0');
        }
      }
      v.push_back(d);
    }
    return v;
  }();
  return all;
}

/// liblzma alone, as pack modes 1 and 3 store it: raw LZMA1, level 5, size unknown
/// (end marker). The 5 property bytes are the level's, as in the stream form.
std::vector<std::uint8_t> directEncode(const QByteArray& in) {
  lzma_options_lzma opt{};
  lzma_lzma_preset(&opt, 5);
  opt.ext_flags = 0;
  lzma_set_ext_size(opt, UINT64_MAX);
  const lzma_filter f[2] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&s, f) != LZMA_OK) std::abort();
  std::vector<std::uint8_t> out(static_cast<std::size_t>(in.size()) + in.size() / 2 + 4096);
  s.next_in = reinterpret_cast<const std::uint8_t*>(in.constData());
  s.avail_in = static_cast<std::size_t>(in.size());
  s.next_out = out.data();
  s.avail_out = out.size();
  if (lzma_code(&s, LZMA_FINISH) != LZMA_STREAM_END) std::abort();
  out.resize(out.size() - s.avail_out);
  lzma_end(&s);
  return out;
}

void directDecode(const std::vector<std::uint8_t>& in, std::uint8_t* out, std::size_t outSize) {
  lzma_options_lzma opt{};
  lzma_lzma_preset(&opt, 5);
  opt.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  lzma_set_ext_size(opt, outSize);
  const lzma_filter f[2] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_raw_decoder(&s, f) != LZMA_OK) std::abort();
  s.next_in = in.data();
  s.avail_in = in.size();
  s.next_out = out;
  s.avail_out = outSize;
  if (lzma_code(&s, LZMA_RUN) != LZMA_STREAM_END) std::abort();
  lzma_end(&s);
}

/// The codecs alone on one body: encode, then decode into AOut.
void codecRoundTrip(const QByteArray& ABody, int APackMode, std::vector<std::uint8_t>& AOut) {
  AOut.resize(static_cast<std::size_t>(ABody.size()));
  if (APackMode & pkmDeflate) {
    std::vector<std::uint8_t> packed = directEncode(ABody);
    if (APackMode & pkmEncrypt) {
      qvCrypto::FishEncodeBuffer(packed.data(), static_cast<std::int64_t>(packed.size()));
      qvCrypto::FishDecodeBuffer(packed.data(), static_cast<std::int64_t>(packed.size()));
    }
    directDecode(packed, AOut.data(), AOut.size());
  } else {
    std::memcpy(AOut.data(), ABody.constData(), AOut.size());
    if (APackMode & pkmEncrypt) {
      qvCrypto::FishEncodeBuffer(AOut.data(), static_cast<std::int64_t>(AOut.size()));
      qvCrypto::FishDecodeBuffer(AOut.data(), static_cast<std::int64_t>(AOut.size()));
    }
  }
}

/// A database with the blob table and the summary row that holds the threshold.
std::unique_ptr<TSqlDatabase> openDb(const QString& AFile, int AThreshold) {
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
  db->Execute2(QStringLiteral("insert into TB_DBSMRY values (1, ?, ?)"), {},
               {qvTypes::ToString(qvTypes::NewGuid()), AThreshold});
  return db;
}

void BM_BlobStore(benchmark::State& state) {
  const int packMode = static_cast<int>(state.range(0));
  const int saveMode = static_cast<int>(state.range(1));
  const auto& all = bodies();
  std::int64_t total = 0;
  for (const auto& b : all) total += b.size();

  QTemporaryDir dir;
  auto db = openDb(dir.filePath(QStringLiteral("Bench.znb")), saveMode == smExtended ? 1 : 0x7FFFFFFF);
  std::vector<TRowId> ids(all.size(), 0);
  std::vector<std::uint8_t> out;
  TMemoryStream back;
  double blobWall = 0, blobCpu = 0, codecWall = 0, codecCpu = 0;
  bool ok = true;
  for (auto _ : state) {
    // The codecs alone.
    const Stamp c0;
    for (const auto& b : all) {
      codecRoundTrip(b, packMode, out);
      ok = ok && std::memcmp(out.data(), b.constData(), out.size()) == 0;
    }
    const Stamp c1;
    // The blob store on the same bodies.
    for (std::size_t i = 0; i < all.size(); ++i) {
      const QByteArray& b = all[i];
      TqvBlobWriter w(db.get(), ids[i], packMode, true);
      for (qsizetype p = 0; p < b.size(); p += 64 << 10)
        w.WriteBuffer(b.constData() + p, std::min<qsizetype>(64 << 10, b.size() - p));
      w.CloseBlob();
      ids[i] = w.BlobId();
      TqvBlobReader r(db.get(), ids[i], upmBoth);
      back.SetSize(b.size());
      back.SetPosition(0);
      r.ReadToStream(&back, false);
      ok = ok && back.Size() == b.size() && std::memcmp(back.Memory(), b.constData(), b.size()) == 0;
    }
    const Stamp c2;
    codecWall += c1.wall - c0.wall;
    codecCpu += c1.cpu - c0.cpu;
    blobWall += c2.wall - c1.wall;
    blobCpu += c2.cpu - c1.cpu;
    state.SetIterationTime(c2.wall - c1.wall);
  }
  if (!ok) state.SkipWithError("read-back differs");
  const double n = static_cast<double>(state.iterations());
  const double mb = static_cast<double>(total) / 1e6;
  state.counters["blob_MBps"] = mb * n / blobWall;
  state.counters["codec_MBps"] = mb * n / codecWall;
  state.counters["blob/codec_wall"] = blobWall / codecWall;
  state.counters["blob/codec_cpu"] = blobCpu / codecCpu;
  state.SetLabel(QStringLiteral("pm%1 %2 %3MiB")
                     .arg(packMode)
                     .arg(saveMode == smExtended ? QStringLiteral("external") : QStringLiteral("inline"))
                     .arg(total >> 20)
                     .toStdString());
  state.SetBytesProcessed(state.iterations() * total);
}

}  // namespace

BENCHMARK(BM_BlobStore)
    ->ArgsProduct({{0, 1, 2, 3}, {smInternal, smExtended}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
