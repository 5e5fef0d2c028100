#include "stores/qvBlobRW.h"

#include "base/qvFsSync.h"
#include "base/qvLogger.h"
#include "base/qvMls.h"
#include "base/qvSysUtils.h"
#include "stores/qvCrypto.h"
#include "stores/qvFileTX.h"
#include "stores/qvLzma.h"
#include "values/qvStrings.h"
#include "values/qvUniStr.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSet>

#include <sqlite3.h>

#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>
#include <vector>

namespace {

constexpr std::int64_t kCopyStep = 64 * 1024;
constexpr std::int64_t kMaxBlobSize = std::numeric_limits<std::int32_t>::max();

const char* const kOptNames[TBlobOptField::Count] = {
    "FC_ORIGNAME", "FC_OWNER", "FN_BDT",  "FN_SCHEMAVER", "FN_INT1",  "FN_INT2",  "FN_INT3",
    "FN_INT4",     "FC_TXT1",  "FC_TXT2", "FC_TXT3",      "FC_TXT4",  "FC_XDATA", "FN_ALTVER"};
constexpr int kOptAltVer = 13;

bool IsNumberField(int AIndex) { return kOptNames[AIndex][1] == 'N'; }

void CheckPackMode(int AMode, const char* AName) {
  qvExc::Verify(AMode >= 0 && AMode <= 3, QStringLiteral("Invalid %s: %d"), {AName, AMode});
}

/// A read-only stream over a row's FL_DATA, read in steps from SQLite's incremental
/// blob, so a payload is never held whole.
class TSqliteBlobStream : public TStream {
 public:
  TSqliteBlobStream(sqlite3* ADb, std::int64_t ARowId) {
    const int rc = sqlite3_blob_open(ADb, "main", "TB_BLOB", "FL_DATA", ARowId, 0, &FBlob);
    if (rc != SQLITE_OK) {
      if (FBlob) sqlite3_blob_close(FBlob);
      FBlob = nullptr;
      qvSqlite3Api::RaiseSqlite(ADb, rc, QStringLiteral("sqlite3_blob_open"));
    }
    FDb = ADb;
    FSize = sqlite3_blob_bytes(FBlob);
  }
  ~TSqliteBlobStream() override {
    if (FBlob) sqlite3_blob_close(FBlob);
  }
  std::int64_t Read(void* ABuffer, std::int64_t ACount) override {
    const std::int64_t n = std::min(ACount, FSize - FPos);
    if (n <= 0) return 0;
    const int rc = sqlite3_blob_read(FBlob, ABuffer, static_cast<int>(n), static_cast<int>(FPos));
    if (rc != SQLITE_OK) qvSqlite3Api::RaiseSqlite(FDb, rc, QStringLiteral("sqlite3_blob_read"));
    FPos += n;
    return n;
  }
  std::int64_t Write(const void*, std::int64_t) override {
    throw EStreamError(QStringLiteral("The blob stream is read-only"));
  }
  std::int64_t Seek(std::int64_t AOffset, TSeekOrigin AOrigin) override {
    const std::int64_t base = AOrigin == TSeekOrigin::soBeginning ? 0 : AOrigin == TSeekOrigin::soCurrent ? FPos : FSize;
    if (base + AOffset < 0) return -1;
    FPos = base + AOffset;
    return FPos;
  }
  std::int64_t GetSize() override { return FSize; }

 private:
  sqlite3* FDb = nullptr;
  sqlite3_blob* FBlob = nullptr;
  std::int64_t FSize = 0;
  std::int64_t FPos = 0;
};

/// The inline payload of a row; NULL (an empty payload) reads as no bytes.
std::unique_ptr<TStream> OpenInlinePayload(TSqlDatabase& ADb, TRowId ABlobId) {
  TSqlRequest req;
  ADb.Prepare(req, QStringLiteral("select FL_DATA is null from TB_BLOB where FN_BLOBID=?"));
  req.BindInt(1, ABlobId);
  if (!req.Step2(true) || req.ColumnInt(0) != 0) return std::make_unique<TMemoryStream>();
  return std::make_unique<TSqliteBlobStream>(ADb.Handle(), ABlobId);
}

/// Copies the rest of ASrc into ADest in 64 KiB steps until a step comes back short.
std::int64_t CopyRest(TStream& ASrc, TStream& ADest) {
  std::vector<std::uint8_t> buf(kCopyStep);
  std::int64_t total = 0;
  for (;;) {
    const std::int64_t n = ASrc.Read(buf.data(), kCopyStep);
    if (n > 0) {
      ADest.WriteBuffer(buf.data(), n);
      total += n;
    }
    if (n < kCopyStep) break;
  }
  return total;
}

/// The blob file transaction of a row written inside a database transaction: the
/// transaction's work until it ends, completed after its commit, rolled back with it.
class TBlobTxWork : public ITxEndWork {
 public:
  explicit TBlobTxWork(std::unique_ptr<TFileTransactor> ATx) : FTx(std::move(ATx)) {}
  /// Shared, so that a writer rewriting the file keeps it while SQLite may end the
  /// transaction (and this work) under it.
  std::shared_ptr<TFileTransactor> Tx() const { return FTx; }
  void TxEnded(bool ACommitted) noexcept override {
    try {
      // Both log their failures; the journal then waits for the restore at connect.
      if (ACommitted)
        FTx->Commit(nullptr, false, true);
      else
        FTx->RollBack(false);
      FTx.reset();
    } catch (...) {
    }
  }

 private:
  std::shared_ptr<TFileTransactor> FTx;
};

void BindBytes(TSqlRequest& AReq, int AParam, const void* AData, std::int64_t ASize) {
  // The bytes live until the statement has run: no copy of a large payload.
  const int rc = ASize == 0 ? sqlite3_bind_zeroblob(AReq.Handle(), AParam, 0)
                            : sqlite3_bind_blob64(AReq.Handle(), AParam, AData,
                                                  static_cast<sqlite3_uint64>(ASize), SQLITE_STATIC);
  if (rc != SQLITE_OK) qvSqlite3Api::RaiseSqlite(AReq.DbHandle(), rc, QStringLiteral("bind FL_DATA"));
}


/// What a blob row is written with: the pack mode, the sizes, the digest, and the
/// packed bytes in memory (Bytes) or in a file of the extended-storage folder (File,
/// moved into place or streamed into the row).
struct TRowPayload {
  int PackMode = pkmNone;
  std::int64_t OrigSize = 0;
  std::int64_t PkgSize = 0;
  TVariant DD;
  bool External = false;
  std::unique_ptr<TMemoryStream> Bytes;
  QString File;
};

/// Writes row ABlobId (0, or one that is missing or has a blank GUID: a new row, whose
/// id goes to ABlobId) with the columns of APayload and the optional fields; an
/// external payload goes first to its file inside a blob file transaction. Returns the
/// row's GUID.
QString WriteBlobRow(TSqlDatabase& ADb, TRowId& ABlobId, const TBlobOptField& AOpt, TRowPayload& APayload) {
  const int packMode = APayload.PackMode;
  const std::int64_t origSize = APayload.OrigSize, pkgSize = APayload.PkgSize;
  const int saveMode = APayload.External ? smExtended : smInternal;
  QString guid;
  if (ABlobId != 0) {
    const TVariant v = ADb.QueryValue(QStringLiteral("select FG_BLOBGID from TB_BLOB where FN_BLOBID=?"), {}, true,
                                      {ABlobId});
    if (!v.IsNullOrEmpty()) guid = v.AsString().trimmed();
  }
  const bool isInsert = guid.isEmpty();
  if (isInsert) guid = qvTypes::ToString(qvTypes::NewGuid());

  QStringList cols{QStringLiteral("FN_ORIGSIZE"), QStringLiteral("FN_PKGMODE"), QStringLiteral("FN_PKGSIZE"),
                   QStringLiteral("FN_SAVEMODE"), QStringLiteral("FN_DD")};
  std::vector<TVariant> vals{TVariant(origSize), TVariant(qvBlobRW::EncodePM(packMode, ADb.UserVersion())),
                             TVariant(pkgSize), TVariant(saveMode), APayload.DD};
  for (int i = 0; i < TBlobOptField::Count; ++i) {
    if (AOpt.Field(i).IsEmpty()) continue;
    cols << TBlobOptField::FieldName(i);
    vals.push_back(AOpt.Field(i));
  }
  cols << QStringLiteral("FL_DATA");
  QString sql;
  if (isInsert) {
    sql = QStringLiteral("insert into TB_BLOB (") + cols.join(u',') + QStringLiteral(",FN_BLOBID,FG_BLOBGID) values (") +
          QStringLiteral("?,").repeated(static_cast<int>(cols.size()) + 1) + QStringLiteral("?)");
  } else {
    sql = QStringLiteral("update TB_BLOB set ") + cols.join(QStringLiteral("=?,")) +
          QStringLiteral("=? where FN_BLOBID=?");
  }
  TSqlRequest req;
  ADb.Prepare(req, sql);
  int p = 1;
  for (const TVariant& v : vals) req.PVV(p++, v);
  // An inline payload in a file is streamed into the row after the statement, into the
  // room a zero blob of its size keeps.
  const bool streamIn = saveMode == smInternal && !APayload.Bytes;
  if (saveMode == smExtended) {
    req.BindNull(p++);
  } else if (streamIn) {
    const int rc = sqlite3_bind_zeroblob64(req.Handle(), p++, static_cast<sqlite3_uint64>(pkgSize));
    if (rc != SQLITE_OK) qvSqlite3Api::RaiseSqlite(req.DbHandle(), rc, QStringLiteral("bind FL_DATA"));
  } else {
    BindBytes(req, p++, APayload.Bytes->Memory(), pkgSize);
  }
  if (ABlobId != 0)
    req.BindInt(p++, ABlobId);
  else
    req.BindNull(p++);
  if (isInsert) req.BindText(p++, guid);

  // The external file first, inside a blob file transaction; then the row.
  const auto writeRow = [&] {
    req.Step();
    qvExc::Verify(ADb.LastChangeCount() >= 1, QStringLiteral("CloseBlob change no rows! FBlobId=%d"), {ABlobId});
    if (!streamIn) return;
    const std::int64_t rowId = isInsert && ABlobId == 0 ? ADb.LastInsertRowID() : ABlobId;
    std::unique_ptr<TFileStream> src = TFileStream::OpenRead(APayload.File);
    sqlite3_blob* blob = nullptr;
    int rc = sqlite3_blob_open(ADb.Handle(), "main", "TB_BLOB", "FL_DATA", rowId, 1, &blob);
    if (rc != SQLITE_OK) {
      if (blob) sqlite3_blob_close(blob);
      qvSqlite3Api::RaiseSqlite(ADb.Handle(), rc, QStringLiteral("sqlite3_blob_open"));
    }
    std::vector<std::uint8_t> buf(kCopyStep);
    std::int64_t at = 0;
    while (at < pkgSize) {
      const std::int64_t n = src->Read(buf.data(), std::min<std::int64_t>(kCopyStep, pkgSize - at));
      if (n <= 0) break;
      rc = sqlite3_blob_write(blob, buf.data(), static_cast<int>(n), static_cast<int>(at));
      if (rc != SQLITE_OK) break;
      at += n;
    }
    sqlite3_blob_close(blob);
    if (rc != SQLITE_OK) qvSqlite3Api::RaiseSqlite(ADb.Handle(), rc, QStringLiteral("sqlite3_blob_write"));
    qvExc::Verify(at == pkgSize, qvMls::UIText(STR_BadBlobData), {guid, qvMls::UIText(STR_UnmatchPackedSize)});
  };
  ADb.FinishEndedTx();
  const bool inTx = ADb.TransactionActive();
  const QString txKey = QStringLiteral("BLOB_") + guid;
  auto* pending = saveMode == smExtended && inTx ? dynamic_cast<TBlobTxWork*>(ADb.FindTxEndWork(txKey)) : nullptr;
  // A payload streamed into the row takes more than one statement: they stand or fall
  // together.
  const bool ownTx = streamIn && !inTx;
  if (ownTx) ADb.SafeStartTx(false);
  try {
    if (pending) {
      // Written again inside the transaction that wrote it first: its journal keeps the
      // backup of the file as it was before that transaction, and still decides.
      const std::shared_ptr<TFileTransactor> tx = pending->Tx();
      if (APayload.Bytes) {
        tx->Rewrite(qvBlobRW::ExtStgFile(ADb, guid, true), *APayload.Bytes, writeRow);
      } else {
        std::unique_ptr<TFileStream> content = TFileStream::OpenRead(APayload.File);
        tx->Rewrite(qvBlobRW::ExtStgFile(ADb, guid, true), *content, writeRow);
      }
    } else {
      std::unique_ptr<TFileTransactor> tx;
      if (saveMode == smExtended) {
        const QString extFile = qvBlobRW::ExtStgFile(ADb, guid, true);
        tx = std::make_unique<TFileTransactor>(ADb.Handle(), guid, true);
        tx->AxRemark(QStringLiteral("TqvBlobWriter.CloseBlob: ") + guid);
        const TOperCode oper = QFileInfo::exists(extFile) ? TOperCode::ocUpdate : TOperCode::ocNew;
        if (APayload.Bytes) {
          // The transaction takes the bytes over.
          TMemoryStream* content = APayload.Bytes.release();
          if (oper == TOperCode::ocUpdate)
            tx->AddWillUpdate(extFile, content);
          else
            tx->AddWillCreate(extFile, content);
        } else {
          tx->AddReadyFile(extFile, oper, APayload.File);
        }
        try {
          tx->Commit(nullptr, true /*ToRaiseExc*/, false /*ACompCommit*/);
        } catch (...) {
          // A step that failed half-way (the old file already at its backup): put the
          // old file back before reporting, so the row never points at a missing file.
          tx->RollBack(false);
          throw;
        }
      }
      try {
        writeRow();
      } catch (...) {
        if (tx) tx->RollBack(false);  // a failed rollback is logged; the row error is the one to report
        throw;
      }
      // Inside a transaction the file belongs to it: completed after its commit, rolled
      // back with it (a crash leaves the journal to the restore, which asks the row).
      if (tx && inTx)
        ADb.AddTxEndWork(txKey, std::make_unique<TBlobTxWork>(std::move(tx)));
      else if (tx)
        tx->Commit(nullptr, true, true);
    }
    if (ownTx) ADb.SafeCommitTx(false);
  } catch (...) {
    if (ownTx) ADb.SafeRollbackTx(false);
    throw;
  }
  if (isInsert && ABlobId == 0) ABlobId = static_cast<TRowId>(ADb.LastInsertRowID());
  return guid;
}
}  // namespace

// ---------------------------------------------------------------------------
// TBlobOptField

void TBlobOptField::Clear() {
  for (int i = 0; i < Count; ++i) Field(i).Clear();
}

TVariant& TBlobOptField::Field(int AIndex) {
  return const_cast<TVariant&>(static_cast<const TBlobOptField*>(this)->Field(AIndex));
}

const TVariant& TBlobOptField::Field(int AIndex) const {
  const TVariant* fields[Count] = {&FC_ORIGNAME, &FC_OWNER, &FN_BDT,  &FN_SCHEMAVER, &FN_INT1,  &FN_INT2,  &FN_INT3,
                                   &FN_INT4,     &FC_TXT1,  &FC_TXT2, &FC_TXT3,      &FC_TXT4,  &FC_XDATA, &FN_ALTVER};
  qvExc::Assert(AIndex >= 0 && AIndex < Count, QStringLiteral("TBlobOptField: index out of range"));
  return *fields[AIndex];
}

QString TBlobOptField::FieldName(int AIndex) {
  qvExc::Assert(AIndex >= 0 && AIndex < Count, QStringLiteral("TBlobOptField: index out of range"));
  return QString::fromLatin1(kOptNames[AIndex]);
}

// ---------------------------------------------------------------------------
// TqvBlobWriter

TqvBlobWriter::TqvBlobWriter(TSqlDatabase* ADatabase, TRowId ABlobID, int aPackMode, bool ToCalcCRC)
    : FDatabase(ADatabase), FBlobId(ABlobID), FReqPM(aPackMode), FToCalcDD(ToCalcCRC) {
  qvExc::Assert(ADatabase != nullptr, QStringLiteral("ADatabase  is nil"));
  CheckPackMode(aPackMode, "aPackMode");
}

TqvBlobWriter::~TqvBlobWriter() {
  // Storing is CloseBlob's job: a destructor that ran SQL or moved files could fail
  // during unwinding and would hide the error that is unwinding.
  if (FInputDataFrom != idfUnknown)
    logger().Warning(QStringLiteral("TqvBlobWriter: blob %d destroyed without CloseBlob; its input was dropped"),
                     {FBlobId});
  _FreeInput();
}

void TqvBlobWriter::_FreeInput() {
  if (FOwnsInputStream) delete FInputStream;
  FInputStream = nullptr;
  FOwnsInputStream = false;
  FInputDataFrom = idfUnknown;
}

std::int64_t TqvBlobWriter::Read(void*, std::int64_t) {
  qvExc::RaiseExc(QStringLiteral("TqvBlobWriter.Read: this stream is write-only and cannot be read"));
}

std::int64_t TqvBlobWriter::Write(const void* ABuffer, std::int64_t ACount) {
  qvExc::Verify(FInputDataFrom != idfFileOrStream,
                QStringLiteral("A stream given through WriteFromStream or WriteFromFile cannot take more data"));
  if (FInputDataFrom == idfUnknown) {
    // Collected in a self-deleting temporary file, so writing does not hold the body.
    FInputStream = qvStreams::SuperStream(true, {}, TFileMode::fmCreate, 4096);
    FOwnsInputStream = true;
    FInputDataFrom = idfWrite;
  }
  return FInputStream->Write(ABuffer, ACount);
}

std::int64_t TqvBlobWriter::Seek(std::int64_t AOffset, TSeekOrigin AOrigin) {
  if (FInputDataFrom == idfWrite) return FInputStream->Seek(AOffset, AOrigin);
  if (FInputDataFrom == idfUnknown && AOffset == 0 && AOrigin != TSeekOrigin::soEnd) return 0;
  qvExc::RaiseUnsupported(QStringLiteral("TqvBlobWriter.Seek"));
}

std::int64_t TqvBlobWriter::_AppendFrom(TStream& ASrc) { return CopyRest(ASrc, *FInputStream); }

std::int64_t TqvBlobWriter::WriteFromFile(const QString& ASrcFile) {
  qvExc::Verify(FInputDataFrom != idfFileOrStream, QStringLiteral("A stream given through WriteFromStream or WriteFromFile cannot be written"));
  return WriteFromStream(TFileStream::OpenRead(ASrcFile).release(), true);
}

std::int64_t TqvBlobWriter::WriteFromStream(TStream* ASrcStream, bool AOwnsSrcStream) {
  std::unique_ptr<TStream> owned(AOwnsSrcStream ? ASrcStream : nullptr);
  qvExc::Verify(FInputDataFrom != idfFileOrStream, QStringLiteral("A stream given through WriteFromStream or WriteFromFile cannot be written"));
  qvExc::Assert(ASrcStream != nullptr, QStringLiteral("ASrcStream is nil"));
  if (FInputDataFrom == idfUnknown) {
    FInputStream = new TCountingStream(ASrcStream, AOwnsSrcStream);
    owned.release();  // the counting decorator owns it now
    FOwnsInputStream = true;
    FInputDataFrom = idfFileOrStream;
    return -1;
  }
  return _AppendFrom(*ASrcStream);
}

void TqvBlobWriter::OptFieldFrom(const TBlobOptField& AOptFieldRec) { FOpt = AOptFieldRec; }

std::int64_t TqvBlobWriter::CloseBlob() {
  if (FInputDataFrom == idfUnknown) return -1;
  int packMode = FReqPM;
  std::int64_t origSize = 0;
  auto packed = std::make_unique<TMemoryStream>();
  // 1. Pack. The input is consumed whatever happens.
  try {
    if (FInputDataFrom == idfWrite) FInputStream->SetPosition(0);
    std::unique_ptr<TCrc32Stream> crc;
    TStream* src = FInputStream;
    if (FToCalcDD) {
      crc = std::make_unique<TCrc32Stream>(FInputStream, false);
      src = crc.get();
    }
    TCountingStream counter(src, false);
    if (packMode & pkmDeflate)
      qvLzma::LzmaEncodeStream(counter, *packed, -1);
    else
      CopyRest(counter, *packed);
    origSize = counter.TotalRead();
    FOrigDD = crc ? TVariant(static_cast<std::int64_t>(crc->ReadCrc())) : TVariant::Null();
  } catch (...) {
    _FreeInput();
    throw;
  }
  _FreeInput();
  qvExc::Verify(origSize <= kMaxBlobSize && packed->Size() <= kMaxBlobSize,
                QStringLiteral("A blob must stay below 2 GiB: %d bytes"), {std::max(origSize, packed->Size())});
  const std::int64_t pkgSize = packed->Size();

  // 2. Where it goes; external files are never stored plain.
  const int saveMode = pkgSize > FDatabase->ESThreshod() ? smExtended : smInternal;
  if (saveMode == smExtended && packMode == pkmNone) packMode = pkmEncrypt;
  FReqPM = packMode;
  if (packMode & pkmEncrypt) qvCrypto::FishEncodeBuffer(packed->Memory(), pkgSize, qvBlobRW::CheckAesKey(FAesKey));

  // 3, 4. The row, and its external file.
  TRowPayload payload;
  payload.PackMode = packMode;
  payload.OrigSize = origSize;
  payload.PkgSize = pkgSize;
  payload.DD = FOrigDD;
  payload.External = saveMode == smExtended;
  payload.Bytes = std::move(packed);
  FBlobGId = WriteBlobRow(*FDatabase, FBlobId, FOpt, payload);
  FOrigSize = origSize;
  return origSize;
}

// ---------------------------------------------------------------------------
// Payloads of files

namespace qvBlobRW {

QString NewPackFile(TSqlDatabase& ADb) {
  return ExtStgDir(ADb, {}, true) + u'/' + qvTypes::ToString(qvTypes::NewGuid()) + QStringLiteral(".pack");
}

void DiscardPacked(TPackedBlob& APacked) {
  if (!APacked.File.isEmpty() && QFileInfo::exists(APacked.File) && !QFile::remove(APacked.File))
    logger().Warning(QStringLiteral("A packed payload could not be removed: %s"), {APacked.File});
  APacked.File.clear();
}

bool PackFile(const QString& ASrcFile, int APackMode, bool ToCalcCRC, const QByteArray& AKey, std::int64_t AThreshold,
              const QString& AOutFile, TPackedBlob& AOut, const TPackProgress& AProgress) {
  CheckPackMode(APackMode, "APackMode");
  const std::uint8_t* key = CheckAesKey(AKey);
  // No share mode keeps other programs from writing the file meanwhile: its size and
  // time are compared before and after, and a file that changed is refused rather than
  // stored torn.
  const QFileInfo before(ASrcFile);
  std::unique_ptr<TFileStream> src = TFileStream::OpenRead(ASrcFile);
  const std::int64_t total = src->Size();
  qvExc::Verify(total <= kMaxBlobSize, QStringLiteral("A blob must stay below 2 GiB: %d bytes"), {total});
  // External files are never stored plain: a plain payload's size is its source's.
  int packMode = APackMode;
  if (packMode == pkmNone && total > AThreshold) packMode = pkmEncrypt;
  TPackedBlob result;
  result.File = AOutFile;
  bool done = false;
  auto removeOut = qScopeGuard([&] {
    if (!done) QFile::remove(AOutFile);
  });
  {
    TFileStream out(AOutFile, TFileMode::fmCreate, TFileAccess::faWrite, TFileShare::fsExclusive);
    std::unique_ptr<qvCrypto::TqvFishWriter> fish;
    TStream* sink = &out;
    if (packMode & pkmEncrypt) {
      fish = std::make_unique<qvCrypto::TqvFishWriter>(&out, key, false);
      sink = fish.get();
    }
    std::unique_ptr<TAbLZMACompressionStream> lzma;
    if (packMode & pkmDeflate) {
      lzma = std::make_unique<TAbLZMACompressionStream>(sink, qvLzma::kDefaultLevel, kFileLzmaDict, false, -1);
      sink = lzma.get();
    }
    std::unique_ptr<TCrc32Stream> crc;
    TStream* from = src.get();
    if (ToCalcCRC) {
      crc = std::make_unique<TCrc32Stream>(src.get(), false);
      from = crc.get();
    }
    constexpr std::int64_t kStep = 1 << 20;
    std::vector<std::uint8_t> buf(kStep);
    std::int64_t read = 0;
    for (;;) {
      const std::int64_t n = from->Read(buf.data(), kStep);
      if (n <= 0) break;
      sink->WriteBuffer(buf.data(), n);
      read += n;
      if (AProgress && !AProgress(read, total)) return false;
    }
    if (lzma) lzma->Finish();
    if (fish) fish->Flush();
    result.OrigSize = read;
    result.DD = crc ? TVariant(static_cast<std::int64_t>(crc->ReadCrc())) : TVariant::Null();
    result.PkgSize = out.Size();
  }
  src.reset();
  QFileInfo after(ASrcFile);
  after.refresh();
  qvExc::Verify(after.exists() && after.size() == before.size() && after.lastModified() == before.lastModified() &&
                    result.OrigSize == total,
                QStringLiteral("The file changed while it was being read: %s"), {ASrcFile});
  qvExc::Verify(result.PkgSize <= kMaxBlobSize, QStringLiteral("A blob must stay below 2 GiB: %d bytes"),
                {result.PkgSize});
  result.PackMode = packMode;
  result.External = result.PkgSize > AThreshold;
  AOut = result;
  done = true;
  return true;
}

std::int64_t StorePacked(TSqlDatabase& ADb, TRowId& ABlobId, TPackedBlob& APacked, const TBlobOptField* AOptField) {
  const auto discard = qScopeGuard([&] { DiscardPacked(APacked); });
  qvExc::Assert(!APacked.File.isEmpty(), QStringLiteral("StorePacked: nothing packed"));
  TBlobOptField opt;
  if (AOptField) opt = *AOptField;
  TRowPayload payload;
  payload.PackMode = APacked.PackMode;
  payload.OrigSize = APacked.OrigSize;
  payload.PkgSize = APacked.PkgSize;
  payload.DD = APacked.DD;
  // Where it goes was decided with the pack mode (a plain payload never goes outside).
  payload.External = APacked.External;
  payload.File = APacked.File;
  WriteBlobRow(ADb, ABlobId, opt, payload);
  return APacked.OrigSize;
}

}  // namespace qvBlobRW

// ---------------------------------------------------------------------------
// TqvBlobReader

TqvBlobReader::TqvBlobReader(TSqlDatabase* ADatabase, TRowId aBlobID, int aUnpackMode)
    : FDatabase(ADatabase), FBlobId(aBlobID), FReqUPM(aUnpackMode) {
  qvExc::Assert(ADatabase != nullptr, QStringLiteral("ADatabase  is nil"));
  qvExc::Assert(aBlobID != 0, QStringLiteral("TqvBlobReader.Create: aBlobID should not be 0"));
  CheckPackMode(aUnpackMode, "aUnpackMode");
  TSqlRequest req;
  FDatabase->Prepare(req, QStringLiteral("select FG_BLOBGID,FN_ORIGSIZE,FC_ORIGNAME,FN_PKGMODE,FN_PKGSIZE,FN_SAVEMODE,"
                                         "FN_DD,FC_OWNER,FN_BDT,FN_SCHEMAVER,FN_INT1,FN_INT2,FN_INT3,FN_INT4,FC_TXT1,"
                                         "FC_TXT2,FC_TXT3,FC_TXT4,FC_XDATA,FN_ALTVER from TB_BLOB where FN_BLOBID=?"));
  req.BindInt(1, aBlobID);
  if (!req.Step2(true)) throw TqvNoRecError(Format(qvMls::UIText(STR_BlobNotExists), {aBlobID}));
  FFG_BLOBGID = req.FVS(0);
  FFN_ORIGSIZE = req.FVI(1);
  FPkgMode = qvBlobRW::DecodePM(req.FVI(3), FDatabase->UserVersion());
  FFN_PKGSIZE = req.FVI(4);
  FSaveMode = static_cast<int>(req.FVI(5));
  FFN_DD = req.ColumnNull(6) ? TVariant::Null() : TVariant(req.FVI(6));
  for (int i = 0; i < TBlobOptField::Count; ++i) FOpt.Field(i) = req.FVV(TBlobOptField::FieldName(i));
}

TqvBlobReader::~TqvBlobReader() = default;

int TqvBlobReader::NeedUPM(int AStoredPM, int AReqUPM) {
  static const int kNeed[4][4] = {{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 0, 2, 2}, {0, 0, 2, 3}};
  CheckPackMode(AStoredPM, "pack mode");
  CheckPackMode(AReqUPM, "unpack mode");
  return kNeed[AStoredPM][AReqUPM];
}

int TqvBlobReader::GetRstPM(int AStoredPM, int AReqUPM) {
  static const int kRst[4][4] = {{0, 0, 0, 0}, {1, 0, 1, 0}, {2, 2, 0, 0}, {3, 3, 1, 0}};
  CheckPackMode(AStoredPM, "pack mode");
  CheckPackMode(AReqUPM, "unpack mode");
  return kRst[AStoredPM][AReqUPM];
}

void TqvBlobReader::_CreateInputStreamChain() {
  std::unique_ptr<TStream> chain;
  if (FSaveMode == smInternal) {
    chain = OpenInlinePayload(*FDatabase, FBlobId);
  } else {
    // A read-only connection runs no recovery: a file a crash left half-replaced, or not
    // yet moved in, is read from where its committed content is.
    const QString file = FDatabase->IsReadOnly() ? qvBlobRW::ReadableExtFile(*FDatabase, FFG_BLOBGID)
                                                 : qvBlobRW::ExtStgFile(*FDatabase, FFG_BLOBGID, false);
    qvExc::VerifyFileExists(file);
    chain = TFileStream::OpenRead(file);
  }
  qvExc::Verify(chain->Size() == FFN_PKGSIZE, qvMls::UIText(STR_BadBlobData),
                {FFG_BLOBGID, qvMls::UIText(STR_UnmatchPackedSize)});
  const int need = NeedUPM(FPkgMode, FReqUPM);
  if (need & upmDecrypt) {
    const std::uint8_t* key = qvBlobRW::CheckAesKey(FAesKey);
    // An owning decorator frees its inner stream also when its own construction fails.
    chain = std::make_unique<qvCrypto::TqvFishReader>(chain.release(), key, true);
  }
  if (need & upmInflate) {
    if (FFN_ORIGSIZE == 0) {
      // An empty body has nothing to decode (and LZMA needs a size of at least 1).
      chain = std::make_unique<TMemoryStream>();
    } else {
      chain = std::make_unique<TAbLZMADecompressionStream>(chain.release(), true, FFN_ORIGSIZE);
    }
  }
  FInputStreamChain = std::move(chain);
  FTotalRead = 0;
}

std::int64_t TqvBlobReader::Read(void* ABuffer, std::int64_t ACount) {
  if (!FInputStreamChain) _CreateInputStreamChain();
  const std::int64_t n = FInputStreamChain->Read(ABuffer, ACount);
  FTotalRead += n;
  return n;
}

std::int64_t TqvBlobReader::Write(const void*, std::int64_t) {
  qvExc::RaiseExc(QStringLiteral("TqvBlobReader.Write: this stream is read-only and cannot be written"));
}

std::int64_t TqvBlobReader::Seek(std::int64_t AOffset, TSeekOrigin AOrigin) {
  if (AOffset == 0 && AOrigin == TSeekOrigin::soCurrent) return FTotalRead;
  qvExc::RaiseUnsupported(QStringLiteral("TqvBlobReader.Seek"));
}

std::int64_t TqvBlobReader::ReadToStream(TStream* ADestStream, bool AOwnsDestStream) {
  std::unique_ptr<TStream> owned(AOwnsDestStream ? ADestStream : nullptr);
  qvExc::Assert(ADestStream != nullptr, QStringLiteral("ADestStream is nil"));
  return CopyRest(*this, *ADestStream);
}

std::int64_t TqvBlobReader::ReadToFile(const QString& AFileName) {
  return ReadToStream(TFileStream::Create(AFileName).release(), true);
}

void TqvBlobReader::CloseBlob() {
  FInputStreamChain.reset();
  FTotalRead = 0;
}

void TqvBlobReader::OptFieldTo(TBlobOptField& AOptFieldRec) const {
  for (int i = 0; i < TBlobOptField::Count; ++i) {
    const TVariant& v = FOpt.Field(i);
    if (v.IsNullOrEmpty())
      AOptFieldRec.Field(i) = IsNumberField(i) ? TVariant(std::int64_t(0)) : TVariant(QString());
    else
      AOptFieldRec.Field(i) = v;
  }
}

// ---------------------------------------------------------------------------
// TqvBlobCloner

TqvBlobCloner::TqvBlobCloner(TSqlDatabase* ASrcDB, TSqlDatabase* ADestDB) : FSrcDB(ASrcDB), FDestDB(ADestDB) {
  qvExc::Assert(ASrcDB != nullptr && ADestDB != nullptr, QStringLiteral("ASrcDB or ADestDB is nil"));
  const QString tbl = QStringLiteral("TB_BLOB");
  const QString key = QStringLiteral("FN_BLOBID");
  FDataCloner = std::make_unique<TqvDataCloner>(ASrcDB, ADestDB, tbl, tbl, key, key);
  FDataCloner->InitFieldMap(QStringLiteral("*"), QStringLiteral("FG_BLOBGID;FN_PKGMODE"),
                            QStringLiteral("FN_TAG;FN_ALTVER;FD_CREATION;FD_UPDATION"));
  FBlobGidIdx = FDataCloner->ParamIndexOfFld(QStringLiteral("FG_BLOBGID"));
  FPkgModeParamIdx = FDataCloner->ParamIndexOfFld(QStringLiteral("FN_PKGMODE"));
  qvExc::Assert(FBlobGidIdx > 0 && FPkgModeParamIdx > 0, QStringLiteral("TqvBlobCloner: field map incomplete"));
  FDataCloner->SetOnBindUpdateParam(
      [this](TqvDataCloner&, TSqlRequest& ASrcReq, void* AExtra, bool, TSqlRequest& ADestReq) {
        _BindParams(ASrcReq, AExtra, ADestReq);
      });
}

TqvBlobCloner::~TqvBlobCloner() = default;

void TqvBlobCloner::_BindParams(TSqlRequest& ASrcReq, void* AExtraParam, TSqlRequest& ADestReq) {
  if (FPkgModeSrcFldIdx < 0) {
    FPkgModeSrcFldIdx = ASrcReq.FieldIndexOrRaise(QStringLiteral("FN_PKGMODE"), "TqvBlobCloner");
    FSaveModeIdx = ASrcReq.FieldIndexOrRaise(QStringLiteral("FN_SAVEMODE"), "TqvBlobCloner");
  }
  if (const auto* opt = static_cast<const TBlobOptField*>(AExtraParam)) {
    for (int i = 0; i < TBlobOptField::Count; ++i) {
      const TVariant& v = opt->Field(i);
      if (i == kOptAltVer || v.IsEmpty()) continue;
      const int param = FDataCloner->ParamIndexOfFld(TBlobOptField::FieldName(i));
      if (param <= 0) continue;
      if (v.IsNull())
        ADestReq.BindNull(param);
      else if (IsNumberField(i))
        ADestReq.BindInt(param, v.AsInt64());
      else
        ADestReq.BindText(param, v.AsString());
    }
  }
  FNewGuid = qvTypes::ToString(qvTypes::NewGuid());
  ADestReq.BindText(FBlobGidIdx, FNewGuid);
  const int mode = qvBlobRW::DecodePM(ASrcReq.FVI(FPkgModeSrcFldIdx), FSrcDB->UserVersion());
  ADestReq.BindInt(FPkgModeParamIdx, qvBlobRW::EncodePM(mode, FDestDB->UserVersion()));
  if (ASrcReq.FVI(FSaveModeIdx) == smExtended) {
    const QString srcGuid = ASrcReq.FVS(QStringLiteral("FG_BLOBGID"));
    const QString srcFile = FSrcDB->IsReadOnly() ? qvBlobRW::ReadableExtFile(*FSrcDB, srcGuid)
                                                 : qvBlobRW::ExtStgFile(*FSrcDB, srcGuid, false);
    qvExc::VerifyFileExists(srcFile);
    const QString destFile = qvBlobRW::ExtStgFile(*FDestDB, FNewGuid, true);
    QFile::remove(destFile);
    FCopiedFile = destFile;
    // The copy and its name are on the disk before the row that names it is written.
    {
      auto in = TFileStream::OpenRead(srcFile);
      TFileStream out(destFile, TFileMode::fmCreateNew, TFileAccess::faWrite);
      CopyRest(*in, out);
      out.FlushToDisk();
    }
    qvFsSync::SyncParent(destFile);
  }
}

TRowId TqvBlobCloner::CloneBlob(TRowId ASrcBlobId, TRowId ADestBlobId, bool ToMerge, const TBlobOptField* AOptField) {
  if (ASrcBlobId == 0) return 0;
  // A merge replaces the row's GUID, and with it the name of its external file.
  QString oldGuid;
  bool oldExternal = false;
  if (ToMerge && ADestBlobId != 0) {
    const TVariant row = FDestDB->QueryValue(
        QStringLiteral("select FG_BLOBGID,FN_SAVEMODE from TB_BLOB where FN_BLOBID=?"), {}, false, {ADestBlobId});
    if (!row.IsNullOrEmpty()) {
      oldGuid = row.ArrGet(0).AsString();
      oldExternal = !row.ArrGet(1).IsNullOrEmpty() && row.ArrGet(1).AsInteger() == smExtended;
    }
  }
  FCopiedFile.clear();
  TVariant destId;
  try {
    destId = FDataCloner->CloneRecord(TVariant(ASrcBlobId), ADestBlobId == 0 ? TVariant::Null() : TVariant(ADestBlobId),
                                      ToMerge, const_cast<TBlobOptField*>(AOptField));
  } catch (...) {
    if (!FCopiedFile.isEmpty()) QFile::remove(FCopiedFile);
    throw;
  }
  const auto result = static_cast<TRowId>(destId.AsInt64());
  if (oldExternal && !oldGuid.isEmpty()) {
    // The update trigger lists the old file only when the row leaves external storage.
    const TVariant mode = FDestDB->QueryValue(QStringLiteral("select FN_SAVEMODE from TB_BLOB where FN_BLOBID=?"), {},
                                              true, {result});
    if (!mode.IsNullOrEmpty() && mode.AsInteger() == smExtended)
      FDestDB->Execute2(QStringLiteral("insert into TB_GARBAGE (FC_TABLENAME,FC_ROWID,FC_GBGTYPE) "
                                       "values ('TB_BLOB',?,'EXT_FILE')"),
                        {}, {oldGuid});
  }
  return result;
}

// ---------------------------------------------------------------------------
// TqvSMConvertor

TqvSMConvertor::TqvSMConvertor(TSqlDatabase* ADocbase) : FDocbase(ADocbase) {
  qvExc::Assert(ADocbase != nullptr, QStringLiteral("ADocbase is nil"));
  FDocbase->Prepare(FUpdateReq, QStringLiteral("update TB_BLOB set FN_PKGMODE=?,FN_PKGSIZE=?,FN_SAVEMODE=?,FN_DD=?,"
                                               "FL_DATA=? where FN_BLOBID=?"));
}

TqvSMConvertor::~TqvSMConvertor() = default;

bool TqvSMConvertor::ExtToInt(TRowId ABlobId, std::int64_t AMaskedPM, const TVariant& ADataDigest,
                              const QString& AExtStgFile) {
  if (!QFileInfo::exists(AExtStgFile)) {
    // Writing an empty payload under the old size and pack mode would turn a missing
    // file into a row that claims a body it does not have: keep the row, report it.
    logger().Warning(QStringLiteral("Extended storage file missed: %s"), {AExtStgFile});
    return false;
  }
  // The file may come with a foreign database: bound its size before loading it.
  const std::int64_t fileSize = QFileInfo(AExtStgFile).size();
  qvExc::Verify(fileSize <= kMaxBlobSize, QStringLiteral("A blob must stay below 2 GiB: %d bytes"), {fileSize});
  TMemoryStream data;
  data.LoadFromFile(AExtStgFile);
  FUpdateReq.Reset();
  FUpdateReq.ClearBindings();
  FUpdateReq.BindInt(1, AMaskedPM);
  FUpdateReq.BindInt(2, data.Size());
  FUpdateReq.BindInt(3, smInternal);
  FUpdateReq.PVV(4, data.Size() == 0 ? TVariant::Null() : ADataDigest);
  BindBytes(FUpdateReq, 5, data.Memory(), data.Size());
  FUpdateReq.BindInt(6, ABlobId);
  FUpdateReq.Step();
  qvExc::Verify(FDocbase->LastChangeCount() >= 1, QStringLiteral("ExtToInt change no rows! BlobId=%d"), {ABlobId});
  // Inside a caller's transaction the file is left to the "EXT_FILE" garbage (the
  // update trigger queues it), so a rollback never leaves the row without it; only a
  // change already committed lets it go at once.
  const QString guid = FDocbase->QueryValue(QStringLiteral("select FG_BLOBGID from TB_BLOB where FN_BLOBID=?"), {},
                                            true, {ABlobId})
                           .AsString();
  if (!FDocbase->Exists2(QStringLiteral("TB_GARBAGE"), QStringLiteral("FC_GBGTYPE='EXT_FILE' and FC_ROWID=?"), {},
                         {guid}))
    FDocbase->Execute2(QStringLiteral("insert into TB_GARBAGE (FC_TABLENAME,FC_ROWID,FC_GBGTYPE) "
                                      "values ('TB_BLOB',?,'EXT_FILE')"),
                       {}, {guid});
  if (!FDocbase->TransactionActive()) QFile::remove(AExtStgFile);
  return true;
}

void TqvSMConvertor::IntToExt(TRowId ABlobId, std::int64_t AMaskedPM, const TVariant& ADataDigest,
                              const QString& AExtStgFile) {
  const int key = FDocbase->UserVersion();
  std::int64_t maskedPM = AMaskedPM;
  std::int64_t copied = 0;
  QFile::remove(AExtStgFile);
  qvFsSync::MakePath(QFileInfo(AExtStgFile).absolutePath());
  try {
    auto src = OpenInlinePayload(*FDocbase, ABlobId);
    TFileStream out(AExtStgFile, TFileMode::fmCreateNew, TFileAccess::faWrite);
    if (qvBlobRW::DecodePM(AMaskedPM, key) == pkmNone) {
      // External files are never stored plain.
      qvCrypto::TqvFishWriter fish(&out, nullptr, false);
      copied = CopyRest(*src, fish);
      fish.Flush();
      maskedPM = qvBlobRW::EncodePM(pkmEncrypt, key);
    } else {
      copied = CopyRest(*src, out);
    }
    out.FlushToDisk();
    // Created in place: its name is on the disk before the row names it.
    qvFsSync::SyncParent(AExtStgFile);
  } catch (...) {
    QFile::remove(AExtStgFile);
    throw;
  }
  try {
    FUpdateReq.Reset();
    FUpdateReq.ClearBindings();
    FUpdateReq.BindInt(1, maskedPM);
    FUpdateReq.BindInt(2, copied);
    FUpdateReq.BindInt(3, smExtended);
    FUpdateReq.PVV(4, ADataDigest);
    FUpdateReq.BindNull(5);
    FUpdateReq.BindInt(6, ABlobId);
    FUpdateReq.Step();
    qvExc::Verify(FDocbase->LastChangeCount() >= 1, QStringLiteral("IntToExt change no rows! BlobId=%d"), {ABlobId});
  } catch (...) {
    QFile::remove(AExtStgFile);  // the row still holds its payload
    throw;
  }
}

// ---------------------------------------------------------------------------
// qvBlobRW

namespace qvBlobRW {

const std::uint8_t* CheckAesKey(const QByteArray& AKey) {
  if (AKey.isEmpty()) return nullptr;
  if (AKey.size() != qvCrypto::FISH_BLOCK_SIZE)
    qvExc::RaiseExc(QStringLiteral("The encryption key must be %d bytes long or empty"), {qvCrypto::FISH_BLOCK_SIZE});
  return reinterpret_cast<const std::uint8_t*>(AKey.constData());
}

std::unique_ptr<TqvBlobWriter> NewBlobWriter(TSqlDatabase& ADb, TRowId ABlobId, int APackMode, bool ToCalcCRC) {
  return std::make_unique<TqvBlobWriter>(&ADb, ABlobId, APackMode, ToCalcCRC);
}

std::unique_ptr<TqvBlobReader> NewBlobReader(TSqlDatabase& ADb, TRowId ABlobId, int AUnpackMode) {
  return std::make_unique<TqvBlobReader>(&ADb, ABlobId, AUnpackMode);
}

std::int64_t StreamToBlob(TSqlDatabase& ADb, TRowId& ABlobId, TStream& ASrc, bool ToCalcCRC, const QByteArray& AKey,
                          const TBlobOptField* AOptField, int APackMode) {
  TqvBlobWriter writer(&ADb, ABlobId, APackMode, ToCalcCRC);
  if (AOptField) writer.OptFieldFrom(*AOptField);
  writer.SetAesKey(AKey);
  writer.WriteFromStream(&ASrc, false);
  const std::int64_t n = writer.CloseBlob();
  ABlobId = writer.BlobId();
  return n;
}

std::int64_t BlobToStream(TSqlDatabase& ADb, TRowId ABlobId, TStream& AStream, const QByteArray& AKey,
                          TBlobOptField* AOptField, int AUnpackMode) {
  TqvBlobReader reader(&ADb, ABlobId, AUnpackMode);
  reader.SetAesKey(AKey);
  if (AOptField) reader.OptFieldTo(*AOptField);
  return reader.ReadToStream(&AStream, false);
}

std::int64_t BlobToStream(TSqlDatabase& ADb, TRowId ABlobId, std::unique_ptr<TStream>& AStream,
                          const QByteArray& AKey, TBlobOptField* AOptField, int AUnpackMode) {
  if (!AStream) AStream = std::make_unique<TMemoryStream>();
  return BlobToStream(ADb, ABlobId, *AStream, AKey, AOptField, AUnpackMode);
}

std::int64_t FileToBlob(TSqlDatabase& ADb, TRowId& ABlobId, const QString& AFileName, bool ToCalcCRC,
                        const QByteArray& AKey, const TBlobOptField* AOptField, int APackMode) {
  auto file = TFileStream::OpenRead(AFileName);
  return StreamToBlob(ADb, ABlobId, *file, ToCalcCRC, AKey, AOptField, APackMode);
}

std::int64_t BlobToFile(TSqlDatabase& ADb, TRowId ABlobId, const QString& AFileName, const QByteArray& AKey,
                        TBlobOptField* AOptField, int AUnpackMode) {
  TqvBlobReader reader(&ADb, ABlobId, AUnpackMode);
  reader.SetAesKey(AKey);
  if (AOptField) reader.OptFieldTo(*AOptField);
  return reader.ReadToFile(AFileName);
}

void BindBlobToOwner(TSqlDatabase& ADb, const QString& AOwnerTable, TRowId AOwnerId, TRowId ABlobId,
                     const QString& AOwnerField) {
  qvExc::Assert(!AOwnerTable.isEmpty(), QStringLiteral("AOwnerTable is empty"));
  qvExc::Assert(AOwnerId != 0, QStringLiteral("AOwnerId is zero"));
  qvExc::Assert(!AOwnerField.isEmpty(), QStringLiteral("AOwnerField is empty"));
  ADb.SmpUpd(AOwnerTable, AOwnerField, {ABlobId}, {AOwnerId}, QStringLiteral("ROWID"));
}

void BindBlobToOwner(TSqlDatabase& ADb, const QString& ABlobOwner, TRowId ABlobId) {
  QString table, field;
  TRowId id = 0;
  TSH::DecodeOwnerStr(ABlobOwner, table, id, field);
  qvExc::Assert(!table.isEmpty() && !field.isEmpty(), Format(QStringLiteral("Invalid ABlobOwner: %s"), {ABlobOwner}));
  BindBlobToOwner(ADb, table, id, ABlobId, field);
}

TRowId GetBlobIdByOwner(TSqlDatabase& ADb, const QString& AOwner) {
  const TVariant v =
      ADb.QueryValue(QStringLiteral("select FN_BLOBID from TB_BLOB where FC_OWNER=?"), {}, true, {AOwner});
  return v.IsNullOrEmpty() ? 0 : static_cast<TRowId>(v.AsInt64());
}

QString ExtStgDir(TSqlDatabase& ADb, const QString& ADbFile, bool ACreate) {
  const QString dbFile = ADbFile.isEmpty() ? ADb.FileName() : ADbFile;
  qvExc::Verify(!dbFile.isEmpty(), QStringLiteral("An in-memory database has no extended storage"));
  const QFileInfo fi(dbFile);
  const QString dir = fi.absolutePath() + u'/' + fi.completeBaseName() + QStringLiteral(".zxs");
  // A new folder is synced in its parent: the files put in it rely on it.
  if (ACreate && !QFileInfo::exists(dir))
    qvExc::Verify(qvFsSync::MakePath(dir), QStringLiteral("Cannot create the folder %s"), {dir});
  return dir;
}

QString ExtStgFile(TSqlDatabase& ADb, const QString& ABlobGuid, bool ACreate) {
  qvExc::Assert(!ABlobGuid.isEmpty(), QStringLiteral("ABlobGuid is empty"));
  // The GUID names a file: only a well-formed one may, or a crafted row could reach
  // outside the folder.
  TGuid g;
  qvExc::Verify(qvTypes::TryCreate(ABlobGuid, g), QStringLiteral("Invalid blob GUID: %s"), {ABlobGuid});
  return ExtStgDir(ADb, {}, ACreate) + u'/' + ABlobGuid + QStringLiteral(".zxf");
}

namespace {

/// The staging folders of a body folder, looked up again only when the folder changes
/// (a staging folder made or removed changes it): a reader asks for every body it reads.
QStringList ApplyStagings(const QString& AExtDir) {
  struct TEntry {
    std::int64_t Sec = -1, NSec = -1;
    QStringList Folders;
  };
  static std::mutex lock;
  static std::map<QString, TEntry> cache;
  struct stat st {};
  if (::stat(QFile::encodeName(AExtDir).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  const std::lock_guard hold(lock);
  TEntry& e = cache[AExtDir];
  if (e.Sec != st.st_mtim.tv_sec || e.NSec != st.st_mtim.tv_nsec) {
    e.Sec = st.st_mtim.tv_sec;
    e.NSec = st.st_mtim.tv_nsec;
    e.Folders.clear();
    const QString prefix = QLatin1String(qvBlobRW::ApplyStagingStem) + QStringLiteral(".tmp_zv");
    for (const QString& name :
         QDir(AExtDir).entryList({prefix + u'*'}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot))
      e.Folders << AExtDir + u'/' + name;
  }
  return e.Folders;
}

}  // namespace

QString ReadableExtFile(TSqlDatabase& ADb, const QString& ABlobGuid) {
  const QString file = ExtStgFile(ADb, ABlobGuid, false);
  const QStringList stagings = ApplyStagings(ExtStgDir(ADb, {}, false));
  if (!stagings.isEmpty()) {
    // Only a journal that names the package the database carries: its rows were
    // committed. A staging folder without one, or of another package, was never used.
    const QString state = ADb.GetConfigValue(QStringLiteral("SYS.RelPkgID"));
    for (const QString& staging : stagings) {
      QFile in(staging + u'/' + QLatin1String(ApplyJournalName));
      if (state.isEmpty() || !in.open(QIODevice::ReadOnly) || in.size() > 1024 * 1024) continue;
      const QString pkg =
          QJsonDocument::fromJson(in.readAll()).object().value(QStringLiteral("package")).toString();
      const QString staged = staging + u'/' + QFileInfo(file).fileName();
      if (pkg.compare(state, Qt::CaseInsensitive) == 0 && QFileInfo(staged).isFile()) return staged;
    }
  }
  return qvFileTX::CommittedBlobFile(ADb.Handle(), ABlobGuid, file);
}

std::int64_t EncodePM(int APackMode, int AKey) {
  const std::uint32_t mode = static_cast<std::uint32_t>(APackMode) & 0x7F;
  if (AKey <= 0) return mode;
  const std::uint32_t noise = QRandomGenerator::global()->generate() & 0x7F0000FFu;
  return noise | (((mode ^ static_cast<std::uint32_t>(AKey)) & 0xFFFFu) << 8);
}

int DecodePM(std::int64_t AStoredValue, int AKey) {
  const std::int64_t mode =
      AKey < 1 ? AStoredValue : ((((AStoredValue & 0x00FFFF00) >> 8) ^ static_cast<std::int64_t>(AKey)) & 0xFFFF);
  qvExc::Verify(mode >= 0 && mode <= 3, qvMls::UIText(STR_InvalidPackMode), {AStoredValue});
  return static_cast<int>(mode);
}

void MaskPackMode(TSqlDatabase& ADb, int ANewKey) {
  const bool wasActive = ADb.SafeStartTx(false);
  try {
    ADb.SetConfigValue(QStringLiteral("SYS.Enc"), TVariant(QRandomGenerator::global()->bounded(65536)));
    const int oldKey = ADb.UserVersion();
    if (!(oldKey == 0 && ANewKey == 0)) {
      int newKey = ANewKey;
      while (newKey < 0) {
        const int r = QRandomGenerator::global()->bounded(65536);
        if (r > 0 && r != oldKey) newKey = r;
      }
      struct TRow {
        std::int64_t Id;
        std::int64_t Stored;
      };
      std::vector<TRow> rows;
      // A database without TB_BLOB (an incremental package that changed no blob) has
      // no modes to rewrite; its key changes all the same.
      const bool hasBlobs = ADb.Exists(QStringLiteral("select 1 from sqlite_master where type='table' and "
                                                      "name='TB_BLOB'")) > 0;
      if (hasBlobs) {
        for (TSQLRower r :
             ADb.SmpRowSet(QStringLiteral("TB_BLOB"), QStringLiteral("FN_BLOBID;FN_PKGMODE"), {}))
          rows.push_back({r.FVI(0), r.FVI(1)});
        // Negating the version keeps the change trigger quiet; the last update gives every
        // row its version back, so re-keying leaves no change record.
        TSqlRequest upd;
        ADb.Prepare(
            upd, QStringLiteral("update TB_BLOB set FN_PKGMODE=?, FN_ALTVER=-FN_ALTVER where FN_BLOBID=?"));
        for (const TRow& row : rows) {
          upd.ResetBind({EncodePM(DecodePM(row.Stored, oldKey), newKey), row.Id});
          upd.Step();
        }
        upd.Close();
      }
      ADb.SetUserVersion(newKey);
      if (hasBlobs) ADb.Execute2(QStringLiteral("update TB_BLOB set FN_ALTVER=-FN_ALTVER where FN_ALTVER<0"));
    }
    ADb.SafeCommitTx(wasActive);
  } catch (...) {
    logger().Exc(std::current_exception(), QStringLiteral("MaskPackMode"), {});
    ADb.SafeRollbackTx(wasActive);
    throw;
  }
}

int RecoverExtStorage(TSqlDatabase& ADb, bool ToPromptExc) {
  TFileTransactor::RestoreAll(ToPromptExc, true, ADb.Handle());
  const QString dbGuid = ADb.DbGuidStr();
  if (dbGuid.isEmpty() || ADb.FileName().isEmpty()) return 0;
  // The time of the previous recovery of this database is the time of its mark.
  const QString mark = qvFileTX::FileTxRoom(true) + QStringLiteral("/SWEPT_") + dbGuid + QStringLiteral(".stamp");
  const QFileInfo markInfo(mark);
  const QDateTime previous = markInfo.exists() ? markInfo.lastModified() : QDateTime();
  int queued = 0;
  const QString dir = ExtStgDir(ADb, {}, false);
  // A sweep that fails is logged: it only tidies, and must not keep a docbase closed.
  if (previous.isValid() && QFileInfo(dir).isDir()) {
    try {
      QSet<QString> named;
      for (const char* sql : {"select FG_BLOBGID from TB_BLOB where FN_SAVEMODE=2",
                              "select FC_ROWID from TB_GARBAGE where FC_GBGTYPE='EXT_FILE'"}) {
        TSqlRequest req;
        ADb.Prepare(req, QString::fromLatin1(sql));
        while (req.Step() == SQLITE_ROW) named.insert(req.ColumnText(0).toUpper());
      }
      const QString room = qvFileTX::FileTxRoom(false);
      QStringList orphans;
      // A payload packed for a row that a crash kept from being stored: nothing names it.
      for (const QFileInfo& fi : QDir(dir).entryInfoList({QStringLiteral("*.pack")}, QDir::Files | QDir::Hidden)) {
        if (fi.lastModified() >= previous) continue;
        if (QFile::remove(fi.absoluteFilePath()))
          logger().Warning(QStringLiteral("A packed payload left by an interrupted save was removed: %s"),
                           {fi.fileName()});
      }
      for (const QFileInfo& fi : QDir(dir).entryInfoList({QStringLiteral("*.zxf")}, QDir::Files | QDir::Hidden)) {
        const QString guid = fi.completeBaseName();
        TGuid g;
        if (!qvTypes::TryCreate(guid, g) || named.contains(guid.toUpper())) continue;
        if (QFileInfo::exists(room + QStringLiteral("/BLOB_") + guid + QStringLiteral(".ftx.ini"))) continue;
        if (fi.lastModified() >= previous) continue;
        orphans << guid;
      }
      if (!orphans.isEmpty()) {
        const bool wasActive = ADb.SafeStartTx(false);
        try {
          for (const QString& guid : orphans) {
            ADb.Execute2(QStringLiteral("insert into TB_GARBAGE (FC_TABLENAME,FC_ROWID,FC_GBGTYPE,FC_REMARK) "
                                        "values ('TB_BLOB',?,'EXT_FILE','unnamed')"),
                         {}, {guid});
            logger().Warning(QStringLiteral("An external file that nothing names is queued for removal: %s"), {guid});
          }
          ADb.SafeCommitTx(wasActive);
        } catch (...) {
          ADb.SafeRollbackTx(wasActive);
          throw;
        }
        queued = static_cast<int>(orphans.size());
      }
    } catch (...) {
      logger().Exc(std::current_exception(), QStringLiteral("RecoverExtStorage: the sweep of %s failed"), {dir});
    }
  }
  // Touch the mark: written anew, so its time is now.
  QFile f(mark);
  if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
    f.write(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toUtf8());
  return queued;
}

}  // namespace qvBlobRW
