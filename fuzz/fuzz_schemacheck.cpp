// The schema check of a database file that may come from another computer: its kind and
// version are read from outside bytes, and a kenbase restored from a package is upgraded
// in place. Input: one byte choosing the check (even: check only, any kind; odd: check
// and upgrade in place as a kenbase), then the file's bytes. Only the one scratch file
// is ever written: kenbases (unlike notebases) name no other files to upgrade.
#include <unistd.h>

#include <QFile>
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "base/qvExc.h"
#include "system/qvCommUtils.h"
#include "tlDBMaintBM.h"
#include "tlDocbaseTemplate.h"
#include "tlUpGraderBM.h"

namespace {

void RemoveAll(const QString& AFile) {
  QFile::remove(AFile);
  TDBMaintBM::RemoveLogFiles(AFile);
  for (const char* side : {".tmp", ".bak"}) {
    QFile::remove(AFile + QLatin1String(side));
    TDBMaintBM::RemoveLogFiles(AFile + QLatin1String(side));
  }
}

}  // namespace

// Seeds: the files the program makes, the notebase template and an empty kenbase, each
// checked only and checked with an upgrade in place.
TL_FUZZ_SEEDS(ASeeds) {
  const QString file = tlFuzz::ScratchFolder() + QStringLiteral("/seed.zkb");
  for (const bool kenbase : {false, true}) {
    RemoveAll(file);
    if (kenbase)
      TDBMaintBM::CreateKenbaseTemp(file);
    else
      tlDocbaseTemplate::WriteTemplate(file);
    const QByteArray bytes = tlFuzz::FileBytes(file);
    for (const char mode : {'\0', '\1'})
      ASeeds.Add(QStringLiteral("%1-%2").arg(kenbase ? "kenbase" : "template").arg(int(mode)),
                 QByteArray(1, mode) + bytes);
  }
  RemoveAll(file);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  if (ASize == 0) return 0;
  const bool upgrade = (AData[0] & 1) != 0;
  const QString file = TCU::TempFolder() + QStringLiteral("/fuzz_schemacheck_%1.zkb").arg(::getpid());
  RemoveAll(file);
  {
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly)) return 0;
    f.write(reinterpret_cast<const char*>(AData + 1), static_cast<qint64>(ASize - 1));
  }
  try {
    const TSchemaCheckResult r = upgrade
                                     ? TUpGraderBM::CheckDBSchema(file, {kfKenBase}, false, umInplaceUpgrade)
                                     : TUpGraderBM::CheckDBSchema(file, {}, false, umNoUpgrade);
    TUpGraderBM::SchemaCheckRstMsg(r, file);
  } catch (const Exception&) {
    // A kind the check knows no version for is refused with the program's own exception.
  }
  RemoveAll(file);
  return 0;
}
