/*
 * Exercises a docbase object on a notebase file written afresh from the template into a temporary
 * folder. The fixture connects, publishes the connection as the global main database and registers
 * an identity; the tests then insert nodes by SQL and store bodies or attachments through the
 * object. Results are read back from the tables and from the external storage files, not only from
 * the object's answers. A test that disconnects has to fetch the connection again and publish it
 * before it goes on, since the fixture's pointer belongs to the closed one.
 */
#include "RecordingPresenter.h"
#include "TestDocbaseBM.h"
#include "base/qvExc.h"
#include "bus/qvGSvc.h"
#include "db/qvSQLite3.h"
#include "stores/qvBlobRW.h"
#include "stores/qvFileTX.h"
#include "tlDocbaseBM.h"
#include "tlDocbaseTemplate.h"
#include "ui/qvRichView.h"
#include "values/qvDynVars.h"
#include "values/qvXData.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextDocument>

namespace {

// A failed open ends only this helper, not the calling test, because ASSERT_TRUE returns from the
// function it stands in. The QFile closes on return, so the bytes are written out before the
// caller hands the path on.
void writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

// Members are destroyed in reverse order, so the docbase object goes before the temporary folder
// that holds its file.
class DocbaseBMTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file = dir.filePath(QStringLiteral("notes.znb"));
    // The file has to exist before the connect, and the connection before RegisterSelf can store
    // the identity.
    tlDocbaseTemplate::WriteTemplate(file);
    bm.ConnectDocbase(file, false);
    db = bm.Docbase();
    gsvc.SetMainDB(db);
    TDynVarsEh summary;
    summary.SetValue(QStringLiteral("FG_DBGUID"), QStringLiteral("{11111111-2222-3333-4444-555555555555}"));
    summary.SetValue(QStringLiteral("FN_DBTYPE"), 1);
    summary.SetValue(QStringLiteral("FC_NAME"), QStringLiteral("Notes"));
    summary.SetValue(QStringLiteral("FG_AUTHGUID"), QStringLiteral("{AAAAAAAA-2222-3333-4444-555555555555}"));
    bm.RegisterSelf(summary);
  }
  // Runs before the members are destroyed, so the global pointer is cleared while the connection
  // behind it still exists.
  void TearDown() override { gsvc.SetMainDB(nullptr); }

  TRowId newNode(const QString& title) {
    // Values match the semicolon-separated columns by position; each node made here gets 0 as
    // FN_PNODEID.
    return static_cast<TRowId>(db->SmpIns(QStringLiteral("TB_KENNODE"), QStringLiteral("FN_PNODEID;FC_TITLE"), {0, title}));
  }
  // Bodies above ten bytes go to extended storage.
  void storeExternally() { db->Execute2(QStringLiteral("update TB_DBSMRY set FN_ESTHRESHOD=10 where FN_DBSID=1")); }
  // The external storage file is looked up by this GUID, so it must be read while the blob row
  // still exists.
  QString blobGuid(TRowId id) {
    return db->QueryValue(QStringLiteral("select FG_BLOBGID from TB_BLOB where FN_BLOBID=?"), {}, true,
                          {static_cast<std::int64_t>(id)}).AsString();
  }

  QTemporaryDir dir;
  QString file;
  TTestDocbaseBM bm;
  // Borrowed from bm and valid only until the next DisconnectDocbase.
  TSqlDatabase* db = nullptr;
};

}  // namespace

TEST_F(DocbaseBMTest, IdentityAndSummaryRow) {
  EXPECT_EQ(bm.DBGuidStr(), QStringLiteral("{11111111-2222-3333-4444-555555555555}"));
  // 0x100000 is 1,048,576 bytes: a fresh docbase keeps bodies in the table up to 1 MiB, which is
  // why other tests lower the limit first.
  EXPECT_EQ(db->QueryValue(QStringLiteral("select FN_ESTHRESHOD from TB_DBSMRY where FN_DBSID=1")).AsInt64(), 0x100000);
  // An object that was never connected answers identity questions with null or empty values, but
  // refuses a transaction or a question about its kind by throwing.
  TTestDocbaseBM closed;
  EXPECT_TRUE(closed.DBGuid().isNull());
  EXPECT_TRUE(closed.DBGuidStr().isEmpty());
  // Nothing passes the presenter to the docbase, so it must exist before the call whose message it
  // records.
  RecordingPresenter p;
  EXPECT_THROW(closed.SafeStartTx(), EAbort);
  ASSERT_EQ(p.boxes.size(), 1u);
  EXPECT_EQ(p.boxes[0].text, QStringLiteral("Please open docbase first!"));
  EXPECT_THROW(closed.IsNotebase(), EAssertionFailed);
}

TEST_F(DocbaseBMTest, AttachmentOrdersCountFromTheHighestRemaining) {
  const TRowId node = newNode(QStringLiteral("n"));
  const QString owner = QStringLiteral("TB_KENNODE.%1").arg(node);
  QStringList files;
  for (const char* n : {"a.txt", "b.pdf", "c.txt", "d.txt"}) {
    writeFile(dir.filePath(QString::fromLatin1(n)), "content of " + QByteArray(n));
    files << dir.filePath(QString::fromLatin1(n));
  }
  // The folder and the missing path are skipped and use up no order number: a.txt gets 100 and
  // b.pdf, fourth in the list, gets 200.
  bm.NewAttachments(owner, {files[0], dir.path(), dir.filePath(QStringLiteral("missing.txt")), files[1]});
  // Joins title, order, original name and node id into one string per attachment, so a single
  // comparison checks values and sequence together.
  auto orders = [&] {
    QStringList names;
    db->QueryList(QStringLiteral("select FC_TXT1 || ':' || FN_INT4 || ':' || FC_ORIGNAME || ':' || FN_INT1 from TB_BLOB "
                                 "where FC_OWNER='%s' and FN_BDT=10 order by FN_INT4"),
                  {owner}, names, 0);
    return names;
  };
  const QString id = QString::number(node);
  EXPECT_EQ(orders(), (QStringList{QStringLiteral("a:100:a.txt:") + id, QStringLiteral("b:200:b.pdf:") + id}));
  // With 200 gone the highest order left is 100, so the next two files get 200 and 300. Numbering
  // does not remember deleted rows.
  db->Execute2(QStringLiteral("delete from TB_BLOB where FC_OWNER=? and FN_INT4=200"), {}, {owner});
  bm.NewAttachments(owner, {files[2], files[3]});
  EXPECT_EQ(orders(), (QStringList{QStringLiteral("a:100:a.txt:") + id, QStringLiteral("c:200:c.txt:") + id,
                                   QStringLiteral("d:300:d.txt:") + id}));
}

TEST_F(DocbaseBMTest, BodiesFromFilesAndDocuments) {
  const TRowId node = newNode(QStringLiteral("n"));
  const QString src = dir.filePath(QStringLiteral("body.txt"));
  writeFile(src, "a body");
  // A node without a body gives 0, not an error.
  EXPECT_EQ(bm.GetBodyBlobId(node), 0);

  // Bound by owner string only: found before the node row points to it.
  const TRowId byOwner = bm.NewBlobFrFile(QString(), node, QString(), 0, src);
  // The empty column name left the node's row untouched, so the owner string is written by hand to
  // make it the only link.
  db->Execute2(QStringLiteral("update TB_BLOB set FC_OWNER=? where FN_BLOBID=?"), {},
               {QStringLiteral("TB_KENNODE.%1.FN_NODEDATA").arg(node), static_cast<std::int64_t>(byOwner)});
  EXPECT_EQ(bm.GetBodyBlobId(node), byOwner);

  // Bound through the node's column.
  const TRowId body = bm.NewBlobFrFile(QString(), node, QStringLiteral("FN_NODEDATA"), 0, src);
  // Naming the column makes NewBlobFrFile also write the new blob id into that column of the node.
  EXPECT_EQ(db->QueryValue(QStringLiteral("select FN_NODEDATA from TB_KENNODE where FN_NODEID=?"), {}, true,
                           {static_cast<std::int64_t>(node)}).AsInt64(), body);
  // The id in the node's column is returned now, not byOwner, which was given the same owner
  // string above.
  EXPECT_EQ(bm.GetBodyBlobId(node), body);

  // Rewriting a row keeps its owner and binding.
  writeFile(src, "another body");
  // A nonzero fourth argument rewrites that row and returns its id; 0 makes a new row.
  EXPECT_EQ(bm.NewBlobFrFile(QString(), node, QString(), body, src), body);
  EXPECT_EQ(db->QueryValue(QStringLiteral("select FC_OWNER from TB_BLOB where FN_BLOBID=?"), {}, true,
                           {static_cast<std::int64_t>(body)}).AsString(),
            QStringLiteral("TB_KENNODE.%1.FN_NODEDATA").arg(node));

  QTextDocument empty, full;
  QTextCursor(&full).insertText(QStringLiteral("Hello"));
  // A document without text is still stored, but its row is marked BlankDoc so that readers can
  // tell it from real content.
  const TRowId e = bm.NewBlobFrRV(QString(), node, QString(), 0, QStringLiteral("x/Welcome.rvf"), empty);
  const TRowId f = bm.NewBlobFrRV(QString(), node, QStringLiteral("FN_DIGEST"), 0, QString(), full);
  auto xdata = [&](TRowId id) {
    return db->QueryValue(QStringLiteral("select FC_XDATA from TB_BLOB where FN_BLOBID=?"), {}, true,
                          {static_cast<std::int64_t>(id)}).AsString();
  };
  EXPECT_EQ(TXtraData::GetValue(xdata(e), QStringLiteral("BlankDoc")), QStringLiteral("True"));
  EXPECT_TRUE(xdata(f).isEmpty());
  TMemoryStream out;
  // The round trip goes through the stored bytes and the view's decoder, so it checks that the two
  // agree, whatever form the body has on disk.
  qvBlobRW::BlobToStream(*db, f, out, QByteArray(), nullptr, upmBoth);
  QTextDocument back;
  qvRichView::DecodeBody(out.ToBytes(), back);
  EXPECT_EQ(back.toPlainText(), QStringLiteral("Hello"));
}

TEST_F(DocbaseBMTest, DeleteNodeBodyRemovesTheFileOnlyAfterItsOwnCommit) {
  // With the limit at ten bytes, the 4096-byte bodies below are kept as files.
  storeExternally();
  const QString src = dir.filePath(QStringLiteral("big.bin"));
  writeFile(src, QByteArray(4096, 'x'));

  const TRowId n1 = newNode(QStringLiteral("own"));
  const TRowId b1 = bm.NewBlobFrFile(QString(), n1, QStringLiteral("FN_NODEDATA"), 0, src);
  // The path is fetched before the deletion because it depends on the GUID in the row about to go.
  const QString f1 = qvBlobRW::ExtStgFile(*db, blobGuid(b1), false);
  ASSERT_TRUE(QFile::exists(f1));
  // No transaction is open, so the method commits its own and can remove the file at once.
  bm.DeleteNodeBody(n1, b1);
  EXPECT_FALSE(QFile::exists(f1));

  // Inside a caller's transaction that then rolls back: the row and its file both stay.
  const TRowId n2 = newNode(QStringLiteral("outer"));
  const TRowId b2 = bm.NewBlobFrFile(QString(), n2, QStringLiteral("FN_NODEDATA"), 0, src);
  const QString f2 = qvBlobRW::ExtStgFile(*db, blobGuid(b2), false);
  // The returned flag must be handed to the matching commit or rollback, which uses it to tell
  // whether this level opened the transaction.
  const bool active = bm.SafeStartTx();
  bm.DeleteNodeBody(n2, b2);
  // Removing a file cannot be rolled back, so it has to wait while the caller may still undo the
  // row.
  EXPECT_TRUE(QFile::exists(f2));
  bm.SafeRollbackTx(active);
  EXPECT_EQ(bm.GetBodyBlobId(n2), b2);
  EXPECT_TRUE(QFile::exists(f2));

  // Committed by the caller: the file goes with the garbage run at closing.
  const bool active2 = bm.SafeStartTx();
  // The same node and blob serve again, since the rollback brought both back.
  bm.DeleteNodeBody(n2, b2);
  bm.SafeCommitTx(active2);
  EXPECT_TRUE(QFile::exists(f2));
  bm.DeleteGarbage();
  EXPECT_FALSE(QFile::exists(f2));
  // The garbage run removes the queue entry along with the file, so a later run does not look for
  // it again.
  EXPECT_EQ(db->QueryValue(QStringLiteral("select count(*) from TB_GARBAGE where FC_GBGTYPE='EXT_FILE'")).AsInt64(), 0);
}

TEST_F(DocbaseBMTest, ClosingCleansUpOnlyAfterMoreThanTwentyChanges) {
  // 20 is the highest count that skips the clean-up and 21 the lowest that triggers it.
  for (int changes : {20, 21}) {
    // Changes are counted per connection, so each pass needs a new one to start low.
    bm.DisconnectDocbase();
    bm.ConnectDocbase(file, false);
    db = bm.Docbase();
    gsvc.SetMainDB(db);
    // This row is both the target of the counted updates and the witness of whether the clean-up
    // emptied the table.
    db->Execute2(QStringLiteral("insert into TB_TEMP(FC_TXT01) values('t')"));
    const std::int64_t base = db->TotalChangeCount();
    // Plain updates of an untracked temporary table: one change each.
    while (db->TotalChangeCount() < changes) db->Execute2(QStringLiteral("update TB_TEMP set FC_TXT01='u'"));
    // Guards the exact count: had connecting already made more changes than wanted, the loop would
    // not run and the boundary would not be tested. The message shows where the count began.
    ASSERT_EQ(db->TotalChangeCount(), changes) << base;
    const std::int64_t altVers = db->QueryValue(QStringLiteral("select count(*) from TB_ALTVER")).AsInt64();
    bm.DisconnectDocbase();
    // A plain read-only connection looks at the file without running any docbase clean-up itself.
    TSqlDatabase check(file, qvSqlite3Api::FLAGS_RO, TDbOrigin::dboOwn);
    const std::int64_t temps = check.QueryValue(QStringLiteral("select count(*) from TB_TEMP")).AsInt64();
    const std::int64_t vers = check.QueryValue(QStringLiteral("select count(*) from TB_ALTVER")).AsInt64();
    if (changes == 20) {
      EXPECT_EQ(temps, 1);
      EXPECT_EQ(vers, altVers);
    } else {
      EXPECT_EQ(temps, 0);
      EXPECT_LE(vers, 1);
    }
    // The next pass begins with a disconnect and TearDown follows the last, so the docbase is left
    // open as SetUp left it.
    bm.ConnectDocbase(file, false);
    db = bm.Docbase();
    gsvc.SetMainDB(db);
  }
}

namespace {
// A clean-up that fails: the connection must be closed all the same.
class TFailingCleanUpBM : public TTestDocbaseBM {
 public:
  using TTestDocbaseBM::TTestDocbaseBM;
  // DisconnectDocbase reaches this override once the connection has more than twenty changes.
  void DeleteGarbage() override { throw EqvException(QStringLiteral("the garbage run failed")); }
};
}  // namespace

TEST_F(DocbaseBMTest, DisconnectClosesTheConnectionWhenTheCleanUpThrows) {
  // The fixture's own connection is closed first, so that a lock found later can only come from
  // the failing object.
  bm.DisconnectDocbase();
  TFailingCleanUpBM failing;
  failing.ConnectDocbase(file, false);
  TSqlDatabase* conn = failing.Docbase();
  conn->Execute2(QStringLiteral("insert into TB_TEMP(FC_TXT01) values('t')"));
  while (conn->TotalChangeCount() <= 20) conn->Execute2(QStringLiteral("update TB_TEMP set FC_TXT01='u'"));
  // The exception is swallowed: a failed clean-up must not keep the docbase open or reach the
  // caller.
  EXPECT_NO_THROW(failing.DisconnectDocbase());
  EXPECT_EQ(failing.Docbase(), nullptr);
  // The other clean-up step still ran, and the file is free for an exclusive writer.
  TSqlDatabase check(file, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn);
  // Emptying TB_TEMP is a step apart from DeleteGarbage, so its failure does not stop it.
  EXPECT_EQ(check.QueryValue(QStringLiteral("select count(*) from TB_TEMP")).AsInt64(), 0);
  // An exclusive transaction cannot start while another connection holds a lock on the file.
  check.ExecScript(QStringLiteral("PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; COMMIT;"));
}

TEST_F(DocbaseBMTest, ConnectQueuesExternalFilesThatNothingNamesAsGarbage) {
  storeExternally();
  const TRowId node = newNode(QStringLiteral("n"));
  const QString src = dir.filePath(QStringLiteral("big.bin"));
  writeFile(src, QByteArray(4096, 'x'));
  const TRowId body = bm.NewBlobFrFile(QString(), node, QStringLiteral("FN_NODEDATA"), 0, src);
  const QString named = qvBlobRW::ExtStgFile(*db, blobGuid(body), false);
  const QString extDir = qvBlobRW::ExtStgDir(*db, {}, false);
  // Puts a stray file into the external storage folder and sets its modification time back by the
  // given seconds. It is reopened for reading and writing because setFileTime needs an open file
  // and WriteOnly would truncate it.
  const auto plant = [&](const QString& AName, int AAgeSecs) {
    const QString path = extDir + u'/' + AName;
    writeFile(path, "stray");
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadWrite));
    EXPECT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-AAgeSecs), QFileDevice::FileModificationTime));
    return path;
  };
  const QString oldGuid = qvTypes::ToString(qvTypes::NewGuid()), newGuid = qvTypes::ToString(qvTypes::NewGuid()),
                journalGuid = qvTypes::ToString(qvTypes::NewGuid());
  const QString oldOrphan = plant(oldGuid + ".zxf", 3600);
  const QString journalled = plant(journalGuid + ".zxf", 3600);
  const QString notAGuid = plant(QStringLiteral("notes.zxf"), 3600);
  // The journal's name carries the GUID of the file it protects, which is how the recovery links
  // the two.
  QFile j(qvFileTX::FileTxRoom(true) + "/BLOB_" + journalGuid + ".ftx.ini");
  ASSERT_TRUE(j.open(QIODevice::WriteOnly));  // a journal another database still has to restore
  j.close();
  const auto queued = [&](const QString& AGuid) {
    return db->CountTable(QStringLiteral("TB_GARBAGE"), QStringLiteral("FC_ROWID=? and FC_GBGTYPE='EXT_FILE'"), {},
                          {AGuid});
  };
  const auto reconnect = [&] {
    bm.DisconnectDocbase();
    bm.ConnectDocbase(file, false);
    db = bm.Docbase();
    gsvc.SetMainDB(db);
  };
  reconnect();  // the first recovery of this docbase only marks its time
  // Without an earlier recovery there is no time to compare ages with, so even an hour-old stray
  // is left alone.
  EXPECT_EQ(queued(oldGuid), 0);
  // Written after the first recovery, so the second one cannot yet call it abandoned.
  const QString newOrphan = plant(newGuid + ".zxf", 0);
  reconnect();
  EXPECT_EQ(queued(oldGuid), 1) << "older than the previous recovery, named by nothing";
  EXPECT_EQ(queued(newGuid), 0) << "may still belong to a writer";
  EXPECT_EQ(queued(journalGuid), 0);
  // A row in TB_BLOB still names this file.
  EXPECT_EQ(queued(blobGuid(body)), 0);
  EXPECT_TRUE(QFile::exists(oldOrphan)) << "queued, not deleted";
  bm.DeleteGarbage();
  EXPECT_FALSE(QFile::exists(oldOrphan));
  for (const QString& kept : {named, journalled, notAGuid, newOrphan}) EXPECT_TRUE(QFile::exists(kept)) << kept.toStdString();
  // The journal lies in the folder given by FileTxRoom, so the test removes it itself.
  QFile::remove(j.fileName());
}
