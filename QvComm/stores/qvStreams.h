// The program's one stream abstraction and its building blocks.
//
// TStream is what every byte-moving part of the program reads and writes: the blob
// store, zip entries, the cipher, LZMA framing, the flex-record library. Positions,
// sizes and counts are signed 64-bit. The rules every stream here keeps:
//  - Read returns the bytes delivered (0 at the end, never negative); it raises only
//    on a real failure of the medium (file streams: EInOutError with the system text).
//  - Write returns the bytes accepted; the streams of this module accept everything
//    or raise. ReadBuffer/WriteBuffer are the "all or an exception" forms
//    (EReadError "Stream read error" / EWriteError "Stream write error").
//  - Seek answers the new position, or -1 for a position before 0 (the position then
//    stays where it was). Seeking past the end is allowed; a later write fills the
//    gap with zeros.
//  - SetSize cuts or extends (with zeros) and clamps the position to the new size.
//
// Decorators (TStreamDecorator) forward to an inner stream they may own; ownership is
// a flag given at creation, as the stream stacks of the design expect ("free the
// inner stream with me"). TqvStreamDevice shows a TStream to Qt as a QIODevice, and
// TqvDeviceStream shows a QIODevice (a Qt resource, a socket buffer) as a TStream.
//
// No stream is thread-safe: each is used by one thread at a time.
#pragma once

#include "base/qvExc.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

enum class TSeekOrigin : std::uint8_t { soBeginning, soCurrent, soEnd };

/// A stream operation that could not be done (short read, short write, bad seek).
QV_EXCEPTION_CLASS(EStreamError, Exception);
QV_EXCEPTION_CLASS(EReadError, EStreamError);
QV_EXCEPTION_CLASS(EWriteError, EStreamError);
/// A packed resource of the program that does not exist ("Resource %s not found").
QV_EXCEPTION_CLASS(EResNotFound, Exception);

class TStream {
 public:
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;
  virtual ~TStream() = default;

  virtual std::int64_t Read(void* ABuffer, std::int64_t ACount) = 0;
  virtual std::int64_t Write(const void* ABuffer, std::int64_t ACount) = 0;
  virtual std::int64_t Seek(std::int64_t AOffset, TSeekOrigin AOrigin) = 0;
  /// The size; the default seeks to the end and back.
  virtual std::int64_t GetSize();
  /// Cuts or extends the stream; the default raises EStreamError (not resizable).
  virtual void SetSize(std::int64_t ANewSize);

  std::int64_t Size() { return GetSize(); }
  std::int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  /// Seeks from the beginning; a refused position raises EStreamError.
  void SetPosition(std::int64_t APos);

  /// Reads exactly ACount bytes or raises EReadError.
  void ReadBuffer(void* ABuffer, std::int64_t ACount);
  /// Writes exactly ACount bytes or raises EWriteError.
  void WriteBuffer(const void* ABuffer, std::int64_t ACount);
  /// Copies ACount bytes of ASource from its position into this stream; ACount 0 (or
  /// less) copies the whole of ASource from position 0. A short source raises
  /// EReadError. Returns the bytes copied.
  std::int64_t CopyFrom(TStream& ASource, std::int64_t ACount);
  /// Reads from the position to the end.
  QByteArray ReadAll();
};

/// A stream over a block of memory that it owns and grows as written.
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(const QByteArray& AData);
  ~TMemoryStream() override;

  std::int64_t Read(void* ABuffer, std::int64_t ACount) override;
  std::int64_t Write(const void* ABuffer, std::int64_t ACount) override;
  std::int64_t Seek(std::int64_t AOffset, TSeekOrigin AOrigin) override;
  std::int64_t GetSize() override { return FSize; }
  void SetSize(std::int64_t ANewSize) override;

  /// The bytes (valid up to Size(); moved by any growth).
  std::uint8_t* Memory() { return FMemory; }
  const std::uint8_t* Memory() const { return FMemory; }
  void Clear();
  /// A copy of all bytes.
  QByteArray ToBytes() const;
  /// Replaces the content with the whole file (or the whole of AStream) and rewinds.
  void LoadFromFile(const QString& AFileName);
  void LoadFromStream(TStream& AStream);
  /// Writes all bytes to a file (created or truncated) or to AStream at its position.
  void SaveToFile(const QString& AFileName) const;
  void SaveToStream(TStream& AStream) const;
  /// Makes room for ACapacity bytes without changing the size (growth then moves
  /// nothing until the stream passes it).
  void Reserve(std::int64_t ACapacity);
  std::int64_t Capacity() const { return FCapacity; }
  /// For a producer that writes straight into the stream's memory: at the end of the
  /// stream (position = size), room for AMaxCount bytes behind the end, whose first
  /// ACount bytes Appended(ACount) then adds to the stream (position at the new end).
  /// Null when the position is not at the end. The bytes are not zeroed.
  std::uint8_t* AppendSpace(std::int64_t AMaxCount);
  void Appended(std::int64_t ACount);
  /// The same at any position up to the end (an overwrite that may run past the end):
  /// room for AMaxCount bytes at the position, whose first ACount bytes Written(ACount)
  /// then counts as written, as Write would (the position moves behind them, the size
  /// grows when they pass the end). Null when the position is beyond the end.
  std::uint8_t* WriteSpace(std::int64_t AMaxCount);
  void Written(std::int64_t ACount);

 private:
  std::uint8_t* FMemory = nullptr;
  std::int64_t FSize = 0;
  std::int64_t FCapacity = 0;
  std::int64_t FPosition = 0;
  bool FMapped = false;  // FMemory is a page mapping of FCapacity bytes, not a heap block
};

/// How a file stream opens its file.
enum class TFileMode : std::uint8_t {
  fmCreateNew,     // create; fail when it exists (O_EXCL)
  fmCreate,        // create or truncate
  fmOpen,          // open; fail when missing
  fmOpenOrCreate,  // open, create when missing
  fmTruncate,      // open and truncate; fail when missing
  fmAppend,        // open or create, positioned at the end
};
enum class TFileAccess : std::uint8_t { faRead, faWrite, faReadWrite };
/// What the stream denies to other openers. Advisory (flock): it binds every stream
/// of this program, in this and other processes; other programs are not stopped.
/// fsDenyWrite takes a shared lock (readers may share, writers asking for
/// fsExclusive are refused); fsExclusive takes an exclusive lock. Refused: EInOutError.
enum class TFileShare : std::uint8_t { fsDenyNone, fsDenyWrite, fsExclusive };

/// A stream over a file descriptor. Open, read, write, seek and resize failures
/// raise EInOutError with the system's message and the file name.
class TFileStream : public TStream {
 public:
  TFileStream(const QString& AFileName, TFileMode AMode, TFileAccess AAccess = TFileAccess::faReadWrite,
              TFileShare AShare = TFileShare::fsDenyNone);
  ~TFileStream() override;

  /// Open for reading, other writers denied.
  static std::unique_ptr<TFileStream> OpenRead(const QString& AFileName);
  /// Create or truncate for reading and writing, without sharing.
  static std::unique_ptr<TFileStream> Create(const QString& AFileName);
  /// A new file in the program's private temporary folder (TCU::TempFolder), named "tmp_zv" + a number + ".tmp", created exclusively and
  /// removed from the folder at once: nothing is left behind, even after a crash.
  /// Its FileName() is empty.
  static std::unique_ptr<TFileStream> CreateTemp();

  std::int64_t Read(void* ABuffer, std::int64_t ACount) override;
  std::int64_t Write(const void* ABuffer, std::int64_t ACount) override;
  std::int64_t Seek(std::int64_t AOffset, TSeekOrigin AOrigin) override;
  std::int64_t GetSize() override;
  void SetSize(std::int64_t ANewSize) override;

  /// Forces the written bytes to the disk (fsync); raises EInOutError.
  void FlushToDisk();
  int Handle() const { return FHandle; }
  const QString& FileName() const { return FFileName; }

 private:
  TFileStream(int AHandle, QString AFileName) : FHandle(AHandle), FFileName(std::move(AFileName)) {}
  [[noreturn]] void RaiseIo(const QString& APattern, int ACode) const;
  int FHandle = -1;
  QString FFileName;
};

/// A stream that forwards everything to an inner stream, which it may own. The inner
/// stream can be replaced; subclasses that cache (the buffered stream) hear of it
/// before and after.
class TStreamDecorator : public TStream {
 public:
  TStreamDecorator(TStream* AStream, bool AOwnsStream) : FStream(AStream), FOwnsStream(AOwnsStream) {}
  ~TStreamDecorator() override;

  std::int64_t Read(void* ABuffer, std::int64_t ACount) override;
  std::int64_t Write(const void* ABuffer, std::int64_t ACount) override;
  std::int64_t Seek(std::int64_t AOffset, TSeekOrigin AOrigin) override;
  std::int64_t GetSize() override;
  void SetSize(std::int64_t ANewSize) override;

  TStream* Stream() const { return FStream; }
  /// Replaces the inner stream; the old one is freed when it was owned.
  void SetStream(TStream* AStream, bool AOwnsStream);
  bool OwnsStream() const { return FOwnsStream; }
  void SetOwnsStream(bool AOwns) { FOwnsStream = AOwns; }

 protected:
  virtual void BeforeStreamChange() {}
  virtual void AfterStreamChange() {}
  /// The inner stream, or EStreamError when there is none.
  TStream& Inner() const;

 private:
  TStream* FStream;
  bool FOwnsStream;
};

/// Shows a TStream to Qt as a random-access QIODevice (QImageReader, QTextStream,
/// QuaZip-like readers). Open it with open(); the device position and the stream
/// position are kept in step by Qt's own seek.
class TqvStreamDevice : public QIODevice {
 public:
  TqvStreamDevice(TStream* AStream, bool AOwnsStream, QObject* AParent = nullptr);
  ~TqvStreamDevice() override;
  bool isSequential() const override { return false; }
  qint64 size() const override;
  bool seek(qint64 APos) override;

 protected:
  qint64 readData(char* AData, qint64 AMaxSize) override;
  qint64 writeData(const char* AData, qint64 ASize) override;

 private:
  TStream* FStream;
  bool FOwnsStream;
};

/// Shows an open QIODevice as a TStream. Sequential devices cannot seek or report
/// a size (-1 / EStreamError). A failed device read or write raises EInOutError.
class TqvDeviceStream : public TStream {
 public:
  TqvDeviceStream(QIODevice* ADevice, bool AOwnsDevice) : FDevice(ADevice), FOwnsDevice(AOwnsDevice) {}
  ~TqvDeviceStream() override;
  std::int64_t Read(void* ABuffer, std::int64_t ACount) override;
  std::int64_t Write(const void* ABuffer, std::int64_t ACount) override;
  std::int64_t Seek(std::int64_t AOffset, TSeekOrigin AOrigin) override;
  std::int64_t GetSize() override;

 private:
  QIODevice* FDevice;
  bool FOwnsDevice;
};

// ---------------------------------------------------------------------------
// Decorators

/// Counts the bytes passing through.
class TCountingStream : public TStreamDecorator {
 public:
  using TStreamDecorator::TStreamDecorator;
  std::int64_t Read(void* ABuffer, std::int64_t ACount) override;
  std::int64_t Write(const void* ABuffer, std::int64_t ACount) override;
  /// Bytes returned by all reads so far.
  std::int64_t TotalRead() const { return FTotalRead; }
  /// Bytes accepted by all writes so far.
  std::int64_t TotalWritten() const { return FTotalWritten; }
  /// The largest position seen right after a write.
  std::int64_t FarPos() const { return FFarPos; }

 private:
  std::int64_t FTotalRead = 0;
  std::int64_t FTotalWritten = 0;
  std::int64_t FFarPos = 0;
};

/// Keeps the CRC-32C of every byte read and of every byte written (chained: the
/// value is the CRC-32C of all those bytes taken together).
class TCrc32Stream : public TStreamDecorator {
 public:
  using TStreamDecorator::TStreamDecorator;
  std::int64_t Read(void* ABuffer, std::int64_t ACount) override;
  std::int64_t Write(const void* ABuffer, std::int64_t ACount) override;
  std::uint32_t ReadCrc() const { return FReadCrc; }
  std::uint32_t WriteCrc() const { return FWriteCrc; }
  /// The CRC-32C of a file's content, read in 128 KiB chunks with writers denied;
  /// ASizeBuf (when given) receives the byte count (low 32 bits).
  static std::uint32_t FileCRC32(const QString& AFileName, std::uint32_t* ASizeBuf = nullptr);

 private:
  std::uint32_t FReadCrc = 0;
  std::uint32_t FWriteCrc = 0;
};

/// A read-write buffer over an inner stream with its own position, plus in-place
/// record access: SeekEx hands out a pointer into the buffer (readable bytes, or room
/// for writing), WriteNull marks an in-place record written. The inner stream is
/// positioned only when the buffer reads from it or writes to it. Reads and writes of
/// at least the buffer size bypass the buffer. Modified bytes reach the inner stream
/// on Flush, before a reload, a large direct transfer, a buffer shrink, an inner
/// stream replacement, and at destruction when AutoFlush (a failing final flush is
/// logged: call Flush first to see the error).
class TqvBufferedStream : public TStreamDecorator {
 public:
  TqvBufferedStream(TStream* AStream, bool AOwnsStream, std::int32_t ABufferSize);
  ~TqvBufferedStream() override;

  std::int64_t Read(void* ABuffer, std::int64_t ACount) override;
  std::int64_t Write(const void* ABuffer, std::int64_t ACount) override;
  /// Moves only the decorator's position; -1 (and no move) for a negative result.
  std::int64_t Seek(std::int64_t AOffset, TSeekOrigin AOrigin) override;
  /// The larger of the inner stream's size and the end of the modified bytes.
  std::int64_t GetSize() override { return GetCalcedSize(); }
  /// Sets the inner size, drops buffered bytes beyond it, clamps the position.
  void SetSize(std::int64_t ANewSize) override;
  void Flush();

  /// Positions the stream and returns a pointer into the buffer at the position:
  /// AAvailDataSize >= 1: that many readable bytes (null when the stream has fewer);
  /// AAvailDataSize <= 0: room for |AAvailDataSize| bytes to write in place (finish with
  /// WriteNull). Null when the seek is refused. |AAvailDataSize| above the buffer size
  /// fails an assertion. The position is not advanced; the pointer is valid until the
  /// next call that loads, flushes or resizes the buffer.
  std::uint8_t* SeekEx(std::int64_t AOffset, TSeekOrigin AOrigin, std::int32_t AAvailDataSize);
  std::uint8_t* SeekEx(std::int64_t APosition, std::int32_t AAvailDataSize) {
    return SeekEx(APosition, TSeekOrigin::soBeginning, AAvailDataSize);
  }
  /// Marks ARecSize bytes written in place at ARecPtr as valid and modified (bytes
  /// between the valid part and the record become zeros) and moves the position behind.
  void WriteNull(const std::uint8_t* ARecPtr, std::int32_t ARecSize);
  std::uint8_t* BufferAddr(std::int32_t AOffset) { return FBuffer.data() + AOffset; }
  bool PtrInBuf(const std::uint8_t* ARecPtr, bool AIncNextPos) const;
  /// PtrInBuf or an assertion "Invalid ARecPtr: $XXXXXXXX".
  void CheckPtrInBuf(const std::uint8_t* ARecPtr, bool AIncNextPos) const;
  /// The stream position of ARecPtr (checked with AIncNextPos) plus AOffset.
  std::int64_t PtrToPos(const std::uint8_t* ARecPtr, std::int64_t AOffset) const;

  std::int32_t BufferSize() const { return FBufferSize; }
  void SetBufferSize(std::int32_t AValue);
  std::int64_t BufferStart() const { return FBufferStart; }
  bool AutoFlush() const { return FAutoFlush; }
  void SetAutoFlush(bool AValue) { FAutoFlush = AValue; }

 protected:
  void BeforeStreamChange() override { Flush(); }
  void AfterStreamChange() override;

 private:
  bool LoadBuffer();
  bool BufferHit(std::int64_t ACount) const;
  std::int64_t GetCalcedSize();
  std::int64_t CopyFromBuffer(std::uint8_t*& ADest, std::int64_t ACount);

  std::vector<std::uint8_t> FBuffer;
  std::int64_t FBufferStart = 0;
  std::int32_t FBufferCurrentSize = -1;
  std::int32_t FBufferMaxModifiedPos = 0;
  std::int64_t FPosition = 0;
  std::int32_t FBufferSize = 0;
  bool FAutoFlush = true;
};

class TAbLZMACompressionStream;
class TAbLZMADecompressionStream;

namespace qvStreams {

/// The CRC-32C (Castagnoli, reflected 0x82F63B78) of ALen bytes, chained from ACrc
/// (0 to start): Crc32c(Crc32c(0, a), b) == Crc32c(0, a + b).
std::uint32_t Crc32c(std::uint32_t ACrc, const void* AData, std::size_t ALen);

/// A buffered stream of ABufferSize bytes. With a file name: over that file opened
/// with AFileMode for reading and writing without sharing, AutoFlush set. Without:
/// over a new self-deleting temporary file (TFileStream::CreateTemp), AutoFlush cleared.
TqvBufferedStream* SuperStream(bool AOwnsInner, const QString& AFileName, TFileMode AFileMode,
                               std::int32_t ABufferSize);

/// Compresses ASrcFile into ADestFile (created or overwritten) in the LZMA stream
/// form; the recorded size is ASize, or the source's length for -1.
void LzmaEncodeFile(const QString& ASrcFile, const QString& ADestFile, std::int64_t ASize = -1);
/// Decodes the packed (LZMA stream form) resource AResName (":/name", or a bare name
/// taken as ":/name") into ADest at its position; a missing one raises EResNotFound.
void QvzResToStream(const QString& AResName, TStream& ADest);
/// The same into AFileName, created or overwritten.
void QvzResToFile(const QString& AResName, const QString& AFileName);
/// A compression stream writing into ADest at the level, default dictionary size.
TAbLZMACompressionStream* EnLzmaStream(TStream* ADest, int ALevel, bool AOwnsDest,
                                       std::int64_t ATotalWillWrite);
/// A decompression stream reading ASource.
TAbLZMADecompressionStream* DeLzmaStream(TStream* ASource, bool AOwnsSource,
                                         std::int64_t AUncompressedSize);
/// ACount bytes from the stream's position; ACount <= 0: the whole stream from 0.
/// A short stream raises EReadError.
QByteArray CopyFrom(TStream& AStream, std::int64_t ACount);
/// Removes ACount bytes at APos, moving the tail down and shortening the stream.
void Delete(TStream& AStream, std::int64_t APos, std::int64_t ACount);

}  // namespace qvStreams
