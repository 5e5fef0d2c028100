// The LZMA stream form against liblzma called directly with the same settings
// (raw LZMA1, level 5, no end marker), on mixed data: text, already-compressed
// (random) bytes and zeros. Each iteration runs both and reports their ratio;
// the reported time is that of the stream form. TL_LZMA_BENCH_MIB sets the size
// (default 64). Times are thread CPU times; the decoding reports min, median and max of
// each side with wall times beside. Also CRC-32C throughput next to a byte-at-a-time
// table loop.
#include "BenchTiming.h"
#include "stores/qvLzma.h"
#include "stores/qvStreams.h"

#include <benchmark/benchmark.h>
#include <lzma.h>

#include <QRandomGenerator>

#include <array>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

/// Thread CPU time: the machine may be shared, and every coder here runs on one thread.
struct Clock {
  using time_point = double;
  static double now() {
    // Zeroed first, so a failed clock_gettime yields 0 rather than stack garbage. The result is in
    // seconds, and only the difference of two calls on the same thread means anything.
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
  }
};

std::int64_t dataSize() {
  const char* env = std::getenv("TL_LZMA_BENCH_MIB");
  const long mib = env ? std::atol(env) : 64;
  // atol gives 0 for text that is not a number, so such a value, zero and negatives all fall back
  // to 64 MiB. The shift turns MiB into bytes: 64 << 20 = 67,108,864.
  return std::int64_t(mib > 0 ? mib : 64) << 20;
}

// Built on the first call and kept for the whole process. The fixed seed gives the same bytes in
// every run of the same size, so ratios stay comparable. The benchmarks call it ahead of their
// loops, which keeps building it out of the timings.
const QByteArray& mixedData() {
  static const QByteArray data = [] {
    const std::int64_t size = dataSize();
    QByteArray d;
    d.reserve(size);
    QRandomGenerator rng(20240101);
    const QByteArray words[] = {"node ", "kenbase ", "the ", "attachment ", "label ", "search ", "of ", "and ",
                                "notebase ", "2024-01-01 ", "blob ", "tree\n"};
    int block = 0;
    while (d.size() < size) {
      const qsizetype n = std::min<qsizetype>(1 << 20, size - d.size());
      // One block of up to 1 MiB per kind, in turn. At 64 MiB that makes 22 text, 21 random and 21
      // zero blocks.
      switch (block++ % 3) {
        case 0: {  // text
          QByteArray t;
          t.reserve(n);
          while (t.size() < n) t += words[rng.bounded(12)];
          // The loop above can overshoot n by part of a word, so the text is cut to keep the block
          // size exact.
          d += t.left(n);
          break;
        }
        case 1: {  // already compressed
          QByteArray r(n, Qt::Uninitialized);
          for (qsizetype i = 0; i < n; i += 4) {
            const quint32 v = rng.generate();
            // The min keeps the copy inside the block when n is not a multiple of 4.
            std::memcpy(r.data() + i, &v, std::min<qsizetype>(4, n - i));
          }
          d += r;
          break;
        }
        default:
          d += QByteArray(n, '\0');
      }
    }
    return d;
  }();
  return data;
}

/// liblzma alone: raw LZMA1 at level 5 without end marker, 64 KiB output steps.
std::vector<std::uint8_t> directEncode(const QByteArray& in) {
  lzma_options_lzma opt{};
  lzma_lzma_preset(&opt, 5);
  // With no flags set the encoder writes no end marker, so whoever decodes the result must know
  // the uncompressed size, as directDecode does.
  opt.ext_flags = 0;
  lzma_set_ext_size(opt, UINT64_MAX);
  const lzma_filter f[2] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&s, f) != LZMA_OK) std::abort();
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> buf(64 * 1024);
  s.next_in = reinterpret_cast<const std::uint8_t*>(in.constData());
  s.avail_in = static_cast<std::size_t>(in.size());
  for (lzma_ret r = LZMA_OK; r != LZMA_STREAM_END;) {
    s.next_out = buf.data();
    s.avail_out = buf.size();
    // The whole input is handed over at once, so LZMA_FINISH is right from the first call. LZMA_OK
    // then means that more output is waiting and the loop supplies the buffer again.
    r = lzma_code(&s, LZMA_FINISH);
    if (r != LZMA_OK && r != LZMA_STREAM_END) std::abort();
    // The last step usually fills only part of the buffer, so the unused avail_out is subtracted.
    out.insert(out.end(), buf.data(), buf.data() + (buf.size() - s.avail_out));
  }
  lzma_end(&s);
  return out;
}

// Decodes in a single call into a buffer of exactly the uncompressed size. Of props only bytes 1
// to 4 are read; the literal and position settings come from preset 5, so the data must have been
// encoded with those.
void directDecode(const std::uint8_t* props, const std::uint8_t* in, std::size_t inSize, std::uint8_t* out,
                  std::size_t outSize) {
  lzma_options_lzma opt{};
  lzma_lzma_preset(&opt, 5);
  // The dictionary size is little-endian: bytes 00 00 80 00 give 0x80 << 16 = 8,388,608, or 8 MiB.
  opt.dict_size = std::uint32_t(props[1]) | std::uint32_t(props[2]) << 8 | std::uint32_t(props[3]) << 16 |
                  std::uint32_t(props[4]) << 24;
  opt.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  lzma_set_ext_size(opt, outSize);
  const lzma_filter f[2] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_raw_decoder(&s, f) != LZMA_OK) std::abort();
  s.next_in = in;
  s.avail_in = inSize;
  s.next_out = out;
  s.avail_out = outSize;
  // Input and output space are both complete, so one call must reach the end. LZMA_OK would mean
  // that data is missing, and aborts too.
  if (lzma_code(&s, LZMA_RUN) != LZMA_STREAM_END) std::abort();
  lzma_end(&s);
}

void BM_LzmaEncode(benchmark::State& state) {
  const QByteArray& data = mixedData();
  double codec = 0, stream = 0;
  std::int64_t packedSize = 0;
  bool streamFirst = false;
  for (auto _ : state) {
    TMemoryStream src(data), dst;
    // Declared outside the lambda because the stream side may run before or after the codec, while
    // the iteration time is set once both are done.
    double streamTime = 0;
    auto runStream = [&] {
      const double t0 = Clock::now();
      qvLzma::LzmaEncodeStream(src, dst, data.size());
      streamTime = Clock::now() - t0;
    };
    if (streamFirst) runStream();
    const double t0 = Clock::now();
    auto direct = directEncode(data);
    codec += Clock::now() - t0;
    if (!streamFirst) runStream();
    // The order alternates, so with two iterations each side goes first once.
    streamFirst = !streamFirst;
    stream += streamTime;
    packedSize = dst.Size();
    state.SetIterationTime(streamTime);
    benchmark::DoNotOptimize(direct.data());
  }
  state.counters["codec_s"] = codec / static_cast<double>(state.iterations());
  state.counters["stream_s"] = stream / static_cast<double>(state.iterations());
  // A ratio of the summed times; above 1 the stream form is slower.
  state.counters["stream/codec"] = stream / codec;
  state.counters["packed_MiB"] = static_cast<double>(packedSize) / (1 << 20);
  state.SetBytesProcessed(state.iterations() * data.size());
}

void BM_LzmaDecode(benchmark::State& state) {
  const QByteArray& data = mixedData();
  TMemoryStream src(data), packed;
  qvLzma::LzmaEncodeStream(src, packed, data.size());
  std::vector<std::uint8_t> out(static_cast<std::size_t>(data.size()));
  tlBench::TSide codec, stream, oneShot;
  int round = 0;
  bool same = true;
  for (auto _ : state) {
    auto runCodec = [&] {
      codec.Time([&] {
        // The coded data starts at byte 9, after the header from which directDecode takes the
        // dictionary size.
        directDecode(packed.Memory(), packed.Memory() + 9, static_cast<std::size_t>(packed.Size() - 9),
                     out.data(), out.size());
      });
    };
    auto runStream = [&] {
      // Encoding or an earlier decode left the position elsewhere, so it is rewound before the
      // clock starts.
      packed.SetPosition(0);
      state.SetIterationTime(stream.Time([&] {
        // Constructed and destroyed inside the timed part, just as the codec side pays for its own
        // setup and lzma_end.
        TAbLZMADecompressionStream dec(&packed, false);
        dec.ReadBuffer(out.data(), static_cast<std::int64_t>(out.size()));
      }));
    };
    auto runOneShot = [&] {
      packed.SetPosition(0);
      TMemoryStream target;
      target.SetSize(data.size());  // as the codec's output buffer, allocated (and touched) beforehand
      target.SetPosition(0);
      oneShot.Time([&] { qvLzma::LzmaDecodeStream(packed, target); });
      same = same && target.Size() == data.size() &&
             std::memcmp(target.Memory(), data.constData(), out.size()) == 0;
    };
    // Each side in turn goes first, so none always meets the caches the other left.
    switch (round++ % 3) {
      case 0:
        runCodec(), runStream(), runOneShot();
        break;
      case 1:
        runStream(), runOneShot(), runCodec();
        break;
      default:
        runOneShot(), runCodec(), runStream();
    }
    same = same && std::memcmp(out.data(), data.constData(), out.size()) == 0;
  }
  // One mismatch in any round keeps same false, and it is reported here, outside the timed work.
  if (!same) state.SkipWithError("decoded data differs");
  tlBench::Compare(state, "stream", stream, "codec", codec);
  tlBench::Compare(state, "oneshot", oneShot, "codec", codec);
  state.SetBytesProcessed(state.iterations() * data.size());
}

/// The reference: one table lookup per byte.
std::uint32_t crcByteAtATime(std::uint32_t crc, const std::uint8_t* p, std::size_t n) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      // Eight shift steps for one byte value, low bit first. For i = 128 seven plain shifts leave
      // 1, and the eighth gives t[128] = 0x82F63B78.
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  // Inverting on entry and exit lets a returned value be passed back in to continue over the next
  // bytes; with n = 0 crc comes back unchanged.
  crc = ~crc;
  while (n--) crc = (crc >> 8) ^ table[(crc ^ *p++) & 0xFF];
  return ~crc;
}

void BM_Crc32c(benchmark::State& state) {
  const QByteArray& data = mixedData();
  const auto* p = reinterpret_cast<const std::uint8_t*>(data.constData());
  // At most the first 16 MiB are used; smaller data is taken whole.
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(data.size()), 16u << 20);
  for (auto _ : state) benchmark::DoNotOptimize(qvStreams::Crc32c(0, p, n));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(n));
}

void BM_Crc32cByteAtATime(benchmark::State& state) {
  const QByteArray& data = mixedData();
  const auto* p = reinterpret_cast<const std::uint8_t*>(data.constData());
  // Must match the cap in BM_Crc32c, so that both loops cover the same bytes.
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(data.size()), 16u << 20);
  for (auto _ : state) benchmark::DoNotOptimize(crcByteAtATime(0, p, n));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(n));
}

}  // namespace

BENCHMARK(BM_LzmaEncode)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
// Six iterations run each of the three orders twice; keep the count a multiple of 3.
BENCHMARK(BM_LzmaDecode)->Iterations(6)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc32c)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc32cByteAtATime)->Unit(benchmark::kMillisecond);
