/*
 * Gives fuzz targets a private run-time setting, helper streams, database and archive helpers, and
 * a way to write seed files. Init builds the process state once, and the folder functions read it,
 * so Init has to run before them. TFuzzInput reads input bytes as little-endian fields and
 * TFuzzInputWriter produces the same layout, so the two must change together. A seed writer
 * registered during static initialisation waits in gSeedWriter until WriteSeeds calls it.
 */
#include "FuzzSupport.h"

#include "db/qvSQLite3.h"
#include "tlDBMaintBM.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "stores/qvZipArchive.h"

namespace tlFuzz {

namespace {

// Constant-initialised, so it is already null before a TSeedRegistrar in another source file runs
// its constructor, whatever the link order. It holds one writer: a second registration replaces
// the first.
tlFuzz::TSeedWriter gSeedWriter = nullptr;

struct TProcess {
  std::unique_ptr<QTemporaryDir> Home;
  std::unique_ptr<QApplication> App;
};

TProcess& process() {
  // Never destroyed: libFuzzer leaves through exit() from any thread state, and the
  // application object must outlive every static that may still use Qt.
  static auto* p = new TProcess;
  return *p;
}

// TProcess is never destroyed, so the destructor of QTemporaryDir does not run either; this exit
// handler deletes the folder in its place.
void removeHome() {
  if (process().Home) process().Home->remove();
}

}  // namespace

void Init() {
  TProcess& p = process();
  // App is assigned last, so a set App means that everything below has been done and a repeated
  // call returns at once.
  if (p.App) return;
  p.Home = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/tessaloon-fuzz-XXXXXX"));
  if (!p.Home->isValid()) Fail("no temporary folder");
  std::atexit(removeHome);
  const QString runtime = p.Home->path() + QStringLiteral("/runtime");
  QDir().mkpath(runtime);
  QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  QDir().mkpath(ScratchFolder());
  // The environment has to be complete before QApplication is constructed, because Qt picks its
  // platform plugin there.
  qputenv("TESSALOON_HOME", p.Home->path().toUtf8());
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
  // QApplication keeps using argc and argv after its constructor, so both must live as long as the
  // application; hence static.
  static int argc = 1;
  static char name[] = "tessaloon-fuzz";
  static char* argv[] = {name, nullptr};
  p.App = std::make_unique<QApplication>(argc, argv);
}

QString HomeFolder() {
  return process().Home ? process().Home->path() : QString();
}

QString ScratchFolder() {
  return HomeFolder() + QStringLiteral("/scratch");
}

QByteArray FileBytes(const QString& AFile) {
  QFile f(AFile);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray DeflatedCopy(const QString& AArchive) {
  const QString copy = AArchive + QStringLiteral(".deflated");
  {
    auto in = TqvZipArchive::CreateEx(AArchive, true);
    auto out = TqvZipArchive::CreateEx(copy, false);  // deflates by default
    for (const QString& name : in->EntryNames()) out->AddFromBytes(name, in->ExtractToBytes(name));
    out->Save();
  }
  QByteArray bytes = FileBytes(copy);
  QFile::remove(copy);
  return bytes;
}

void RemoveDatabase(const QString& AFile) {
  QFile::remove(AFile);
  TDBMaintBM::RemoveLogFiles(AFile);
  QDir(TDBMaintBM::ExtStgFolderOf(AFile)).removeRecursively();
}

QByteArray TakeDatabase(const QString& AFile) {
  {
    // The inner block ends the life of db before FileBytes reads the file and RemoveDatabase
    // deletes it.
    TSqlDatabase db(AFile, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn);
    db.ExecScript(QStringLiteral("PRAGMA journal_mode=DELETE"));
  }
  QByteArray bytes = FileBytes(AFile);
  RemoveDatabase(AFile);
  return bytes;
}

void Fail(const char* AWhat) {
  std::fprintf(stderr, "fuzz target: %s\n", AWhat);
  std::fflush(stderr);
  std::abort();
}

// ---------------------------------------------------------------------------

std::int64_t TSinkStream::Write(const void*, std::int64_t ACount) {
  if (ACount <= 0) return 0;
  FPosition += ACount;
  // The size grows only when a write passes the old end: after a seek to 10 in an empty stream,
  // writing 5 bytes gives size 15.
  FSize = std::max(FSize, FPosition);
  return ACount;
}

std::int64_t TSinkStream::Seek(std::int64_t AOffset, TSeekOrigin AOrigin) {
  std::int64_t to = AOffset;
  if (AOrigin == TSeekOrigin::soCurrent) to += FPosition;
  if (AOrigin == TSeekOrigin::soEnd) to += FSize;
  if (to < 0) throw EStreamError(QStringLiteral("Seek before the start"));
  FPosition = to;
  return FPosition;
}

void TSinkStream::SetSize(std::int64_t ANewSize) {
  if (ANewSize < 0) throw EStreamError(QStringLiteral("Negative size"));
  FSize = ANewSize;
  FPosition = std::min(FPosition, FSize);
}

std::int64_t TShortReadStream::Read(void* ABuffer, std::int64_t ACount) {
  // The smallest of three limits wins. With 10 bytes of data and FMaxRead 4, reads of 100 return
  // 4, 4, 2 and then 0. After a seek past the end the remainder is negative, which also ends as 0.
  const std::int64_t n = std::min({ACount, FMaxRead, std::int64_t(FData.size()) - FPosition});
  if (n <= 0) return 0;
  std::memcpy(ABuffer, FData.constData() + FPosition, static_cast<std::size_t>(n));
  FPosition += n;
  return n;
}

std::int64_t TShortReadStream::Write(const void*, std::int64_t) {
  throw EStreamError(QStringLiteral("Read-only stream"));
}

std::int64_t TShortReadStream::Seek(std::int64_t AOffset, TSeekOrigin AOrigin) {
  std::int64_t to = AOffset;
  if (AOrigin == TSeekOrigin::soCurrent) to += FPosition;
  if (AOrigin == TSeekOrigin::soEnd) to += FData.size();
  if (to < 0) throw EStreamError(QStringLiteral("Seek before the start"));
  FPosition = to;
  return FPosition;
}

// ---------------------------------------------------------------------------

std::uint8_t TFuzzInput::U8() {
  // The position stops at FSize, so the wider readers built on this one get zeros for their
  // missing high bytes.
  return FPos < FSize ? FData[FPos++] : 0;
}

std::uint16_t TFuzzInput::U16() {
  // The low byte is read in its own statement because C++ does not fix the order of two calls
  // inside one expression. Bytes 34 12 (hex) give 0x1234; U32 and U64 follow the same pattern.
  const std::uint16_t lo = U8();
  return static_cast<std::uint16_t>(lo | (U8() << 8));
}

std::uint32_t TFuzzInput::U32() {
  const std::uint32_t lo = U16();
  return lo | (std::uint32_t(U16()) << 16);
}

std::uint64_t TFuzzInput::U64() {
  const std::uint64_t lo = U32();
  return lo | (std::uint64_t(U32()) << 32);
}

double TFuzzInput::F64() {
  const std::uint64_t bits = U64();
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

QByteArray TFuzzInput::Chunk() {
  const std::size_t want = U16();
  // The length is cut to what remains: for the bytes 05 00 61 62 (hex), want is 5 but only 2 are
  // left, so the result is "ab" and the input is used up.
  const std::size_t n = std::min(want, FSize - std::min(FPos, FSize));
  QByteArray r(reinterpret_cast<const char*>(FData + FPos), static_cast<qsizetype>(n));
  FPos += n;
  return r;
}

QByteArray TFuzzInput::Rest() {
  if (FPos >= FSize) return {};
  QByteArray r(reinterpret_cast<const char*>(FData + FPos), static_cast<qsizetype>(FSize - FPos));
  FPos = FSize;
  return r;
}

TFuzzInputWriter& TFuzzInputWriter::U8(std::uint8_t AValue) {
  FBytes.append(static_cast<char>(AValue));
  return *this;
}

TFuzzInputWriter& TFuzzInputWriter::U16(std::uint16_t AValue) {
  return U8(static_cast<std::uint8_t>(AValue)).U8(static_cast<std::uint8_t>(AValue >> 8));
}

TFuzzInputWriter& TFuzzInputWriter::U32(std::uint32_t AValue) {
  return U16(static_cast<std::uint16_t>(AValue)).U16(static_cast<std::uint16_t>(AValue >> 16));
}

TFuzzInputWriter& TFuzzInputWriter::U64(std::uint64_t AValue) {
  return U32(static_cast<std::uint32_t>(AValue)).U32(static_cast<std::uint32_t>(AValue >> 32));
}

TFuzzInputWriter& TFuzzInputWriter::F64(double AValue) {
  std::uint64_t bits;
  std::memcpy(&bits, &AValue, sizeof bits);
  return U64(bits);
}

TFuzzInputWriter& TFuzzInputWriter::Chunk(const QByteArray& ABytes) {
  // The length field has 16 bits, so longer data is cut to its first 65535 bytes and the prefix
  // still matches what follows.
  const qsizetype n = std::min<qsizetype>(ABytes.size(), 0xFFFF);
  U16(static_cast<std::uint16_t>(n));
  FBytes.append(ABytes.constData(), n);
  return *this;
}

// Writes no length, so this must be the last field: TFuzzInput::Rest takes everything to the end.
TFuzzInputWriter& TFuzzInputWriter::Rest(const QByteArray& ABytes) {
  FBytes.append(ABytes);
  return *this;
}

// ---------------------------------------------------------------------------

void TSeeds::Add(const QString& AName, const QByteArray& ABytes) {
  QFile f(FFolder + QLatin1Char('/') + AName);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(ABytes) != ABytes.size())
    Fail("cannot write a seed");
  ++FCount;
}

TSeedRegistrar::TSeedRegistrar(TSeedWriter AWriter) {
  gSeedWriter = AWriter;
}

int WriteSeeds(const QString& AFolder) {
  Init();
  // Seeds of an earlier build may be stale: the folder holds this build's only.
  QDir dir(AFolder);
  // Deletes everything in AFolder, so it must name a folder kept for seeds alone.
  dir.removeRecursively();
  if (!QDir().mkpath(AFolder)) Fail("cannot create the seed folder");
  TSeeds seeds(AFolder);
  if (gSeedWriter) {
    try {
      gSeedWriter(seeds);
    } catch (const Exception& e) {
      std::fprintf(stderr, "writing the seeds failed: %s\n", qPrintable(e.Message()));
      std::abort();
    }
  }
  return seeds.Count();
}

}  // namespace tlFuzz

// libFuzzer calls this once before the first input. TL_FUZZ_WRITE_SEEDS=<folder> makes
// the target write its seeds there and stop (scripts/fuzz uses it).
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tlFuzz::Init();
  if (const char* folder = std::getenv("TL_FUZZ_WRITE_SEEDS"); folder && *folder) {
    std::printf("%d seeds written\n", tlFuzz::WriteSeeds(QString::fromLocal8Bit(folder)));
    // Stops before libFuzzer starts its run; exit still calls the registered handler, so the
    // temporary home folder is removed here too.
    std::exit(0);
  }
  return 0;
}
