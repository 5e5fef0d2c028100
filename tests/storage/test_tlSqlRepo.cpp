// The named-SQL repository: every section prepared on a fresh docbase template with its
// parameter count and result columns; the rows of the statements whose logic is easy
// to get wrong (recursive walks, sibling orders, bound GUIDs); line access and threads.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QTemporaryDir>
#include <map>
#include <thread>
#include <vector>

#include "base/qvExc.h"
#include "base/qvSysUtils.h"
#include "tlDocbaseTemplate.h"
#include "tlSqlRepo.h"

namespace {

using tlUtilBM::FillXFld;
using tlUtilBM::SqlRepo;
using tlUtilBM::SqlRepoF;

// Global because SQLite takes the progress handler as a plain function pointer, so the lambda
// can't capture a counter. It must be reset before each statement that gets its own budget.
int gProgressCalls = 0;

// The expected shape of one section. Args and XFld are used to build the SQL text; Params and
// Columns are compared with what SQLite reports after preparing it.
struct SectionCase {
  TVarRecs Args;     // format arguments
  QStringList XFld;  // further columns for $XFLD$
  int Params;        // "?" parameters
  // In result order; empty for inserts and updates, which have no result columns.
  QStringList Columns;
  bool ComRes = false;  // runs on the common-resource database
};

// The seven format columns that end both label lists, BasicLabelList and GroupInfoSQL. A change of
// order here affects both.
const QStringList kFmt7 = {"FN_FRAMECOLOR", "FN_BGCOLOR",   "FN_IMAGEINDEX", "FN_FONTSIZE",
                           "FN_FONTCOLOR",  "FN_FONTSTYLE", "FB_HASSHADOW"};
// The leading columns shared by SUBTREE_BY_ID, SQL_PDS_ATT and NODE_WITH_FILE; the first two add
// their own after these.
const QStringList kSub = {"FN_NODEID", "FN_PNODEID", "FC_TITLE", "FN_NODETYPE", "FN_ICONINDEX", "FC_XDATA"};
// The column that selects the start of a walk. FN_PNODEID with 0 starts at all roots, while the
// cycle test passes FN_NODEID with 10 to start at that one node.
const QString kSubArgs = QStringLiteral("FN_PNODEID");

// Expected shapes by section name. The names are compared with the repository's full list, so
// adding, removing or renaming a section needs the same change here. The arguments only have to
// give SQL that prepares: the test using this table never steps the statements, so values such as
// 7 or 1020 need no matching rows.
std::map<QString, SectionCase> Catalogue() {
  return {
      {"EXIST_ANCHOR", {{}, {}, 1, {"FN_EXIST"}}},
      {"NodeHint",
       {{},
        {},
        1,
        {"FC_TITLE", "FC_SOURCE", "FC_AUTHOR", "FD_UPDATION", "FN_DIGEST", "FC_USERFIELD", "FN_ATTCNT",
         "FC_XDATA_D"}}},
      {"NodeAncestor",
       {{-1},
        {"FC_AUTHOR"},
        0,
        {"FN_NODEID", "FN_PNODEID", "FC_TITLE", "FN_NODETYPE", "FN_ICONINDEX", "FN_LEVEL", "FC_AUTHOR"}}},
      {"SQL_OneNode",
       {{},
        {},
        1,
        {"FN_NODEID", "FN_PNODEID", "FC_TITLE", "FN_ATTRIBX", "FN_VISUALX", "FC_AUTHOR", "FC_SOURCE",
         "FG_ORIGBASE", "FD_RELDATE", "FD_ENROLLDATE", "FC_XDATA", "FN_DIGEST", "FN_NODEDATA", "FC_NODEPW",
         "FF_SIBORD", "FN_TAG", "FN_ALTVER", "FD_CREATION", "FD_UPDATION"}}},
      {"SQL_UITEXT",
       {{2052, 1036},
        {},
        0,
        {"FN_TMID", "FC_FULLNAME", "FC_REFNAME", "FC_REMARK", "FC_ENTEXT", "FC_FRTEXT", "FC_TOTEXT",
         "FN_MODIFIED"},
        true}},
      {"SQL_SIMATEXT",
       {{2052, 1036, 1, 20, 7},
        {},
        0,
        {"FN_TMID", "FC_FULLNAME", "FC_REMARK", "FC_ENTEXT", "FC_FRTEXT", "FC_TOTEXT", "FN_FTLEN",
         "FF_SIMARATIO"},
        true}},
      {"CrcedFile",
       {{},
        {},
        0,
        {"FN_NODEID", "FC_TITLE", "FN_ATTID", "FC_ATTTITLE", "FC_ORIGNAME", "FN_ORIGSIZE", "FN_DD",
         "FD_UPDATION"}}},
      {"BasicLabelList",
       {{QStringLiteral(" lbl.FN_PRTID = ?")},
        {},
        1,
        QStringList{"FN_LBLID", "FN_PRTID", "FC_CAPTION", "FC_HINT", "FC_REMARK", "FF_GRPSIBORD", "FF_SIBORD",
                    "FB_SPECFMT", "FB_GRPSPECFMT"} +
            kFmt7}},
      {"GroupInfoSQL",
       {{QStringLiteral("where FN_TYPE=36")},
        {},
        0,
        QStringList{"FN_LBLID", "FB_SINGLESEL", "FC_CAPTION", "FC_HINT", "FC_REMARK", "FF_SIBORD",
                    "FB_SPECFMT"} +
            kFmt7}},
      {"ChangeLabelGroup", {{-1, -1, 5}, {}, 0, {}}},
      {"SmpAddLabel", {{}, {}, 4, {}}},
      {"ExtHashOfGroup", {{}, {}, 1, {"FN_EXTHASH", "FC_EXT"}}},
      {"IMP_SelectSQL",
       {{QStringLiteral("FC_TITLE")},
        {},
        1,
        {"FN_NODEID", "FN_PNODEID", "FC_TITLE", "FN_NODETYPE", "FN_ICONINDEX", "FF_SIBORD", "FC_XDATA",
         "FN_BLOBID", "FC_BXDATA"}}},
      {"IMP_UpdateSQL", {{}, {}, 6, {}}},
      {"IMP_InsertSQL", {{}, {}, 6, {}}},
      {"SUBTREE_BY_ID",
       {{kSubArgs, 0, QStringLiteral(" and FN_NODEID<>-95 ")},
        {"FC_AUTHOR", "FN_TAG"},
        0,
        kSub + QStringList{"FC_AUTHOR", "FN_TAG"}}},
      {"SQL_PDS_ATT", {{kSubArgs, 0, QString()}, {}, 0, kSub + QStringList{"FN_BLOBCNT"}}},
      {"SQL_PDS_CUD",
       {{},
        {},
        0,
        {"FN_NODEID", "FN_PNODEID", "FC_TITLE", "FN_NODETYPE", "FN_ICONINDEX", "FC_XDATA", "FD_CREATION",
         "FD_UPDATION", "FD_UPDATION_BD", "FD_UPDATION_DG"}}},
      {"NODE_WITH_FILE", {{QStringLiteral("FN_NODEID"), -1, QString()}, {}, 0, kSub}},
      {"SQL_FibList",
       {{QStringLiteral(" AND FD_ENROLLDATE IS NOT NULL")},
        {},
        1,
        {"FN_NODEID", "FC_TITLE", "FN_ATTRIBX", "FN_VISUALX", "FN_PNODEID", "FC_SOURCE", "FG_ORIGBASE",
         "FN_NODEDATA", "FC_USERFIELD0", "FD_ENROLLDATE"}}},
      {"SQL_DBList", {{1}, {}, 0, {"FN_DBID", "FG_DBGUID", "FC_DBNAME", "FN_DBTYPE", "FN_HOSTNODEID"}}},
      {"SQL_Comment",
       {{}, {}, 2, {"FN_CMNTID", "FC_LABEL", "FN_LABELVER", "FN_POSTIL", "FC_XDATA_PT", "FN_POSTILVER"}}},
      {"SQL_FibCmntList", {{}, {}, 1, {"FN_REFNO", "FN_PATHID"}}},
      {"SQL_PathRefNo",
       {{1, 1, QString()},
        {},
        0,
        {"FN_PATHID", "FC_PATH", "FC_DRVLET", "FN_NODETYPE", "FG_DBGUID", "FN_CMNTID", "FC_NAME", "FC_LABEL",
         "FN_POSTIL", "FC_XDATA_PT", "FN_PRNID", "FG_DBID", "FN_REFNO", "FC_DRVLET_DB"}}},
      {"SQL_FileEntry2CmntPath",
       {{7},
        {},
        1,
        {"FN_PRNID", "FN_PATHID_FK", "FN_PATHID", "FC_PATH", "FC_DRVLET", "FN_NODETYPE", "FG_INITDBID"}}},
      {"SQL_CmntPath2HostUri",
       {{3, 1}, {}, 0, {"FG_DBID", "FN_REFNO", "FC_PATH", "FN_NODETYPE", "FC_DRVLET"}}},
      {"SQL_DbidByDbid", {{1}, {}, 3, {"FC_DRVLET", "FN_VOLSN", "FG_DBGUID"}}},
      {"SQL_FixNodeOwnerInfo", {{}, {}, 0, {"FN_CMNTID", "FG_DBGUID", "FN_ROWID", "FC_NAME", "FN_TYPE"}}},
      {"SQL_ExtFileGarbage", {{}, {}, 0, {"FG_BLOBGID", "FN_SAVEMODE"}}},
      {"SQL_FibGarbage", {{QStringLiteral(" AND FD_ENROLLDATE IS NULL")}, {}, 1, {"FC_BASENAME"}}},
      {"SQL_CmntGarbage", {{}, {}, 1, {"FN_ROWID"}}},
      {"SQL_PKGTREE",
       {{},
        {},
        1,
        {"FN_PKGID", "FG_PKGGUID", "FG_DBGUID", "FC_NAME", "FC_NAME2", "FN_PKGTYPE", "FN_PRTNODEID",
         "FN_NODEID", "FN_FROMVER", "FN_TOVER", "FG_VERGUID", "FC_VERNAME", "FN_BUILDNUM", "FD_PACKDATE",
         "FC_PKGFILE", "FN_PKGSIZE"}}},
      {"SQL_BaseVer", {{}, {}, 1, {"FN_TOVER", "FN_TOAV", "FC_PKGFILE"}}},
      {"SUBTREE_CNT", {{-1}, {}, 0, {"FN_CNT"}}},
      {"NODETYPE_CNT", {{}, {}, 0, {"FN_NODETYPE", "FN_CNT"}}},
      {"ADJ_SAVEMODE",
       {{1048576},
        {},
        0,
        {"FN_BLOBID", "FG_BLOBGID", "FN_PKGMODE", "FN_PKGSIZE", "FN_SAVEMODE", "FN_DD", "FL_DATA"}}},
      {"PKG_CHAIN", {{7, 1020, 8, 1020}, {}, 1, {"FN_PKGID", "FG_PKGGUID"}}},
      {"ExpNodeList",
       {{QStringLiteral("FN_PNODEID = 0")}, {}, 0, {"FN_NODEID", "FN_PNODEID", "FN_MAXALTVER", "FC_TITLE"}}},
      {"sql_itm_with_group",
       {{},
        {},
        0,
        {"FN_GRPITEMID", "FC_GRPNAME", "FN_ITEMID", "FC_ITMNAME", "FG_REFDBGUID", "FN_REFNODEID"}}},
      {"SQL_ANCH", {{}, {}, 0, {"FN_NODEID", "FC_TITLE"}}},
      {"SQL_NodeFiles", {{}, {}, 1, {"FN_NODEID", "FC_TITLE", "FN_ORIGSIZE", "FC_ORIGNAME", "FN_BDT"}}},
      {"SQL_PDS_CMNT", {{}, {}, 2, {"FN_CMNTID", "FD_UPDATION", "FD_UPDATION_PT"}}},
      {"SQL_UFCFG", {{}, {}, 0, {"FN_UFCID", "FC_FLDNAME", "FN_DATATYPE", "FC_TITLE", "FF_SIBORD"}}},
  };
}

// Gives each test its own docbase file, written from the template, and an in-memory
// common-resource database. Rows inserted by one test are therefore never seen by another.
class SqlRepoDb : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FDir.isValid());
    const QString file = FDir.filePath(QStringLiteral("Notes.znb"));
    tlDocbaseTemplate::WriteTemplate(file);
    // The template must be written first: without SQLITE_OPEN_CREATE, SQLite refuses to open a
    // file that does not exist instead of making an empty one.
    ASSERT_EQ(sqlite3_open_v2(file.toUtf8().constData(), &FDb, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    // Keeps a trigger from firing itself again through its own changes.
    Exec(FDb, "PRAGMA recursive_triggers=OFF");
    // The two tables of the common-resource database that the UI-text statements read.
    ASSERT_EQ(sqlite3_open(":memory:", &FComRes), SQLITE_OK);
    // SQLite accepts unknown type names and derives the affinity from the letters in them:
    // INT_REFID contains INT and becomes integer, REAL_ORDER contains REAL and becomes real,
    // TEXT_RMK contains TEXT and becomes text.
    Exec(FComRes,
         "CREATE TABLE TB_TEXTMETA (FN_TMID INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, FC_FULLNAME "
         "TEXT(512) NOT NULL,"
         " FN_ORIGID INTEGER, FF_SIBORD REAL_ORDER, FC_REFNAME TEXT(512), FC_ENTEXT TEXT(512), FC_CNTEXT "
         "TEXT(512),"
         " FC_REMARK TEXT(512), FN_TAG INT_TAG, FC_STRTAG TEXT_RMK(512));"
         "CREATE TABLE TB_TEXTREPO (FN_TEXTID INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, FN_LCID INT_REFID "
         "NOT NULL,"
         " FN_TMID INT_REFID NOT NULL, FC_TEXT TEXT(512));");
  }
  // Also runs when SetUp stopped halfway; closing a null handle does nothing. The docbase is
  // closed here, before FDir is destroyed and removes the directory.
  void TearDown() override {
    sqlite3_close(FDb);
    sqlite3_close(FComRes);
  }

  // Runs one or more statements separated by semicolons. A failure is recorded with the SQL text
  // but does not stop the caller.
  static void Exec(sqlite3* ADb, const char* ASql) {
    char* err = nullptr;
    const int rc = sqlite3_exec(ADb, ASql, nullptr, nullptr, &err);
    EXPECT_EQ(rc, SQLITE_OK) << ASql << ": " << (err ? err : "");
    // SQLite allocates the message, so SQLite must free it; null is allowed and is the normal
    // case.
    sqlite3_free(err);
  }

  // Runs ASql with AParams bound in order (integers or texts); the rows as text.
  std::vector<QStringList> Rows(const QString& ASql, const std::vector<QVariant>& AParams = {}) {
    std::vector<QStringList> rows;
    sqlite3_stmt* st = nullptr;
    const QByteArray sql = ASql.toUtf8();
    // ASSERT_EQ can't be used here, since it returns without a value and this method returns rows.
    // A failed prepare leaves st null, and the next line then returns an empty list. Only the
    // first statement in the text is compiled.
    EXPECT_EQ(sqlite3_prepare_v2(FDb, sql.constData(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(FDb);
    if (!st) return rows;
    // SQLite counts parameters from 1, hence i + 1.
    for (int i = 0; i < int(AParams.size()); ++i) {
      // Everything but an int is bound as text, including numbers the caller writes as strings.
      // SQLITE_TRANSIENT makes SQLite copy the text, which is needed because the UTF-8 temporary
      // is gone once the call returns.
      if (AParams[i].typeId() == QMetaType::Int)
        sqlite3_bind_int(st, i + 1, AParams[i].toInt());
      else
        sqlite3_bind_text(st, i + 1, AParams[i].toString().toUtf8().constData(), -1, SQLITE_TRANSIENT);
    }
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      // Numbers arrive converted to text, and an SQL NULL arrives as a null QString, which
      // compares equal to an empty one.
      QStringList r;
      for (int c = 0; c < sqlite3_column_count(st); ++c)
        r << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, c)));
      rows.push_back(r);
    }
    // The loop also ends on an error. A walk cut off by the progress handler ends with
    // SQLITE_INTERRUPT and fails here, even if its rows so far look right.
    EXPECT_EQ(rc, SQLITE_DONE) << sqlite3_errmsg(FDb);
    // An unfinalized statement would make sqlite3_close refuse to close the database in TearDown.
    sqlite3_finalize(st);
    return rows;
  }

  // The directory lives as long as the fixture object, so the file stays in place for the whole
  // test.
  QTemporaryDir FDir;
  sqlite3* FDb = nullptr;
  sqlite3* FComRes = nullptr;
};

TEST_F(SqlRepoDb, EverySectionPreparesWithItsParametersAndColumns) {
  const auto catalogue = Catalogue();
  QStringList expectedNames;
  // Both lists are lowered and then sorted, because the map orders its keys by their original case
  // and the repository has an order of its own.
  for (const auto& [name, c] : catalogue) expectedNames << name.toLower();
  QStringList names;
  for (const QString& n : tlUtilBM::SqlRepoHolder().Names()) names << n.toLower();
  expectedNames.sort();
  names.sort();
  EXPECT_EQ(names, expectedNames);

  for (const auto& [name, c] : catalogue) {
    // Names the section in every failure below, which would otherwise show only a count or a
    // column list.
    SCOPED_TRACE(name.toStdString());
    QString sql = SqlRepo(name);
    // Columns go in before the format arguments. The search text has no closing dollar sign, so it
    // finds both $XFLD$ and $XFLD2$.
    if (sql.contains(QStringLiteral("$XFLD"))) sql = FillXFld(sql, c.XFld);
    // A text with a percent sign goes through Format even without arguments, so its percent signs
    // are treated as in the other sections.
    if (!c.Args.empty() || sql.contains(u'%')) sql = Format(sql, c.Args);
    // Must stay alive until the tail has been checked, because tail points into this buffer.
    const QByteArray utf8 = sql.toUtf8();
    sqlite3* db = c.ComRes ? FComRes : FDb;
    sqlite3_stmt* st = nullptr;
    const char* tail = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, utf8.constData(), -1, &st, &tail), SQLITE_OK)
        << sqlite3_errmsg(db) << "\n"
        << utf8.constData();
    // SQLite compiles the first statement and leaves tail at the rest, which would silently never
    // run. Only white space, such as the final line break, may follow.
    EXPECT_EQ(QString::fromUtf8(tail).trimmed(), QString()) << "one statement per section";
    // SQLite reports the highest parameter index, which for plain "?" marks equals their number.
    EXPECT_EQ(sqlite3_bind_parameter_count(st), c.Params);
    QStringList cols;
    for (int i = 0; i < sqlite3_column_count(st); ++i) cols << QString::fromUtf8(sqlite3_column_name(st, i));
    EXPECT_EQ(cols, c.Columns);
    sqlite3_finalize(st);
  }
}

TEST_F(SqlRepoDb, WalksTheTreeInTheStatedOrder) {
  // The tree is A with children B (order 20) and C (order 10), and D below B. Gone lies in the
  // recycle bin, -95. A carries 256 and 512 on top of type 1 and icon 4, to show that the
  // statements split off the low part and leave the rest alone.
  Exec(FDb,
       "INSERT INTO TB_KENNODE (FN_NODEID, FN_PNODEID, FC_TITLE, FN_ATTRIBX, FN_VISUALX, FF_SIBORD, "
       "FC_AUTHOR) VALUES"
       " (1, 0, 'A', 256 + 1, 512 + 4, 10, 'x'), (2, 1, 'B', 10, 5, 20, 'y'), (3, 1, 'C', 1, 6, 10, 'z'),"
       " (4, 2, 'D', 1, 7, 0, 'w'), (5, -95, 'Gone', 1, 1, 0, NULL)");
  // The node first, the root last, with levels 0, -1, -2 and the further column.
  const auto anc = Rows(Format(FillXFld(SqlRepo("NodeAncestor"), {"FC_AUTHOR"}), {4}));
  // Stops before the indexing below if the walk returned too few rows.
  ASSERT_EQ(anc.size(), 3u);
  EXPECT_EQ(anc[0], (QStringList{"4", "2", "D", "1", "7", "0", "w"}));
  // Cut to six columns: the author is compared only for the start node.
  EXPECT_EQ(anc[1].mid(0, 6), (QStringList{"2", "1", "B", "10", "5", "-1"}));
  EXPECT_EQ(anc[2].mid(0, 6), (QStringList{"1", "0", "A", "1", "4", "-2"}));

  // Depth-first, siblings by order: A, C, B, D, then the system nodes in their order.
  QStringList titles;
  // The condition keeps out the system nodes, whose ids are negative. Column 3 is the title.
  for (const auto& r :
       Rows(Format(SqlRepo("ExpNodeList"), {QStringLiteral("FN_PNODEID = 0 AND FN_NODEID > 0")})))
    titles << r[3];
  // C comes before B because 10 is less than 20. D has order 0 but still follows B, since order
  // counts only among siblings.
  EXPECT_EQ(titles, (QStringList{"A", "C", "B", "D"}));

  // The start node is counted too: 1, 2, 3 and 4.
  EXPECT_EQ(Rows(Format(SqlRepo("SUBTREE_CNT"), {1}))[0][0], QStringLiteral("4"));
  // The whole docbase but the recycle bin.
  const auto all = Rows(Format(FillXFld(SqlRepo("SUBTREE_BY_ID"), {}),
                               {QStringLiteral("FN_PNODEID"), 0, QStringLiteral(" and FN_NODEID<>-95 ")}));
  // Sorted as text, because the order of the walk is not tested here. Node 5 is absent: its parent
  // -95 is excluded, so the walk never reaches it.
  QStringList ids;
  for (const auto& r : all) ids << r[0];
  ids.sort();
  EXPECT_EQ(ids, (QStringList{"-1", "-90", "-92", "1", "2", "3", "4"}));

  // The imported-node update keeps the higher bits of the attribute and visual words.
  Rows(SqlRepo("IMP_UpdateSQL"),
       {QStringLiteral("A2"), 3, 9, QStringLiteral("15"), QStringLiteral("|ImpStyle=3|"), 1});
  // The new type 3 joins the kept 256 to give 259, and the new icon 9 joins the kept 512 to give
  // 521.
  EXPECT_EQ(Rows("SELECT FN_ATTRIBX, FN_VISUALX, FC_TITLE FROM TB_KENNODE WHERE FN_NODEID = 1")[0],
            (QStringList{"259", "521", "A2"}));
}

// Each walk must return every node of the cycle once and then end. The nodes are inserted
// directly, which allows parents that point at each other.
TEST_F(SqlRepoDb, TreeWalksEndOnAParentCycle) {
  // A damaged or received docbase: 10 and 11 are each other's parent, and root 12 and
  // node 0 are too (node 0 makes every root its child).
  Exec(FDb,
       "INSERT INTO TB_KENNODE (FN_NODEID, FN_PNODEID, FC_TITLE, FN_ATTRIBX, FF_SIBORD) VALUES"
       " (10, 11, 'X', 1, 0), (11, 10, 'Y', 1, 0), (12, 0, 'R', 1, 0), (0, 12, 'Z', 1, 0)");
  // A walk that does not end is stopped here instead of hanging the test.
  sqlite3_progress_handler(
      FDb, 1000, [](void*) { return ++gProgressCalls > 5000 ? 1 : 0; }, nullptr);
  // Sorting makes the comparison independent of where in the cycle a walk starts.
  const auto ids = [](const std::vector<QStringList>& ARows, int ACol = 0) {
    QStringList l;
    for (const auto& r : ARows) l << r[ACol];
    l.sort();
    return l;
  };
  // From 10 the walk reaches 11, whose child is 10 again; the second visit must add no row.
  const QStringList cycle{"10", "11"};
  // Nodes 10 and 11 are not in the list, since each hangs only below the other and no root leads
  // to them.
  const QStringList fromRoots{"-1", "-90", "-92", "-95", "0", "12"};  // node 0 brings the recycle bin
  // A statement ready to run, with its format arguments already filled in.
  struct Case {
    const char* name;
    QString sql;
    QStringList expected;  // sorted first column (or the count)
  };
  // Each walk is given a start that leads into a cycle. NODE_WITH_FILE expects no rows because
  // neither node has a file; there the check is that it ends at all. SUBTREE_CNT returns one row
  // with the count, so "2" stands for nodes 10 and 11.
  const Case cases[] = {
      {"NodeAncestor", Format(FillXFld(SqlRepo("NodeAncestor"), {}), {10}), cycle},
      {"SUBTREE_BY_ID", Format(FillXFld(SqlRepo("SUBTREE_BY_ID"), {}), {QStringLiteral("FN_NODEID"), 10, QString()}),
       cycle},
      {"SQL_PDS_ATT", Format(SqlRepo("SQL_PDS_ATT"), {QStringLiteral("FN_NODEID"), 10, QString()}), cycle},
      {"NODE_WITH_FILE", Format(SqlRepo("NODE_WITH_FILE"), {QStringLiteral("FN_NODEID"), 10, QString()}), {}},
      {"SUBTREE_CNT", Format(SqlRepo("SUBTREE_CNT"), {10}), {"2"}},
      {"ExpNodeList", Format(SqlRepo("ExpNodeList"), {QStringLiteral("FN_NODEID = 10")}), cycle},
      {"SQL_PDS_CUD", SqlRepo("SQL_PDS_CUD"), fromRoots},
      {"SUBTREE_BY_ID from the roots",
       Format(FillXFld(SqlRepo("SUBTREE_BY_ID"), {}), {QStringLiteral("FN_PNODEID"), 0, QString()}),
       QStringList{"-1", "-90", "-92", "-95", "0", "12"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Gives every statement a fresh budget. The handler runs about once per 1000 virtual machine
    // steps and interrupts after 5000 calls, so the limit is roughly five million steps.
    gProgressCalls = 0;
    EXPECT_EQ(ids(Rows(c.sql)), c.expected);
  }
  gProgressCalls = 0;
  // Per type from the roots: the system nodes' types and the three nodes of type 1.
  const auto types = Rows(SqlRepo("NODETYPE_CNT"));
  ASSERT_FALSE(types.empty());
  // Columns are type and count: type 1 must come first, with three nodes.
  EXPECT_EQ(types[0], (QStringList{"1", "3"}));
  // Zero steps and a null function remove the handler.
  sqlite3_progress_handler(FDb, 0, nullptr, nullptr);
}

TEST_F(SqlRepoDb, LabelsAndBoundValues) {
  // The first label of a group gets order 0, the next the largest plus 100.
  Rows(SqlRepo("SmpAddLabel"), {-1, 35, QStringLiteral("one"), -1});
  // The group already holds a label with order 0, so this one gets 0 + 100 = 100.
  Rows(SqlRepo("SmpAddLabel"), {-1, 35, QStringLiteral("two"), -1});
  // The inserted condition brings its own "?", so the group id is still bound as a value and not
  // written into the SQL.
  const auto labels = Rows(Format(SqlRepo("BasicLabelList"), {QStringLiteral(" lbl.FN_PRTID = ?")}), {-1});
  ASSERT_EQ(labels.size(), 2u);
  // Column 2 is the caption and column 6 the label's own order, as listed in Catalogue; column 5
  // is the order of the group.
  EXPECT_EQ(labels[0][2], QStringLiteral("one"));
  EXPECT_EQ(labels[0][6].toDouble(), 0.0);
  EXPECT_EQ(labels[1][6].toDouble(), 100.0);

  // A group key with a quote is only a value: it finds nothing and breaks nothing.
  EXPECT_EQ(Rows(SqlRepo("ExtHashOfGroup"), {QStringLiteral("<msw>' OR '1'='1")}).size(), 0u);
  const auto word = Rows(SqlRepo("ExtHashOfGroup"), {QStringLiteral("<msw>")});
  ASSERT_EQ(word.size(), 6u);
  // Neighbours are compared with "less or equal", so equal hashes may stand side by side.
  for (size_t i = 1; i < word.size(); ++i) EXPECT_LE(word[i - 1][0].toInt(), word[i][0].toInt());

  // The anchored kenbase is found by its bound GUID.
  const QString g = QStringLiteral("{11111111-2222-3333-4444-555555555555}");
  Rows(QStringLiteral(
           "INSERT INTO TB_DBSMRY (FG_DBGUID, FN_DBTYPE, FC_NAME, FG_AUTHGUID) VALUES (?, 4, 'K', ?)"),
       {g, g});
  // Registering the base is not enough: the statement returns a row only once a node refers to the
  // same GUID in its FC_XDATA, as the insert below does.
  EXPECT_EQ(Rows(SqlRepo("EXIST_ANCHOR"), {g}).size(), 0u);
  Rows(QStringLiteral(
           "INSERT INTO TB_KENNODE (FN_PNODEID, FC_TITLE, FN_ATTRIBX, FC_XDATA) VALUES (0, 'K', 23, ?)"),
       {QStringLiteral("|RefUri=") + g + QStringLiteral("/0|")});
  EXPECT_EQ(Rows(SqlRepo("EXIST_ANCHOR"), {g}).size(), 1u);
}

TEST(SqlRepo, LineAccessLookupAndThreads) {
  // Names are found regardless of case, and lines count from 0. A single line comes back without
  // its line break but with its SQL comment.
  EXPECT_EQ(SqlRepo("nodehint", 0), QStringLiteral("SELECT n.FC_TITLE AS FC_TITLE,        -- 0"));
  EXPECT_TRUE(SqlRepo("SQL_ANCH").endsWith(QStringLiteral("\r\n")));
  // The section has one line, so index 1 is already past the end and must throw rather than return
  // an empty text.
  EXPECT_THROW(SqlRepo("SQL_ANCH", 1), EStringListError);
  // EXPECT_THROW can't check the message, so the exception is caught by hand, and ADD_FAILURE
  // reports a call that returns normally.
  try {
    SqlRepo("NoSuchStatement");
    ADD_FAILURE();
  } catch (const EqvException& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("No item found with name \"NoSuchStatement\""));
  }
  // The statement expects an integer here, so text is refused before it can become part of the
  // SQL.
  EXPECT_THROW(SqlRepoF("SUBTREE_CNT", {QStringLiteral("x")}), EConvertError);
  // Column names can't be bound as parameters and are written into the text, so FillXFld must
  // reject anything that is not a plain name.
  EXPECT_THROW(FillXFld(QStringLiteral("$XFLD$"), {QStringLiteral("FC_TITLE; DROP")}), EVerifyException);
  // Each name brings its own leading comma, so the placeholder directly follows the last fixed
  // column. $XFLD2$ also puts the kn. prefix before each name.
  EXPECT_EQ(FillXFld(QStringLiteral("a$XFLD$|b$XFLD2$"), {QStringLiteral("FC_X"), QStringLiteral("FN_Y")}),
            QStringLiteral("a, FC_X, FN_Y|b, kn.FC_X, kn.FN_Y"));

  // Workers read the same text as the main thread, at once.
  const QString onMain = SqlRepo("SQL_PKGTREE");
  // Sized before the threads start: each worker writes only its own element, and the vector never
  // reallocates, so no lock is needed.
  std::vector<QString> seen(4);
  std::vector<std::thread> workers;
  // The index is captured by value, because the loop changes i while the workers run.
  for (int i = 0; i < 4; ++i) workers.emplace_back([&seen, i] { seen[i] = SqlRepo("sql_pkgtree"); });
  // The results may be read only after all joins; destroying a thread that was not joined would
  // also end the process.
  for (auto& w : workers) w.join();
  for (const QString& s : seen) EXPECT_EQ(s, onMain);
}

}  // namespace
