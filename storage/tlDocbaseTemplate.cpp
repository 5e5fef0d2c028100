#include "tlDocbaseTemplate.h"

#include <QFile>
#include <QSaveFile>
#include <cerrno>

#include "base/qvExc.h"
#include "base/qvSysUtils.h"
#include "stores/qvStreams.h"

namespace tlDocbaseTemplate {

QByteArray TemplateBytes() {
  // The resource is packed in the program's LZMA stream form.
  TMemoryStream plain;
  qvStreams::QvzResToStream(QStringLiteral(":/") + QLatin1String(ResName), plain);
  return plain.ToBytes();
}

void WriteTemplate(const QString& AFileName) {
  const QByteArray bytes = TemplateBytes();
  QSaveFile file(AFileName);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
    throw EInOutError(Format(QStringLiteral("Cannot write %s: %s"), {AFileName, file.errorString()}), EIO);
  for (const char* side : {"-wal", "-shm"}) {
    const QString name = AFileName + QLatin1String(side);
    if (QFile::exists(name) && !QFile::remove(name))
      throw EInOutError(Format(QStringLiteral("Cannot remove %s"), {name}), EIO);
  }
  if (!file.commit())
    throw EInOutError(Format(QStringLiteral("Cannot write %s: %s"), {AFileName, file.errorString()}), EIO);
}

}  // namespace tlDocbaseTemplate
