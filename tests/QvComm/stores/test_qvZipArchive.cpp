/*
 * Checks a zip archive class by writing entries in its plain, chunked and LZMA forms, reading them
 * back, and giving it archives that it has to refuse. Archives live in files or in streams, and a
 * writable one is saved by Save() or by its destructor, so the blocks that end an archive's life
 * before the next one opens the same place matter. Hostile or odd input is made with libzip
 * directly or by changing header bytes, since the class itself would not write it. Refusals are
 * expected as EAbZipException, mostly with a look at what was left in the output.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <zip.h>

#include <QFile>
#include <QTemporaryDir>
#include <cstring>

#include "stores/qvZipArchive.h"

namespace {

// Repeats one 22-byte phrase, so the data deflates well and its content depends on the size alone.
// For 10 bytes the loop adds the phrase once and the cut brings it down to 10.
QByteArray textData(int ASize) {
  QByteArray d;
  while (d.size() < ASize) d += "flex record bag entry ";
  d.truncate(ASize);
  return d;
}

/// An archive written by libzip directly, as an outside program would.
void writeRawZip(const QString& AFile, const char* AName, const QByteArray& AData, bool AAsLink = false) {
  int err = 0;
  zip_t* za = zip_open(QFile::encodeName(AFile).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(za, nullptr);
  // The last argument 0 leaves the buffer with the caller. libzip reads it only in zip_close(), so
  // AData has to live until then.
  zip_source_t* s = zip_source_buffer(za, AData.constData(), zip_uint64_t(AData.size()), 0);
  const zip_int64_t idx = zip_file_add(za, AName, s, 0);
  ASSERT_GE(idx, 0);
  if (AAsLink)
    zip_file_set_external_attributes(za, zip_uint64_t(idx), 0, ZIP_OPSYS_UNIX, (S_IFLNK | 0777u) << 16);
  // An ASSERT macro returns from this helper alone, which is why it has no return value; the
  // calling test goes on after such a failure.
  ASSERT_EQ(zip_close(za), 0);
}

}  // namespace

TEST(qvZipArchive, FileRoundTripWithAllEntryForms) {
  QTemporaryDir dir;
  const QString file = dir.filePath("pack.zkp");
  const QByteArray big = textData(300000);
  {
    // The second argument chooses the mode: false creates the archive for writing, true opens an
    // existing one for reading.
    auto z = TqvZipArchive::CreateEx(file, false);
    z->AddFromBytes("plain.txt", "hello");
    z->AddFromBytes("empty", {});
    TMemoryStream src(big);
    // The entry starts at the stream's current position, so 299000 of the 300000 bytes are stored.
    // The later comparison with big.mid(1000) depends on this.
    src.SetPosition(1000);
    z->AddFromStreamSynLZ("chunked", &src, false);
    // With true the archive takes over the stream and frees it, so a bare new is right here; the
    // stack stream above has to pass false.
    z->AddFromStreamSynLZ("chunkedEmpty", new TMemoryStream(), true);
    z->AddFromStreamLzma("db.qvz", new TMemoryStream(big), true);
    z->AddFromStreamLzma("lzmaEmpty", new TMemoryStream(), true);
    z->AddFromBytes("sub/dir/DbProps.ini", "[a]");  // the path is stripped
    z->Save();
  }
  auto z = TqvZipArchive::CreateEx(file, true);
  EXPECT_EQ(z->EntryNames(), QStringList({"plain.txt", "empty", "chunked", "chunkedEmpty", "db.qvz",
                                          "lzmaEmpty", "DbProps.ini"}));
  EXPECT_EQ(z->ExtractToBytes("plain.txt"), QByteArray("hello"));
  EXPECT_EQ(z->ExtractToBytes("empty"), QByteArray());
  EXPECT_EQ(z->ExtractToBytes("chunkedEmpty"), QByteArray());  // an empty chunked stream
  EXPECT_EQ(z->ExtractToBytes("DbProps.ini"), QByteArray("[a]"));
  TMemoryStream out;
  z->ExtractToStreamSynLZ("chunked", &out, false);
  EXPECT_EQ(out.ToBytes(), big.mid(1000));
  TMemoryStream lz;
  z->ExtractToStreamLzma("db.qvz", lz);
  EXPECT_EQ(lz.ToBytes(), big);
  TMemoryStream lzEmpty;
  z->ExtractToStreamLzma("lzmaEmpty", lzEmpty);
  EXPECT_EQ(lzEmpty.Size(), 0);
  // The empty LZMA entry is the 9-byte header with size 0 and the coder's closing bytes.
  const QByteArray rawEmpty = z->ExtractToBytes("lzmaEmpty");
  ASSERT_GE(rawEmpty.size(), 9);
  // Five bytes stand before the size field, and the field itself takes the next four, which makes
  // up the nine bytes.
  EXPECT_EQ(rawEmpty.mid(5, 4), QByteArray(4, '\0'));

  // A missing entry extracts nothing.
  TMemoryStream none;
  EXPECT_FALSE(z->ExtractToStream("nothing", none));
  z->ExtractToStreamSynLZ("nothing", &none, false);
  z->ExtractToStreamLzma("nothing", none);
  EXPECT_EQ(none.Size(), 0);
}

TEST(qvZipArchive, StreamArchivesAndRewriting) {
  // The image is declared outside the blocks because both archives work on it without owning it,
  // and the first one writes to it from its destructor.
  TMemoryStream image;
  {
    auto z = TqvZipArchive::CreateFromStream(&image, "bag");
    z->SetStoreEntries(true);
    z->AddFromBytes("BagIni", "[FlexRecBag]");
    z->AddFromBytes("FlexRec", textData(5000));
  }                               // the destructor saves
  ASSERT_GT(image.Size(), 5000);  // stored, not deflated
  {
    // The same call without a mode argument: the empty image gave an archive to write, and the
    // filled one now gives an archive to read.
    auto z = TqvZipArchive::CreateFromStream(&image, "bag");
    EXPECT_TRUE(z->ForReading());
    EXPECT_EQ(z->ExtractToBytes("FlexRec"), textData(5000));
  }
  // Deflated entries and a stream that is not in memory take the same path.
  {
    TMemoryStream backing;
    // Forwards each call but is no TMemoryStream, so the archive has to get along with the general
    // stream interface and cannot reach the bytes directly.
    struct TPlainStream : TStream {
      TMemoryStream* M;
      explicit TPlainStream(TMemoryStream* AM) : M(AM) {}
      std::int64_t Read(void* B, std::int64_t N) override { return M->Read(B, N); }
      std::int64_t Write(const void* B, std::int64_t N) override { return M->Write(B, N); }
      std::int64_t Seek(std::int64_t O, TSeekOrigin W) override { return M->Seek(O, W); }
      void SetSize(std::int64_t S) override { M->SetSize(S); }
    } plain(&backing);
    {
      auto z = TqvZipArchive::CreateFromStream(&plain, "bag");
      z->AddFromBytes("FlexRec", textData(5000));
    }
    ASSERT_GT(backing.Size(), 0);
    // Storing was not asked for here, so the repetitive 5000 bytes have to shrink; a size of 5000
    // or more would mean that they were stored.
    ASSERT_LT(backing.Size(), 5000);
    EXPECT_EQ(TqvZipArchive::CreateFromStream(&backing, "bag")->ExtractToBytes("FlexRec"), textData(5000));
  }
  // A stream that fills up half way through the archive is left empty, and the save raises.
  {
    struct TFullStream : TMemoryStream {
      std::int64_t Write(const void* B, std::int64_t N) override {
        // A piece that would end past byte 3000 is refused whole with a count of 0. The 5000
        // stored bytes can therefore never fit, and the save fails part of the way through.
        return Position() + N > 3000 ? 0 : TMemoryStream::Write(B, N);
      }
    } full;
    auto z = TqvZipArchive::CreateFromStream(&full, "bag");
    z->SetStoreEntries(true);
    z->AddFromBytes("FlexRec", textData(5000));
    EXPECT_THROW(z->Save(), EAbZipException);
    EXPECT_EQ(full.Size(), 0);
    // Without this the destructor would try to save once more into the stream that has just
    // failed.
    z->Discard();
  }
  // Creating over an existing archive starts empty and replaces the file.
  QTemporaryDir dir;
  // In each of the next two lines the archive dies at the end of its block or statement and is
  // saved there. The second has no entries, so the listing below is empty only if "x" was really
  // replaced.
  const QString file = dir.filePath("a.zip");
  { TqvZipArchive::CreateEx(file, false)->AddFromBytes("x", "1"); }
  { auto z = TqvZipArchive::CreateEx(file, false); }
  EXPECT_TRUE(TqvZipArchive::CreateEx(file, true)->EntryNames().isEmpty());
}

TEST(qvZipArchive, OutsideArchivesAreRefusedSafely) {
  QTemporaryDir dir;
  struct TCase {
    const char* Name;
    bool Link;
  };
  // The names climb with a leading "..", start at the root, climb out after a harmless first
  // folder ("a/../../evil" ends one level above), or use a drive letter. The last name is plain,
  // and its entry is refused for being a link.
  for (const TCase& c : {TCase{"../evil.txt", false}, TCase{"/etc/evil", false}, TCase{"a/../../evil", false},
                         TCase{"C:\\evil", false}, TCase{"link", true}}) {
    SCOPED_TRACE(c.Name);
    const QString file = dir.filePath("evil.zip");
    writeRawZip(file, c.Name, "boom", c.Link);
    auto z = TqvZipArchive::CreateEx(file, true);
    TMemoryStream out;
    // Opening the archive and holding such an entry is allowed; the refusal comes at extraction,
    // and the output must not have received a byte.
    EXPECT_THROW(z->ExtractToStream(c.Name, out), EAbZipException);
    EXPECT_EQ(out.Size(), 0);
  }
  // Not a zip at all; and a missing file.
  const QString junk = dir.filePath("junk.zip");
  {
    QFile f(junk);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("this is not an archive at all, really not");
  }
  try {
    TqvZipArchive::CreateEx(junk, true);
    // FAIL() records the failure and returns rather than throwing, so the handler below cannot
    // swallow it.
    FAIL();
  } catch (const EAbZipException& e) {
    EXPECT_TRUE(e.Message().startsWith("ZipArchive process item failure: item name is: " + junk +
                                       ", process type is: "))
        << e.Message().toStdString();
  }
  EXPECT_THROW(TqvZipArchive::CreateEx(dir.filePath("missing.zip"), true), EAbZipException);
  // An archive that claims to be one part of several.
  const QString spanned = dir.filePath("spanned.zip");
  {
    QFile f(spanned);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // An end-of-directory record standing alone: 4 signature bytes, two 16-bit part numbers set to
    // 1, and 14 zero bytes, 22 in all. An archive in one piece has 0 in both numbers.
    QByteArray eocd("PK\x05\x06", 4);
    eocd += QByteArray("\x01\x00\x01\x00", 4) + QByteArray(14, '\0');
    f.write(eocd);
  }
  try {
    TqvZipArchive::CreateEx(spanned, true);
    FAIL();
  } catch (const EAbZipException& e) {
    EXPECT_TRUE(e.Message().startsWith("Spanned zip archives are not supported"))
        << e.Message().toStdString();
  }
}

namespace {

/// Rewrites the plain size that the local header and the directory entry of the first
/// entry declare (offsets 22 and 24 of their headers).
void setDeclaredSize(const QString& AFile, std::uint32_t ASize) {
  QFile f(AFile);
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  QByteArray all = f.readAll();
  const qsizetype local = all.indexOf(QByteArray("PK\x03\x04", 4));
  const qsizetype central = all.indexOf(QByteArray("PK\x01\x02", 4));
  ASSERT_GE(local, 0);
  ASSERT_GT(central, local);
  // Only the plain size is changed, in both places where it is declared; the packed size, the
  // checksum and the data stay as they were. The copy uses the host's byte order, which suits the
  // format on a little-endian machine.
  std::memcpy(all.data() + local + 22, &ASize, 4);
  std::memcpy(all.data() + central + 24, &ASize, 4);
  f.seek(0);
  // The length is unchanged, so writing from the start covers the old bytes exactly and no
  // truncation is needed.
  f.write(all);
}

}  // namespace

TEST(qvZipArchive, EntriesAreBoundByTheirDeclaredSize) {
  QTemporaryDir dir;
  const QString file = dir.filePath("crafted.zip");
  const QByteArray data = textData(200000);  // deflates to a few kilobytes
  struct TCase {
    const char* Name;
    std::uint32_t Declared;
    const char* Refusal;
  };
  // The real data has 200000 bytes. A declared 1000 is too small and 300000 too large, while
  // 0x20000000 is 512 MiB and has to be refused as too much to hold in memory.
  const TCase cases[] = {
      {"data runs past the declared size", 1000, "runs past its declared size of 1000 bytes"},
      {"data ends before the declared size", 300000, "300000"},
      {"declared size above the memory cap", 0x20000000, "more than"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    writeRawZip(file, "big.txt", data);
    setDeclaredSize(file, c.Declared);
    auto z = TqvZipArchive::CreateEx(file, true);
    // EntrySize() reports the number in the header, not the real length, so a caller must not take
    // it for the size of the data.
    EXPECT_EQ(z->EntrySize("big.txt"), c.Declared);
    try {
      z->ExtractToBytes("big.txt");
      // ADD_FAILURE() lets the loop go on to the remaining cases, where FAIL() would leave the
      // test.
      ADD_FAILURE() << "not refused";
    } catch (const EAbZipException& e) {
      EXPECT_TRUE(e.Message().contains(c.Refusal)) << e.Message().toStdString();
    }
  }
  // Into a file-backed stream there is no memory cap, but the declared size still binds.
  writeRawZip(file, "big.txt", data);
  setDeclaredSize(file, 1000);
  TMemoryStream sink;
  auto z = TqvZipArchive::CreateEx(file, true);
  TqvBufferedStream* tmp = qvStreams::SuperStream(true, {}, TFileMode::fmCreate, 1 << 16);
  std::unique_ptr<TStream> own(tmp);
  EXPECT_THROW(z->ExtractToStream("big.txt", *tmp), EAbZipException);
  // Some output may have been written before the refusal, but never more than the 1000 declared
  // bytes.
  EXPECT_LE(tmp->Size(), 1000);
}

TEST(qvZipArchive, ChunkedEntriesHonourThePlainBound) {
  QTemporaryDir dir;
  const QString file = dir.filePath("chunks.zip");
  const QByteArray data = textData(100000);
  {
    auto z = TqvZipArchive::CreateEx(file, false);
    z->AddFromStreamSynLZ("c", new TMemoryStream(data), true);
  }
  auto z = TqvZipArchive::CreateEx(file, true);
  TMemoryStream out;
  // Four bytes already in the output show two things: a refused extraction leaves them alone, and
  // an accepted one appends after them.
  out.WriteBuffer("keep", 4);
  EXPECT_THROW(z->ExtractToStreamSynLZ("c", &out, false, data.size() - 1), EAbZipException);
  EXPECT_EQ(out.ToBytes(), QByteArray("keep"));  // nothing decoded
  // The bound is inclusive: 99999 was refused for 100000 bytes of plain data, and exactly 100000
  // is accepted.
  z->ExtractToStreamSynLZ("c", &out, false, data.size());
  EXPECT_EQ(out.ToBytes(), "keep" + data);
}

TEST(qvZipArchive, FileEntriesLinksAndDiscard) {
  QTemporaryDir dir;
  // Many file entries hold no descriptor until the save copies them, one at a time:
  // more files than the process may open at once.
  std::vector<QString> files;
  for (int i = 0; i < 400; ++i) {
    files.push_back(dir.filePath(QString("f%1.zxf").arg(i)));
    QFile f(files.back());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // File i holds 10 + i bytes, so the last one has 409, which the check of f399.zxf relies on.
    f.write(textData(10 + i));
  }
  const QString file = dir.filePath("files.zip");
  {
    auto z = TqvZipArchive::CreateEx(file, false);
    z->SetStoreEntries(true);
    int progress = 0;
    z->SetOnProgress([&] { ++progress; });
    // The full path is given as the entry name too; the archive keeps its last part, as the lookup
    // of "f399.zxf" below shows.
    for (const QString& f : files) z->AddFromFile(f, f);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    // Only the soft limit goes down, to 256 for 400 files, since a lowered hard limit could not be
    // raised again by an ordinary user. Between here and the restore nothing may leave the test,
    // hence EXPECT and not ASSERT around the save.
    low.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    EXPECT_NO_THROW(z->Save());
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_GT(progress, 0);
  }
  {
    auto z = TqvZipArchive::CreateEx(file, true);
    EXPECT_EQ(z->EntryNames().size(), 400);
    EXPECT_EQ(z->ExtractToBytes("f399.zxf"), textData(409));
    EXPECT_FALSE(z->EntryIsLink("f0.zxf"));
  }
  // A file that changed after it was added fails the save; a missing one fails at once.
  const QString changed = dir.filePath("changed.zip");
  {
    auto z = TqvZipArchive::CreateEx(changed, false);
    z->AddFromFile("f0.zxf", files[0]);
    QFile f(files[0]);
    ASSERT_TRUE(f.open(QIODevice::Append));
    // The file grows from 10 to 14 bytes after it was added. It is closed before the save so that
    // the new bytes are really in the file.
    f.write("more");
    f.close();
    EXPECT_THROW(z->Save(), EAbZipException);
    EXPECT_THROW(z->AddFromFile("none", dir.filePath("none")), EAbZipException);
    z->Discard();  // the destructor writes nothing now
  }
  EXPECT_FALSE(QFile::exists(changed));
  // A link entry is known as one without extracting it.
  writeRawZip(dir.filePath("link.zip"), "{00000000-0000-0000-0000-000000000001}.zxf", "/etc/passwd", true);
  EXPECT_TRUE(TqvZipArchive::CreateEx(dir.filePath("link.zip"), true)
                  ->EntryIsLink("{00000000-0000-0000-0000-000000000001}.zxf"));
}
