/*
 * Reads and writes zip archives through libzip, kept in a file or in a TStream; an empty FFileName
 * marks the stream case. An object serves one direction: for reading, OpenForReading sets FZip and
 * the Extract methods look entries up in it; for writing, the Add methods only queue entries in
 * FNewEntries, and Save builds the whole archive from that queue. libzip pulls entry data and
 * pushes archive bytes through the callbacks, which turn exceptions into libzip errors. The Lzma
 * and SynLZ methods put a compression layer of their own around this, using a buffer from
 * NewEntryBuffer.
 */
#include "stores/qvZipArchive.h"

#include <sys/stat.h>
#include <zip.h>

#include <QFile>
#include <algorithm>
#include <cstring>

#include "base/qvLogger.h"
#include "base/qvMls.h"
#include "base/qvSysUtils.h"
#include "stores/qvAlgoCompress.h"
#include "stores/qvLzma.h"

namespace {

constexpr std::int64_t kMemEntryLimit = 64LL << 20;  // larger entries go through a temporary file
constexpr std::int64_t kPiece = 1 << 16;
// Length of a chunk's head. The walk below uses two little-endian fields of it: the stored length
// at byte 4 and the plain length at byte 12.
constexpr int kChunkHead = 20;

// Built byte by byte, so neither the host's byte order nor the alignment of P matters: 10 00 01 00
// gives 16 + 65536 = 65552.
std::uint32_t le32(const std::uint8_t* P) {
  return std::uint32_t(P[0]) | (std::uint32_t(P[1]) << 8) | (std::uint32_t(P[2]) << 16) |
         (std::uint32_t(P[3]) << 24);
}

/// The plain bytes that the chunk heads of AStream (from its position) announce, read
/// without decoding; the position is kept. Heads that do not parse stop the walk:
/// the decoder reports them.
std::int64_t announcedPlainSize(TStream& AStream) {
  const std::int64_t start = AStream.Position();
  const std::int64_t end = AStream.Size();
  std::int64_t pos = start;
  std::int64_t total = 0;
  auto* mem = dynamic_cast<TMemoryStream*>(&AStream);
  while (end - pos >= kChunkHead) {
    std::uint8_t head[kChunkHead];
    if (mem) {
      std::memcpy(head, mem->Memory() + pos, kChunkHead);
    } else {
      AStream.SetPosition(pos);
      if (AStream.Read(head, kChunkHead) != kChunkHead) break;
    }
    // Lengths above 2^31 - 1 turn negative here and fail the test below. With 1000 bytes left, a
    // head with stored 480 and plain 2000 moves pos on by 500 and adds 2000, if LZ4 can reach that
    // ratio; one with stored 990 stops the walk, as only 980 bytes follow the head.
    const auto stored = static_cast<std::int32_t>(le32(head + 4));
    const auto plain = static_cast<std::int32_t>(le32(head + 12));
    // Only heads the decoder could accept count.
    if (stored < 0 || plain < stored || end - pos - kChunkHead < stored ||
        (plain > stored && plain > qvAlgoCompress::AlgoLz4().AlgoMaxPlainLen(stored)))
      break;
    total += plain;
    pos += kChunkHead + std::int64_t(stored);
  }
  AStream.SetPosition(start);
  return total;
}

QString processTypeName(TAbProcessType AType) {
  static const char* const names[] = {"ptAdd",  "ptDelete",  "ptExtract",       "ptFreshen",
                                      "ptMove", "ptReplace", "ptFoundUnhandled"};
  const auto i = static_cast<std::size_t>(AType);
  return i < std::size(names) ? QString::fromLatin1(names[i]) : QString::number(int(AType));
}

QString errorClassName(TAbErrorClass AClass) {
  static const char* const names[] = {"ecZipLib",          "ecInOutError",    "ecFilerError",
                                      "ecFileCreateError", "ecFileOpenError", "ecOther"};
  const auto i = static_cast<std::size_t>(AClass);
  return i < std::size(names) ? QString::fromLatin1(names[i]) : QString::number(int(AClass));
}

QString zipErrorText(int ACode) {
  zip_error_t e;
  zip_error_init_with_code(&e, ACode);
  // The text belongs to e and is gone after zip_error_fini, so it is copied first.
  const QString text = QString::fromUtf8(zip_error_strerror(&e));
  zip_error_fini(&e);
  return text;
}

/// What every readable source of ours answers alike: its size, its error, what it supports.
zip_int64_t readableSourceOp(zip_error_t& AError, std::int64_t ASize, void* AData, zip_uint64_t ALen,
                             zip_source_cmd_t ACmd) {
  switch (ACmd) {
    case ZIP_SOURCE_STAT: {
      auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, AData, ALen, &AError);
      if (!st) return -1;
      zip_stat_init(st);
      st->size = static_cast<zip_uint64_t>(ASize);
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&AError, AData, ALen);
    case ZIP_SOURCE_SUPPORTS:
      return ZIP_SOURCE_SUPPORTS_READABLE;
    default:
      zip_error_set(&AError, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

/// A libzip source reading an entry's bytes from one of our streams.
struct TStreamSource {
  // Borrowed from the queued entry's Data, so FNewEntries must keep it until libzip has closed or
  // discarded the archive.
  TStream* Stream;
  std::int64_t Start;
  std::int64_t Size;
  zip_error_t Error;
};

// Answers libzip's commands for one queued stream. Exceptions must not cross libzip's C frames, so
// each is logged and becomes ZIP_ER_READ, which makes zip_close fail in Save.
zip_int64_t streamSourceCallback(void* AUserData, void* AData, zip_uint64_t ALen, zip_source_cmd_t ACmd) {
  auto* src = static_cast<TStreamSource*>(AUserData);
  try {
    switch (ACmd) {
      case ZIP_SOURCE_OPEN:
        // Every open goes back to Start, so a repeated Save after a failure reads the same bytes.
        src->Stream->SetPosition(src->Start);
        return 0;
      case ZIP_SOURCE_READ: {
        const std::int64_t n =
            src->Stream->Read(AData, static_cast<std::int64_t>(std::min<zip_uint64_t>(ALen, 1 << 30)));
        return n < 0 ? 0 : n;
      }
      case ZIP_SOURCE_CLOSE:
        return 0;
      case ZIP_SOURCE_FREE:
        // libzip owns the record once zip_source_function has succeeded, and this is where it is
        // then freed.
        zip_error_fini(&src->Error);
        delete src;
        return 0;
      default:
        return readableSourceOp(src->Error, src->Size, AData, ALen, ACmd);
    }
  } catch (...) {
    logger().Exc(std::current_exception(), QStringLiteral("zip entry source"), {});
    zip_error_set(&src->Error, ZIP_ER_READ, 0);
    return -1;
  }
}

/// The archive libzip writes into one of our streams (from its start): a memory
/// stream receives it where it stays, without an image of libzip's own to copy out.
/// What a failed or rolled-back write left is cut away again.
struct TStreamTarget {
  TStream* Stream;
  std::int64_t WritePos = 0;
  std::int64_t Written = 0;  // the archive's size so far
  std::int64_t ReadPos = 0;
  zip_error_t Error;
};

// Acts as a small file for libzip: the write commands build the archive in the stream, and the
// read commands give back what was written, up to Written. Exceptions end here as in
// streamSourceCallback.
zip_int64_t streamTargetCallback(void* AUserData, void* AData, zip_uint64_t ALen, zip_source_cmd_t ACmd) {
  auto* t = static_cast<TStreamTarget*>(AUserData);
  try {
    switch (ACmd) {
      case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_WRITABLE;
      case ZIP_SOURCE_BEGIN_WRITE:
      case ZIP_SOURCE_ROLLBACK_WRITE:
      case ZIP_SOURCE_REMOVE:
        // Starting, undoing and removing all leave the stream empty, so content it had before is
        // lost as soon as writing begins.
        t->Stream->SetSize(0);
        t->WritePos = t->Written = 0;
        return 0;
      case ZIP_SOURCE_WRITE: {
        const auto n = static_cast<std::int64_t>(ALen);
        t->Stream->SetPosition(t->WritePos);
        t->Stream->WriteBuffer(AData, n);
        t->WritePos += n;
        // libzip goes back to fill in local headers, so the size is the farthest end reached:
        // after 1035 bytes, a seek to 0 and a rewritten 35-byte header leave WritePos at 35 and
        // Written at 1035.
        t->Written = std::max(t->Written, t->WritePos);
        return n;
      }
      case ZIP_SOURCE_SEEK_WRITE: {
        const zip_int64_t pos = zip_source_seek_compute_offset(zip_uint64_t(t->WritePos), zip_uint64_t(t->Written),
                                                               AData, ALen, &t->Error);
        if (pos < 0) return -1;
        t->WritePos = pos;
        return 0;
      }
      case ZIP_SOURCE_TELL_WRITE:
        return t->WritePos;
      case ZIP_SOURCE_COMMIT_WRITE:
        t->Stream->SetPosition(t->Written);
        return 0;
      case ZIP_SOURCE_OPEN:
        t->ReadPos = 0;
        return 0;
      case ZIP_SOURCE_READ: {
        const std::int64_t n = std::min<std::int64_t>(std::int64_t(std::min<zip_uint64_t>(ALen, 1 << 30)),
                                                      t->Written - t->ReadPos);
        if (n <= 0) return 0;
        t->Stream->SetPosition(t->ReadPos);
        t->Stream->ReadBuffer(AData, n);
        t->ReadPos += n;
        return n;
      }
      case ZIP_SOURCE_SEEK: {
        const zip_int64_t pos = zip_source_seek_compute_offset(zip_uint64_t(t->ReadPos), zip_uint64_t(t->Written),
                                                               AData, ALen, &t->Error);
        if (pos < 0) return -1;
        t->ReadPos = pos;
        return 0;
      }
      case ZIP_SOURCE_TELL:
        return t->ReadPos;
      case ZIP_SOURCE_CLOSE:
        return 0;
      case ZIP_SOURCE_FREE:
        zip_error_fini(&t->Error);
        delete t;
        return 0;
      default:
        return readableSourceOp(t->Error, t->Written, AData, ALen, ACmd);
    }
  } catch (...) {
    logger().Exc(std::current_exception(), QStringLiteral("zip archive target"), {});
    zip_error_set(&t->Error, ACmd == ZIP_SOURCE_WRITE ? ZIP_ER_WRITE : ZIP_ER_READ, 0);
    return -1;
  }
}

/// A libzip source reading a file that is opened only while libzip copies it.
struct TFileSource {
  QString Path;
  std::int64_t Size;
  // Set between OPEN and CLOSE only, so queued files hold no descriptors until their turn.
  std::unique_ptr<TFileStream> File;
  zip_error_t Error;
};

zip_int64_t fileSourceCallback(void* AUserData, void* AData, zip_uint64_t ALen, zip_source_cmd_t ACmd) {
  auto* src = static_cast<TFileSource*>(AUserData);
  try {
    switch (ACmd) {
      case ZIP_SOURCE_OPEN:
        src->File = std::make_unique<TFileStream>(src->Path, TFileMode::fmOpen, TFileAccess::faRead);
        // The size went into the directory when the entry was added: a file that has
        // changed since cannot be copied as declared.
        if (src->File->Size() != src->Size) {
          src->File.reset();
          zip_error_set(&src->Error, ZIP_ER_CHANGED, 0);
          return -1;
        }
        return 0;
      case ZIP_SOURCE_READ: {
        if (!src->File) {
          zip_error_set(&src->Error, ZIP_ER_READ, 0);
          return -1;
        }
        const std::int64_t n =
            src->File->Read(AData, static_cast<std::int64_t>(std::min<zip_uint64_t>(ALen, 1 << 30)));
        return n < 0 ? 0 : n;
      }
      case ZIP_SOURCE_CLOSE:
        src->File.reset();
        return 0;
      case ZIP_SOURCE_FREE:
        zip_error_fini(&src->Error);
        delete src;
        return 0;
      default:
        return readableSourceOp(src->Error, src->Size, AData, ALen, ACmd);
    }
  } catch (...) {
    logger().Exc(std::current_exception(), QStringLiteral("zip file source: %s"), {src->Path});
    src->File.reset();
    zip_error_set(&src->Error, ZIP_ER_READ, 0);
    return -1;
  }
}

// Called by libzip during zip_close and directly by ExtractToStream, both passing the address of
// FOnProgress. An exception from the handler is logged and does not stop the work.
void progressCallback(zip_t*, double, void* AUserData) {
  try {
    (*static_cast<std::function<void()>*>(AUserData))();
  } catch (...) {
    logger().Exc(std::current_exception(), QStringLiteral("zip progress"), {});
  }
}

QString baseName(const QString& AName) {
  // A separator that is not found counts as -1, so the later of the two wins: a\b/c.txt gives
  // c.txt. A name ending in a separator gives an empty text, which the Add methods refuse.
  const qsizetype cut = std::max(AName.lastIndexOf(u'/'), AName.lastIndexOf(u'\\'));
  return cut >= 0 ? AName.mid(cut + 1) : AName;
}

}  // namespace

// ---------------------------------------------------------------------------

void TqvZipArchive::RaiseItemFailure(const QString& AItemName, TAbProcessType AProcessType,
                                     TAbErrorClass AErrorClass, int AErrorCode, const QString& AMessage) {
  throw EAbZipException(
      Format(qvMls::UIText(STR_ZipItemFailure),
             {AItemName, processTypeName(AProcessType), errorClassName(AErrorClass), AErrorCode, AMessage}));
}

bool TqvZipArchive::IsPlainEntryName(const QString& AName) {
  // Both slashes count as separators and only a whole part of two dots is refused: a/../b fails,
  // a..b passes. The colon test catches drive forms such as C:x.
  if (AName.isEmpty() || AName.startsWith(u'/') || AName.startsWith(u'\\')) return false;
  if (AName.size() >= 2 && AName[1] == u':') return false;
  const QStringList parts = QString(AName).replace(u'\\', u'/').split(u'/');
  return std::none_of(parts.begin(), parts.end(), [](const QString& p) { return p == QLatin1String(".."); });
}

std::unique_ptr<TqvZipArchive> TqvZipArchive::CreateEx(const QString& AFileName, bool AForReading) {
  std::unique_ptr<TqvZipArchive> a(new TqvZipArchive());
  a->FArchiveName = AFileName;
  a->FFileName = AFileName;
  a->FForReading = AForReading;
  if (AForReading) {
    a->OpenForReading();
  } else {
    a->FDirty = true;  // an empty new archive replaces the file all the same
  }
  return a;
}

std::unique_ptr<TqvZipArchive> TqvZipArchive::CreateFromStream(TStream* aStream, const QString& ArchiveName,
                                                               bool AOwnsStream) {
  qvExc::Assert(aStream != nullptr, QStringLiteral("aStream is nil"));
  std::unique_ptr<TqvZipArchive> a(new TqvZipArchive());
  a->FArchiveName = ArchiveName;
  a->FStream = aStream;
  a->FOwnsStream = AOwnsStream;
  // The content decides the direction: a stream that holds bytes is read, an empty one is written.
  // FFileName stays empty, which later tells OpenForReading and Save to use the stream.
  a->FForReading = aStream->Size() > 0;
  if (a->FForReading) {
    aStream->SetPosition(0);
    // The image is a copy of the whole stream and has to live as long as FZip, since libzip reads
    // these bytes in place.
    a->FImage = aStream->ReadAll();
    a->OpenForReading();
  } else {
    a->FDirty = true;
  }
  return a;
}

void TqvZipArchive::OpenForReading() {
  int code = 0;
  if (FFileName.isEmpty()) {
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_buffer_create(FImage.constData(), zip_uint64_t(FImage.size()), 0, &err);
    if (src) {
      FZip = zip_open_from_source(src, ZIP_RDONLY, &err);
      // An opened archive takes the source over; after a failed open it is still ours to free.
      if (!FZip) zip_source_free(src);
    }
    code = zip_error_code_zip(&err);
    zip_error_fini(&err);
  } else {
    FZip = zip_open(QFile::encodeName(FFileName).constData(), ZIP_RDONLY, &code);
  }
  if (FZip) return;
  if (code == ZIP_ER_MULTIDISK)
    throw EAbZipSpannedException(
        Format(QStringLiteral("Spanned zip archives are not supported: %s"), {FArchiveName}));
  RaiseItemFailure(
      FArchiveName, TAbProcessType::ptFoundUnhandled,
      code == ZIP_ER_NOENT || code == ZIP_ER_OPEN ? TAbErrorClass::ecFileOpenError : TAbErrorClass::ecZipLib,
      code, zipErrorText(code));
}

TqvZipArchive::~TqvZipArchive() {
  try {
    // Pending entries are written here if nobody called Save. A destructor must not throw, so a
    // failure is only logged; call Save first to see it.
    Save();
  } catch (...) {
    logger().Exc(std::current_exception(), QStringLiteral("TqvZipArchive.Destroy: %s"), {FArchiveName});
  }
  if (FZip) zip_discard(FZip);
  if (FOwnsStream) delete FStream;
}

// Just one of the two sources has names: FZip exists only for reading, and the Add methods refuse
// then. A name queued twice is listed twice, though Save keeps only the last.
QStringList TqvZipArchive::EntryNames() const {
  QStringList r;
  if (FZip) {
    const zip_int64_t n = zip_get_num_entries(FZip, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
      const char* name = zip_get_name(FZip, zip_uint64_t(i), 0);
      if (name) r << QString::fromUtf8(name);
    }
  }
  for (const TNewEntry& e : FNewEntries) r << e.Name;
  return r;
}

bool TqvZipArchive::EntryExists(const QString& AName) const { return EntryNames().contains(AName); }

std::unique_ptr<TStream> TqvZipArchive::NewEntryBuffer(std::int64_t AExpectedSize) {
  // An unknown size (-1) goes to the temporary file, like a size above the limit; exactly 64 MiB
  // still stays in memory.
  if (AExpectedSize >= 0 && AExpectedSize <= kMemEntryLimit) {
    auto m = std::make_unique<TMemoryStream>();
    m->Reserve(AExpectedSize);
    return m;
  }
  return std::unique_ptr<TStream>(qvStreams::SuperStream(true, {}, TFileMode::fmCreate, 1 << 20));
}

void TqvZipArchive::AddFromStream(const QString& ANewName, std::unique_ptr<TStream> ASource) {
  // Folders are dropped: x/y.txt is stored as y.txt. The check after it still refuses .. and names
  // such as c:x.
  const QString name = baseName(ANewName);
  if (FForReading || name.isEmpty() || !IsPlainEntryName(name))
    RaiseItemFailure(ANewName, TAbProcessType::ptAdd, TAbErrorClass::ecOther, 0,
                     FForReading ? QStringLiteral("the archive is open for reading")
                                 : QStringLiteral("invalid entry name"));
  TNewEntry e;
  e.Name = name;
  // Taken before the move empties ASource. Bytes ahead of this position are left out of the entry.
  e.Start = ASource->Position();
  e.Data = std::move(ASource);
  FNewEntries.push_back(std::move(e));
  FDirty = true;
}

void TqvZipArchive::AddFromBytes(const QString& ANewName, const QByteArray& AData) {
  AddFromStream(ANewName, std::make_unique<TMemoryStream>(AData));
}

void TqvZipArchive::AddFromFile(const QString& ANewName, const QString& AFileName) {
  const QString name = baseName(ANewName);
  if (FForReading || name.isEmpty() || !IsPlainEntryName(name))
    RaiseItemFailure(ANewName, TAbProcessType::ptAdd, TAbErrorClass::ecOther, 0,
                     FForReading ? QStringLiteral("the archive is open for reading")
                                 : QStringLiteral("invalid entry name"));
  struct stat st {};
  if (::stat(QFile::encodeName(AFileName).constData(), &st) != 0 || !S_ISREG(st.st_mode))
    RaiseItemFailure(ANewName, TAbProcessType::ptAdd, TAbErrorClass::ecFileOpenError, errno,
                     Format(QStringLiteral("not a readable file: %s"), {AFileName}));
  TNewEntry e;
  e.Name = name;
  // Data stays null, which makes Save read from this path. The file has to stay in place with the
  // same size until then.
  e.File = AFileName;
  e.FileSize = st.st_size;
  FNewEntries.push_back(std::move(e));
  FDirty = true;
}

bool TqvZipArchive::ExtractToStream(const QString& AName, TStream& ADest) {
  if (!FZip) return false;
  // Looked up before the name is checked, so a missing entry answers false, whatever its name
  // looks like.
  const zip_int64_t idx = zip_name_locate(FZip, AName.toUtf8().constData(), 0);
  if (idx < 0) return false;
  if (!IsPlainEntryName(AName))
    RaiseItemFailure(AName, TAbProcessType::ptExtract, TAbErrorClass::ecOther, 0,
                     QStringLiteral("entry names with \"..\" or absolute paths are refused"));
  zip_uint8_t opsys = 0;
  zip_uint32_t attrs = 0;
  // The upper 16 bits hold the Unix mode: 0xA1FF0000 gives 0xA1FF, whose type bits 0xA000 mean a
  // symbolic link. Entries marked for other systems are not tested.
  if (zip_file_get_external_attributes(FZip, zip_uint64_t(idx), 0, &opsys, &attrs) == 0 &&
      opsys == ZIP_OPSYS_UNIX && ((attrs >> 16) & S_IFMT) == S_IFLNK)
    RaiseItemFailure(AName, TAbProcessType::ptExtract, TAbErrorClass::ecOther, 0,
                     QStringLiteral("links are refused"));
  const std::int64_t declared = DeclaredSize(zip_uint64_t(idx), AName);
  if (auto* mem = dynamic_cast<TMemoryStream*>(&ADest)) {
    // A memory destination takes no more than the cap, and is sized once.
    if (declared > kMaxMemEntrySize)
      RaiseItemFailure(AName, TAbProcessType::ptExtract, TAbErrorClass::ecOther, 0,
                       Format(QStringLiteral("the entry declares %d bytes, more than %d"),
                              {declared, kMaxMemEntrySize}));
    mem->Reserve(mem->Position() + declared);
  }
  zip_file_t* f = zip_fopen_index(FZip, zip_uint64_t(idx), 0);
  if (!f) {
    const int code = zip_error_code_zip(zip_get_error(FZip));
    RaiseItemFailure(AName, TAbProcessType::ptExtract, TAbErrorClass::ecZipLib, code, zipErrorText(code));
  }
  std::vector<char> buf(kPiece);
  try {
    // The entry's declared size bounds what is read: data running past it (a damaged
    // or crafted archive) is refused before more than one piece beyond it is taken.
    std::int64_t total = 0;
    std::int64_t sinceProgress = 0;
    // One report per hundredth of the entry: 100 MiB gives a step of 1048576 bytes, or 16 full
    // pieces. Up to about 6.5 MB every full piece reports. The minimum of 1 covers entries under
    // 100 bytes.
    const std::int64_t progressStep = std::max<std::int64_t>(declared / 100, 1);
    for (;;) {
      // Read on until 0: at the end libzip compares the CRC and reports a mismatch as a negative
      // count.
      const zip_int64_t n = zip_fread(f, buf.data(), buf.size());
      if (n < 0) {
        const int code = zip_error_code_zip(zip_file_get_error(f));
        RaiseItemFailure(AName, TAbProcessType::ptExtract, TAbErrorClass::ecZipLib, code, zipErrorText(code));
      }
      if (n == 0) break;
      // Subtracting avoids an overflow of total + n. The test comes before the write, so ADest
      // gets no more than the declared size.
      if (n > declared - total)
        RaiseItemFailure(AName, TAbProcessType::ptExtract, TAbErrorClass::ecZipLib, ZIP_ER_INCONS,
                         Format(QStringLiteral("the entry's data runs past its declared size of %d bytes"),
                                {declared}));
      ADest.WriteBuffer(buf.data(), n);
      total += n;
      sinceProgress += n;
      if (FOnProgress && sinceProgress >= progressStep) {
        sinceProgress = 0;
        progressCallback(nullptr, 0, &FOnProgress);
      }
    }
    // Pieces already written stay in ADest when this raises, so the caller has to drop a partial
    // destination.
    if (total != declared)
      RaiseItemFailure(AName, TAbProcessType::ptExtract, TAbErrorClass::ecZipLib, ZIP_ER_INCONS,
                       Format(QStringLiteral("the entry's data ends at %d of its declared %d bytes"),
                              {total, declared}));
  } catch (...) {
    zip_fclose(f);
    throw;
  }
  zip_fclose(f);
  return true;
}

std::int64_t TqvZipArchive::DeclaredSize(std::uint64_t AIndex, const QString& AName) const {
  zip_stat_t st;
  zip_stat_init(&st);
  // A size above INT64_MAX would turn negative in the cast and could be taken for the -1 of
  // EntrySize.
  if (zip_stat_index(FZip, AIndex, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) ||
      st.size > zip_uint64_t(INT64_MAX)) {
    const int code = zip_error_code_zip(zip_get_error(FZip));
    RaiseItemFailure(AName, TAbProcessType::ptExtract, TAbErrorClass::ecZipLib, code, zipErrorText(code));
  }
  return std::int64_t(st.size);
}

bool TqvZipArchive::EntryIsStored(const QString& AName) const {
  if (!FZip) return false;
  const zip_int64_t idx = zip_name_locate(FZip, AName.toUtf8().constData(), 0);
  if (idx < 0) return false;
  zip_stat_t st;
  zip_stat_init(&st);
  // All four facts have to be known, so a doubtful entry answers false. True means the entry's
  // bytes lie in the archive just as they are: not packed, not encrypted, equal sizes.
  constexpr zip_uint64_t kNeeded =
      ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
  return zip_stat_index(FZip, zip_uint64_t(idx), 0, &st) == 0 && (st.valid & kNeeded) == kNeeded &&
         st.comp_method == ZIP_CM_STORE && st.encryption_method == ZIP_EM_NONE && st.size == st.comp_size;
}

bool TqvZipArchive::EntryIsLink(const QString& AName) const {
  if (!FZip) return false;
  const zip_int64_t idx = zip_name_locate(FZip, AName.toUtf8().constData(), 0);
  if (idx < 0) return false;
  zip_uint8_t opsys = 0;
  zip_uint32_t attrs = 0;
  return zip_file_get_external_attributes(FZip, zip_uint64_t(idx), 0, &opsys, &attrs) == 0 &&
         opsys == ZIP_OPSYS_UNIX && ((attrs >> 16) & S_IFMT) == S_IFLNK;
}

std::int64_t TqvZipArchive::EntrySize(const QString& AName) const {
  // -1 means no such entry or no archive open for reading; an entry whose size cannot be read
  // raises instead.
  if (!FZip) return -1;
  const zip_int64_t idx = zip_name_locate(FZip, AName.toUtf8().constData(), 0);
  return idx < 0 ? -1 : DeclaredSize(zip_uint64_t(idx), AName);
}

QByteArray TqvZipArchive::ExtractToBytes(const QString& AName) {
  TMemoryStream m;
  // The result is ignored, so a missing entry and an empty one both give an empty array;
  // EntryExists tells them apart.
  ExtractToStream(AName, m);
  return m.ToBytes();
}

void TqvZipArchive::AddFromStreamLzma(const QString& NewName, TStream* ASrcStream, bool OwnsSrcStream,
                                      int ACompressionLevel) {
  std::unique_ptr<TStream> owned(OwnsSrcStream ? ASrcStream : nullptr);
  std::int64_t left = -1;
  try {
    left = ASrcStream->Size() - ASrcStream->Position();
  } catch (const Exception&) {
  }
  // Half the source is only a guess at the packed size; a memory buffer grows past it. A 100 MiB
  // source reserves 50 MiB, a 200 MiB one goes to a temporary file, as does one of unknown size.
  auto buf = NewEntryBuffer(left < 0 ? -1 : left / 2);
  {
    TAbLZMACompressionStream enc(buf.get(), ACompressionLevel, 0, false, 0);
    std::vector<char> piece(kPiece);
    for (;;) {
      const std::int64_t n = ASrcStream->Read(piece.data(), kPiece);
      if (n <= 0) break;
      enc.WriteBuffer(piece.data(), n);
    }
    enc.Finish();
  }
  owned.reset();
  // AddFromStream takes the entry from the current position, so without the rewind it would be
  // empty.
  buf->SetPosition(0);
  AddFromStream(NewName, std::move(buf));
}

// The entry is first unpacked from the zip into a buffer, then decoded. A missing entry returns
// quietly with ADestStream untouched.
void TqvZipArchive::ExtractToStreamLzma(const QString& aFileName, TStream& ADestStream) {
  const std::int64_t size = EntrySize(aFileName);
  if (size < 0) return;
  auto tmp = NewEntryBuffer(size);
  if (!ExtractToStream(aFileName, *tmp)) return;
  tmp->SetPosition(0);
  std::uint8_t head[qvLzma::kHeaderSize];
  // An LZMA header has its size field after five property bytes, and FF bytes there stand for an
  // unknown size. Such an entry is refused before anything is written to the destination.
  const bool sized = tmp->Read(head, sizeof head) == qvLzma::kHeaderSize &&
                     !(head[5] == 0xFF && head[6] == 0xFF && head[7] == 0xFF && head[8] == 0xFF);
  qvExc::Verify(sized, QStringLiteral("The LZMA entry does not record its size: %s"), {aFileName});
  tmp->SetPosition(0);
  qvLzma::LzmaDecodeStream(*tmp, ADestStream);
}

// Despite the name, the chunks are packed with AlgoLz4. The magic has to be the one
// ExtractToStreamSynLZ passes.
void TqvZipArchive::AddFromStreamSynLZ(const QString& ANewName, TStream* ASrcStream, bool OwnsSrcStream) {
  std::int64_t left = -1;
  try {
    left = ASrcStream->Size() - ASrcStream->Position();
  } catch (const Exception&) {
  }
  // Room for the worst case of every chunk, so the buffer never moves while it fills.
  std::int64_t room = left;
  if (left >= 0) {
    const std::int64_t chunk = TAlgoCompress::kDefChunkBytes;
    // Data of 2.5 chunks counts as two full ones and a rest of half a chunk, each with a head and
    // its own worst-case length.
    const std::int64_t full = left / chunk, rest = left % chunk;
    room = full * (kChunkHead + qvAlgoCompress::AlgoLz4().AlgoCompressDestLen(std::int32_t(chunk)));
    if (rest > 0) room += kChunkHead + qvAlgoCompress::AlgoLz4().AlgoCompressDestLen(std::int32_t(rest));
  }
  auto buf = NewEntryBuffer(room);
  qvAlgoCompress::AlgoLz4().ChunkCompress(ASrcStream, buf.get(), kChunkMagic, OwnsSrcStream, false);
  buf->SetPosition(0);
  AddFromStream(ANewName, std::move(buf));
}

void TqvZipArchive::ExtractToStreamSynLZ(const QString& aFileName, TStream* ADestStream, bool OwnsDestStream,
                                         std::int64_t AMaxPlainSize) {
  std::unique_ptr<TStream> ownedDest(OwnsDestStream ? ADestStream : nullptr);
  const std::int64_t size = EntrySize(aFileName);
  if (size < 0) return;
  auto tmp = NewEntryBuffer(size);
  if (!ExtractToStream(aFileName, *tmp)) return;
  tmp->SetPosition(0);
  // What the chunks announce is known before anything is decoded: a stream that would
  // grow past the caller's bound is refused whole.
  const std::int64_t plain = announcedPlainSize(*tmp);
  // A negative AMaxPlainSize means no bound. Nothing has been written to ADestStream when this
  // raises.
  if (AMaxPlainSize >= 0 && plain > AMaxPlainSize)
    RaiseItemFailure(aFileName, TAbProcessType::ptExtract, TAbErrorClass::ecOther, 0,
                     Format(QStringLiteral("the entry announces %d plain bytes, more than %d"),
                            {plain, AMaxPlainSize}));
  // Above the cap no room is reserved on the word of the heads alone; the stream then grows as
  // data arrives.
  if (auto* mem = dynamic_cast<TMemoryStream*>(ADestStream); mem && plain <= kMaxMemEntrySize)
    mem->Reserve(mem->Position() + plain);
  qvAlgoCompress::AlgoLz4().ChunkUnCompress(tmp.get(), ADestStream, kChunkMagic, false, false);
}

// Save and the destructor then write nothing, so an existing file or the stream stays as it is. A
// later Add marks the archive for writing again.
void TqvZipArchive::Discard() {
  FNewEntries.clear();
  FDirty = false;
}

// Writes the queue as a complete archive that replaces what the file or stream held, so entries
// added after a successful Save end up in an archive without the earlier ones. If it raises, the
// queue and FDirty stay, and the destructor tries again unless Discard is called.
void TqvZipArchive::Save() {
  if (FForReading || !FDirty) return;
  if (FNewEntries.empty()) {
    // libzip writes no file for an archive without entries; the program's empty
    // archive is the bare end-of-directory record.
    static const char kEmptyZip[22] = {'P', 'K', 5, 6};
    if (FFileName.isEmpty()) {
      FStream->SetSize(0);
      FStream->SetPosition(0);
      FStream->WriteBuffer(kEmptyZip, sizeof kEmptyZip);
    } else {
      TFileStream f(FFileName, TFileMode::fmCreate, TFileAccess::faWrite);
      f.WriteBuffer(kEmptyZip, sizeof kEmptyZip);
    }
    FDirty = false;
    return;
  }
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* image = nullptr;
  zip_t* za = nullptr;
  // Frees what exists so far and raises. Discarding za also frees the entry sources it took over.
  // The code is passed as a number because the error object it came from goes with za.
  auto failClose = [&](const QString& AItem, TAbProcessType AType, int ACode) {
    if (za) zip_discard(za);
    if (image) zip_source_free(image);
    zip_error_fini(&err);
    RaiseItemFailure(AItem, AType, TAbErrorClass::ecZipLib, ACode, zipErrorText(ACode));
  };
  if (FFileName.isEmpty()) {
    // libzip writes the archive straight into the stream; a memory stream is sized
    // once for the entries and their headers.
    if (auto* mem = dynamic_cast<TMemoryStream*>(FStream)) {
      // 22 bytes for the end record, then per entry its unpacked size and twice the name plus 128
      // for the local and central headers: 1000 bytes as a.txt need 1000 + 2 * (5 + 128) + 22 =
      // 1288.
      std::int64_t room = 22;
      for (const TNewEntry& e : FNewEntries)
        room += (e.Data ? std::max<std::int64_t>(e.Data->Size() - e.Start, 0) : e.FileSize) +
                2 * (e.Name.toUtf8().size() + 128);
      mem->SetSize(0);
      mem->Reserve(room);
    }
    // The source owns this record once it is created; until then it has to be deleted by hand.
    auto* target = new TStreamTarget{FStream, 0, 0, 0, {}};
    zip_error_init(&target->Error);
    image = zip_source_function_create(streamTargetCallback, target, &err);
    if (!image) {
      zip_error_fini(&target->Error);
      delete target;
      failClose(FArchiveName, TAbProcessType::ptAdd, zip_error_code_zip(&err));
    }
    za = zip_open_from_source(image, ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za) failClose(FArchiveName, TAbProcessType::ptAdd, zip_error_code_zip(&err));
    // The archive holds one reference and this adds a second, so image stays valid after zip_close
    // or zip_discard and can be freed here once.
    zip_source_keep(image);
  } else {
    int code = 0;
    // libzip writes to a temporary file and renames it in zip_close, so the old file stays until
    // then.
    za = zip_open(QFile::encodeName(FFileName).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!za) failClose(FArchiveName, TAbProcessType::ptAdd, code);
  }
  for (TNewEntry& e : FNewEntries) {
    zip_source_t* s = nullptr;
    if (e.Data) {
      const std::int64_t size = e.Data->Size() - e.Start;
      // A start beyond the end gives an entry of 0 bytes instead of a negative size.
      auto* ud = new TStreamSource{e.Data.get(), e.Start, std::max<std::int64_t>(size, 0), {}};
      zip_error_init(&ud->Error);
      s = zip_source_function(za, streamSourceCallback, ud);
      if (!s) {
        zip_error_fini(&ud->Error);
        delete ud;
      }
    } else {
      auto* ud = new TFileSource{e.File, e.FileSize, nullptr, {}};
      zip_error_init(&ud->Error);
      s = zip_source_function(za, fileSourceCallback, ud);
      if (!s) {
        zip_error_fini(&ud->Error);
        delete ud;
      }
    }
    if (!s) failClose(e.Name, TAbProcessType::ptAdd, zip_error_code_zip(zip_get_error(za)));
    // On success the archive owns s. A name queued twice replaces the earlier entry, so the last
    // one wins.
    const zip_int64_t idx =
        zip_file_add(za, e.Name.toUtf8().constData(), s, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (idx < 0) {
      zip_source_free(s);
      failClose(e.Name, TAbProcessType::ptAdd, zip_error_code_zip(zip_get_error(za)));
    }
    zip_set_file_compression(za, zip_uint64_t(idx), FStore ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
  }
  if (FOnProgress) zip_register_progress_callback_with_state(za, 0.01, progressCallback, nullptr, &FOnProgress);
  // The sources are read and packed here, not when they were added. After a failure za is still
  // open, so failClose has to discard it.
  if (zip_close(za) != 0) {
    // A stream is left without the half-written archive.
    if (image) FStream->SetSize(0);
    failClose(FArchiveName, TAbProcessType::ptAdd, zip_error_code_zip(zip_get_error(za)));
  }
  za = nullptr;
  if (image) zip_source_free(image);
  zip_error_fini(&err);
  // Cleared only now, as the sources borrowed their streams from the entries.
  FNewEntries.clear();
  FDirty = false;
}
