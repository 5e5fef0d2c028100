// Real bag files for the flex-bag targets' seeds, written by the library itself.
#pragma once

#include <QDir>
#include <QFile>
#include <vector>

#include "FuzzFlexLib.h"

namespace tlFuzz {

/// Bags of a few shapes: records added in order, out of order (unsorted index), with
/// replaced and deleted records (trash), and an empty one.
inline std::vector<std::pair<QString, QByteArray>> SeedBags() {
  std::vector<std::pair<QString, QByteArray>> bags;
  const auto make = [&](const QString& AName, const std::function<void(TFuzzFlexLib&)>& AFill) {
    const QString folder = ScratchFolder() + QStringLiteral("/seed-") + AName;
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    QByteArray bytes;
    {
      TFuzzFlexLib lib(QStringLiteral("Seed"), folder, 1);
      AFill(lib);
      lib.SaveXLib();
      QFile f(lib.BagFileName(0));
      if (f.open(QIODevice::ReadOnly)) bytes = f.readAll();
    }
    QDir(folder).removeRecursively();
    bags.emplace_back(AName, bytes);
  };
  make(QStringLiteral("sorted"), [](TFuzzFlexLib& L) {
    for (int id = 1; id <= 12; ++id) L.Put(id, "record " + QByteArray::number(id));
  });
  make(QStringLiteral("unsorted"), [](TFuzzFlexLib& L) {
    for (int id : {9, 3, 7, 1}) L.Put(id, QByteArray(id * 5, char('a' + id)));
  });
  make(QStringLiteral("trash"), [](TFuzzFlexLib& L) {
    for (int id = 1; id <= 5; ++id) L.Put(id, "first");
    L.Put(2, "second text, longer than the first");
    const QByteArray key = TFuzzFlexLib::MakeRec(4, {});
    L.DelFlexRec(key.constData());
  });
  make(QStringLiteral("one"), [](TFuzzFlexLib& L) { L.Put(-7, "negative id"); });
  return bags;
}

}  // namespace tlFuzz
