// The file-information base against `find -xdev` on the same tree, in one run: a tree
// (the folder in $TL_FIB_TREE, made by scripts/gen-tree; else a tree of $TL_FIB_ENTRIES
// entries, default 100000, made here) is declared as a volume; `find -xdev` lists it
// (output to /dev/null), the change journal is started (its own walk, once per run of the
// program), the base is rebuilt by its walk and saved, and refreshed once more with
// nothing changed. Counters are wall seconds per phase, the entries indexed and the ratio
// rebuild / find (the goal is at most 1.2); the rebuild is timed with and without its save.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>

#include "FakeVolumes.h"
#include "base/qvIniFiles.h"
#include "tlChgJnl.h"
#include "tlFileInfoBase.h"

namespace {

double seconds(std::chrono::steady_clock::time_point A) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - A).count();
}

/// The tree to measure: $TL_FIB_TREE, else one made with scripts/gen-tree in ATmp.
QString treeFolder(const QTemporaryDir& ATmp) {
  const QString given = qEnvironmentVariable("TL_FIB_TREE");
  if (!given.isEmpty()) return given;
  const QString folder = ATmp.path() + QStringLiteral("/tree");
  const QString entries = qEnvironmentVariable("TL_FIB_ENTRIES", QStringLiteral("100000"));
  const QString script = QStringLiteral(TL_SOURCE_DIR "/scripts/gen-tree");
  if (QProcess::execute(script, {folder, entries}) != 0) return {};
  return folder;
}

double timeFind(const QString& AFolder) {
  const auto t = std::chrono::steady_clock::now();
  QProcess find;
  find.setStandardOutputFile(QProcess::nullDevice());
  find.start(QStringLiteral("find"), {AFolder, QStringLiteral("-xdev")});
  find.waitForFinished(-1);
  return seconds(t);
}

void BM_FibVsFind(benchmark::State& state) {
  static int argc = 1;
  static char arg0[] = "bench_tlFileInfoBase";
  static char* argv[] = {arg0, nullptr};
  static QCoreApplication app(argc, argv);
  QTemporaryDir home;
  qputenv("TESSALOON_HOME", home.path().toUtf8());
  QTemporaryDir tmp;
  const QString tree = treeFolder(tmp);
  if (tree.isEmpty()) {
    state.SkipWithError("no tree");
    return;
  }
  FakeVolumes volumes;
  volumes.Add(tree, u'B', 0xB0B);
  TChgJnlBM::InitChgJnlBM(true);
  TFileInfoBase::Seams().PostRefresh = [](QChar, int) {};
  TFileInfoBase::Seams().Progress = [](std::int32_t, const QString&) {};
  for (auto _ : state) {
    timeFind(tree);  // warms the caches for both
    const double sFind = timeFind(tree);

    TFileInfoBase fib(u'B', 0xB0B, QStringLiteral("{00000000-0000-0000-0000-000000000B0B}"));
    fib.OpenXLib();
    auto t = std::chrono::steady_clock::now();
    std::int64_t n = 0;
    fib.RefreshEntry(n);  // starts the journal: its walk sets the watches
    const double sJnl = seconds(t);
    TUsnJournalData jnl;
    if (!fib.ChgJnl()->QueryStast(jnl)) {
      state.SkipWithError("the journal did not start (out of inotify watches?)");
      break;
    }

    t = std::chrono::steady_clock::now();
    std::int64_t built = 0;
    fib.InitEntryList(jnl, built);
    const double sBuild = seconds(t);
    t = std::chrono::steady_clock::now();
    fib.SaveXLib();
    const double sSave = seconds(t);

    fib.RefreshEntry(n);  // applies what came meanwhile
    t = std::chrono::steady_clock::now();
    fib.RefreshEntry(n);
    const double sRefresh = seconds(t);

    state.counters["entries"] = double(built);
    state.counters["find_s"] = sFind;
    state.counters["jnl_start_s"] = sJnl;
    state.counters["fib_build_s"] = sBuild;
    state.counters["fib_save_s"] = sSave;
    state.counters["fib_refresh_unchanged_s"] = sRefresh;
    state.counters["ratio_build/find"] = sBuild / sFind;
    state.counters["ratio_build+save/find"] = (sBuild + sSave) / sFind;
    fib.CloseXLib();
  }
  TFileInfoBase::Seams() = {};
  TChgJnlBM::InitChgJnlBM(false);
}

}  // namespace

BENCHMARK(BM_FibVsFind)->Iterations(1)->Unit(benchmark::kSecond);
