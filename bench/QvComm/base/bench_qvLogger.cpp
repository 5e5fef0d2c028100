// Formatting cost of a log entry next to the same text built with QString::arg.
#include "base/qvLogger.h"
#include "base/qvSysUtils.h"

#include <benchmark/benchmark.h>

static void BM_Format(benchmark::State& state) {
  for (auto _ : state) {
    QString s = Format(QStringLiteral("node %d of %s at %.2f"), {42, "docbase", 3.14159});
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_Format);

static void BM_QStringArg(benchmark::State& state) {
  for (auto _ : state) {
    QString s = QStringLiteral("node %1 of %2 at %3").arg(42).arg(QStringLiteral("docbase")).arg(3.14159, 0, 'f', 2);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_QStringArg);
