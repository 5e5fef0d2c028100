/*
 * Unpacks the embedded template database and either writes it to disk or reads its node rows. Both
 * paths start from TemplateBytes, which unpacks the resource again on each call. WriteTemplate
 * replaces the target file through QSaveFile, while TemplateNodeKeys opens a patched copy in
 * SQLite's memory and keeps the resulting set for later calls.
 */
#include "tlDocbaseTemplate.h"

#include <QFile>
#include <QSaveFile>
#include <cerrno>

#include "base/qvExc.h"
#include "base/qvFsSync.h"
#include "base/qvSysUtils.h"
#include "stores/qvStreams.h"

#include <sqlite3.h>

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
  // Goes before the commit, so the new file never appears beside an old log; a throw here discards
  // the unfinished file.
  for (const char* side : {"-wal", "-shm"}) {
    const QString name = AFileName + QLatin1String(side);
    if (QFile::exists(name) && !QFile::remove(name))
      throw EInOutError(Format(QStringLiteral("Cannot remove %s"), {name}), EIO);
  }
  if (!qvFsSync::Commit(file))
    throw EInOutError(Format(QStringLiteral("Cannot write %s: %s"), {AFileName, file.errorString()}), EIO);
}

const QSet<QString>& TemplateNodeKeys() {
  // Initialised once, even with concurrent callers; if the lambda throws, the next call tries
  // again.
  static const QSet<QString> keys = [] {
    QByteArray bytes = TemplateBytes();
    // An in-memory database knows no write-ahead log: the copy is read as a rollback-
    // journal file (header bytes 18 and 19).
    qvExc::Verify(bytes.size() >= 100, QStringLiteral("The docbase template is empty"));
    bytes[18] = 1;
    bytes[19] = 1;
    sqlite3* db = nullptr;
    QSet<QString> rows;
    int rc = sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr);
    // SQLite reads straight from this buffer without owning it, so bytes must stay unchanged until
    // the close.
    if (rc == SQLITE_OK)
      rc = sqlite3_deserialize(db, "main", reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(),
                               bytes.size(), SQLITE_DESERIALIZE_READONLY);
    sqlite3_stmt* stmt = nullptr;
    if (rc == SQLITE_OK)
      rc = sqlite3_prepare_v2(db, "select FN_NODEID, FN_PNODEID, FN_ATTRIBX from TB_KENNODE", -1, &stmt, nullptr);
    // An earlier error skips the loop; otherwise it ends on SQLITE_DONE or a step error. Node 5
    // under 2 with attributes 0 gives "5/2/0".
    while (rc == SQLITE_OK || rc == SQLITE_ROW) {
      rc = sqlite3_step(stmt);
      if (rc == SQLITE_ROW)
        rows.insert(QStringLiteral("%1/%2/%3")
                        .arg(sqlite3_column_int64(stmt, 0))
                        .arg(sqlite3_column_int64(stmt, 1))
                        .arg(sqlite3_column_int64(stmt, 2)));
    }
    // Cleanup precedes the check, so a throw leaks no handle; rc still holds the loop's result.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    qvExc::Verify(rc == SQLITE_DONE && !rows.isEmpty(), QStringLiteral("The docbase template cannot be read"));
    return rows;
  }();
  return keys;
}

}  // namespace tlDocbaseTemplate
