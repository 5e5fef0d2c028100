// The blob store: every large value of a docbase (node bodies, digests, attachments,
// postils, layouts) is one TB_BLOB row. The payload is packed on the way in (LZMA,
// the fish cipher, or both), kept in the row or, above the database's threshold
// (ESThreshod), in "<GUID>.zxf" of the database's "<db>.zxs" folder, and unpacked on
// the way out as far as the reader asks.
//
// Stored payload by pack mode: 0 the bytes; 1 the LZMA stream form with an unknown
// size (5 property bytes, FF FF FF FF, data); 2 the bytes through the fish cipher
// (same length); 3 the mode-1 bytes through the cipher. External files are never
// stored plain: a mode-0 payload that goes outside is raised to mode 2. FN_PKGMODE is
// stored masked with the database's PRAGMA user_version (EncodePM/DecodePM).
//
// External writes run inside a blob file transaction ("BLOB_{guid}"): the file is in
// place before the row is written, rolled back when the row statement fails, and
// completed at once outside a database transaction. Inside one, the file transaction
// belongs to it: completed after its commit, rolled back with it at once; a blob
// written again in the same transaction keeps the backup of its file as it was before
// the transaction. A crash leaves the journal to the restore of file transactions,
// which decides by the row's committed version.
//
// The connection's blob operations live here as free routines over TSqlDatabase
// (namespace qvBlobRW), so the connection unit does not depend on the streams, the
// cipher and the file transactions.
//
// Writers, readers, cloners and convertors belong to the thread of their connection;
// none is thread-safe.
#pragma once

#include "base/qvExc.h"
#include "base/qvTypes.h"
#include "base/qvVariant.h"
#include "db/qvDataCloner.h"
#include "db/qvSQLite3.h"
#include "stores/qvStreams.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

/// How a stored payload is packed (pkmDeflate is LZMA, the name is historical).
enum TPackMode : int { pkmNone = 0, pkmDeflate = 1, pkmEncrypt = 2, pkmBoth = 3 };
/// What a reader is asked to undo.
enum TUnpackMode : int { upmNone = 0, upmInflate = 1, upmDecrypt = 2, upmBoth = 3 };
/// Where the stored payload is.
enum TBlobSaveMode : int { smInternal = 1, smExtended = 2 };
/// Kind of payload (FN_BDT); 2 to 4 are not assigned.
enum TBlobDataType : int {
  bdtUnknown = 0,
  bdtKenNode = 1,
  bdtAidPicture = 5,
  bdtTreeLayout = 6,
  bdtLayout = 7,
  bdtPlainText = 8,
  bdtAidRVF = 9,
  bdtNodeAtt = 10,
  bdtReference = 11,
};
/// How a writer got its data.
enum TInputDataFrom : int { idfUnknown = 0, idfWrite = 1, idfFileOrStream = 2 };

/// A row that does not exist ("The Blob[%d] does not exists!").
QV_EXCEPTION_CLASS(TqvNoRecError, EqvException);

/// The 14 optional columns of a blob row. For a writer an Empty field leaves the
/// column alone and Null writes NULL; a reader fills every field (NULL columns as
/// empty texts and zeros).
struct TBlobOptField {
  static constexpr int Count = 14;
  TVariant FC_ORIGNAME, FC_OWNER, FN_BDT, FN_SCHEMAVER, FN_INT1, FN_INT2, FN_INT3, FN_INT4, FC_TXT1, FC_TXT2,
      FC_TXT3, FC_TXT4, FC_XDATA, FN_ALTVER;

  void Clear();
  /// The field by position, in the order above.
  TVariant& Field(int AIndex);
  const TVariant& Field(int AIndex) const;
  /// The column name of a position.
  static QString FieldName(int AIndex);
};

/// A write-only stream whose content becomes one TB_BLOB row at CloseBlob. Closing is
/// explicit: the destructor of a writer still holding input logs the loss and writes
/// nothing.
class TqvBlobWriter : public TStream {
 public:
  /// ABlobID 0 writes a new row; another id rewrites that row (or inserts one with that
  /// id when none exists). ADatabase is required.
  TqvBlobWriter(TSqlDatabase* ADatabase, TRowId ABlobID, int aPackMode, bool ToCalcCRC);
  ~TqvBlobWriter() override;

  /// Raises "TqvBlobWriter.Read: this stream is write-only and cannot be read".
  std::int64_t Read(void* ABuffer, std::int64_t ACount) override;
  /// Writes into the collected input at its position (allowed while the input is
  /// empty or came from Write).
  std::int64_t Write(const void* ABuffer, std::int64_t ACount) override;
  /// Moves within input collected by Write; otherwise unsupported.
  std::int64_t Seek(std::int64_t AOffset, TSeekOrigin AOrigin) override;

  /// On an empty writer the file (or stream) itself becomes the input, read once at
  /// closing, and the result is -1; after Write its content is appended at once and
  /// the result is the count appended (an owned appended stream is freed at once).
  std::int64_t WriteFromFile(const QString& ASrcFile);
  std::int64_t WriteFromStream(TStream* ASrcStream, bool AOwnsSrcStream);
  void OptFieldFrom(const TBlobOptField& AOptFieldRec);

  /// Packs and stores the input as the row; returns the original size, or -1 when no
  /// input was given (no row is written). The writer is empty afterwards and can be
  /// written and closed again (rewriting the same row).
  std::int64_t CloseBlob();

  TSqlDatabase* Database() const { return FDatabase; }
  TRowId BlobId() const { return FBlobId; }
  const TGuidStr& BlobGId() const { return FBlobGId; }
  int ReqPM() const { return FReqPM; }
  std::int64_t OrigSize() const { return FOrigSize; }
  const TVariant& OrigDD() const { return FOrigDD; }
  const QByteArray& AesKey() const { return FAesKey; }
  /// 16 bytes, or empty for the default blob key.
  void SetAesKey(const QByteArray& AKey) { FAesKey = AKey; }
  /// The optional columns to write (Empty fields are left alone).
  TBlobOptField& OptFields() { return FOpt; }
  TInputDataFrom InputDataFrom() const { return FInputDataFrom; }

 private:
  void _FreeInput();
  std::int64_t _AppendFrom(TStream& ASrc);

  TSqlDatabase* FDatabase;
  TRowId FBlobId;
  TGuidStr FBlobGId;
  int FReqPM;
  QByteArray FAesKey;
  std::int64_t FOrigSize = 0;
  TVariant FOrigDD;
  bool FToCalcDD;
  TStream* FInputStream = nullptr;
  bool FOwnsInputStream = false;
  TInputDataFrom FInputDataFrom = idfUnknown;
  TBlobOptField FOpt;
};

/// A read-only stream over one row's payload, undoing what the unpack mode asks.
class TqvBlobReader : public TStream {
 public:
  /// Reads the row's columns except the payload. Id 0 fails an assertion; a missing
  /// row raises TqvNoRecError.
  TqvBlobReader(TSqlDatabase* ADatabase, TRowId aBlobID, int aUnpackMode);
  ~TqvBlobReader() override;

  /// The first call opens the stored payload; 0 at the end.
  std::int64_t Read(void* ABuffer, std::int64_t ACount) override;
  /// Raises "TqvBlobReader.Write: this stream is read-only and cannot be written".
  std::int64_t Write(const void* ABuffer, std::int64_t ACount) override;
  /// Only Seek(0, soCurrent): the bytes delivered so far.
  std::int64_t Seek(std::int64_t AOffset, TSeekOrigin AOrigin) override;
  /// FN_ORIGSIZE, whatever the unpack mode.
  std::int64_t GetSize() override { return FFN_ORIGSIZE; }

  /// Copies the rest into ADestStream in 64 KiB steps; frees it when owned (also on
  /// failure); returns the count.
  std::int64_t ReadToStream(TStream* ADestStream, bool AOwnsDestStream);
  /// The same into a new file of that name (an existing one is replaced).
  std::int64_t ReadToFile(const QString& AFileName);
  /// Closes the stored payload; a later Read starts again from the beginning.
  void CloseBlob();
  void OptFieldTo(TBlobOptField& AOptFieldRec) const;

  /// The unpacking a stored pack mode needs for a requested unpack mode, and the pack
  /// mode of the bytes then delivered.
  static int NeedUPM(int AStoredPM, int AReqUPM);
  static int GetRstPM(int AStoredPM, int AReqUPM);

  int OldPM() const { return FPkgMode; }
  int ReqUPM() const { return FReqUPM; }
  int RstPM() const { return GetRstPM(FPkgMode, FReqUPM); }
  TSqlDatabase* Database() const { return FDatabase; }
  TRowId BlobId() const { return FBlobId; }
  const QString& FG_BLOBGID() const { return FFG_BLOBGID; }
  std::int64_t FN_ORIGSIZE() const { return FFN_ORIGSIZE; }
  std::int64_t FN_PKGSIZE() const { return FFN_PKGSIZE; }
  int FN_SAVEMODE() const { return FSaveMode; }
  const TVariant& FN_DD() const { return FFN_DD; }
  /// The optional columns as read (NULL columns are Null here).
  const TBlobOptField& OptFields() const { return FOpt; }
  const QByteArray& AesKey() const { return FAesKey; }
  void SetAesKey(const QByteArray& AKey) { FAesKey = AKey; }

 private:
  void _CreateInputStreamChain();

  TSqlDatabase* FDatabase;
  TRowId FBlobId;
  int FReqUPM;
  QByteArray FAesKey;
  std::unique_ptr<TStream> FInputStreamChain;
  std::int64_t FTotalRead = 0;
  QString FFG_BLOBGID;
  std::int64_t FFN_ORIGSIZE = 0;
  int FPkgMode = 0;
  std::int64_t FFN_PKGSIZE = 0;
  int FSaveMode = smInternal;
  TVariant FFN_DD;
  TBlobOptField FOpt;
};

/// Copies blob rows between two databases (or within one) without unpacking them;
/// both databases must share the cipher key.
class TqvBlobCloner {
 public:
  TqvBlobCloner(TSqlDatabase* ASrcDB, TSqlDatabase* ADestDB);
  ~TqvBlobCloner();
  TqvBlobCloner(const TqvBlobCloner&) = delete;
  TqvBlobCloner& operator=(const TqvBlobCloner&) = delete;

  /// Copies one row to ADestBlobId (0: a new id); with ToMerge an existing destination
  /// row is updated. Every copy gets a new GUID; a merged-over row's old external file
  /// is queued as garbage. Non-empty fields of AOptField (but FN_ALTVER) override the
  /// copied values. Returns the destination id; source 0 copies nothing and returns 0.
  TRowId CloneBlob(TRowId ASrcBlobId, TRowId ADestBlobId, bool ToMerge, const TBlobOptField* AOptField = nullptr);

 private:
  void _BindParams(TSqlRequest& ASrcReq, void* AExtraParam, TSqlRequest& ADestReq);

  TSqlDatabase* FSrcDB;
  TSqlDatabase* FDestDB;
  std::unique_ptr<TqvDataCloner> FDataCloner;
  int FBlobGidIdx = -1;
  int FPkgModeParamIdx = -1;
  int FPkgModeSrcFldIdx = -1;
  int FSaveModeIdx = -1;
  QString FCopiedFile;  // the external file copied for the row being cloned
  QString FNewGuid;
};

/// Moves a payload between its row and its external file, for the extended-storage
/// reconcile of the maintenance module.
class TqvSMConvertor {
 public:
  explicit TqvSMConvertor(TSqlDatabase* ADocbase);
  ~TqvSMConvertor();
  TqvSMConvertor(const TqvSMConvertor&) = delete;
  TqvSMConvertor& operator=(const TqvSMConvertor&) = delete;

  /// Loads the external file into the row; the file then goes as "EXT_FILE" garbage
  /// (at once when no transaction is open, the change being committed). A missing file
  /// leaves the row as it is (its stored size and pack mode describe bytes that are
  /// gone): the loss is logged ("Extended storage file missed: %s") and false returned.
  bool ExtToInt(TRowId ABlobId, std::int64_t AMaskedPM, const TVariant& ADataDigest, const QString& AExtStgFile);
  /// Writes the row's payload into a new external file (a plain payload is encrypted
  /// with the default key and becomes mode 2) and empties the row's payload.
  void IntToExt(TRowId ABlobId, std::int64_t AMaskedPM, const TVariant& ADataDigest, const QString& AExtStgFile);

 private:
  TSqlDatabase* FDocbase;
  TSqlRequest FUpdateReq;
};

/// A payload packed into a file, ready to be stored as a row (qvBlobRW::PackFile,
/// qvBlobRW::StorePacked).
struct TPackedBlob {
  QString File;                 // the packed bytes, in the database's extended-storage folder
  int PackMode = pkmNone;       // as stored: a plain payload above the threshold is enciphered (2)
  std::int64_t OrigSize = 0;    // bytes read from the source
  std::int64_t PkgSize = 0;     // bytes of File
  TVariant DD;                  // CRC-32C of the source's bytes; Null when not asked for
  bool External = false;        // above the threshold: stored in the row's external file
};

namespace qvBlobRW {

/// The key bytes for the cipher: null (the default blob key) for an empty key, the
/// bytes for 16; any other length raises "The encryption key must be %d bytes long or empty".
const std::uint8_t* CheckAesKey(const QByteArray& AKey);

// ---- Payloads of files, packed on any thread and stored on the connection's.
/// The LZMA dictionary of payloads packed from files (the level's other settings are
/// those of the stream form's level 5): 4 MiB keeps the encoder near 48 MiB whatever the
/// payload's size. The stored form is the same; readers take the dictionary from it.
inline constexpr std::uint32_t kFileLzmaDict = 4u << 20;
/// Progress of PackFile: bytes read of the source's total; answering false stops it.
using TPackProgress = std::function<bool(std::int64_t ADone, std::int64_t ATotal)>;
/// A new name for a packed payload in ADb's extended-storage folder (created): a
/// "{GUID}.pack" that RecoverExtStorage removes should a crash leave it.
QString NewPackFile(TSqlDatabase& ADb);
/// Packs the file ASrcFile with APackMode as a blob of a database with threshold
/// AThreshold (ESThreshod) into the new file AOutFile, reading and writing in steps
/// (memory stays within the buffers and the LZMA coder, whatever the size), as
/// TqvBlobWriter::CloseBlob packs: LZMA for modes 1 and 3, the cipher (key AKey) for 2
/// and 3, and a plain payload above the threshold enciphered. Touches no database, so
/// it may run on any thread. The source must not change while it is read (size and
/// last-write time are compared before and after: "The file changed while it was being
/// read: %s"). Returns false, with AOutFile removed, when AProgress stopped it; raises
/// (AOutFile removed) on failure.
bool PackFile(const QString& ASrcFile, int APackMode, bool ToCalcCRC, const QByteArray& AKey, std::int64_t AThreshold,
              const QString& AOutFile, TPackedBlob& AOut, const TPackProgress& AProgress = {});
/// Stores APacked as the row ABlobId (0: a new row, whose id goes to ABlobId) with the
/// optional fields of AOptField, as CloseBlob stores: an external payload's file moves
/// into place inside the blob file transaction (renamed, not copied), an inline one is
/// streamed into the row. APacked's file is gone afterwards, whatever happened. Returns
/// the original size.
std::int64_t StorePacked(TSqlDatabase& ADb, TRowId& ABlobId, TPackedBlob& APacked, const TBlobOptField* AOptField);
/// Removes the packed file of APacked, if any.
void DiscardPacked(TPackedBlob& APacked);

// ---- The connection's blob operations.
std::unique_ptr<TqvBlobWriter> NewBlobWriter(TSqlDatabase& ADb, TRowId ABlobId, int APackMode, bool ToCalcCRC);
std::unique_ptr<TqvBlobReader> NewBlobReader(TSqlDatabase& ADb, TRowId ABlobId, int AUnpackMode);
/// Writes the whole of ASrc (from its position) as the blob; ABlobId 0 becomes the new
/// row's id. Returns the original size.
std::int64_t StreamToBlob(TSqlDatabase& ADb, TRowId& ABlobId, TStream& ASrc, bool ToCalcCRC, const QByteArray& AKey,
                          const TBlobOptField* AOptField, int APackMode);
/// Reads the payload into AStream at its position (a memory stream is created when it
/// is null; the caller owns it); returns the byte count.
std::int64_t BlobToStream(TSqlDatabase& ADb, TRowId ABlobId, std::unique_ptr<TStream>& AStream,
                          const QByteArray& AKey, TBlobOptField* AOptField, int AUnpackMode);
std::int64_t BlobToStream(TSqlDatabase& ADb, TRowId ABlobId, TStream& AStream, const QByteArray& AKey,
                          TBlobOptField* AOptField, int AUnpackMode);
std::int64_t FileToBlob(TSqlDatabase& ADb, TRowId& ABlobId, const QString& AFileName, bool ToCalcCRC,
                        const QByteArray& AKey, const TBlobOptField* AOptField, int APackMode);
std::int64_t BlobToFile(TSqlDatabase& ADb, TRowId ABlobId, const QString& AFileName, const QByteArray& AKey,
                        TBlobOptField* AOptField, int AUnpackMode);
/// Sets AOwnerField of the AOwnerTable row AOwnerId (by ROWID) to ABlobId.
void BindBlobToOwner(TSqlDatabase& ADb, const QString& AOwnerTable, TRowId AOwnerId, TRowId ABlobId,
                     const QString& AOwnerField);
/// The same for an owner text "table.id.field".
void BindBlobToOwner(TSqlDatabase& ADb, const QString& ABlobOwner, TRowId ABlobId);
/// FN_BLOBID of the row whose FC_OWNER is AOwner; 0 when none.
TRowId GetBlobIdByOwner(TSqlDatabase& ADb, const QString& AOwner);
/// ADbFile (or the connection's file) with its extension changed to ".zxs"; created,
/// with missing parents, when ACreate.
QString ExtStgDir(TSqlDatabase& ADb, const QString& ADbFile, bool ACreate);
/// The external file of a blob: ExtStgDir + "/" + GUID + ".zxf". The GUID must be a
/// well-formed braced GUID (it comes from rows that may come from someone else).
QString ExtStgFile(TSqlDatabase& ADb, const QString& ABlobGuid, bool ACreate);
/// The staging folders of an incremental package inside a body folder: named
/// "<ApplyStagingStem>.tmp_zv<n>", each holding the package's new external files and,
/// once they are synced, the journal ApplyJournalName (JSON: "package", the package GUID;
/// "delete", the names of files to delete once the new ones are in). A connection for
/// writing moves the files in when the database carries that package (tlPkgJournal).
inline constexpr const char* ApplyStagingStem = "incr";
inline constexpr const char* ApplyJournalName = "apply.pkgtx";
/// The file that holds a blob's committed payload for a reader that must not write (a
/// read-only connection runs no recovery): the staged file of an incremental package
/// whose rows were committed before its files were moved in, or the file of a pending
/// blob journal (qvFileTX::CommittedBlobFile), else ExtStgFile.
QString ReadableExtFile(TSqlDatabase& ADb, const QString& ABlobGuid);
/// The stored form of a pack mode under key AKey, and its inverse (a result outside
/// 0..3 fails "Invalide pack mode value: %d").
std::int64_t EncodePM(int APackMode, int AKey);
int DecodePM(std::int64_t AStoredValue, int AKey);
/// Re-keys every row's stored pack mode (negative: a new random key); no change record.
/// A database without TB_BLOB only takes the new key.
void MaskPackMode(TSqlDatabase& ADb, int ANewKey);

/// The recovery of a database's external storage when it is connected for writing:
/// its blob file transactions are restored (TFileTransactor::RestoreAll), then every
/// "{GUID}.zxf" of its extended-storage folder that no externally stored row, no
/// "EXT_FILE" garbage entry and no journal names, and that is older than the previous
/// recovery of this database, is queued as "EXT_FILE" garbage (DeleteGarbage removes
/// it later; nothing is deleted here). A file newer than that may still belong to a
/// writer of another connection. Packed payloads ("{GUID}.pack") older than the previous
/// recovery, which nothing ever names, are removed. Returns the number of files queued.
int RecoverExtStorage(TSqlDatabase& ADb, bool ToPromptExc);

}  // namespace qvBlobRW
