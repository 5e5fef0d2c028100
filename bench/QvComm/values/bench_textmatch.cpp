// The match engine of the full-text search against two peers on the same work: 20 terms
// (Latin and CJK, normalised as the search normalises them) looked for in 64 MiB of mixed
// Latin and CJK text (32 Mi UTF-16 code units). The terms are near misses that never
// occur, so every term scans the whole text, the engine's worst case: its command makes
// them alternatives, so it tries every one; the peers search each term in turn.
// Each iteration runs the engine, QStringMatcher and std::boyer_moore_horspool_searcher
// and reports their ratios; the reported time is the engine's. TL_TEXTMATCH_BENCH_MIB
// sets the size (default 64). Times are thread CPU times.
#include "values/qvTextDig.h"

#include <benchmark/benchmark.h>

#include <QRandomGenerator>
#include <QStringMatcher>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <vector>

namespace {

double now() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

qsizetype textUnits() {
  const char* env = std::getenv("TL_TEXTMATCH_BENCH_MIB");
  const long mib = env ? std::atol(env) : 64;
  return qsizetype(mib > 0 ? mib : 64) << 19;  // 2 bytes a code unit
}

const QString& mixedText() {
  static const QString text = [] {
    const qsizetype n = textUnits();
    const QString words[] = {
        QStringLiteral("node "),       QStringLiteral("kenbase "),  QStringLiteral("the "),
        QStringLiteral("attachment "), QStringLiteral("label "),    QStringLiteral("search "),
        QStringLiteral("of "),         QStringLiteral("notebase "), QStringLiteral("2024-01-01 "),
        QStringLiteral("知识库"),      QStringLiteral("笔记"),      QStringLiteral("标签"),
        QStringLiteral("搜索结果"),    QStringLiteral("附件"),      QStringLiteral("的"),
        QStringLiteral("文件夹，"),    QStringLiteral("节点。"),    QStringLiteral("\r\n"),
    };
    QString t;
    t.reserve(n + 16);
    QRandomGenerator rng(20240101);
    while (t.size() < n) t += words[rng.bounded(18)];
    t.truncate(n);
    return qvTextDig::zvNormalize(t, false);
  }();
  return text;
}

const QStringList& terms() {
  static const QStringList t = {
      QStringLiteral("kenbasex"),   QStringLiteral("notebook"),     QStringLiteral("labels of"),
      QStringLiteral("searchlight"), QStringLiteral("attachments"), QStringLiteral("node kenbase node x"),
      QStringLiteral("2025-01-01"), QStringLiteral("the them"),  QStringLiteral("zebra"),
      QStringLiteral("q"),          QStringLiteral("知识图谱"),     QStringLiteral("笔记本"),
      QStringLiteral("标签云"),     QStringLiteral("搜索引擎"),     QStringLiteral("附件夹"),
      QStringLiteral("文件柜"),     QStringLiteral("节点树"),       QStringLiteral("的确"),
      QStringLiteral("笔记 nodes"),  QStringLiteral("库存"),
  };
  return t;
}

void BM_TextMatch(benchmark::State& state) {
  const QString& text = mixedText();
  const QStringList& ts = terms();
  QString command;
  for (const QString& t : ts) command += QStringLiteral(" |") + qvTextDig::QuoteSrchDirChar(t);
  TTextMatchEngine engine;
  engine.ParseCommand(command, false);
  if (engine.OptionalStr().Count() != ts.size()) state.SkipWithError("terms lost in parsing");

  std::vector<QStringMatcher> qt;
  for (const QString& t : ts) qt.emplace_back(t);
  using Bmh = std::boyer_moore_horspool_searcher<const char16_t*>;
  auto units = [](const QString& s) { return reinterpret_cast<const char16_t*>(s.constData()); };
  std::vector<Bmh> bmh;
  for (const QString& t : ts) bmh.emplace_back(units(t), units(t) + t.size());

  double tEngine = 0, tQt = 0, tBmh = 0;
  for (auto _ : state) {
    const double t0 = now();
    const bool e = engine.Match(text);
    const double t1 = now();
    bool q = false;
    for (const QStringMatcher& m : qt) q = q || m.indexIn(text) >= 0;
    const double t2 = now();
    bool b = false;
    const char16_t* begin = units(text);
    const char16_t* end = begin + text.size();
    for (const Bmh& s : bmh) b = b || std::search(begin, end, s) != end;
    const double t3 = now();
    if (e || q || b) state.SkipWithError("a term that should not occur was found");
    tEngine += t1 - t0;
    tQt += t2 - t1;
    tBmh += t3 - t2;
    state.SetIterationTime(t1 - t0);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["engine_s"] = tEngine / n;
  state.counters["qstringmatcher_s"] = tQt / n;
  state.counters["bmh_s"] = tBmh / n;
  state.counters["engine/qstringmatcher"] = tEngine / tQt;
  state.counters["engine/bmh"] = tEngine / tBmh;
  state.counters["engine/faster_peer"] = tEngine / std::min(tQt, tBmh);
  state.SetBytesProcessed(state.iterations() * text.size() * 2 * ts.size());
}
BENCHMARK(BM_TextMatch)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
