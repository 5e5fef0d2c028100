// The similar-node and similar-file searches and the grouped node lists: the command
// parsing and scoring as pure tables, then the tasks run by the background engine over
// a notebase with kenbases (anchors followed once, a missing kenbase named at stage 6,
// the age buckets from a fixed clock, one result per similar file and per filled field).
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <map>
#include <set>

#include "CmdRstMsg.h"
#include "TestUtil.h"
#include "TextStoreEnv.h"
#include "base/qvExc.h"
#include "db/qvSQLite3Req.h"
#include "tlBackCmd.h"
#include "tlMainBgEng.h"
#include "tlNodeGroupTask.h"

using namespace tlNodeGroupTask;

namespace {

// The table pins how a term becomes bytes: a suffix of either case scales by 1024 or 1048576, so
// 2.5K is 2.5 * 1024 = 2560, and a fraction left over is cut, so 1.9 gives 1. An empty term is 0,
// which the scoring takes as "no size given". The two largest rows exceed a signed 32-bit integer,
// so the parser has to work in 64 bits throughout.
TEST(NodeGroupParts, SizeTerms) {
  const struct {
    const char* Term;
    std::int64_t Size;
  } ok[] = {{"", 0},           {"2.5K", 2560},        {"2.5k", 2560},          {"1m", 1048576},
            {"1M", 1048576},   {"100", 100},          {"100b", 100},           {"1.9", 1},
            {"3000M", 3145728000LL}, {"4096m", 4294967296LL}};
  for (const auto& c : ok) EXPECT_EQ(ParseSizeTerm(QString::fromLatin1(c.Term)), c.Size) << c.Term;
  // Each bad term has to throw, or ADD_FAILURE records the miss and the loop goes on. "k" is a
  // suffix without a number, "12q" has an unknown suffix, and "1.2.3m" has a valid suffix behind a
  // malformed number.
  for (const char* bad : {"x", "k", "12q", "1.2.3m"}) {
    try {
      ParseSizeTerm(QString::fromLatin1(bad));
      ADD_FAILURE() << bad;
    } catch (const EConvertError& e) {
      // The message quotes the term as typed, suffix included: "1.2.3m" is reported whole, not as
      // "1.2.3".
      EXPECT_EQ(e.Message(), QStringLiteral("'%1' is not a valid floating point value for Double type")
                                 .arg(QString::fromLatin1(bad)));
    }
  }
  // The command is split at '+' in the order title, size, extension. Blanks round a part are
  // dropped and the text is lowercased, which lets the scoring ignore case.
  const TSimFileTerms f = ParseSimFileCmd(QStringLiteral(" Report +2.5K+ PDF"));
  EXPECT_EQ(f.Title, QStringLiteral("report"));
  EXPECT_EQ(f.Size, 2560);
  EXPECT_EQ(f.Ext, QStringLiteral("pdf"));
  // A fourth part is refused rather than ignored. In the next line the title is fine, and the
  // conversion error of the size part passes through the command parser unchanged.
  EXPECT_THROW(ParseSimFileCmd(QStringLiteral("a+1k+pdf+d")), Exception);
  EXPECT_THROW(ParseSimFileCmd(QStringLiteral("a+x")), EConvertError);
  // Parts left off the end of the command stay empty, so they take no part in the score.
  const TSimNodeTerms n = ParseSimNodeCmd(QStringLiteral("Title+Me"));
  EXPECT_EQ(n.Title, QStringLiteral("title"));
  EXPECT_EQ(n.Author, QStringLiteral("me"));
  EXPECT_TRUE(n.Remark.isEmpty());
  // The three parts of a node command are the limit here too. The message has to carry the
  // identifier checked below, so renaming it breaks this test.
  try {
    ParseSimNodeCmd(QStringLiteral("a+b+c+d"));
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_TRUE(e.Message().contains(QStringLiteral("parse_simnode_sc"))) << e.Message().toStdString();
  }
}

TEST(NodeGroupParts, ScoresAndBuckets) {
  // Title only; title and author on a node without author gives half.
  EXPECT_DOUBLE_EQ(_Similarity({QStringLiteral("apple"), {}, {}}, QStringLiteral("Apple"), QStringLiteral("x")), 1.0);
  // The score is the mean over the parts the command fills in: title 1 and author 0 give (1 + 0) /
  // 2 = 0.5. The empty remark is not counted.
  EXPECT_DOUBLE_EQ(_Similarity({QStringLiteral("apple"), QStringLiteral("me"), {}}, QStringLiteral("APPLE"), {}), 0.5);
  // With no part filled in there is nothing to average, and the result has to be 0 rather than a
  // division by zero.
  EXPECT_DOUBLE_EQ(_Similarity({}, QStringLiteral("apple"), QStringLiteral("me")), 0.0);
  // One of four characters differs, so the title part is 1 - 1/4 = 0.75.
  EXPECT_DOUBLE_EQ(_Similarity({QStringLiteral("abcd"), {}, {}}, QStringLiteral("abcx"), {}), 0.75);

  // Size parts 1, 0.5 and 0 (twice, and an empty file), alone.
  const TSimFileTerms s{{}, 1000, {}};
  // Only the size is filled in, so title "t" and extension "e" do not lower the score.
  EXPECT_DOUBLE_EQ(Similarity(s, QStringLiteral("t"), 1000, QStringLiteral("e")), 1.0);
  // The size part falls with the distance relative to the wanted size: 1 - 500/1000 = 0.5. At 2000
  // it reaches 0, and at 5000 it has to stay there instead of going negative.
  EXPECT_DOUBLE_EQ(Similarity(s, {}, 1500, {}), 0.5);
  EXPECT_DOUBLE_EQ(Similarity(s, {}, 2000, {}), 0.0);
  EXPECT_DOUBLE_EQ(Similarity(s, {}, 5000, {}), 0.0);
  EXPECT_DOUBLE_EQ(Similarity(s, {}, 0, {}), 0.0);
  // Sizes past 2 GiB are exact: a 3000 MB term against a file of that size.
  const TSimFileTerms big{QStringLiteral("movie"), ParseSizeTerm(QStringLiteral("3000m")), QStringLiteral("mkv")};
  EXPECT_DOUBLE_EQ(Similarity(big, QStringLiteral("Movie"), 3145728000LL, QStringLiteral("MKV")), 1.0);
  // Half the wanted size makes the size part 0.5, so the mean is (1 + 0.5 + 1) / 3 = 5/6. A size
  // cut to 32 bits would give another value.
  EXPECT_DOUBLE_EQ(Similarity(big, QStringLiteral("movie"), 3145728000LL / 2, QStringLiteral("mkv")), 5.0 / 6);
  // Title and extension, the size left out.
  EXPECT_DOUBLE_EQ(Similarity({QStringLiteral("abcd"), 0, QStringLiteral("pdf")}, QStringLiteral("abcd"), 9, {}), 0.5);

  // The lower bound of a group is exclusive: 0.7 is still ">50%" and 0.71 is ">70%". A score of
  // 0.3 or less has an empty group; the searches below give no result for nodes that hardly
  // resemble the command.
  const struct {
    double Score;
    const char* Group;
  } buckets[] = {{0.0, ""},      {0.3, ""},        {0.30001, ">30%"}, {0.5, ">30%"}, {0.51, ">50%"},
                 {0.7, ">50%"},  {0.71, ">70%"},   {0.9, ">70%"},     {0.91, ">90%"}, {1.0, ">90%"}};
  for (const auto& b : buckets) EXPECT_EQ(_SimGroupId(b.Score), QString::fromLatin1(b.Group)) << b.Score;
}

class NodeGroupTaskTest : public TextStoreTest {
 protected:
  void SetUp() override {
    TextStoreTest::SetUp();
    tlNodeGroupTask::RegisterTasks();
  }
  // The order matters: the engine is shut down before its tasks are taken away and before the base
  // fixture removes the notebase they read.
  void TearDown() override {
    TMainBgEngine::UnInitMbgEng();
    // Tasks are registered through static calls and are not tied to this object, so an empty task
    // is put in place of each of these numbers.
    for (int t : {11, 12, 21, 22, 23, 24, 25, 27, 28}) TMainBgEngine::RegisterTask(static_cast<TBackCmdType>(t), {});
    // GroupedListTest installs a clock that captures its own object; it has to be dropped before
    // that object is destroyed.
    SetNowSource({});
    TextStoreTest::TearDown();
  }

  // Builds the extra-data text that makes a node an anchor, in the form "|RefUri=GUID/0|". The
  // tests keep row 0, which refers to the docbase rather than to one node in it.
  static QString Ref(const QString& AGuid, std::int32_t ARow = 0) {
    return QStringLiteral("|RefUri=%1/%2|").arg(AGuid).arg(ARow);
  }
  // Adds the summary row through which the notebase finds a docbase file by GUID. The path is
  // relative to the notebase's directory. Nothing checks that the file exists, which the tests of
  // a missing docbase rely on.
  void Enrol(const QString& AGuid, const QString& AFile) {
    nb->Execute2(QStringLiteral("insert into TB_DBSMRY (FG_DBGUID, FN_DBTYPE, FC_NAME, FG_AUTHGUID, FC_DBFILE) "
                                "values (?, 4, 'k', ?, ?)"),
                 {}, {AGuid, AGuid, AFile});
  }
  /// A kenbase beside the notebase with top-level nodes (title, anchored GUID or none).
  void Kenbase(const QString& AGuid, const std::vector<std::pair<QString, QString>>& ANodes) {
    QDir(dir.path()).mkpath(QStringLiteral("kb"));
    const QString rel = QStringLiteral("kb/%1.zkb").arg(ANodes.size() + kenbases++);
    // The template creates the file with its tables, so it has to be written before the database
    // is opened for writing.
    tlDocbaseTemplate::WriteTemplate(dir.filePath(rel));
    TSqlDatabase kb(dir.filePath(rel), qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn);
    // The kenbase carries its own GUID in its summary row, and it has to be the same one that
    // Enrol stores in the notebase.
    kb.Execute2(QStringLiteral("insert into TB_DBSMRY (FN_DBSID, FG_DBGUID, FN_DBTYPE, FC_NAME, FG_AUTHGUID) "
                               "values (1, ?, 4, 'k', ?)"),
                {}, {AGuid, AGuid});
    // Nodes are inserted in list order under parent 0, and a test can depend on that order. A node
    // without an anchored GUID gets a null extra-data value; one with a GUID gets the anchor
    // attribute and the reference text. All have the author 'me'.
    for (const auto& [title, anchored] : ANodes)
      kb.Execute2(QStringLiteral("insert into TB_KENNODE (FN_PNODEID, FC_TITLE, FC_AUTHOR, FN_ATTRIBX, FC_XDATA) "
                                 "values (0, ?, 'me', ?, ?)"),
                  {}, {title, anchored.isEmpty() ? 1 : 23, anchored.isEmpty() ? TVariant() : TVariant(Ref(anchored))});
    Enrol(AGuid, rel);
  }
  /// Runs a command to its end.
  void Run(TBackCmdType AType, const QString& ALine, TNodeScope AScope, const TUniRowId& ASpec = {}) {
    // Drops the output of the previous command; otherwise Ended() could already be true and the
    // wait below would return at once.
    rcv.Clear();
    // The command holds the address of rcv as its reply handle, which is why rcv is a member of
    // the fixture and not a local.
    auto cmd = std::make_unique<TBackCommand>(AType, ALine, THandle{&rcv});
    cmd->NodeScope = AScope;
    cmd->SpecNode = ASpec;
    // Ownership passes to the engine here, so the scope and the target node have to be set before
    // this line.
    TMainBgEngine::DispBackCmd(std::move(cmd));
    // Replies arrive while messages are pumped, so a plain wait would not do. On a timeout
    // ASSERT_TRUE leaves only Run, and the calling test goes on with what has arrived.
    ASSERT_TRUE(PumpUntil([&] { return rcv.Ended(); }));
  }
  /// Group text by title (the last result of each title).
  std::map<QString, QString> GroupOf() const {
    // Keys are case-sensitive, so "apple" and "Apple" stay apart. Two results with the same title
    // collapse into one entry, so tests that care about duplicates check the number of results as
    // well.
    std::map<QString, QString> r;
    for (const auto& x : rcv.results) r[x.Title] = x.Group;
    return r;
  }

  TRstReceiver rcv;
  int kenbases = 0;
};

TEST_F(NodeGroupTaskTest, SimilarFilesGiveOneResultPerFileOfANode) {
  // A binary-file node "report" whose body and two attachments all resemble the command.
  const std::int32_t node = Node(QStringLiteral("Report"), ntDocBin);
  const std::int32_t body = Blob("body");
  // Makes the blob the node's body; the search has to find it this way as well as through the
  // attachments.
  Set(node, QStringLiteral("FN_NODEDATA"), body);
  Attach(node, QStringLiteral("report"), {});
  Attach(node, QStringLiteral("reports"), {});
  // A control on another node: its title and size do not fit the command, so it must not appear
  // among the results.
  Attach(Node(QStringLiteral("other")), QStringLiteral("zzzzzzzz"), {});
  // 102400 is 100 * 1024, an exact match for "100k". The name has a dot in its directory and an
  // extension in capitals, so the extension has to be taken from the end and compared without
  // case. The coalesce keeps rows whose FC_TXT1 is null, since null <> 'zzzzzzzz' would not be
  // true in SQL.
  nb->Execute2(QStringLiteral("update TB_BLOB set FN_ORIGSIZE=102400, FC_ORIGNAME='c:\\a.b\\x.PDF' "
                              "where FN_BDT in (1, 10) and coalesce(FC_TXT1, '') <> 'zzzzzzzz'"));
  Run(bctSearchSimilarFile, QStringLiteral("report+100k+pdf"), nsSpecDB, TUniRowId::ValueOf(guid, 0));
  // One result for the body and one for each of the two attachments. Each carries the title,
  // address and type of the node that owns the file, so the three look alike.
  ASSERT_EQ(rcv.results.size(), 3u);
  for (const auto& r : rcv.results) {
    EXPECT_EQ(r.Title, QStringLiteral("Report"));
    EXPECT_EQ(r.Uri, guid + QStringLiteral("/%1").arg(node));
    EXPECT_EQ(r.Type, int(ntDocBin));
  }
  EXPECT_EQ(rcv.progress.front().Desc, QStringLiteral("_SearchSimFile"));
  EXPECT_EQ(rcv.progress.back().Stage, csTotalEnd);

  // A bad size fails the command with the conversion text.
  Run(bctSearchSimilarFile, QStringLiteral("report+lots"), nsSpecDB, TUniRowId::ValueOf(guid, 0));
  // An exception in the task does not escape the engine: it becomes a final progress message with
  // the canceled stage, the failure code and the exception's text.
  EXPECT_EQ(rcv.progress.back().Stage, csCanceled);
  EXPECT_EQ(rcv.progress.back().Progress, kBgStopFailed);
  EXPECT_TRUE(rcv.progress.back().Desc.contains(QStringLiteral("'lots' is not a valid floating point value")));
}

TEST_F(NodeGroupTaskTest, SimilarNodesFollowAnchorsOnceAndAMissingDocbaseFailsTheCommand) {
  const QString k1 = qvTypes::ToString(qvTypes::NewGuid());
  const QString k2 = qvTypes::ToString(qvTypes::NewGuid());
  const QString gone = qvTypes::ToString(qvTypes::NewGuid());
  Node(QStringLiteral("apple"));
  gNotebaseBM->NewKenNode(0, QStringLiteral("anchor k1"), 1.0, ntKbAnch, Ref(k1));
  gNotebaseBM->NewKenNode(0, QStringLiteral("anchor gone"), 1.0, ntKbAnch, Ref(gone));
  // k1 and k2 anchor each other, and k2 itself.
  Kenbase(k1, {{QStringLiteral("apples"), {}}, {QStringLiteral("to k2"), k2}});
  // The cycle k1 to k2 to k1 and the self-reference of k2 would keep a walk going for ever if
  // visited docbases were not remembered.
  Kenbase(k2, {{QStringLiteral("Apple"), {}}, {QStringLiteral("to k1"), k1}, {QStringLiteral("to k2"), k2}});
  // Enrolled, but no such file is ever written.
  Enrol(gone, QStringLiteral("kb/none.zkb"));

  Run(bctSearchSimilarNode, QStringLiteral("apple"), nsAllNodes);
  // A broken anchor met on the way does not fail the search; the walk goes on and ends normally.
  EXPECT_EQ(rcv.progress.back().Stage, csTotalEnd);
  EXPECT_EQ(rcv.progress.front().Desc, QStringLiteral("_SearchSimNode"));
  // "apples" differs from "apple" by one letter in six, 1 - 1/6 = 0.83, hence ">70%". "Apple"
  // differs in case alone and scores 1.
  std::map<QString, QString> expected = {{QStringLiteral("apple"), QStringLiteral(">90%")},
                                         {QStringLiteral("apples"), QStringLiteral(">70%")},
                                         {QStringLiteral("Apple"), QStringLiteral(">90%")}};
  EXPECT_EQ(GroupOf(), expected);
  // The map above would hide a kenbase walked twice; the count does not.
  EXPECT_EQ(rcv.results.size(), 3u);

  // A docbase that cannot be opened ends the command at stage 6, naming it.
  Run(bctSearchSimilarNode, QStringLiteral("apple"), nsSpecDB, TUniRowId::ValueOf(gone, 0));
  EXPECT_EQ(rcv.progress.back().Stage, csCanceled);
  EXPECT_EQ(rcv.progress.back().Progress, kBgStopFailed);
  // Here the missing docbase is the target itself, so there is nothing to search and the command
  // fails. The "k" is the name Enrol gives every summary row.
  EXPECT_EQ(rcv.progress.back().Desc, QStringLiteral("The docbase k cannot be opened"));
  EXPECT_TRUE(rcv.results.empty());
}

TEST_F(NodeGroupTaskTest, AStopInsideAnAnchoredKenbaseEndsEveryWalk) {
  // The anchor comes first at each level, so the stop (the result cap of 1) fires in k2
  // while k1 and the notebase each still hold a matching node after their anchor.
  const QString k1 = qvTypes::ToString(qvTypes::NewGuid());
  const QString k2 = qvTypes::ToString(qvTypes::NewGuid());
  gNotebaseBM->NewKenNode(0, QStringLiteral("anchor k1"), 1.0, ntKbAnch, Ref(k1));
  Node(QStringLiteral("apple"));
  Kenbase(k1, {{QStringLiteral("to k2"), k2}, {QStringLiteral("apples"), {}}});
  Kenbase(k2, {{QStringLiteral("Apple"), {}}, {QStringLiteral("apple!"), {}}});
  // With a cap of 1 the walk goes notebase, k1, k2 and reports "Apple" there. The stop then has to
  // unwind through all three levels: "apple!" in k2, "apples" in k1 and "apple" in the notebase
  // all match, and a level that missed the stop would add one of them.
  nb->SetConfigValue(QStringLiteral("USR.MaxRstCnt"), 1);
  Run(bctSearchSimilarNode, QStringLiteral("apple"), nsAllNodes);
  EXPECT_EQ(rcv.progress.back().Stage, csCanceled);
  // The stage is the same as for a failure; the progress value is what tells the result cap from
  // an error.
  EXPECT_EQ(rcv.progress.back().Progress, kBgStopRstCap);
  ASSERT_EQ(rcv.results.size(), 1u);
  EXPECT_EQ(rcv.results[0].Title, QStringLiteral("Apple"));
}

TEST_F(NodeGroupTaskTest, AnUnopenableDocbaseIsNamedByItsNameAndLookedUpOnce) {
  const QString gone = qvTypes::ToString(qvTypes::NewGuid());
  const QString nameless = qvTypes::ToString(qvTypes::NewGuid());
  Enrol(gone, QStringLiteral("kb/none.zkb"));
  nb->Execute2(QStringLiteral("update TB_DBSMRY set FC_NAME='Lost Notes' where FG_DBGUID=?"), {}, {gone});
  Enrol(nameless, QStringLiteral("kb/none2.zkb"));
  // An empty name, as opposed to a missing row, has to fall back to the GUID in the message.
  nb->Execute2(QStringLiteral("update TB_DBSMRY set FC_NAME='' where FG_DBGUID=?"), {}, {nameless});
  // Stage 6 names the docbase by its summary row's name; by its GUID when it has none.
  for (const auto& [target, named] : {std::pair{gone, QStringLiteral("Lost Notes")}, std::pair{nameless, nameless}}) {
    Run(bctSearchSimilarNode, QStringLiteral("apple"), nsSpecDB, TUniRowId::ValueOf(target, 0));
    EXPECT_EQ(rcv.progress.back().Stage, csCanceled);
    EXPECT_EQ(rcv.progress.back().Progress, kBgStopFailed);
    EXPECT_TRUE(rcv.progress.back().Desc.contains(named)) << rcv.progress.back().Desc.toStdString();
  }

  // Three anchors to it: it is looked up and warned about once.
  for (int i = 0; i < 3; ++i) gNotebaseBM->NewKenNode(0, QStringLiteral("anchor gone"), 1.0, ntKbAnch, Ref(gone));
  QFile log(logger().LogFileName());
  if (!logger().IsFileOpen() || !log.open(QIODevice::ReadOnly)) GTEST_SKIP() << "no log file";
  // Rereads the log from its start on each call and counts the lines about this GUID, so warnings
  // about other docbases do not disturb the result.
  const auto warnings = [&] {
    log.seek(0);
    return QString::fromUtf8(log.readAll()).count(QStringLiteral("docbase %1 cannot be opened").arg(gone));
  };
  // The direct search above may already have logged a warning for the same GUID, so the difference
  // is checked and not the total.
  const qsizetype before = warnings();
  Run(bctSearchSimilarNode, QStringLiteral("apple"), nsAllNodes);
  EXPECT_EQ(rcv.progress.back().Stage, csTotalEnd);
  // Three anchors give one warning, so the failed lookup is remembered within a command.
  EXPECT_EQ(warnings() - before, 1);
}

/// A fixed "now" and the stored UTC text of a time some days (and months) before it.
class GroupedListTest : public NodeGroupTaskTest {
 protected:
  void SetUp() override {
    NodeGroupTaskTest::SetUp();
    // The 31st at noon is chosen so that going back by months meets shorter months and the hour
    // can decide a boundary.
    now = qvTypes::FromQDateTime(QDateTime(QDate(2026, 3, 31), QTime(12, 0, 0)));
    // The lambda reads the member at each call, so the tasks and Before share the same "now".
    // TearDown of the parent fixture removes it.
    SetNowSource([this] { return now; });
  }
  // Days are subtracted first, then calendar months, with the day clamped to the month's length:
  // Before(0, 2) is 31 January 2026 and Before(0, 25) is 29 February 2024.
  QString Before(double ADays, int AMonths = 0) const {
    return qvSQLite3::DateTimeToUtcText(
        qvTypes::FromQDateTime(qvTypes::ToQDateTime(now - ADays).addMonths(-AMonths)));
  }
  /// Sets a node's creation and update times without the update trigger's own stamp.
  void Times(std::int32_t ANode, const QString& ACreated, const QString& AUpdated) {
    nb->Execute2(QStringLiteral("update TB_KENNODE set FD_CREATION=?, FD_UPDATION=?, FN_ALTVER=FN_ALTVER+100000 "
                                "where FN_NODEID=?"),
                 {}, {ACreated, AUpdated, ANode});
  }
  // Counted in days, so now - 7 is exactly one week earlier.
  TDateTime now = 0;
};

// Each bucket includes its far edge: exactly 7 days is still "Last Week" and 7.001 days, under two
// minutes more, is "Last Month". The same holds for the month and the year, where one hour past
// the edge moves the time on. A zero time falls in the oldest bucket.
TEST(NodeGroupParts, AgeBucketsInCalendarMonths) {
  const TDateTime now = qvTypes::FromQDateTime(QDateTime(QDate(2026, 3, 31), QTime(12, 0, 0)));
  const auto at = [](int y, int m, int d, int h = 12) {
    return qvTypes::FromQDateTime(QDateTime(QDate(y, m, d), QTime(h, 0, 0)));
  };
  const struct {
    TDateTime Time;
    const char* Bucket;
  } cases[] = {
      {now, "Last Week"},          {now - 7, "Last Week"},        {now - 7.001, "Last Month"},
      {at(2026, 2, 28), "Last Month"},  // one calendar month back from 31 March is 28 February
      {at(2026, 2, 28, 11), "Last Year"}, {at(2025, 3, 31), "Last Year"},
      {at(2025, 3, 31, 11), "More than one year"}, {0, "More than one year"},
  };
  for (const auto& c : cases) EXPECT_EQ(AgeBucket(c.Time, now), QString::fromLatin1(c.Bucket)) << c.Bucket;
}

TEST_F(GroupedListTest, CreationAndUpdateBucketsListTheWholeDocbase) {
  const std::int32_t old = Node(QStringLiteral("old but commented"));
  Times(old, Before(0, 25), Before(0, 24));
  // A comment made yesterday on a node last updated 24 months ago. It must count for the update
  // list and leave the creation list alone.
  nb->Execute2(QStringLiteral("insert into TB_COMMENT (FG_DBGUID, FN_ROWID, FN_TYPE, FD_UPDATION) values (?, ?, 1, ?)"),
               {}, {guid, old, Before(1)});
  const std::int32_t week = Node(QStringLiteral("seven days"));
  Times(week, Before(7), Before(7));
  const std::int32_t month = Node(QStringLiteral("eight days"));
  Times(month, Before(8), Before(8));
  const std::int32_t year = Node(QStringLiteral("two months"));
  Times(year, Before(0, 2), Before(0, 2));

  // Scoped to one node's sub-tree, both still list the whole docbase.
  Run(bctSearchByCreation, {}, nsSpecSubTree, TUniRowId::ValueOf(guid, week));
  EXPECT_EQ(rcv.progress.front().Desc, QStringLiteral("PDS_CreateUpdateDate"));
  EXPECT_EQ(rcv.progress.back().Stage, csTotalEnd);
  // Looking up a title that was not reported yields an empty group, so a missing node fails the
  // comparisons below.
  auto groups = GroupOf();
  EXPECT_EQ(groups[QStringLiteral("old but commented")], QStringLiteral("More than one year"));
  EXPECT_EQ(groups[QStringLiteral("seven days")], QStringLiteral("Last Week"));
  EXPECT_EQ(groups[QStringLiteral("eight days")], QStringLiteral("Last Month"));
  // Two months is past one calendar month but within the year, so it skips "Last Month".
  EXPECT_EQ(groups[QStringLiteral("two months")], QStringLiteral("Last Year"));

  Run(bctSearchByUpdation, {}, nsSpecSubTree, TUniRowId::ValueOf(guid, week));
  groups = GroupOf();
  // The comment's time, one day ago, wins over the node's own update time.
  EXPECT_EQ(groups[QStringLiteral("old but commented")], QStringLiteral("Last Week"));
  EXPECT_EQ(groups[QStringLiteral("eight days")], QStringLiteral("Last Month"));
  EXPECT_EQ(rcv.progress.back().Stage, csTotalEnd);
}

TEST_F(GroupedListTest, AttachmentsAuthorsSourcesAndUserFieldsGroupNodesOfTheScope) {
  const std::int32_t folder = Node(QStringLiteral("folder"));
  const std::int32_t inside = gNotebaseBM->NewKenNode(folder, QStringLiteral("inside"), 1.0, ntDocRvf, QString());
  const std::int32_t outside = Node(QStringLiteral("outside"));
  Attach(inside, QStringLiteral("a"), {});
  Attach(outside, QStringLiteral("b"), {});
  // The blanks round the names must be trimmed from the group. The folder's author is blanks alone
  // and has to count as no author, so the folder appears in no author group.
  Set(inside, QStringLiteral("FC_AUTHOR"), QStringLiteral("  Ann  "));
  Set(outside, QStringLiteral("FC_AUTHOR"), QStringLiteral("Bob"));
  Set(folder, QStringLiteral("FC_AUTHOR"), QStringLiteral("   "));
  Set(inside, QStringLiteral("FC_SOURCE"), QStringLiteral(" web "));
  const TUniRowId scope = TUniRowId::ValueOf(guid, folder);

  Run(bctSearchWithAttachment, {}, nsSpecSubTree, scope);
  // The attachment list groups by docbase, so the group is the GUID. "outside" has an attachment
  // too but lies beyond the folder's sub-tree.
  EXPECT_EQ(GroupOf(), (std::map<QString, QString>{{QStringLiteral("inside"), guid}}));
  Run(bctSearchWithAttachment, {}, nsSpecDB, TUniRowId::ValueOf(guid, 0));
  EXPECT_EQ(GroupOf(), (std::map<QString, QString>{{QStringLiteral("inside"), guid}, {QStringLiteral("outside"), guid}}));

  Run(bctGroupByAuthor, {}, nsSpecSubTree, scope);
  EXPECT_EQ(GroupOf(), (std::map<QString, QString>{{QStringLiteral("inside"), QStringLiteral("Ann")}}));
  EXPECT_EQ(rcv.progress.front().Desc, QStringLiteral("PDS_Author"));
  Run(bctGroupBySource, {}, nsSpecDB, TUniRowId::ValueOf(guid, 0));
  EXPECT_EQ(GroupOf(), (std::map<QString, QString>{{QStringLiteral("inside"), QStringLiteral("web")}}));

  // Three filled user fields give three groups. A configuration row whose id names no
  // user-field column (0 would be the node's extra data) is skipped.
  nb->Execute2(QStringLiteral("update TB_KENNODE set FC_USERFIELD0='TODO', FC_USERFIELD3=' x ', FC_USERFIELD9='z', "
                              "FC_USERFIELD5='  ', FC_XDATA='|Remark=r|' where FN_NODEID=?"),
               {}, {inside});
  // Configuration ids are one ahead of the column numbers: id 10 belongs to FC_USERFIELD9, and id
  // 4 below to FC_USERFIELD3. The order value -1 puts this field before the others.
  nb->Execute2(QStringLiteral("update TB_UFCFG set FC_FLDNAME='Tenth', FF_SIBORD=-1 where FN_UFCID=10"));
  nb->Execute2(QStringLiteral("insert into TB_UFCFG (FN_UFCID, FC_FLDNAME, FF_SIBORD) values (0, 'Bogus', 0)"));
  // chr(29) separates the parts of a group path: in a field's name or value it becomes a blank.
  nb->Execute2(QStringLiteral("update TB_UFCFG set FC_FLDNAME='a'||char(29)||'b' where FN_UFCID=4"));
  nb->Execute2(QStringLiteral("update TB_KENNODE set FC_AUTHOR='An'||char(29)||'n' where FN_NODEID=?"), {}, {outside});
  Run(bctGroupByAuthor, {}, nsSpecDB, TUniRowId::ValueOf(guid, 0));
  EXPECT_EQ(GroupOf()[QStringLiteral("outside")], QStringLiteral("An n"));
  Run(bctGroupByUserField, {}, nsSpecSubTree, scope);
  EXPECT_EQ(rcv.progress.back().Stage, csTotalEnd);
  std::vector<QString> got;
  for (const auto& r : rcv.results) {
    EXPECT_EQ(r.Title, QStringLiteral("inside"));
    got.push_back(r.Group);
  }
  const QChar sep(29);
  // A group path is the docbase GUID, the field's name and the value. The vector is compared in
  // order: "Tenth" comes first through its order value although its column is the last one.
  EXPECT_EQ(got, (std::vector<QString>{guid + sep + QStringLiteral("Tenth") + sep + QStringLiteral("z"),
                                       guid + sep + QStringLiteral("FC_USERFIELD0") + sep + QStringLiteral("TODO"),
                                       guid + sep + QStringLiteral("a b") + sep + QStringLiteral("x")}));
  // A separator left in a name or value would give a fourth part and split the group in the wrong
  // place.
  for (const QString& g : got) EXPECT_EQ(g.split(sep).size(), 3) << g.toStdString();
}

TEST_F(GroupedListTest, AnchorListsStayInTheNotebaseAndGroupedListsFollowAnchorsOnce) {
  const QString k1 = qvTypes::ToString(qvTypes::NewGuid());
  const QString k2 = qvTypes::ToString(qvTypes::NewGuid());
  const std::int32_t anchor = gNotebaseBM->NewKenNode(0, QStringLiteral("anchor k1"), 1.0, ntKbAnch, Ref(k1));
  Kenbase(k1, {{QStringLiteral("in k1"), {}}, {QStringLiteral("k1 to k2"), k2}});
  Kenbase(k2, {{QStringLiteral("in k2"), {}}, {QStringLiteral("k2 to k1"), k1}});

  // The scope names the anchored docbase, not a place to search. k2 also holds an anchor to k1,
  // yet the single result is the notebase's own anchor node.
  Run(bctSearchKenbaseAnchor, {}, nsSpecSubTree, TUniRowId::ValueOf(k1, 0));
  ASSERT_EQ(rcv.results.size(), 1u);
  EXPECT_EQ(rcv.results[0].Uri, guid + QStringLiteral("/%1").arg(anchor));
  EXPECT_EQ(rcv.results[0].Group, guid);
  EXPECT_EQ(rcv.progress.back().Stage, csTotalEnd);

  // The kenbases anchor each other: each is walked once. Their nodes have author "me".
  Run(bctGroupByAuthor, {}, nsAllNodes);
  EXPECT_EQ(rcv.progress.back().Stage, csTotalEnd);
  // A multiset keeps repeats, so a kenbase walked twice through the cycle would show as doubled
  // titles. Anchor nodes are listed like other nodes, since they have an author as well.
  std::multiset<QString> titles;
  for (const auto& r : rcv.results)
    if (r.Group == QStringLiteral("me")) titles.insert(r.Title);  // not the templates' own nodes
  EXPECT_EQ(titles, (std::multiset<QString>{QStringLiteral("in k1"), QStringLiteral("k1 to k2"),
                                            QStringLiteral("in k2"), QStringLiteral("k2 to k1")}));
}

}  // namespace
