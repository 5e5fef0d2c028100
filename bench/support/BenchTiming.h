// Timing shared by the benchmarks that compare a layer of the program with its peer on
// one thread: each side is timed by the calling thread's CPU clock (a shared machine
// that takes the processor away swings wall times by more than the difference being
// measured) and by the wall clock beside it, and the rounds are reported as min, median
// and max in milliseconds, with the ratio of the medians.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>
#include <vector>

namespace tlBench {

/// Seconds of CPU the calling thread has used.
inline double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

inline double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

/// One side's rounds: thread CPU and wall, in seconds.
struct TSide {
  std::vector<double> Cpu, Wall;
  /// Times AWork once and keeps the round; the thread CPU seconds it took.
  template <class F>
  double Time(F&& AWork) {
    const double w0 = WallSeconds(), c0 = ThreadCpuSeconds();
    AWork();
    const double c = ThreadCpuSeconds() - c0, w = WallSeconds() - w0;
    Cpu.push_back(c);
    Wall.push_back(w);
    return c;
  }
};

inline double Median(std::vector<double> AValues) {
  if (AValues.empty()) return 0;
  std::sort(AValues.begin(), AValues.end());
  const std::size_t n = AValues.size();
  return n % 2 ? AValues[n / 2] : (AValues[n / 2 - 1] + AValues[n / 2]) / 2;
}

/// Counters <name>_cpu_ms_min/_med/_max and <name>_wall_ms_min/_med/_max.
inline void Report(benchmark::State& AState, const std::string& AName, const TSide& ASide) {
  auto put = [&](const std::string& AKind, std::vector<double> AValues) {
    if (AValues.empty()) return;
    std::sort(AValues.begin(), AValues.end());
    AState.counters[AName + "_" + AKind + "_ms_min"] = 1000 * AValues.front();
    AState.counters[AName + "_" + AKind + "_ms_med"] = 1000 * Median(AValues);
    AState.counters[AName + "_" + AKind + "_ms_max"] = 1000 * AValues.back();
  };
  put("cpu", ASide.Cpu);
  put("wall", ASide.Wall);
}

/// Both sides, and the ratios of their medians: "<a>/<b>" by thread CPU (the figure to
/// judge) and "<a>/<b>_wall".
inline void Compare(benchmark::State& AState, const std::string& AName, const TSide& ASide,
                    const std::string& APeerName, const TSide& APeer) {
  Report(AState, AName, ASide);
  Report(AState, APeerName, APeer);
  const double peerCpu = Median(APeer.Cpu), peerWall = Median(APeer.Wall);
  if (peerCpu > 0) AState.counters[AName + "/" + APeerName] = Median(ASide.Cpu) / peerCpu;
  if (peerWall > 0) AState.counters[AName + "/" + APeerName + "_wall"] = Median(ASide.Wall) / peerWall;
}

}  // namespace tlBench
