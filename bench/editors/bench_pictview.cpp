// A 10,000 x 10,000 PNG (100 megapixels, 400 MB decoded: three times what Qt's decoders
// take whole) opened in the picture sheet's view, against Qt's own reader on the same
// file in the same run.
//   fitted   ShowFile + Refit(Fit Window) on a 1280 x 800 view, painted: the picture is
//            decoded at the size the fit shows it at on the screen;
//   own size ShowFile + Refit(Fit Image), painted: the whole picture, within the view's
//            bound.
// In each iteration the peer, Qt's QImageReader with no allocation limit, reads the
// same file at the size the view decoded it at (the least any viewer must do).
// Reported: seconds of the view and of the peer (wall) and their ratio, and the peak
// resident memory of the process while each ran, in MiB (VmHWM, reset through
// /proc/self/clear_refs first). The PNG is written row by row beforehand (a row of
// memory) and not counted.
#include "BigPicture.h"
#include "tlESFrame.h"
#include "tlImgESFrm.h"
#include "ui/qvBaseFrm.h"

#include "BenchMemory.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImageReader>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

double wallNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

const QString& bigPng() {
  static QTemporaryDir dir;
  static const QString file = [] {
    const QString path = dir.filePath(QStringLiteral("big.png"));
    // A photograph-like gradient: every pixel its own colour, so the decoder works.
    if (!tlBigPicture::WritePng(path, 10000, 10000,
                                [](int x, int y) { return qRgb((x / 40) & 255, (y / 40) & 255, ((x + y) / 80) & 255); }))
      std::abort();
    return path;
  }();
  return file;
}

// AMode 0: fitted (Fit Window), 1: its own size (Fit Image).
void BM_PictureView(benchmark::State& state) {
  const bool fitted = state.range(0) == 0;
  const QString& file = bigPng();
  double viewWall = 0, peerWall = 0, viewPeak = 0, peerPeak = 0;
  QSize decoded;
  for (auto _ : state) {
    TTabSheet tab;
    tab.resize(1280, 800);
    auto* sheet = TBaseFrame::InstFrame<TImgESFrame>(&tab);
    tab.show();
    QCoreApplication::processEvents();
    const std::int64_t base = bench::StatusKb("VmRSS:");
    bench::ResetPeak();
    const double t0 = wallNow();
    sheet->View()->ShowFile(file);
    sheet->View()->Refit(fitted ? TFitMode::zmFitWindow : TFitMode::zmFitImage, QSize(-1, -1));
    sheet->View()->viewport()->repaint();
    const double t1 = wallNow();
    viewPeak = std::max(viewPeak, double(bench::StatusKb("VmHWM:")) / 1024.0);
    decoded = sheet->View()->Picture().size();
    if (decoded.isEmpty()) state.SkipWithError("the view could not show the picture");
    sheet->View()->Clear();
    // The peer: Qt's reader, at the same size, with no limit of its own.
    bench::ResetPeak();
    const int limit = QImageReader::allocationLimit();
    QImageReader::setAllocationLimit(0);
    const double t2 = wallNow();
    {
      QImageReader reader(file);
      if (decoded != QSize(10000, 10000)) reader.setScaledSize(decoded);
      const QImage pic = reader.read();
      if (pic.isNull()) state.SkipWithError("the peer could not read the picture");
    }
    const double t3 = wallNow();
    QImageReader::setAllocationLimit(limit);
    peerPeak = std::max(peerPeak, double(bench::StatusKb("VmHWM:")) / 1024.0);
    viewWall += t1 - t0;
    peerWall += t3 - t2;
    state.counters["base_rss_MiB"] = double(base) / 1024.0;
  }
  const double n = double(state.iterations());
  state.counters["decoded_w"] = decoded.width();
  state.counters["view_s"] = viewWall / n;
  state.counters["peer_s"] = peerWall / n;
  state.counters["view_vs_peer"] = viewWall / peerWall;
  state.counters["view_peak_rss_MiB"] = viewPeak;
  state.counters["peer_peak_rss_MiB"] = peerPeak;
}
BENCHMARK(BM_PictureView)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1)->Repetitions(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir home;
  qputenv("TESSALOON_HOME", home.path().toUtf8());
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
