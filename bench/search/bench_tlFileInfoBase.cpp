// The file-information base against `find -printf '%s %T@ %i\n'` on the same tree, in one
// run: a tree (the folder in $TL_FIB_TREE, made by scripts/gen-tree; else a tree of
// $TL_FIB_ENTRIES entries, default 100000, made here) is declared as a volume. Measured,
// each as wall and CPU seconds (the child's CPU for find, this process's for the index):
//   find       find -xdev -printf '%s %T@ %i\n' > /dev/null, warm caches;
//   cold       the first index of a new home: the refresh that starts the journal and
//              builds the index in the same walk, and the save;
//   start      a later start with nothing changed: the journal module and the index are
//              opened anew (as a new run of the program) and refreshed once.
// Counters give the seconds and the ratios cold/find and start/find (goals: cold at most
// 1.2 by CPU, start at most 0.3).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <ctime>

#include <sys/resource.h>

#include "FakeVolumes.h"
#include "tlChgJnl.h"
#include "tlFileInfoBase.h"

namespace {

struct TTimes {
  double Wall = 0;
  double Cpu = 0;
};

double ProcessCpu() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double ChildrenCpu() {
  rusage ru{};
  getrusage(RUSAGE_CHILDREN, &ru);
  return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

template <class F>
TTimes Measure(F&& AWork, bool AChild = false) {
  const auto wall = std::chrono::steady_clock::now();
  const double cpu = AChild ? ChildrenCpu() : ProcessCpu();
  AWork();
  TTimes t;
  t.Wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
  t.Cpu = (AChild ? ChildrenCpu() : ProcessCpu()) - cpu;
  return t;
}

/// The tree to measure: $TL_FIB_TREE, else one made with scripts/gen-tree in ATmp.
QString TreeFolder(const QTemporaryDir& ATmp) {
  const QString given = qEnvironmentVariable("TL_FIB_TREE");
  if (!given.isEmpty()) return given;
  const QString folder = ATmp.path() + QStringLiteral("/tree");
  const QString entries = qEnvironmentVariable("TL_FIB_ENTRIES", QStringLiteral("100000"));
  const QString script = QStringLiteral(TL_SOURCE_DIR "/scripts/gen-tree");
  if (QProcess::execute(script, {folder, entries}) != 0) return {};
  return folder;
}

TTimes TimeFind(const QString& AFolder) {
  return Measure(
      [&] {
        QProcess find;
        find.setStandardOutputFile(QProcess::nullDevice());
        find.start(QStringLiteral("find"),
                   {AFolder, QStringLiteral("-xdev"), QStringLiteral("-printf"), QStringLiteral("%s %T@ %i\\n")});
        find.waitForFinished(-1);
      },
      true);
}

void BM_FibVsFind(benchmark::State& state) {
  QTemporaryDir home;
  qputenv("TESSALOON_HOME", home.path().toUtf8());
  QTemporaryDir tmp;
  const QString tree = TreeFolder(tmp);
  if (tree.isEmpty()) {
    state.SkipWithError("no tree");
    return;
  }
  FakeVolumes volumes;
  volumes.Add(tree, u'B', 0xB0B);
  TFileInfoBase::Seams().PostRefresh = [](QChar, int) {};
  std::int64_t built = 0;
  TFileInfoBase::Seams().Progress = [&built](std::int32_t ACount, const QString&) { built = ACount; };
  const QString guid = QStringLiteral("{00000000-0000-0000-0000-000000000B0B}");
  for (auto _ : state) {
    TimeFind(tree);  // warms the caches for both
    const TTimes find = TimeFind(tree);

    // A new home: the first refresh starts the journal and builds the index in one walk.
    QDir(TFileInfoBase::FIB_Folder()).removeRecursively();
    TChgJnlBM::InitChgJnlBM(true);
    TTimes cold;
    {
      TFileInfoBase fib(u'B', 0xB0B, guid);
      cold = Measure([&] {
        fib.OpenXLib();
        std::int64_t n = 0;
        fib.RefreshEntry(n);
        fib.SaveXLib();
      });
      if (fib.Trust() != TFibTrust::ftCurrent) {
        state.SkipWithError("the journal did not start (out of inotify watches?)");
        break;
      }
      fib.CloseXLib();
    }
    TChgJnlBM::InitChgJnlBM(false);

    // The next start, nothing changed: the saved index is read and only changed folders
    // would be read again, in the walk that starts the new journal.
    TChgJnlBM::InitChgJnlBM(true);
    TTimes start;
    {
      TFileInfoBase fib(u'B', 0xB0B, guid);
      start = Measure([&] {
        fib.OpenXLib();
        std::int64_t n = 0;
        fib.RefreshEntry(n);
      });
      fib.CloseXLib();
    }
    TChgJnlBM::InitChgJnlBM(false);

    state.counters["entries"] = double(built);
    state.counters["find_s"] = find.Wall;
    state.counters["find_cpu_s"] = find.Cpu;
    state.counters["cold_s"] = cold.Wall;
    state.counters["cold_cpu_s"] = cold.Cpu;
    state.counters["start_s"] = start.Wall;
    state.counters["start_cpu_s"] = start.Cpu;
    state.counters["ratio_cold/find"] = cold.Wall / find.Wall;
    state.counters["ratio_cold/find_cpu"] = cold.Cpu / find.Cpu;
    state.counters["ratio_start/find"] = start.Wall / find.Wall;
    state.counters["ratio_start/find_cpu"] = start.Cpu / find.Cpu;
  }
  TFileInfoBase::Seams() = {};
}

}  // namespace

BENCHMARK(BM_FibVsFind)->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
