// Text files read into a string list: any bytes decode (by byte-order mark, UTF-8 or
// Windows-1252) and split into lines; saving and loading again keeps the lines.
#include <QFile>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FuzzSupport.h"
#include "base/qvExc.h"
#include "values/qvStrings.h"

// Seeds: lists saved by the program itself, with blank lines and text beyond ASCII.
TL_FUZZ_SEEDS(ASeeds) {
  const QString file = tlFuzz::ScratchFolder() + QStringLiteral("/seed.txt");
  const QStringList samples[] = {
      {QStringLiteral("one line")},
      {QStringLiteral("first"), QString(), QStringLiteral("zweite Zeile \u2013 \u7B2C\u4E09\u884C"),
       QStringLiteral("last")},
  };
  int n = 0;
  for (const QStringList& lines : samples) {
    TStringList list;
    for (const QString& line : lines) list.Add(line);
    list.SaveToFile(file);
    ASeeds.Add(QStringLiteral("saved-%1").arg(++n), tlFuzz::FileBytes(file));
  }
  QFile::remove(file);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  static QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("lines.txt"));
  {
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
    f.write(reinterpret_cast<const char*>(AData), static_cast<qint64>(ASize));
  }
  try {
    TStringList list;
    list.LoadFromFile(file);
    list.SaveToFile(file);
    TStringList back;
    back.LoadFromFile(file);
    // Lines never hold line breaks, so they survive a save unchanged (a lone
    // surrogate aside, which UTF-8 cannot carry).
    if (back.Count() != list.Count()) std::abort();
  } catch (const Exception&) {
    // a clean refusal
  }
  return 0;
}
