/*
 * Packs and unpacks byte streams as raw LZMA1 data behind a 9-byte header, either in one call or
 * through stream classes. Encoding runs from the header through Write and Pump to Finish, which
 * ends the coded data and, for an announced size of 0, goes back to fill in the size field.
 * Decoding reads the header, sets up the coder in initDecoder and then alternates source reads
 * with lzma_code until the coder reports the end. liblzma results leave here as SZ_ codes in
 * EAbLZMAException. The one-shot encoder drives the compression stream, while the one-shot decoder
 * has its own loop.
 */
#include "stores/qvLzma.h"

#include "base/qvLogger.h"
#include "base/qvMls.h"
#include "base/qvSysUtils.h"

#include <lzma.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// The header keeps the size in a signed 32-bit field, so 2147483647 is the largest count it holds.
// One byte more would be read back as a negative number, and those are either the -1 mark or
// rejected.
constexpr std::int64_t kMaxRecordedSize = std::numeric_limits<std::int32_t>::max();
// The largest dictionary a decoder sets up: that of the strongest level (9), the most
// any stream of ours uses. The header is the input's to choose, so a larger one is
// refused before anything is allocated.
constexpr std::uint64_t kMaxDictSize = 64u << 20;
constexpr std::size_t kEncOutBufSize = 64 * 1024;
constexpr std::size_t kDecInBufSize = 16 * 1024;
constexpr std::size_t kDecOutBufSize = 32 * 1024;
constexpr std::size_t kOneShotBufSize = 64 * 1024;
const char kSizeMismatch[] = "The size written differs from the size planned";

// Both liblzma success values become SZ_OK, so callers that need to see the end of the data must
// test for LZMA_STREAM_END before converting. Results without a case of their own become
// SZ_ERROR_FAIL.
int sdkCode(lzma_ret ARet) {
  switch (ARet) {
    case LZMA_OK:
    case LZMA_STREAM_END:
      return qvLzma::SZ_OK;
    case LZMA_MEM_ERROR:
    case LZMA_MEMLIMIT_ERROR:
      return qvLzma::SZ_ERROR_MEM;
    case LZMA_OPTIONS_ERROR:
      return qvLzma::SZ_ERROR_UNSUPPORTED;
    case LZMA_DATA_ERROR:
    case LZMA_FORMAT_ERROR:
      return qvLzma::SZ_ERROR_DATA;
    case LZMA_BUF_ERROR:
      return qvLzma::SZ_ERROR_INPUT_EOF;
    case LZMA_PROG_ERROR:
      return qvLzma::SZ_ERROR_PARAM;
    default:
      return qvLzma::SZ_ERROR_FAIL;
  }
}

// Writes the lowest byte first whatever the byte order of the machine: 0x04000000 (64 MiB) gives
// 00 00 00 04.
void putLE32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Each byte is widened to 32 unsigned bits before its shift; otherwise it would be promoted to int
// and a top byte of 0x80 or more would be shifted into the sign bit.
std::uint32_t getLE32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

[[noreturn]] void raiseSizeLimit(std::int64_t ASize) {
  throw EAbLZMAException(
      Format(QStringLiteral("The LZMA stream form cannot record a size of %d bytes (2 GiB or more)"), {ASize}),
      qvLzma::SZ_ERROR_PARAM);
}

/// Owns one liblzma coder.
struct TLzmaCoder {
  TLzmaCoder() = default;
  // A copied lzma_stream would share the coder's internal state, and two destructors would then
  // free it twice.
  TLzmaCoder(const TLzmaCoder&) = delete;
  TLzmaCoder& operator=(const TLzmaCoder&) = delete;
  ~TLzmaCoder() { lzma_end(&strm); }
  lzma_stream strm = LZMA_STREAM_INIT;
};

/// Sets up a raw LZMA1 decoder for the 5 property bytes. AUncompressedSize is the
/// known size or UINT64_MAX (then the data must end with the end marker). The
/// dictionary never exceeds what a known size can use nor kMaxDictSize, so a damaged
/// or hostile header cannot make us allocate gigabytes.
void initDecoder(lzma_stream& AStrm, const std::uint8_t* AProps, std::uint64_t AUncompressedSize) {
  // The first property byte packs three numbers as (pb * 5 + lp) * 9 + lc, so 224 is the largest
  // valid value. For example 93 gives lc = 93 % 9 = 3, then 93 / 9 = 10, lp = 10 % 5 = 0 and pb =
  // 10 / 5 = 2.
  unsigned d = AProps[0];
  if (d >= 9 * 5 * 5) throw EAbLZMAException(qvLzma::SZ_ERROR_UNSUPPORTED);
  lzma_options_lzma opt{};
  // The preset only gives the remaining option fields valid values; those that the header
  // describes are overwritten below. A nonzero return means failure.
  if (lzma_lzma_preset(&opt, qvLzma::kDefaultLevel)) throw EAbLZMAException(qvLzma::SZ_ERROR_PARAM);
  opt.lc = d % 9;
  d /= 9;
  opt.lp = d % 5;
  opt.pb = d / 5;
  // Data of a known size cannot refer back further than its own length. A header asking for 8 MiB
  // with a size of 1000 therefore gets max(1000, 4096) = 4096 bytes. With an unknown size the
  // header's value stands and only the upper limit applies.
  std::uint64_t dict = getLE32(AProps + 1);
  if (AUncompressedSize != UINT64_MAX)
    dict = std::min<std::uint64_t>(dict, std::max<std::uint64_t>(AUncompressedSize, LZMA_DICT_SIZE_MIN));
  if (dict > kMaxDictSize)
    throw EAbLZMAException(
        Format(QStringLiteral("The LZMA data asks for a dictionary of %d bytes; at most %d are accepted"),
               {static_cast<std::int64_t>(dict), static_cast<std::int64_t>(kMaxDictSize)}),
        qvLzma::SZ_ERROR_MEM);
  // The lower bound is applied once more because the header itself may hold less than liblzma's
  // minimum, even 0.
  opt.dict_size = static_cast<std::uint32_t>(std::max<std::uint64_t>(dict, LZMA_DICT_SIZE_MIN));
  opt.preset_dict = nullptr;
  opt.preset_dict_size = 0;
  // Known size: accept data with or without the end marker after exactly that size.
  opt.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  // UINT64_MAX is liblzma's own value for an unknown size, so it can be passed through without a
  // special case.
  lzma_set_ext_size(opt, AUncompressedSize);
  const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  const lzma_ret r = lzma_raw_decoder(&AStrm, filters);
  if (r != LZMA_OK) throw EAbLZMAException(sdkCode(r));
}

/// Reads the 9-byte header; a short source is the coder's input EOF error.
void readHeader(TStream& ASource, std::uint8_t* AHeader) {
  // Read may deliver fewer bytes than asked for, so the header is collected piece by piece until 9
  // bytes are there.
  std::int64_t got = 0;
  while (got < qvLzma::kHeaderSize) {
    const std::int64_t n = ASource.Read(AHeader + got, qvLzma::kHeaderSize - got);
    if (n <= 0) throw EAbLZMAException(qvLzma::SZ_ERROR_INPUT_EOF);
    got += n;
  }
}

}  // namespace

EAbLZMAException::EAbLZMAException(int ACode) : Exception(qvLzma::ErrorText(ACode)), ErrorCode(ACode) {}

namespace qvLzma {

QString ErrorText(int ACode) {
  switch (ACode) {
    case SZ_ERROR_DATA:
      return qvMls::UIText(STR_LzmaDataError);
    case SZ_ERROR_MEM:
      return qvMls::UIText(STR_LzmaMemoryError);
    case SZ_ERROR_CRC:
      return qvMls::UIText(STR_LzmaCrcError);
    case SZ_ERROR_UNSUPPORTED:
      return qvMls::UIText(STR_LzmaUnsupportedError);
    case SZ_ERROR_PARAM:
      return qvMls::UIText(STR_LzmaParameterError);
    case SZ_ERROR_INPUT_EOF:
      return qvMls::UIText(STR_LzmaInputEofError);
    case SZ_ERROR_OUTPUT_EOF:
      return qvMls::UIText(STR_LzmaOutputEofError);
    case SZ_ERROR_READ:
      return qvMls::UIText(STR_LzmaReadError);
    case SZ_ERROR_WRITE:
      return qvMls::UIText(STR_LzmaWriteError);
    case SZ_ERROR_PROGRESS:
      return qvMls::UIText(STR_LzmaProgressError);
    case SZ_ERROR_FAIL:
      return qvMls::UIText(STR_LzmaFailError);
    case SZ_ERROR_THREAD:
      return qvMls::UIText(STR_LzmaThreadError);
    case SZ_ERROR_ARCHIVE:
      return qvMls::UIText(STR_LzmaArchiveError);
    case SZ_ERROR_NO_ARCHIVE:
      return qvMls::UIText(STR_LzmaNoArchiveError);
    default:
      return Format(qvMls::UIText(STR_LzmaUnknownError), {ACode});
  }
}

void LzmaEncodeStream(TStream& ASource, TStream& ATarget, std::int64_t AExpectedSize) {
  // Checked before the target is touched, so a refused size leaves no header behind.
  if (AExpectedSize < -1 || AExpectedSize > kMaxRecordedSize) raiseSizeLimit(AExpectedSize);
  if (AExpectedSize >= 0) {
    // Size is asked for only when a count was announced, so with -1 the source needs nothing but
    // Read.
    const std::int64_t available = ASource.Size() - ASource.Position();
    if (available != AExpectedSize)
      throw EAbLZMAException(Format(QStringLiteral("LZMA source holds %d bytes, %d were announced"),
                                    {available, AExpectedSize}),
                             SZ_ERROR_PARAM);
  }
  // An announced size of 0 means "record the real count in Finish" to the compression stream. An
  // empty source then gets its 0 written a second time, and the target has to be seekable for it.
  TAbLZMACompressionStream enc(&ATarget, kDefaultLevel, 0, false, AExpectedSize);
  std::vector<std::uint8_t> buf(kOneShotBufSize);
  for (;;) {
    const std::int64_t n = ASource.Read(buf.data(), static_cast<std::int64_t>(buf.size()));
    if (n <= 0) break;
    enc.Write(buf.data(), n);
  }
  // Called explicitly so that a failure reaches the caller; the destructor would only log it.
  enc.Finish();
}

std::int64_t LzmaDecodeStream(TStream& ASource, TStream& ATarget) {
  std::uint8_t header[kHeaderSize];
  readHeader(ASource, header);
  // The cast to a signed type turns FF FF FF FF into -1, the mark for a size that was not
  // recorded.
  const auto size = static_cast<std::int32_t>(getLE32(header + 5));
  if (size < -1) throw EAbLZMAException(SZ_ERROR_DATA);
  const bool known = size >= 0;
  // Declared before the decoder is set up, so its destructor frees the coder on each of the error
  // exits below.
  TLzmaCoder coder;
  lzma_stream& s = coder.strm;
  initDecoder(s, header, known ? static_cast<std::uint64_t>(size) : UINT64_MAX);

  std::vector<std::uint8_t> in(kOneShotBufSize), out(kOneShotBufSize);
  std::int64_t total = 0;
  bool inputEnded = false;
  for (;;) {
    // New input is read only when the last block is used up, because next_in still points into it.
    // Once the source has ended it is not read again, but the coder may still have output to give.
    if (s.avail_in == 0 && !inputEnded) {
      const std::int64_t n = ASource.Read(in.data(), static_cast<std::int64_t>(in.size()));
      inputEnded = n <= 0;
      s.next_in = in.data();
      s.avail_in = n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    // liblzma answers LZMA_OK to the first call that makes no progress and LZMA_BUF_ERROR only to
    // the next one. Comparing the input count before and after finds the standstill at once.
    const std::size_t inBefore = s.avail_in;
    s.next_out = out.data();
    s.avail_out = out.size();
    const lzma_ret r = lzma_code(&s, LZMA_RUN);
    const std::size_t got = out.size() - s.avail_out;
    // Written before the result is examined, because the call that returns LZMA_STREAM_END can
    // also deliver the last bytes. On an error the target keeps what was decoded so far.
    if (got) ATarget.WriteBuffer(out.data(), static_cast<std::int64_t>(got));
    total += static_cast<std::int64_t>(got);
    if (r == LZMA_STREAM_END) break;
    if (r != LZMA_OK) throw EAbLZMAException(sdkCode(r));
    // No progress with the source exhausted: the data ended before its size or marker.
    if (got == 0 && inBefore == s.avail_in && inputEnded) throw EAbLZMAException(SZ_ERROR_DATA);
  }
  if (known && total != size) throw EAbLZMAException(SZ_ERROR_DATA);
  // Leave the source just after the coded data.
  if (s.avail_in) ASource.Seek(-static_cast<std::int64_t>(s.avail_in), TSeekOrigin::soCurrent);
  return total;
}

}  // namespace qvLzma

// ---------------------------------------------------------------------------
// TAbLZMACompressionStream

struct TAbLZMACompressionStream::TCoder : TLzmaCoder {
  std::vector<std::uint8_t> out = std::vector<std::uint8_t>(kEncOutBufSize);
};

TAbLZMACompressionStream::TAbLZMACompressionStream(TStream* AOutputStream, int ACompressionLevel,
                                                   std::uint32_t ADictionarySize, bool AOwnsStream,
                                                   std::int64_t ATotalWillWrite)
    : FOutputStream(AOutputStream), FOwnsStream(AOwnsStream), FTotalWillWrite(ATotalWillWrite) {
  // Ownership is taken first, so the output is freed even when creation fails.
  struct TOwnGuard {
    TAbLZMACompressionStream* self;
    ~TOwnGuard() {
      // The destructor of the class does not run when its constructor throws, so this guard frees
      // an owned output on those paths. It is disarmed by clearing self once the header is
      // written.
      if (self && self->FOwnsStream) delete self->FOutputStream;
    }
  } own{this};
  if (!AOutputStream) throw EAbLZMAException(qvLzma::SZ_ERROR_PARAM);
  if (ATotalWillWrite < -1 || ATotalWillWrite > kMaxRecordedSize) raiseSizeLimit(ATotalWillWrite);
  lzma_options_lzma opt{};
  if (ACompressionLevel < 0 || ACompressionLevel > 9 ||
      lzma_lzma_preset(&opt, static_cast<std::uint32_t>(ACompressionLevel)))
    throw EAbLZMAException(qvLzma::SZ_ERROR_PARAM);
  // Never write what our own readers would refuse.
  if (ADictionarySize > kMaxDictSize) throw EAbLZMAException(qvLzma::SZ_ERROR_PARAM);
  if (ADictionarySize) opt.dict_size = std::max<std::uint32_t>(ADictionarySize, LZMA_DICT_SIZE_MIN);
  // An unknown size gets the end marker, so that decoding "until the data ends" is exact.
  opt.ext_flags = ATotalWillWrite == -1 ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
  // The encoder is not told the size; Write and Finish compare the count with the announced one
  // instead.
  lzma_set_ext_size(opt, UINT64_MAX);
  FCoder = std::make_unique<TCoder>();
  const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  const lzma_ret r = lzma_raw_encoder(&FCoder->strm, filters);
  if (r == LZMA_MEM_ERROR)
    throw EAbLZMAException(qvMls::UIText(STR_LzmaNoEncoderMemory), qvLzma::SZ_ERROR_MEM);
  if (r != LZMA_OK) throw EAbLZMAException(sdkCode(r));

  std::uint8_t header[qvLzma::kHeaderSize];
  // The inverse of the split in initDecoder: lc = 3, lp = 0 and pb = 2 give (2 * 5 + 0) * 9 + 3 =
  // 93.
  header[0] = static_cast<std::uint8_t>((opt.pb * 5 + opt.lp) * 9 + opt.lc);
  putLE32(header + 1, opt.dict_size);
  // With an announced 0 this is a placeholder that Finish overwrites; -1 is stored as FF FF FF FF.
  putLE32(header + 5, static_cast<std::uint32_t>(static_cast<std::int32_t>(ATotalWillWrite)));
  // Taken before the header is written: the size field follows the 5 property bytes. The header
  // need not stand at the start of the output, so the absolute position is kept.
  FOutputStreamHeaderSizeFieldPosition = AOutputStream->Position() + 5;
  AOutputStream->WriteBuffer(header, qvLzma::kHeaderSize);
  own.self = nullptr;
}

TAbLZMACompressionStream::~TAbLZMACompressionStream() {
  if (!FFinished) {
    try {
      Finish();
    } catch (...) {
      logger().Exc(std::current_exception(), QStringLiteral("TAbLZMACompressionStream was not finished"), {});
    }
  }
  // The output is deleted last, because Finish above may still write the coder's remaining bytes
  // to it.
  FCoder.reset();
  if (FOwnsStream) delete FOutputStream;
}

// Runs the coder with the input already set in strm and passes each filled block to the output.
// With LZMA_RUN it ends when the input is used up, with LZMA_FINISH only at LZMA_STREAM_END. A
// coder error is stored before it is thrown; an output error passes through unchanged.
void TAbLZMACompressionStream::Pump(int AAction) {
  lzma_stream& s = FCoder->strm;
  const auto action = static_cast<lzma_action>(AAction);
  for (;;) {
    s.next_out = FCoder->out.data();
    s.avail_out = FCoder->out.size();
    const lzma_ret r = lzma_code(&s, action);
    const std::size_t produced = FCoder->out.size() - s.avail_out;
    if (produced) FOutputStream->WriteBuffer(FCoder->out.data(), static_cast<std::int64_t>(produced));
    if (r == LZMA_STREAM_END) return;
    if (r != LZMA_OK) {
      FCompressionErrorCode = sdkCode(r);
      throw EAbLZMAException(FCompressionErrorCode);
    }
    // A full output block may mean that more is waiting inside the coder, so the loop goes round
    // again even without input. Room left in the block shows that it has nothing more to give for
    // now.
    if (action == LZMA_RUN && s.avail_in == 0 && s.avail_out != 0) return;
  }
}

std::int64_t TAbLZMACompressionStream::Write(const void* ABuffer, std::int64_t ACount) {
  if (ACount <= 0) return 0;
  if (FInputEnded)
    throw EStreamError(QStringLiteral("Write may not be called after NoMoreDataToCompress."));
  // An earlier failure is final: the coded data has a hole, so each later write reports the same
  // code.
  if (FCompressionErrorCode) throw EAbLZMAException(FCompressionErrorCode);
  if (FTotalWillWrite > 0 && FTotalBytesWritten + ACount > FTotalWillWrite)
    throw EqvException(QString::fromUtf8(kSizeMismatch));
  if (FTotalWillWrite == 0 && FTotalBytesWritten + ACount > kMaxRecordedSize)
    raiseSizeLimit(FTotalBytesWritten + ACount);
  lzma_stream& s = FCoder->strm;
  // The coder reads straight from the caller's buffer. Pump returns normally only when avail_in is
  // 0, so no pointer into that buffer is needed after this call.
  s.next_in = static_cast<const std::uint8_t*>(ABuffer);
  s.avail_in = static_cast<std::size_t>(ACount);
  try {
    Pump(LZMA_RUN);
  } catch (...) {
    // Output failures poison the stream too: the coded data is incomplete.
    if (!FCompressionErrorCode) FCompressionErrorCode = qvLzma::SZ_ERROR_WRITE;
    throw;
  }
  // Counted only after Pump succeeded, since Finish compares or records this number.
  FTotalBytesWritten += ACount;
  return ACount;
}

std::int64_t TAbLZMACompressionStream::Read(void*, std::int64_t) {
  throw EStreamError(QStringLiteral("The compression stream cannot be read"));
}

std::int64_t TAbLZMACompressionStream::Seek(std::int64_t AOffset, TSeekOrigin AOrigin) {
  // A query for the current position has to work, because callers learn it through Seek. The
  // answer counts uncompressed bytes, not those in the output.
  if ((AOrigin == TSeekOrigin::soBeginning && AOffset == FTotalBytesWritten) ||
      (AOrigin != TSeekOrigin::soBeginning && AOffset == 0))
    return FTotalBytesWritten;
  throw EStreamError(QStringLiteral("The compression stream does not support seeking away from the current position."));
}

int TAbLZMACompressionStream::WaitForCompressionToFinish() {
  if (FInputEnded) return FCompressionErrorCode;
  // Set before the flush, so a second call returns the stored code instead of flushing again, even
  // after a failure.
  FInputEnded = true;
  if (!FCompressionErrorCode) {
    FCoder->strm.next_in = nullptr;
    FCoder->strm.avail_in = 0;
    try {
      Pump(LZMA_FINISH);
    } catch (...) {
      logger().Exc(std::current_exception(), QStringLiteral("LZMA compression could not be completed"), {},
                   TqvLogLevel::llWarning);
      if (!FCompressionErrorCode) FCompressionErrorCode = qvLzma::SZ_ERROR_WRITE;
    }
  }
  // The coder's memory is released as soon as the input ends. Write tests FInputEnded before it
  // touches FCoder, so the null pointer is not reached.
  FCoder.reset();
  return FCompressionErrorCode;
}

void TAbLZMACompressionStream::Finish() {
  if (FFinished) return;
  const int code = WaitForCompressionToFinish();
  // Reported once: the destructor does not repeat a failed finish.
  FFinished = true;
  if (code) throw EAbLZMAException(code);
  // Goes back to the size field, overwrites its 4 bytes and returns to the end, so that the caller
  // can append after the coded data. This needs an output that can seek.
  if (FTotalWillWrite == 0) {
    std::uint8_t field[4];
    putLE32(field, static_cast<std::uint32_t>(FTotalBytesWritten));
    const std::int64_t end = FOutputStream->Position();
    FOutputStream->SetPosition(FOutputStreamHeaderSizeFieldPosition);
    FOutputStream->WriteBuffer(field, 4);
    FOutputStream->SetPosition(end);
  } else if (FTotalWillWrite > 0 && FTotalWillWrite != FTotalBytesWritten) {
    throw EqvException(QString::fromUtf8(kSizeMismatch));
  }
}

// ---------------------------------------------------------------------------
// TAbLZMADecompressionStream

struct TAbLZMADecompressionStream::TCoder : TLzmaCoder {};

TAbLZMADecompressionStream::TAbLZMADecompressionStream(TStream* ASourceStream, bool AOwnsStream,
                                                       std::int64_t AUncompressedSize)
    : FSourceStream(ASourceStream), FOwnsStream(AOwnsStream) {
  struct TOwnGuard {
    TAbLZMADecompressionStream* self;
    // As in the compression stream, an owned source is freed if the constructor throws, because
    // the destructor will not run.
    ~TOwnGuard() {
      if (self && self->FOwnsStream) delete self->FSourceStream;
    }
  } own{this};
  if (!ASourceStream) throw EAbLZMAException(qvLzma::SZ_ERROR_PARAM);
  std::uint8_t header[qvLzma::kHeaderSize];
  readHeader(*ASourceStream, header);
  std::int64_t size = static_cast<std::int32_t>(getLE32(header + 5));
  if (size == -1) {
    // Read stops at a known size, so without one in the header the caller's value is required. A
    // size in the header takes precedence and the parameter is then ignored.
    if (AUncompressedSize < 1)
      throw EAssertionFailed(QString::fromUtf8("The compressed stream does not hold its uncompressed size: pass it as a parameter"));
    size = AUncompressedSize;
  } else if (size < -1) {
    throw EAbLZMAException(qvLzma::SZ_ERROR_DATA);
  }
  FUncompressedSize = size;
  FCoder = std::make_unique<TCoder>();
  initDecoder(FCoder->strm, header, static_cast<std::uint64_t>(size));
  FCompressedDataBuffer.resize(kDecInBufSize);
  FUncompressedDataBuffer.resize(kDecOutBufSize);
  own.self = nullptr;
}

TAbLZMADecompressionStream::~TAbLZMADecompressionStream() {
  // Give back the input bytes read ahead but not used, so that whatever follows the
  // coded data in the source can be read next.
  try {
    // Input is fetched in blocks of up to 16 KiB, so the source usually stands past the coded
    // data. The step back is relative, so the source must still exist and stand where the last
    // read left it.
    if (FCoder && FCoder->strm.avail_in)
      FSourceStream->Seek(-static_cast<std::int64_t>(FCoder->strm.avail_in), TSeekOrigin::soCurrent);
  } catch (...) {
    logger().Exc(std::current_exception(), QStringLiteral("TAbLZMADecompressionStream: source not repositioned"),
                 {});
  }
  FCoder.reset();
  if (FOwnsStream) delete FSourceStream;
}

// Decodes up to ACount bytes into ABuffer and returns how many it got; less than ACount means the
// end. It keeps its input and counters between calls, so the next call goes on where this one
// stopped.
std::int64_t TAbLZMADecompressionStream::InternalDecompressToBuffer(std::uint8_t* ABuffer, std::int64_t ACount) {
  lzma_stream& s = FCoder->strm;
  std::int64_t produced = 0;
  // After the last byte, the coder may still have to consume an end marker; until it
  // says so, the source would not stand after the coded data.
  while (!FStreamEnded && (produced < ACount || FBytesDecompressed >= FUncompressedSize)) {
    bool inputEnded = false;
    if (s.avail_in == 0) {
      const std::int64_t n = FSourceStream->Read(FCompressedDataBuffer.data(),
                                                 static_cast<std::int64_t>(FCompressedDataBuffer.size()));
      inputEnded = n <= 0;
      s.next_in = FCompressedDataBuffer.data();
      s.avail_in = n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    const bool atEnd = FBytesDecompressed >= FUncompressedSize;
    if (atEnd && inputEnded) break;  // no marker and nothing more: the data simply ends
    std::uint8_t probe;
    // Before the end the request is cut to what the recorded size still allows: with 100 bytes
    // left and room for 4096, want is 100. At the end a single probe byte gives the coder room to
    // work while it looks for the marker.
    const std::int64_t want = atEnd ? 1 : std::min(ACount - produced, FUncompressedSize - FBytesDecompressed);
    s.next_out = atEnd ? &probe : ABuffer + produced;
    s.avail_out = static_cast<std::size_t>(want);
    const std::size_t inBefore = s.avail_in;
    const lzma_ret r = lzma_code(&s, LZMA_RUN);
    const auto got = static_cast<std::int64_t>(want - static_cast<std::int64_t>(s.avail_out));
    // A byte in the probe means the data decodes to more than its size says.
    if (atEnd && got) throw EAbLZMAException(qvLzma::SZ_ERROR_DATA);
    produced += got;
    FBytesDecompressed += got;
    if (r == LZMA_STREAM_END) {
      FStreamEnded = true;
      if (FBytesDecompressed != FUncompressedSize) throw EAbLZMAException(qvLzma::SZ_ERROR_DATA);
      break;
    }
    if (r != LZMA_OK) throw EAbLZMAException(sdkCode(r));
    // Neither input taken nor output given. At the end that is accepted as data without a marker;
    // earlier it means the input broke off.
    if (got == 0 && inBefore == s.avail_in) {
      if (atEnd) break;
      throw EAbLZMAException(qvMls::UIText(STR_LzmaDecompressDataError), qvLzma::SZ_ERROR_DATA);
    }
  }
  return produced;
}

std::int64_t TAbLZMADecompressionStream::Read(void* ABuffer, std::int64_t ACount) {
  if (ACount <= 0) return 0;
  auto* dest = static_cast<std::uint8_t*>(ABuffer);
  // Bytes left over from an earlier small read go out first, because they precede anything still
  // to be decoded.
  std::int64_t served = std::min(ACount, FReadBufferAvailableBytes);
  if (served) {
    std::memcpy(dest, FUncompressedDataBuffer.data() + (FReadBufferSize - FReadBufferAvailableBytes),
                static_cast<std::size_t>(served));
    FReadBufferAvailableBytes -= served;
  }
  const std::int64_t rest = ACount - served;
  if (rest <= 0 || (FBytesDecompressed >= FUncompressedSize && FStreamEnded)) return served;
  // Requests above 1024 bytes are decoded straight into the caller's buffer. Smaller ones fill the
  // internal 32 KiB buffer, so that many tiny reads do not each call the coder. Either way the
  // internal buffer is empty here, since rest is above 0 only when it has been drained.
  if (ACount > 1024) return served + InternalDecompressToBuffer(dest + served, rest);
  FReadBufferSize = InternalDecompressToBuffer(FUncompressedDataBuffer.data(),
                                               static_cast<std::int64_t>(FUncompressedDataBuffer.size()));
  FReadBufferAvailableBytes = FReadBufferSize;
  const std::int64_t n = std::min(rest, FReadBufferAvailableBytes);
  std::memcpy(dest + served, FUncompressedDataBuffer.data(), static_cast<std::size_t>(n));
  FReadBufferAvailableBytes -= n;
  return served + n;
}

std::int64_t TAbLZMADecompressionStream::Write(const void*, std::int64_t) {
  throw EStreamError(QStringLiteral("The decompression stream cannot be written"));
}

std::int64_t TAbLZMADecompressionStream::Seek(std::int64_t AOffset, TSeekOrigin AOrigin) {
  // Bytes decoded ahead into the internal buffer have not been delivered yet: 32768 decoded with
  // 32668 still waiting is position 100.
  const std::int64_t delivered = FBytesDecompressed - FReadBufferAvailableBytes;
  if ((AOrigin == TSeekOrigin::soBeginning && AOffset == delivered) ||
      (AOrigin == TSeekOrigin::soCurrent && AOffset == 0))
    return delivered;
  throw EStreamError(QStringLiteral("Decompression streams do not support seeking away from the current position."));
}
