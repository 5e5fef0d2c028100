// Node-list exports on fixture docbases: the TSV bytes, the text tree byte for byte,
// a whole docbase, a parent cycle that ends, and a failed write that leaves no file.
#include "TestUtil.h"
#include "TreeTestDocbase.h"
#include "base/qvExc.h"
#include "db/qvSQLite3.h"
#include "tlImpExpBM.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

class ImpExpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file = dir.filePath(QStringLiteral("Kb.zkb"));
    WriteTreeTestDocbase(file, qvTypes::NewGuid(), true);
    db = std::make_unique<TSqlDatabase>(file, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn);
  }
  void Node(TRowId AId, TRowId AParent, const QString& ATitle, double AOrder) {
    db->Execute2(QStringLiteral("insert into TB_KENNODE (FN_NODEID, FN_PNODEID, FC_TITLE, FN_ATTRIBX, FF_SIBORD) "
                                "values (?, ?, ?, 1, ?)"),
                 {}, {AId, AParent, ATitle, AOrder});
  }
  /// Top level A, B, C in that order; A has the child X.
  void ABCX() {
    Node(1, 0, QStringLiteral("A"), 10);
    Node(2, 0, QStringLiteral("B"), 20);
    Node(3, 0, QStringLiteral("C"), 30);
    Node(4, 1, QStringLiteral("X"), 10);
  }
  QByteArray Read(const QString& AName) {
    QFile f(AName);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << AName.toStdString();
    return f.readAll();
  }
  static QByteArray Utf8Tree(const char16_t* ALines) {
    return QByteArray("\xEF\xBB\xBF") + QString::fromUtf16(ALines).toUtf8();
  }
  static QByteArray Utf16(const QString& AText) {
    return QByteArray("\xFF\xFE") +
           QByteArray(reinterpret_cast<const char*>(AText.utf16()), AText.size() * 2);
  }
  QString Out(const char* AName) const { return dir.filePath(QString::fromLatin1(AName)); }

  QTemporaryDir dir;
  QString file;
  std::unique_ptr<TSqlDatabase> db;
  TImpExpBM bm;
};

TEST_F(ImpExpTest, TextTreeOfAWholeDocbaseAndOfABranch) {
  ABCX();
  bm.ExportTextTree(*db, 0, Out("all.txt"));
  EXPECT_EQ(Read(Out("all.txt")), Utf8Tree(u"┌─A\r\n│ └─X\r\n├─B\r\n└─C\r\n"));
  // A root without children: one line, "──" and the title.
  bm.ExportTextTree(*db, 3, Out("c.txt"));
  EXPECT_EQ(Read(Out("c.txt")), Utf8Tree(u"──C\r\n"));
  bm.ExportTextTree(*db, 1, Out("a.txt"));
  EXPECT_EQ(Read(Out("a.txt")), Utf8Tree(u"──A\r\n  └─X\r\n"));
  // A "─" in a title shifts its children.
  db->Execute2(QStringLiteral("update TB_KENNODE set FC_TITLE=? where FN_NODEID=1"), {},
               {QString::fromUtf16(u"A─1")});
  bm.ExportTextTree(*db, 1, Out("a.txt"));  // an existing file is replaced
  EXPECT_EQ(Read(Out("a.txt")), Utf8Tree(u"──A─1\r\n    └─X\r\n"));
}

TEST_F(ImpExpTest, TsvHasTheHeaderThenTheBranchDepthFirstWithQuotedTitles) {
  ABCX();
  db->Execute2(QStringLiteral("update TB_KENNODE set FC_TITLE=? where FN_NODEID=4"), {},
               {QStringLiteral("X\t\"q\"\nline")});
  const auto ver = [&](int AId) {
    return db->QueryValue(QStringLiteral("select coalesce(FN_ALTVER, 0) from TB_KENNODE where FN_NODEID=?"), {}, true,
                          {AId})
        .AsString();
  };
  const QString header = QStringLiteral("FN_NODEID\tFN_PNODEID\tFN_MAXVER\tFC_TITLE\r\n");
  const QString a = QStringLiteral("1\t0\t%1\tA\r\n").arg(ver(1));
  const QString x = QStringLiteral("4\t1\t%1\t\"X\t\"\"q\"\"\nline\"\r\n").arg(ver(4));
  bm.ExportTSV(*db, 1, Out("a.tsv"));
  EXPECT_EQ(Read(Out("a.tsv")), Utf16(header + a + x));
  // The whole docbase: every top-level node with its branch, siblings in order.
  bm.ExportTSV(*db, 0, Out("all.tsv"));
  EXPECT_EQ(Read(Out("all.tsv")), Utf16(header + a + x + QStringLiteral("2\t0\t%1\tB\r\n3\t0\t%2\tC\r\n")
                                                                .arg(ver(2), ver(3))));
}

// A damaged docbase: 10 and 11 are each other's parent below root 12.
TEST_F(ImpExpTest, AParentCycleEndsTheTextTree) {
  Node(12, 0, QStringLiteral("R"), 0);
  Node(10, 12, QStringLiteral("P"), 0);
  Node(11, 10, QStringLiteral("Q"), 0);
  db->Execute2(QStringLiteral("update TB_KENNODE set FN_PNODEID=11 where FN_NODEID=10"));
  bm.ExportTextTree(*db, 10, Out("cycle.txt"));
  EXPECT_EQ(Read(Out("cycle.txt")), Utf8Tree(u"──P\r\n  └─Q\r\n"));
  // A node 0 that is its own child's parent does not draw the top level twice.
  Node(0, 12, QStringLiteral("Zero"), 0);
  bm.ExportTextTree(*db, 0, Out("zero.txt"));
  EXPECT_EQ(Read(Out("zero.txt")), Utf8Tree(u"──R\r\n"));
}

TEST_F(ImpExpTest, AFailedWriteLeavesNoFileAndKeepsAnOldOne) {
  ABCX();
  db->Execute2(QStringLiteral("update TB_KENNODE set FC_TITLE=? where FN_NODEID=4"), {}, {QString(4096, u'x')});
  const QString old = Out("old.txt");
  {
    QFile f(old);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("old");
  }
  const auto exports = [&] {
    QStringList names = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    names.removeIf([](const QString& AName) { return AName.startsWith(QStringLiteral("Kb.zkb")); });
    return names;
  };
  // A file size limit makes the write fail the way a full disk would, for any user.
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  small.rlim_cur = 1024;
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  int raised = 0;
  for (const QString& target : {Out("new.tsv"), old}) {
    try {
      bm.ExportTSV(*db, 0, target);
    } catch (const EInOutError&) {
      ++raised;
    }
    try {
      bm.ExportTextTree(*db, 0, target);
    } catch (const EInOutError&) {
      ++raised;
    }
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(raised, 4);
  EXPECT_EQ(exports(), QStringList{QStringLiteral("old.txt")});
  EXPECT_EQ(Read(old), QByteArray("old"));
}

}  // namespace
