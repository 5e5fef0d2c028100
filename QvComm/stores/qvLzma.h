// The program's LZMA stream form, on liblzma's raw LZMA1 coder:
//
//   offset 0, 5 bytes  coder properties (lc/lp/pb byte, dictionary size LE32)
//   offset 5, 4 bytes  uncompressed size, signed 32-bit LE; -1 = not recorded
//   offset 9           raw LZMA1 data; an end marker only when the size is -1
//
// Sizes of 2 GiB or more cannot be recorded: asking for one raises before anything
// is written. Decoders take the size from the header (or from the caller when the
// header holds -1), reject any other negative size, and never allocate from it: the
// dictionary is capped by a known size, and one still above 64 MiB (the strongest
// level's) is refused with the code SZ_ERROR_MEM before anything is allocated.
//
// The compression stream encodes on the writing thread: liblzma takes the caller's
// bytes directly, so there is no copy and no queue (a separate encoder thread only
// moved the copying elsewhere and let memory grow with the queue).
// Everything here runs on the caller's thread; no object is thread-safe.
#pragma once

#include "stores/qvStreams.h"

#include <cstdint>
#include <memory>

/// A failure of the LZMA coder, with the coder's result code and its text
/// ("LZMA Data Error." and so on).
class EAbLZMAException : public Exception {
 public:
  explicit EAbLZMAException(int ACode);
  EAbLZMAException(const QString& AMessage, int ACode) : Exception(AMessage), ErrorCode(ACode) {}
  QString ClassName() const override { return QStringLiteral("EAbLZMAException"); }
  int ErrorCode;
};

namespace qvLzma {

/// The coder's result codes (those of the original SDK, which the texts follow).
enum : int {
  SZ_OK = 0,
  SZ_ERROR_DATA = 1,
  SZ_ERROR_MEM = 2,
  SZ_ERROR_CRC = 3,
  SZ_ERROR_UNSUPPORTED = 4,
  SZ_ERROR_PARAM = 5,
  SZ_ERROR_INPUT_EOF = 6,
  SZ_ERROR_OUTPUT_EOF = 7,
  SZ_ERROR_READ = 8,
  SZ_ERROR_WRITE = 9,
  SZ_ERROR_PROGRESS = 10,
  SZ_ERROR_FAIL = 11,
  SZ_ERROR_THREAD = 12,
  SZ_ERROR_ARCHIVE = 16,
  SZ_ERROR_NO_ARCHIVE = 17,
};

constexpr int kHeaderSize = 9;
constexpr int kDefaultLevel = 5;

/// The text of a result code ("Unknown LZMA error (%d)" for codes outside the table).
QString ErrorText(int ACode);

/// Compresses ASource from its position to its end into ATarget in the stream form.
/// AExpectedSize is the byte count that will be read (recorded in the header) or -1
/// (not recorded; an end marker closes the data). A count that does not match what
/// the source holds, or one of 2 GiB or more, raises before anything is written.
/// Level 5, the level's dictionary size.
void LzmaEncodeStream(TStream& ASource, TStream& ATarget, std::int64_t AExpectedSize);
/// Reads the header from ASource and decodes into ATarget at its position. With a
/// recorded size, exactly that many bytes; with -1, until the end marker. Truncated or
/// damaged data raises EAbLZMAException. ASource is left just after the coded data.
/// Returns the bytes written to ATarget.
std::int64_t LzmaDecodeStream(TStream& ASource, TStream& ATarget);

}  // namespace qvLzma

/// A write-only stream that compresses into an output stream in the LZMA stream form.
/// ATotalWillWrite: the exact byte count that will be written (recorded at once), 0
/// (the real count is recorded by Finish) or -1 (not recorded; the data gets an end
/// marker). Call Finish and let it raise: the destructor finishes too, but only logs.
class TAbLZMACompressionStream : public TStream {
 public:
  /// Writes the header at the output's position. ADictionarySize 0 = the level's; above
  /// 64 MiB (what readers accept) raises.
  TAbLZMACompressionStream(TStream* AOutputStream, int ACompressionLevel, std::uint32_t ADictionarySize,
                           bool AOwnsStream, std::int64_t ATotalWillWrite);
  /// Level 5, the level's dictionary size.
  TAbLZMACompressionStream(TStream* AOutputStream, bool AOwnsStream, std::int64_t ATotalWillWrite)
      : TAbLZMACompressionStream(AOutputStream, qvLzma::kDefaultLevel, 0, AOwnsStream, ATotalWillWrite) {}
  ~TAbLZMACompressionStream() override;

  /// Compresses the bytes; returns ACount (0 for 0 or less). Raises after
  /// NoMoreDataToCompress, beyond the announced size, past 2 GiB for a recorded size,
  /// and on coder or output failures.
  std::int64_t Write(const void* ABuffer, std::int64_t ACount) override;
  /// Not readable: raises EStreamError.
  std::int64_t Read(void* ABuffer, std::int64_t ACount) override;
  /// Only "where am I": (0, current) or (bytes written, beginning) answer the count
  /// written; anything else raises "The compression stream does not support seeking
  /// away from the current position.".
  std::int64_t Seek(std::int64_t AOffset, TSeekOrigin AOrigin) override;

  /// Ends the input: flushes the coder's last bytes; later writes raise. Answers the
  /// coder's result code (0 = success) and does not raise. Idempotent.
  int WaitForCompressionToFinish();
  void NoMoreDataToCompress() { WaitForCompressionToFinish(); }
  /// Ends the input, records the size (announced 0) and checks the result: coder or
  /// output failures raise EAbLZMAException; a count that differs from a positive
  /// announced size raises EqvException. Idempotent after success.
  void Finish();
  /// Always false: the coder works on the writing thread.
  bool IsBusy() const { return false; }
  std::int64_t TotalBytesWritten() const { return FTotalBytesWritten; }

 private:
  struct TCoder;
  void Pump(int AAction);
  std::unique_ptr<TCoder> FCoder;
  TStream* FOutputStream;
  bool FOwnsStream;
  std::int64_t FOutputStreamHeaderSizeFieldPosition = 0;
  std::int64_t FTotalBytesWritten = 0;
  std::int64_t FTotalWillWrite;
  int FCompressionErrorCode = 0;
  bool FInputEnded = false;
  bool FFinished = false;
};

/// A read-only stream that decodes the LZMA stream form from a source stream.
/// AUncompressedSize is used only when the header holds -1 and must then be 1 or more.
/// When destroyed it moves the source back to just after the coded bytes it used.
class TAbLZMADecompressionStream : public TStream {
 public:
  TAbLZMADecompressionStream(TStream* ASourceStream, bool AOwnsStream, std::int64_t AUncompressedSize = 0);
  ~TAbLZMADecompressionStream() override;

  /// Up to ACount decoded bytes; 0 at the end. Damaged data raises EAbLZMAException.
  std::int64_t Read(void* ABuffer, std::int64_t ACount) override;
  /// Not writable: raises EStreamError.
  std::int64_t Write(const void* ABuffer, std::int64_t ACount) override;
  /// Only (0, current) or (bytes delivered, beginning); else raises "Decompression
  /// streams do not support seeking away from the current position.".
  std::int64_t Seek(std::int64_t AOffset, TSeekOrigin AOrigin) override;
  /// The uncompressed size.
  std::int64_t GetSize() override { return FUncompressedSize; }

 private:
  struct TCoder;
  std::int64_t InternalDecompressToBuffer(std::uint8_t* ABuffer, std::int64_t ACount);
  std::unique_ptr<TCoder> FCoder;
  TStream* FSourceStream;
  bool FOwnsStream;
  std::vector<std::uint8_t> FCompressedDataBuffer;
  std::vector<std::uint8_t> FUncompressedDataBuffer;
  std::int64_t FReadBufferSize = 0;
  std::int64_t FReadBufferAvailableBytes = 0;
  std::int64_t FUncompressedSize = 0;
  std::int64_t FBytesDecompressed = 0;
  bool FStreamEnded = false;
};
