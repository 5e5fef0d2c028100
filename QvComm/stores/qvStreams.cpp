/*
 * Implements the byte streams of the program: memory, files, Qt devices, and decorators that
 * count, checksum or buffer another stream. The base class builds whole-buffer reads, copying and
 * positioning on the virtual Read, Write and Seek, where a short count is allowed and -1 stands
 * for a refused seek. Decorators forward to an inner stream that they may own, and the buffered
 * one keeps a single window of it that must be flushed before the window moves. The module
 * routines at the end combine these streams with LZMA coding, embedded resources and the scope
 * guard.
 */
#include "stores/qvStreams.h"

#include "base/qvResGuard.h"

#include "base/qvLogger.h"
#include "base/qvSysUtils.h"
#include "stores/qvLzma.h"
#include "system/qvCommUtils.h"
#include "values/qvTextDig.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace {

constexpr std::int64_t kCopyChunk = 256 * 1024;

QString sysText(int ACode) { return qvExc::OsErrorMessage(ACode); }

}  // namespace

// ---------------------------------------------------------------------------
// TStream

std::int64_t TStream::GetSize() {
  // The size is found by moving to the end, so the old position is remembered and restored.
  // Streams that cannot seek must override this.
  const std::int64_t pos = Seek(0, TSeekOrigin::soCurrent);
  const std::int64_t size = Seek(0, TSeekOrigin::soEnd);
  Seek(pos, TSeekOrigin::soBeginning);
  return size;
}

void TStream::SetSize(std::int64_t) {
  throw EStreamError(QStringLiteral("The stream cannot change its size"));
}

void TStream::SetPosition(std::int64_t APos) {
  // Seek may refuse with -1 or end up somewhere else; comparing the result turns both into an
  // exception, so callers need not test it.
  if (Seek(APos, TSeekOrigin::soBeginning) != APos)
    throw EStreamError(Format(QStringLiteral("Invalid stream position: %d"), {APos}));
}

void TStream::ReadBuffer(void* ABuffer, std::int64_t ACount) {
  auto* p = static_cast<std::uint8_t*>(ABuffer);
  // Read may return less than asked for without being at the end, so it is repeated. Only 0 or
  // less counts as failure, and the bytes read until then have already been consumed.
  while (ACount > 0) {
    const std::int64_t n = Read(p, ACount);
    if (n <= 0) throw EReadError(QStringLiteral("Stream read error"));
    p += n;
    ACount -= n;
  }
}

void TStream::WriteBuffer(const void* ABuffer, std::int64_t ACount) {
  const auto* p = static_cast<const std::uint8_t*>(ABuffer);
  // A partial write is continued from where it stopped; 0 or less raises, as the loop would
  // otherwise never end.
  while (ACount > 0) {
    const std::int64_t n = Write(p, ACount);
    if (n <= 0) throw EWriteError(QStringLiteral("Stream write error"));
    p += n;
    ACount -= n;
  }
}

std::int64_t TStream::CopyFrom(TStream& ASource, std::int64_t ACount) {
  // A count of 0 or less means the whole source from its start, not "nothing". A caller with a
  // computed length must catch 0 itself.
  if (ACount <= 0) {
    ASource.SetPosition(0);
    ACount = ASource.Size();
  }
  if (auto* mem = dynamic_cast<TMemoryStream*>(&ASource)) {
    // The bytes are in memory already: written from where they are, without a copy.
    const std::int64_t pos = mem->Position();
    // The first test keeps the subtraction from going negative when the position lies beyond the
    // end.
    if (pos > mem->Size() || mem->Size() - pos < ACount) throw EReadError(QStringLiteral("Stream read error"));
    WriteBuffer(mem->Memory() + pos, ACount);
    // The bytes were taken through the pointer, so the source's position is moved by hand, as a
    // read would have done.
    mem->SetPosition(pos + ACount);
    return ACount;
  }
  // Small copies get a buffer of their own size and larger ones work in pieces of 256 KiB.
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(std::min(ACount, kCopyChunk)));
  std::int64_t left = ACount;
  while (left > 0) {
    const std::int64_t n = std::min<std::int64_t>(left, static_cast<std::int64_t>(buf.size()));
    ASource.ReadBuffer(buf.data(), n);
    WriteBuffer(buf.data(), n);
    left -= n;
  }
  return ACount;
}

QByteArray TStream::ReadAll() {
  QByteArray out;
  std::vector<char> buf(kCopyChunk);
  for (;;) {
    // Reads from the current position until Read gives nothing, without asking for the size, so it
    // also suits streams that do not know theirs.
    const std::int64_t n = Read(buf.data(), static_cast<std::int64_t>(buf.size()));
    if (n <= 0) break;
    out.append(buf.data(), static_cast<qsizetype>(n));
  }
  return out;
}

// ---------------------------------------------------------------------------
// TMemoryStream

TMemoryStream::TMemoryStream(const QByteArray& AData) {
  Write(AData.constData(), AData.size());
  FPosition = 0;
}

namespace {

// Blocks from 1 MiB on are mapped pages of their own, asked for as huge pages: a
// stream of hundreds of megabytes (a loaded bag, a packed entry) then takes a few
// hundred page faults instead of one per 4 KiB, and grows by remapping without a
// copy. The sanitised test build keeps the heap, so overruns stay visible.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::int64_t kMapFrom = std::numeric_limits<std::int64_t>::max();
#else
constexpr std::int64_t kMapFrom = 1 << 20;
#endif
constexpr std::int64_t kHugePage = 2 << 20;

// Rounds up to whole 2 MiB pages, which works because the page size is a power of two: 3 MiB
// becomes 4 MiB, and 4 MiB stays as it is.
std::int64_t mapLength(std::int64_t ACapacity) { return (ACapacity + kHugePage - 1) & ~(kHugePage - 1); }

void adviseHuge(void* AAddr, std::int64_t ALen) {
#ifdef MADV_HUGEPAGE
  ::madvise(AAddr, static_cast<std::size_t>(ALen), MADV_HUGEPAGE);  // a hint: failure is harmless
#endif
}

}  // namespace

TMemoryStream::~TMemoryStream() { Clear(); }

// Makes room for at least ACapacity bytes and leaves size and position alone. The block may move,
// so pointers obtained from the stream earlier are invalid afterwards. When memory runs out it
// throws before a field changes, and the old content remains usable.
void TMemoryStream::Reserve(std::int64_t ACapacity) {
  if (ACapacity <= FCapacity) return;
  // Growing by half keeps the number of moves low when a stream is written in small pieces: a
  // capacity of 8192 asked for 8193 becomes 12288. The first block has at least 4096 bytes.
  std::int64_t cap = std::max<std::int64_t>(FCapacity + FCapacity / 2, 4096);
  cap = std::max(cap, ACapacity);
  if (cap < kMapFrom) {
    // The result goes into a local first, because a failed realloc leaves the old block valid and
    // FMemory must go on pointing to it.
    auto* p = static_cast<std::uint8_t*>(std::realloc(FMemory, static_cast<std::size_t>(cap)));
    if (!p) throw std::bad_alloc();
    FMemory = p;
    FCapacity = cap;
    return;
  }
  cap = mapLength(cap);
  void* p;
  if (FMapped) {
    // The kernel moves the pages to a new address if they cannot grow in place.
    p = ::mremap(FMemory, static_cast<std::size_t>(FCapacity), static_cast<std::size_t>(cap), MREMAP_MAYMOVE);
    if (p == MAP_FAILED) throw std::bad_alloc();
  } else {
    p = ::mmap(nullptr, static_cast<std::size_t>(cap), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    // The step from heap to mapping happens once and is the only one here that copies by hand. The
    // heap block is freed only after its bytes have been copied.
    if (FSize > 0) std::memcpy(p, FMemory, static_cast<std::size_t>(FSize));
    std::free(FMemory);
    FMapped = true;
  }
  adviseHuge(p, cap);
  FMemory = static_cast<std::uint8_t*>(p);
  FCapacity = cap;
}

std::int64_t TMemoryStream::Read(void* ABuffer, std::int64_t ACount) {
  // A position beyond the end is allowed and simply reads nothing.
  if (ACount <= 0 || FPosition >= FSize) return 0;
  const std::int64_t n = std::min(ACount, FSize - FPosition);
  std::memcpy(ABuffer, FMemory + FPosition, static_cast<std::size_t>(n));
  FPosition += n;
  return n;
}

std::int64_t TMemoryStream::Write(const void* ABuffer, std::int64_t ACount) {
  if (ACount <= 0) return 0;
  const std::int64_t end = FPosition + ACount;
  if (end > FSize) {
    Reserve(end);
    // A position beyond the end leaves a gap: it reads as zeros.
    if (FPosition > FSize) std::memset(FMemory + FSize, 0, static_cast<std::size_t>(FPosition - FSize));
    FSize = end;
  }
  std::memcpy(FMemory + FPosition, ABuffer, static_cast<std::size_t>(ACount));
  FPosition = end;
  return ACount;
}

std::int64_t TMemoryStream::Seek(std::int64_t AOffset, TSeekOrigin AOrigin) {
  std::int64_t pos = AOffset;
  if (AOrigin == TSeekOrigin::soCurrent) pos += FPosition;
  if (AOrigin == TSeekOrigin::soEnd) pos += FSize;
  // A negative target is refused without moving. Targets beyond the end are accepted, and memory
  // is taken only when something is written there.
  if (pos < 0) return -1;
  FPosition = pos;
  return pos;
}

void TMemoryStream::SetSize(std::int64_t ANewSize) {
  if (ANewSize < 0) throw EStreamError(QStringLiteral("Invalid stream size"));
  Reserve(ANewSize);
  // Growth is filled with zeros, because memory from Reserve may hold old bytes. Shrinking keeps
  // the block, so its capacity can be used again.
  if (ANewSize > FSize) std::memset(FMemory + FSize, 0, static_cast<std::size_t>(ANewSize - FSize));
  FSize = ANewSize;
  FPosition = std::min(FPosition, FSize);
}

// Lends the free space after the end so that a producer can write into it without a buffer in
// between. The caller fills up to AMaxCount bytes and then reports the real number to Appended.
// Anything else that makes the stream grow in between can move the block. The answer is null
// unless the position is at the end.
std::uint8_t* TMemoryStream::AppendSpace(std::int64_t AMaxCount) {
  if (FPosition != FSize || AMaxCount < 0) return nullptr;
  Reserve(FSize + AMaxCount);
  return FMemory + FSize;
}

void TMemoryStream::Appended(std::int64_t ACount) {
  // The capacity is the limit, since bytes reported beyond it cannot have been stored in this
  // block.
  if (FPosition != FSize || ACount < 0 || FSize + ACount > FCapacity)
    throw EStreamError(QStringLiteral("Invalid stream append"));
  FSize += ACount;
  FPosition = FSize;
}

// Like AppendSpace, but from the current position, so existing bytes may be overwritten. Written
// must follow with the real count.
std::uint8_t* TMemoryStream::WriteSpace(std::int64_t AMaxCount) {
  if (FPosition > FSize || AMaxCount < 0) return nullptr;
  Reserve(FPosition + AMaxCount);
  return FMemory + FPosition;
}

void TMemoryStream::Written(std::int64_t ACount) {
  if (FPosition > FSize || ACount < 0 || FPosition + ACount > FCapacity)
    throw EStreamError(QStringLiteral("Invalid stream write"));
  FPosition += ACount;
  // The size grows only when the write went past the old end: at position 10 of 100, 20 bytes
  // leave it at 100.
  FSize = std::max(FSize, FPosition);
}

void TMemoryStream::Clear() {
  // A mapped block must go back through munmap with its full length and a heap block through free,
  // so FMapped has to match the way FMemory was obtained. Clearing the fields makes a second call
  // harmless.
  if (FMapped)
    ::munmap(FMemory, static_cast<std::size_t>(FCapacity));
  else
    std::free(FMemory);
  FMapped = false;
  FMemory = nullptr;
  FSize = FCapacity = FPosition = 0;
}

QByteArray TMemoryStream::ToBytes() const {
  return QByteArray(reinterpret_cast<const char*>(FMemory), static_cast<qsizetype>(FSize));
}

void TMemoryStream::LoadFromFile(const QString& AFileName) {
  auto f = TFileStream::OpenRead(AFileName);
  LoadFromStream(*f);
}

void TMemoryStream::LoadFromStream(TStream& AStream) {
  AStream.SetPosition(0);
  const std::int64_t size = AStream.Size();
  // The old content is dropped first, so that Reserve does not carry it into a new mapping only to
  // have it overwritten.
  SetSize(0);
  Reserve(size);
  FSize = size;
  AStream.ReadBuffer(FMemory, size);
  FPosition = 0;
}

void TMemoryStream::SaveToFile(const QString& AFileName) const {
  // An existing file is emptied by Create before the bytes are written. The whole stream is saved
  // from its start, whatever the position.
  auto f = TFileStream::Create(AFileName);
  SaveToStream(*f);
}

void TMemoryStream::SaveToStream(TStream& AStream) const { AStream.WriteBuffer(FMemory, FSize); }

// ---------------------------------------------------------------------------
// TFileStream


TFileStream::TFileStream(const QString& AFileName, TFileMode AMode, TFileAccess AAccess, TFileShare AShare)
    : FFileName(AFileName) {
  // Only fmOpen and fmTruncate demand an existing file.
  const bool creates = AMode != TFileMode::fmOpen && AMode != TFileMode::fmTruncate;
  const bool truncates = AMode == TFileMode::fmCreate || AMode == TFileMode::fmTruncate;
  // Truncation needs write access; it is done only after the lock was granted.
  if (truncates && AAccess == TFileAccess::faRead) AAccess = TFileAccess::faReadWrite;
  int flags = O_CLOEXEC;
  flags |= AAccess == TFileAccess::faRead ? O_RDONLY : AAccess == TFileAccess::faWrite ? O_WRONLY : O_RDWR;
  if (creates) flags |= O_CREAT;
  if (AMode == TFileMode::fmCreateNew) flags |= O_EXCL;
  const QByteArray path = QFile::encodeName(AFileName);
  do {
    FHandle = ::open(path.constData(), flags, 0666);
  } while (FHandle < 0 && errno == EINTR);
  if (FHandle < 0)
    RaiseIo(creates ? QStringLiteral("Cannot create file \"%s\". %s") : QStringLiteral("Cannot open file \"%s\". %s"),
            errno);
  try {
    // The lock is advisory, so it restrains only programs that also use flock. LOCK_NB makes a
    // conflict fail at once instead of waiting; fsExclusive shuts out other locks, and the
    // remaining modes share theirs.
    if (AShare != TFileShare::fsDenyNone) {
      const int op = (AShare == TFileShare::fsExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
      int rc;
      do {
        rc = ::flock(FHandle, op);
      } while (rc != 0 && errno == EINTR);
      if (rc != 0) RaiseIo(QStringLiteral("Cannot open file \"%s\". %s"), errno);
    }
    // O_TRUNC at opening would empty a file that another holder has locked, so the cut waits until
    // this point.
    if (truncates && ::ftruncate(FHandle, 0) != 0) RaiseIo(QStringLiteral("Cannot create file \"%s\". %s"), errno);
    if (AMode == TFileMode::fmAppend && ::lseek(FHandle, 0, SEEK_END) < 0)
      RaiseIo(QStringLiteral("Cannot open file \"%s\". %s"), errno);
  } catch (...) {
    ::close(FHandle);
    // The destructor does not run after a throwing constructor, so the descriptor is closed here.
    FHandle = -1;
    throw;
  }
}

TFileStream::~TFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

void TFileStream::RaiseIo(const QString& APattern, int ACode) const {
  throw EInOutError(Format(APattern, {FFileName, sysText(ACode)}), ACode);
}

std::unique_ptr<TFileStream> TFileStream::OpenRead(const QString& AFileName) {
  return std::make_unique<TFileStream>(AFileName, TFileMode::fmOpen, TFileAccess::faRead,
                                       TFileShare::fsDenyWrite);
}

std::unique_ptr<TFileStream> TFileStream::Create(const QString& AFileName) {
  return std::make_unique<TFileStream>(AFileName, TFileMode::fmCreate, TFileAccess::faReadWrite,
                                       TFileShare::fsExclusive);
}

std::unique_ptr<TFileStream> TFileStream::CreateTemp() {
  const QString dir = TCU::TempFolder();
  // A name already taken is simply drawn again. O_EXCL guarantees that the file is a new one, and
  // 0600 keeps other users out. After 100 attempts it gives up.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const QString name = dir + QStringLiteral("/tmp_zv") +
                         QString::number(QRandomGenerator::global()->bounded(99999999)) + QStringLiteral(".tmp");
    const QByteArray path = QFile::encodeName(name);
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST || errno == EINTR) continue;
      // Saved before formatting, which could overwrite errno.
      const int code = errno;
      throw EInOutError(Format(QStringLiteral("Cannot create file \"%s\". %s"), {name, sysText(code)}), code);
    }
    // Unlinked at once: the open descriptor keeps the data, and nothing is left behind.
    ::unlink(path.constData());
    return std::unique_ptr<TFileStream>(new TFileStream(fd, QString()));
  }
  throw EInOutError(Format(QStringLiteral("Cannot create a temporary file in \"%s\""), {dir}), EEXIST);
}

// Repeats the system call until the request is met, so a short count means the end of the file. A
// signal is not an error and the call is made again.
std::int64_t TFileStream::Read(void* ABuffer, std::int64_t ACount) {
  auto* p = static_cast<char*>(ABuffer);
  std::int64_t total = 0;
  while (total < ACount) {
    // One call is limited to 1 GiB, because Linux transfers less than 2 GiB at a time; larger
    // requests go round the loop.
    const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(ACount - total, 1 << 30));
    const ssize_t n = ::read(FHandle, p + total, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseIo(QStringLiteral("Read error on file \"%s\". %s"), errno);
    }
    if (n == 0) break;
    total += n;
  }
  return total;
}

std::int64_t TFileStream::Write(const void* ABuffer, std::int64_t ACount) {
  const auto* p = static_cast<const char*>(ABuffer);
  std::int64_t total = 0;
  while (total < ACount) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(ACount - total, 1 << 30));
    const ssize_t n = ::write(FHandle, p + total, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseIo(QStringLiteral("Write error on file \"%s\". %s"), errno);
    }
    // No progress without an error would loop forever, so it is reported as a full disk.
    if (n == 0) RaiseIo(QStringLiteral("Write error on file \"%s\". %s"), ENOSPC);
    total += n;
  }
  return total;
}

std::int64_t TFileStream::Seek(std::int64_t AOffset, TSeekOrigin AOrigin) {
  const int whence =
      AOrigin == TSeekOrigin::soBeginning ? SEEK_SET : AOrigin == TSeekOrigin::soCurrent ? SEEK_CUR : SEEK_END;
  const off_t r = ::lseek(FHandle, AOffset, whence);
  if (r < 0) {
    // An offset before the start gives -1, as in the memory stream, and SetPosition makes an
    // exception of it. Other failures raise right here.
    if (errno == EINVAL) return -1;
    RaiseIo(QStringLiteral("Seek error on file \"%s\". %s"), errno);
  }
  return r;
}

// Asks the descriptor instead of seeking, so the file position is not disturbed.
std::int64_t TFileStream::GetSize() {
  struct stat st {};
  if (::fstat(FHandle, &st) != 0) RaiseIo(QStringLiteral("Cannot read the size of file \"%s\". %s"), errno);
  return st.st_size;
}

void TFileStream::SetSize(std::int64_t ANewSize) {
  if (ANewSize < 0) throw EStreamError(QStringLiteral("Invalid stream size"));
  if (::ftruncate(FHandle, ANewSize) != 0) RaiseIo(QStringLiteral("Cannot set the size of file \"%s\". %s"), errno);
  // ftruncate leaves the file offset alone. Without this step a later write would start beyond the
  // new end and leave a gap of zeros.
  if (Position() > ANewSize) Seek(ANewSize, TSeekOrigin::soBeginning);
}

void TFileStream::FlushToDisk() {
  // Writes have reached only the system's cache when they return; this call waits until the data
  // has been handed to the device.
  if (::fsync(FHandle) != 0) RaiseIo(QStringLiteral("Cannot flush file \"%s\" to disk. %s"), errno);
}

// ---------------------------------------------------------------------------
// TStreamDecorator

TStreamDecorator::~TStreamDecorator() {
  if (FOwnsStream) delete FStream;
}

TStream& TStreamDecorator::Inner() const {
  // Forwarded calls go through this check, so a decorator without a stream raises instead of
  // following a null pointer.
  if (!FStream) throw EStreamError(QStringLiteral("The stream decorator has no inner stream"));
  return *FStream;
}

std::int64_t TStreamDecorator::Read(void* ABuffer, std::int64_t ACount) { return Inner().Read(ABuffer, ACount); }
std::int64_t TStreamDecorator::Write(const void* ABuffer, std::int64_t ACount) {
  return Inner().Write(ABuffer, ACount);
}
std::int64_t TStreamDecorator::Seek(std::int64_t AOffset, TSeekOrigin AOrigin) {
  return Inner().Seek(AOffset, AOrigin);
}
std::int64_t TStreamDecorator::GetSize() { return Inner().GetSize(); }
void TStreamDecorator::SetSize(std::int64_t ANewSize) { Inner().SetSize(ANewSize); }

void TStreamDecorator::SetStream(TStream* AStream, bool AOwnsStream) {
  // The hook runs while the old stream is still in place and its counterpart after the new one is
  // set, so a derived class can finish with the one and start on the other.
  BeforeStreamChange();
  // Setting the same stream again must not delete it; that call changes only the ownership.
  if (FOwnsStream && FStream != AStream) delete FStream;
  FStream = AStream;
  FOwnsStream = AOwnsStream;
  AfterStreamChange();
}

// ---------------------------------------------------------------------------
// Qt adapters

TqvStreamDevice::TqvStreamDevice(TStream* AStream, bool AOwnsStream, QObject* AParent)
    : QIODevice(AParent), FStream(AStream), FOwnsStream(AOwnsStream) {}

TqvStreamDevice::~TqvStreamDevice() {
  if (FOwnsStream) delete FStream;
}

qint64 TqvStreamDevice::size() const {
  try {
    return FStream->Size();
  } catch (const Exception&) {
    // The signature leaves no way to report a failure, so an unknown size counts as empty.
    return 0;
  }
}

bool TqvStreamDevice::seek(qint64 APos) {
  // QIODevice keeps its own position and read buffer, which must follow the move before the stream
  // is positioned.
  if (!QIODevice::seek(APos)) return false;
  try {
    return FStream->Seek(APos, TSeekOrigin::soBeginning) == APos;
  } catch (const Exception& e) {
    setErrorString(e.Message());
    return false;
  }
}

qint64 TqvStreamDevice::readData(char* AData, qint64 AMaxSize) {
  // Exceptions must not travel through Qt's code: report them as a device error.
  try {
    return FStream->Read(AData, AMaxSize);
  } catch (const Exception& e) {
    setErrorString(e.Message());
    return -1;
  }
}

qint64 TqvStreamDevice::writeData(const char* AData, qint64 ASize) {
  try {
    return FStream->Write(AData, ASize);
  } catch (const Exception& e) {
    setErrorString(e.Message());
    return -1;
  }
}

TqvDeviceStream::~TqvDeviceStream() {
  if (FOwnsDevice) delete FDevice;
}

std::int64_t TqvDeviceStream::Read(void* ABuffer, std::int64_t ACount) {
  // Answered here, so that 0 or a negative count does not reach the device.
  if (ACount <= 0) return 0;
  const qint64 n = FDevice->read(static_cast<char*>(ABuffer), ACount);
  // A Qt device reports only a text and no system code, so EIO stands in for one.
  if (n < 0) throw EInOutError(FDevice->errorString(), EIO);
  return n;
}

std::int64_t TqvDeviceStream::Write(const void* ABuffer, std::int64_t ACount) {
  if (ACount <= 0) return 0;
  const qint64 n = FDevice->write(static_cast<const char*>(ABuffer), ACount);
  if (n < 0) throw EInOutError(FDevice->errorString(), EIO);
  return n;
}

std::int64_t TqvDeviceStream::Seek(std::int64_t AOffset, TSeekOrigin AOrigin) {
  std::int64_t pos = AOffset;
  if (AOrigin == TSeekOrigin::soCurrent) pos += FDevice->pos();
  if (AOrigin == TSeekOrigin::soEnd) pos += GetSize();
  // Asking for the current position also works on a sequential device, which could not carry out a
  // real move.
  if (AOffset == 0 && AOrigin == TSeekOrigin::soCurrent) return FDevice->pos();
  if (pos < 0 || FDevice->isSequential()) return -1;
  return FDevice->seek(pos) ? pos : -1;
}

std::int64_t TqvDeviceStream::GetSize() {
  if (FDevice->isSequential()) throw EStreamError(QStringLiteral("A sequential device has no size"));
  return FDevice->size();
}

// ---------------------------------------------------------------------------
// CRC-32C

namespace {

// The polynomial in reflected form, which fits a register that shifts right and tests its lowest
// bit.
constexpr std::uint32_t kCrc32cPoly = 0x82F63B78u;

struct TCrcTables {
  // t[0][i] is the effect of byte i on the register, and t[s][i] the effect of the same byte
  // followed by s zero bytes. This lets eight bytes be looked up independently and combined with
  // XOR. The tables are computed at compile time.
  std::array<std::array<std::uint32_t, 256>, 8> t{};
  constexpr TCrcTables() {
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ kCrc32cPoly : c >> 1;
      t[0][i] = c;
    }
    for (std::uint32_t i = 0; i < 256; ++i)
      for (int s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
  }
};
constexpr TCrcTables kCrc{};

/// Slicing-by-8 over the raw (not inverted) register.
std::uint32_t crcSlicing8(std::uint32_t c, const std::uint8_t* p, std::size_t n) {
  // Single bytes are handled until the address is a multiple of 8, so the main loop reads aligned
  // words.
  while (n && (reinterpret_cast<std::uintptr_t>(p) & 7)) {
    c = (c >> 8) ^ kCrc.t[0][(c ^ *p++) & 0xFF];
    --n;
  }
  while (n >= 8) {
    std::uint32_t lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + 4, 4);
    // The tables expect the first byte in the lowest bits, so big-endian words are turned round.
    if constexpr (std::endian::native == std::endian::big) {
      lo = __builtin_bswap32(lo);
      hi = __builtin_bswap32(hi);
    }
    // The register covers 4 bytes, so it is mixed into the first half only. The first byte has
    // seven behind it and uses t[7], while the last uses t[0].
    lo ^= c;
    c = kCrc.t[7][lo & 0xFF] ^ kCrc.t[6][(lo >> 8) & 0xFF] ^ kCrc.t[5][(lo >> 16) & 0xFF] ^ kCrc.t[4][lo >> 24] ^
        kCrc.t[3][hi & 0xFF] ^ kCrc.t[2][(hi >> 8) & 0xFF] ^ kCrc.t[1][(hi >> 16) & 0xFF] ^ kCrc.t[0][hi >> 24];
    p += 8;
    n -= 8;
  }
  while (n--) c = (c >> 8) ^ kCrc.t[0][(c ^ *p++) & 0xFF];
  return c;
}

#if defined(__x86_64__)
// The same calculation with the processor's CRC instruction. The attribute allows SSE4.2 in this
// one function although the rest of the program may be built without it, so callers must check
// kHaveHwCrc first.
__attribute__((target("sse4.2"))) std::uint32_t crcHw(std::uint32_t c, const std::uint8_t* p, std::size_t n) {
  std::uint64_t c64 = c;
  while (n && (reinterpret_cast<std::uintptr_t>(p) & 7)) {
    c64 = _mm_crc32_u8(static_cast<std::uint32_t>(c64), *p++);
    --n;
  }
  while (n >= 8) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    c64 = _mm_crc32_u64(c64, v);
    p += 8;
    n -= 8;
  }
  std::uint32_t c32 = static_cast<std::uint32_t>(c64);
  while (n--) c32 = _mm_crc32_u8(c32, *p++);
  return c32;
}
// Determined once at start-up. A call made from an earlier static initialiser would see false and
// take the table path, which gives the same result.
const bool kHaveHwCrc = __builtin_cpu_supports("sse4.2");
#endif

}  // namespace

namespace qvStreams {

std::uint32_t Crc32c(std::uint32_t ACrc, const void* AData, std::size_t ALen) {
  const auto* p = static_cast<const std::uint8_t*>(AData);
#if defined(__x86_64__)
  // The register is inverted on the way in and out, and the two cancel between calls. The result
  // of one piece can therefore be passed as ACrc for the next, starting with 0. An empty piece
  // returns ACrc unchanged. The bytes "123456789" give 0xE3069283 on either path.
  if (kHaveHwCrc) return ~crcHw(~ACrc, p, ALen);
#endif
  return ~crcSlicing8(~ACrc, p, ALen);
}

}  // namespace qvStreams

// ---------------------------------------------------------------------------
// TCountingStream, TCrc32Stream

std::int64_t TCountingStream::Read(void* ABuffer, std::int64_t ACount) {
  const std::int64_t n = TStreamDecorator::Read(ABuffer, ACount);
  // Counts what was really transferred, not what was asked for.
  FTotalRead += n;
  return n;
}

std::int64_t TCountingStream::Write(const void* ABuffer, std::int64_t ACount) {
  const std::int64_t n = TStreamDecorator::Write(ABuffer, ACount);
  FTotalWritten += n;
  // The farthest position reached by writing, which stays put when the writer goes back to patch
  // earlier bytes. The inner stream has to answer position queries.
  FFarPos = std::max(FFarPos, Position());
  return n;
}

std::int64_t TCrc32Stream::Read(void* ABuffer, std::int64_t ACount) {
  const std::int64_t n = TStreamDecorator::Read(ABuffer, ACount);
  // The checksum runs over the bytes in the order of the calls; a seek in between neither resets
  // nor corrects it.
  if (n > 0) FReadCrc = qvStreams::Crc32c(FReadCrc, ABuffer, static_cast<std::size_t>(n));
  return n;
}

std::int64_t TCrc32Stream::Write(const void* ABuffer, std::int64_t ACount) {
  const std::int64_t n = TStreamDecorator::Write(ABuffer, ACount);
  // Computed after the write and only over the bytes that were accepted, so a partial write that
  // the caller continues counts no byte twice.
  if (n > 0) FWriteCrc = qvStreams::Crc32c(FWriteCrc, ABuffer, static_cast<std::size_t>(n));
  return n;
}

std::uint32_t TCrc32Stream::FileCRC32(const QString& AFileName, std::uint32_t* ASizeBuf) {
  TFileStream f(AFileName, TFileMode::fmOpen, TFileAccess::faRead, TFileShare::fsDenyWrite);
  std::vector<std::uint8_t> buf(131072);
  std::uint32_t crc = 0;
  std::uint64_t total = 0;
  for (;;) {
    const std::int64_t n = f.Read(buf.data(), static_cast<std::int64_t>(buf.size()));
    if (n <= 0) break;
    // The running value links the blocks, so the result does not depend on the block size. An
    // empty file gives 0.
    crc = qvStreams::Crc32c(crc, buf.data(), static_cast<std::size_t>(n));
    total += static_cast<std::uint64_t>(n);
  }
  if (ASizeBuf) *ASizeBuf = static_cast<std::uint32_t>(total);
  return crc;
}

// ---------------------------------------------------------------------------
// TqvBufferedStream

TqvBufferedStream::TqvBufferedStream(TStream* AStream, bool AOwnsStream, std::int32_t ABufferSize)
    : TStreamDecorator(AStream, AOwnsStream) {
  if (ABufferSize < 1) throw EAssertionFailed(QStringLiteral("Invalid buffer size"));
  // The decorator keeps its own position from here on. The inner stream's position changes with
  // loading and flushing and must not be relied on from outside.
  FPosition = AStream ? AStream->Position() : 0;
  FBufferSize = ABufferSize;
  FBuffer.resize(static_cast<std::size_t>(ABufferSize));
  LoadBuffer();
}

TqvBufferedStream::~TqvBufferedStream() {
  // Without auto-flush, unsaved bytes are dropped on purpose. With it, a failure is only logged
  // because a destructor must not throw; callers who need to know call Flush themselves.
  if (!FAutoFlush) return;
  try {
    Flush();
  } catch (...) {
    logger().Exc(std::current_exception(), QStringLiteral("TqvBufferedStream: final flush failed"), {});
  }
}

bool TqvBufferedStream::BufferHit(std::int64_t ACount) const {
  // Tells whether ACount bytes from the position lie in the valid part of the window. A size of -1
  // marks a dropped buffer and fails the second test for counts of 0 or more.
  return FPosition >= FBufferStart && FPosition + ACount <= FBufferStart + FBufferCurrentSize;
}

bool TqvBufferedStream::LoadBuffer() {
  // Flushing comes first, because changed bytes are about to be overwritten and FBufferStart must
  // still say where they belong.
  Flush();
  FBufferCurrentSize = 0;
  FBufferStart = FPosition;
  if (TStream* s = Stream()) {
    s->SetPosition(FPosition);
    std::int64_t got = 0;
    // Filled as far as the stream allows, so a window shorter than the buffer means that the inner
    // stream gave nothing more.
    while (got < FBufferSize) {
      const std::int64_t n = s->Read(FBuffer.data() + got, FBufferSize - got);
      if (n <= 0) break;
      got += n;
    }
    FBufferCurrentSize = static_cast<std::int32_t>(got);
  }
  return FBufferCurrentSize > 0;
}

void TqvBufferedStream::Flush() {
  TStream* s = Stream();
  if (!s || FBufferMaxModifiedPos <= 0) return;
  s->SetPosition(FBufferStart);
  // Only the highest changed offset is kept, so everything from the window start up to it is
  // written, unchanged bytes included. The mark is cleared after success, so a failed flush can be
  // tried again.
  s->WriteBuffer(FBuffer.data(), FBufferMaxModifiedPos);
  FBufferMaxModifiedPos = 0;
}

std::int64_t TqvBufferedStream::CopyFromBuffer(std::uint8_t*& ADest, std::int64_t ACount) {
  const std::int64_t avail = FBufferStart + FBufferCurrentSize - FPosition;
  // The distance can be 0 or negative when the position lies behind the valid part; nothing is
  // copied then.
  const std::int64_t n = std::min(ACount, avail);
  if (n <= 0) return 0;
  std::memcpy(ADest, FBuffer.data() + (FPosition - FBufferStart), static_cast<std::size_t>(n));
  // ADest is a reference, so the caller's pointer moves along and the next part goes right behind
  // this one.
  ADest += n;
  FPosition += n;
  return n;
}

std::int64_t TqvBufferedStream::Read(void* ABuffer, std::int64_t ACount) {
  if (ACount <= 0) return 0;
  auto* dest = static_cast<std::uint8_t*>(ABuffer);
  std::int64_t total = 0;
  if (BufferHit(1)) total = CopyFromBuffer(dest, ACount);
  const std::int64_t rest = ACount - total;
  // What the window lacks is either loaded or read directly. With a 4096-byte buffer holding 96
  // wanted bytes, a read of 4000 leaves 3904 and loads the window anew, while a read of 5000
  // leaves 4904 and bypasses it.
  if (rest < FBufferSize) {
    if (rest > 0 && LoadBuffer()) total += CopyFromBuffer(dest, rest);
    return total;
  }
  // The direct read sees only the inner stream, so pending changes must be there first. The window
  // itself stays valid, because reading alters nothing.
  Flush();
  TStream& s = Inner();
  s.SetPosition(FPosition);
  std::int64_t got = 0;
  while (got < rest) {
    const std::int64_t n = s.Read(dest + got, rest - got);
    if (n <= 0) break;
    got += n;
  }
  FPosition += got;
  return total + got;
}

std::int64_t TqvBufferedStream::Write(const void* ABuffer, std::int64_t ACount) {
  if (ACount <= 0) return 0;
  if (ACount < FBufferSize) {
    // The write must fit into one window. With a start of 8192 and a size of 4096 the window ends
    // at 12288, so 300 bytes at 12000 would reach 12300 and the window is reloaded from 12000.
    if (FBufferCurrentSize < 0 || FPosition < FBufferStart || FPosition + ACount > FBufferStart + FBufferSize)
      LoadBuffer();
    const auto off = static_cast<std::int32_t>(FPosition - FBufferStart);
    const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(ACount, FBufferSize - off));
    // Bytes between the valid part and this write become valid too: make them zeros,
    // as the stream itself would read them after a write beyond its end.
    if (off > FBufferCurrentSize) std::memset(FBuffer.data() + FBufferCurrentSize, 0, off - FBufferCurrentSize);
    std::memcpy(FBuffer.data() + off, ABuffer, static_cast<std::size_t>(n));
    // Valid size and changed mark grow separately: a write inside loaded data raises only the
    // mark, one past its end raises both.
    FBufferCurrentSize = std::max(FBufferCurrentSize, off + n);
    FBufferMaxModifiedPos = std::max(FBufferMaxModifiedPos, off + n);
    FPosition += n;
    return n;
  }
  Flush();
  // A large write goes straight to the inner stream and may overlap the window, whose bytes would
  // then be out of date, so it is dropped.
  FBufferCurrentSize = -1;
  TStream& s = Inner();
  s.SetPosition(FPosition);
  const std::int64_t n = s.Write(ABuffer, ACount);
  // Advanced by what was really written; WriteBuffer repeats the call for any rest.
  FPosition += n;
  return n;
}

std::int64_t TqvBufferedStream::GetCalcedSize() {
  const std::int64_t modifiedEnd = FBufferStart + FBufferMaxModifiedPos;
  return Stream() ? std::max(Stream()->Size(), modifiedEnd) : modifiedEnd;
}

std::int64_t TqvBufferedStream::Seek(std::int64_t AOffset, TSeekOrigin AOrigin) {
  std::int64_t pos;
  switch (AOrigin) {
    case TSeekOrigin::soBeginning:
      pos = AOffset;
      break;
    case TSeekOrigin::soCurrent:
      pos = FPosition + AOffset;
      break;
    case TSeekOrigin::soEnd:
      pos = GetCalcedSize() + AOffset;
      break;
    default:
      return -1;
  }
  if (pos < 0) return -1;
  // Seeking only sets the number. The window moves when a later read or write needs it to, so
  // going back and forth inside it costs no input or output.
  FPosition = pos;
  return pos;
}

void TqvBufferedStream::SetSize(std::int64_t ANewSize) {
  Inner().SetSize(ANewSize);
  // Unsaved bytes beyond the new end must not be flushed later, as that would lengthen the stream
  // again. With a window at 1000, 500 changed bytes and a new size of 1200, only 200 remain
  // marked.
  if (FBufferStart + FBufferMaxModifiedPos > ANewSize)
    FBufferMaxModifiedPos = static_cast<std::int32_t>(std::max<std::int64_t>(0, ANewSize - FBufferStart));
  if (FBufferCurrentSize >= 0 && FBufferStart + FBufferCurrentSize > ANewSize)
    FBufferCurrentSize = ANewSize < FBufferStart ? -1 : static_cast<std::int32_t>(ANewSize - FBufferStart);
  FPosition = std::min(FPosition, ANewSize);
}

void TqvBufferedStream::SetBufferSize(std::int32_t AValue) {
  if (AValue < 1) throw EAssertionFailed(QStringLiteral("Invalid buffer size"));
  // Shrinking would cut off changed bytes that are not saved yet. Resizing can also move the
  // buffer, so pointers from SeekEx do not survive it.
  if (AValue < FBufferMaxModifiedPos) Flush();
  FBuffer.resize(static_cast<std::size_t>(AValue));
  FBufferSize = AValue;
  if (FBufferCurrentSize > AValue) FBufferCurrentSize = AValue;
}

void TqvBufferedStream::AfterStreamChange() {
  // The window described the former stream. With -1 the next read or small write has to load from
  // the new one.
  FBufferCurrentSize = -1;
  FBufferMaxModifiedPos = 0;
  FBufferStart = 0;
  FPosition = Stream() ? Stream()->Position() : 0;
}

// Moves the position and returns a pointer into the buffer for direct access to a record. A
// positive AAvailDataSize demands that many readable bytes, a negative one only that much room, so
// -16 asks for space to write 16 bytes. The pointer lasts until the window is loaded again or
// resized. The position has moved even when the answer is null because of missing data.
std::uint8_t* TqvBufferedStream::SeekEx(std::int64_t AOffset, TSeekOrigin AOrigin, std::int32_t AAvailDataSize) {
  if (Seek(AOffset, AOrigin) < 0) return nullptr;
  // Widened before the sign is changed, because the smallest 32-bit number has no positive
  // counterpart.
  const std::int64_t n = AAvailDataSize < 0 ? -static_cast<std::int64_t>(AAvailDataSize) : AAvailDataSize;
  if (n > FBufferSize)
    throw EAssertionFailed(QStringLiteral("Invalid AAvailDataSize Value: ") + QString::number(AAvailDataSize));
  if (AAvailDataSize >= 1) {
    if (!BufferHit(n) && (!LoadBuffer() || FBufferCurrentSize < n)) return nullptr;
  } else if (!(FBufferCurrentSize >= 0 && FPosition >= FBufferStart && FPosition + n <= FBufferStart + FBufferSize)) {
    // The result is ignored on purpose: at the end of the stream nothing can be loaded, but the
    // window now starts at the position and offers its full room.
    LoadBuffer();
  }
  return FBuffer.data() + (FPosition - FBufferStart);
}

// Registers bytes that the caller has already placed in the buffer through a pointer from SeekEx;
// it copies nothing itself. The record becomes valid and changed, and the position moves behind
// it. Without this call, Flush would know nothing of them.
void TqvBufferedStream::WriteNull(const std::uint8_t* ARecPtr, std::int32_t ARecSize) {
  // Calculated on integers, because subtracting pointers is undefined when ARecPtr does not point
  // into the buffer. A pointer before it gives a negative offset.
  const std::int64_t off = static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(ARecPtr) -
                                                     reinterpret_cast<std::uintptr_t>(FBuffer.data()));
  // A buffer without valid bytes means the pointer is stale (the buffer was dropped).
  if (FBufferCurrentSize < 0 || ARecSize < 0 || off < 0 || off + ARecSize > FBufferSize)
    throw EAssertionFailed(QStringLiteral("Assertion failure"));
  const auto o = static_cast<std::int32_t>(off);
  // Bytes between the valid part and the record become part of the stream too, so they are cleared
  // of old content.
  if (o > FBufferCurrentSize) std::memset(FBuffer.data() + FBufferCurrentSize, 0, o - FBufferCurrentSize);
  FBufferCurrentSize = std::max(FBufferCurrentSize, o + ARecSize);
  FBufferMaxModifiedPos = std::max(FBufferMaxModifiedPos, o + ARecSize);
  FPosition = FBufferStart + o + ARecSize;
}

bool TqvBufferedStream::PtrInBuf(const std::uint8_t* ARecPtr, bool AIncNextPos) const {
  const auto p = reinterpret_cast<std::uintptr_t>(ARecPtr);
  const auto b = reinterpret_cast<std::uintptr_t>(FBuffer.data());
  if (p < b || FBufferCurrentSize < 0) return false;
  const std::uintptr_t off = p - b;
  const auto valid = static_cast<std::uintptr_t>(FBufferCurrentSize);
  // AIncNextPos also accepts the place right behind the valid bytes, where the next record would
  // start. With 100 valid bytes, offset 100 passes only with it.
  return AIncNextPos ? off <= valid : off < valid;
}

void TqvBufferedStream::CheckPtrInBuf(const std::uint8_t* ARecPtr, bool AIncNextPos) const {
  if (!PtrInBuf(ARecPtr, AIncNextPos))
    throw EAssertionFailed(
        QStringLiteral("Invalid ARecPtr: $") +
        QStringLiteral("%1").arg(static_cast<qulonglong>(reinterpret_cast<std::uintptr_t>(ARecPtr)), 8, 16, QChar(u'0'))
            .toUpper());
}

std::int64_t TqvBufferedStream::PtrToPos(const std::uint8_t* ARecPtr, std::int64_t AOffset) const {
  // The end position is allowed, so a caller can also ask where the next record will stand.
  CheckPtrInBuf(ARecPtr, true);
  return FBufferStart + static_cast<std::int64_t>(ARecPtr - FBuffer.data()) + AOffset;
}

// ---------------------------------------------------------------------------
// Module routines

namespace qvStreams {

TqvBufferedStream* SuperStream(bool AOwnsInner, const QString& AFileName, TFileMode AFileMode,
                               std::int32_t ABufferSize) {
  std::unique_ptr<TFileStream> inner =
      AFileName.isEmpty()
          ? TFileStream::CreateTemp()
          : std::make_unique<TFileStream>(AFileName, AFileMode, TFileAccess::faReadWrite, TFileShare::fsExclusive);
  auto* s = new TqvBufferedStream(inner.get(), AOwnsInner, ABufferSize);
  inner.release();
  // A temporary file vanishes when it is closed, so writing out its last changes would be wasted
  // work. Named files are flushed on destruction.
  s->SetAutoFlush(!AFileName.isEmpty());
  return s;
}

void LzmaEncodeFile(const QString& ASrcFile, const QString& ADestFile, std::int64_t ASize) {
  // The source is opened first, so a missing one raises before Create empties the destination.
  auto src = TFileStream::OpenRead(ASrcFile);
  auto dest = TFileStream::Create(ADestFile);
  // With -1 the file's own size is filled in, so the header written here records a size. This
  // differs from LzmaEncodeStream, where -1 leaves it out.
  qvLzma::LzmaEncodeStream(*src, *dest, ASize == -1 ? src->Size() : ASize);
}

namespace {
QString resPath(const QString& AResName) {
  // Names that already start with a colon are taken as full Qt resource paths; others are looked
  // up from the resource root, so "a/b" becomes ":/a/b".
  return AResName.startsWith(u':') ? AResName : QStringLiteral(":/") + AResName;
}
}  // namespace

void QvzResToStream(const QString& AResName, TStream& ADest) {
  QFile res(resPath(AResName));
  if (!res.exists() || !res.open(QIODevice::ReadOnly))
    throw EResNotFound(Format(QStringLiteral("Resource %s not found"), {AResName}));
  // The adapter only borrows the file object, which lives on this stack frame and outlasts it.
  TqvDeviceStream src(&res, false);
  qvLzma::LzmaDecodeStream(src, ADest);
}

void QvzResToFile(const QString& AResName, const QString& AFileName) {
  // Look the resource up first, so that a missing one does not cost the file.
  if (!QFile::exists(resPath(AResName)))
    throw EResNotFound(Format(QStringLiteral("Resource %s not found"), {AResName}));
  // Opening for creation empties an existing file, which is why the lookup has to come before it.
  auto dest = TFileStream::Create(AFileName);
  QvzResToStream(AResName, *dest);
}

TAbLZMACompressionStream* EnLzmaStream(TStream* ADest, int ALevel, bool AOwnsDest, std::int64_t ATotalWillWrite) {
  // With AOwnsDest the destination is freed even if the constructor throws, so the caller must not
  // delete it after a failure.
  return new TAbLZMACompressionStream(ADest, ALevel, 0, AOwnsDest, ATotalWillWrite);
}

TAbLZMADecompressionStream* DeLzmaStream(TStream* ASource, bool AOwnsSource, std::int64_t AUncompressedSize) {
  // The constructor reads the header at once, so this call already moves the source and can raise
  // on a short or invalid one.
  return new TAbLZMADecompressionStream(ASource, AOwnsSource, AUncompressedSize);
}

QByteArray CopyFrom(TStream& AStream, std::int64_t ACount) {
  // As in TStream::CopyFrom, 0 or less stands for the whole stream from its start.
  if (ACount <= 0) {
    AStream.SetPosition(0);
    ACount = AStream.Size();
  }
  // Checked before the cast and the allocation, so an absurd count becomes a read error. The array
  // is not cleared, because ReadBuffer either fills it completely or throws.
  if (ACount > std::numeric_limits<qsizetype>::max() / 2) throw EReadError(QStringLiteral("Stream read error"));
  QByteArray out(static_cast<qsizetype>(ACount), Qt::Uninitialized);
  AStream.ReadBuffer(out.data(), ACount);
  return out;
}

// Removes ACount bytes at APos by moving the rest forward and shortening the stream. For a size of
// 100, APos 20 and ACount 30, the 50 bytes from 50 on move to 20 and the size becomes 70. A range
// outside the stream changes nothing, and the stream's position is not preserved.
void Delete(TStream& AStream, std::int64_t APos, std::int64_t ACount) {
  const std::int64_t size = AStream.Size();
  if (ACount <= 0 || APos < 0 || APos >= size) return;
  // A range that reaches the end needs no moving. This also guarantees a tail of at least 1 byte
  // below, where CopyFrom would take 0 for the whole stream.
  if (APos + ACount >= size) {
    AStream.SetSize(APos);
    return;
  }
  const std::int64_t tail = size - APos - ACount;
  if (auto* mem = dynamic_cast<TMemoryStream*>(&AStream)) {
    // Source and destination overlap when the tail is longer than the gap, so memcpy would not do.
    std::memmove(mem->Memory() + APos, mem->Memory() + APos + ACount, static_cast<std::size_t>(tail));
  } else {
    AStream.SetPosition(APos + ACount);
    // The tail is held in memory completely before it is written back, so removing a few bytes
    // near the start of a large file needs about as much memory as the file.
    const QByteArray rest = CopyFrom(AStream, tail);
    AStream.SetPosition(APos);
    AStream.WriteBuffer(rest.constData(), tail);
  }
  // Shortened last, because the old end still holds bytes that have to be moved first.
  AStream.SetSize(size - ACount);
}

}  // namespace qvStreams

// The scope guard's stream constructors (TqvGuard::NewMemStream, NewFileStream) live
// with the streams, so the guard itself stays below this layer.
namespace {
/// A memory stream that saves itself to its destination file when released.
class TAutoSavableMS final : public TGuardEntry {
 public:
  TAutoSavableMS(TMemoryStream* AStream, QString ADestFileName)
      : FStream(AStream), FDestFileName(std::move(ADestFileName)) {}
  // Destruction without Release frees the stream and does not save it, so the file is written only
  // on the regular path.
  ~TAutoSavableMS() override { delete FStream; }
  void Release() override {
    // Taken over by a local owner, so the stream is freed even if saving throws. The cleared field
    // makes a second Release do nothing.
    std::unique_ptr<TMemoryStream> s(FStream);
    FStream = nullptr;
    if (s && !FDestFileName.isEmpty()) s->SaveToFile(FDestFileName);
  }
  const void* Object() const override { return FStream; }
  // After detaching, the stream belongs to someone else: it is neither saved nor freed here.
  void DetachObject() override { FStream = nullptr; }

 private:
  TMemoryStream* FStream;
  QString FDestFileName;
};
}  // namespace

TMemoryStream* TqvGuard::NewMemStream(const QString& ASrcFileName, const QString& ADestFileName) {
  auto s = std::make_unique<TMemoryStream>();
  // Loaded while the local owner still holds the stream, so a missing source file raises without a
  // leak and before the guard has an entry for it.
  if (!ASrcFileName.isEmpty()) s->LoadFromFile(ASrcFileName);
  TMemoryStream* p = s.get();
  Add(std::make_unique<TAutoSavableMS>(s.release(), ADestFileName));
  // The pointer is only lent: the guard's entry owns the stream and deletes it on release.
  return p;
}

TFileStream* TqvGuard::NewFileStream(const QString& AFileName, bool AForReading) {
  std::unique_ptr<TFileStream> s;
  // Reading shares the file with other readers. Writing takes it exclusively and empties it, and
  // an empty name for writing gives an unnamed temporary file.
  if (AForReading)
    s = TFileStream::OpenRead(AFileName);
  else if (AFileName.isEmpty())
    s = TFileStream::CreateTemp();
  else
    s = std::make_unique<TFileStream>(AFileName, TFileMode::fmCreate, TFileAccess::faWrite, TFileShare::fsExclusive);
  return GuardObj(s.release());
}

// ---------------------------------------------------------------------------
// The plain-text test of search and preview (qvTextDig::IsTextStream, IsTextFile) reads
// streams, so the stream layer defines it; the decision on the bytes is qvTextDig's.

bool qvTextDig::IsTextStream(TStream& AStream, const QString& AExt) {
  // The first 1024 bytes are enough for the decision. Short reads are joined, and a smaller stream
  // is judged by what it has. The position stays behind the bytes read, so a caller who wants the
  // content afterwards must go back.
  char head[1024];
  std::int64_t got = 0;
  while (got < std::int64_t(sizeof head)) {
    const std::int64_t n = AStream.Read(head + got, std::int64_t(sizeof head) - got);
    if (n <= 0) break;
    got += n;
  }
  return IsTextHead(QByteArrayView(head, static_cast<qsizetype>(got)), AExt);
}

bool qvTextDig::IsTextFile(const QString& AFileName) {
  struct stat st {};
  // A file that exists, links followed; a folder is no file.
  if (::stat(QFile::encodeName(AFileName).constData(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  const std::unique_ptr<TFileStream> s = TFileStream::OpenRead(AFileName);
  const QString suffix = QFileInfo(AFileName).suffix();
  // The extension is passed with its dot, as in ".txt"; a name without one gives an empty string
  // and not a lone dot.
  return IsTextStream(*s, suffix.isEmpty() ? QString() : u'.' + suffix);
}
