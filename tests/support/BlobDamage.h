// Ways a stored body can fail to read, made to an existing TB_BLOB row: the faults a
// reader meets below the rich-text container (a packed size that does not match, an
// external file that is gone, packed bytes that do not decompress) and a payload that
// is not a container at all. Each leaves the row in place, so a test can check that
// nothing writes over it.
#pragma once

#include "db/qvSQLite3.h"
#include "stores/qvBlobRW.h"

#include <QFile>
#include <QString>

#include <sqlite3.h>

#include <cstring>

enum class TBlobDamage { bdWrongPackedSize, bdMissingExtFile, bdCorruptPacked, bdNotContainer };

inline const char* BlobDamageName(TBlobDamage ADamage) {
  switch (ADamage) {
    case TBlobDamage::bdWrongPackedSize:
      return "wrong packed size";
    case TBlobDamage::bdMissingExtFile:
      return "missing external file";
    case TBlobDamage::bdCorruptPacked:
      return "corrupt packed bytes";
    case TBlobDamage::bdNotContainer:
      return "not a container";
  }
  return "?";
}

/// The row's stored columns that a damage may touch, as one comparable text.
inline QString BlobFingerprint(TSqlDatabase& ADb, TRowId ABlobId) {
  return ADb
      .QueryValue(QStringLiteral("select FN_ORIGSIZE||'/'||FN_PKGSIZE||'/'||FN_SAVEMODE||'/'||FN_PKGMODE||'/'||"
                                 "ifnull(hex(FL_DATA),'-')||'/'||ifnull(FN_ALTVER,'-') from TB_BLOB where FN_BLOBID=?"),
                  {}, true, {static_cast<std::int64_t>(ABlobId)})
      .AsString();
}

/// Damages row ABlobId of ADb in the way ADamage names.
inline void DamageBlob(TSqlDatabase& ADb, TRowId ABlobId, TBlobDamage ADamage) {
  const std::int64_t id = ABlobId;
  switch (ADamage) {
    case TBlobDamage::bdWrongPackedSize:
      ADb.Execute2(QStringLiteral("update TB_BLOB set FN_PKGSIZE=FN_PKGSIZE+1 where FN_BLOBID=?"), {}, {id});
      return;
    case TBlobDamage::bdMissingExtFile: {
      // Moved out into its external file, which then goes.
      const std::int64_t pm =
          ADb.QueryValue(QStringLiteral("select FN_PKGMODE from TB_BLOB where FN_BLOBID=?"), {}, true, {id}).AsInt64();
      const QString guid =
          ADb.QueryValue(QStringLiteral("select FG_BLOBGID from TB_BLOB where FN_BLOBID=?"), {}, true, {id}).AsString();
      const QString file = qvBlobRW::ExtStgFile(ADb, guid, true);
      TqvSMConvertor(&ADb).IntToExt(ABlobId, pm, TVariant::Null(), file);
      QFile::remove(file);
      return;
    }
    case TBlobDamage::bdCorruptPacked: {
      // The LZMA data after the 9-byte head: a first byte other than 0 is refused by
      // the range decoder at once.
      QByteArray data = ADb.QueryValue(QStringLiteral("select FL_DATA from TB_BLOB where FN_BLOBID=?"), {}, true, {id})
                            .AsBytes();
      for (qsizetype i = 9; i < data.size(); ++i) data[i] = char(0xFF);
      TSqlRequest req;
      ADb.Prepare(req, QStringLiteral("update TB_BLOB set FL_DATA=? where FN_BLOBID=?"));
      sqlite3_bind_blob(req.Handle(), 1, data.constData(), int(data.size()), SQLITE_TRANSIENT);
      req.BindInt(2, id);
      req.Step();
      return;
    }
    case TBlobDamage::bdNotContainer: {
      TMemoryStream src(QByteArray("not a rich-text body"));
      TRowId blob = ABlobId;
      qvBlobRW::StreamToBlob(ADb, blob, src, false, {}, nullptr, pkmDeflate);
      return;
    }
  }
}
