// The docbase schema as the template carries it: change tracking, cascades, views and
// initial rows, checked with plain SQL on a template written to a temporary folder.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextDocument>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "stores/qvBlobRW.h"
#include "tlDocbaseTemplate.h"
#include "ui/qvRichView.h"

namespace {

// Runs plain SQL against a fresh docbase and checks what its triggers, views and template rows
// make of it. SetUp writes the template and opens the one connection that Exec, Rows and the small
// readers built on Rows share. A test changes rows, then reads the change log in TB_ALTVER and the
// queue in TB_GARBAGE to see which triggers fired. Expected versions and ids are literal numbers
// or values read before the change, so they hold only from an untouched template and in the
// written order of statements.
const char* const kCmntPathGuid = "{7AAEA57E-3497-413D-868A-B4CE663467D7}";

using Row = std::vector<std::optional<std::string>>;

// The extension hash of the file-information bases, written from its definition.
int ExtHash(const QString& AExt) {
  // Works on UTF-16 units, low byte first and then high byte, and cuts to 16 bits after each step.
  // For "c" (99) the low byte gives 99 and the zero high byte gives 99 * 31 = 3069, the value the
  // file type test expects.
  unsigned v = 0;
  for (QChar c : AExt) {
    v = (v * 31 + (c.unicode() & 0xFF)) & 0xFFFF;
    // The high byte is mixed in even when it is zero, so each character multiplies by 31 twice.
    // Skipping it for ASCII would change every hash: "c" would stay 99.
    v = (v * 31 + (c.unicode() >> 8)) & 0xFFFF;
  }
  // The mask holds v at 65535 or less, so the conversion to int cannot overflow.
  return static_cast<int>(v);
}

// GoogleTest builds a new fixture object for each test, so every test has its own folder, file and
// connection. That is why ids and versions can be written as fixed numbers and tests may run in
// any order.
class DocbaseSchema : public ::testing::Test {
 protected:
  // A failed ASSERT here leaves SetUp early and GoogleTest then skips the test body, though
  // TearDown still runs. The template has to be written before the open, which does not create
  // files.
  void SetUp() override {
    ASSERT_TRUE(FDir.isValid());
    FFile = FDir.filePath(QStringLiteral("Notes.znb"));
    tlDocbaseTemplate::WriteTemplate(FFile);
    // Without SQLITE_OPEN_CREATE a missing file is an error here; with it SQLite would quietly
    // hand back an empty database and the failures would show up much later.
    ASSERT_EQ(sqlite3_open_v2(FFile.toUtf8().constData(), &FDb, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    // Debian's SQLite build differs in its trigger defaults: every connection sets it.
    Exec("PRAGMA recursive_triggers=OFF");
  }
  // Runs before the members are destroyed, so the connection is closed before FDir removes the
  // folder. After a failed SetUp FDb may still be null, which sqlite3_close accepts as a no-op.
  void TearDown() override { sqlite3_close(FDb); }

  // Runs one or more statements and discards any result rows. The ASSERT returns from this helper
  // alone: the calling test records the failure and carries on with its next line.
  void Exec(const std::string& ASql) {
    char* err = nullptr;
    const int rc = sqlite3_exec(FDb, ASql.c_str(), nullptr, nullptr, &err);
    // The message is copied before it is freed, and both happen before the ASSERT, whose early
    // return would otherwise leak it. On success err stays null.
    const std::string msg = err ? err : "";
    sqlite3_free(err);
    ASSERT_EQ(rc, SQLITE_OK) << ASql << ": " << msg;
  }

  // Returns each result row as text, with a null kept apart as an empty optional. The result is a
  // value, so the prepare check must be an EXPECT: ASSERT needs a void function.
  std::vector<Row> Rows(const std::string& ASql) {
    std::vector<Row> rows;
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(FDb, ASql.c_str(), -1, &st, nullptr), SQLITE_OK)
        << ASql << ": " << sqlite3_errmsg(FDb);
    // After a failed prepare st is null, so the loop is skipped and the caller gets an empty list.
    while (st && sqlite3_step(st) == SQLITE_ROW) {
      Row r;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        // The null test comes first because sqlite3_column_text returns a null pointer for NULL,
        // and a std::string cannot be built from one. Numbers arrive as SQLite's text form, so a
        // real 1 reads "1.0" and an integer 1 reads "1". The text is copied at once, since SQLite
        // may drop it at the next step.
        if (sqlite3_column_type(st, i) == SQLITE_NULL)
          r.emplace_back(std::nullopt);
        else
          r.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, i)));
      }
      rows.push_back(std::move(r));
    }
    // A statement left open would make sqlite3_close in TearDown refuse to close the connection. A
    // null st is a no-op here.
    sqlite3_finalize(st);
    return rows;
  }

  // The first column of the first row; "NULL" for a null, "<none>" without a row.
  std::string Value(const std::string& ASql) {
    const auto rows = Rows(ASql);
    if (rows.empty()) return "<none>";
    return rows[0][0].value_or("NULL");
  }
  std::int64_t Int(const std::string& ASql) { return std::stoll(Value(ASql)); }
  // SQLite restores this value when a trigger ends, so it names the row the test inserted and not
  // the log row the trigger added. Read it before the next insert.
  std::int64_t LastId() { return sqlite3_last_insert_rowid(FDb); }
  std::int64_t LogCount() { return Int("select count(*) from TB_ALTVER"); }
  // "owner remark" of the newest change record.
  std::string LastLog() {
    // The query has no limit; Value takes the first row, and the descending order makes that the
    // record with the highest version.
    return Value("select FC_OWNER || ' ' || FC_REMARK from TB_ALTVER order by FN_ALTVER desc");
  }
  std::string Garbage() {
    std::string s;
    // Flattens the whole queue to one string in the order of queueing: each field is followed by a
    // space, a null becomes "-", and each row ends in "|". A queued text of node 1 reads
    // "PURE_TEXT TB_KENNODE - 1 - |", and an empty queue gives "".
    for (const Row& r : Rows("select FC_GBGTYPE, FC_TABLENAME, FG_DBGUID, FN_ROWID, FC_ROWID "
                             "from TB_GARBAGE order by FN_GBGID")) {
      for (const auto& v : r) s += v.value_or("-") + " ";
      s += "|";
    }
    return s;
  }

  std::int64_t AddBlob(const std::string& AGuid, const std::string& AOwner, int ABdt, int ASaveMode,
                       std::int64_t ANodeId = 0) {
    // The insert fires the blob trigger, so every call also adds a change record; tests that count
    // records take their starting count after these calls. ABdt, ASaveMode and ANodeId go into
    // FN_BDT, FN_SAVEMODE and FN_INT1, and FC_TXT1 is 'att' for every blob, bodies included.
    Exec(
        "insert into TB_BLOB (FG_BLOBGID, FC_OWNER, FN_BDT, FN_SAVEMODE, FN_INT1, FC_TXT1) "
        "values ('" +
        AGuid + "', '" + AOwner + "', " + std::to_string(ABdt) + ", " + std::to_string(ASaveMode) + ", " +
        std::to_string(ANodeId) + ", 'att')");
    return LastId();
  }

  // Declared first and so destroyed last; the folder and everything in it go with it.
  QTemporaryDir FDir;
  QString FFile;
  sqlite3* FDb = nullptr;
};

// Compares the raw template bytes with what a live connection reports. Journal mode, page size and
// encoding are stored in the file, so a new connection shows the template's own choice and not a
// default.
TEST_F(DocbaseSchema, TemplateCarriesTheFixedFileSettings) {
  const QByteArray bytes = tlDocbaseTemplate::TemplateBytes();
  // A SQLite file starts with a 100-byte header, so anything shorter cannot be a database.
  ASSERT_GE(bytes.size(), 100);
  // The explicit length 16 takes in the zero after the 15 characters, which is part of the file
  // signature.
  EXPECT_EQ(bytes.left(16), QByteArray("SQLite format 3", 16));
  EXPECT_EQ(Value("PRAGMA page_size"), "4096");
  EXPECT_EQ(Value("PRAGMA encoding"), "UTF-8");
  EXPECT_EQ(Value("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(Value("PRAGMA auto_vacuum"), "0");
  EXPECT_EQ(Value("PRAGMA user_version"), "0");
  EXPECT_EQ(Value("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(Value("select FC_VALUE from TB_SYSCONF where FC_NAME='SYS.DBSV'"), "20220202");
  EXPECT_EQ(Value("select FC_VALUE from TB_SYSCONF where FC_NAME='SV.KBT'"), "20220202");
  // The log table is empty although its counter is not: building the template left no records
  // behind, and the first change of a user starts from the stored counter.
  EXPECT_EQ(LogCount(), 0);
  EXPECT_EQ(Int("select count(*) from TB_GARBAGE"), 0);
}

TEST(DocbaseTemplate, IsEmbeddedInThePackedLzmaForm) {
  QFile res(QStringLiteral(":/TL_NBT"));
  ASSERT_TRUE(res.open(QIODevice::ReadOnly));
  const QByteArray packed = res.readAll();
  // Nine bytes come before the packed data: five of properties and four of size. The checks below
  // read them by position.
  ASSERT_GT(packed.size(), 9);
  EXPECT_EQ(packed.left(5), QByteArray::fromHex("5D00008000"));
  // Copied with memcpy because offset 5 is not aligned for a 4-byte integer.
  std::int32_t recorded = 0;
  std::memcpy(&recorded, packed.constData() + 5, 4);  // little-endian size of the plain file
  const QByteArray plain = tlDocbaseTemplate::TemplateBytes();
  EXPECT_EQ(recorded, plain.size());
  EXPECT_TRUE(plain.startsWith("SQLite format 3"));
  EXPECT_LT(packed.size(), plain.size());
}

// SQLite pairs a database with the file named after it plus "-wal". A leftover log beside a new
// database belongs to other content, so writing the template has to remove it.
TEST_F(DocbaseSchema, WritingReplacesAFileAndDropsStaleLogFiles) {
  const QString wal = FFile + QStringLiteral("-wal");
  QFile stale(wal);
  ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
  stale.write("not a log of this database");
  // Closing flushes the bytes, so the stale log really is on disk before the template is written
  // again.
  stale.close();
  tlDocbaseTemplate::WriteTemplate(FFile);
  EXPECT_FALSE(QFile::exists(wal));
  QFile written(FFile);
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  // A byte-for-byte comparison also catches a tail left over from a longer earlier file.
  EXPECT_EQ(written.readAll(), tlDocbaseTemplate::TemplateBytes());
}

// The counter of TB_ALTVER stands at 10000 in the template, so the first version drawn is 10001.
// Template rows carry versions below 10000, which keeps the two ranges apart.
TEST_F(DocbaseSchema, FirstChangeOfANewDocbaseGetsVersion10001) {
  Exec("insert into TB_KENNODE (FC_TITLE) values ('first')");
  EXPECT_EQ(LastId(), 1);  // the version drawn inside the trigger does not leak out
  EXPECT_EQ(Int("select FN_ALTVER from TB_KENNODE where FN_NODEID=1"), 10001);
  EXPECT_EQ(LastLog(), "TB_KENNODE.1 I");
  EXPECT_EQ(Int("select seq from sqlite_sequence where name='TB_ALTVER'"), 10001);
  // The id is 6 although the template holds a single blob, number 1: the counter of TB_BLOB is
  // stored as 5, and AUTOINCREMENT continues from the counter.
  EXPECT_EQ(AddBlob("{00000000-0000-0000-0000-000000000001}", "x", 1, 1), 6);
}

// Insert, update and delete on every table, with the triggers each one has.
TEST_F(DocbaseSchema, TracksEveryTrackedTable) {
  // One table's round trip. The insert text is what follows the table name, the update text is a
  // single assignment, and the three flags say which operations must leave a change record.
  struct Case {
    const char* table;
    const char* key;
    const char* insert;  // nullptr: use the existing row `existing`
    std::int64_t existing;
    const char* update;
    bool ins, upt, del;
  };
  // Two tables differ from the rest: TB_GARBAGE has no update tracking, and TB_UFCFG tracks
  // nothing but updates, so its case works on template row 4. A new tracked table needs a line
  // here as well as in the schema snapshot.
  const Case cases[] = {
      {"TB_KENNODE", "FN_NODEID", "(FC_TITLE) values ('n')", 0, "FC_TITLE='m'", true, true, true},
      {"TB_BLOB", "FN_BLOBID", "(FG_BLOBGID) values ('{11111111-1111-1111-1111-111111111111}')", 0,
       "FN_ORIGSIZE=3", true, true, true},
      {"TB_DBSMRY", "FN_DBSID",
       "(FG_DBGUID, FC_NAME, FG_AUTHGUID) values ('{22222222-2222-2222-2222-222222222222}', 'k', "
       "'{33333333-3333-3333-3333-333333333333}')",
       0, "FC_NAME='k2'", true, true, true},
      {"TB_SYSCONF", "FN_CFGITMID", "(FC_NAME, FC_VALUE) values ('USR.New', '1')", 0, "FC_VALUE='2'", true,
       true, true},
      {"TB_GARBAGE", "FN_GBGID", "(FC_GBGTYPE) values ('PURE_TEXT')", 0, "FC_REMARK='r'", true, false, true},
      {"TB_COMMENT", "FN_CMNTID", "(FG_DBGUID, FN_ROWID) values ('{X}', 1)", 0, "FC_NAME='c'", true, true,
       true},
      {"TB_CMNTPATH", "FN_PATHID", "(FC_PATH, FN_NODETYPE) values ('/a', 33)", 0, "FC_DRVLET='C'", true, true,
       true},
      {"TB_PATHREFNO", "FN_PRNID", "(FN_PATHID, FN_REFNO) values (1, 2)", 0, "FN_REFNO=3", true, true, true},
      {"TB_COMPINFO", "FN_COMPID",
       "(FG_MACHGUID, FC_COMPNAME) values ('{44444444-4444-4444-4444-444444444444}', 'pc')", 0,
       "FC_COMPNAME='pc2'", true, true, true},
      {"TB_KENLABEL", "FN_LBLID", "(FN_TYPE, FC_CAPTION) values (35, 'L')", 0, "FC_CAPTION='L2'", true, true,
       true},
      {"TB_UFCFG", "FN_UFCID", nullptr, 4, "FC_TITLE='t'", false, true, false},
      {"TB_FILETYPE", "FN_TYPEID", "(FN_PRTID, FC_EXT) values (10000, 'qqq')", 0, "FC_ENCAP='Q'", true, true,
       true},
      {"TB_PACKLOG", "FN_PKGID", "(FG_PKGGUID) values ('{55555555-5555-5555-5555-555555555555}')", 0,
       "FN_PKGSIZE=1", true, true, true},
      {"TB_QAITEM", "FN_QAIID", "(FN_QAGID, FC_NAME) values (-1, 'q')", 0, "FC_NAME='q2'", true, true, true},
      {"TB_UNDELETE", "FN_UDID", "(FN_ORIGID) values (1)", 0, "FN_CURRID=2", true, true, true},
  };
  // All cases share one database and each removes its row at the end. Counts are therefore taken
  // relative to a fresh starting value and never as totals.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    const std::string t = c.table, k = c.key;
    std::int64_t before = LogCount();
    std::int64_t id = c.existing;
    if (c.insert) {
      Exec("insert into " + t + " " + c.insert);
      id = LastId();
    }
    // The log names a row as table, dot, key, for example "TB_KENNODE.1", and LastLog adds the
    // operation letter after a space.
    const std::string owner = t + "." + std::to_string(id);
    const std::string where = " where " + k + "=" + std::to_string(id);
    if (c.insert) {
      EXPECT_EQ(LogCount(), before + (c.ins ? 1 : 0));
      if (c.ins) {
        EXPECT_EQ(LastLog(), owner + " I");
        // The row must carry the very version its log record got; a reader that compares versions
        // relies on the two being equal.
        EXPECT_EQ(Int("select FN_ALTVER from " + t + where), Int("select max(FN_ALTVER) from TB_ALTVER"));
      }
    }

    // An update that writes the version itself is not tracked.
    before = LogCount();
    // TB_GARBAGE is updated without FD_UPDATION; for the other tables the old date is planted so
    // that a later refresh can be seen.
    const bool hasUpdation = t != "TB_GARBAGE";
    // Plants known marks, version 777 and a date in 2000, without leaving a record. The tracked
    // update below must then replace both, while an untracked one must leave the 777 in place.
    Exec("update " + t + " set FN_ALTVER=777" + (hasUpdation ? ", FD_UPDATION='2000-01-01 00:00:00'" : "") +
         where);
    EXPECT_EQ(LogCount(), before);
    EXPECT_EQ(Int("select FN_ALTVER from " + t + where), 777);

    Exec("update " + t + " set " + c.update + where);
    EXPECT_EQ(LogCount(), before + (c.upt ? 1 : 0));
    if (c.upt) {
      EXPECT_EQ(LastLog(), owner + " U");
      EXPECT_EQ(Int("select FN_ALTVER from " + t + where), Int("select max(FN_ALTVER) from TB_ALTVER"));
      // The update text never names FD_UPDATION, so a changed date can come only from the trigger.
      EXPECT_NE(Value("select FD_UPDATION from " + t + where), "2000-01-01 00:00:00");
    } else {
      EXPECT_EQ(Int("select FN_ALTVER from " + t + where), 777);
    }

    // Cascades may add records of their own (queued garbage is tracked too).
    Exec("delete from " + t + where);
    // Counts the records of this owner instead of the growth of the log, which cascades would
    // distort. TB_UFCFG expects zero because its deletion is not tracked.
    EXPECT_EQ(Int("select count(*) from TB_ALTVER where FC_REMARK='D' and FC_OWNER='" + owner + "'"),
              c.del ? 1 : 0);
  }
}

TEST_F(DocbaseSchema, RowsBringingTheirOwnVersionAreNotTracked) {
  // Giving a version in the insert is how a row is copied in with its history: the trigger leaves
  // the 5 alone and draws no new number.
  Exec("insert into TB_KENNODE (FC_TITLE, FN_ALTVER) values ('copied', 5)");
  EXPECT_EQ(Int("select FN_ALTVER from TB_KENNODE where FC_TITLE='copied'"), 5);
  EXPECT_EQ(LogCount(), 0);
  // A row without a version is never tracked on update.
  Exec("update TB_KENNODE set FN_ALTVER=NULL where FC_TITLE='copied'");
  // Unlike the earlier update this one does not touch FN_ALTVER, so the null version alone is what
  // keeps it out of the log.
  Exec("update TB_KENNODE set FC_TITLE='still copied' where FC_TITLE='copied'");
  EXPECT_EQ(LogCount(), 0);
  // The scratch table has no triggers at all.
  Exec("insert into TB_TEMP (FC_TXT01) values ('t')");
  Exec("update TB_TEMP set FC_TXT01='u'");
  Exec("delete from TB_TEMP");
  EXPECT_EQ(LogCount(), 0);
}

// Covers all three operations, on a new row with a negative id and on the stored SYS.DBSV setting.
// The user setting at the end shows that the same table does track other rows.
TEST_F(DocbaseSchema, SystemSettingsAreNeverTracked) {
  Exec("insert into TB_SYSCONF (FN_CFGITMID, FC_NAME, FC_VALUE) values (-30, 'SYS.X', '1')");
  EXPECT_EQ(Value("select FN_ALTVER from TB_SYSCONF where FN_CFGITMID=-30"), "NULL");
  Exec("update TB_SYSCONF set FC_VALUE='20230101' where FC_NAME='SYS.DBSV'");
  Exec("update TB_SYSCONF set FC_VALUE='2' where FN_CFGITMID=-30");
  Exec("delete from TB_SYSCONF where FN_CFGITMID=-30");
  EXPECT_EQ(LogCount(), 0);
  // A user setting of the template is tracked.
  Exec("update TB_SYSCONF set FC_VALUE='500' where FC_NAME='USR.MaxRstCnt'");
  EXPECT_EQ(LastLog(), "TB_SYSCONF.40 U");
}

// The five blobs are inserted before the node because the node row stores the ids of its body and
// digest. The attachments are tied to it through FC_OWNER and FN_INT1 instead.
TEST_F(DocbaseSchema, DeletedNodeTakesBodyDigestAndAttachments) {
  const auto body = AddBlob("{A0000000-0000-0000-0000-000000000001}", "TB_KENNODE.1.FN_NODEDATA", 1, 1);
  const auto digest = AddBlob("{A0000000-0000-0000-0000-000000000002}", "TB_KENNODE.1.FN_DIGEST", 9, 1);
  AddBlob("{A0000000-0000-0000-0000-000000000003}", "TB_KENNODE.1", 10, 2, 1);
  AddBlob("{A0000000-0000-0000-0000-000000000004}", "TB_KENNODE.1", 10, 1, 1);
  // Belongs to node 2 and must outlive the deletion, which shows that the cascade is limited to
  // the deleted node.
  const auto other = AddBlob("{A0000000-0000-0000-0000-000000000005}", "TB_KENNODE.2", 10, 1, 2);
  Exec("insert into TB_KENNODE (FN_NODEID, FC_TITLE, FN_NODEDATA, FN_DIGEST) values (1, 'n', " +
       std::to_string(body) + ", " + std::to_string(digest) + ")");
  const auto before = LogCount();

  Exec("delete from TB_KENNODE where FN_NODEID=1");
  // Blob 1 is the template's welcome body, so it is left out of the count here and in the later
  // tests.
  EXPECT_EQ(Int("select count(*) from TB_BLOB where FN_BLOBID<>1"), 1);
  EXPECT_EQ(Int("select FN_BLOBID from TB_BLOB where FN_BLOBID<>1"), other);
  // One "D" record for the node and one for each of the four blobs; two garbage rows "I".
  EXPECT_EQ(LogCount(), before + 7);
  EXPECT_EQ(Int("select count(*) from TB_ALTVER where FC_REMARK='D' and FC_OWNER like 'TB_BLOB.%'"), 4);
  // Of the four deleted blobs only the one with save mode 2 queues a file; the other three are
  // stored with mode 1. The node's own text entry comes after it, so the blob cascade has run by
  // then.
  EXPECT_EQ(Garbage(),
            "EXT_FILE TB_BLOB - - {A0000000-0000-0000-0000-000000000003} |"
            "PURE_TEXT TB_KENNODE - 1 - |");
}

TEST_F(DocbaseSchema, FileInfoBaseNodeKeepsTheBlobItsSerialNumberNames) {
  // FN_NODEDATA of a file-information-base node is a volume serial, not a blob id.
  const auto blob = AddBlob("{B0000000-0000-0000-0000-000000000001}", "TB_KENNODE.7.FN_NODEDATA", 1, 1);
  Exec(
      "insert into TB_KENNODE (FN_NODEID, FN_PNODEID, FC_TITLE, FN_ATTRIBX, FN_NODEDATA) "
      "values (3, -92, 'C', 17, " +
      std::to_string(blob) + ")");
  Exec("delete from TB_KENNODE where FN_NODEID=3");
  EXPECT_EQ(Int("select count(*) from TB_BLOB where FN_BLOBID=" + std::to_string(blob)), 1);
  // Such a node leaves no text entry in the queue either, unlike the ordinary node of the test
  // before.
  EXPECT_EQ(Garbage(), "");
}

// Save mode 2 means the content lies in an external file. Walks one blob through 2 to 1 and back
// with the version written by hand, then a size change, then a tracked 2 to 1; the last step alone
// may queue the file.
TEST_F(DocbaseSchema, BlobLeavingExternalStorageQueuesItsFile) {
  const std::string id =
      std::to_string(AddBlob("{C0000000-0000-0000-0000-000000000001}", "TB_KENNODE.1.FN_NODEDATA", 1, 2));
  // The pack-mode re-keying writes the version itself: not tracked, nothing queued.
  Exec("update TB_BLOB set FN_SAVEMODE=1, FN_ALTVER=-FN_ALTVER where FN_BLOBID=" + id);
  EXPECT_EQ(Garbage(), "");
  Exec("update TB_BLOB set FN_SAVEMODE=2, FN_ALTVER=-FN_ALTVER where FN_BLOBID=" + id);
  Exec("update TB_BLOB set FN_ORIGSIZE=9 where FN_BLOBID=" + id);  // stays external
  EXPECT_EQ(Garbage(), "");
  // The version is not written here, so the trigger takes this as a real move and queues the old
  // file under the blob's GUID.
  Exec("update TB_BLOB set FN_SAVEMODE=1 where FN_BLOBID=" + id);
  EXPECT_EQ(Garbage(), "EXT_FILE TB_BLOB - - {C0000000-0000-0000-0000-000000000001} |");
}

TEST_F(DocbaseSchema, DeletedCommentTakesItsPostil) {
  Exec(
      "insert into TB_COMMENT (FN_CMNTID, FG_DBGUID, FN_ROWID, FC_LABEL) "
      "values (4, '{D0000000-0000-0000-0000-000000000001}', 12, ';3;')");
  // The comment row was inserted without FN_POSTIL, so the cascade can find this blob only by its
  // owner text.
  AddBlob("{D0000000-0000-0000-0000-000000000002}", "TB_COMMENT.4.FN_POSTIL", 1, 1);
  Exec("delete from TB_COMMENT where FN_CMNTID=4");
  EXPECT_EQ(Int("select count(*) from TB_BLOB where FN_BLOBID<>1"), 0);
  // The entry keeps the database GUID and the row 12 the comment was about, not the comment's own
  // id 4.
  EXPECT_EQ(Garbage(), "CMNT_TEXT TB_COMMENT {D0000000-0000-0000-0000-000000000001} 12 - |");
}

// A chain over three tables: the path takes its references and its comment, and the comment's own
// delete trigger takes the postil. These nested triggers still fire with recursive_triggers off,
// which stops only a trigger that sets itself off again.
TEST_F(DocbaseSchema, DeletedPathTakesReferencesCommentAndPostil) {
  Exec("insert into TB_CMNTPATH (FN_PATHID, FC_PATH, FN_NODETYPE) values (8, '/home/a.txt', 33)");
  Exec(
      "insert into TB_PATHREFNO (FN_PATHID, FG_DBID, FN_REFNO) values "
      "(8, '{E0000000-0000-0000-0000-000000000001}', 100), "
      "(8, '{E0000000-0000-0000-0000-000000000002}', 200), "
      "(9, '{E0000000-0000-0000-0000-000000000002}', 300)");
  // A comment on a path stores the fixed GUID in FG_DBGUID and the path id in FN_ROWID. Comment 5
  // belongs to path 8 and goes; comment 6 belongs to path 9 and stays.
  Exec(std::string("insert into TB_COMMENT (FN_CMNTID, FG_DBGUID, FN_ROWID) values (5, '") + kCmntPathGuid +
       "', 8), (6, '" + kCmntPathGuid + "', 9)");
  AddBlob("{E0000000-0000-0000-0000-000000000003}", "TB_COMMENT.5.FN_POSTIL", 1, 1);

  Exec("delete from TB_CMNTPATH where FN_PATHID=8");
  EXPECT_EQ(Value("select group_concat(FN_REFNO) from TB_PATHREFNO"), "300");
  EXPECT_EQ(Value("select group_concat(FN_CMNTID) from TB_COMMENT"), "6");
  EXPECT_EQ(Int("select count(*) from TB_BLOB where FN_BLOBID<>1"), 0);
  EXPECT_EQ(Garbage(), std::string("CMNT_TEXT TB_COMMENT ") + kCmntPathGuid + " 8 - |");
}

TEST_F(DocbaseSchema, DeletedLabelLeavesEveryLabelList) {
  struct Case {
    std::optional<std::string> before, after;
  };
  // Lists open and close with ";", so label 3 is the text ";3;". The cases put it first, last and
  // alone, where ";" remains, and add 13 and 33, which contain the digit but not the label.
  const std::vector<Case> cases = {
      {";3;17;", ";17;"}, {";17;3;", ";17;"}, {";3;", ";"},
      {";13;", ";13;"},   {";33;", ";33;"},   {std::nullopt, std::nullopt},
  };
  Exec("insert into TB_KENLABEL (FN_LBLID, FN_TYPE, FC_CAPTION) values (3, 35, 'three')");
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string label = cases[i].before ? "'" + *cases[i].before + "'" : "NULL";
    // FN_ROWID is set to the case number, so both later queries return the comments in the order
    // of the cases.
    Exec("insert into TB_COMMENT (FG_DBGUID, FN_ROWID, FC_LABEL) values ('{G}', " + std::to_string(i + 1) +
         ", " + label + ")");
  }
  const auto versions = Rows("select FN_ALTVER from TB_COMMENT order by FN_ROWID");

  Exec("delete from TB_KENLABEL where FN_LBLID=3");
  const auto after = Rows("select FC_LABEL, FN_ALTVER from TB_COMMENT order by FN_ROWID");
  ASSERT_EQ(after.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].before.value_or("NULL"));
    EXPECT_EQ(after[i][0], cases[i].after);
    // A changed list is a tracked update of the comment; the others keep their version.
    EXPECT_EQ(after[i][1] != versions[i][0], cases[i].before != cases[i].after);
  }
}

TEST_F(DocbaseSchema, ChangedLabelGivesItsCommentsNewVersions) {
  Exec("insert into TB_KENLABEL (FN_LBLID, FN_TYPE, FC_CAPTION) values (3, 35, 'three')");
  // Comment 1 holds label 3 among others, comment 2 holds only 13 and must stay untouched, and
  // comment 3 has label 3 but no tag.
  Exec(
      "insert into TB_COMMENT (FG_DBGUID, FN_ROWID, FC_LABEL, FN_TAG) values "
      "('{G}', 1, ';17;3;', 5), ('{G}', 2, ';13;', 5), ('{G}', 3, ';3;', NULL)");
  const auto before = Rows("select FN_ALTVER from TB_COMMENT order by FN_ROWID");
  Exec("update TB_KENLABEL set FC_CAPTION='drei' where FN_LBLID=3");
  const auto after = Rows("select FN_TAG, FN_ALTVER from TB_COMMENT order by FN_ROWID");
  // The trigger marks a comment by flipping the sign of its tag, 5 to -5, which makes it a tracked
  // update. Code reading FN_TAG has to expect either sign.
  EXPECT_EQ(after[0][0], "-5");
  EXPECT_NE(after[0][1], before[0][0]);
  EXPECT_EQ(after[1][0], "5");
  EXPECT_EQ(after[1][1], before[1][0]);
  EXPECT_NE(after[2][1], before[2][0]);  // a NULL tag still counts as a change
}

TEST_F(DocbaseSchema, DeletedSummaryTakesBriefAndReleaseNote) {
  // Both blobs carry the owner text of summary 2, which is inserted next with that fixed id.
  const auto brief = AddBlob("{F0000000-0000-0000-0000-000000000001}", "TB_DBSMRY.2.FN_BRIEF", 1, 1);
  const auto note = AddBlob("{F0000000-0000-0000-0000-000000000002}", "TB_DBSMRY.2.FN_RELNOTE", 1, 1);
  Exec(
      "insert into TB_DBSMRY (FN_DBSID, FG_DBGUID, FC_NAME, FG_AUTHGUID, FN_BRIEF, FN_RELNOTE) "
      "values (2, '{F0000000-0000-0000-0000-0000000000AA}', 'Physics', '{A}', " +
      std::to_string(brief) + ", " + std::to_string(note) + ")");
  Exec("insert into TB_COMPINFO (FG_MACHGUID, FC_COMPNAME) values ('{M}', 'pc')");
  Exec("delete from TB_DBSMRY where FN_DBSID=2");
  EXPECT_EQ(Int("select count(*) from TB_BLOB where FN_BLOBID<>1"), 0);
  // Brief and release note share one entry that names the database by its GUID, with no table and
  // no row.
  EXPECT_EQ(Garbage(), "TEXT_BAG - {F0000000-0000-0000-0000-0000000000AA} - - |");
  // A computer row takes nothing with it.
  const auto before = LogCount();
  Exec("delete from TB_COMPINFO");
  EXPECT_EQ(LogCount(), before + 1);
  // Still the one entry of the summary, so deleting the computer queued nothing.
  EXPECT_EQ(Int("select count(*) from TB_GARBAGE"), 1);
}

TEST_F(DocbaseSchema, InitialRows) {
  // Four nodes with negative ids, which leave ids from 1 upward to the user. Sort orders are
  // reals, hence the ".0" in the expected text.
  EXPECT_EQ(Rows("select FN_NODEID, FN_PNODEID, FC_TITLE, FN_ATTRIBX, FN_VISUALX, FF_SIBORD, "
                 "FN_NODEDATA, FC_AUTHOR from TB_KENNODE order by FN_NODEID"),
            (std::vector<Row>{
                {"-95", "0", "Recycle Bin", "25", "27", "999999900.0", std::nullopt, std::nullopt},
                {"-92", "0", "This Computer Files", "18", "76", "999999850.0", std::nullopt, std::nullopt},
                {"-90", "0", "Temporary Room", "24", "28", "999999800.0", std::nullopt, std::nullopt},
                {"-1", "0", "Welcome", "1", "1", "1.0", "1", "Zorvik"},
            }));
  // The welcome body is stored LZMA-packed (pack mode 1, unmasked) in the blob store's
  // stream form: 5 property bytes, an unknown size, the data.
  EXPECT_EQ(
      Rows("select FN_BLOBID, FC_ORIGNAME, FC_OWNER, FN_BDT, FN_SAVEMODE, FN_PKGMODE, "
           "length(FL_DATA) > 0, FN_PKGSIZE = length(FL_DATA), FN_ORIGSIZE > FN_PKGSIZE, "
           "hex(substr(FL_DATA, 6, 4)) from TB_BLOB"),
      (std::vector<Row>{{"1", "Welcome.rvf", "TB_KENNODE.-1.FN_NODEDATA", "1", "1", "1", "1", "1", "1", "FFFFFFFF"}}));
  EXPECT_EQ(Rows("select FN_LBLID, FN_PRTID, FN_TYPE, FB_SINGLESEL, FC_CAPTION from TB_KENLABEL"),
            (std::vector<Row>{{"-1", "0", "36", "0", "UnGrouped"}}));
  EXPECT_EQ(Rows("select FN_QAIID, FN_QAGID, FC_NAME from TB_QAITEM"),
            (std::vector<Row>{{"-1", "0", "UnGrouped"}}));
  // A counter is the last id given out, so the next row gets one more: 10001 for a change, 6 for a
  // blob, 53 for a setting. Changing one shifts the ids in new docbases and breaks the fixed
  // numbers of other tests.
  EXPECT_EQ(Rows("select name, seq from sqlite_sequence order by name"),
            (std::vector<Row>{{"TB_ALTVER", "10000"},
                              {"TB_BLOB", "5"},
                              {"TB_DBSMRY", "0"},
                              {"TB_FILETYPE", "10281"},
                              {"TB_GARBAGE", "0"},
                              {"TB_KENLABEL", "0"},
                              {"TB_KENNODE", "0"},
                              {"TB_PACKLOG", "0"},
                              {"TB_QAITEM", "0"},
                              {"TB_SYSCONF", "52"},
                              {"TB_TEMP", "0"},
                              {"TB_UFCFG", "1059"}}));
  // Every template row that can be tracked carries a version below 10000.
  for (const char* t : {"TB_KENNODE", "TB_BLOB", "TB_KENLABEL", "TB_QAITEM", "TB_UFCFG", "TB_FILETYPE"})
    EXPECT_EQ(
        Int(std::string("select count(*) from ") + t + " where FN_ALTVER is null or FN_ALTVER >= 10000"), 0)
        << t;
  // Settings with ids of zero or below are left out of this check, since system settings carry no
  // version.
  EXPECT_EQ(Int("select count(*) from TB_SYSCONF where FN_CFGITMID>0 and "
                "(FN_ALTVER is null or FN_ALTVER >= 10000)"),
            0);
  EXPECT_EQ(Int("select count(*) from TB_SYSCONF"), 24);

  // Sampled from the numbered user fields: row 1 is FC_USERFIELD0 with order 0, row 3 is
  // FC_USERFIELD2 with 200 and row 10 is FC_USERFIELD9 with 900, so the order is the field number
  // times 100.
  EXPECT_EQ(Rows("select FN_UFCID, FC_FLDNAME, FN_DATATYPE, FC_TITLE, FC_VL, FF_SIBORD "
                 "from TB_UFCFG where FN_UFCID in (1, 3, 10) order by FN_UFCID"),
            (std::vector<Row>{
                {"1", "FC_USERFIELD0", "21", "Knowledge Type", "Know—what;Know—why;Know—how;Know—who", "0.0"},
                {"3", "FC_USERFIELD2", "21", "Task State", "TODO;DOING;FINISHED;CANCELED", "200.0"},
                {"10", "FC_USERFIELD9", "3", std::nullopt, std::nullopt, "900.0"},
            }));
  // Every GUID of the template is upper case with braces.
  const QRegularExpression guid(QStringLiteral("^\\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\}$"));
  EXPECT_TRUE(guid.match(QString::fromStdString(Value("select FG_BLOBGID from TB_BLOB"))).hasMatch());
}

TEST_F(DocbaseSchema, WelcomeBodyIsARichTextDocument) {
  sqlite3_stmt* st = nullptr;
  // Takes the recorded size straight from the table, so the blob reader's result is checked
  // against a value it did not supply.
  ASSERT_EQ(sqlite3_prepare_v2(FDb, "select FN_ORIGSIZE from TB_BLOB where FN_BLOBID=1", -1, &st, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  const std::int64_t origSize = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  // Read as every body is read: through the blob reader, unpacked.
  TSqlDatabase db(FFile, qvSqlite3Api::FLAGS_RO, TDbOrigin::dboOwn);
  // Opens the body by its blob id, 1, through a second, read-only connection while the fixture's
  // own stays open.
  TqvBlobReader reader(&db, 1, upmBoth);
  TMemoryStream out;
  reader.ReadToStream(&out, false);
  const QByteArray body = out.ToBytes();
  // A wrong pack mode or a cut stream would show here as a size difference, before the text is
  // decoded.
  EXPECT_EQ(body.size(), origSize);
  QTextDocument doc;
  qvRichView::DecodeBody(body, doc);
  EXPECT_FALSE(qvRichView::IsEmpty(doc));
  EXPECT_EQ(doc.metaInformation(QTextDocument::DocumentTitle), QStringLiteral("Welcome"));
  EXPECT_TRUE(qvRichView::PlainText(doc).startsWith(QStringLiteral("Welcome to Tessaloon")));
}

TEST_F(DocbaseSchema, FileTypesCarryGroupsImportStylesAndHashes) {
  EXPECT_EQ(Int("select count(*) from TB_FILETYPE where FN_PRTID=0"), 14);
  // The ids 10001 to 10253 checked next are exactly 253 numbers, so the types are numbered without
  // a gap.
  EXPECT_EQ(Int("select count(*) from TB_FILETYPE where FN_PRTID<>0"), 253);
  EXPECT_EQ(Value("select min(FN_TYPEID) || '-' || max(FN_TYPEID) from TB_FILETYPE where FN_PRTID<>0"),
            "10001-10253");
  EXPECT_EQ(Int("select count(*) from TB_FILETYPE where FN_PRTID=0 and FN_ISSOLID<>0"), 0);
  EXPECT_EQ(Value("select FF_SIBORD from TB_FILETYPE where FC_EXT='<ung>'"), "1400.0");
  // These two literals tie the hash to fixed values. The loop below compares the table with
  // ExtHash, and an error made in both places would pass it unnoticed.
  EXPECT_EQ(Int("select FN_EXTHASH from TB_FILETYPE where FC_EXT='c'"), 3069);
  EXPECT_EQ(Int("select FN_EXTHASH from TB_FILETYPE where FC_EXT='rvf'"), 9970);
  for (const Row& r : Rows("select FC_EXT, FN_EXTHASH from TB_FILETYPE where FN_PRTID<>0")) {
    // An ASSERT, because the next line reads the value and must not do so on a null.
    ASSERT_TRUE(r[1].has_value()) << *r[0];
    EXPECT_EQ(std::stoi(*r[1]), ExtHash(QString::fromStdString(*r[0]))) << *r[0];
  }
  struct Case {
    const char* ext;
    const char* group;
    const char* style;
    const char* solid;
  };
  // A sample over the groups and import styles. The numbers are written as text because Rows
  // returns text, and the group is given by the extension column of its parent row.
  for (const Case& c :
       {Case{"rvf", "<oed>", "1", "0"}, Case{"cmd", "<psc>", "1", "0"}, Case{"mhtml", "<web>", "2", "0"},
        Case{"jpg", "<img>", "3", "1"}, Case{"bmp", "<img>", "3", "0"}, Case{"docx", "<msw>", "10", "1"},
        Case{"c", "<psc>", "10", "0"}, Case{"7-zip", "<zip>", "0", "1"}, Case{"dvr-ms", "<aud>", "0", "1"},
        Case{"wmp", "<vid>", "0", "1"}}) {
    // Joins the table to itself: a type points to its group through FN_PRTID. A type without a
    // valid group would give no row and fail the comparison.
    EXPECT_EQ(Rows(std::string("select g.FC_EXT, e.FN_IMPSTYLE, e.FN_ISSOLID from TB_FILETYPE e "
                               "join TB_FILETYPE g on g.FN_TYPEID=e.FN_PRTID where e.FC_EXT='") +
                   c.ext + "'"),
              (std::vector<Row>{{c.group, c.style, c.solid}}))
        << c.ext;
  }
}

TEST_F(DocbaseSchema, SettingsKeepTheirShapeOnThisPlatform) {
  const std::string exitCmds = Value("select FC_VALUE from TB_SYSCONF where FC_NAME='USR.PostExitCmds'");
  const std::string openCmds = Value("select FC_VALUE from TB_SYSCONF where FC_NAME='USR.FileOpenCmds'");
  const QStringList exits = QString::fromStdString(exitCmds).split(QLatin1Char('\n'));
  const QStringList opens = QString::fromStdString(openCmds).split(QLatin1Char('\n'));
  // Both counts are ASSERTs so that the list is not indexed past its end below.
  ASSERT_EQ(exits.size(), 2);
  ASSERT_EQ(opens.size(), 4);
  EXPECT_EQ(exits[1], QStringLiteral("Sample Script=Sample.sh"));
  // An index above zero demands a name before the "="; a missing sign gives -1 and a leading one
  // gives 0, and both fail.
  for (const QString& line : exits + opens)
    EXPECT_GT(line.indexOf(QLatin1Char('=')), 0) << line.toStdString();
  for (const QString& line : opens) EXPECT_TRUE(line.contains(QLatin1Char('%'))) << line.toStdString();
}

TEST_F(DocbaseSchema, ViewsYieldTheirColumnsInOrder) {
  struct Case {
    const char* view;
    const char* columns;
  };
  const Case cases[] = {
      {"VW_DATABASE",
       "FN_COMPID,FG_MACHGUID,FC_DRVLET,FN_VOLSN,FN_DBID,FG_DBGUID,FC_DBNAME,"
       "FN_DBTYPE,FN_HOSTNODEID,FD_ENROLLDATE"},
      {"VW_NODEVER",
       "FN_NODEID,FN_BASICFIELDVER,FN_DIGEST,FN_DIGESTVER,FN_MAXATTVER,FN_NODEDATA,"
       "FN_NODETYPE,FN_BODYVER"},
      {"VW_MAXKENAV", "FN_MAXALTVER"},
      {"VW_NODEATTSMRY", "FN_NODEID,FN_BLOBID,FC_ATTSMRY,FN_ATTVER"},
      {"VW_BASICTEXT", "FN_NODEID,FC_BASICFIELDS"},
      {"VW_KENNODE_CU",
       "FN_NODEID,FN_PNODEID,FC_TITLE,FN_NODETYPE,FC_XDATA,FN_ICONINDEX,"
       "FD_CREATION,FD_UPDATION,FD_UPDATION_BD,FD_UPDATION_DG"},
      {"VW_ALLFILE", "FN_NODEID,FC_TITLE,FN_BLOBID,FN_ORIGSIZE,FC_ORIGNAME,FN_BDT,FN_DD,FD_UPDATION"},
      {"VW_COMMENT",
       "FN_CMNTID,FG_DBGUID,FN_ROWID,FC_NAME,FN_TYPE,FC_LABEL,FN_LABELVER,FN_POSTIL,"
       "FD_UPDATION,FC_XDATA_PT,FN_POSTILVER,FD_UPDATION_PT"},
      {"VW_MAXCMNTAV", "FG_DBGUID,FN_MAXALTVER"},
      {"VW_FILECMNT",
       "FN_CMNTID,FC_LABEL,FN_LABELVER,FN_POSTIL,FC_XDATA_PT,FN_POSTILVER,FG_DBID,"
       "FN_REFNO,FN_TYPE,FN_PATHID,FC_PATH,FN_NODETYPE,FN_PRNID"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Value(std::string("select group_concat(name) from pragma_table_info('") + c.view + "')"),
              c.columns);
}

TEST_F(DocbaseSchema, DeclaredTypesStayTheProgramsOwn) {
  // SQLite derives a column's affinity from parts of the type name: INT_REFID counts as integer,
  // TEXT_FN(256) as text and REAL_ORDER as real. FN_NODEID has to be plain INTEGER, since no other
  // spelling makes a primary key the rowid.
  EXPECT_EQ(Value("select group_concat(name || ' ' || type, ', ') from pragma_table_info('TB_KENNODE') "
                  "where name in ('FN_NODEID', 'FN_PNODEID', 'FC_TITLE', 'FG_ORIGBASE', 'FD_RELDATE', "
                  "'FC_XDATA', 'FC_USERFIELD9', 'FC_NODEPW', 'FF_SIBORD', 'FN_TAG', 'FN_ALTVER')"),
            "FN_NODEID INTEGER, FN_PNODEID INT_REFID, FC_TITLE TEXT_FN(256), FG_ORIGBASE TEXT_GUID(38), "
            "FD_RELDATE TEXT_TS(19), FC_XDATA TEXT_XDATA(512), FC_USERFIELD9 TEXT_USER(256), "
            "FC_NODEPW TEXT_SN(32), FF_SIBORD REAL_ORDER, FN_TAG INT_TAG, FN_ALTVER INT_ALTVER");
  EXPECT_EQ(Value("select type from pragma_table_info('TB_DBSMRY') where name='FB_READONLY'"), "INT_BOOL");
  EXPECT_EQ(Value("select type from pragma_table_info('TB_UNDELETE') where name='FN_ORIGORD'"), "INT_ORDER");
  EXPECT_EQ(Value("select type from pragma_table_info('TB_SYSCONF') where name='FC_VALUE'"), "TEXT(10240)");
  EXPECT_EQ(Value("select type from pragma_table_info('TB_BLOB') where name='FL_DATA'"), "BLOB");
  // The highest cid is the last column. With the large data at the end of the record, SQLite can
  // read the short columns without walking through it.
  EXPECT_EQ(Value("select name from pragma_table_info('TB_BLOB') order by cid desc"), "FL_DATA");
}

TEST_F(DocbaseSchema, DatabaseViewJoinsKenbasesAnchorsAndFileInfoBases) {
  const std::string kb = "{AB000000-0000-0000-0000-000000000001}";
  // Three databases for three outcomes: one of type 1, one of type 4 that an anchor node refers
  // to, and one of type 4 with no anchor, which must still be listed.
  Exec(
      "insert into TB_DBSMRY (FN_DBSID, FG_DBGUID, FN_DBTYPE, FC_NAME, FG_AUTHGUID) values "
      "(1, '{AB000000-0000-0000-0000-0000000000FF}', 1, 'Notes', '{A}'), "
      "(2, '" +
      kb +
      "', 4, 'Physics', '{A}'), "
      "(3, '{AB000000-0000-0000-0000-000000000003}', 4, 'Loose', '{A}')");
  // Nodes 10 and 11 are both anchors of the same base, yet the view must give it one row, taken
  // from node 10. Node 12 has the same reference but another FN_ATTRIBX, so it must not count.
  Exec(
      "insert into TB_KENNODE (FN_NODEID, FC_TITLE, FN_ATTRIBX, FC_XDATA, FD_ENROLLDATE) values "
      "(10, 'anchor', 23, '|RefUri=" +
      kb +
      "/0|', '2022-02-02 10:00:00'), "
      "(11, 'second anchor', 23, '|RefUri=" +
      kb +
      "/0|', NULL), "
      "(12, 'not an anchor', 21, '|RefUri=" +
      kb + "/0|', NULL)");
  Exec("insert into TB_COMPINFO (FN_COMPID, FG_MACHGUID, FC_COMPNAME) values (4, '{C}', 'pc')");
  // Node 20 alone may appear: 21 has no enrolment date, and the machine of 22 has no row in
  // TB_COMPINFO.
  Exec(
      "insert into TB_KENNODE (FN_NODEID, FN_PNODEID, FC_TITLE, FN_ATTRIBX, FC_SOURCE, FG_ORIGBASE, "
      "FN_NODEDATA, FD_ENROLLDATE) values "
      "(20, -92, 'C', 17, '{C}', '{F1}', 305419896, '2022-01-01 00:00:00'), "
      "(21, -92, 'D', 17, '{C}', '{F2}', 1, NULL), "
      "(22, -92, 'E', 17, '{OTHER}', '{F3}', 2, '2022-01-01 00:00:00')");
  // The first four columns describe the computer and are null for ordinary databases. For node 20
  // its title C serves as both drive letter and name, and its id as both database id and host
  // node.
  EXPECT_EQ(Rows("select * from VW_DATABASE order by FN_DBTYPE, FN_DBID"),
            (std::vector<Row>{
                {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "1",
                 "{AB000000-0000-0000-0000-0000000000FF}", "Notes", "1", std::nullopt, std::nullopt},
                {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "2", kb, "Physics", "4", "10",
                 "2022-02-02 10:00:00"},
                {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "3",
                 "{AB000000-0000-0000-0000-000000000003}", "Loose", "4", std::nullopt, std::nullopt},
                {"4", "{C}", "C", "305419896", "20", "{F1}", "C", "17", "20", "2022-01-01 00:00:00"},
            }));
}

TEST_F(DocbaseSchema, NodeViewsGatherTheVersionsAndTextsOfEveryPart) {
  const auto body = AddBlob("{AC000000-0000-0000-0000-000000000001}", "TB_KENNODE.1.FN_NODEDATA", 1, 1);
  Exec("update TB_BLOB set FC_ORIGNAME='a.bin' where FN_BLOBID=" + std::to_string(body));
  const auto att = AddBlob("{AC000000-0000-0000-0000-000000000002}", "TB_KENNODE.1", 10, 1, 1);
  Exec("update TB_BLOB set FC_ORIGNAME='b.txt' where FN_BLOBID=" + std::to_string(att));
  Exec(
      "insert into TB_KENNODE (FN_NODEID, FC_AUTHOR, FC_USERFIELD3, FN_ATTRIBX, FN_VISUALX, "
      "FN_NODEDATA) values (1, 'me', 'u3', 266, 517, " +
      std::to_string(body) + ")");
  // Versions are read after the last setup change, because each insert and each update draws a new
  // one. From 10001 on, the body ends at 10002, the attachment at 10004 and the node at 10005.
  const std::string nodeVer = Value("select FN_ALTVER from TB_KENNODE where FN_NODEID=1");
  const std::string bodyVer = Value("select FN_ALTVER from TB_BLOB where FN_BLOBID=" + std::to_string(body));
  const std::string attVer = Value("select FN_ALTVER from TB_BLOB where FN_BLOBID=" + std::to_string(att));

  EXPECT_EQ(Rows("select * from VW_NODEVER where FN_NODEID=1"),
            (std::vector<Row>{
                {"1", nodeVer, std::nullopt, std::nullopt, attVer, std::to_string(body), "10", bodyVer}}));
  // The node was written last, so it holds the highest version. Once the attachment is changed its
  // new version must win, so the view has to look at blobs as well as nodes.
  EXPECT_EQ(Value("select FN_MAXALTVER from VW_MAXKENAV"), nodeVer);
  Exec("update TB_BLOB set FC_TXT2='note' where FN_BLOBID=" + std::to_string(att));
  EXPECT_EQ(Value("select FN_MAXALTVER from VW_MAXKENAV"),
            Value("select FN_ALTVER from TB_BLOB where FN_BLOBID=" + std::to_string(att)));

  // Each part, empty or not, ends in the separator 0x1F. The literals are split because a hex
  // escape runs on over hex digits: written together, the "b" of "b.txt" would become part of the
  // escape.
  EXPECT_EQ(Value("select FC_ATTSMRY from VW_NODEATTSMRY where FN_NODEID=1"),
            "att\x1f"
            "note\x1f"
            "b.txt\x1f");
  // Here the separator stands between parts. The missing title leaves an empty first part, and the
  // unset user fields add nothing.
  EXPECT_EQ(Value("select FC_BASICFIELDS from VW_BASICTEXT where FN_NODEID=1"),
            "\x1f"
            "me\x1f"
            "u3");
  // Both blobs have 'att' in FC_TXT1, but the body's row shows a null title like its node. The
  // template's Welcome.rvf is not expected in the list.
  EXPECT_EQ(Rows("select FN_NODEID, FC_TITLE, FC_ORIGNAME from VW_ALLFILE order by FC_ORIGNAME"),
            (std::vector<Row>{{"1", std::nullopt, "a.bin"}, {"1", "att", "b.txt"}}));
  // The stored values hold more than the type and the icon: 10 is the low byte of 266 (256 + 10)
  // and 5 the low byte of 517 (512 + 5).
  EXPECT_EQ(Value("select FN_NODETYPE || '/' || FN_ICONINDEX from VW_KENNODE_CU where FN_NODEID=1"), "10/5");
}

TEST_F(DocbaseSchema, CommentViewsFollowLabelsAndPostils) {
  Exec("insert into TB_CMNTPATH (FN_PATHID, FC_PATH, FN_NODETYPE) values (8, '/home/a.txt', 33)");
  Exec("insert into TB_PATHREFNO (FN_PRNID, FN_PATHID, FG_DBID, FN_REFNO) values (2, 8, '{V}', 100)");
  // The comment names postil 7 before that blob exists; the blob is then inserted with the same
  // fixed id.
  Exec(std::string("insert into TB_COMMENT (FN_CMNTID, FG_DBGUID, FN_ROWID, FN_TYPE, FC_LABEL, FN_POSTIL) "
                   "values (5, '") +
       kCmntPathGuid + "', 8, 33, ';1;', 7)");
  Exec(
      "insert into TB_BLOB (FN_BLOBID, FG_BLOBGID, FC_OWNER, FC_XDATA) values "
      "(7, '{AD000000-0000-0000-0000-000000000001}', 'TB_COMMENT.5.FN_POSTIL', '|BlankDoc=1|')");
  const std::string labelVer = Value("select FN_ALTVER from TB_COMMENT where FN_CMNTID=5");
  const std::string postilVer = Value("select FN_ALTVER from TB_BLOB where FN_BLOBID=7");
  EXPECT_EQ(Rows("select * from VW_FILECMNT"),
            (std::vector<Row>{{"5", ";1;", labelVer, "7", "|BlankDoc=1|", postilVer, "{V}", "100", "33", "8",
                               "/home/a.txt", "33", "2"}}));
  // The blob was inserted after the comment and so has the higher version. The view must return
  // that one, or a changed postil would go unseen.
  EXPECT_EQ(Rows("select * from VW_MAXCMNTAV"), (std::vector<Row>{{kCmntPathGuid, postilVer}}));
  EXPECT_EQ(Value("select FC_XDATA_PT from VW_COMMENT where FN_CMNTID=5"), "|BlankDoc=1|");
}

// Names and kinds of every schema object: a change here must be deliberate, and comes
// with an upgrade step for existing docbases.
TEST_F(DocbaseSchema, SchemaObjectsSnapshot) {
  std::string objects;
  // Sorting by type and name makes the text independent of the order of creation. Capitals sort
  // before small letters, which puts sqlite_sequence after the TB_ tables.
  for (const Row& r : Rows("select type, name, tbl_name from sqlite_master order by type, name"))
    objects += *r[0] + " " + *r[1] + " " + *r[2] + "\n";
  // One line per object: kind, name and owning table. The triggers match the flags of the tracking
  // test: TB_GARBAGE has none for updates, TB_UFCFG has just that one, and TB_TEMP and TB_ALTVER
  // have none.
  EXPECT_EQ(objects,
            "index IU_BLOB_GID TB_BLOB\n"
            "index IU_CMNTPATH_PATH TB_CMNTPATH\n"
            "index IU_FILETYPE_EXT TB_FILETYPE\n"
            "index IU_NAME TB_QAITEM\n"
            "index IU_PATHREFNO_PATH TB_PATHREFNO\n"
            "index IU_SYSCONF_NAME TB_SYSCONF\n"
            "index IX_COMMENT TB_COMMENT\n"
            "index IX_KENNODE_POS TB_KENNODE\n"
            "index IX_KENNODE_XDATA TB_KENNODE\n"
            "index UI_DBSMRY_KBGUID TB_DBSMRY\n"
            "index UI_DBSMRY_VERGUID TB_DBSMRY\n"
            "index UI_KENLABEL_NAME TB_KENLABEL\n"
            "table TB_ALTVER TB_ALTVER\n"
            "table TB_BLOB TB_BLOB\n"
            "table TB_CMNTPATH TB_CMNTPATH\n"
            "table TB_COMMENT TB_COMMENT\n"
            "table TB_COMPINFO TB_COMPINFO\n"
            "table TB_DBSMRY TB_DBSMRY\n"
            "table TB_FILETYPE TB_FILETYPE\n"
            "table TB_GARBAGE TB_GARBAGE\n"
            "table TB_KENLABEL TB_KENLABEL\n"
            "table TB_KENNODE TB_KENNODE\n"
            "table TB_PACKLOG TB_PACKLOG\n"
            "table TB_PATHREFNO TB_PATHREFNO\n"
            "table TB_QAITEM TB_QAITEM\n"
            "table TB_SYSCONF TB_SYSCONF\n"
            "table TB_TEMP TB_TEMP\n"
            "table TB_UFCFG TB_UFCFG\n"
            "table TB_UNDELETE TB_UNDELETE\n"
            "table sqlite_sequence sqlite_sequence\n"
            "trigger TR_BLOB_DEL TB_BLOB\n"
            "trigger TR_BLOB_INS TB_BLOB\n"
            "trigger TR_BLOB_UPT TB_BLOB\n"
            "trigger TR_CMNTPATH_DEL TB_CMNTPATH\n"
            "trigger TR_CMNTPATH_INS TB_CMNTPATH\n"
            "trigger TR_CMNTPATH_UPT TB_CMNTPATH\n"
            "trigger TR_COMMENT_DEL TB_COMMENT\n"
            "trigger TR_COMMENT_INS TB_COMMENT\n"
            "trigger TR_COMMENT_UPT TB_COMMENT\n"
            "trigger TR_COMPINFO_DEL TB_COMPINFO\n"
            "trigger TR_COMPINFO_INS TB_COMPINFO\n"
            "trigger TR_COMPINFO_UPT TB_COMPINFO\n"
            "trigger TR_DBSMRY_DEL TB_DBSMRY\n"
            "trigger TR_DBSMRY_INS TB_DBSMRY\n"
            "trigger TR_DBSMRY_UPT TB_DBSMRY\n"
            "trigger TR_FILETYPE_DEL TB_FILETYPE\n"
            "trigger TR_FILETYPE_INS TB_FILETYPE\n"
            "trigger TR_FILETYPE_UPT TB_FILETYPE\n"
            "trigger TR_GARBAGE_DEL TB_GARBAGE\n"
            "trigger TR_GARBAGE_INS TB_GARBAGE\n"
            "trigger TR_KENLABEL_DEL TB_KENLABEL\n"
            "trigger TR_KENLABEL_INS TB_KENLABEL\n"
            "trigger TR_KENLABEL_UPT TB_KENLABEL\n"
            "trigger TR_KENNODE_DEL TB_KENNODE\n"
            "trigger TR_KENNODE_INS TB_KENNODE\n"
            "trigger TR_KENNODE_UPT TB_KENNODE\n"
            "trigger TR_PACKLOG_DEL TB_PACKLOG\n"
            "trigger TR_PACKLOG_INS TB_PACKLOG\n"
            "trigger TR_PACKLOG_UPT TB_PACKLOG\n"
            "trigger TR_PATHREFNO_DEL TB_PATHREFNO\n"
            "trigger TR_PATHREFNO_INS TB_PATHREFNO\n"
            "trigger TR_PATHREFNO_UPT TB_PATHREFNO\n"
            "trigger TR_QAITEM_DEL TB_QAITEM\n"
            "trigger TR_QAITEM_INS TB_QAITEM\n"
            "trigger TR_QAITEM_UPT TB_QAITEM\n"
            "trigger TR_SYSCONF_DEL TB_SYSCONF\n"
            "trigger TR_SYSCONF_INS TB_SYSCONF\n"
            "trigger TR_SYSCONF_UPT TB_SYSCONF\n"
            "trigger TR_UFCFG_UPT TB_UFCFG\n"
            "trigger TR_UNDELETE_DEL TB_UNDELETE\n"
            "trigger TR_UNDELETE_INS TB_UNDELETE\n"
            "trigger TR_UNDELETE_UPT TB_UNDELETE\n"
            "view VW_ALLFILE VW_ALLFILE\n"
            "view VW_BASICTEXT VW_BASICTEXT\n"
            "view VW_COMMENT VW_COMMENT\n"
            "view VW_DATABASE VW_DATABASE\n"
            "view VW_FILECMNT VW_FILECMNT\n"
            "view VW_KENNODE_CU VW_KENNODE_CU\n"
            "view VW_MAXCMNTAV VW_MAXCMNTAV\n"
            "view VW_MAXKENAV VW_MAXKENAV\n"
            "view VW_NODEATTSMRY VW_NODEATTSMRY\n"
            "view VW_NODEVER VW_NODEVER\n");
}

}  // namespace
