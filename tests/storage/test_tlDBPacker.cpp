// Packages: notebase backups, full kenbase releases with external files, the pack log,
// failed packing, and restores refusing hostile or damaged packages without writing
// anything outside their temporary names.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtEndian>

#include "ByteTestUtil.h"
#include "TemplateMainDB.h"
#include "TestUtil.h"
#include "base/qvIniFiles.h"
#include "base/qvLogger.h"
#include "base/qvResGuard.h"
#include "base/qvTypes.h"
#include "bus/qvGSvc.h"
#include "db/qvSQLite3.h"
#include "stores/qvBlobRW.h"
#include "stores/qvLzma.h"
#include "stores/qvZipArchive.h"
#include "system/qvCommUtils.h"
#include "tlDBMaintBM.h"
#include "tlDBPacker.h"
#include "tlDocbaseTemplate.h"
#include "ui/qvProgDlg.h"

namespace {

// ASSERT_TRUE leaves only this helper when the open fails: the failure is recorded, but the
// calling test runs on. WriteOnly truncates, so a second call on the same name replaces the old
// content, and the destructor of f closes and flushes the file before the caller reads it.
void WriteFile(const QString& AFile, const QByteArray& ABytes) {
  QFile f(AFile);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(ABytes);
}

/// The rows of every table, as text, but the two settings a package stamps.
QStringList Rows(TSqlDatabase& ADb) {
  // Table names come sorted, so two databases list their tables in the same order. The rows are
  // selected without an order by, so comparing two results also relies on both files returning
  // their rows in the same sequence.
  QStringList tables;
  ADb.QueryList(QStringLiteral("select name from sqlite_master where type='table' order by name"), {}, tables, 0);
  QStringList r;
  for (const QString& t : tables) {
    TSQLRowSet rows = ADb.GetRowSet(QStringLiteral("select * from %s"), {qvSQLite3::QuoteIdent(t)});
    for (TSQLRower row : rows) {
      QStringList cols;
      for (int i = 0; i < row.Request().ColumnCount(); ++i) cols << row.Request().ColumnText(i);
      // A row is dropped when one of its columns equals a stamped key as a whole. Other TB_SYSCONF
      // rows stay in the comparison, and the two stamps have to be checked on their own by the
      // caller.
      if (t == QLatin1String("TB_SYSCONF") &&
          (cols.contains(QStringLiteral("SYS.RelAltVer")) || cols.contains(QStringLiteral("SYS.RelPkgID"))))
        continue;
      r << t + u':' + cols.join(u'|');
    }
  }
  return r;
}

// One entry as it goes into a hand-made zip. Name is raw bytes, so it can hold "../", an absolute
// path or a folder. With Link set, Data is the target of a symbolic link rather than file content.
struct TEntry {
  QByteArray Name;
  QByteArray Data;
  bool Link = false;
  bool Deflate = false;
};

/// A package written by libzip directly, as someone else's program would.
void WriteRawZip(const QString& AFile, const std::vector<TEntry>& AEntries) {
  int err = 0;
  zip_t* za = zip_open(QFile::encodeName(AFile).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(za, nullptr);
  for (const TEntry& e : AEntries) {
    // libzip does not copy the buffer, and it reads it only in zip_close. AEntries therefore has
    // to stay alive and unchanged until the end of this function. The last argument 0 keeps libzip
    // from freeing memory that the QByteArray owns.
    zip_source_t* s = zip_source_buffer(za, e.Data.constData(), zip_uint64_t(e.Data.size()), 0);
    // With flags 0 a name that is already in the archive is an error and gives -1, so a case
    // listing one name twice would stop here.
    const zip_int64_t idx = zip_file_add(za, e.Name.constData(), s, 0);
    ASSERT_GE(idx, 0) << e.Name.constData();
    zip_set_file_compression(za, zip_uint64_t(idx), e.Deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    // For Unix entries the upper 16 bits of the external attributes carry the file mode, hence the
    // shift by 16. S_IFLNK in that mode is what turns the entry into a symbolic link.
    if (e.Link)
      zip_file_set_external_attributes(za, zip_uint64_t(idx), 0, ZIP_OPSYS_UNIX, (S_IFLNK | 0777u) << 16);
  }
  // The archive reaches the disk only here, so a failing close means there is no package to test.
  ASSERT_EQ(zip_close(za), 0);
}

// ASize is passed to the encoder apart from the data, so a caller can ask for a size that does not
// match: -1 in one hostile case, the true 8192 in another.
QByteArray LzmaForm(const QByteArray& AData, std::int64_t ASize) {
  TMemoryStream src(AData), dest;
  qvLzma::LzmaEncodeStream(src, dest, ASize);
  return dest.ToBytes();
}

// Each test gets its own temporary folder: docbases are made in "src", packages go to "out" and
// restores to "rst". Keeping the three apart lets a test compare the whole tree of one folder and
// so notice a leftover temporary file.
class Packages : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FDir.isValid());
    FRoot = FDir.path();
    for (const char* sub : {"src", "out", "rst"}) ASSERT_TRUE(QDir().mkpath(FRoot + u'/' + sub));
    // The notebase that keeps the pack log.
    const QString main = Path("main.znb");
    FMainDB = OpenTemplateMainDB(main);
  }
  void TearDown() override {
    // FMainDB is destroyed with the fixture, after TearDown, so gsvc has to let go of the pointer
    // first. The size limit is static and would outlast a test that stopped early after lowering
    // it, so it is put back here for the next one.
    gsvc.SetMainDB(nullptr);
    TtlDBPacker::SetMainDBSizeLimit(0x7FFFFFFF);
  }

  // Takes a path relative to the test's folder, so "src/Ken.zkb" works as well as a bare name.
  QString Path(const QString& AName) const { return FRoot + u'/' + AName; }

  /// A docbase from the template with its summary row: kind 1 or 4.
  std::unique_ptr<TSqlDatabase> NewDocbase(const QString& AFile, int AKind) {
    // The values inserted below come back in later checks: version 1020, build 7, second name
    // "second", and the name taken from the file, "Ken" for "Ken.zkb". The last value, 1000, is
    // the threshold above which a blob is stored in a file of its own.
    tlDocbaseTemplate::WriteTemplate(AFile);
    auto db = std::make_unique<TSqlDatabase>(AFile, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn);
    db->Execute2(QStringLiteral("insert into TB_DBSMRY (FN_DBSID,FG_DBGUID,FG_AUTHGUID,FN_DBTYPE,FC_NAME,FC_NAME2,"
                                "FN_VERSION,FN_BUILDNUM,FN_ESTHRESHOD) values (1,?,?,?,?,'second',1020,7,1000)"),
                 {}, {qvTypes::ToString(qvTypes::NewGuid()), qvTypes::ToString(qvTypes::NewGuid()), AKind,
                      QFileInfo(AFile).completeBaseName()});
    return db;
  }

  /// An externally stored blob (above the threshold of 1000 bytes).
  static TRowId PutExternal(TSqlDatabase& ADb, const QByteArray& AData) {
    // The payload has to be larger than the 1000 bytes set by NewDocbase, which is why the tests
    // use 3000 and more. The id is asked for after CloseBlob, when the blob is complete.
    TqvBlobWriter w(&ADb, 0, pkmEncrypt, true);
    w.WriteBuffer(AData.constData(), AData.size());
    w.CloseBlob();
    return w.BlobId();
  }
  static QByteArray GetBlob(TSqlDatabase& ADb, TRowId AId) {
    TqvBlobReader r(&ADb, AId, upmBoth);
    TMemoryStream m;
    r.ReadToStream(&m, false);
    return m.ToBytes();
  }

  // ToBackup is false for kfKFullPkg alone. Any other kind, kfKDiffPkg included, goes out with
  // ToBackup set.
  TPackParamFormRec Param(const QString& ADocbase, TTLFileType AKind, const QString& APackFile) const {
    TPackParamFormRec p;
    p.CurDBF = ADocbase;
    p.ToBackup = AKind != kfKFullPkg;
    p.PackType = AKind;
    p.DestFld = Path(QStringLiteral("out"));
    p.PackFile = APackFile;
    return p;
  }

  void CreatePackage(const TPackParamFormRec& AParam) {
    TqvGuard guard;
    TDBMaintBM::NewInst(guard)->CreateFullPackage(AParam);
  }
  void Restore(const QString& APackage, const QString& ADest) {
    TqvGuard guard;
    TDBMaintBM::NewInst(guard)->RestoreFromFullPackage(APackage, {}, ADest);
  }

  std::int64_t PackLogCount() { return FMainDB->CountTable(QStringLiteral("TB_PACKLOG")); }

  /// A full kenbase release with two external files; returns the package.
  QString KenRelease(QByteArrayList* APayloads = nullptr) {
    // The docbase is closed by reset before packing, so this release is made from a file that
    // nobody has open. Both payloads exceed the threshold, so the package has four entries: the
    // database at 0, the external files at 1 and 2, DbProps.ini at 3. Tests that index
    // EntryNames() depend on that.
    auto ken = NewDocbase(Path("src/Ken.zkb"), 4);
    const QByteArray a = Noise(3000, 1), b = Noise(5000, 2);
    PutExternal(*ken, a);
    PutExternal(*ken, b);
    ken.reset();
    if (APayloads) *APayloads = {a, b};
    CreatePackage(Param(Path("src/Ken.zkb"), kfKFullPkg, QStringLiteral("Ken_V10.20.zkp")));
    return Path("out/Ken_V10.20.zkp");
  }

  // Members are destroyed in reverse order, so FMainDB closes its file before FDir removes the
  // folder. Keep FDir declared ahead of the database.
  QTemporaryDir FDir;
  QString FRoot;
  std::unique_ptr<TSqlDatabase> FMainDB;
};

}  // namespace

// The docbase stays open from start to end: it is packed while in use, and its rows are the
// measure for the restored copy.
TEST_F(Packages, NotebaseBackupHoldsTwoEntriesAndRestoresRowForRow) {
  const QString nb = Path("src/Notes.znb");
  auto src = NewDocbase(nb, 1);
  // A change still in the write-ahead log of the open docbase reaches the backup.
  src->ExecScript(QStringLiteral("PRAGMA wal_autocheckpoint=0;"));
  src->Execute2(QStringLiteral("update TB_KENNODE set FC_TITLE='only in the log' where FN_NODEID=(select max(FN_NODEID) from TB_KENNODE)"));
  // Proves the premise of the test. Had the update already moved into the main file, the title
  // check after the restore would pass even if packing ignored the log.
  ASSERT_GT(QFileInfo(nb + "-wal").size(), 0);
  const std::int64_t altVer = src->GetAltVer(0);

  CreatePackage(Param(nb, kfNBackup, QStringLiteral("Notes@20261217_040000.nbk")));
  const QString pkg = Path("out/Notes@20261217_040000.nbk");
  EXPECT_EQ(FolderTree(Path("out")), QStringList{"Notes@20261217_040000.nbk"});  // no temporary left
  EXPECT_EQ(PackLogCount(), 0);  // backups are not logged
  {
    auto zip = TqvZipArchive::CreateEx(pkg, true);
    // The database entry takes the package's base name with ".qvz", and the properties come last.
    EXPECT_EQ(zip->EntryNames(), (QStringList{"Notes@20261217_040000.qvz", "DbProps.ini"}));
  }
  const auto props = TtlDBUnpacker::ExtDBProps(pkg);
  EXPECT_EQ(props->ReadString("General", "FC_NAME"), src->DbName(false));
  EXPECT_EQ(props->ReadString("General", "FG_DBGUID"), src->DbGuidStr());
  // The docbase was inserted with kind 1, yet 2 is expected: in the properties this field tells
  // the kind of package, not that of the docbase. A full release of a kind 4 kenbase has 7 here.
  EXPECT_EQ(props->ReadInteger("General", "FN_DBTYPE"), 2);
  const QString pkgGuid = props->ReadString("General", "PackageGuid");
  TGuid g;
  EXPECT_TRUE(qvTypes::TryCreate(pkgGuid, g));

  const QString dest = Path("rst/Notes.znb");
  Restore(pkg, dest);
  EXPECT_EQ(FolderTree(Path("rst")), QStringList{"Notes.znb"});  // no ".zxs" folder, no temporary
  TSqlDatabase restored(dest, qvSqlite3Api::FLAGS_RO, TDbOrigin::dboForeign);
  // Rows leaves out the two stamped settings, since they must differ from the source. They are
  // compared one by one below, with the change number read before packing and the guid from the
  // properties.
  EXPECT_EQ(Rows(restored), Rows(*src));
  EXPECT_EQ(restored.QueryValue("select FC_TITLE from TB_KENNODE where FN_NODEID=(select max(FN_NODEID) from TB_KENNODE)").AsString(), "only in the log");
  EXPECT_EQ(restored.GetConfigValue("SYS.RelAltVer"), QString::number(altVer));
  EXPECT_EQ(restored.GetConfigValue("SYS.RelPkgID"), pkgGuid);
  // The docbase itself is not stamped.
  EXPECT_NE(src->GetConfigValue("SYS.RelPkgID"), pkgGuid);

  // The backup is never written over, and a restore never replaces.
  EXPECT_EQ(MessageOf([&] { CreatePackage(Param(nb, kfNBackup, QStringLiteral("Notes@20261217_040000.nbk"))); }),
            "EVerifyException:" + pkg + " already exists; a package never replaces an existing file.");
  const QByteArray before = ReadFile(dest);
  // MessageOf gives the exception's class, a colon and its text, and an empty string when nothing
  // was thrown. An expected empty string thus means success.
  EXPECT_EQ(MessageOf([&] { Restore(pkg, dest); }),
            "EVerifyException:" + dest + " already exists; a restore never replaces an existing file or folder.");
  EXPECT_EQ(ReadFile(dest), before);
}

// A package is known by what it holds, whatever its file is called now: a browser's
// "(1)", a name of the user's own.
TEST_F(Packages, ARenamedPackageIsKnownByItsOwnRecord) {
  KenRelease();
  NewDocbase(Path("src/Notes.znb"), 1).reset();
  CreatePackage(Param(Path("src/Notes.znb"), kfNBackup, QStringLiteral("Notes@20261217_040000.nbk")));
  CreatePackage(Param(Path("src/Notes.znb"), kfNBackup, QStringLiteral("Before the move.nbk")));
  // The cases form chains: the second renames the file the first one left behind, and the fourth
  // that of the third, so their order matters. The expected base name follows the name given at
  // packing: "Notes" from "Notes@20261217_040000", but all of "Before the move", which has no "@"
  // part. Ver is 1020 for the release and 0 for backups.
  const struct {
    const char *From, *To;
    TTLFileType Kind;
    const char* Base;
    int Ver;
  } cases[] = {{"Ken_V10.20.zkp", "Ken_V10.20 (1).zkp", kfKFullPkg, "Ken", 1020},
               {"Ken_V10.20 (1).zkp", "download", kfKFullPkg, "Ken", 1020},
               {"Notes@20261217_040000.nbk", "Notes@20261217_040000(1).nbk", kfNBackup, "Notes", 0},
               {"Notes@20261217_040000(1).nbk", "backup copy.kbk", kfNBackup, "Notes", 0},
               {"Before the move.nbk", "x.nbk", kfNBackup, "Before the move", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.To);
    const QString file = Path("out/") + QString::fromUtf8(c.To);
    ASSERT_TRUE(QFile::rename(Path("out/") + QString::fromUtf8(c.From), file));
    TtlDBUnpacker::TOrigin origin;
    ASSERT_TRUE(TtlDBUnpacker::ReadOrigin(file, origin));
    EXPECT_EQ(origin.Kind, c.Kind);
    EXPECT_EQ(origin.BaseName, QString::fromUtf8(c.Base));
    EXPECT_EQ(origin.Ver, c.Ver);
  }
  // What is no package says nothing, and leaves the answer as it was.
  WriteFile(Path("out/Fake_V1.00.zkp"), "not a package");
  TtlDBUnpacker::TOrigin origin;
  // A marker value: after two failed reads, one of a file that is no zip and one of a file that
  // does not exist, it must still be there.
  origin.BaseName = QStringLiteral("kept");
  EXPECT_FALSE(TtlDBUnpacker::ReadOrigin(Path("out/Fake_V1.00.zkp"), origin));
  EXPECT_FALSE(TtlDBUnpacker::ReadOrigin(Path("out/none.zkp"), origin));
  EXPECT_EQ(origin.BaseName, "kept");
}

// Three external files are stored and the middle one is deleted before packing. The release must
// still be made, with a warning in the log, and the gap must neither shift nor hide the files
// around it.
TEST_F(Packages, KenbaseReleaseWithAMissingExternalFile) {
  const QString kb = Path("src/Ken.zkb");
  auto ken = NewDocbase(kb, 4);
  const QByteArrayList payloads{Noise(3000, 1), Noise(4000, 2), Noise(5000, 3)};
  std::vector<TRowId> ids;
  for (const QByteArray& p : payloads) ids.push_back(PutExternal(*ken, p));
  QStringList guids;
  // guids and ids have to run in the same order: the file of guids[1] is removed, while ids[0] and
  // ids[2] are read back after the restore. A query that returned the rows differently would make
  // the test look at the wrong blobs.
  ken->QueryList("select FG_BLOBGID from TB_BLOB where FN_SAVEMODE=2", {}, guids, 0);
  ASSERT_EQ(guids.size(), 3);
  const QString missing = guids[1];
  ASSERT_TRUE(QFile::remove(Path("src/Ken.zxs/") + missing + ".zxf"));
  const std::int64_t altVer = ken->GetAltVer(0);

  const QString logFile = logger().LogFileName();
  // The log file may already hold lines from before this packing. Remembering its length and
  // seeking there later keeps an older warning from satisfying the check.
  const qint64 logStart = QFileInfo(logFile).size();
  CreatePackage(Param(kb, kfKFullPkg, QStringLiteral("Ken_V10.20.zkp")));
  const QString pkg = Path("out/Ken_V10.20.zkp");

  // Entry order: the database, the external files in row order, the properties.
  auto zip = TqvZipArchive::CreateEx(pkg, true);
  EXPECT_EQ(zip->EntryNames(), (QStringList{"Ken_V10.20.qvz", guids[0] + ".zxf", guids[2] + ".zxf", "DbProps.ini"}));
  // An external file travels unchanged: the entry equals the file in "Ken.zxs" byte for byte,
  // without being decoded on the way.
  EXPECT_EQ(zip->ExtractToBytes(guids[2] + ".zxf"), ReadFile(Path("src/Ken.zxs/") + guids[2] + ".zxf"));
  // Entry 0: 5 property bytes, the size, LZMA1 data of exactly that size.
  const QByteArray head = zip->ExtractToBytes("Ken_V10.20.qvz").left(9);
  EXPECT_EQ(head.left(5), QByteArray::fromHex("5D00008000"));
  TMemoryStream plain;
  zip->ExtractToStreamLzma("Ken_V10.20.qvz", plain);
  // The size is a signed 32-bit little-endian number right after the five property bytes, so the
  // compressed data starts at byte 9. It has to equal the length of the unpacked database.
  const std::int32_t recorded = qFromLittleEndian<std::int32_t>(head.constData() + 5);
  EXPECT_EQ(recorded, plain.Size());
  zip.reset();

  QFile log(logFile);
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  log.seek(logStart);
  const QString logged = QString::fromUtf8(log.readAll());
  EXPECT_TRUE(logged.contains("WRN") && logged.contains(missing)) << logged.toStdString();

  // The pack log row.
  const auto props = TtlDBUnpacker::ExtDBProps(pkg);
  // Has to be an ASSERT: with no row in the table the loop below would not run once, and its
  // checks would pass unseen.
  ASSERT_EQ(PackLogCount(), 1);
  TSQLRowSet rows = FMainDB->GetRowSet(
      "select FG_PKGGUID, FG_DBGUID, FC_NAME, FC_NAME2, FN_PKGTYPE, FN_TOAV, FN_TOVER, FN_BUILDNUM, FC_PKGFILE, "
      "FD_PACKDATE, FN_FROMAV from TB_PACKLOG");
  for (TSQLRower r : rows) {
    EXPECT_EQ(r.FVS(0), props->ReadString("General", "PackageGuid"));
    EXPECT_EQ(r.FVS(1), ken->DbGuidStr());
    EXPECT_EQ(r.FVS(2), "Ken");
    EXPECT_EQ(r.FVS(3), "second");
    // This 7 is the package type. The 7 expected of column 7 is the build number that NewDocbase
    // inserted, and the two are equal only by chance.
    EXPECT_EQ(r.FVI(4), 7);
    EXPECT_EQ(r.FVI(5), altVer);
    EXPECT_EQ(r.FVI(6), 1020);
    EXPECT_EQ(r.FVI(7), 7);
    EXPECT_EQ(r.FVS(8), pkg);
    // The pack date is expected with its seconds at zero.
    EXPECT_TRUE(r.FVS(9).endsWith(":00")) << r.FVS(9).toStdString();
    // A full release starts from no earlier state, so its "from" number stays null.
    EXPECT_TRUE(r.FieldNull(10));
  }

  // The restored kenbase lists the missing blob still, and reads the others through the
  // new pack-mode key of the release.
  const QString dest = Path("rst/Ken.zkb");
  Restore(pkg, dest);
  QStringList expected{"Ken.zkb", "Ken.zxs", "Ken.zxs/" + guids[0] + ".zxf", "Ken.zxs/" + guids[2] + ".zxf"};
  // The order of the guids is not known beforehand, so the expected names are sorted to compare
  // with the listing.
  expected.sort();
  EXPECT_EQ(FolderTree(Path("rst")), expected);
  TSqlDatabase restored(dest, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboForeign);
  // All three rows are still there although only two files came along: a restore does not tidy the
  // table.
  EXPECT_EQ(restored.CountTable("TB_BLOB", "FN_SAVEMODE=2"), 3);
  EXPECT_NE(restored.UserVersion(), ken->UserVersion());
  EXPECT_EQ(GetBlob(restored, ids[0]), payloads[0]);
  EXPECT_EQ(GetBlob(restored, ids[2]), payloads[2]);
  EXPECT_EQ(restored.GetConfigValue("SYS.RelAltVer"), QString::number(altVer));

  // A second release of the same kenbase is a second row.
  CreatePackage(Param(kb, kfKFullPkg, QStringLiteral("Ken_V10.21.zkp")));
  EXPECT_EQ(PackLogCount(), 2);

  // Taking one entry out of a package asks for it by the file's name.
  TtlDBUnpacker unpacker(pkg);
  // The refusal leaves the unpacker usable: the same object extracts an existing entry right
  // after.
  EXPECT_EQ(MessageOf([&] { unpacker.UnpackExtStgFile(Path("rst/") + missing + ".zxf"); }),
            "EVerifyException:The specified item does not exist: TAbZipItem.FileName=" + missing + ".zxf");
  unpacker.UnpackExtStgFile(Path("rst/") + guids[0] + ".zxf");
  EXPECT_EQ(ReadFile(Path("rst/") + guids[0] + ".zxf"), ReadFile(Path("src/Ken.zxs/") + guids[0] + ".zxf"));
}

// Three refusals in turn: a database that is too large, a destination folder that is missing, and
// a kind this operation does not make. For the first two the pack log has to be empty again
// afterwards.
TEST_F(Packages, FailedPackRemovesItsLogRowAndLeavesNoFile) {
  const QString kb = Path("src/Ken.zkb");
  auto ken = NewDocbase(kb, 4);
  PutExternal(*ken, Noise(3000, 1));
  ken.reset();

  // A copy at or above the limit of the framing's size field (here lowered) is refused
  // before the package file exists.
  TtlDBPacker::SetMainDBSizeLimit(4096);
  const QString msg = MessageOf([&] { CreatePackage(Param(kb, kfKFullPkg, QStringLiteral("Ken_V10.20.zkp"))); });
  EXPECT_TRUE(msg.startsWith("EVerifyException:The database of the package " + Path("out/Ken_V10.20.zkp") +
                             " is too large: its compacted copy holds "))
      << msg.toStdString();
  EXPECT_TRUE(msg.endsWith("a package takes a database of less than 2 GiB.")) << msg.toStdString();
  // Must be back before the next case, or that one would fail over the size and say nothing about
  // the missing folder.
  TtlDBPacker::SetMainDBSizeLimit(0x7FFFFFFF);
  EXPECT_EQ(PackLogCount(), 0);
  EXPECT_EQ(FolderTree(Path("out")), QStringList());

  // A destination folder that does not exist.
  TPackParamFormRec p = Param(kb, kfKFullPkg, QStringLiteral("Ken_V10.20.zkp"));
  p.DestFld = Path("nowhere");
  EXPECT_FALSE(MessageOf([&] { CreatePackage(p); }).isEmpty());
  EXPECT_EQ(PackLogCount(), 0);
  // The missing folder must not be created along the way either.
  EXPECT_FALSE(QFileInfo::exists(Path("nowhere")));

  // An incremental package is not made by this operation.
  EXPECT_EQ(MessageOf([&] { CreatePackage(Param(kb, kfKDiffPkg, QStringLiteral("Ken.kpp"))); }).section(u':', 0, 0),
            "EqvException");
}

// Each hostile package is put together from the parts of a good one with one thing wrong, so the
// refusal can be traced to that one thing. Every case shares the same package name and
// destination.
TEST_F(Packages, HostilePackagesAreRefusedWithoutWritingAnything) {
  QByteArrayList payloads;
  const QString good = KenRelease(&payloads);
  QByteArray goodDb, goodProps;
  QString goodGuid;
  {
    auto zip = TqvZipArchive::CreateEx(good, true);
    goodDb = zip->ExtractToBytes(zip->EntryNames().front());
    goodProps = zip->ExtractToBytes("DbProps.ini");
    // This is the whole entry name with its ".zxf", so the link and the deflated file arrive under
    // a name that would otherwise be accepted.
    goodGuid = zip->EntryNames()[1];
  }
  const QByteArray blob = Noise(100, 9);
  const QString outside = Path("outside");
  // The folder exists beforehand, so a restore that followed the absolute path would succeed in
  // writing there and be noticed, instead of failing for want of a folder.
  ASSERT_TRUE(QDir().mkpath(outside));
  QByteArray minusOne = LzmaForm("not a database at all", -1);
  QByteArray tooLong = goodDb;
  // Only the size at offset 5 grows, by 1000, while the data stays as it is. A database of 50000
  // bytes would claim 51000, and the decoder runs out of input before it gets there.
  qToLittleEndian<std::int32_t>(qFromLittleEndian<std::int32_t>(goodDb.constData() + 5) + 1000, tooLong.data() + 5);
  QByteArray kind8 = goodProps;
  kind8.replace("FN_DBTYPE=7", "FN_DBTYPE=8");
  // Guards the replacement: if the text were not found, the case would carry good properties and
  // test nothing.
  ASSERT_NE(kind8, goodProps);

  struct TCase {
    const char* Name;
    std::vector<TEntry> Entries;
    QString Message;  // the text after "EVerifyException:"; empty: any
  };
  const QString pkg = Path("rst/hostile.zkp");
  // Two answers are told apart: an entry with a name or type that is not restored is named in the
  // message, while wrong framing, order, kind or compression gives the general "corrupt" text.
  auto refused = [&](const QByteArray& AName) {
    return pkg + " : the package holds an entry that is not restored: " + QString::fromUtf8(AName);
  };
  const QString corrupt = pkg + " : File format is unknown or corrupt";
  // The accepted shape is a ".qvz" without a folder first, then the external files, then
  // DbProps.ini, each entry stored without zip compression. The cases break one of these rules or
  // the content of an entry.
  const std::vector<TCase> cases = {
      {"parent", {{"db.qvz", goodDb}, {"../x.zxf", blob}, {"DbProps.ini", goodProps}}, refused("../x.zxf")},
      {"absolute",
       {{"db.qvz", goodDb}, {(outside + "/x.zxf").toUtf8(), blob}, {"DbProps.ini", goodProps}},
       refused((outside + "/x.zxf").toUtf8())},
      {"folder", {{"db.qvz", goodDb}, {"a/b.zxf", blob}, {"DbProps.ini", goodProps}}, refused("a/b.zxf")},
      {"script",
       {{"db.qvz", goodDb}, {"run.sh", "#!/bin/sh\n"}, {"DbProps.ini", goodProps}},
       refused("run.sh")},
      {"link",
       {{"db.qvz", goodDb}, {goodGuid.toUtf8(), "/etc/passwd", true}, {"DbProps.ini", goodProps}},
       refused(goodGuid.toUtf8())},
      {"size-minus-one", {{"db.qvz", minusOne}, {"DbProps.ini", goodProps}}, corrupt},
      {"size-beyond-data", {{"db.qvz", tooLong}, {"DbProps.ini", goodProps}}, corrupt},
      {"not-a-database", {{"db.qvz", LzmaForm(Noise(8192, 4), 8192)}, {"DbProps.ini", goodProps}}, corrupt},
      {"incremental-kind", {{"db.qvz", goodDb}, {"DbProps.ini", kind8}}, corrupt},
      {"props-not-last",
       {{"db.qvz", goodDb}, {"DbProps.ini", goodProps}, {goodGuid.toUtf8(), blob}},
       corrupt},
      {"database-in-folder", {{"x/db.qvz", goodDb}, {"DbProps.ini", goodProps}}, corrupt},
      // Compressed entries could expand far beyond the package: 4 MiB from a few kB.
      {"deflated-file",
       {{"db.qvz", goodDb},
        {goodGuid.toUtf8(), QByteArray(4 << 20, 0), false, true},
        {"DbProps.ini", goodProps}},
       corrupt},
      {"deflated-database", {{"db.qvz", goodDb, false, true}, {"DbProps.ini", goodProps}}, corrupt},
      {"deflated-properties", {{"db.qvz", goodDb}, {"DbProps.ini", goodProps, false, true}}, corrupt},
  };
  const QString dest = Path("rst/Ken.zkb");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    QFile::remove(pkg);
    WriteRawZip(pkg, c.Entries);
    // Taken once the package is written, and over the whole test folder rather than "rst" alone,
    // so a file that "../x.zxf" placed one level higher would show up as well.
    const QStringList before = FolderTree(FRoot);
    const QString msg = MessageOf([&] { Restore(pkg, dest); });
    EXPECT_TRUE(msg.startsWith("EVerifyException:")) << msg.toStdString();
    if (!c.Message.isEmpty()) {
      EXPECT_EQ(msg, "EVerifyException:" + c.Message);
    }
    EXPECT_EQ(FolderTree(FRoot), before);

    // An existing destination is refused first and kept byte for byte.
    WriteFile(dest, "keep me");
    EXPECT_TRUE(MessageOf([&] { Restore(pkg, dest); }).contains("already exists"));
    EXPECT_EQ(ReadFile(dest), QByteArray("keep me"));
    // Without this the next case would be refused for the existing destination and its package
    // never looked at.
    QFile::remove(dest);
  }

  // A spanned set: volumes beside the package, or a directory that names another disk.
  QFile::remove(pkg);
  // QFile::copy does not overwrite, so the package of the last case had to be removed first.
  ASSERT_TRUE(QFile::copy(good, pkg));
  WriteFile(Path("rst/hostile.z01"), "first volume");
  EXPECT_EQ(MessageOf([&] { Restore(pkg, dest); }),
            "EVerifyException:" + pkg +
                " : spanned (multi-volume) packages are not supported; a package must be one file.");
  // The volume has to go before the second form is tried, or the refusal could still be due to the
  // file beside the package and not to the directory record.
  QFile::remove(Path("rst/hostile.z01"));
  QByteArray bytes = ReadFile(pkg);
  // Searched from the end, because the record closes the archive and the same four bytes could
  // turn up earlier in packed data. Both disk numbers are 16-bit little-endian, so setting the low
  // byte turns 0 into 1.
  const qsizetype eocd = bytes.lastIndexOf(QByteArray("PK\x05\x06", 4));
  ASSERT_GT(eocd, 0);
  bytes[eocd + 4] = 1;  // number of this disk
  bytes[eocd + 6] = 1;  // disk of the central directory
  WriteFile(pkg, bytes);
  const QString spanned = MessageOf([&] { Restore(pkg, dest); });
  EXPECT_TRUE(spanned.contains("spanned")) << spanned.toStdString();
  EXPECT_EQ(FolderTree(Path("rst")), QStringList{"hostile.zkp"});
  EXPECT_EQ(FolderTree(outside), QStringList());
}

TEST_F(Packages, RestoreFailingMidwayLeavesNoDestination) {
  QByteArrayList payloads;
  const QString good = KenRelease(&payloads);
  // Damage the last external file inside the package: its check sum fails when the
  // database and the first file are already written.
  QStringList names;
  {
    auto zip = TqvZipArchive::CreateEx(good, true);
    names = zip->EntryNames();
  }
  const QByteArray last = ReadFile(Path("src/Ken.zxs/") + names[2]);
  QByteArray bytes = ReadFile(good);
  // Works because external files are stored uncompressed: their bytes appear in the package
  // exactly as on disk.
  const qsizetype at = bytes.indexOf(last);
  ASSERT_GT(at, 0);
  // XOR with a value other than zero always changes the byte, for example 0x00 into 0x55. The
  // length stays the same, so the zip directory remains readable and the damage only shows when
  // this entry is read.
  bytes[at + 100] = char(bytes[at + 100] ^ 0x55);
  const QString pkg = Path("rst/damaged.zkp");
  WriteFile(pkg, bytes);

  const QString msg = MessageOf([&] { Restore(pkg, Path("rst/Ken.zkb")); });
  EXPECT_EQ(msg, "EVerifyException:" + pkg + " : File format is unknown or corrupt");
  EXPECT_EQ(FolderTree(Path("rst")), QStringList{"damaged.zkp"});

  // The undamaged package restores.
  Restore(good, Path("rst/Ken.zkb"));
  QStringList files{names[1], names[2]};
  files.sort();
  EXPECT_EQ(FolderTree(Path("rst/Ken.zxs")), files);
}

TEST_F(Packages, RestoreNeedsRoomForWhatThePackageRecords) {
  QByteArrayList payloads;
  const QString good = KenRelease(&payloads);
  std::int64_t need = 0;
  {
    auto zip = TqvZipArchive::CreateEx(good, true);
    const QStringList names = zip->EntryNames();
    const QByteArray db = zip->ExtractToBytes(names.front());
    // The database counts with its unpacked size from the framing, not with the size of its entry,
    // while the external files count as they are stored. With a database of 100000 bytes and files
    // of 3000 and 5000, need is 108000.
    need = qFromLittleEndian<std::int32_t>(db.constData() + 5) + zip->EntrySize(names[1]) +
           zip->EntrySize(names[2]);
  }
  const QString dest = Path("rst/Ken.zkb");
  QStringList asked;
  // Tries both sides of the limit: one byte short is refused, exactly enough is accepted. The
  // short case has to come first, since the good one leaves a destination that would block any
  // further restore.
  for (std::int64_t free : {need - 1, need}) {
    SCOPED_TRACE(free);
    // The function refers to asked and free by reference, so it must not outlive this round.
    // Setting an empty source right after the restore takes care of that.
    TtlDBUnpacker::SetFreeSpaceSource([&](const QString& AFolder) {
      asked << AFolder;
      return free;
    });
    const QString msg = MessageOf([&] { Restore(good, dest); });
    TtlDBUnpacker::SetFreeSpaceSource({});
    // value(0) gives an empty string when nobody asked, so a skipped check of the free space fails
    // here instead of crashing.
    EXPECT_EQ(asked.value(0), Path("rst"));
    if (free < need) {
      EXPECT_EQ(msg, "EVerifyException:" + good + " : the package needs " + TCU::GetSizeDesc(need) +
                         " of room in " + Path("rst") + ", but only " + TCU::GetSizeDesc(free) +
                         " are free.");
      EXPECT_EQ(FolderTree(Path("rst")), QStringList());
    } else {
      EXPECT_EQ(msg, QString());
      EXPECT_TRUE(QFileInfo(dest).isFile());
    }
    asked.clear();
  }
}

TEST_F(Packages, ADestinationThatAppearsMeanwhileKeepsItsLogFiles) {
  const QString good = KenRelease();
  const QString dest = Path("rst/Ken.zkb");
  // Someone else's database takes the name while the package is unpacked.
  TtlDBUnpacker::SetFreeSpaceSource([&](const QString&) {
    // The question for free space serves as a hook into a running restore. The test for existence
    // keeps a repeated question from writing the files again.
    if (!QFileInfo::exists(dest)) {
      WriteFile(dest, "theirs");
      WriteFile(dest + "-wal", "their log");
    }
    // 2 to the power of 40 bytes, so the restore cannot be refused for lack of room and has to
    // come upon the foreign file.
    return std::int64_t(1) << 40;
  });
  const QString msg = MessageOf([&] { Restore(good, dest); });
  TtlDBUnpacker::SetFreeSpaceSource({});
  EXPECT_EQ(msg, "EVerifyException:" + dest +
                     " already exists; a restore never replaces an existing file or folder.");
  EXPECT_EQ(ReadFile(dest), QByteArray("theirs"));
  // The clean-up of a failed restore may remove its own temporary files only. Deleting the "-wal"
  // beside the destination by name would cost the other database its latest changes.
  EXPECT_EQ(ReadFile(dest + "-wal"), QByteArray("their log"));
  EXPECT_EQ(FolderTree(Path("rst")), (QStringList{"Ken.zkb", "Ken.zkb-wal"}));
}

TEST_F(Packages, ExtractingStepsTheProgressDialog) {
  auto ken = NewDocbase(Path("src/Ken.zkb"), 4);
  PutExternal(*ken, Noise(1 << 20, 5));
  ken.reset();
  CreatePackage(Param(Path("src/Ken.zkb"), kfKFullPkg, QStringLiteral("Ken_V10.20.zkp")));
  TtlDBUnpacker u(Path("out/Ken_V10.20.zkp"));
  // value(0) is empty when there are no entries, which the assertion below turns into a clear
  // failure.
  const QString name = u.ExtStgEntries().value(0);
  ASSERT_FALSE(name.isEmpty());
  TqvProgressDialog::ShowDialogEx(QStringLiteral("Restore"), QString(), 60000, false, nullptr, false, 0,
                                  1000000, 0, false);
  u.UnpackExtStgFile(Path("rst/") + name);
  // The count has to be fetched before CloseDialog, while the dialog that collected the steps is
  // still open.
  const int steps = TqvProgressDialog::StepProgress(QString(), {}, 0);
  TqvProgressDialog::CloseDialog();
  // 1048576 bytes in pieces of 65536 make 16 steps. Asking for 10 leaves some slack for how they
  // are counted.
  EXPECT_GE(steps, 10);  // a megabyte in pieces of 64 kB
  EXPECT_EQ(QFileInfo(Path("rst/") + name).size(), QFileInfo(Path("src/Ken.zxs/") + name).size());
}

TEST_F(Packages, CheckConnectParam) {
  const QString nb = Path("src/Notes.znb");
  auto db = NewDocbase(nb, 1);
  TqvGuard guard;
  TDBMaintBM* m = TDBMaintBM::NewInst(guard);
  // An open docbase is refused. The same object passes once it is closed, so what counts is its
  // connection and not whether a pointer was given. A null docbase passes too, provided the file
  // exists.
  EXPECT_EQ(MessageOf([&] { m->CheckConnectParam(db.get(), nb); }), "EVerifyException:Please Disconnect first");
  db->Close();
  EXPECT_EQ(MessageOf([&] { m->CheckConnectParam(db.get(), nb); }), QString());
  EXPECT_EQ(MessageOf([&] { m->CheckConnectParam(nullptr, nb); }), QString());
  EXPECT_EQ(MessageOf([&] { m->CheckConnectParam(nullptr, Path("none.znb")); }),
            "EVerifyException:The file or folder does not exist: " + Path("none.znb"));
}
