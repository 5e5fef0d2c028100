// The replay driver of the test build: feeds a fuzz target every file of the folders
// (or the files) named on the command line, in name order, so CTest replays the seeds
// and the kept regression inputs on every run. A missing folder is skipped (a target
// may have no regression inputs yet), but a replay of no input at all fails.
// "--write-seeds <folder>" writes the target's seeds instead (a build step).
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <vector>

#include "FuzzSupport.h"

extern "C" {
// The limits scripts/fuzz gives libFuzzer (-malloc_limit_mb=1024): one allocation
// larger than that is a finding here too.
const char* __asan_default_options() {
  return "detect_leaks=1:abort_on_error=0:strict_init_order=1:max_allocation_size_mb=1024:"
         "allocator_may_return_null=0";
}
const char* __lsan_default_options() { return "suppressions=" TL_LSAN_SUPPRESSIONS; }
const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }
}

namespace {

int replayFile(const QString& APath) {
  QFile f(APath);
  if (!f.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "cannot read %s\n", qPrintable(APath));
    return -1;
  }
  const QByteArray bytes = f.readAll();
  std::fprintf(stderr, "replaying %s (%lld bytes)\n", qPrintable(APath), static_cast<long long>(bytes.size()));
  // A copy of exactly the input's size, so that ASan sees any read past its end.
  std::vector<std::uint8_t> input(bytes.begin(), bytes.end());
  static std::uint8_t none = 0;
  LLVMFuzzerTestOneInput(input.empty() ? &none : input.data(), input.size());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  tlFuzz::Init();
  if (argc == 3 && QByteArray(argv[1]) == "--write-seeds") {
    std::printf("%d seeds written\n", tlFuzz::WriteSeeds(QString::fromLocal8Bit(argv[2])));
    return 0;
  }
  int files = 0;
  for (int i = 1; i < argc; ++i) {
    const QString path = QString::fromLocal8Bit(argv[i]);
    const QFileInfo info(path);
    if (info.isDir()) {
      const QStringList names = QDir(path).entryList(QDir::Files, QDir::Name);
      for (const QString& name : names) {
        const int r = replayFile(path + QLatin1Char('/') + name);
        if (r < 0) return 1;
        files += r;
      }
    } else if (info.exists()) {
      const int r = replayFile(path);
      if (r < 0) return 1;
      files += r;
    }
  }
  std::printf("%d inputs replayed\n", files);
  // Every target has seeds: replaying none means a seed writer or a folder went missing.
  return files > 0 ? 0 : 1;
}
