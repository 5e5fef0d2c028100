// The in-memory ini file that every ini-format file of the program goes through (the
// application ini, file-transaction journals, flex-record library inis, package
// property files, settings files), and four routines that read or write one value of
// an ini file in one call.
//
// The whole file lives in memory as ordered sections of ordered "name=value" lines;
// section and key names are compared without regard to letter case and keep the
// spelling they were first written with. The content is backed by a file name, by a
// stream (QIODevice, optionally owned) or by nothing (a clone, or text loaded from a
// byte buffer). A file is always replaced by writing a new file, syncing it and
// renaming it over the old one, so a failed save leaves the old file intact.
//
// An ini object is not locked: it belongs to one thread at a time. A file that more than
// one thread writes (the application ini) is read, changed and saved under its file lock
// (TIniFileLock, or an object made by CreateLocked), so no thread's update is lost.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class QIODevice;
class TDataSet;

/// The text encoding of an ini file. ieNone: none given; reading takes it from the
/// byte-order mark (no mark: UTF-8, with a Windows-1252 fallback for bytes that are
/// not UTF-8) and saving uses the ini's current encoding. Every encoding is written
/// with its byte-order mark.
enum class TIniEncoding : std::uint8_t { ieNone, ieUTF8, ieUTF16LE, ieUTF16BE };

/// The lock of one ini file (by its absolute path) for a whole read-modify-write: taken
/// before the file is loaded and kept until it is saved. Re-entrant within a thread. Any
/// thread; held only briefly, never while waiting for another thread.
class TIniFileLock {
 public:
  explicit TIniFileLock(const QString& AFileName);
  TIniFileLock(const TIniFileLock&) = delete;
  TIniFileLock& operator=(const TIniFileLock&) = delete;

 private:
  std::unique_lock<std::recursive_mutex> FHold;
};

class TMemIniFileEx {
 public:
  /// An empty ini backed by nothing (it can be saved only through SaveTo...).
  TMemIniFileEx();
  /// Backed by AFileName: loaded now when the file exists (a file that exists but
  /// cannot be read raises EInOutError); an empty name backs it by nothing.
  explicit TMemIniFileEx(const QString& AFileName, TIniEncoding AEncoding = TIniEncoding::ieNone,
                         bool ACaseSensitive = false, bool AUseLocale = true);
  /// Backed by AStream (open, readable and writable, random access; not owned):
  /// loaded now from position 0.
  explicit TMemIniFileEx(QIODevice* AStream, TIniEncoding AEncoding = TIniEncoding::ieNone,
                         bool ACaseSensitive = false, bool AUseLocale = true);
  /// As the stream constructor, but the ini owns the stream and frees it after the
  /// ini itself is destroyed (an AutoSave write still reaches the stream).
  static std::unique_ptr<TMemIniFileEx> CreateOwnsStream(std::unique_ptr<QIODevice> AStream,
                                                         TIniEncoding AEncoding = TIniEncoding::ieNone,
                                                         bool ACaseSensitive = false, bool AUseLocale = true);
  /// Backed by AFileName as the file constructor, holding the file's TIniFileLock from
  /// before the load until the object is destroyed (after its AutoSave write).
  static std::unique_ptr<TMemIniFileEx> CreateLocked(const QString& AFileName,
                                                     TIniEncoding AEncoding = TIniEncoding::ieNone);
  /// With AutoSave and Modified, writes through UpdateFile first; a failure there is
  /// logged, never thrown. Then frees an owned stream.
  ~TMemIniFileEx();
  TMemIniFileEx(const TMemIniFileEx&) = delete;
  TMemIniFileEx& operator=(const TMemIniFileEx&) = delete;

  // Backing and state.
  const QString& FileName() const { return FFileName; }
  QIODevice* Stream() const { return FStream; }
  bool OwnsStream() const { return FOwnsStream != nullptr; }
  /// The encoding used for saving: the one given, else the one read from the text.
  TIniEncoding Encoding() const { return FEncoding; }
  void SetEncoding(TIniEncoding AEncoding) { FEncoding = AEncoding; }
  bool CaseSensitive() const { return FCaseSensitive; }
  /// Set by every write, cleared by a successful save and by loading.
  bool Modified() const { return FModified; }
  void SetModified(bool AValue) { FModified = AValue; }
  bool AutoSave() const { return FAutoSave; }
  void SetAutoSave(bool AValue) { FAutoSave = AValue; }

  // Reading. Absent sections and keys give the default.
  QString ReadString(const QString& Section, const QString& Ident, const QString& Default = {}) const;
  /// Decimal, or hexadecimal after "0x" (also "$"); up to 8 hex digits, so
  /// "0xFFFFFFFF" is -1. Absent or unreadable text gives Default.
  std::int32_t ReadInteger(const QString& Section, const QString& Ident, std::int32_t Default = 0) const;
  /// Any integer but 0 is true; absent or unreadable text gives Default.
  bool ReadBool(const QString& Section, const QString& Ident, bool Default = false) const;
  /// Absent key or empty value gives Default; text that is not a number (or out of
  /// range) raises EConvertError. Hexadecimal as ReadInteger, up to 16 digits.
  std::int64_t ReadInt64(const QString& Section, const QString& Ident, std::int64_t Default = 0) const;
  std::uint64_t ReadUInt64(const QString& Section, const QString& Ident, std::uint64_t Default = 0) const;
  /// Decodes the key's hexadecimal text (two digits a byte) and writes the bytes at
  /// AValue's current position, which is then restored; returns the byte count (0
  /// for an absent or empty value). Malformed text raises EConvertError.
  std::int64_t ReadBinaryStream(const QString& Section, const QString& Ident, QIODevice& AValue) const;

  bool SectionExists(const QString& Section) const;
  bool ValueExists(const QString& Section, const QString& Ident) const;
  /// Section names in file order.
  QStringList ReadSections() const;
  /// Key names of a section in file order.
  QStringList ReadSection(const QString& Section) const;
  /// The section's lines as "name=value", in file order.
  QStringList ReadSectionValues(const QString& Section) const;

  // Writing. Each sets Modified. A new section goes to the end of the file, a new key
  // to the end of its section; an existing one keeps its place and spelling. What a
  // writer accepts reads back unchanged after a save and a load: a value with blanks
  // at either end, or enclosed in double quotes itself, is written in double quotes
  // (loading removes one enclosing pair). Refused with EqvException, because the
  // line format cannot keep them or they could forge other lines: line breaks and
  // invalid UTF-16 anywhere; in names, blanks at either end; in key names "=", and a
  // leading ";" (a comment) or "[" (a section head).
  void WriteString(const QString& Section, const QString& Ident, const QString& Value);
  void WriteInteger(const QString& Section, const QString& Ident, std::int32_t Value);
  /// Written as "1" or "0".
  void WriteBool(const QString& Section, const QString& Ident, bool Value);
  void WriteInt64(const QString& Section, const QString& Ident, std::int64_t AValue);
  void WriteUInt64(const QString& Section, const QString& Ident, std::uint64_t AValue);
  /// Writes AValue's bytes from its current position to its end as upper-case hexadecimal.
  void WriteBinaryStream(const QString& Section, const QString& Ident, QIODevice& AValue);
  /// Reads the key as an integer (0 when absent or unreadable), adds ADelta, writes
  /// the sum and returns it; a sum outside 32 bits raises EqvException.
  std::int32_t AccumInteger(const QString& Section, const QString& Ident, std::int32_t ADelta);
  /// Removes a key (Modified only when there was one).
  void DeleteKey(const QString& Section, const QString& Ident);
  /// Removes a section with its keys (Modified only when there was one).
  void EraseSection(const QString& Section);
  /// Removes everything.
  void Clear();

  /// The whole content as the file's lines (a blank line after each section).
  QStringList GetStrings() const;
  /// Replaces the whole content by parsing AStrings as file lines.
  void SetStrings(const QStringList& AStrings);

  // Loading and saving.
  /// Replaces the content with the text read from AStream's current position to its
  /// end, in AEncoding (ieNone: from the byte-order mark), which becomes the ini's
  /// encoding. Modified is cleared afterwards, also when reading fails (then the
  /// content is unchanged and EInOutError raised).
  void LoadFromStream(QIODevice& AStream, TIniEncoding AEncoding = TIniEncoding::ieNone);
  /// The same from a byte buffer (ini text kept inside another file).
  void LoadFromBytes(const QByteArray& ABytes, TIniEncoding AEncoding = TIniEncoding::ieNone);
  /// Writes the whole content at AStream's current position in AEncoding (ieNone:
  /// the ini's encoding) with its byte-order mark; clears Modified when it succeeds.
  /// A failed write raises EInOutError.
  void SaveToStream(QIODevice& AStream, TIniEncoding AEncoding = TIniEncoding::ieNone);
  /// The whole content as encoded bytes with the byte-order mark; changes no state.
  QByteArray SaveToBytes(TIniEncoding AEncoding = TIniEncoding::ieNone) const;
  /// Replaces AFileName with the content (new file, synced, renamed over the old
  /// one); clears Modified when it succeeds. Failure: EInOutError, the old file
  /// intact, Modified unchanged.
  void SaveToFile(const QString& AFileName, TIniEncoding AEncoding = TIniEncoding::ieNone);
  /// Writes the whole content to the backing: the file (as SaveToFile) or the stream
  /// from position 0, cutting it after the text (and flushing a file stream; syncing
  /// it to disk is the stream owner's choice). Clears Modified when it succeeds;
  /// failure raises EInOutError and Modified stays set. An ini backed by nothing
  /// raises EqvException.
  void UpdateFile();
  /// UpdateFile only when Modified is set; returns whether it wrote.
  bool SafeUpdateFile();
  /// A new ini backed by nothing with a copy of the content, the same encoding and
  /// name comparison, not Modified; the caller owns it.
  std::unique_ptr<TMemIniFileEx> Clone() const;
  /// Exchanges between a section and a data set: declared, not supported; both raise
  /// EqvException "Unsupported or unimplemented features: TMemIniFileEx.CopyFrom"
  /// (or ".AssignTo").
  [[noreturn]] void CopyFrom(const TDataSet& ASrcDataSet, const QString& ADestSec);
  [[noreturn]] void AssignTo(TDataSet& ADestDataSet, const QString& ASrcSec) const;

 private:
  struct TIniLine {
    QString Name;
    QString Value;
    bool HasValue = true;  // false: a line without "=" kept as it stood
  };
  struct TIniSection {
    QString Name;
    std::vector<TIniLine> Lines;
    QHash<QString, int> Index;  // folded key name -> first line with that name
    void Reindex(const TMemIniFileEx& AOwner);
  };

  QString Fold(const QString& AName) const;
  const TIniSection* FindSection(const QString& Section) const;
  TIniSection* FindSection(const QString& Section);
  TIniSection& AddSection(const QString& Section);
  const TIniLine* FindLine(const QString& Section, const QString& Ident) const;
  void ReindexSections();
  void ParseText(const QString& AText);
  QString BuildText() const;
  void LoadFromBacking();
  void WriteToStream(QIODevice& AStream, const QByteArray& ABytes, bool ATruncate);

  std::vector<TIniSection> FSections;
  QHash<QString, int> FSectionIndex;  // folded section name -> index in FSections
  QString FFileName;
  std::unique_ptr<QIODevice> FOwnsStream;  // destroyed after the destructor's AutoSave write
  QIODevice* FStream = nullptr;
  TIniEncoding FEncoding = TIniEncoding::ieNone;
  bool FCaseSensitive = false;
  bool FUseLocale = true;
  bool FModified = false;
  bool FAutoSave = false;
  std::unique_ptr<TIniFileLock> FFileLock;  // released after the destructor's AutoSave write
};

namespace qvIniFiles {

/// Encodes AText with AEncoding's byte-order mark (ieNone: UTF-8).
QByteArray EncodeIniText(const QString& AText, TIniEncoding AEncoding);
/// Decodes ABytes: with ieNone the encoding comes from the byte-order mark and is
/// returned in AEncoding; a mark of the given encoding is skipped.
QString DecodeIniText(const QByteArray& ABytes, TIniEncoding& AEncoding);
/// Replaces AFileName by writing ABytes to a new file in the same folder, syncing it
/// and renaming it over the old one. Failure: EInOutError, the old file intact.
void SafeWriteFile(const QString& AFileName, const QByteArray& ABytes);

// One value of an ini file in one call: the file is loaded (encoding from its
// byte-order mark) and, for the writers, saved before the call returns, under the
// file's lock.
bool IniReadBool(const QString& AFileName, const QString& ASection, const QString& AIdent);
QString IniReadString(const QString& AFileName, const QString& ASection, const QString& AIdent);
void IniWriteBool(const QString& AFileName, const QString& ASection, const QString& AIdent, bool AValue);
void IniWriteString(const QString& AFileName, const QString& ASection, const QString& AIdent,
                    const QString& AValue);

}  // namespace qvIniFiles
