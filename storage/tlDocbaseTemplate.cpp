#include "tlDocbaseTemplate.h"

#include <QFile>
#include <QSaveFile>
#include <cerrno>

#include "qvExc.h"
#include "qvSysUtils.h"

namespace tlDocbaseTemplate {

QByteArray TemplateBytes() {
  QFile res(QStringLiteral(":/") + QLatin1String(ResName));
  if (!res.open(QIODevice::ReadOnly))
    throw EInOutError(Format(QStringLiteral("Resource not found: %s"), {QLatin1String(ResName)}), ENOENT);
  return res.readAll();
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
