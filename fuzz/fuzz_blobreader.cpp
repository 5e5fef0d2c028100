// A blob row as a docbase from someone else may hold it: the stored payload (in the row
// or in its external file), its pack mode, original size and digest column are the
// input, and the row is read through TqvBlobReader with each unpack mode, with the
// default or a given cipher key, on a writable or a read-only connection. A refusal is
// the program's own exception; a reader started again delivers the same bytes.
// Input: U8 flags (bits 0-1 stored pack mode, bit 2 external file, bits 3-4 unpack
// mode, bit 5 the given key, bit 6 read-only connection, bit 7 a digest column),
// U32 original size (below 16 MiB), then the stored payload.
#include <QFile>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "FuzzSupport.h"
#include "base/qvTypes.h"
#include "db/qvSQLite3.h"
#include "stores/qvBlobRW.h"
#include "tlDocbaseTemplate.h"

namespace {

const QString kGuid = QStringLiteral("{5E5E5E5E-1111-2222-3333-444444444444}");
const QByteArray kKey("0123456789abcdef");
constexpr std::uint32_t kMaxOrigSize = 1u << 24;

QString DbFile() { return tlFuzz::ScratchFolder() + QStringLiteral("/Blobs.znb"); }

// A docbase from the template with its summary row; external files above 512 bytes.
void MakeDocbase(const QString& AFile) {
  QFile::remove(AFile);
  tlDocbaseTemplate::WriteTemplate(AFile);
  TSqlDatabase db(AFile, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn);
  db.Execute2(QStringLiteral("insert into TB_DBSMRY (FN_DBSID,FG_DBGUID,FG_AUTHGUID,FC_NAME,FN_ESTHRESHOD) "
                             "values (1,?,?,'Blobs',512)"),
              {}, {qvTypes::ToString(qvTypes::NewGuid()), qvTypes::ToString(qvTypes::NewGuid())});
  db.ExecScript(QStringLiteral("PRAGMA journal_mode=DELETE"));
}

TSqlDatabase& Writable() {
  static TSqlDatabase* db = [] {
    MakeDocbase(DbFile());
    return new TSqlDatabase(DbFile(), qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn);
  }();
  return *db;
}

std::int64_t ReadAll(TqvBlobReader& AReader, TMemoryStream& AOut, std::int64_t AStep) {
  std::vector<char> buf(static_cast<std::size_t>(AStep));
  std::int64_t total = 0;
  for (;;) {
    const std::int64_t n = AReader.Read(buf.data(), AStep);
    if (n <= 0) break;
    AOut.WriteBuffer(buf.data(), n);
    total += n;
  }
  return total;
}

}  // namespace

TL_FUZZ_SEEDS(ASeeds) {
  // Rows written by the blob writer: every pack mode, with and without the digest and
  // the given key, a short body kept in the row and a long one in its external file.
  const QString file = tlFuzz::ScratchFolder() + QStringLiteral("/seeds.znb");
  MakeDocbase(file);
  TSqlDatabase db(file, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn);
  QByteArray longBody;
  for (int i = 0; i < 300; ++i) longBody += "line " + QByteArray::number(i) + " of a long body\n";
  for (int mode = pkmNone; mode <= pkmBoth; ++mode)
    for (bool crc : {false, true})
      for (bool external : {false, true}) {
        const bool withKey = crc && mode >= pkmEncrypt;
        TMemoryStream body(external ? longBody : QByteArray("a short body"));
        TRowId id = 0;
        qvBlobRW::StreamToBlob(db, id, body, crc, withKey ? kKey : QByteArray(), nullptr, mode);
        TSqlRequest req;
        db.Prepare(req, QStringLiteral("select FN_PKGMODE,FN_SAVEMODE,FN_ORIGSIZE,FL_DATA,FG_BLOBGID from TB_BLOB "
                                       "where FN_BLOBID=?"));
        req.BindInt(1, id);
        req.Step2(true);
        const int stored = qvBlobRW::DecodePM(req.ColumnInt(0), db.UserVersion());
        const bool ext = req.ColumnInt(1) == smExtended;
        const QByteArray payload =
            ext ? tlFuzz::FileBytes(qvBlobRW::ExtStgFile(db, req.ColumnText(4), false)) : req.ColumnBlob(3);
        const int flags = stored | (ext ? 4 : 0) | (stored << 3) | (withKey ? 32 : 0) | (external ? 64 : 0) |
                          (crc ? 128 : 0);
        tlFuzz::TFuzzInputWriter w;
        w.U8(static_cast<std::uint8_t>(flags)).U32(static_cast<std::uint32_t>(req.ColumnInt(2))).Rest(payload);
        ASeeds.Add(QStringLiteral("mode%1-%2-%3").arg(mode).arg(crc ? "crc" : "nocrc").arg(ext ? "ext" : "row"),
                   w.Bytes());
      }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  tlFuzz::Init();
  tlFuzz::TFuzzInput in(AData, ASize);
  const std::uint8_t flags = in.U8();
  const int stored = flags & 3;
  const bool external = (flags & 4) != 0;
  const int unpack = (flags >> 3) & 3;
  const bool withKey = (flags & 32) != 0, readOnly = (flags & 64) != 0, digest = (flags & 128) != 0;
  const std::uint32_t origSize = in.U32() % kMaxOrigSize;
  const QByteArray payload = in.Rest();

  TSqlDatabase& db = Writable();
  db.Execute2(QStringLiteral("delete from TB_BLOB"));
  const QString extFile = qvBlobRW::ExtStgFile(db, kGuid, true);
  QFile::remove(extFile);
  if (external) {
    QFile f(extFile);
    if (!f.open(QIODevice::WriteOnly) || f.write(payload) != payload.size()) return 0;
  }
  TSqlRequest ins;
  db.Prepare(ins, QStringLiteral("insert into TB_BLOB (FN_BLOBID,FG_BLOBGID,FN_ORIGSIZE,FN_PKGMODE,FN_PKGSIZE,"
                                 "FN_SAVEMODE,FN_DD,FN_ALTVER,FL_DATA) values (1,?,?,?,?,?,?,1,?)"));
  ins.BindText(1, kGuid);
  ins.BindInt(2, origSize);
  ins.BindInt(3, qvBlobRW::EncodePM(stored, db.UserVersion()));
  ins.BindInt(4, payload.size());
  ins.BindInt(5, external ? smExtended : smInternal);
  if (digest)
    ins.BindInt(6, static_cast<std::int64_t>(qHash(payload)));
  else
    ins.BindNull(6);
  if (external)
    ins.BindNull(7);
  else
    ins.BindBlob(7, payload);
  ins.Step();

  std::unique_ptr<TSqlDatabase> reader;
  if (readOnly) reader = std::make_unique<TSqlDatabase>(DbFile(), qvSqlite3Api::FLAGS_RO, TDbOrigin::dboOwn);
  TSqlDatabase* conn = readOnly ? reader.get() : &db;
  tlFuzz::Refusable([&] {
    TqvBlobReader r(conn, 1, unpack);
    if (withKey) r.SetAesKey(kKey);
    TMemoryStream first, second;
    const std::int64_t n = ReadAll(r, first, 65536);
    tlFuzz::Check(n == first.Size(), "blob reader: the count differs from the bytes delivered");
    // Started again, in small steps: the same bytes.
    r.CloseBlob();
    ReadAll(r, second, 7);
    tlFuzz::Check(first.ToBytes() == second.ToBytes(), "blob reader: a second read delivers other bytes");
  });
  return 0;
}
