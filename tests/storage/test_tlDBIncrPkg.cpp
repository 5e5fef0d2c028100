// Incremental packages: what they hold, applying them one after another or alone,
// external files that change only after the commit, the refusals of packages that do
// not fit the receiver, and hostile packages that leave the receiver as it was.
#include <gtest/gtest.h>
#include <zip.h>

#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <sys/stat.h>

#include "ByteTestUtil.h"
#include "TemplateMainDB.h"
#include "TestUtil.h"
#include "base/qvIniFiles.h"
#include "base/qvResGuard.h"
#include "base/qvTypes.h"
#include "bus/qvGSvc.h"
#include "db/qvSQLite3.h"
#include "stores/qvBlobRW.h"
#include "stores/qvLzma.h"
#include "stores/qvStreams.h"
#include "stores/qvZipArchive.h"
#include "tlComResDB.h"
#include "tlDBMaintBM.h"
#include "tlDBPacker.h"
#include "tlDocbaseTemplate.h"

namespace {

// SixRows walks the tables in this order, so two databases can be compared as flat lists, position
// by position.
const QStringList kSix{"TB_BLOB", "TB_DBSMRY", "TB_GARBAGE", "TB_KENNODE", "TB_SYSCONF", "TB_UFCFG"};

/// Every path below AFolder with its content's size, sorted.
QStringList Tree(const QString& AFolder) {
  // Hidden and System entries are listed too, so a dot-named leftover or a dangling link shows up
  // in the comparison.
  QStringList r;
  QDirIterator it(AFolder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString p = it.next();
    // A new body file would appear as a line such as "K0.zxs/{...}.zxf:5000". Two trees differ
    // when a path or a size differs; a rewrite of the same length does not show.
    r << QDir(AFolder).relativeFilePath(p) + u':' + QString::number(QFileInfo(p).size());
  }
  // QDirIterator promises no order, so lists taken at two times compare equal only after sorting.
  r.sort();
  return r;
}

/// The rows of the six change-tracked tables, row by row; stored pack modes decoded
/// (each package re-masks them with fresh randomness), bodies as their digest.
QStringList SixRows(TSqlDatabase& ADb) {
  QStringList r;
  // The user version is the key under which the pack modes are stored. Each database is decoded
  // with its own, so equal modes compare equal although their stored numbers differ.
  const int key = ADb.UserVersion();
  for (const QString& t : kSix) {
    // Row order is fixed by ROWID; without it SQLite may return rows in another order and equal
    // tables would look different.
    for (TSQLRower row : ADb.GetRowSet(QStringLiteral("select * from %s order by ROWID"), {t})) {
      QStringList cols;
      for (int i = 0; i < row.Request().ColumnCount(); ++i) {
        const QString name = row.Request().ColumnName(i);
        if (name == QLatin1String("FN_PKGMODE"))
          cols << QString::number(qvBlobRW::DecodePM(row.FVI(i), key));
        else if (name == QLatin1String("FL_DATA"))
          cols << QString::number(qHash(row.Request().ColumnText(i)));
        else
          cols << row.Request().ColumnText(i);
      }
      r << t + u':' + cols.join(u'|');
    }
  }
  return r;
}

QStringList Tables(TSqlDatabase& ADb) {
  QStringList t;
  // SQLite compares these names byte by byte, so upper-case TB_ names come before lower-case ones
  // such as sqlite_sequence. Expected lists must follow that order.
  ADb.QueryList(QStringLiteral("select name from sqlite_master where type='table' order by name"), {}, t, 0);
  return t;
}

/// Rewrites the database entry of a package with AEdit applied to it; the other entries
/// stay as they are.
void EditPackage(const QString& APackage, const QString& AOut, const std::function<void(TSqlDatabase&)>& AEdit) {
  auto zip = TqvZipArchive::CreateEx(APackage, true);
  // The first name is taken to be the database entry: its data is replaced below, and the order of
  // the entries is kept.
  const QStringList names = zip->EntryNames();
  QTemporaryDir tmp;
  const QString dbFile = tmp.filePath("incr.db");
  {
    TqvGuard guard;
    // The unpacker lives in its own block, so it is gone before the unpacked file is opened for
    // editing.
    TtlDBUnpacker unpacker(APackage);
    unpacker.UnpackMainDB(dbFile, QString());
  }
  {
    // The connection must close before the file is read as plain bytes, since changes may until
    // then sit outside the main file.
    TSqlDatabase db(dbFile, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn);
    AEdit(db);
  }
  QByteArray dbBytes = ReadFile(dbFile);
  TMemoryStream src(dbBytes), packed;
  // The database entry holds an LZMA stream, so the edited file is encoded again before it goes
  // back; otherwise unpacking would fail before reaching the edit under test.
  qvLzma::LzmaEncodeStream(src, packed, dbBytes.size());
  std::vector<QByteArray> datas;
  for (const QString& n : names) datas.push_back(n == names.front() ? packed.ToBytes() : zip->ExtractToBytes(n));
  int err = 0;
  zip_t* za = zip_open(QFile::encodeName(AOut).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(za, nullptr);
  for (int i = 0; i < names.size(); ++i) {
    // With the last argument 0, libzip neither copies nor frees the buffer and reads it as late as
    // zip_close. The byte arrays in datas must therefore stay alive and unmoved until then.
    zip_source_t* s = zip_source_buffer(za, datas[i].constData(), zip_uint64_t(datas[i].size()), 0);
    const zip_int64_t idx = zip_file_add(za, names[i].toUtf8().constData(), s, 0);
    ASSERT_GE(idx, 0);
    // Entries go in uncompressed; the database has already been packed by LZMA.
    zip_set_file_compression(za, zip_uint64_t(idx), ZIP_CM_STORE, 0);
  }
  // zip_close is what writes the archive. An ASSERT here leaves this helper only, so the calling
  // test goes on after recording the failure.
  ASSERT_EQ(zip_close(za), 0);
}

// Each test starts with a kenbase in src, packs it into out and restores or updates receivers in
// rst. FKen stays open as the source while packages are made, so a test can edit, release and edit
// again.
class IncrPkg : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FDir.isValid());
    FRoot = FDir.path();
    for (const char* sub : {"src", "out", "rst"}) ASSERT_TRUE(QDir().mkpath(FRoot + u'/' + sub));
    const QString main = Path("main.znb");
    FMainDB = OpenTemplateMainDB(main);
    FComRes = tlComResDB::UseEmbededMlsRes(Path("TLComResDB.qcr"), 1033);
    // The service object is given a bare pointer while FComRes keeps ownership, which is why
    // TearDown clears it before the members are destroyed.
    gsvc.SetComResDB(FComRes.get());
    // The kenbase with two nodes whose bodies lie outside.
    tlDocbaseTemplate::WriteTemplate(Path("src/Ken.zkb"));
    FKen = std::make_unique<TSqlDatabase>(Path("src/Ken.zkb"), qvSqlite3Api::FLAGS_RW, TDbOrigin::dboForeign);
    // This row must exist before the first body is written. Its FN_ESTHRESHOD of 1000 sends longer
    // bodies to files, so the 3000 and 4000 bytes below both land outside; FN_VERSION 1020 is what
    // the packages later report.
    FKen->Execute2(QStringLiteral("insert into TB_DBSMRY (FN_DBSID,FG_DBGUID,FG_AUTHGUID,FN_DBTYPE,FC_NAME,"
                                  "FN_VERSION,FN_ESTHRESHOD) values (1,?,?,4,'Ken',1020,1000)"),
                   {}, {qvTypes::ToString(qvTypes::NewGuid()), qvTypes::ToString(qvTypes::NewGuid())});
    FNode1 = AddNode("one", Noise(3000, 1));
    FNode2 = AddNode("two", Noise(4000, 2));
  }
  void TearDown() override {
    FKen.reset();
    gsvc.SetComResDB(nullptr);
    gsvc.SetMainDB(nullptr);
  }

  QString Path(const QString& AName) const { return FRoot + u'/' + AName; }

  /// A node with an external body; returns its id.
  std::int64_t AddNode(const QString& ATitle, const QByteArray& ABody) {
    // Blob id 0 asks for a new blob. The body is written and closed first because the node row
    // needs the resulting id in FN_NODEDATA.
    TqvBlobWriter w(FKen.get(), 0, pkmEncrypt, true);
    w.WriteBuffer(ABody.constData(), ABody.size());
    w.CloseBlob();
    FKen->Execute2(QStringLiteral("insert into TB_KENNODE (FN_PNODEID, FC_TITLE, FN_NODEDATA) values (0, ?, ?)"), {},
                   {ATitle, w.BlobId()});
    // The highest id is the node just inserted, given that nothing else adds nodes in between.
    return FKen->QueryValue(QStringLiteral("select max(FN_NODEID) from TB_KENNODE")).AsInt64();
  }
  TRowId BodyOf(TSqlDatabase& ADb, std::int64_t ANode) {
    return TRowId(
        ADb.QueryValue(QStringLiteral("select FN_NODEDATA from TB_KENNODE where FN_NODEID=?"), {}, true, {ANode})
            .AsInt64());
  }
  // Reads the body back as plain content, undoing what the writer did to it, so the result
  // compares directly with the Noise bytes passed to AddNode.
  static QByteArray GetBlob(TSqlDatabase& ADb, TRowId AId) {
    TqvBlobReader r(&ADb, AId, upmBoth);
    TMemoryStream m;
    r.ReadToStream(&m, false);
    return m.ToBytes();
  }
  // The GUID also names the body's file, as GUID plus ".zxf", which lets a test find or miss that
  // file on disk.
  static QString GuidOf(TSqlDatabase& ADb, TRowId AId) {
    return ADb.QueryValue(QStringLiteral("select FG_BLOBGID from TB_BLOB where FN_BLOBID=?"), {}, true, {AId})
        .AsString();
  }

  QString FullRelease(const QString& AName = QStringLiteral("Ken_V10.20.zkp")) {
    TPackParamFormRec p;
    p.CurDBF = Path("src/Ken.zkb");
    p.PackType = kfKFullPkg;
    p.DestFld = Path("out");
    p.PackFile = AName;
    TqvGuard guard;
    TDBMaintBM::NewInst(guard)->CreateFullPackage(p);
    return Path("out/") + AName;
  }
  // ABase is the path of the full package. The update holds the changes since that base, not since
  // the previous update, so a later one also carries what earlier ones brought.
  QString IncrRelease(const QString& ABase, const QString& AName) {
    TPackParamFormRec p;
    p.CurDBF = Path("src/Ken.zkb");
    p.PackType = kfKDiffPkg;
    p.BasePkg = ABase;
    p.DestFld = Path("out");
    p.PackFile = AName;
    TqvGuard guard;
    TDBMaintBM::NewInst(guard)->CreateIncrPackage(p);
    return Path("out/") + AName;
  }
  // An empty AIncr restores the full package alone; otherwise the update is applied as part of the
  // same restore.
  void Restore(const QString& AFull, const QString& AIncr, const QString& ADest) {
    TqvGuard guard;
    TDBMaintBM::NewInst(guard)->RestoreFromFullPackage(AFull, AIncr, ADest);
  }
  // The connection is closed when this returns or throws, so callers can reopen the file and
  // inspect its folder afterwards.
  void Apply(const QString& ADest, const QString& AIncr) {
    TSqlDatabase db(ADest, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboForeign);
    TqvGuard guard;
    TDBMaintBM::NewInst(guard)->ApplyIncrPackage(db, AIncr);
  }

  // Members are destroyed in reverse order, so with FDir declared first the databases close before
  // their folder is deleted.
  QTemporaryDir FDir;
  QString FRoot;
  std::unique_ptr<TSqlDatabase> FMainDB;
  std::unique_ptr<TSqlDatabase> FComRes;
  std::unique_ptr<TSqlDatabase> FKen;
  std::int64_t FNode1 = 0, FNode2 = 0;
};

}  // namespace

// A change that touches no body leaves the blob table out of the package. The test looks at the
// entries, the tables and the properties, then restores to show that the untouched body still
// arrives from the full package.
TEST_F(IncrPkg, TitlesOnlyHoldNoBlobTableAndApply) {
  const QString full = FullRelease();
  // Read after the full release and before the edit, because this is the value the update must
  // name as its starting point in FN_FROMAV.
  const std::int64_t baseAV = FKen->GetAltVer(0);
  FKen->Execute2(QStringLiteral("update TB_KENNODE set FC_TITLE='one, renamed' where FN_NODEID=?"), {}, {FNode1});
  const QString incr = IncrRelease(full, QStringLiteral("Ken_V10.20(V10.20).kpp"));

  // The package: the database and the properties, no external file.
  {
    auto zip = TqvZipArchive::CreateEx(incr, true);
    // The database entry comes first and bears the package's name with the extension qvz.
    EXPECT_EQ(zip->EntryNames(), (QStringList{"Ken_V10.20(V10.20).qvz", "DbProps.ini"}));
  }
  QTemporaryDir tmp;
  {
    TtlDBUnpacker u(incr);
    u.UnpackMainDB(tmp.filePath("incr.db"), QString());
  }
  TSqlDatabase incrDb(tmp.filePath("incr.db"), qvSqlite3Api::FLAGS_RO, TDbOrigin::dboForeign);
  // TB_BLOB is absent since no body changed. TB_TODEL is present even though, as checked below, it
  // has no rows.
  EXPECT_EQ(Tables(incrDb), (QStringList{"TB_KENNODE", "TB_SYSCONF", "TB_TODEL", "sqlite_sequence", "zorvik_sequence"}));
  EXPECT_EQ(incrDb.CountTable("TB_KENNODE"), 1);
  EXPECT_EQ(incrDb.QueryValue("select group_concat(FC_NAME) from TB_SYSCONF").AsString(), "SYS.Enc");
  EXPECT_EQ(incrDb.CountTable("TB_TODEL"), 0);
  // Without a blob table the package still goes out under a key of its own.
  EXPECT_NE(incrDb.UserVersion(), FKen->UserVersion());
  EXPECT_NE(incrDb.UserVersion(), 0);

  const auto props = TtlDBUnpacker::ExtDBProps(incr);
  const auto fullProps = TtlDBUnpacker::ExtDBProps(full);
  EXPECT_EQ(props->ReadInteger("General", "FN_DBTYPE"), 8);
  // For the first update after a full package the chain is a single GUID, that of the full
  // package.
  EXPECT_EQ(props->ReadString("General", "BasePkgIDs"), fullProps->ReadString("General", "PackageGuid"));
  EXPECT_EQ(props->ReadInteger("General", "FN_FROMAV"), baseAV);
  EXPECT_EQ(props->ReadInteger("General", "FN_TOAV"), FKen->GetAltVer(0));
  // Both versions are 1020 because the edit changed a title and left FN_VERSION alone.
  EXPECT_EQ(props->ReadInteger("General", "FN_FROMVER"), 1020);
  EXPECT_EQ(props->ReadInteger("General", "FN_TOVER"), 1020);
  EXPECT_EQ(FMainDB->CountTable("TB_PACKLOG", "FN_PKGTYPE=8 and FN_FROMAV=%d", {baseAV}), 1);

  const QString dest = Path("rst/Ken.zkb");
  Restore(full, incr, dest);
  TSqlDatabase r(dest, qvSqlite3Api::FLAGS_RO, TDbOrigin::dboForeign);
  EXPECT_EQ(r.QueryValue("select FC_TITLE from TB_KENNODE where FN_NODEID=?", {}, true, {FNode1}).AsString(),
            "one, renamed");
  // The restored docbase takes on the identity of the update, not of the full package, and notes
  // the alteration version at which it stands.
  EXPECT_EQ(r.GetConfigValue("SYS.RelPkgID"), props->ReadString("General", "PackageGuid"));
  EXPECT_EQ(r.GetConfigValue("SYS.RelAltVer"), QString::number(r.GetAltVer(0)));
  EXPECT_EQ(r.GetAltVer(0), FKen->GetAltVer(0));
  EXPECT_EQ(GetBlob(r, BodyOf(r, FNode1)), Noise(3000, 1));
}

// One receiver gets the first update and then the second, the other gets only the second. Both
// must end with the same rows and the same files, deletions included.
TEST_F(IncrPkg, TwoInTurnEqualTheSecondAloneAndFilesFollowTheRows) {
  const QString full = FullRelease();
  // Taken now because the node and its blob row are deleted before the GUID is needed.
  const QString guid2 = GuidOf(*FKen, BodyOf(*FKen, FNode2));
  // First update: a new node with an external body, a renamed node.
  const std::int64_t node3 = AddNode("three", Noise(5000, 3));
  const QString guid3 = GuidOf(*FKen, BodyOf(*FKen, node3));
  FKen->Execute2(QStringLiteral("update TB_KENNODE set FC_TITLE='one, renamed' where FN_NODEID=?"), {}, {FNode1});
  const QString incr1 = IncrRelease(full, QStringLiteral("Ken_V10.21(V10.20).kpp"));
  // Second update: node two (from the full package) and node three (from the first
  // update) deleted with their bodies, node one's body rewritten, a fourth node.
  FKen->Execute2(QStringLiteral("delete from TB_KENNODE where FN_NODEID in (?, ?)"), {}, {FNode2, node3});
  const TRowId body1 = BodyOf(*FKen, FNode1);
  const QString guid1 = GuidOf(*FKen, body1);
  {
    const QByteArray b = Noise(6000, 4);
    // Passing an existing blob id rewrites that blob instead of making a new one, so the receiver
    // has to replace a file under an unchanged name.
    TqvBlobWriter w(FKen.get(), body1, pkmEncrypt, true);
    w.WriteBuffer(b.constData(), b.size());
    w.CloseBlob();
  }
  ASSERT_EQ(GuidOf(*FKen, body1), guid1);  // an updated blob keeps its GUID
  const std::int64_t node4 = AddNode("four", Noise(2000, 5));
  // Also based on the full package. It therefore records the deletion of node three, a node that a
  // receiver without the first update never had.
  const QString incr2 = IncrRelease(full, QStringLiteral("Ken_V10.22(V10.20).kpp"));
  {
    const auto p1 = TtlDBUnpacker::ExtDBProps(incr1);
    const auto p2 = TtlDBUnpacker::ExtDBProps(incr2);
    const auto pf = TtlDBUnpacker::ExtDBProps(full);
    // The chain names both the full package and the first update, so the second one fits a
    // receiver standing at either.
    EXPECT_EQ(p2->ReadString("General", "BasePkgIDs"),
              pf->ReadString("General", "PackageGuid") + u',' + p1->ReadString("General", "PackageGuid"));
  }

  const QString r1 = Path("rst/R1.zkb"), r2 = Path("rst/R2.zkb");
  Restore(full, incr1, r1);
  {
    TSqlDatabase db(r1, qvSqlite3Api::FLAGS_RO, TDbOrigin::dboForeign);
    EXPECT_EQ(GetBlob(db, BodyOf(db, node3)), Noise(5000, 3));
  }
  EXPECT_TRUE(QFileInfo::exists(Path("rst/R1.zxs/") + guid3 + ".zxf"));
  Apply(r1, incr2);
  Restore(full, incr2, r2);

  TSqlDatabase d1(r1, qvSqlite3Api::FLAGS_RO, TDbOrigin::dboForeign);
  TSqlDatabase d2(r2, qvSqlite3Api::FLAGS_RO, TDbOrigin::dboForeign);
  const QStringList rows1 = SixRows(d1), rows2 = SixRows(d2);
  // Joined into one string so that a mismatch is printed as text, row under row.
  EXPECT_EQ(rows1.join(u'\n').toStdString(), rows2.join(u'\n').toStdString());
  EXPECT_EQ(d1.GetAltVer(0), d2.GetAltVer(0));
  EXPECT_EQ(d1.GetConfigValue("SYS.RelPkgID"), d2.GetConfigValue("SYS.RelPkgID"));
  for (TSqlDatabase* d : {&d1, &d2}) {
    EXPECT_EQ(d->CountTable("TB_KENNODE", "FN_NODEID in (?, ?)", {}, {FNode2, node3}), 0);
    EXPECT_EQ(GetBlob(*d, BodyOf(*d, FNode1)), Noise(6000, 4));
    EXPECT_EQ(GetBlob(*d, BodyOf(*d, node4)), Noise(2000, 5));
    EXPECT_EQ(d->QueryValue("select FC_TITLE from TB_KENNODE where FN_NODEID=?", {}, true, {FNode1}).AsString(),
              "one, renamed");
  }
  // The files: what the rows use, nothing else, and no staging folder left behind.
  QStringList used;
  // FN_SAVEMODE=2 marks a body kept in a file. Both this query and the folder listing are sorted
  // by name, so list equality catches a surplus file as well as a lost one.
  d2.QueryList("select FG_BLOBGID || '.zxf' from TB_BLOB where FN_SAVEMODE=2 order by 1", {}, used, 0);
  EXPECT_TRUE(used.contains(guid1 + ".zxf"));
  EXPECT_FALSE(used.contains(guid2 + ".zxf"));
  for (const QString& folder : {Path("rst/R1.zxs"), Path("rst/R2.zxs")})
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name), used) << folder.toStdString();
  // The trailing star in "*.zxs*" also matches a sibling folder with a suffix, such as one used
  // for staging.
  EXPECT_EQ(QDir(Path("rst")).entryList({"*.zkb", "*.zxs*"}, QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name),
            (QStringList{"R1.zkb", "R1.zxs", "R2.zkb", "R2.zxs"}));
}

// A body folder that is a link to another file system: the new bodies are staged in
// the real folder, so that moving them in never crosses file systems.
TEST_F(IncrPkg, ABodyFolderLinkedToAnotherFileSystemTakesTheNewBodies) {
  // On Linux /dev/shm is usually a memory file system apart from the temporary folder. The device
  // numbers are compared to make sure; if they match, the test would prove nothing and is skipped.
  QTemporaryDir other(QStringLiteral("/dev/shm/tl-incr-XXXXXX"));
  struct stat a {}, b {};
  if (!other.isValid() || ::stat(QFile::encodeName(other.path()).constData(), &a) != 0 ||
      ::stat(QFile::encodeName(FRoot).constData(), &b) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second file system";
  const QString full = FullRelease();
  const std::int64_t node3 = AddNode("three", Noise(5000, 3));
  const QString incr = IncrRelease(full, QStringLiteral("Ken_V10.21(V10.20).kpp"));
  const QString r = Path("rst/R.zkb");
  Restore(full, QString(), r);
  const QString real = other.filePath("R.zxs");
  ASSERT_TRUE(QDir().mkpath(real));
  // The bodies are copied, since a plain rename cannot cross file systems. The original folder
  // then has to go before a link can take its name.
  for (const QString& f : QDir(Path("rst/R.zxs")).entryList(QDir::Files))
    ASSERT_TRUE(QFile::copy(Path("rst/R.zxs/") + f, real + u'/' + f));
  ASSERT_TRUE(QDir(Path("rst/R.zxs")).removeRecursively());
  ASSERT_TRUE(QFile::link(real, Path("rst/R.zxs")));

  Apply(r, incr);
  TSqlDatabase db(r, qvSqlite3Api::FLAGS_RO, TDbOrigin::dboForeign);
  EXPECT_EQ(GetBlob(db, BodyOf(db, node3)), Noise(5000, 3));
  EXPECT_EQ(GetBlob(db, BodyOf(db, FNode1)), Noise(3000, 1));
  QStringList used;
  db.QueryList("select FG_BLOBGID || '.zxf' from TB_BLOB where FN_SAVEMODE=2 order by 1", {}, used, 0);
  EXPECT_EQ(QDir(real).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name), used);
  // Beside the database nothing may remain but the link itself: neither a ".tmp_" entry nor a
  // second name beginning with R.zxs.
  EXPECT_EQ(QDir(Path("rst")).entryList({"*.tmp_*", "R.zxs*"}, QDir::AllEntries | QDir::System, QDir::Name),
            QStringList{"R.zxs"});
}

TEST_F(IncrPkg, PackagesThatDoNotFitAreRefused) {
  const QString full = FullRelease();
  FKen->Execute2(QStringLiteral("update TB_KENNODE set FC_TITLE='renamed' where FN_NODEID=?"), {}, {FNode1});
  const QString incr = IncrRelease(full, QStringLiteral("Ken_V10.21(V10.20).kpp"));
  // Packed from the same kenbase after the update, yet with a GUID of its own that the update's
  // chain does not name.
  const QString other = FullRelease(QStringLiteral("Ken_V10.21.zkp"));

  // Restored from another full package: the chain does not hold it.
  const QString dest = Path("rst/Other.zkb");
  EXPECT_EQ(MessageOf([&] { Restore(other, incr, dest); }),
            "EVerifyException:The differential package does not match the full package");
  // The restore unpacks the full package before the update is refused, so even the body folder
  // must be gone again.
  EXPECT_EQ(Tree(Path("rst")), QStringList());  // the failed restore removed its file

  // Edited after the last update.
  const QString edited = Path("rst/Edited.zkb");
  Restore(full, {}, edited);
  {
    TSqlDatabase db(edited, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboForeign);
    // The edit is on node two, which the update does not touch. A local change is refused as such,
    // whether or not it collides with the package.
    db.Execute2("update TB_KENNODE set FC_TITLE='mine' where FN_NODEID=?", {}, {FNode2});
  }
  EXPECT_EQ(MessageOf([&] { Apply(edited, incr); }),
            "EVerifyException:The docbase has been modified and can not be applied with differential packages");
  // A full package is no incremental package.
  const QString good = Path("rst/Good.zkb");
  Restore(full, {}, good);
  // The message begins with the package's path, so the expected text is built from it.
  EXPECT_EQ(MessageOf([&] { Apply(good, other); }), "EVerifyException:" + other + " : File format is unknown or corrupt");
}

// Each case damages a good package in one way and applies it to a freshly restored receiver. Rows,
// files and triggers recorded beforehand must then be found unchanged.
TEST_F(IncrPkg, HostilePackagesLeaveTheReceiverAsItWas) {
  const QString full = FullRelease();
  // An update that deletes a node with an external body and brings a new one.
  FKen->Execute2(QStringLiteral("delete from TB_KENNODE where FN_NODEID=?"), {}, {FNode2});
  AddNode("three", Noise(5000, 3));
  const QString incr = IncrRelease(full, QStringLiteral("Ken_V10.21(V10.20).kpp"));

  // Edit works on the package's database, not on the receiver. An empty Message means that
  // SQLite's own error is expected, recognised by the word UNIQUE.
  struct TCase {
    const char* Name;
    std::function<void(TSqlDatabase&)> Edit;
    QString Message;
  };
  const QString mismatch = "EVerifyException:The differential package does not match the full package";
  // The first four cases are turned away with the mismatch message. The last keeps the tables as
  // they were, so it gets as far as writing and shows that work already done is rolled back.
  const TCase cases[] = {
      {"an extra table", [](TSqlDatabase& db) { db.ExecScript("create table TB_EXTRA (x);"); }, mismatch},
      {"a trigger",
       [](TSqlDatabase& db) {
         db.ExecScript("create trigger TR_X after insert on TB_TODEL begin delete from TB_KENNODE; end;");
       },
       mismatch},
      {"a reordered TB_KENNODE",
       [](TSqlDatabase& db) {
         db.ExecScript("create table K2 as select FC_TITLE, FN_NODEID from TB_KENNODE; drop table TB_KENNODE;"
                       "alter table K2 rename to TB_KENNODE;");
       },
       mismatch},
      {"an unknown FC_TABNAME",
       [](TSqlDatabase& db) { db.ExecScript("insert into TB_TODEL (FC_TABNAME, FN_ROWID) values ('TB_ALTVER', 1);"); },
       mismatch},
      // Fails at the copies, after the deletions: the unique setting name.
      {"a failure after the deletions",
       [](TSqlDatabase& db) {
         db.ExecScript("insert into TB_SYSCONF (FN_CFGITMID, FC_NAME, FN_ALTVER) values (99999, 'SYS.DBSV', 1);");
       },
       QString()},
  };
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const QString bad = Path(QStringLiteral("out/bad%1.kpp").arg(n));
    EditPackage(incr, bad, c.Edit);
    // n is raised here, after the package name was built, so bad0 belongs to K0, bad1 to K1 and so
    // on.
    const QString dest = Path(QStringLiteral("rst/K%1.zkb").arg(n++));
    Restore(full, {}, dest);
    QStringList before, triggers;
    const QString trigSql = "select name || sql from sqlite_master where type='trigger' order by name";
    {
      TSqlDatabase db(dest, qvSqlite3Api::FLAGS_RO, TDbOrigin::dboForeign);
      before = SixRows(db);
      db.QueryList(trigSql, {}, triggers, 0);
    }
    // Listed after the connection above has closed and before the attempt. The tree also covers
    // the receivers of earlier cases.
    const QStringList filesBefore = Tree(Path("rst"));
    const QString msg = MessageOf([&] { Apply(dest, bad); });
    if (c.Message.isEmpty())
      EXPECT_TRUE(msg.contains("UNIQUE")) << msg.toStdString();
    else
      EXPECT_EQ(msg, c.Message);
    TSqlDatabase db(dest, qvSqlite3Api::FLAGS_RO, TDbOrigin::dboForeign);
    EXPECT_EQ(SixRows(db), before);
    EXPECT_EQ(Tree(Path("rst")), filesBefore);  // every old file, no new one, no staging
    // The receiver's triggers are all there.
    QStringList after;
    // Name and SQL text are compared, so a trigger that came back with a different body would show
    // as well.
    db.QueryList(trigSql, {}, after, 0);
    EXPECT_EQ(after, triggers);
  }
}

// The choice is made from file names, so empty files will do. The version in brackets is the base:
// V10.21 and V10.22 build on V10.20, V10.23 builds on another, and the last file belongs to a
// different docbase.
TEST_F(IncrPkg, AddIncrPkgsListsThePackagesOfTheChosenFullPackage) {
  for (const char* f : {"Ken_V10.20.zkp", "Ken_V10.21(V10.20).kpp", "Ken_V10.22(V10.20).kpp",
                        "Ken_V10.23(V10.21).kpp", "Other_V10.21(V10.20).kpp"}) {
    QFile file(Path(QStringLiteral("out/") + f));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  QComboBox fullSel, diffSel;
  fullSel.setEditable(true);
  fullSel.setProperty("FileFlags", "zkp;KBK");
  // An entry from an earlier choice must not survive the refill.
  diffSel.addItem("stale");
  fullSel.setEditText(Path("out/Ken_V10.20.zkp"));
  EXPECT_EQ(TDBMaintBM::AddIncrPkgs(&fullSel, &diffSel), kfKFullPkg);
  QStringList items;
  for (int i = 0; i < diffSel.count(); ++i) items << diffSel.itemText(i);
  EXPECT_EQ(items, (QStringList{Path("out/Ken_V10.21(V10.20).kpp"), Path("out/Ken_V10.22(V10.20).kpp")}));
  EXPECT_EQ(diffSel.property("FileFlags").toString(), "KPP");

  // Not among the flags, a blank text: nothing listed.
  fullSel.setProperty("FileFlags", "NBK");
  // The kind of the chosen file is still returned when its extension is not among the flags; the
  // list alone stays empty.
  EXPECT_EQ(TDBMaintBM::AddIncrPkgs(&fullSel, &diffSel), kfKFullPkg);
  EXPECT_EQ(diffSel.count(), 0);
  fullSel.setEditText("  ");
  // Blanks count as no file name, so there is no kind to report either.
  EXPECT_EQ(TDBMaintBM::AddIncrPkgs(&fullSel, &diffSel), kfUnknown);
}
