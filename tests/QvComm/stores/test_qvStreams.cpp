/*
 * Exercises a family of byte streams: memory and file streams hold data, while counting, checksum
 * and buffered streams wrap another stream. The buffered stream keeps small writes to itself until
 * a flush, so many tests compare what it reports with what its inner stream holds. Positions may
 * lie beyond the end, and a write there fills the gap with zeros. Adapters to and from Qt devices
 * and the shortcuts for packed files and resources come last.
 */
#include "stores/qvLzma.h"
#include "stores/qvStreams.h"
#include "system/qvCommUtils.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QResource>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace {

// Each byte's value is its own offset, so a misplaced or lost byte shows up in a comparison. These
// are raw bytes from 0 up, not digit characters.
QByteArray digits(int n) {
  QByteArray b;
  for (int i = 0; i < n; ++i) b += static_cast<char>(i);
  return b;
}

// Hidden files are listed too, so a leftover with a leading dot would be noticed.
QStringList tempFolderEntries() {
  return QDir(TCU::TempFolder())
      .entryList(QDir::Files | QDir::Hidden);
}

/// The plain bit-by-bit CRC-32C, to check the fast one against.
std::uint32_t referenceCrc(const QByteArray& AData) {
  // Starting from all ones and inverting at the end makes the CRC of no data 0, the value the fast
  // version must also give.
  std::uint32_t c = 0xFFFFFFFFu;
  for (char ch : AData) {
    // The cast stops a negative char from being sign-extended into the upper 24 bits of c.
    c ^= static_cast<std::uint8_t>(ch);
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
  }
  return ~c;
}

}  // namespace

TEST(qvStreams, MemoryStreamGapsSizesAndPositions) {
  TMemoryStream m;
  EXPECT_EQ(m.Seek(-1, TSeekOrigin::soBeginning), -1);
  // Seeking past the end is allowed; the write that follows zero-fills bytes 0 to 3.
  EXPECT_EQ(m.Seek(4, TSeekOrigin::soBeginning), 4);
  m.WriteBuffer("ab", 2);
  EXPECT_EQ(m.ToBytes(), QByteArray("\0\0\0\0ab", 6));
  m.SetSize(3);
  // Shrinking pulls the position back from 6 to the new end.
  EXPECT_EQ(m.Position(), 3);
  // Byte 4 held 'a' before the cut. Growing again must clear it and not bring the old content
  // back.
  m.SetSize(5);
  EXPECT_EQ(m.ToBytes(), QByteArray(5, '\0'));
  m.SetPosition(4);
  char two[2];
  // From position 4 of 5 one byte is left; ReadBuffer raises where fewer bytes than asked for
  // exist.
  EXPECT_THROW(m.ReadBuffer(two, 2), EReadError);
}

TEST(qvStreams, FileStreamErrorsCarryTheSystemMessage) {
  QTemporaryDir dir;
  const QString missing = dir.filePath(QStringLiteral("missing.bin"));
  try {
    TFileStream f(missing, TFileMode::fmOpen, TFileAccess::faRead);
    FAIL();
  } catch (const EInOutError& e) {
    EXPECT_TRUE(e.Message().contains(missing));
    EXPECT_TRUE(e.Message().contains(qvExc::OsErrorMessage(ENOENT)));
    EXPECT_EQ(e.ErrorCode, ENOENT);
  }
  const QString name = dir.filePath(QStringLiteral("data.bin"));
  {
    auto w = TFileStream::Create(name);
    w->WriteBuffer("hello", 5);
    // Locked against a second writer and against readers that deny writers.
    EXPECT_THROW(TFileStream(name, TFileMode::fmCreate, TFileAccess::faWrite, TFileShare::fsExclusive), EInOutError);
    EXPECT_THROW(TFileStream::OpenRead(name), EInOutError);
    w->FlushToDisk();
  }
  // Works now because w went out of scope and released its lock. r then holds the file while the
  // next create is refused.
  auto r = TFileStream::OpenRead(name);
  EXPECT_EQ(r->ReadAll(), QByteArray("hello"));
  EXPECT_THROW(TFileStream(name, TFileMode::fmCreate, TFileAccess::faWrite, TFileShare::fsExclusive), EInOutError);
  // Opening must take the lock before it empties the file, or the refused create would already
  // have destroyed the content.
  EXPECT_EQ(QFile(name).size(), 5) << "a refused create must not truncate";
  EXPECT_THROW(TFileStream(name, TFileMode::fmCreateNew), EInOutError);
}

TEST(qvStreams, TemporaryStreamsLeaveNothingInTheirPrivateFolder) {
  const QStringList before = tempFolderEntries();
  {
    auto t = TFileStream::CreateTemp();
    t->WriteBuffer("abc", 3);
    // A temporary file has no name to offer, so code that reopens by name cannot be used with it.
    EXPECT_TRUE(t->FileName().isEmpty());
    std::unique_ptr<TqvBufferedStream> s(qvStreams::SuperStream(true, QString(), TFileMode::fmCreate, 16));
    // 19 bytes exceed the 16-byte buffer, so the data really passes through the temporary file.
    s->WriteBuffer("0123456789abcdefXYZ", 19);
    s->SetPosition(0);
    EXPECT_EQ(s->ReadAll(), QByteArray("0123456789abcdefXYZ"));
  }
  EXPECT_EQ(tempFolderEntries(), before);
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(TCU::TempFolder()).constData(), &st), 0);
  // Read, write and search for the owner, nothing for others; the mask strips the file type bits.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(qvStreams, CountingStream) {
  TMemoryStream inner(digits(10));
  TCountingStream c(&inner, false);
  QByteArray buf(10, 0);
  c.Read(buf.data(), 4);
  // Asks for 10 but gets the 6 that are left. Bytes delivered are counted, not bytes requested: 4
  // + 6 = 10.
  c.Read(buf.data(), 10);
  EXPECT_EQ(c.TotalRead(), 10);
  c.SetPosition(8);
  c.WriteBuffer("abc", 3);
  EXPECT_EQ(c.TotalWritten(), 3);
  // The farthest position reached is 8 + 3 = 11, though the write merely lengthened the stream by
  // one byte.
  EXPECT_EQ(c.FarPos(), 11);
}

TEST(qvStreams, Crc32c) {
  const QByteArray check("123456789");
  // This is the published check value of CRC-32C for the text "123456789".
  EXPECT_EQ(qvStreams::Crc32c(0, check.constData(), 9), 0xE3069283u);
  EXPECT_EQ(qvStreams::Crc32c(0, nullptr, 0), 0u);
  // RFC 3720 test vector: 32 bytes of zeros.
  EXPECT_EQ(qvStreams::Crc32c(0, QByteArray(32, '\0').constData(), 32), 0x8A9136AAu);

  // Read at once and in pieces through the decorator; writes stay apart.
  for (int piece : {9, 1, 4}) {
    TMemoryStream inner(check);
    TCrc32Stream s(&inner, false);
    QByteArray buf(9, 0);
    // The body is empty because reading alone feeds the checksum. Pieces of 4 arrive as 4, 4 and 1
    // bytes.
    while (s.Read(buf.data(), piece) > 0) {
    }
    EXPECT_EQ(s.ReadCrc(), 0xE3069283u);
    EXPECT_EQ(s.WriteCrc(), 0u);
  }

  // Every length and alignment near the fast path's block edges, and chaining.
  const QByteArray data = QByteArray::fromStdString(std::string(300, 'x')) + digits(200);
  for (int off = 0; off < 9; ++off)
    for (int len : {0, 1, 7, 8, 9, 15, 16, 17, 63, 64, 65, 255, 400}) {
      // The farthest slice ends at 8 + 400 = 408 of 500 bytes, so mid does not shorten one.
      const QByteArray part = data.mid(off, len);
      ASSERT_EQ(qvStreams::Crc32c(0, part.constData(), part.size()), referenceCrc(part)) << off << " " << len;
    }
  const std::uint32_t a = qvStreams::Crc32c(0, data.constData(), 123);
  // Passing the first part's result as the start value continues the sum, so the two calls equal
  // one over the whole data.
  EXPECT_EQ(qvStreams::Crc32c(a, data.constData() + 123, data.size() - 123), referenceCrc(data));

  QTemporaryDir dir;
  const QString name = dir.filePath(QStringLiteral("crc.bin"));
  const QByteArray big(300000, 'q');
  {
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(big);
  }
  std::uint32_t size = 0;
  // In spite of its name FileCRC32 must agree with the CRC-32C reference; the length comes back
  // through the pointer.
  EXPECT_EQ(TCrc32Stream::FileCRC32(name, &size), referenceCrc(big));
  EXPECT_EQ(size, 300000u);
}

TEST(qvStreams, BufferedStreamReadsWritesAndSeeks) {
  TMemoryStream inner;
  {
    TqvBufferedStream b(&inner, false, 16);
    b.WriteBuffer("0123456789", 10);
    // The end counts buffered bytes: 10, while the inner stream is still empty.
    EXPECT_EQ(b.Seek(0, TSeekOrigin::soEnd), 10);
    EXPECT_EQ(b.Seek(-1, TSeekOrigin::soBeginning), -1);
    // The refused seek left the position where it was.
    EXPECT_EQ(b.Position(), 10);
    b.SetPosition(0);
    QByteArray buf(10, 0);
    EXPECT_EQ(b.Read(buf.data(), 10), 10);
    EXPECT_EQ(buf, QByteArray("0123456789"));
    EXPECT_EQ(inner.Size(), 0) << "nothing reaches the inner stream before a flush";

    // A write of the buffer size or more goes straight through (after a flush).
    b.SetPosition(10);
    // 16 bytes match the buffer size, so the 10 waiting bytes go out first and keep their place
    // ahead of the new ones, 26 in total.
    b.WriteBuffer("ABCDEFGHIJKLMNOP", 16);
    EXPECT_EQ(inner.ToBytes(), QByteArray("0123456789ABCDEFGHIJKLMNOP"));

    // A gap between the valid bytes and a write is zeros, also before a flush.
    b.SetPosition(26);
    // Nothing is left to read at 26; the call brings the buffer to this place, so the gap from 26
    // to 29 lies inside it.
    b.Read(buf.data(), 1);
    b.SetPosition(30);
    b.WriteBuffer("z", 1);
    b.SetPosition(26);
    EXPECT_EQ(b.Read(buf.data(), 5), 5);
    EXPECT_EQ(buf.left(5), QByteArray("\0\0\0\0z", 5));
  }
  EXPECT_EQ(inner.Size(), 31) << "AutoFlush at destruction";

  // Without AutoFlush unflushed bytes are dropped.
  {
    TqvBufferedStream b(&inner, false, 16);
    b.SetAutoFlush(false);
    b.WriteBuffer("X", 1);
  }
  EXPECT_EQ(inner.ToBytes().at(0), '0');
}

TEST(qvStreams, BufferedStreamSetSizeClampsAndDropsBufferedBytes) {
  TMemoryStream inner(digits(10));
  TqvBufferedStream b(&inner, false, 16);
  b.SetPosition(12);
  b.WriteBuffer("ab", 2);
  // The two bytes waiting at 12 and 13 lie beyond the new size and are dropped, and the position
  // falls from 14 to 11.
  b.SetSize(11);
  EXPECT_EQ(b.Position(), 11);
  EXPECT_EQ(b.Size(), 11);
  b.Flush();
  // Byte 10 was never written, just skipped by the seek to 12, so it appears as a zero.
  EXPECT_EQ(inner.ToBytes(), digits(10) + QByteArray(1, '\0'));
  b.SetSize(4);
  b.SetPosition(0);
  EXPECT_EQ(b.ReadAll(), digits(4));
}

TEST(qvStreams, BufferedStreamPositionsAre64Bit) {
  // A sparse temporary file: 5 GiB of hole, then a few bytes.
  const std::int64_t far = std::int64_t(5) << 30;
  std::unique_ptr<TqvBufferedStream> b(qvStreams::SuperStream(true, QString(), TFileMode::fmCreate, 16));
  // 5 GiB does not fit in 32 bits; cut to them it would turn into 1 GiB and the checks below would
  // fail.
  EXPECT_EQ(b->Seek(far, TSeekOrigin::soBeginning), far);
  b->WriteBuffer("far", 3);
  b->Flush();
  EXPECT_EQ(b->Size(), far + 3);
  // Returns a pointer into the stream's buffer at that position, with 3 bytes readable there.
  // PtrToPos goes the other way, from such a pointer and an offset to a stream position.
  std::uint8_t* p = b->SeekEx(far, 3);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(QByteArray(reinterpret_cast<char*>(p), 3), QByteArray("far"));
  EXPECT_EQ(b->PtrToPos(p, 2), far + 2);
}

TEST(qvStreams, BufferedStreamRecordAccess) {
  TMemoryStream inner(digits(5));
  TqvBufferedStream b(&inner, false, 16);
  // Null because 5 bytes exist and a record of 8 would be incomplete.
  EXPECT_EQ(b.SeekEx(0, 8), nullptr);
  std::uint8_t* p = b.SeekEx(0, 5);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[4], 4);
  // A negative count asks for room to write instead, so 8 bytes are granted though 5 exist.
  EXPECT_NE(b.SeekEx(0, -8), nullptr);
  // A record must fit in the 16-byte buffer; 17 breaks that precondition, which is an assertion
  // and not a null result.
  EXPECT_THROW(b.SeekEx(0, 17), EAssertionFailed);
  EXPECT_EQ(b.SeekEx(-1, TSeekOrigin::soBeginning, 1), nullptr);

  // PtrToPos accepts a pointer just past the valid bytes, not one further.
  const std::uint8_t* first = b.BufferAddr(0);
  EXPECT_EQ(b.PtrToPos(first, 2), b.BufferStart() + 2);
  EXPECT_EQ(b.PtrToPos(first + 5, 0), 5);
  try {
    b.PtrToPos(first + 6, 0);
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Invalid ARecPtr: $")));
  }

  // A record written in place at position 8 (beyond the 5 valid bytes): the gap is zeros.
  std::uint8_t* rec = b.SeekEx(8, -6);
  ASSERT_NE(rec, nullptr);
  std::memcpy(rec, "RECORD", 6);
  // The bytes are already in the buffer. WriteNull copies nothing: it marks them as written and
  // moves the position to 8 + 6 = 14.
  b.WriteNull(rec, 6);
  EXPECT_EQ(b.Position(), 14);
  // 12 + 6 = 18 would run past the 16-byte buffer.
  EXPECT_THROW(b.WriteNull(b.BufferAddr(12), 6), EAssertionFailed);
  b.Flush();
  EXPECT_EQ(inner.ToBytes(), digits(5) + QByteArray(3, '\0') + QByteArray("RECORD"));

  TMemoryStream empty;
  TqvBufferedStream e(&empty, false, 16);
  // The same in-place write on a stream that holds no bytes yet.
  std::uint8_t* w = e.SeekEx(0, -6);
  std::memcpy(w, "abcdef", 6);
  e.WriteNull(w, 6);
  e.Flush();
  EXPECT_EQ(empty.Size(), 6);
  EXPECT_EQ(e.Position(), 6);
}

TEST(qvStreams, ReplacingTheInnerStreamFlushesFirst) {
  // Both inner streams are declared before b, so they outlive it and its flush at destruction.
  TMemoryStream a, b2(QByteArray("xyz"));
  TqvBufferedStream b(&a, false, 16);
  b.WriteBuffer("abc", 3);
  b2.SetPosition(1);
  b.SetStream(&b2, false);
  EXPECT_EQ(a.ToBytes(), QByteArray("abc"));
  // The position is taken over from the new inner stream, here 1, and not carried on from the 3
  // bytes written before.
  EXPECT_EQ(b.Position(), 1);
  EXPECT_EQ(b.ReadAll(), QByteArray("yz"));
}

TEST(qvStreams, DeleteAndCopyFrom) {
  struct Case {
    std::int64_t pos, count;
    QByteArray expected;
  };
  // Removing 3 bytes at 2 takes out 2, 3 and 4. Asking for 5 at position 8 removes the 2 that
  // exist, and a count of 0 removes nothing.
  const Case cases[] = {{2, 3, QByteArray("\x00\x01\x05\x06\x07\x08\x09", 7)}, {8, 5, digits(8)}, {0, 0, digits(10)}};
  for (const auto& c : cases) {
    TMemoryStream m(digits(10));
    qvStreams::Delete(m, c.pos, c.count);
    EXPECT_EQ(m.ToBytes(), c.expected);
    // The same through a stream that is not in memory.
    std::unique_ptr<TqvBufferedStream> f(qvStreams::SuperStream(true, QString(), TFileMode::fmCreate, 4));
    f->WriteBuffer(digits(10).constData(), 10);
    qvStreams::Delete(*f, c.pos, c.count);
    // A count of 0 copies the whole stream from its start, wherever the position stands.
    EXPECT_EQ(qvStreams::CopyFrom(*f, 0), c.expected);
  }
  TMemoryStream m(digits(10));
  m.SetPosition(4);
  EXPECT_EQ(qvStreams::CopyFrom(m, 0), digits(10));
  m.SetPosition(4);
  // A count above 0 copies from the position: bytes 4, 5 and 6.
  EXPECT_EQ(qvStreams::CopyFrom(m, 3), digits(7).mid(4));
  m.SetPosition(8);
  EXPECT_THROW(qvStreams::CopyFrom(m, 3), EReadError);
}

TEST(qvStreams, CopyFromAMemorySource) {
  // Written from the source's memory: the same bytes, counts and errors as a copy
  // through a buffer, and the source's position moves past what was copied.
  TMemoryStream src(digits(10));
  src.SetPosition(3);
  std::unique_ptr<TqvBufferedStream> f(qvStreams::SuperStream(true, QString(), TFileMode::fmCreate, 4));
  EXPECT_EQ(f->CopyFrom(src, 4), 4);
  EXPECT_EQ(src.Position(), 7);
  // The 0 rewinds src, so all ten bytes follow the four already copied.
  EXPECT_EQ(f->CopyFrom(src, 0), 10);
  EXPECT_EQ(src.Position(), 10);
  EXPECT_EQ(qvStreams::CopyFrom(*f, 0), digits(10).mid(3, 4) + digits(10));
  src.SetPosition(8);
  EXPECT_THROW(f->CopyFrom(src, 3), EReadError);
  // The shortage is noticed before the source moves: 2 bytes are left, 3 were asked for, and the
  // position stays.
  EXPECT_EQ(src.Position(), 8);
  // Position 12 of 10 leaves a negative remainder, which must be refused and not taken for a
  // length.
  src.SetPosition(12);
  EXPECT_THROW(f->CopyFrom(src, 1), EReadError);
}

TEST(qvStreams, MemoryStreamAppendSpace) {
  TMemoryStream m(QByteArray("abc"));
  EXPECT_EQ(m.AppendSpace(4), nullptr);  // not at the end
  m.Seek(0, TSeekOrigin::soEnd);
  // Room is reserved and the capacity grows to at least 3 + 100, but Size stays 3 until Appended
  // says how much was used.
  std::uint8_t* p = m.AppendSpace(100);
  ASSERT_NE(p, nullptr);
  EXPECT_GE(m.Capacity(), 103);
  EXPECT_EQ(m.Size(), 3);
  std::memcpy(p, "defg", 4);
  m.Appended(4);
  EXPECT_EQ(m.ToBytes(), QByteArray("abcdefg"));
  EXPECT_EQ(m.Position(), 7);
  // The stream already holds 7 bytes, so a full capacity more cannot fit in the space reserved.
  EXPECT_THROW(m.Appended(m.Capacity()), EStreamError);
}

TEST(qvStreams, MemoryStreamWriteSpaceOverwritesAndGrowsAsWrite) {
  // room is what is asked for and used what is then reported; used may be smaller but not larger.
  struct TCase {
    std::int64_t pos, room, used;
    QByteArray bytes;
  };
  // Inside the stream, running past its end, at the end; the size follows as with Write.
  for (const TCase& c : {TCase{1, 2, 2, "aXYdef"}, TCase{4, 8, 5, "abcdXYZUV"}, TCase{6, 3, 1, "abcdefX"}}) {
    TMemoryStream m(QByteArray("abcdef"));
    m.SetPosition(c.pos);
    std::uint8_t* p = m.WriteSpace(c.room);
    ASSERT_NE(p, nullptr);
    std::memcpy(p, "XYZUVW", static_cast<std::size_t>(c.used));
    // In the second case 5 bytes at position 4 replace "ef" and add three, so the size goes from 6
    // to 9. In the first, 2 bytes at 1 leave it at 6.
    m.Written(c.used);
    EXPECT_EQ(m.ToBytes(), c.bytes) << c.pos;
    EXPECT_EQ(m.Position(), c.pos + c.used);
  }
  TMemoryStream m(QByteArray("abc"));
  m.SetPosition(5);  // beyond the end: a gap Write would fill
  EXPECT_EQ(m.WriteSpace(4), nullptr);
  // No space was granted, so there is nothing that Written could confirm.
  EXPECT_THROW(m.Written(1), EStreamError);
  m.SetPosition(0);
  m.WriteSpace(1);
  EXPECT_THROW(m.Written(m.Capacity() + 1), EStreamError);
}

TEST(qvStreams, QtDeviceAdapters) {
  TMemoryStream m;
  {
    TqvStreamDevice dev(&m, false);
    // Unbuffered keeps QIODevice from holding bytes of its own, which could get out of step with
    // m.
    ASSERT_TRUE(dev.open(QIODevice::ReadWrite | QIODevice::Unbuffered));
    QDataStream out(&dev);
    out << QStringLiteral("Grüße") << qint64(42);
    dev.seek(0);
    QString s;
    qint64 n = 0;
    QDataStream in(&dev);
    in >> s >> n;
    EXPECT_EQ(s, QStringLiteral("Grüße"));
    EXPECT_EQ(n, 42);
  }
  QBuffer* buf = new QBuffer;
  // QBuffer ignores setData while it is open, so the data must be set before open.
  buf->setData(m.ToBytes());
  buf->open(QIODevice::ReadOnly);
  // With true the stream takes over the heap-allocated buffer, which is why nothing deletes it
  // here.
  TqvDeviceStream ds(buf, true);
  EXPECT_EQ(ds.Size(), m.Size());
  EXPECT_EQ(ds.ReadAll(), m.ToBytes());
}

TEST(qvStreams, LzmaShortcutsAndPackedResources) {
  QTemporaryDir dir;
  const QByteArray data = QByteArray("packed resource ").repeated(5000);
  const QString plain = dir.filePath(QStringLiteral("plain.bin"));
  const QString packed = dir.filePath(QStringLiteral("TL_TEST.qvz"));
  {
    QFile f(plain);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
  }
  qvStreams::LzmaEncodeFile(plain, packed);

  {
    TMemoryStream out;
    std::unique_ptr<TAbLZMACompressionStream> enc(qvStreams::EnLzmaStream(&out, 9, false, 0));
    enc->WriteBuffer(data.constData(), data.size());
    enc->Finish();
    out.SetPosition(0);
    // The size of 0 is acceptable because Finish has recorded the real one in the header.
    std::unique_ptr<TAbLZMADecompressionStream> dec(qvStreams::DeLzmaStream(&out, false, 0));
    EXPECT_EQ(dec->ReadAll(), data);
  }

  // A Qt resource built at test time with the Qt resource compiler.
  const QString rcc = QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + QStringLiteral("/rcc");
  // Skipping ends the test here, but the file and stream shortcuts above have already been checked
  // or run.
  if (!QFile::exists(rcc)) GTEST_SKIP() << "no rcc at " << rcc.toStdString();
  const QString qrc = dir.filePath(QStringLiteral("test.qrc"));
  {
    QFile f(qrc);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // rcc looks the file up relative to the .qrc, so both must lie in the same folder.
    f.write("<RCC><qresource prefix=\"/\"><file>TL_TEST.qvz</file></qresource></RCC>");
  }
  const QString binary = dir.filePath(QStringLiteral("test.rcc"));
  ASSERT_EQ(QProcess::execute(rcc, {QStringLiteral("--binary"), qrc, QStringLiteral("-o"), binary}), 0);
  // The root given here is put before the .qrc prefix, which makes the path :/qvztest/TL_TEST.qvz.
  ASSERT_TRUE(QResource::registerResource(binary, QStringLiteral("/qvztest")));

  TMemoryStream out;
  // Text written beforehand shows that unpacking adds at the current position and does not replace
  // the stream.
  out.WriteBuffer("head", 4);
  qvStreams::QvzResToStream(QStringLiteral(":/qvztest/TL_TEST.qvz"), out);
  EXPECT_EQ(out.ToBytes(), QByteArray("head") + data);
  const QString target = dir.filePath(QStringLiteral("out.bin"));
  // The path is given without the leading ":/" here, and this form is accepted too.
  qvStreams::QvzResToFile(QStringLiteral("qvztest/TL_TEST.qvz"), target);
  EXPECT_EQ(TFileStream::OpenRead(target)->ReadAll(), data);

  try {
    qvStreams::QvzResToFile(QStringLiteral("qvztest/NOPE"), dir.filePath(QStringLiteral("nope.bin")));
    FAIL();
  } catch (const EResNotFound& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("Resource qvztest/NOPE not found"));
  }
  // A resource that is not found must leave no empty target file behind.
  EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("nope.bin"))));
  // Must name the same file and root as the registration, and comes before the temporary folder is
  // deleted.
  QResource::unregisterResource(binary, QStringLiteral("/qvztest"));
}
