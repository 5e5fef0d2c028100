// What every fuzz target shares: the process set-up (an offscreen Qt application and a
// program folder of its own), the rule that the program's own exceptions are clean
// refusals, a few helper streams, a reader of structured input, and the registry of
// seed inputs that each target writes with the program's own writers.
//
// A target is fuzz/fuzz_<name>.cpp. It defines LLVMFuzzerTestOneInput and, optionally,
// its seeds:
//
//   TL_FUZZ_SEEDS(ASeeds) { ASeeds.Add("short-text", bytes); }
//
// The same file links either with libFuzzer (scripts/fuzz) or with the replay driver
// (the test build), which feeds it every file of its seed and regression folders.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "base/qvExc.h"
#include "stores/qvStreams.h"

namespace tlFuzz {

/// Once per process (the replay driver and libFuzzer's initialise hook call it): the
/// application object, offscreen, and a fresh program folder removed at exit.
void Init();
/// The program folder of this process (a temporary folder).
QString HomeFolder();
/// A scratch folder of this process for files a target needs (inside HomeFolder).
QString ScratchFolder();
/// The bytes of AFile; empty when it cannot be read.
QByteArray FileBytes(const QString& AFile);
/// The zip archive AArchive with every entry deflated, as another program may write it.
QByteArray DeflatedCopy(const QString& AArchive);
/// Removes the database AFile with its SQLite side files and its external-storage folder.
void RemoveDatabase(const QString& AFile);
/// The database AFile as one file (journal mode DELETE puts it all there): its bytes;
/// the database is removed.
QByteArray TakeDatabase(const QString& AFile);

/// Runs AWork; the program's own exceptions are clean refusals. Anything else escapes
/// and ends the process: a finding.
template <class F>
bool Refusable(F&& AWork) {
  try {
    std::forward<F>(AWork)();
    return true;
  } catch (const Exception&) {
    return false;
  }
}

/// A property the code must keep was broken: prints AWhat and aborts (a finding).
[[noreturn]] void Fail(const char* AWhat);
inline void Check(bool ACondition, const char* AWhat) {
  if (!ACondition) Fail(AWhat);
}

/// The input as bytes (a copy: readers may keep what they are given).
inline QByteArray Bytes(const std::uint8_t* AData, std::size_t ASize) {
  return QByteArray(reinterpret_cast<const char*>(AData), static_cast<qsizetype>(ASize));
}
/// The input as text: UTF-8, so the fuzzer reaches every code unit through it.
inline QString Text(const std::uint8_t* AData, std::size_t ASize) {
  return QString::fromUtf8(reinterpret_cast<const char*>(AData), static_cast<qsizetype>(ASize));
}

/// Counts what is written and keeps none of it: decoders write here, so the fuzzer
/// measures their allocations, not ours.
class TSinkStream : public TStream {
 public:
  std::int64_t Read(void*, std::int64_t) override { return 0; }
  std::int64_t Write(const void*, std::int64_t ACount) override;
  std::int64_t Seek(std::int64_t AOffset, TSeekOrigin AOrigin) override;
  std::int64_t GetSize() override { return FSize; }
  void SetSize(std::int64_t ANewSize) override;

 private:
  std::int64_t FPosition = 0;
  std::int64_t FSize = 0;
};

/// Reads a memory image at most AMaxRead bytes at a time, as a pipe or a network
/// stream may.
class TShortReadStream : public TStream {
 public:
  TShortReadStream(const QByteArray& AData, std::int64_t AMaxRead) : FData(AData), FMaxRead(AMaxRead) {}
  std::int64_t Read(void* ABuffer, std::int64_t ACount) override;
  std::int64_t Write(const void*, std::int64_t) override;
  std::int64_t Seek(std::int64_t AOffset, TSeekOrigin AOrigin) override;
  std::int64_t GetSize() override { return FData.size(); }

 private:
  QByteArray FData;
  std::int64_t FMaxRead;
  std::int64_t FPosition = 0;
};

/// Takes typed fields off the front of the input; past its end every field is zero or
/// empty, so every input is a valid sequence of fields.
class TFuzzInput {
 public:
  TFuzzInput(const std::uint8_t* AData, std::size_t ASize) : FData(AData), FSize(ASize) {}
  bool Empty() const { return FPos >= FSize; }
  std::uint8_t U8();
  std::uint16_t U16();
  std::uint32_t U32();
  std::uint64_t U64();
  double F64();
  /// A 16-bit length, then that many bytes (fewer at the end of the input).
  QByteArray Chunk();
  /// Chunk() read as UTF-8.
  QString Str() { return QString::fromUtf8(Chunk()); }
  /// Everything left.
  QByteArray Rest();

 private:
  const std::uint8_t* FData;
  std::size_t FSize;
  std::size_t FPos = 0;
};

/// Writes inputs of the form TFuzzInput reads (for seeds).
class TFuzzInputWriter {
 public:
  TFuzzInputWriter& U8(std::uint8_t AValue);
  TFuzzInputWriter& U16(std::uint16_t AValue);
  TFuzzInputWriter& U32(std::uint32_t AValue);
  TFuzzInputWriter& U64(std::uint64_t AValue);
  TFuzzInputWriter& F64(double AValue);
  TFuzzInputWriter& Chunk(const QByteArray& ABytes);
  TFuzzInputWriter& Str(const QString& AText) { return Chunk(AText.toUtf8()); }
  TFuzzInputWriter& Rest(const QByteArray& ABytes);
  const QByteArray& Bytes() const { return FBytes; }

 private:
  QByteArray FBytes;
};

/// Where a target's seeds go.
class TSeeds {
 public:
  explicit TSeeds(QString AFolder) : FFolder(std::move(AFolder)) {}
  /// Writes ABytes as the seed file AName.
  void Add(const QString& AName, const QByteArray& ABytes);
  int Count() const { return FCount; }

 private:
  QString FFolder;
  int FCount = 0;
};

using TSeedWriter = void (*)(TSeeds&);
/// Registers the target's seed writer (through TL_FUZZ_SEEDS).
struct TSeedRegistrar {
  explicit TSeedRegistrar(TSeedWriter AWriter);
};
/// Writes the target's seeds into AFolder (created); returns how many.
int WriteSeeds(const QString& AFolder);

}  // namespace tlFuzz

#define TL_FUZZ_SEEDS(ASeeds)                                              \
  static void tlFuzzWriteSeeds(tlFuzz::TSeeds& ASeeds);                    \
  static const tlFuzz::TSeedRegistrar tlFuzzSeedRegistrar{tlFuzzWriteSeeds}; \
  static void tlFuzzWriteSeeds(tlFuzz::TSeeds& ASeeds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize);
