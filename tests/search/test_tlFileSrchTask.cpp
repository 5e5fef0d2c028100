// The file search, the refresh and rebuild of the file-information bases and the inode
// look-up, run by the background engine over a temporary folder declared as volume K
// (with the real change journal), with comments on two of its files: the entries a
// search lists with and without a command, types, folders and excluded folders; the
// result records; the end every search reports; the rebuild that drops the bases of
// deselected drives; a selected drive whose base cannot be opened; the look-up that
// confirms a path on the disk and does not wait for a long step; and the deletion of an
// unenrolled drive's base that the engine still has open.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <atomic>
#include <map>
#include <thread>

#include "CmdRstMsg.h"
#include "FakeVolumes.h"
#include "FibTestEnv.h"
#include "FsTestUtil.h"
#include "TestDocbaseBM.h"
#include "TestUtil.h"
#include "base/qvAppDir.h"
#include "bus/qvGenMsg.h"
#include "db/qvSQLite3.h"
#include "system/qvCommUtils.h"
#include "tlBackCmd.h"
#include "tlChgJnl.h"
#include "tlFileInfoBase.h"
#include "tlFileSrchTask.h"
#include "tlFullTextTask.h"
#include "tlMainBgEng.h"
#include "tlNotebaseBM.h"
#include "tlUtilBM.h"
#include "values/qvList.h"
#include "values/qvTextDig.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

/// A reply window (and "MainForm" for the refreshes): progress in order and the results.
class TRcv : public QObject, public IMsgReceiver {
 public:
  struct TRst {
    QString Title, Uri, Group, Folder;
    int Type;
    QChar Letter;
    int HasLabel;  // 0 not known, 1 no label, 2 labels
  };
  std::vector<std::pair<int, int>> stages;  // stage, progress
  std::vector<QString> descs;
  std::vector<TRst> results;

  void ProcAM_CmdProgress(TMessage& AMsg) {
    const auto p = TCmdProgress::FromMsg(AMsg);
    ASSERT_TRUE(p);
    stages.emplace_back(int(p->Stage), p->Progress);
    descs.push_back(p->ProgDesc);
  }
  void Take(const TCmdRstRec& ARec) {
    const TVariant has = ARec.AxHasLabel();
    results.push_back({ARec.Title, ARec.GetXPart(TCmdRstRec::xpNodeUri), ARec.GetXPart(TCmdRstRec::xpGroup),
                       ARec.GetXPart(TCmdRstRec::xpFolder), int(ARec.AxNodeType()), ARec.AxDriveLetter(),
                       has.IsEmpty() ? 0 : (has.AsBoolean() ? 2 : 1)});
  }
  void ProcAM_BgCmdRst(TMessage& AMsg) {
    ForEachCmdRst(AMsg, [this](const TCmdRstRec& ARec) { Take(ARec); });
  }
  QV_BEGIN_MSG_MAP(IMsgReceiver)
  QV_MSG(AM_CmdProgress, ProcAM_CmdProgress)
  QV_MSG(AM_BgCmdRst, ProcAM_BgCmdRst)
  QV_END_MSG_MAP()

  bool Ended() const {
    return std::any_of(stages.begin(), stages.end(), [](const auto& s) { return s.first == csTotalEnd || s.first == csCanceled; });
  }
  std::set<QString> Titles() const {
    std::set<QString> r;
    for (const TRst& x : results) r.insert(x.Title);
    return r;
  }
  const TRst* Find(const QString& ATitle) const {
    for (const TRst& x : results)
      if (x.Title == ATitle) return &x;
    return nullptr;
  }
  void Clear() {
    stages.clear();
    descs.clear();
    results.clear();
  }
};

using TNames = std::set<QString>;

class FileSrchTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    QDir(qvAppDir::ProgramFolder() + QStringLiteral("/AppData")).removeRecursively();
    TFlexRecLibrary::LastMaintTickCount.store(TCU::TickCount64());
    env.OpenNotebase(tmp.filePath(QStringLiteral("Notes.znb")));
    nb = env.nb;
    root = tmp.filePath(QStringLiteral("volK"));
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/docs/sub")));
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/data")));
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/data2")));
    for (const char* f : {"docs/Report.pdf", "docs/notes.txt", "docs/sub/deep.PDF", "docs/sub/inner.txt",
                          "data/secret.txt", "data2/open.txt", "top.pdf", ".hidden.pdf"})
      Touch(root + u'/' + QString::fromLatin1(f));
    volumes.Add(root, u'K', 4242);
    env.Enrol();
    fibGuid = nb->QueryValue(QStringLiteral("select FG_DBGUID from VW_DATABASE where FC_DRVLET = 'K' and FN_COMPID = ?"),
                             {}, true, {TUtilBM::CompId()})
                  .AsString();
    ASSERT_FALSE(fibGuid.isEmpty());
    TFileInfoBase::Seams().PostRefresh = [](QChar, int) {};
    tlFileSrchTask::RegisterTasks();
    tlFullTextTask::RegisterTasks();
    qvGenMsg::RegMsgTarget(QStringLiteral("MainForm"), &rcv);
    // Comments with a label on two files.
    Comment(root + QStringLiteral("/docs/notes.txt"), QStringLiteral("Urgent"));
    Comment(root + QStringLiteral("/data2/open.txt"), QStringLiteral("Archive"));
  }
  void TearDown() override {
    TMainBgEngine::UnInitMbgEng();
    qvGenMsg::UnregMsgTarget(QStringLiteral("MainForm"));
    tlFileSrchTask::UnregisterTasks();
    for (int t : {4, 5, 6}) TMainBgEngine::RegisterTask(static_cast<TBackCmdType>(t), {});
    env.Close();
  }

  void Sync() { env.Sync(); }
  /// Another volume ALetter with one file ("l.txt" for L), enrolled.
  void AddVolume(QChar ALetter, std::uint32_t ASerial) {
    const QString lower = QString(ALetter).toLower();
    const QString dir = tmp.filePath(QStringLiteral("vol") + QString(ALetter));
    ASSERT_TRUE(QDir().mkpath(dir));
    Touch(dir + u'/' + lower + QStringLiteral(".txt"));
    volumes.Add(dir, ALetter, ASerial);
    Sync();
  }
  void Comment(const QString& APath, const QString& ALabel) { Comment(APath, ALabel, InoOf(APath)); }
  /// A comment with a label on APath, followed by inode ARefNo in K's index.
  void Comment(const QString& APath, const QString& ALabel, std::uint64_t ARefNo) {
    nb->Execute2(QStringLiteral("insert into TB_CMNTPATH (FC_PATH, FN_NODETYPE, FC_DRVLET) values (?, 31, 'K')"), {},
                 {APath});
    const std::int64_t pathId = nb->QueryValue(QStringLiteral("select last_insert_rowid()")).AsInt64();
    nb->Execute2(QStringLiteral("insert into TB_PATHREFNO (FN_PATHID, FG_DBID, FN_REFNO) values (?, ?, ?)"), {},
                 {pathId, fibGuid, std::int64_t(ARefNo)});
    nb->Execute2(QStringLiteral("insert into TB_KENLABEL (FN_TYPE, FC_CAPTION) values (35, ?)"), {}, {ALabel});
    const std::int64_t label = nb->QueryValue(QStringLiteral("select last_insert_rowid()")).AsInt64();
    nb->Execute2(QStringLiteral("insert into TB_COMMENT (FG_DBGUID, FN_ROWID, FN_TYPE, FC_LABEL) values (?, ?, 31, ?)"),
                 {}, {qvTypes::ToString(DBID_CmntPath), pathId, QStringLiteral(";%1;").arg(label)});
  }

  /// Runs a command to its end; the stages it reported. The engine is idle again (its
  /// indexes saved) when this returns.
  void Run(std::unique_ptr<TBackCommand> ACmd) {
    rcv.Clear();
    TMainBgEngine::DispBackCmd(std::move(ACmd));
    ASSERT_TRUE(PumpUntil([&] { return rcv.Ended() && TMainBgEngine::CurCmdType() == 0; }));
  }
  /// Builds the index of K: the first refresh starts the journal, the second walks.
  /// One refresh starts the journal and builds the index in the same walk.
  void Build() { Run(std::make_unique<TBackCommand>(bctRefreshFIB, QString(), THandle{})); }
  /// Journal records of K past the position its index saved.
  std::size_t PendingRecords() {
    TFibState& st = TMainBgEngine::Instance()->Fibs();
    std::lock_guard<std::timed_mutex> l(st.Lock);
    TFileInfoBase& fib = *st.FFibList.front();
    std::size_t n = 0;
    fib.ChgJnl()->IterUsnRec(fib.ReadIniUInt64(QStringLiteral("UsnJnlId"), 0),
                             fib.ReadIniInt64(QStringLiteral("NextUsn"), 0), kFibReasonMask, false,
                             [&](const TUsnRecord&, bool&) { ++n; });
    return n;
  }
  void Search(const QString& ALine, const QString& APath = {}, bool AIncSub = false, const QString& AExt = {}) {
    auto cmd = std::make_unique<TBackCommand>(bctFileSearch, ALine, THandle{&rcv});
    cmd->InThisPath = APath;
    cmd->IncSubFolder = AIncSub;
    cmd->ExtList = AExt;
    Run(std::move(cmd));
  }
  void StopEngine() {
    TMainBgEngine::UnInitMbgEng();
    ASSERT_EQ(TMainBgEngine::Instance(), nullptr);
  }
  TRefNoLookup Lookup(const QString& APath, QString& AFound) {
    return tlSearchIntf::FileInfoBase()->LookupRefNo(u'K', InoOf(APath), AFound);
  }

  QTemporaryDir tmp;
  FakeVolumes volumes;
  TFibTestEnv env;
  TSqlDatabase* nb = nullptr;
  QString root, fibGuid;
  TRcv rcv;
};

const TNames kAll = {QStringLiteral("docs"), QStringLiteral("sub"), QStringLiteral("data"), QStringLiteral("data2"),
                     QStringLiteral("Report.pdf"), QStringLiteral("notes.txt"), QStringLiteral("deep.PDF"),
                     QStringLiteral("inner.txt"), QStringLiteral("secret.txt"), QStringLiteral("open.txt"),
                     QStringLiteral("top.pdf")};

}  // namespace

TEST_F(FileSrchTaskTest, AnEmptyCommandListsEverySuitableEntryWithItsRecordUpToTheCap) {
  Build();
  EXPECT_EQ(rcv.stages.back(), std::make_pair(int(csTotalEnd), 12));  // the entries walked
  EXPECT_EQ(rcv.descs.back(), QStringLiteral("K"));
  Search(QString());
  EXPECT_EQ(rcv.Titles(), kAll);  // not the hidden file, not the volume's root
  EXPECT_EQ(rcv.stages.front(), std::make_pair(int(csTotalBegin), 0));
  EXPECT_EQ(rcv.descs.front(), QStringLiteral("Search File... "));
  EXPECT_EQ(rcv.descs[1], QStringLiteral("Drive K"));
  EXPECT_EQ(rcv.stages.back().first, int(csTotalEnd));
  ASSERT_GE(rcv.descs.size(), 2u);
  EXPECT_EQ(rcv.descs[rcv.descs.size() - 2], QStringLiteral("Search File in driver K"));

  const TRcv::TRst* deep = rcv.Find(QStringLiteral("deep.PDF"));
  ASSERT_NE(deep, nullptr);
  EXPECT_EQ(deep->Type, 31);
  EXPECT_EQ(deep->Uri, fibGuid + u'/' + QString::number(InoOf(root + QStringLiteral("/docs/sub/deep.PDF"))));
  EXPECT_EQ(deep->Folder, root + QStringLiteral("/docs/sub"));
  EXPECT_EQ(deep->Letter, u'K');
  EXPECT_EQ(deep->Group, QString());  // a plain file search has no group
  EXPECT_EQ(deep->HasLabel, 0);       // no comment store without a command
  const TRcv::TRst* docs = rcv.Find(QStringLiteral("docs"));
  ASSERT_NE(docs, nullptr);
  EXPECT_EQ(docs->Type, 32);
  EXPECT_EQ(docs->Folder, root);

  // The folder and title confirm the file on the disk, so the record completes without
  // the index (which went with the engine).
  StopEngine();
  TCmdRstRec rec;
  rec.SetAxNodeType(31);
  rec.Title = deep->Title;
  rec.SetXPart(TCmdRstRec::xpNodeUri, deep->Uri);
  rec.SetXPart(TCmdRstRec::xpFolder, deep->Folder);
  rec.AxDriveLetter(QStringLiteral("K"));
  rec.CompleteFileInfo(TUtilBM::Instance()->GetVolHandle(u'K'), u'K');
  EXPECT_TRUE(rec.IsComplSucc());
  EXPECT_EQ(rec.FullPath(), root + QStringLiteral("/docs/sub/deep.PDF"));

  // The cap, read when the engine is made.
  nb->SetConfigValue(QStringLiteral("USR.MaxRstCnt"), 3);
  Search(QString());
  EXPECT_EQ(rcv.results.size(), 3u);
  EXPECT_EQ(rcv.stages.back(), std::make_pair(int(csCanceled), kBgStopRstCap));
}

TEST_F(FileSrchTaskTest, FolderRestrictionsWithAndWithoutSubFolders) {
  Build();
  const QString docs = root + QStringLiteral("/docs");
  struct TCase {
    QString Path;
    bool IncSub;
    TNames Want;
  };
  const std::vector<TCase> cases = {
      {QStringLiteral("K:"), true, kAll},
      {root, true, kAll},
      {QStringLiteral("K:\\"), false,
       {QStringLiteral("docs"), QStringLiteral("data"), QStringLiteral("data2"), QStringLiteral("top.pdf")}},
      // The folder's direct entries, its sub-folder too, but not the folder itself.
      {docs, false, {QStringLiteral("Report.pdf"), QStringLiteral("notes.txt"), QStringLiteral("sub")}},
      {QStringLiteral("\\\\?\\K:\\docs"), true,
       {QStringLiteral("Report.pdf"), QStringLiteral("notes.txt"), QStringLiteral("sub"), QStringLiteral("deep.PDF"),
        QStringLiteral("inner.txt")}},
      {QStringLiteral("k:/docs/sub/"), false, {QStringLiteral("deep.PDF"), QStringLiteral("inner.txt")}},
  };
  for (const TCase& c : cases) {
    Search(QString(), c.Path, c.IncSub);
    EXPECT_EQ(rcv.Titles(), c.Want) << c.Path.toStdString() << " " << c.IncSub;
    EXPECT_EQ(rcv.stages.back().first, int(csTotalEnd)) << c.Path.toStdString();
  }
}

TEST_F(FileSrchTaskTest, AFolderThatCannotBeSearchedStillEndsTheCommand) {
  Build();
  // Not on any volume, missing, outside the slot by "..", a letter without a volume, a
  // name differing only in case (paths are case-sensitive here).
  for (const QString& path : {tmp.filePath(QStringLiteral("elsewhere")), QStringLiteral("K:\\missing"),
                              QStringLiteral("K:\\..\\"), QStringLiteral("Q:\\docs"), root + QStringLiteral("/DOCS")}) {
    Search(QString(), path, true);
    EXPECT_TRUE(rcv.results.empty()) << path.toStdString();
    ASSERT_EQ(rcv.stages.size(), 2u) << path.toStdString();
    EXPECT_EQ(rcv.stages.back(), std::make_pair(int(csTotalEnd), 0)) << path.toStdString();
  }
}

TEST_F(FileSrchTaskTest, AVolumeWhoseFibIsNotOpenGetsItOpenedForAFolderSearch) {
  Build();
  StopEngine();  // the FIBs go with the engine
  Search(QString(), QStringLiteral("K:\\docs\\sub"), false);
  EXPECT_EQ(rcv.Titles(), (TNames{QStringLiteral("deep.PDF"), QStringLiteral("inner.txt")}));
  EXPECT_EQ(rcv.stages.back().first, int(csTotalEnd));
}

TEST_F(FileSrchTaskTest, TypesMatchByGroupAndByAnyWayOfWritingAnExtension) {
  Build();
  const TNames pdfs = {QStringLiteral("Report.pdf"), QStringLiteral("deep.PDF"), QStringLiteral("top.pdf")};
  const QString group =
      nb->QueryValue(QStringLiteral("select g.FC_EXT from TB_FILETYPE c join TB_FILETYPE g on c.FN_PRTID = g.FN_TYPEID "
                                    "where c.FC_EXT = 'pdf'"))
          .AsString();
  ASSERT_TRUE(group.startsWith(u'<')) << group.toStdString();
  for (const QString& ext : {QStringLiteral("pdf"), QStringLiteral("PDF"), QStringLiteral(".pdf"),
                             QStringLiteral(" .Pdf ;; ")}) {
    Search(QString(), {}, false, ext);
    EXPECT_EQ(rcv.Titles(), pdfs) << ext.toStdString();
  }
  // The group gives its members: the pdf files, and the txt files when it holds txt.
  const bool txt = nb->QueryValue(QStringLiteral("select count(*) from TB_FILETYPE c join TB_FILETYPE g on "
                                                 "c.FN_PRTID = g.FN_TYPEID where g.FC_EXT = ? and c.FC_EXT = 'txt'"),
                                  {}, true, {group})
                       .AsInt64() > 0;
  TNames members = pdfs;
  if (txt)
    members.insert({QStringLiteral("notes.txt"), QStringLiteral("inner.txt"), QStringLiteral("secret.txt"),
                    QStringLiteral("open.txt")});
  for (const QString& ext : {group, QStringLiteral("xyz;") + group}) {
    Search(QString(), {}, false, ext);
    EXPECT_EQ(rcv.Titles(), members) << ext.toStdString();
  }
  // A token with a quote is a value, not a piece of the statement.
  Search(QString(), {}, false, QStringLiteral("<x' or '1'='1>"));
  EXPECT_TRUE(rcv.results.empty());
  EXPECT_EQ(rcv.stages.back().first, int(csTotalEnd));

  // Folders carry hash 0: only a filter holding 0 lets them through.
  Search(QString(), {}, false, QStringLiteral("txt"));
  EXPECT_FALSE(rcv.Titles().count(QStringLiteral("docs")));
  nb->Execute2(QStringLiteral("insert into TB_FILETYPE (FN_TYPEID, FN_PRTID, FC_EXT, FN_EXTHASH) values (90001, 0, '<dirs>', 1)"));
  nb->Execute2(QStringLiteral("insert into TB_FILETYPE (FN_PRTID, FC_EXT, FN_EXTHASH) values (90001, '(folder)', 0)"));
  Search(QString(), {}, false, QStringLiteral("<dirs>"));
  EXPECT_EQ(rcv.Titles(), (TNames{QStringLiteral("docs"), QStringLiteral("sub"), QStringLiteral("data"),
                                  QStringLiteral("data2")}));
  for (const TRcv::TRst& r : rcv.results) EXPECT_EQ(r.Type, 32) << r.Title.toStdString();
}

TEST_F(FileSrchTaskTest, AnExcludedFolderHidesItsContentButNotItself) {
  // A link to data2: excluding the link excludes nothing of its target.
  ASSERT_TRUE(QFile::link(root + QStringLiteral("/data2"), root + QStringLiteral("/link")));
  Build();
  // "/data" excludes data and what lies below it, not data2 beside it; a line of another
  // volume and a "K:" line count for their own drives; blanks around a line do not count.
  gNotebaseBM->AxExcFolders(QStringLiteral("%1/data\r\n%2\r\n  K:\\docs\\sub \t\r\n \r\nK:\\link")
                                .arg(root, tmp.filePath(QStringLiteral("x"))));
  Search(QString());
  TNames want = kAll;
  want.erase(QStringLiteral("secret.txt"));
  want.erase(QStringLiteral("deep.PDF"));
  want.erase(QStringLiteral("inner.txt"));
  TNames got = rcv.Titles();
  got.erase(QStringLiteral("link"));  // the link's own entry, where the walk keeps one
  EXPECT_EQ(got, want);
}

TEST_F(FileSrchTaskTest, ACommandMatchesNamesAndComments) {
  Build();
  // "urgent" is only in the label of notes.txt.
  Search(QStringLiteral("urgent"));
  EXPECT_EQ(rcv.Titles(), (TNames{QStringLiteral("notes.txt")}));
  ASSERT_EQ(rcv.results.size(), 1u);
  EXPECT_EQ(rcv.results[0].HasLabel, 2);

  Search(QStringLiteral("TXT -inner"));
  EXPECT_EQ(rcv.Titles(),
            (TNames{QStringLiteral("notes.txt"), QStringLiteral("secret.txt"), QStringLiteral("open.txt")}));
  EXPECT_EQ(rcv.Find(QStringLiteral("secret.txt"))->HasLabel, 1);
  EXPECT_EQ(rcv.Find(QStringLiteral("open.txt"))->HasLabel, 2);

  // Inside a full-text search, file results carry the FIB's GUID as group.
  auto cmd = std::make_unique<TBackCommand>(bctFullTextSearch, QStringLiteral("archive"), THandle{&rcv});
  cmd->NodeScope = nsAllNodes;
  Run(std::move(cmd));
  ASSERT_EQ(rcv.results.size(), 1u);
  EXPECT_EQ(rcv.results[0].Title, QStringLiteral("open.txt"));
  EXPECT_EQ(rcv.results[0].Group, fibGuid);
  EXPECT_EQ(rcv.stages.back().first, int(csTotalEnd));
}

TEST_F(FileSrchTaskTest, ARebuildDeletesTheFibsOfDeselectedDrives) {
  AddVolume(u'L', 5353);
  Build();
  const QString folder = TFileInfoBase::FIB_Folder();
  const QString iniK = folder + u'/' + TFileInfoBase::FIB_BaseName(4242) + QStringLiteral(".ini");
  const QString iniL = folder + u'/' + TFileInfoBase::FIB_BaseName(5353) + QStringLiteral(".ini");
  ASSERT_TRUE(QFile::exists(iniK));
  ASSERT_TRUE(QFile::exists(iniL));
  Search(QStringLiteral("l.txt"));
  EXPECT_EQ(rcv.Titles(), (TNames{QStringLiteral("l.txt")}));

  gNotebaseBM->AxIncDrivers(QStringLiteral("K"));
  Sync();
  Run(std::make_unique<TBackCommand>(bctRebuildFIB, QString(), THandle{}));
  EXPECT_FALSE(QFile::exists(iniL));
  EXPECT_TRUE(QFile::exists(iniK));  // rebuilt
  EXPECT_EQ(rcv.descs.front(), QStringLiteral("K"));
  EXPECT_EQ(rcv.stages.back(), std::make_pair(int(csTotalEnd), 12));
  Search(QString());
  EXPECT_EQ(rcv.Titles(), kAll);
  // A refresh asked for the deselected drive finds nothing to do.
  auto refresh = std::make_unique<TBackCommand>(bctRefreshFIB, QString(), THandle{});
  refresh->InThisPath = QStringLiteral("L");
  Run(std::move(refresh));
  EXPECT_EQ(rcv.stages.back(), std::make_pair(int(csTotalEnd), 0));
}

TEST_F(FileSrchTaskTest, ADriveWhoseIndexCannotBeOpenedIsSkippedAndTheCommandGoesOn) {
  // J sorts before K: the commands meet it first.
  AddVolume(u'J', 5353);
  Build();
  StopEngine();  // the FIBs go with the engine
  // J is unmounted; it stays selected until the next sync, and its journal cannot start.
  volumes.volumes.erase(volumes.volumes.begin() + 1);
  ASSERT_EQ(TUtilBM::SelectedFIB(*nb), QStringLiteral("JK"));

  Search(QString());
  EXPECT_EQ(rcv.Titles(), kAll);
  EXPECT_EQ(rcv.stages.back().first, int(csTotalEnd));

  Run(std::make_unique<TBackCommand>(bctRefreshFIB, QString(), THandle{}));
  ASSERT_GE(rcv.stages.size(), 4u);
  EXPECT_EQ(rcv.stages[1].first, int(csSectionBegin));
  EXPECT_EQ(rcv.descs[1], QStringLiteral("K"));
  const std::size_t n = rcv.stages.size();
  EXPECT_EQ(rcv.stages[n - 2].first, int(csSectionEnd));
  EXPECT_EQ(rcv.descs[n - 2], QStringLiteral("K"));
  EXPECT_EQ(rcv.stages.back(), std::make_pair(int(csTotalEnd), rcv.stages[n - 2].second));
  EXPECT_EQ(rcv.descs.back(), QStringLiteral("JK"));
}

TEST_F(FileSrchTaskTest, LookupsDoNotWaitForALongStepThatHoldsTheFibs) {
  Build();
  // Commented files that are gone and followed by inode: the maintenance asks for each.
  for (int i = 0; i < 8; ++i)
    Comment(root + QStringLiteral("/gone%1.txt").arg(i), QStringLiteral("Gone%1").arg(i), 900000 + i);
  const auto refs = [&] { return nb->QueryValue(QStringLiteral("select count(*) from TB_PATHREFNO")).AsInt64(); };
  const std::int64_t before = refs();

  // The debug export writes into a pipe that nobody reads yet: it holds the FIBs until
  // the reader comes.
  const QString folder = qvAppDir::ProgramFolder() + QStringLiteral("/AppData/Debug");
  ASSERT_TRUE(QDir().mkpath(folder));
  const QByteArray pipe =
      QFile::encodeName(folder + u'/' + TFileInfoBase::FIB_BaseName(4242) + QStringLiteral(".txt"));
  ASSERT_EQ(::mkfifo(pipe.constData(), 0600), 0);
  rcv.Clear();
  TMainBgEngine::DispBackCmd(std::make_unique<TBackCommand>(bctDebugCommand, QString(), THandle{&rcv}));
  TFibState& st = TMainBgEngine::Instance()->Fibs();
  // Meanwhile a watcher notes every look-up that waits for the lock; the reader comes
  // when the test is done (or gives up).
  std::atomic<bool> release{false};
  std::atomic<int> waited{0};
  std::thread helper([&] {
    while (!release.load()) {
      waited.store(std::max(waited.load(), st.Waiters.load()));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // Opened without waiting for a writer, then read to its end.
    const int fd = ::open(pipe.constData(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return;
    ::fcntl(fd, F_SETFL, 0);
    char buf[4096];
    while (::read(fd, buf, sizeof buf) > 0) {
    }
    ::close(fd);
  });
  const auto finish = qScopeGuard([&] {
    release.store(true);
    helper.join();
  });
  ASSERT_TRUE(PumpUntil([&] {
    if (!st.Lock.try_lock()) return true;
    st.Lock.unlock();
    return false;
  }));

  QString path;
  EXPECT_EQ(Lookup(root + QStringLiteral("/top.pdf"), path), TRefNoLookup::rnlUnknown);
  const bool was = gNotebaseBM->SafeStartTx();
  gNotebaseBM->MaintCmntPath();
  gNotebaseBM->SafeCommitTx(was);
  EXPECT_EQ(refs(), before);  // "cannot tell": the comments wait
  EXPECT_EQ(waited.load(), 0) << "a look-up waited for the export";

  release.store(true);
  ASSERT_TRUE(PumpUntil([&] { return rcv.Ended() && TMainBgEngine::CurCmdType() == 0; }));
  EXPECT_EQ(rcv.stages.back().first, int(csTotalEnd));
  EXPECT_EQ(Lookup(root + QStringLiteral("/top.pdf"), path), TRefNoLookup::rnlFound);
}

TEST_F(FileSrchTaskTest, DeletingTheFibOfAnUnenrolledDriveClosesTheOneTheEngineHasOpen) {
  Build();
  Search(QString());  // K's index is open in the engine
  const QString base = TFileInfoBase::FIB_BaseName(4242);
  const auto files = [&] {
    return QDir(TFileInfoBase::FIB_Folder()).entryList({base + QStringLiteral("*")}, QDir::Files);
  };
  ASSERT_FALSE(files().isEmpty());
  gNotebaseBM->AxIncDrivers(QStringLiteral("Q"));  // K no longer takes part
  Sync();
  tlSearchIntf::FileInfoBase()->DelFibFile(*nb, true /*ineffective only*/);
  EXPECT_EQ(files(), QStringList());
  // The next command drops the FIBs of deselected drives: none is written back.
  Search(QString());
  EXPECT_TRUE(rcv.results.empty());
  EXPECT_EQ(rcv.stages.back().first, int(csTotalEnd));
  EXPECT_EQ(files(), QStringList());
}

TEST_F(FileSrchTaskTest, TheInodeLookupConfirmsThePathOnTheDisk) {
  QString path;
  EXPECT_EQ(Lookup(root + QStringLiteral("/top.pdf"), path), TRefNoLookup::rnlUnknown);  // no engine yet
  Build();
  const QString top = root + QStringLiteral("/top.pdf");
  EXPECT_EQ(Lookup(top, path), TRefNoLookup::rnlFound);
  EXPECT_EQ(path, top);
  EXPECT_EQ(TUtilBM::Instance()->GetFileNameByRefNo(u'K', InoOf(top)), top);

  // top.pdf is replaced by another file: the index still names the old inode's path,
  // which the disk no longer confirms.
  const std::uint64_t old = InoOf(top);
  Touch(root + QStringLiteral("/new.pdf"));
  ASSERT_TRUE(PumpUntil([&] { return PendingRecords() >= 1; }));  // the journal knows the new file
  Rename(root + QStringLiteral("/new.pdf"), top);
  ASSERT_NE(InoOf(top), old);
  EXPECT_EQ(tlSearchIntf::FileInfoBase()->LookupRefNo(u'K', old, path), TRefNoLookup::rnlUnknown);
  EXPECT_TRUE(path.isEmpty());
  // The index is behind its journal (a create, the rename's two records, the delete of
  // the file replaced): an inode it does not know may exist.
  ASSERT_TRUE(PumpUntil([&] { return PendingRecords() >= 4; }));
  EXPECT_EQ(tlSearchIntf::FileInfoBase()->LookupRefNo(u'K', InoOf(top), path), TRefNoLookup::rnlUnknown);

  Run(std::make_unique<TBackCommand>(bctRefreshFIB, QString(), THandle{}));
  EXPECT_EQ(tlSearchIntf::FileInfoBase()->LookupRefNo(u'K', old, path), TRefNoLookup::rnlNoSuchFile);
  EXPECT_EQ(Lookup(top, path), TRefNoLookup::rnlFound);
  EXPECT_EQ(tlSearchIntf::FileInfoBase()->LookupRefNo(u'Q', old, path), TRefNoLookup::rnlUnknown);
}

TEST_F(FileSrchTaskTest, TheDebugExportWritesIntoTheProgramFolder) {
  Build();
  Run(std::make_unique<TBackCommand>(bctDebugCommand, QString(), THandle{&rcv}));
  EXPECT_EQ(rcv.descs.front(), QStringLiteral("task for tests"));
  const QString file = qvAppDir::ProgramFolder() + QStringLiteral("/AppData/Debug/") + TFileInfoBase::FIB_BaseName(4242) +
                       QStringLiteral(".txt");
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << file.toStdString();
  EXPECT_TRUE(f.readAll().contains("Report.pdf"));
}

TEST(FileSrchFilters, ExtensionItemsAndSortedSets) {
  const std::uint16_t pdf = tlFileInfoBase::ExtHashOf(QStringLiteral("a.pdf"), false);
  for (const char* item : {"pdf", "PDF", ".pdf", " .Pdf "}) EXPECT_EQ(TExtHashArray::HashOfItem(QString::fromLatin1(item)), pdf) << item;
  EXPECT_EQ(TExtHashArray::HashOfItem(QStringLiteral(".")), 0);
  EXPECT_NE(TExtHashArray::HashOfItem(QStringLiteral("..pdf")), pdf);  // one dot only

  TRowIdDynArray set;
  for (std::uint64_t n : {9ull, 3ull, 0xFFFFFFFFFFFFFFF0ull, 3ull}) set.Add(n);
  set.Initialize();
  EXPECT_EQ(set.RefNoArr, (std::vector<std::uint64_t>{3, 9, 0xFFFFFFFFFFFFFFF0ull}));
  EXPECT_TRUE(set.Exists(0xFFFFFFFFFFFFFFF0ull));
  EXPECT_FALSE(set.Exists(4));

  TFileCmntMappingDynArray map;
  map.Items = {{5, 50}, {0x8000000000000000ull, 80}, {7, 70}};
  std::sort(map.Items.begin(), map.Items.end(), [](auto& A, auto& B) { return A.FileRefNo < B.FileRefNo; });
  EXPECT_EQ(map.Exists(0x8000000000000000ull), 80);
  EXPECT_EQ(map.Exists(7), 70);
  EXPECT_EQ(map.Exists(6), 0);
}

TEST_F(FileSrchTaskTest, NamesAreFoldedAsTheCommandIs) {
  // Blank runs, tabs and other white space, letters beyond ASCII and a surrogate pair:
  // a name matches exactly when its normalised form holds the normalised term.
  const QStringList names = {QStringLiteral("Two  Blanks.txt"), QStringLiteral("One Blank.txt"),
                             QStringLiteral("ÜBERSICHT.md"), QStringLiteral("Tab\there.txt"),
                             QStringLiteral("wide\u3000gap.txt"), QStringLiteral("nb\u00A0sp.txt"),
                             QStringLiteral("emoji\U0001F600X.txt"), QStringLiteral("ΣΟΦΙΑ.txt")};
  for (const QString& n : names) Touch(root + u'/' + n);
  Build();
  for (const QString& term : {QStringLiteral("two blanks"), QStringLiteral("one blank"), QStringLiteral("übersicht"),
                              QStringLiteral("TAB HERE"), QStringLiteral("wide gap"), QStringLiteral("nb sp"),
                              QStringLiteral("\U0001F600x"), QStringLiteral("σοφια"), QStringLiteral("s")}) {
    TNames want;
    const QString t = qvTextDig::zvNormalize(term, false);
    for (const QString& n : names + QStringList(kAll.begin(), kAll.end()))
      if (qvTextDig::zvNormalize(n, false).contains(t)) want.insert(n);
    Search(term);
    EXPECT_EQ(rcv.Titles(), want) << term.toStdString();
    EXPECT_FALSE(want.empty()) << term.toStdString();
  }
}

TEST_F(FileSrchTaskTest, ASearchByNameAnswersAsTheWalkOverEveryEntryAndFollowsTheIndex) {
  // Names that a search by name finds through the index of folded names: "ǂx" shares
  // its stored bytes with "łx" (U+01C2 and U+0142 agree in their low seven bits), so
  // it is looked at and must still be refused.
  for (const char* f : {"docs/łx plan.txt", "docs/ǂx plan.txt", "data/ŁX upper.md", "data/sub notes.pdf"})
    Touch(root + u'/' + QString::fromUtf8(f));
  const std::map<QString, QString> labels = {{QStringLiteral("notes.txt"), QStringLiteral("urgent")},
                                             {QStringLiteral("open.txt"), QStringLiteral("archive")}};
  const auto check = [&](const char* AStep) {
    // The empty command walks every entry: its order is the stored one.
    Search(QString());
    std::vector<QString> all;
    for (const TRcv::TRst& r : rcv.results) all.push_back(r.Title);
    for (const QString& term :
         {QStringLiteral("txt"), QStringLiteral("|pdf|sub"), QStringLiteral("+.txt -inner"),
          QStringLiteral("łx"), QStringLiteral("urgent"), QStringLiteral("-txt"), QStringLiteral("plan +ŁX"),
          QStringLiteral("x")}) {
      TTextMatchEngine m;
      m.ParseCommand(term, false);
      std::vector<QString> want;
      for (const QString& t : all) {
        QList<QStringView> texts;
        const QString name = qvTextDig::zvNormalize(t, false);
        texts.append(name);
        const auto label = labels.find(t);
        if (label != labels.end()) texts.append(label->second);
        if (m.MatchInMultiStrings(texts)) want.push_back(t);
      }
      Search(term);
      std::vector<QString> got;
      for (const TRcv::TRst& r : rcv.results) got.push_back(r.Title);
      EXPECT_EQ(got, want) << AStep << ": " << term.toStdString();
      EXPECT_EQ(rcv.stages.back().first, int(csTotalEnd));
    }
  };
  Build();
  check("built");
  // Names change, come and go; the refresh applies the journal and the next searches
  // see the index as it is now.
  Rename(root + QStringLiteral("/docs/Report.pdf"), root + QStringLiteral("/docs/łx renamed.pdf"));
  Rename(root + QStringLiteral("/data/secret.txt"), root + QStringLiteral("/data/secret.md"));
  ASSERT_TRUE(QFile::remove(root + QStringLiteral("/top.pdf")));
  Touch(root + QStringLiteral("/data2/new łx.txt"));
  Build();
  check("changed");
}
