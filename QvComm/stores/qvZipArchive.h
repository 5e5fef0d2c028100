// The program's zip archive, on libzip: flex-record bags, database packages and
// downloaded notices are zip files read and written through it.
//
// An archive is opened either for reading (its directory is loaded at once) or as a
// new, empty archive; entries added to a new archive are written when it is saved
// (Save, or the destructor). Entries are stored as given (Store) or deflated; the
// program's own LZMA framing and chunked format go in as plain bytes of an entry.
// Entry names are plain names: adding strips any path, and extracting refuses an
// entry whose name holds "..", starts a path from the root or a drive, or that is a
// link. An entry is read in pieces and bounded by the size its directory entry
// declares: data running past it, or ending before it, is refused; an entry read into
// memory may declare at most kMaxMemEntrySize, and a chunked entry is decoded only
// when the plain size its chunks announce fits the caller's bound. Spanned
// (multi-volume) archives are neither written nor read.
//
// An archive object belongs to one thread.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/qvExc.h"
#include "stores/qvStreams.h"

struct zip;

/// Any failure of an archive item: "ZipArchive process item failure: ...".
QV_EXCEPTION_CLASS(EAbZipException, EqvException);
/// A spanned (multi-volume) archive: "Spanned zip archives are not supported: %s".
QV_EXCEPTION_CLASS(EAbZipSpannedException, EAbZipException);

enum class TAbProcessType : std::uint8_t {
  ptAdd,
  ptDelete,
  ptExtract,
  ptFreshen,
  ptMove,
  ptReplace,
  ptFoundUnhandled
};
enum class TAbErrorClass : std::uint8_t {
  ecZipLib,
  ecInOutError,
  ecFilerError,
  ecFileCreateError,
  ecFileOpenError,
  ecOther
};

class TqvZipArchive {
 public:
  /// The program's chunk magic for chunked entries.
  static constexpr std::uint32_t kChunkMagic = 0x5156435A;
  /// The most an entry extracted into memory may declare.
  static constexpr std::int64_t kMaxMemEntrySize = 256LL << 20;

  /// AForReading: opens the file read-only and loads its directory; otherwise a new,
  /// empty archive that replaces the file when saved.
  static std::unique_ptr<TqvZipArchive> CreateEx(const QString& AFileName, bool AForReading);
  /// The archive over a stream: a stream holding bytes is read as an archive, an
  /// empty one receives a new archive when saved (at its position 0). Not owned
  /// unless AOwnsStream.
  static std::unique_ptr<TqvZipArchive> CreateFromStream(TStream* aStream, const QString& ArchiveName,
                                                         bool AOwnsStream = false);
  /// Saves (a failure is logged: call Save first to see it), then frees.
  ~TqvZipArchive();
  TqvZipArchive(const TqvZipArchive&) = delete;
  TqvZipArchive& operator=(const TqvZipArchive&) = delete;

  /// Deflate new entries (the default) or store them as they are.
  void SetStoreEntries(bool AStore) { FStore = AStore; }
  const QString& ArchiveName() const { return FArchiveName; }
  bool ForReading() const { return FForReading; }

  /// Entry names in directory order (reading) or in the order added.
  QStringList EntryNames() const;
  bool EntryExists(const QString& AName) const;
  /// The plain size the archive declares for an entry; -1 when there is no such entry.
  std::int64_t EntrySize(const QString& AName) const;
  /// Whether the entry is stored as it is: not compressed, not encrypted, and occupying
  /// exactly the bytes it declares, so it can never expand. False for a missing entry.
  bool EntryIsStored(const QString& AName) const;
  /// Whether the directory marks the entry as a symbolic link (which is never extracted).
  bool EntryIsLink(const QString& AName) const;

  /// Adds the bytes of ASource from its position to its end as entry ANewName (path
  /// stripped); the archive takes ASource over.
  void AddFromStream(const QString& ANewName, std::unique_ptr<TStream> ASource);
  void AddFromBytes(const QString& ANewName, const QByteArray& AData);
  /// Adds the file AFileName as entry ANewName (path stripped). The file is opened only
  /// while the save copies it, so an archive of many files holds one descriptor at a
  /// time; a file that is missing now raises, one whose size changed by then fails the
  /// save.
  void AddFromFile(const QString& ANewName, const QString& AFileName);
  /// Copies the entry's bytes into ADest at its position; a missing entry writes
  /// nothing and answers false. Data that does not match the declared size, and a
  /// memory destination for an entry above kMaxMemEntrySize, raise EAbZipException.
  bool ExtractToStream(const QString& AName, TStream& ADest);
  QByteArray ExtractToBytes(const QString& AName);

  /// The source, from its position, in the LZMA stream form (level ACompressionLevel,
  /// size recorded) as entry NewName.
  void AddFromStreamLzma(const QString& NewName, TStream* ASrcStream, bool OwnsSrcStream,
                         int ACompressionLevel = 5);
  /// Decodes the entry's LZMA stream form (which must record its size) into ADestStream.
  void ExtractToStreamLzma(const QString& aFileName, TStream& ADestStream);
  /// The source, from its position, in the chunked format (4 MiB chunks, the program's
  /// magic, CRC-32C) as entry ANewName.
  void AddFromStreamSynLZ(const QString& ANewName, TStream* ASrcStream, bool OwnsSrcStream);
  /// Decodes the entry's chunks into ADestStream (freed when owned). With AMaxPlainSize
  /// of 0 or more, an entry whose chunks announce more plain bytes is refused
  /// (EAbZipException) before anything is decoded.
  void ExtractToStreamSynLZ(const QString& aFileName, TStream* ADestStream, bool OwnsDestStream,
                            std::int64_t AMaxPlainSize = -1);

  /// Writes a new archive's entries (nothing for one opened for reading, or when
  /// already saved and nothing was added since).
  void Save();
  /// Drops the entries added since the last save: nothing is written, also not by the
  /// destructor.
  void Discard();
  /// Called on the saving thread while Save writes, about every 1% of the work, and
  /// while an entry is extracted, about every 1% of the entry; it must not raise (an
  /// exception is logged and dropped).
  void SetOnProgress(std::function<void()> AOnProgress) { FOnProgress = std::move(AOnProgress); }

  /// Raises EAbZipException in the program's item-failure form.
  [[noreturn]] static void RaiseItemFailure(const QString& AItemName, TAbProcessType AProcessType,
                                            TAbErrorClass AErrorClass, int AErrorCode,
                                            const QString& AMessage);
  /// A plain entry name: not empty, no "..", not absolute, no drive.
  static bool IsPlainEntryName(const QString& AName);

 private:
  struct TNewEntry {
    QString Name;
    std::unique_ptr<TStream> Data;  // null for a file entry
    std::int64_t Start = 0;
    QString File;                   // a file entry: copied from this file when saved
    std::int64_t FileSize = 0;
  };
  TqvZipArchive() = default;
  void OpenForReading();
  /// The size the directory declares for entry AIndex (raises when it has none).
  std::int64_t DeclaredSize(std::uint64_t AIndex, const QString& AName) const;
  /// A stream that takes an entry's bytes: memory for small ones, a temporary file
  /// for large ones.
  static std::unique_ptr<TStream> NewEntryBuffer(std::int64_t AExpectedSize);

  QString FArchiveName;
  QString FFileName;  // empty for a stream archive
  TStream* FStream = nullptr;
  bool FOwnsStream = false;
  bool FForReading = false;
  bool FStore = false;
  bool FDirty = false;
  QByteArray FImage;  // a stream archive's bytes while it is read
  zip* FZip = nullptr;
  std::vector<TNewEntry> FNewEntries;
  std::function<void()> FOnProgress;
};
