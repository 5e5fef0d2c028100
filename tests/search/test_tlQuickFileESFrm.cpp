// The quick file finder's sheet, offscreen, over a notebase made from the template in which
// this computer has the file-information base of letter slot C selected; folders made by the
// test are declared as volumes (C and D), and a fake engine records the commands the sheet
// dispatches. The tests deliver progress and results as the engine posts them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <deque>
#include <memory>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "BlobDamage.h"
#include "FakeVolumes.h"
#include "FsTestUtil.h"
#include "RecordingDesktop.h"
#include "RecordingPresenter.h"
#include "SyncTrace.h"
#include "TestNotebaseBM.h"
#include "TestUtil.h"
#include "base/qvIniFiles.h"
#include "base/qvMls.h"
#include "bus/qvGSvc.h"
#include "bus/qvGenMsg.h"
#include "db/qvSQLite3.h"
#include "system/qvCommUtils.h"
#include "system/qvSmpSglt.h"
#include "system/qvVolume.h"
#include "tlDocbaseTemplate.h"
#include "tlEdtrBM.h"
#include "tlFileInfoBase.h"
#include "tlFileTypeFm.h"
#include "tlKenTreeFrm.h"
#include "tlLabelVwFrm.h"
#include "tlMiniRVEdtr.h"
#include "tlQuickFileESFrm.h"
#include "tlUtilBM.h"
#include "ui/qvSmartPath.h"
#include "tlZorvikFm.h"
#include "ui/qvDragDrop.h"
#include "ui/qvDynProps.h"
#include "ui/qvSmartPath.h"
#include "ui/qvVCLUtils.h"
#include "values/qvDynVars.h"
#include "values/qvList.h"

namespace {

// Plain copy of a dispatched command. The fake dispatcher gets the TBackCommand as a unique_ptr
// that dies when the lambda returns, so whatever a test wants to check later has to be copied
// here. Of the reply handle just its presence is kept.
struct TRecordedCmd {
  int Type;
  QString Line;
  QString InThisPath;
  bool IncSubFolder;
  QString ExtList;
  bool HasReplyWnd;
};

// Fixture around one live sheet. The hooks it replaces (dispatcher, tick source, delay, completer)
// are static setters shared by the process, so SetUp keeps the earlier values and TearDown puts
// them back; a further hook needs the same pair of steps.
class QuickFileTest : public ::testing::Test {
 protected:
  // The order matters: the notebase, its global pointer, the volumes and the hooks are in place
  // before InstFrame creates the sheet, which from then on works against the fakes. A setup step
  // that the sheet depends on belongs above the tab.
  void SetUp() override {
    qvSmpSglt::gQuorvExitCode = qvSmpSglt::ecRunning;
    TUtilBM::InitUtilBM(true);
    // The counter lives as long as the process, so tests sharing one get Main1.znb, Main2.znb and
    // so on.
    static int serial = 0;
    nbFile = dir.filePath(QStringLiteral("Main%1.znb").arg(++serial));
    tlDocbaseTemplate::WriteTemplate(nbFile);
    nb = std::make_unique<TTestNotebaseBM>();
    nb->ConnectDocbase(nbFile, false);
    gNotebaseBM = nb.get();
    gsvc.SetMainDB(nb->Docbase());
    TUtilBM::CompId();
    TUtilBM::RegisterComputer(*nb->Docbase(), TUtilBM::CompGuid());
    // The file-information base of C is selected on this computer; D has none.
    const TRowId drive = nb->NewKenNode(kThisComputerNodeId, QStringLiteral("C"), 100, ntFibAnch, {});
    // The placeholders are bound in order: this computer's GUID text for FC_SOURCE, a fresh GUID
    // for FG_ORIGBASE, and the id of the node just created for the where clause. No such row is
    // made for D, which the test of refused folders relies on.
    nb->Docbase()->Execute2(
        QStringLiteral("update TB_KENNODE set FC_SOURCE=?, FG_ORIGBASE=?, FD_ENROLLDATE=CURRENT_TIMESTAMP "
                       "where FN_NODEID=?"),
        {}, {TUtilBM::CompGuidStr(), qvTypes::ToString(qvTypes::NewGuid()), drive});
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("volC/docs"))));
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("volD/docs"))));
    volumes.Add(dir.filePath(QStringLiteral("volC")), u'C', 1);
    volumes.Add(dir.filePath(QStringLiteral("volD")), u'D', 2);

    // Stands in for the engine: it records the command and answers with an id counted up from 1.
    // Tests depend on that numbering when they write Progress(1, ...) or Rst(1, ...) after their
    // first search. Nothing runs in the background, so a search makes no progress until a test
    // reports it.
    FPrevDispatcher = TQuickFileESFrame::SetDispatcher([this](std::unique_ptr<TBackCommand> ACmd) {
      cmds.push_back({ACmd->CmdType, ACmd->CmdLine, ACmd->InThisPath, ACmd->IncSubFolder, ACmd->ExtList,
                      static_cast<bool>(ACmd->RstRcvHandle)});
      return ++nextId;
    });
    // The sheet reads the member tick as its clock, so the search delay passes when a test
    // advances the number and not by waiting.
    FPrevTick = TQuickFileESFrame::SetTickSource([this] { return tick; });
    FPrevDelay = qvVCLUtils::SetDelayProc([](int) {});
    // Completion normally decides whether a listed record still stands for a file; here the title
    // alone decides, so records can be listed without files on the disk. Tests that need a failed
    // row title it "gone".
    FPrevCompleter = TQuickFileModel::SetCompleter([](TCmdRstRec& ARec) {
      // Records titled "gone" stand for files deleted meanwhile.
      ARec.AxComplRst(ARec.Title == QStringLiteral("gone") ? crComplFail : crComplSucc);
    });
    tab = std::make_unique<TTabSheet>();
    tab->resize(1200, 700);
    // The frame lives in the tab. Resetting tab ends it and leaves this plain pointer dangling, so
    // tests that close the sheet set it to null or assign a new frame before using it again.
    sheet = TBaseFrame::InstFrame<TQuickFileESFrame>(tab.get());
  }
  // The tab goes while the fakes and the notebase are still in place, because closing the sheet
  // dispatches a stop command and saves the histories. The main database and the global pointer
  // are cleared before nb is destroyed, so neither is left pointing at a dead notebase. A tab that
  // the test has already reset does no harm here.
  void TearDown() override {
    tab.reset();
    TQuickFileESFrame::SetDispatcher(FPrevDispatcher);
    TQuickFileESFrame::SetTickSource(FPrevTick);
    qvVCLUtils::SetDelayProc(FPrevDelay);
    TQuickFileModel::SetCompleter(FPrevCompleter);
    gsvc.SetMainDB(nullptr);
    gNotebaseBM = nullptr;
    nb.reset();
    TUtilBM::InitUtilBM(false);
  }

  /// Two idle passes, the second after the search delay.
  void RunIdle() {
    sheet->IdleHandler(tick);
    // The clock is not wound back: from the initial 1000 the two passes run at 1000 and 1250, and
    // the next call starts at 1250. Ticks therefore keep growing through a test, as a real clock's
    // would.
    tick += 250;
    sheet->IdleHandler(tick);
  }
  // NeedReSearch just marks the request; the idle passes act on it. With acceptable criteria the
  // command is in cmds when this returns, otherwise the request is dropped with a beep and cmds
  // stays as it was.
  void Search() {
    sheet->NeedReSearch();
    RunIdle();
  }
  // Delivers a progress report the way the engine does: a shared TCmdProgress wrapped under the
  // name "ProgObj" in a parameter set that the message owns. The final false means direct
  // delivery, so the sheet has handled the report when this returns and the test can check at
  // once.
  void Progress(std::uint32_t AId, int AType, TCmdStage AStage, std::int32_t AProgress = 0,
                const QString& ADesc = {}) {
    auto prog = std::make_shared<TCmdProgress>();
    prog->CmdId = AId;
    prog->CmdType = static_cast<TBackCmdType>(AType);
    prog->Stage = AStage;
    prog->Progress = AProgress;
    prog->ProgDesc = ADesc;
    auto params = std::make_shared<TDynVarsEh>();
    params->SetValue(QStringLiteral("ProgObj"), TVariant(std::move(prog)));
    qvGenMsg::DeliverMsg(static_cast<QObject*>(sheet), AM_CmdProgress, TMsgParam::Owned(std::move(params)),
                         GENMSG_FLAG_DONATE, false);
  }
  /// A report that carries the trust of a drive's index, as the file tasks post it.
  void ProgressFib(std::uint32_t AId, int AType, TCmdStage AStage, TFibTrust ATrust, const QString& AVolume,
                   const QString& ADesc = QStringLiteral("C")) {
    auto prog = std::make_shared<TCmdProgress>();
    prog->CmdId = AId;
    prog->CmdType = static_cast<TBackCmdType>(AType);
    prog->Stage = AStage;
    prog->ProgDesc = ADesc;
    prog->FibTrust = std::uint8_t(ATrust);
    // The mount folder goes here while ADesc carries the letter or drive text. Keeping the two
    // apart lets a test prove which of them reaches the log.
    prog->FibVolume = AVolume;
    auto params = std::make_shared<TDynVarsEh>();
    params->SetValue(QStringLiteral("ProgObj"), TVariant(std::move(prog)));
    qvGenMsg::DeliverMsg(static_cast<QObject*>(sheet), AM_CmdProgress, TMsgParam::Owned(std::move(params)),
                         GENMSG_FLAG_DONATE, false);
  }
  /// The volume list of the main thread has been read (it is read in the background).
  void WaitForVolumes() {
    // The expected 2 is the number of volumes SetUp declares; a test that adds another has to
    // change this condition. Needed before checks on log lines that turn letter slots into mount
    // paths.
    ASSERT_TRUE(PumpUntil([] { return qvVolume::CachedVolumes().size() == 2; }));
  }
  // Makes a result record as if search AId had found it. The id is stored as text and is what the
  // sheet compares with its newest search. The folder is the fictitious "/docs" unless a test
  // overwrites xpFolder, and the size is display text such as "1,200", not a number.
  static std::unique_ptr<TCmdRstRec> Rst(std::uint32_t AId, const QString& ATitle, const QString& ASize = {},
                                         int AType = ntFile) {
    auto rec = TCmdRstRec::New(AType, ATitle, -2);
    rec->SetXPart(TCmdRstRec::xpCmdId, QString::number(AId));
    rec->SetXPart(TCmdRstRec::xpFolder, QStringLiteral("/docs"));
    rec->SetXPart(TCmdRstRec::xpSize, ASize);
    return rec;
  }
  // Hands over a batch. The list is built with the record destructor and r.release() gives up the
  // unique_ptr, so from here on the list frees the records, also when no receiver takes them. The
  // argument 1 marks a list, where SendOne passes 0 for a single record. APost queues the message
  // instead of delivering it directly.
  void SendList(QObject* ATarget, std::vector<std::unique_ptr<TCmdRstRec>> ARecs, bool APost = false) {
    auto list = std::make_unique<TqvList>(TItemConstructor{}, &TCmdRstRec::ItemDtor_CmdRstRec, nullptr, true);
    for (auto& r : ARecs) list->Add(r.release());
    qvGenMsg::DeliverMsg(ATarget, AM_BgCmdRst, TMsgParam::Owned(std::move(list)), 1, APost);
  }
  // The other form in which results arrive: one record, owned by a shared_ptr and not wrapped in a
  // list. The sheet has to apply the same id check to both forms.
  void SendOne(std::unique_ptr<TCmdRstRec> ARec) {
    qvGenMsg::DeliverMsg(static_cast<QObject*>(sheet), AM_BgCmdRst,
                         TMsgParam::Owned(std::shared_ptr<TCmdRstRec>(std::move(ARec))), 0, false);
  }
  // Reads the display text of column 0, which is the name without its extension: "new.txt" gives
  // "new". This is not a neutral look, because showing a row that cannot be completed marks it for
  // removal at the next idle pass.
  QStringList Names() const {
    QStringList t;
    for (int r = 0; r < sheet->Model().rowCount(); ++r) t << sheet->Model().index(r, 0).data().toString();
    return t;
  }
  // Turns a name relative to the temporary directory into a full path, so "volC/docs" is a folder
  // on the declared volume C.
  QString Folder(const char* AName) const { return dir.filePath(QString::fromLatin1(AName)); }

  RecordingPresenter boxes;
  // Members are destroyed in reverse order, so the directory, which holds the notebase file and
  // both volumes, is removed after the tab and the notebase even if TearDown has left them.
  QTemporaryDir dir;
  FakeVolumes volumes;
  QString nbFile;
  std::unique_ptr<TTestNotebaseBM> nb;
  std::unique_ptr<TTabSheet> tab;
  TQuickFileESFrame* sheet = nullptr;
  std::vector<TRecordedCmd> cmds;
  // Id of the latest command, 0 while there is none. It is not reset when a test clears cmds,
  // which is why a loop over several searches compares with nextId and not with a fixed number.
  std::uint32_t nextId = 0;
  std::int64_t tick = 1000;

 private:
  TQuickFileESFrame::TDispatcher FPrevDispatcher;
  TQuickFileESFrame::TTickSource FPrevTick;
  qvVCLUtils::TDelayProc FPrevDelay;
  TQuickFileModel::TCompleter FPrevCompleter;
};


// The filter rows fit the sheet at every width it may have: every control inside the
// panel, none over another (but the path control over the folder box behind it, whose
// buttons stay in view).
TEST_F(QuickFileTest, TheFilterRowFitsTheSheetAtEveryWidth) {
  tab->show();
  // The larger of the two minimums is the narrowest width to try. Below it the panel could not
  // follow the tab, and the check that the panel is as wide as the tab would fail for a reason
  // unrelated to the layout.
  const int least = std::max(sheet->minimumSizeHint().width(), sheet->pnlFilter->minimumWidth());
  EXPECT_LT(least, 744);  // the content area of the window at its first size
  for (int width : {least, 744, 1000, 1600}) {
    tab->resize(width, 700);
    // One round may not settle the geometry, since handling a resize can post further layout
    // events.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    ASSERT_EQ(sheet->pnlFilter->width(), width);
    const QRect panel = sheet->pnlFilter->rect();
    // The folder box cbbPathHis is left out on purpose: the path control lies over it, so the
    // pairwise overlap check would fail. It is added for the containment check alone.
    const QList<QWidget*> controls = {sheet->btnSearch,   sheet->lblName,       sheet->cbbName,
                                      sheet->lblFileType, sheet->cbbFileType,   sheet->cbxIncSubFldr,
                                      sheet->lblPath,     sheet->edtPath};
    for (QWidget* w : controls + QList<QWidget*>{sheet->cbbPathHis})
      EXPECT_TRUE(panel.contains(w->geometry())) << w->objectName().toStdString() << " at " << width;
    // Starting b at a + 1 compares each pair once and no control with itself: 8 controls make 28
    // pairs.
    for (int a = 0; a < controls.size(); ++a)
      for (int b = a + 1; b < controls.size(); ++b)
        EXPECT_FALSE(controls[a]->geometry().intersects(controls[b]->geometry()))
            << controls[a]->objectName().toStdString() << " over " << controls[b]->objectName().toStdString()
            << " at " << width;
    // "Include Subfolder" ends the first row at the path control's right edge, or in a
    // narrow sheet follows the folder box on the second row.
    const QRect check = sheet->cbxIncSubFldr->geometry();
    // The row is read from the geometry: a check box whose top is above the path control's top
    // stands on the first row, otherwise it has wrapped to the second. The rule for its horizontal
    // place differs between the two.
    if (check.top() < sheet->edtPath->geometry().top())
      EXPECT_EQ(check.right(), sheet->edtPath->geometry().right()) << width;
    else
      EXPECT_GT(check.left(), sheet->cbbPathHis->geometry().right()) << width;
    // The folder box has to reach at least 40 pixels past the right edge of the path control that
    // covers it, or its buttons would be hidden.
    EXPECT_GE(sheet->cbbPathHis->geometry().right() - sheet->edtPath->geometry().right(), 40) << width;
  }
}

// The options announce a changed file index to every listener in one form, a message
// without parameters; the open sheet takes it without a word (it used to raise an
// assertion, shown in an exception box, because it read the message as a generic one).
TEST_F(QuickFileTest, TheOptionsNoticeOfAChangedIndexIsTakenQuietly) {
  // The message goes to the frame by name and with both parameters 0, unlike the tests that send
  // named values to the sheet's pointer. The event rounds that follow let a queued message arrive
  // before the boxes are counted.
  ASSERT_TRUE(qvGenMsg::TryDeliverMsg(QStringLiteral("QuickFileESFrame"), AM_FibCfgChanged, 0, 0, true));
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  EXPECT_TRUE(boxes.boxes.empty()) << (boxes.boxes.empty() ? std::string() : boxes.boxes.front().text.toStdString());
}

// A search without criteria has to end completely: no command, no id remembered, and the request
// flag back at 0, or the next idle pass would try again and beep again. The beeps add up through
// the test, hence 1, 2 and 3.
TEST_F(QuickFileTest, NoCriteriaDispatchesNothing) {
  Search();
  EXPECT_TRUE(cmds.empty());
  EXPECT_TRUE(sheet->LastCmdId().isEmpty());
  EXPECT_EQ(sheet->NeedReSearchFlag(), 0);
  // The flash comes with a beep; blanks count as no criterion.
  EXPECT_EQ(boxes.beeps.size(), 1u);
  sheet->cbbName->setEditText(QStringLiteral("   "));
  Search();
  EXPECT_TRUE(cmds.empty());
  EXPECT_EQ(boxes.beeps.size(), 2u);
  // F3 without a focused row beeps as well.
  sheet->OpenFocused();
  EXPECT_EQ(boxes.beeps.size(), 3u);
}

// Each case fills just one of name, types and folder, proving that one criterion is enough, and
// checks that it arrives in its own field of the command. The types are expected in lower case:
// "TXT;Pdf" is sent as "txt;pdf".
TEST_F(QuickFileTest, EachSingleCriterionDispatchesAFileSearch) {
  const struct {
    QString Name, Types, Path;
    bool Sub;
  } cases[] = {
      {QStringLiteral("report"), {}, {}, true},
      {{}, QStringLiteral("TXT;Pdf"), {}, false},
      {{}, {}, Folder("volC/docs"), true},
  };
  for (const auto& c : cases) {
    // Each round expects a single command, so the previous one is dropped here. All three boxes
    // are then set again, which also clears the criterion of the round before.
    cmds.clear();
    sheet->cbbName->setEditText(c.Name);
    sheet->cbbFileType->setEditText(c.Types);
    sheet->edtPath->SetPath(c.Path);
    sheet->cbxIncSubFldr->setChecked(c.Sub);
    Search();
    ASSERT_EQ(cmds.size(), 1u) << c.Name.toStdString() << c.Path.toStdString();
    EXPECT_EQ(cmds[0].Type, bctFileSearch);
    EXPECT_EQ(cmds[0].Line, c.Name);
    EXPECT_EQ(cmds[0].ExtList, c.Types.toLower());
    EXPECT_EQ(cmds[0].IncSubFolder, c.Sub);
    EXPECT_TRUE(cmds[0].HasReplyWnd);
    if (c.Path.isEmpty())
      EXPECT_TRUE(cmds[0].InThisPath.isEmpty());
    else
      EXPECT_TRUE(cmds[0].InThisPath.startsWith(c.Path));
    EXPECT_EQ(sheet->LastCmdId(), QString::number(nextId));
  }
  // The folder that passed entered the folder history.
  EXPECT_EQ(sheet->cbbPathHis->Items.value(0), Folder("volC/docs"));
}

// Three ways for a folder to fail: its volume has no selected index (volD), it does not exist
// (volC/missing), or it is the parent of both volumes and so on neither. The name and type boxes
// stay empty, so a command could come from the folder alone.
TEST_F(QuickFileTest, FolderOnAVolumeWithoutSelectedIndexIsRefused) {
  // D's folder exists, but D's file-information base is not selected; a missing folder and
  // a folder outside every volume are refused as well.
  for (const QString& path : {Folder("volD/docs"), Folder("volC/missing"), dir.path()}) {
    cmds.clear();
    sheet->edtPath->SetPath(path);
    // Beeps of earlier rounds are still counted, so the check is for growth and not for a fixed
    // number.
    const std::size_t beeps = boxes.beeps.size();
    Search();
    EXPECT_TRUE(cmds.empty()) << path.toStdString();
    EXPECT_GT(boxes.beeps.size(), beeps);
  }
}

// After n1 to n14 the limit of 12 leaves n14 down to n3. "N10" then matches n10 with letter case
// ignored: the old entry goes and the new spelling takes the front, so the list is N10, n14, n13
// and so on, still 12 long.
TEST_F(QuickFileTest, HistoryKeepsTwelveNewestFirstAndIsSaved) {
  for (int i = 1; i <= 14; ++i) {
    sheet->cbbName->setEditText(QStringLiteral("n%1").arg(i));
    // The notification carries the combo box itself as an integer, which tells the sheet whose
    // history to update. The later direct call of UpdateHistory takes the same box.
    sheet->GenNotifyHandler(TQuickFileESFrame::kNotifyUpdateData, reinterpret_cast<qintptr>(sheet->cbbName));
  }
  sheet->cbbName->setEditText(QStringLiteral("N10"));
  sheet->UpdateHistory(sheet->cbbName);
  QStringList items = sheet->cbbName->Items;
  ASSERT_EQ(items.size(), 12);
  EXPECT_EQ(items.first(), QStringLiteral("N10"));
  EXPECT_EQ(items[1], QStringLiteral("n14"));
  EXPECT_FALSE(items.contains(QStringLiteral("n2")));
  // Closing saves; a new sheet reads the same list back.
  tab.reset();
  tab = std::make_unique<TTabSheet>();
  sheet = TBaseFrame::InstFrame<TQuickFileESFrame>(tab.get());
  EXPECT_EQ(sheet->cbbName->Items, items);
  // Leaving without saving keeps the stored list.
  sheet->cbbName->setEditText(QStringLiteral("lost"));
  sheet->UpdateHistory(sheet->cbbName);
  // The exit code decides whether closing saves. With ecForceExit the entry "lost" is dropped with
  // the sheet; the code has to be back at ecRunning before the next sheet is made, or that one
  // would not save on closing either.
  qvSmpSglt::gQuorvExitCode = qvSmpSglt::ecForceExit;
  tab.reset();
  qvSmpSglt::gQuorvExitCode = qvSmpSglt::ecRunning;
  tab = std::make_unique<TTabSheet>();
  sheet = TBaseFrame::InstFrame<TQuickFileESFrame>(tab.get());
  EXPECT_EQ(sheet->cbbName->Items, items);
}

// No search has run, so the one recorded command is the stop sent on closing. It has no reply
// handle, since the sheet that would receive an answer is going away. The same command is sent in
// TearDown of the other tests, which is why the fake dispatcher stays in place until the tab is
// gone.
TEST_F(QuickFileTest, ClosingTheSheetStopsTheFileSearch) {
  tab.reset();
  sheet = nullptr;
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].Type, bctStopCommand);
  EXPECT_EQ(cmds[0].Line, QStringLiteral("3"));
  EXPECT_FALSE(cmds[0].HasReplyWnd);
}

// Two searches get the ids 1 and 2. Results of search 1 arrive late, once in a list and once
// singly, and both are dropped because 2 is the newest. The three results of search 2 stay, in the
// order they came, also across the two forms of delivery.
TEST_F(QuickFileTest, OnlyTheNewestSearchIsListedButEveryEndIsLogged) {
  sheet->cbbName->setEditText(QStringLiteral("a"));
  Search();
  Search();
  ASSERT_EQ(cmds.size(), 2u);
  Progress(1, bctFileSearch, csTotalBegin);
  Progress(2, bctFileSearch, csTotalBegin);
  std::vector<std::unique_ptr<TCmdRstRec>> old;
  old.push_back(Rst(1, QStringLiteral("old.txt")));
  SendList(sheet, std::move(old));
  SendOne(Rst(1, QStringLiteral("old2.txt")));
  std::vector<std::unique_ptr<TCmdRstRec>> recs;
  recs.push_back(Rst(2, QStringLiteral("new.txt")));
  recs.push_back(Rst(2, QStringLiteral("folder"), {}, ntFolder));
  SendList(sheet, std::move(recs));
  SendOne(Rst(2, QStringLiteral("single.pdf")));
  Progress(1, bctFileSearch, csCanceled);
  Progress(2, bctFileSearch, csTotalEnd);
  EXPECT_EQ(Names(), (QStringList{QStringLiteral("new"), QStringLiteral("folder"), QStringLiteral("single")}));
  EXPECT_EQ(sheet->Model().index(2, 1).data().toString(), QStringLiteral("pdf"));
  EXPECT_TRUE(sheet->Model().index(1, 0).data(Qt::FontRole).value<QFont>().bold());
  const QString log = sheet->rvLog->toPlainText();
  // Both ends are logged, the cancelled search 1 as well as the finished search 2. Both lines say
  // 3 because the number is what the list holds, not what the ending search itself found.
  EXPECT_EQ(log.count(QStringLiteral("Search Finished, 3 file(s) found.")), 2) << log.toStdString();
}

TEST_F(QuickFileTest, AResultForAClosedSheetIsFreed) {
  // Posted results own their records: after the sheet is gone they are freed with the
  // message (the sanitizer's leak check and use-after-free check watch this).
  sheet->cbbName->setEditText(QStringLiteral("a"));
  Search();
  std::vector<std::unique_ptr<TCmdRstRec>> recs;
  recs.push_back(Rst(1, QStringLiteral("late.txt")));
  // The last argument queues the message, so the sheet is destroyed while the list is still
  // waiting. Nobody will take the records then, and the message has to free them.
  SendList(sheet, std::move(recs), true);
  tab.reset();
  sheet = nullptr;
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  SUCCEED();
}

// Covers the order by size, the removal of rows that cannot be completed, and the reset by the
// next search. The titles are read from the records with Rec(r, false) and not through Names(),
// which would show the rows and mark "gone" for removal too early.
TEST_F(QuickFileTest, SizeSortPutsEmptySizesFirstAndUncompletedLast) {
  sheet->cbbName->setEditText(QStringLiteral("a"));
  Search();
  Progress(1, bctFileSearch, csTotalBegin);
  std::vector<std::unique_ptr<TCmdRstRec>> recs;
  recs.push_back(Rst(1, QStringLiteral("big.txt"), QStringLiteral("1,200")));
  recs.push_back(Rst(1, QStringLiteral("gone"), QStringLiteral("1")));
  recs.push_back(Rst(1, QStringLiteral("dir"), {}, ntFolder));
  recs.push_back(Rst(1, QStringLiteral("small.txt"), QStringLiteral("90")));
  recs.push_back(Rst(1, QStringLiteral("odd.txt"), QStringLiteral("n/a")));
  SendList(sheet, std::move(recs));
  // Ascending: the empty size of "dir", then "n/a", which is no number, then 90, then "1,200" read
  // as 1200 with its separator skipped; compared as text, "1,200" would come before "90". "gone"
  // has size 1 but comes last because its completion fails.
  sheet->HeaderClicked(TQuickFileModel::colSize);
  QStringList names;
  for (int r = 0; r < sheet->Model().rowCount(); ++r) names << sheet->Model().Rec(r, false)->Title;
  EXPECT_EQ(names, (QStringList{QStringLiteral("dir"), QStringLiteral("odd.txt"), QStringLiteral("small.txt"),
                                QStringLiteral("big.txt"), QStringLiteral("gone")}));
  // The same column again reverses the whole order.
  sheet->HeaderClicked(TQuickFileModel::colSize);
  // Reversing includes the special places, so the uncompleted row is now first and the empty size
  // last. It is not a second ascending sort with the numbers turned round.
  EXPECT_EQ(sheet->Model().Rec(0, false)->Title, QStringLiteral("gone"));
  EXPECT_EQ(sheet->Model().Rec(1, false)->Title, QStringLiteral("big.txt"));
  EXPECT_EQ(sheet->Model().Rec(4, false)->Title, QStringLiteral("dir"));
  // The uncompleted row, once shown, goes at the next idle pass.
  Names();
  // Showing the row merely counts it for deletion; the model still has 5 rows until the idle pass
  // takes it out. Removing it while the view reads the model would shift rows under the view.
  EXPECT_EQ(sheet->ToDelCount(), 1);
  sheet->IdleHandler(tick);
  EXPECT_EQ(sheet->Model().rowCount(), 4);
  // Stage 1 of the next search leaves the list without a sort column.
  Progress(1, bctFileSearch, csTotalBegin);
  // A new search starts with an empty, unsorted list, so its results appear in the order they
  // arrive.
  EXPECT_EQ(sheet->SortColumn(), -1);
  EXPECT_EQ(sheet->Model().rowCount(), 0);
  auto x = Rst(1, QStringLiteral("x"));
  auto y = Rst(1, QStringLiteral("y"));
  // Both records count as completed here, so the uncompleted-last rule cannot settle the
  // comparison and the column argument has to. Column 9 is unknown and throws, while -1 means no
  // sort column and makes any two records equal.
  x->AxComplRst(crComplSucc);
  y->AxComplRst(crComplSucc);
  EXPECT_THROW(TQuickFileModel::CompareRecs(x.get(), y.get(), 9), std::exception);
  EXPECT_EQ(TQuickFileModel::CompareRecs(x.get(), y.get(), -1), 0);
}

// The volume list has to be there first, because the log turns each letter of "CD" into a mount
// path. Without it the expected "Begin refresh" line with both folders could not be built.
TEST_F(QuickFileTest, RefreshAnimatesTheSearchButtonAndLogs) {
  WaitForVolumes();
  Progress(7, bctRebuildFIB, csTotalBegin, 0, QStringLiteral("CD"));
  EXPECT_EQ(sheet->btnSearch->text(), QStringLiteral("R."));
  EXPECT_TRUE(sheet->btnSearch->font().bold());
  EXPECT_TRUE(sheet->RefreshTimer().isActive());
  QStringList seen;
  // Six ticks show the whole cycle and its wrap: one to four spaced dots, then the bare "R", then
  // one dot again. The text set at the start, "R." without a space, comes from the begin report
  // and is not part of the cycle.
  for (int i = 0; i < 6; ++i) {
    sheet->RefreshTimerTick();
    seen << sheet->btnSearch->text();
  }
  EXPECT_EQ(seen, (QStringList{QStringLiteral("R ."), QStringLiteral("R . ."), QStringLiteral("R . . ."),
                               QStringLiteral("R . . . ."), QStringLiteral("R"), QStringLiteral("R .")}));
  Progress(7, bctRebuildFIB, csSectionBegin, 0, QStringLiteral("C"));
  // The end of the refresh has to undo everything the begin report did: the timer stops, the
  // caption returns and the bold font goes. A timer left running would overwrite the caption at
  // its next tick.
  Progress(7, bctRebuildFIB, csTotalEnd, 1234, QStringLiteral("C"));
  EXPECT_FALSE(sheet->RefreshTimer().isActive());
  EXPECT_EQ(sheet->btnSearch->text(), QStringLiteral("Search"));
  EXPECT_FALSE(sheet->btnSearch->font().bold());
  // The user reads each volume by its mount path, not by its letter slot.
  const QString log = sheet->rvLog->toPlainText();
  const QString c = Folder("volC");
  EXPECT_TRUE(log.contains(QStringLiteral("Begin refresh: ") + c + QStringLiteral(", ") + Folder("volD")))
      << log.toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral("Start refreshing file info base of ") + c + QStringLiteral(" ...")))
      << log.toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral("File info base of ") + c + QStringLiteral(" refreshed, processed a total of")))
      << log.toStdString();
  // Guards against a letter slot slipping into a line whose other texts were already checked for
  // the mount path.
  EXPECT_FALSE(log.contains(QStringLiteral("C:"))) << log.toStdString();
}

// Follows one search through an index that is not ready: the search reports ftNotBuilt for C, the
// sheet logs it and remembers to search again, and the refresh that ends with ftCurrent sets off
// the repeat with the same name.
TEST_F(QuickFileTest, ASearchOverAnIndexStillBeingBuiltSaysSoAndRunsAgainOnceItIsBuilt) {
  tab->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(tab.get()));
  sheet->cbbName->setFocus();
  QTest::keyClicks(sheet->cbbName, QStringLiteral("plan"));
  QTest::keyClick(sheet->cbbName, Qt::Key_Return);
  QCoreApplication::processEvents();
  RunIdle();
  ASSERT_EQ(cmds.size(), 1u);
  const QString c = Folder("volC");
  Progress(1, bctFileSearch, csTotalBegin);
  // The trust of the drive comes with the section report of the search itself, between its begin
  // and its end. The description "Drive C" differs from the volume path, and the log line is
  // expected to name the path.
  ProgressFib(1, bctFileSearch, csSectionBegin, TFibTrust::ftNotBuilt, c, QStringLiteral("Drive C"));
  Progress(1, bctFileSearch, csTotalEnd);
  QString log = sheet->rvLog->toPlainText();
  EXPECT_TRUE(log.contains(QStringLiteral("The file index of ") + c +
                           QStringLiteral(" is being built: the search runs again when it is ready.")))
      << log.toStdString();

  // The start-up refresh ends: the same search runs again, once.
  Progress(2, bctRefreshFIB, csTotalBegin, 0, QStringLiteral("C"));
  ProgressFib(2, bctRefreshFIB, csSectionEnd, TFibTrust::ftCurrent, c);
  Progress(2, bctRefreshFIB, csTotalEnd, 5, QStringLiteral("C"));
  // The repeat is not sent from within the progress report: it goes through the same idle passes
  // as a search started by the user, so RunIdle is needed before the command can be seen.
  RunIdle();
  ASSERT_EQ(cmds.size(), 2u);
  EXPECT_EQ(cmds[1].Type, int(bctFileSearch));
  EXPECT_EQ(cmds[1].Line, QStringLiteral("plan"));
  Progress(3, bctFileSearch, csTotalBegin);
  ProgressFib(3, bctFileSearch, csSectionBegin, TFibTrust::ftCurrent, c, QStringLiteral("Drive C"));
  Progress(3, bctFileSearch, csTotalEnd);
  // By now a search over a current index has ended, so none is waiting for this second refresh.
  // The command count stays at 2; without clearing the wish after one repeat, each refresh would
  // start the search again.
  Progress(4, bctRefreshFIB, csTotalEnd, 0, QStringLiteral("C"));
  RunIdle();
  EXPECT_EQ(cmds.size(), 2u);
  log = sheet->rvLog->toPlainText();
  EXPECT_EQ(log.count(QStringLiteral("is being built")), 1) << log.toStdString();
}

TEST_F(QuickFileTest, AnIndexThatIsNotFollowedIsNamedAtEachSearchAndTheAdviceGivenOnce) {
  const QString c = Folder("volC");
  // Two refreshes and then two searches all report that C is not followed. The advice on the
  // system limit appears once over the four, while the short statement naming the index appears
  // once for each search, which makes 2. The refreshes must not add to that second count.
  for (std::uint32_t id : {1u, 2u}) {
    Progress(id, bctRefreshFIB, csTotalBegin, 0, QStringLiteral("C"));
    ProgressFib(id, bctRefreshFIB, csSectionEnd, TFibTrust::ftNotFollowed, c);
    Progress(id, bctRefreshFIB, csTotalEnd, 0, QStringLiteral("C"));
  }
  for (std::uint32_t id : {3u, 4u}) {
    Progress(id, bctFileSearch, csTotalBegin);
    ProgressFib(id, bctFileSearch, csSectionBegin, TFibTrust::ftNotFollowed, c, QStringLiteral("Drive C"));
    Progress(id, bctFileSearch, csTotalEnd);
  }
  const QString log = sheet->rvLog->toPlainText();
  EXPECT_EQ(log.count(QStringLiteral("Raise fs.inotify.max_user_watches")), 1) << log.toStdString();
  EXPECT_EQ(log.count(QStringLiteral("The file index of ") + c + QStringLiteral(" is not followed")), 2)
      << log.toStdString();
}

TEST_F(QuickFileTest, GoToRowFromQuickFileQuotesAndSearches) {
  // Folder and type are filled first to show that the jump clears them. Left in place they would
  // narrow the search, and the row asked for might not be found.
  sheet->edtPath->SetPath(Folder("volC/docs"));
  sheet->cbbFileType->setEditText(QStringLiteral("txt"));
  const QString uri = TUniRowId::UriStr(QString::fromLatin1(kQuickFileSrchGuid), 0, QStringLiteral("a+b-c|d"));
  TGenMessage::DonateGenMsg(static_cast<QObject*>(sheet), AM_GoToRow, {QStringLiteral("DataUri")}, {uri}, false);
  // The characters "+", "-" and "|" in the wanted name are doubled, so "a+b-c|d" becomes
  // "a++b--c||d". The doubled form is what the box shows, what the command carries and what enters
  // the history.
  EXPECT_EQ(sheet->cbbName->currentText(), QStringLiteral("a++b--c||d"));
  EXPECT_TRUE(sheet->edtPath->Path().isEmpty());
  EXPECT_TRUE(sheet->cbbFileType->currentText().isEmpty());
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  RunIdle();
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].Line, QStringLiteral("a++b--c||d"));
  EXPECT_EQ(sheet->cbbName->Items.value(0), QStringLiteral("a++b--c||d"));
  // The machine's identity with a letter slot shows that volume's mount folder.
  const QString drive = TUniRowId::UriStr(TUtilBM::CompGuidStr(), u'C', QString());
  // The letter slot travels as the row id of the URI, the character code of "C", 67, with this
  // computer's GUID in front. The sheet turns it into the mount folder, since the user works with
  // paths and not with slots.
  TGenMessage::DonateGenMsg(static_cast<QObject*>(sheet), AM_GoToRow, {QStringLiteral("DataUri")}, {drive}, false);
  EXPECT_TRUE(sheet->edtPath->Path().startsWith(Folder("volC"))) << sheet->edtPath->Path().toStdString();
}

}  // namespace

namespace {

// The rows are tied to labels by their comment id. Of the three just the middle one has an id, 77,
// so the message for 77 may change row 1 alone, and the rows with an empty id must not be taken
// for a match.
TEST_F(QuickFileTest, LabelListChangeUpdatesTheMatchingRow) {
  for (int id : {501, 502})
    nb->Docbase()->Execute2(
        QStringLiteral("insert into TB_KENLABEL (FN_LBLID, FN_PRTID, FN_TYPE, FC_CAPTION, FF_SIBORD, "
                       "FB_SINGLESEL, FB_SPECFMT) values (?, 0, 1, ?, ?, 0, 0)"),
        {}, {id, QStringLiteral("L%1").arg(id), id});
  sheet->cbbName->setEditText(QStringLiteral("a"));
  Search();
  std::vector<std::unique_ptr<TCmdRstRec>> recs;
  for (const char* title : {"one.txt", "two.txt", "three.txt"}) {
    auto rec = Rst(1, QString::fromLatin1(title));
    rec->SetXPart(TCmdRstRec::xpCmntId, QString::fromLatin1(title) == QStringLiteral("two.txt") ? "77" : "");
    recs.push_back(std::move(rec));
  }
  SendList(sheet, std::move(recs));
  // Names and values are paired by position: the empty owner, then the comment id, then the new
  // label ids. The id list has a semicolon at both ends, as in ";501;502;".
  auto send = [this](const QString& ACmntId, const QString& AIds) {
    TGenMessage::DonateGenMsg(static_cast<QObject*>(sheet), AM_LabelListChanged,
                              {QStringLiteral("DirOwner"), QStringLiteral("CmntId"), QStringLiteral("NewIdList")},
                              {QString(), ACmntId, AIds}, false);
  };
  send(QStringLiteral("77"), QStringLiteral(";501;502;"));
  // The message brings ids, while the column shows captions, so the sheet has to look them up in
  // TB_KENLABEL; that is why the two rows were inserted. The raw id list is kept in the record as
  // well.
  EXPECT_TRUE(sheet->Model().index(1, TQuickFileModel::colLabels).data().toString().contains(QStringLiteral("L501")));
  EXPECT_EQ(sheet->Model().Rec(1, false)->GetXPart(TCmdRstRec::xpLabelIds), QStringLiteral(";501;502;"));
  EXPECT_TRUE(sheet->Model().index(0, TQuickFileModel::colLabels).data().toString().isEmpty());
  // A comment no row shows changes nothing.
  send(QStringLiteral("99"), QStringLiteral(";501;"));
  EXPECT_TRUE(sheet->Model().index(2, TQuickFileModel::colLabels).data().toString().isEmpty());
  EXPECT_TRUE(sheet->Model().Rec(1, false)->GetXPart(TCmdRstRec::xpLabels).contains(QStringLiteral("L502")));
}

}  // namespace

namespace {

// The preview has to give up a file when someone asks for its release, or it would keep the file
// in use. The test brings the focused file into the preview by idle passes, then sends a release
// for another file and one for this file.
TEST_F(QuickFileTest, PreviewFollowsTheFocusAndLetsAFileGo) {
  const QString folder = Folder("volC/docs");
  {
    QFile f(folder + QStringLiteral("/Note.txt"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("hello");
  }
  sheet->cbbName->setEditText(QStringLiteral("a"));
  Search();
  auto rec = Rst(1, QStringLiteral("Note.txt"), QStringLiteral("5"));
  // Rst files its records under the fictitious "/docs"; the preview needs a file that exists, so
  // the record is pointed at the one just written.
  rec->SetXPart(TCmdRstRec::xpFolder, folder);
  std::vector<std::unique_ptr<TCmdRstRec>> recs;
  recs.push_back(std::move(rec));
  SendList(sheet, std::move(recs));
  tab->show();
  QCoreApplication::processEvents();
  ASSERT_TRUE(sheet->PreviewActive());
  // Starts from automatic choice, so that the later checks can tell the preview of a file from
  // pmBaseInfo, the mode the frame falls back to when it lets the file go.
  sheet->FPrvwFrame->SetSelMode(TPreviewMode::pmAutoDetect);
  sheet->vstFileList->setCurrentIndex(sheet->Model().index(0, 0));
  RunIdle();
  sheet->IdleHandler(tick);  // one action a pass: the labels and postil went first
  EXPECT_EQ(sheet->FPrvwFrame->FilePath(), folder + QStringLiteral("/Note.txt"));
  EXPECT_NE(sheet->FPrvwFrame->GetSelMode(), TPreviewMode::pmBaseInfo);
  // Another file's release leaves the preview; this file's (any letter case) ends it.
  TGenMessage::DonateGenMsg(static_cast<QObject*>(sheet), AM_UnLockFile, {QStringLiteral("FileName")},
                            {folder + QStringLiteral("/Other.txt")}, false);
  EXPECT_NE(sheet->FPrvwFrame->GetSelMode(), TPreviewMode::pmBaseInfo);
  TGenMessage::DonateGenMsg(static_cast<QObject*>(sheet), AM_UnLockFile, {QStringLiteral("FileName")},
                            {folder + QStringLiteral("/NOTE.TXT")}, false);
  EXPECT_EQ(sheet->FPrvwFrame->GetSelMode(), TPreviewMode::pmBaseInfo);
}

}  // namespace

namespace {

// Focusing a row makes its file the owner of the labels and the postil. The owner URI is put
// together from the record's node URI, here row id 4711, and the full path "/docs/Note.txt", which
// is the folder plus the title.
TEST_F(QuickFileTest, LabelsAndPostilFollowTheFocusedFile) {
  tab->show();
  QCoreApplication::processEvents();
  ASSERT_TRUE(sheet->CommentActive());
  EXPECT_TRUE(sheet->FPostilEdtr->ReadOnly());
  EXPECT_EQ(sheet->FLabelViewer->TgtName(), QStringLiteral("QikFileLblVw"));
  sheet->cbbName->setEditText(QStringLiteral("a"));
  Search();
  auto rec = Rst(1, QStringLiteral("Note.txt"), QStringLiteral("5"));
  rec->SetXPart(TCmdRstRec::xpNodeUri, TUniRowId::ValueOf(qvTypes::NewGuid(), 4711).ToString(true));
  std::vector<std::unique_ptr<TCmdRstRec>> recs;
  recs.push_back(std::move(rec));
  SendList(sheet, std::move(recs));
  sheet->vstFileList->setCurrentIndex(sheet->Model().index(0, 0));
  RunIdle();
  EXPECT_EQ(sheet->FCurOwnerType, ntFile);
  EXPECT_EQ(sheet->FCurOwnerUri.RowId, 4711);
  EXPECT_EQ(sheet->FCurOwnerUri.Extra, QStringLiteral("/docs/Note.txt"));
  // The postil can be edited as long as there is an owner to store it for. With no focused file it
  // is read-only, so nothing can be typed that would have no place to go.
  EXPECT_FALSE(sheet->FPostilEdtr->ReadOnly());
  // A new search clears the list: nothing is shown and the postil is read-only again.
  Progress(2, bctFileSearch, csTotalBegin);
  RunIdle();
  EXPECT_EQ(sheet->FCurOwnerType, 0);
  EXPECT_TRUE(sheet->FPostilEdtr->ReadOnly());
}

// The type box's ellipsis opens the file-type dialog on the box's list; OK puts the
// dialog's list into the box and searches with it.
TEST_F(QuickFileTest, TheTypeEllipsisPicksTypesAndSearches) {
  sheet->cbbFileType->setEditText(QStringLiteral("pdf"));
  auto* ellipsis = sheet->cbbFileType->lineEdit()->findChild<QAction*>(QStringLiteral("btnSelFileTypes"));
  ASSERT_NE(ellipsis, nullptr);
  QString shown;
  // The dialog is modal and trigger() does not return until it closes, so the answer has to be
  // queued beforehand. The timer fires inside the dialog's own event loop, reads the checked types
  // and presses OK.
  QTimer::singleShot(0, [&] {
    auto* form = qobject_cast<TFileTypeForm*>(QApplication::activeModalWidget());
    ASSERT_NE(form, nullptr);
    shown = form->CheckedExtList();
    form->btnOKClick();
  });
  const size_t before = cmds.size();
  ellipsis->trigger();
  // "pdf" was typed in the box and not chosen in the dialog, so finding it checked shows that the
  // dialog starts from the box's list.
  EXPECT_EQ(shown, QStringLiteral("pdf"));
  EXPECT_EQ(sheet->cbbFileType->currentText(), QStringLiteral("pdf"));
  RunIdle();
  ASSERT_EQ(cmds.size(), before + 1);
  EXPECT_EQ(cmds.back().Type, bctFileSearch);
}

// A postil typed for a file is kept when the sheet closes, also when saving the labels
// fails first.
TEST_F(QuickFileTest, ATypedPostilIsSavedOnCloseEvenWhenTheLabelsFail) {
  tab->show();
  QCoreApplication::processEvents();
  sheet->cbbName->setEditText(QStringLiteral("a"));
  Search();
  auto rec = Rst(1, QStringLiteral("Note.txt"), QStringLiteral("5"));
  const TUniRowId uri = TUniRowId::ValueOf(qvTypes::NewGuid(), 4711);
  rec->SetXPart(TCmdRstRec::xpNodeUri, uri.ToString(true));
  std::vector<std::unique_ptr<TCmdRstRec>> recs;
  recs.push_back(std::move(rec));
  SendList(sheet, std::move(recs));
  sheet->vstFileList->setCurrentIndex(sheet->Model().index(0, 0));
  RunIdle();
  ASSERT_FALSE(sheet->FPostilEdtr->ReadOnly());
  sheet->FPostilEdtr->rveMini->setPlainText(QStringLiteral("remember this"));
  // A label is picked, and any write of a label list fails from now on.
  TSqlDatabase* db = nb->Docbase();
  db->Execute2(QStringLiteral("insert into TB_KENLABEL (FN_LBLID, FN_PRTID, FN_TYPE, FC_CAPTION, FF_SIBORD, "
                              "FB_SINGLESEL, FB_SPECFMT) values (900, 0, 36, 'Group', 100, 0, 0)"));
  db->Execute2(QStringLiteral("insert into TB_KENLABEL (FN_LBLID, FN_PRTID, FN_TYPE, FC_CAPTION, FF_SIBORD, "
                              "FB_SINGLESEL, FB_SPECFMT) values (901, 900, 35, 'Urgent', 100, 0, 0)"));
  // Label 901, a child of group 900, is picked here. It leaves the viewer with a change to be
  // written, so the save below really runs into the triggers.
  ASSERT_NE(sheet->FLabelViewer->AssocLabel(901), nullptr);
  // Raising abort undoes the failing statement and reports an error, as a full disk might. The
  // triggers are temporary, so they belong to this connection and are not stored in the notebase
  // file.
  db->Execute2(QStringLiteral("create temp trigger NoLabels before update of FC_LABEL on TB_COMMENT "
                              "begin select raise(abort, 'disk full'); end"));
  // The file has no comment row yet, so its labels could also arrive with the insert and not by an
  // update; this second trigger closes that way. An insert with empty labels still passes, which
  // leaves room for the postil to be stored.
  db->Execute2(QStringLiteral("create temp trigger NoNewLabels after insert on TB_COMMENT when new.FC_LABEL<>'' "
                              "begin select raise(abort, 'disk full'); end"));
  EXPECT_ANY_THROW(sheet->_RefreshComment(true));
  EXPECT_GT(db->QueryValue(QStringLiteral("select count(*) from TB_COMMENT where FN_POSTIL>0")).AsInt64(), 0);
}

// A file's postil whose stored body cannot be read is shown empty and read-only, and
// neither the next refresh nor closing writes over it.
TEST_F(QuickFileTest, AnUnreadablePostilIsNeverSavedOver) {
  tab->show();
  QCoreApplication::processEvents();
  sheet->cbbName->setEditText(QStringLiteral("a"));
  Search();
  auto rec = Rst(1, QStringLiteral("Note.txt"), QStringLiteral("5"));
  rec->SetXPart(TCmdRstRec::xpNodeUri, TUniRowId::ValueOf(qvTypes::NewGuid(), 4711).ToString(true));
  std::vector<std::unique_ptr<TCmdRstRec>> recs;
  recs.push_back(std::move(rec));
  SendList(sheet, std::move(recs));
  sheet->vstFileList->setCurrentIndex(sheet->Model().index(0, 0));
  RunIdle();
  sheet->FPostilEdtr->rveMini->setPlainText(QStringLiteral("stored postil"));
  sheet->_RefreshComment(true);
  TSqlDatabase& db = *nb->Docbase();
  // The notebase is new and just one postil has been saved, so the largest FN_POSTIL is the one
  // belonging to this file.
  const auto postil = static_cast<TRowId>(db.QueryValue(QStringLiteral("select max(FN_POSTIL) from TB_COMMENT")).AsInt64());
  ASSERT_NE(postil, 0);
  DamageBlob(db, postil, TBlobDamage::bdCorruptPacked);
  // Taken after the damage, so the comparison at the end shows that the damaged body was left
  // exactly as it was, with nothing repaired and nothing written.
  const QString stored = BlobFingerprint(db, postil);

  EXPECT_EQ(MessageOf([&] { sheet->_RefreshComment(false); }), QString());
  EXPECT_EQ(sheet->FPostilEdtr->BlobId(), postil);
  EXPECT_TRUE(sheet->FPostilEdtr->BodyUnreadable());
  EXPECT_TRUE(sheet->FPostilEdtr->rveMini->isReadOnly());
  // Read-only stops the user's typing but not setPlainText, so this puts text into the editor that
  // must not be saved. Both ways of saving are then tried: a refresh that saves, and closing the
  // sheet.
  sheet->FPostilEdtr->rveMini->setPlainText(QStringLiteral("typed over"));
  sheet->_RefreshComment(true);
  tab.reset();  // closing the sheet saves what it shows
  EXPECT_EQ(BlobFingerprint(db, postil), stored);
  EXPECT_TRUE(boxes.boxes.empty());
}

}  // namespace

namespace {

// The disk operations of the list on folders made by the test: the name-conflict dialog
// answers from a queue, the desktop (folder picker, trash) is a recording fake.
class QuickFileOperTest : public QuickFileTest {
 protected:
  // Extends the base SetUp, whose hooks and sheet have to exist first. The search dispatched here
  // gets id 1, which makes it the newest search; without it the rows that Show sends under id 1
  // would not be accepted.
  void SetUp() override {
    QuickFileTest::SetUp();
    // Notes the conflicting path and then takes the next queued answer. A question that a test did
    // not plan finds the queue empty and fails, so the length of answers also limits how often the
    // sheet may ask.
    FPrevResolver = TQuickFileESFrame::SetDupResolver([this](QWidget*, TDupPathResFormRec& ARec) {
      asked << ARec.FullPath;
      ASSERT_FALSE(answers.empty()) << "unexpected question for " << ARec.FullPath.toStdString();
      ARec.MResult = answers.front().first;
      ARec.FellowThis = answers.front().second;
      answers.pop_front();
    });
    sheet->cbbName->setEditText(QStringLiteral("a"));
    Search();
    // The application ini outlives a test when the tests share a process: no history.
    std::unique_ptr<TMemIniFileEx> ini = TNotebaseBM::AppIniFile();
    TNotebaseBM::IniWriteString(ini.get(),
                                TNotebaseBM::FullIniSec(QStringLiteral("QuickFile"), QStringLiteral("%m")),
                                QStringLiteral("CoMoToHis"), QString(), true);
    ini->SafeUpdateFile();
    src = Folder("volC/docs");
    dst = Folder("volD/docs");
  }
  // The hooks go before the base class closes the sheet. Some tests install lambdas that refer to
  // their own local variables, and those must not be called once the test body has returned; null
  // takes them out.
  void TearDown() override {
    TQuickFileESFrame::SetDupResolver(FPrevResolver);
    TQuickFileESFrame::SetRenameProc(nullptr);
    TEditorBM::SetSaveTextDialog(nullptr);
    QuickFileTest::TearDown();
  }
  // Lists the paths (a folder ends in "/") and selects every row.
  void Show(const QStringList& APaths) {
    std::vector<std::unique_ptr<TCmdRstRec>> recs;
    for (QString p : APaths) {
      const bool folder = p.endsWith(u'/');
      // The ending "/" is just the mark for a folder. It has to go before QFileInfo splits the
      // path, because the file name of "/x/proj/" is empty while that of "/x/proj" is "proj".
      if (folder) p.chop(1);
      const QFileInfo fi(p);
      auto rec = Rst(1, fi.fileName(), {}, folder ? ntFolder : ntFile);
      rec->SetXPart(TCmdRstRec::xpFolder, fi.path());
      recs.push_back(std::move(rec));
    }
    // The rows are added to those already listed. A test that wants the new rows alone calls
    // Model().Clear() first, unless an operation has already emptied the list.
    SendList(sheet, std::move(recs));
    sheet->vstFileList->selectAll();
    // NoUpdate moves the current row without touching the selection; a plain change of the current
    // index would reduce the selection to that one row.
    sheet->vstFileList->selectionModel()->setCurrentIndex(sheet->Model().index(0, 0),
                                                          QItemSelectionModel::NoUpdate);
  }
  static void Write(const QString& APath, const QByteArray& AData) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(APath).path()));
    QFile f(APath);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << APath.toStdString();
    f.write(AData);
  }
  static QByteArray Read(const QString& APath) {
    QFile f(APath);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArrayLiteral("<none>");
  }
  // Hidden entries are included, so a temporary file left behind by a copy would show up. The
  // names come in case-sensitive order, with "A.txt" before "a.txt". Pipes are not listed, since
  // QDir::System is not asked for.
  static QStringList Entries(const QString& AFolder) {
    return QDir(AFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
  }

  RecordingDesktop desktop;
  // Each entry is the button the dialog returns and whether the choice holds for later conflicts
  // too. Answers are taken from the front, in the order in which the questions come.
  std::deque<std::pair<int, bool>> answers;
  QStringList asked;
  QString src, dst;

 private:
  TQuickFileESFrame::TDupResolver FPrevResolver;
};

TEST_F(QuickFileOperTest, AFolderAndFilesInsideItAreCopiedOnce) {
  Write(src + QStringLiteral("/proj/a.txt"), "a");
  Write(src + QStringLiteral("/proj/sub/b.txt"), "b");
  Write(src + QStringLiteral("/proj2/c.txt"), "c");
  Show({src + QStringLiteral("/proj/"), src + QStringLiteral("/proj/a.txt"),
        src + QStringLiteral("/proj/sub/b.txt"), src + QStringLiteral("/proj2/")});
  // "proj2" begins like "proj" but is not inside it.
  const auto list = sheet->_GetFileList(true, true);
  // The second argument drops entries that lie inside a listed folder: of four rows "proj/a.txt"
  // and "proj/sub/b.txt" go, because copying "proj" brings them along. With false all four are
  // returned.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Path, src + QStringLiteral("/proj"));
  EXPECT_TRUE(list[0].IsFolder);
  EXPECT_EQ(list[1].Path, src + QStringLiteral("/proj2"));
  EXPECT_EQ(sheet->_GetFileList(true, false).size(), 4u);

  desktop.chosen = dst;
  // The full tag asks the desktop for a folder. Most tests below pass the tag divided by 10
  // together with a destination, which skips the picker.
  sheet->tbiCopyMoveFileToClick(TQuickFileESFrame::kTagCopy);
  EXPECT_EQ(desktop.calls.value(0), QStringLiteral("selectfolder |Copy File To|nofiles|"));
  EXPECT_TRUE(asked.isEmpty());
  EXPECT_EQ(Entries(dst), (QStringList{QStringLiteral("proj"), QStringLiteral("proj2")}));
  EXPECT_EQ(Entries(dst + QStringLiteral("/proj")),
            (QStringList{QStringLiteral("a.txt"), QStringLiteral("sub")}));
  EXPECT_EQ(Read(dst + QStringLiteral("/proj/sub/b.txt")), "b");
  EXPECT_EQ(Read(dst + QStringLiteral("/proj2/c.txt")), "c");
  // A copy keeps the sources and the rows; the folder leads the history and is proposed next.
  EXPECT_EQ(Read(src + QStringLiteral("/proj/a.txt")), "a");
  EXPECT_EQ(sheet->Model().rowCount(), 4);
  EXPECT_EQ(sheet->_AxCoMoToHis(), QStringList{dst});
  // An empty choice stands for a cancelled picker: nothing is moved and the rows stay. The call is
  // still recorded, and it shows that the folder of the last copy was offered as the starting
  // point.
  desktop.chosen.clear();
  sheet->tbiCopyMoveFileToClick(TQuickFileESFrame::kTagCut);
  EXPECT_EQ(desktop.calls.value(1),
            QStringLiteral("selectfolder ") + dst + QStringLiteral("|Move File To|nofiles|"));
  EXPECT_EQ(sheet->Model().rowCount(), 4);
}

TEST_F(QuickFileOperTest, CopyIntoItsOwnFolderOverridesNothingOrRenames) {
  Write(src + QStringLiteral("/Report.v2.txt"), "r");
  Show({src + QStringLiteral("/Report.v2.txt")});
  const struct {
    int Answer;
    QStringList After;
  } cases[] = {
      {TDupPathResForm::kOverride, {QStringLiteral("Report.v2.txt")}},
      {TDupPathResForm::kIgnore, {QStringLiteral("Report.v2.txt")}},
      {TDupPathResForm::kRename, {QStringLiteral("Report.v2 (1).txt"), QStringLiteral("Report.v2.txt")}},
      {TDupPathResForm::kRename,
       {QStringLiteral("Report.v2 (1).txt"), QStringLiteral("Report.v2 (2).txt"),
        QStringLiteral("Report.v2.txt")}},
  };
  // The rounds build on each other in the same folder. Overriding a file with itself and ignoring
  // change nothing; the first rename adds " (1)" before the last extension, and the second finds
  // that name taken and goes on to " (2)".
  for (const auto& c : cases) {
    asked.clear();
    answers = {{c.Answer, false}};
    sheet->tbiCopyMoveFileToClick(TQuickFileESFrame::kTagCopy / 10, src);
    EXPECT_EQ(asked, QStringList{src + QStringLiteral("/Report.v2.txt")});
    EXPECT_EQ(Entries(src), c.After) << c.Answer;
  }
  EXPECT_EQ(Read(src + QStringLiteral("/Report.v2 (2).txt")), "r");
  EXPECT_EQ(Read(src + QStringLiteral("/Report.v2.txt")), "r");
  // A folder whose name differs only in letter case is another folder here.
  const QString other = Folder("volC/DOCS");
  ASSERT_TRUE(QDir().mkpath(other));
  asked.clear();
  // With the destination "DOCS" there is no conflict although the source lies in "docs", so no
  // answer is queued. A comparison that ignored letter case would have treated it as a copy into
  // the same folder.
  sheet->tbiCopyMoveFileToClick(TQuickFileESFrame::kTagCopy / 10, other);
  EXPECT_TRUE(asked.isEmpty());
  EXPECT_EQ(Read(other + QStringLiteral("/Report.v2.txt")), "r");
}

TEST_F(QuickFileOperTest, AChoiceToFollowAnswersLaterConflictsAndAbortStops) {
  for (const char* n : {"/a.txt", "/b.txt", "/c.txt"}) {
    Write(src + QString::fromLatin1(n), "new");
    Write(dst + QString::fromLatin1(n), "old");
  }
  Show({src + QStringLiteral("/a.txt"), src + QStringLiteral("/b.txt"), src + QStringLiteral("/c.txt")});
  // One answer with the flag set has to serve for three conflicts. If the sheet asked again for
  // "b.txt" or "a.txt", the resolver would find the queue empty and fail the test.
  answers = {{TDupPathResForm::kOverride, true}};
  sheet->tbiCopyMoveFileToClick(TQuickFileESFrame::kTagCopy / 10, dst);
  // Handled from the last entry to the first; asked once.
  EXPECT_EQ(asked, QStringList{dst + QStringLiteral("/c.txt")});
  for (const char* n : {"/a.txt", "/b.txt", "/c.txt"})
    EXPECT_EQ(Read(dst + QString::fromLatin1(n)), "new") << n;

  // Abort ends the operation: "c" (no conflict) is done, "b" asks and stops, "a" stays.
  Write(dst + QStringLiteral("/a.txt"), "old");
  Write(dst + QStringLiteral("/b.txt"), "old");
  ASSERT_TRUE(QFile::remove(dst + QStringLiteral("/c.txt")));
  asked.clear();
  answers = {{TDupPathResForm::kAbort, false}};
  // A move this time, which shows what an abort leaves: the finished part is not taken back, so
  // "c.txt" is gone from the source, while the entry that asked and those after it are untouched.
  // The user's own choice to stop brings no message box.
  sheet->tbiCopyMoveFileToClick(TQuickFileESFrame::kTagCut / 10, dst);
  EXPECT_EQ(asked, QStringList{dst + QStringLiteral("/b.txt")});
  EXPECT_EQ(Read(dst + QStringLiteral("/c.txt")), "new");
  EXPECT_FALSE(QFileInfo::exists(src + QStringLiteral("/c.txt")));
  EXPECT_EQ(Read(dst + QStringLiteral("/b.txt")), "old");
  EXPECT_EQ(Read(src + QStringLiteral("/a.txt")), "new");
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(QuickFileOperTest, AFolderIsNeverCopiedOrMovedIntoItsOwnTree) {
  Write(src + QStringLiteral("/proj/sub/a.txt"), "a");
  Show({src + QStringLiteral("/proj/")});
  // A link elsewhere that leads into the folder counts as the folder.
  const QString link = dir.filePath(QStringLiteral("toSub"));
  ASSERT_TRUE(QFile::link(src + QStringLiteral("/proj/sub"), link));
  for (const QString& into : {src + QStringLiteral("/proj/sub"), src + QStringLiteral("/proj"), link}) {
    // Copy and move are both refused, for a folder below the source, for the source itself and for
    // a link into it. The refusal comes before any work: the folders are as before, the row stays
    // and the destination does not enter the history.
    for (int tag : {TQuickFileESFrame::kTagCopy / 10, TQuickFileESFrame::kTagCut / 10})
      EXPECT_THROW(sheet->tbiCopyMoveFileToClick(tag, into), EVerifyException) << into.toStdString();
  }
  EXPECT_EQ(Entries(src + QStringLiteral("/proj/sub")), QStringList{QStringLiteral("a.txt")});
  EXPECT_EQ(Entries(src + QStringLiteral("/proj")), QStringList{QStringLiteral("sub")});
  EXPECT_TRUE(desktop.calls.isEmpty());
  EXPECT_EQ(sheet->Model().rowCount(), 1);
  EXPECT_TRUE(sheet->_AxCoMoToHis().isEmpty());

  // Overriding the folder that holds the source would mix the source into its own copy:
  // "proj/sub/sub" moved into "proj" meets "proj/sub".
  Write(src + QStringLiteral("/proj/sub/sub/b.txt"), "b");
  sheet->Model().Clear();
  Show({src + QStringLiteral("/proj/sub/sub/")});
  // The refusal in this case comes after the question, since it is the override that makes the
  // move impossible. The answer has to be queued, and asked shows that the question was put.
  answers = {{TDupPathResForm::kOverride, false}};
  EXPECT_THROW(sheet->tbiCopyMoveFileToClick(TQuickFileESFrame::kTagCut / 10, src + QStringLiteral("/proj")),
               EVerifyException);
  EXPECT_EQ(asked, QStringList{src + QStringLiteral("/proj/sub")});
  EXPECT_EQ(Entries(src + QStringLiteral("/proj/sub")),
            (QStringList{QStringLiteral("a.txt"), QStringLiteral("sub")}));
  EXPECT_TRUE(desktop.calls.isEmpty());
}

TEST_F(QuickFileOperTest, AMoveAcrossFileSystemsCopiesThenDeletes) {
  QStringList renames;
  // The hook returns an errno value, and EXDEV is what rename reports between two file systems. It
  // forces the copying branch although both folders of the test lie in one temporary directory.
  TQuickFileESFrame::SetRenameProc([&renames](const QString& AFrom, const QString& ATo, bool) {
    renames << AFrom + QStringLiteral(" -> ") + ATo;
    return EXDEV;
  });
  Write(src + QStringLiteral("/m.txt"), "m");
  Write(src + QStringLiteral("/fold/f.txt"), "f");
  Show({src + QStringLiteral("/fold/"), src + QStringLiteral("/m.txt")});
  sheet->tbiCopyMoveFileToClick(TQuickFileESFrame::kTagCut / 10, dst);
  // The entries are handled from the last to the first, so "m.txt" comes before "fold". Both are
  // first tried as a plain rename; copying is the fallback.
  EXPECT_EQ(renames, (QStringList{src + QStringLiteral("/m.txt -> ") + dst + QStringLiteral("/m.txt"),
                                  src + QStringLiteral("/fold -> ") + dst + QStringLiteral("/fold")}));
  EXPECT_EQ(Read(dst + QStringLiteral("/m.txt")), "m");
  EXPECT_FALSE(QFileInfo::exists(src + QStringLiteral("/m.txt")));
  // A moved folder is copied and its source goes to the trash.
  EXPECT_EQ(Read(dst + QStringLiteral("/fold/f.txt")), "f");
  EXPECT_EQ(desktop.calls, QStringList{QStringLiteral("trash ") + src + QStringLiteral("/fold")});
  EXPECT_EQ(sheet->Model().rowCount(), 0);
  EXPECT_EQ(sheet->_AxCoMoToHis().value(0), dst);

  // On one file system a move is a rename; "Override" replaces the target.
  TQuickFileESFrame::SetRenameProc(nullptr);
  Write(src + QStringLiteral("/r.txt"), "new");
  Write(dst + QStringLiteral("/r.txt"), "old");
  // The inode number tells a rename from a copy: a copied file would have a new one. Finding it
  // under the target name also shows that the old target was replaced and not written into.
  const std::uint64_t ino = InoOf(src + QStringLiteral("/r.txt"));
  Show({src + QStringLiteral("/r.txt")});
  answers = {{TDupPathResForm::kOverride, false}};
  sheet->tbiCopyMoveFileToClick(TQuickFileESFrame::kTagCut / 10, dst);
  EXPECT_EQ(Read(dst + QStringLiteral("/r.txt")), "new");
  EXPECT_EQ(InoOf(dst + QStringLiteral("/r.txt")), ino);
  EXPECT_FALSE(QFileInfo::exists(src + QStringLiteral("/r.txt")));
}

TEST_F(QuickFileOperTest, APrivateFolderMovedOnOneFileSystemIsRenamedWhole) {
  Write(src + QStringLiteral("/private/key.txt"), "secret");
  const QByteArray folder = QFile::encodeName(src + QStringLiteral("/private"));
  ASSERT_EQ(::chmod(folder.constData(), 0700), 0);
  const std::uint64_t ino = InoOf(src + QStringLiteral("/private"));
  Show({src + QStringLiteral("/private/")});
  sheet->tbiCopyMoveFileToClick(TQuickFileESFrame::kTagCut / 10, dst);
  // The same folder under its new name: never copied, never widened, nothing in the trash.
  EXPECT_EQ(InoOf(dst + QStringLiteral("/private")), ino);
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(dst + QStringLiteral("/private")).constData(), &st), 0);
  // The mask keeps the permission bits together with the set-id and sticky bits and drops the file
  // type, so the comparison with 0700 is exact. A copy made with default permissions would open
  // the folder to others.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(Read(dst + QStringLiteral("/private/key.txt")), "secret");
  EXPECT_FALSE(QFileInfo::exists(src + QStringLiteral("/private")));
  EXPECT_TRUE(desktop.calls.isEmpty()) << desktop.calls.join(u'|').toStdString();
  EXPECT_EQ(sheet->Model().rowCount(), 0);
}

// The child of the durability check below: a move of a file and a folder to another
// file system, traced.
TEST_F(QuickFileOperTest, TracedMoveAcrossFileSystems) {
  if (!TracedChild()) GTEST_SKIP() << "run by the durability check";
  qputenv("TL_TRACE_ROOT", QFile::encodeName(dir.path()));
  TQuickFileESFrame::SetRenameProc([](const QString&, const QString&, bool) { return EXDEV; });
  Write(src + QStringLiteral("/m.txt"), "m");
  Write(src + QStringLiteral("/fold/f.txt"), "f");
  Show({src + QStringLiteral("/fold/"), src + QStringLiteral("/m.txt")});
  {
    // The inner block limits the recording to the move. The files written beforehand and the
    // printing afterwards stay out of the trace, which would otherwise hold events that have
    // nothing to do with the order being checked.
    TTraceArm arm;
    sheet->tbiCopyMoveFileToClick(TQuickFileESFrame::kTagCut / 10, dst);
  }
  // The temporary directory has another name in each run, so the child tells its parent the two
  // paths in a form the parent's regular expression can pick out.
  std::printf("SRC %s\nDST %s\n", qPrintable(src), qPrintable(dst));
}

TEST(QuickFileDurability, AMoveAcrossFileSystemsSyncsTheCopyBeforeTheSourceGoes) {
  // The order of system calls cannot be seen from the files afterwards, so the move runs in a
  // traced child and its events are examined here.
  const TTracedRun run = RunTraced(QStringLiteral("QuickFileOperTest.TracedMoveAcrossFileSystems"), {});
  ASSERT_TRUE(run.Finished) << run.Output.toStdString();
  const QRegularExpressionMatch m =
      QRegularExpression(QStringLiteral("SRC (.*)\nDST (.*)\n")).match(run.Output);
  ASSERT_TRUE(m.hasMatch()) << run.Output.toStdString();
  const QString src = m.captured(1), dst = m.captured(2);
  // The copy is renamed to its name, its folder synced, and only then the source goes.
  const int placed = FindEvent(run.Events, "R", dst + QStringLiteral("/m.txt"));
  const int gone = FindEvent(run.Events, "U", src + QStringLiteral("/m.txt"));
  ASSERT_GE(placed, 0) << TraceText(run.Events);
  // The source has to be found and to lie after the rename. If it were removed first, a crash in
  // between could leave neither file.
  ASSERT_GT(gone, placed) << TraceText(run.Events);
  // The search starts at the position of the rename, because a sync of the folder before it would
  // not make the new name durable. The order needed is rename, folder sync, removal of the source.
  const int synced = FindEvent(run.Events, "SD", dst, placed);
  EXPECT_TRUE(synced > placed && synced < gone) << TraceText(run.Events);
  EXPECT_EQ(DurabilityViolations(run.Events).join(u'\n').toStdString(), "") << TraceText(run.Events);
}

TEST_F(QuickFileOperTest, AMoveOntoItsOwnSourceThroughALinkedFolderKeepsIt) {
  // Across file systems a move copies and then deletes the source: the copy must not be
  // the source itself.
  TQuickFileESFrame::SetRenameProc([](const QString&, const QString&, bool) { return EXDEV; });
  Write(src + QStringLiteral("/f.txt"), "f");
  Write(src + QStringLiteral("/fold/g.txt"), "g");
  const QString link = dir.filePath(QStringLiteral("toSrc"));
  ASSERT_TRUE(QFile::link(src, link));
  // Seen through the link, the target "toSrc/f.txt" is the source file itself. The user says
  // override, and the sheet still has to notice this: copying onto itself and then deleting would
  // destroy the single copy. The folder is tried as well, where the source would go to the trash.
  for (const QString& entry : {src + QStringLiteral("/f.txt"), src + QStringLiteral("/fold/")}) {
    sheet->Model().Clear();
    Show({entry});
    asked.clear();
    answers = {{TDupPathResForm::kOverride, false}};
    sheet->tbiCopyMoveFileToClick(TQuickFileESFrame::kTagCut / 10, link);
    EXPECT_EQ(asked.size(), 1) << entry.toStdString();
  }
  EXPECT_EQ(Read(src + QStringLiteral("/f.txt")), "f");
  EXPECT_EQ(Read(src + QStringLiteral("/fold/g.txt")), "g");
  EXPECT_TRUE(desktop.calls.isEmpty());
}

// In all three entries source and target share one content: by a symbolic link, by a hard link,
// and by a link inside a folder. Overriding would replace the content with a link to itself or
// empty the file while it is being read.
TEST_F(QuickFileOperTest, NothingIsPutOverItselfOrOverTheFileItsLinkLeadsTo) {
  Write(dst + QStringLiteral("/f.txt"), "keep");
  ASSERT_TRUE(QFile::link(dst + QStringLiteral("/f.txt"), src + QStringLiteral("/f.txt")));
  Write(dst + QStringLiteral("/h.txt"), "hard");
  ASSERT_EQ(::link(QFile::encodeName(dst + QStringLiteral("/h.txt")).constData(),
                   QFile::encodeName(src + QStringLiteral("/h.txt")).constData()),
            0);
  // A folder holding a link to the file of the same name in the target folder.
  Write(dst + QStringLiteral("/fold/g.txt"), "keep");
  ASSERT_TRUE(QDir().mkpath(src + QStringLiteral("/fold")));
  ASSERT_TRUE(QFile::link(dst + QStringLiteral("/fold/g.txt"), src + QStringLiteral("/fold/g.txt")));
  // The move runs first. Since it must leave everything in place, the copy then starts from the
  // same state, and both rounds can use the same expectations.
  for (const int tag : {TQuickFileESFrame::kTagCut / 10, TQuickFileESFrame::kTagCopy / 10}) {
    sheet->Model().Clear();
    boxes.boxes.clear();
    Show({src + QStringLiteral("/f.txt"), src + QStringLiteral("/fold/"), src + QStringLiteral("/h.txt")});
    // One answer covers the three conflicts, so the refusal has to hold for entries that were
    // decided without a question too.
    answers = {{TDupPathResForm::kOverride, true}};
    sheet->tbiCopyMoveFileToClick(tag, dst);
    EXPECT_EQ(Read(dst + QStringLiteral("/f.txt")), "keep") << tag;
    EXPECT_EQ(Read(dst + QStringLiteral("/fold/g.txt")), "keep") << tag;
    EXPECT_EQ(Read(dst + QStringLiteral("/h.txt")), "hard") << tag;
    // Every entry stays with its row, and one message names them.
    EXPECT_EQ(Entries(src), (QStringList{QStringLiteral("f.txt"), QStringLiteral("fold"), QStringLiteral("h.txt")}));
    EXPECT_EQ(sheet->Model().rowCount(), 3) << tag;
    ASSERT_EQ(boxes.boxes.size(), 1u) << tag;
    EXPECT_TRUE(boxes.boxes[0].text.endsWith(src + QStringLiteral("/f.txt\r\n") + src + QStringLiteral("/fold\r\n") +
                                             src + QStringLiteral("/h.txt")))
        << boxes.boxes[0].text.toStdString();
  }
  EXPECT_TRUE(desktop.calls.isEmpty());
}

// A conflict check that follows links would miss "f.txt", whose link leads nowhere and so seems
// not to exist. The copy would then be written through the link and create "gone.txt" elsewhere.
// The entry itself has to be looked at, and overriding has to put a real file in its place.
TEST_F(QuickFileOperTest, ALinkInTheWayIsAConflictAndOverrideReplacesTheLinkItself) {
  Write(src + QStringLiteral("/f.txt"), "new");
  Write(src + QStringLiteral("/g.txt"), "new");
  const QString outside = dir.filePath(QStringLiteral("outside.txt"));
  Write(outside, "keep");
  // One link leads nowhere (a copy through it would appear outside), one to a file.
  ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("gone.txt")), dst + QStringLiteral("/f.txt")));
  ASSERT_TRUE(QFile::link(outside, dst + QStringLiteral("/g.txt")));
  Show({src + QStringLiteral("/f.txt"), src + QStringLiteral("/g.txt")});
  answers = {{TDupPathResForm::kOverride, false}, {TDupPathResForm::kOverride, false}};
  sheet->tbiCopyMoveFileToClick(TQuickFileESFrame::kTagCopy / 10, dst);
  // Two separate answers are used and two questions come, with the last entry asked first. Both
  // kinds of link count as a conflict.
  EXPECT_EQ(asked, (QStringList{dst + QStringLiteral("/g.txt"), dst + QStringLiteral("/f.txt")}));
  for (const char* n : {"/f.txt", "/g.txt"}) {
    EXPECT_FALSE(QFileInfo(dst + QString::fromLatin1(n)).isSymLink()) << n;
    EXPECT_EQ(Read(dst + QString::fromLatin1(n)), "new") << n;
  }
  EXPECT_EQ(Read(outside), "keep");
  EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("gone.txt"))));
}

TEST_F(QuickFileOperTest, AMoveKeepsTheSourcesThatWereNotCopiedWhole) {
  TQuickFileESFrame::SetRenameProc([](const QString&, const QString&, bool) { return EXDEV; });
  Write(src + QStringLiteral("/fold/f.txt"), "f");
  Write(src + QStringLiteral("/m.txt"), "m");
  // A named pipe cannot be copied like a file. One lies inside the folder and makes its copy
  // incomplete, the other is an entry of its own.
  for (const char* pipe : {"/fold/pipe", "/pipe"})
    ASSERT_EQ(::mkfifo(QFile::encodeName(src + QString::fromLatin1(pipe)).constData(), 0600), 0);
  Show({src + QStringLiteral("/fold/"), src + QStringLiteral("/m.txt"), src + QStringLiteral("/pipe")});
  sheet->tbiCopyMoveFileToClick(TQuickFileESFrame::kTagCut / 10, dst);
  EXPECT_EQ(Read(dst + QStringLiteral("/fold/f.txt")), "f");
  EXPECT_EQ(Read(dst + QStringLiteral("/m.txt")), "m");
  EXPECT_FALSE(QFileInfo::exists(src + QStringLiteral("/m.txt")));
  // The folder is not trashed and the pipe not deleted: both stay, with their rows, and
  // one message names them.
  EXPECT_TRUE(desktop.calls.isEmpty());
  EXPECT_EQ(Read(src + QStringLiteral("/fold/f.txt")), "f");
  EXPECT_TRUE(QFileInfo::exists(src + QStringLiteral("/pipe")));
  // Of the three rows "m.txt" is gone, because its copy was complete. What could be copied from
  // the folder is in the target, but its source stays, as removing it would lose the pipe.
  EXPECT_EQ(sheet->Model().rowCount(), 2);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_TRUE(boxes.boxes[0].text.endsWith(QStringLiteral("\r\n\r\n") + src + QStringLiteral("/fold\r\n") + src +
                                           QStringLiteral("/pipe")))
      << boxes.boxes[0].text.toStdString();
}

TEST_F(QuickFileOperTest, RenameOntoAnotherNameOfTheSameFileIsRefused) {
  // Renaming a file onto its own hard link changes nothing, yet the system reports success.
  Write(src + QStringLiteral("/a.txt"), "a");
  Write(src + QStringLiteral("/c.txt"), "c");
  const auto hardLink = [this](const char* AFrom, const char* ATo) {
    ASSERT_EQ(::link(QFile::encodeName(src + QString::fromLatin1(AFrom)).constData(),
                     QFile::encodeName(src + QString::fromLatin1(ATo)).constData()),
              0);
  };
  hardLink("/a.txt", "/b.txt");
  hardLink("/c.txt", "/C.txt");
  // The second pair is the tricky one: "c" to "C" looks like a mere change of letter case, but
  // "C.txt" exists as a second name of the same file. Comparing file identities alone would take
  // it for the harmless case.
  Show({src + QStringLiteral("/a.txt"), src + QStringLiteral("/c.txt")});
  const struct {
    int Row;
    const char* Typed;
  } cases[] = {{0, "b"}, {1, "C"}};
  for (const auto& c : cases) {
    TCmdRstRec* rec = sheet->Model().Rec(c.Row, true);
    const QString title = rec->Title;
    EXPECT_THROW(sheet->RenameRow(rec, TQuickFileModel::colName, QString::fromLatin1(c.Typed)), EVerifyException)
        << c.Typed;
    // The title has to stay with the refused rename; otherwise the row would show a name that the
    // file was not given.
    EXPECT_EQ(rec->Title, title);
  }
  EXPECT_EQ(Entries(src), (QStringList{QStringLiteral("C.txt"), QStringLiteral("a.txt"), QStringLiteral("b.txt"),
                                       QStringLiteral("c.txt")}));
}

TEST_F(QuickFileOperTest, RenameInPlaceKeepsOtherFilesAndThisSystemsNames) {
  Write(src + QStringLiteral("/Note.txt"), "n");
  Write(src + QStringLiteral("/a.txt"), "a");
  Write(src + QStringLiteral("/A.txt"), "A");
  ASSERT_TRUE(QDir().mkpath(src + QStringLiteral("/dir")));
  Show({src + QStringLiteral("/Note.txt"), src + QStringLiteral("/a.txt"), src + QStringLiteral("/dir/")});
  TCmdRstRec* note = sheet->Model().Rec(0, true);
  TCmdRstRec* a = sheet->Model().Rec(1, true);
  TCmdRstRec* folder = sheet->Model().Rec(2, true);
  // Only the letter case; then ":" and "?", which are valid here; then the extension.
  const struct {
    int Column;
    const char* Typed;
    const char* Title;
  } renames[] = {{TQuickFileModel::colName, "note", "note.txt"},
                 {TQuickFileModel::colName, "a:b?", "a:b?.txt"},
                 {TQuickFileModel::colExt, "..md.", "a:b?.md"},
                 {TQuickFileModel::colExt, "", "a:b?"}};
  // The renames build on one another with the same record. A name edit keeps the extension, so
  // "note" gives "note.txt"; an extension edit loses its outer dots, so "..md." gives "md"; and an
  // empty extension takes the dot away too, leaving "a:b?".
  for (const auto& r : renames) {
    EXPECT_TRUE(sheet->RenameRow(note, r.Column, QString::fromUtf8(r.Typed))) << r.Typed;
    EXPECT_EQ(note->Title, QString::fromUtf8(r.Title));
    EXPECT_EQ(Read(src + u'/' + note->Title), "n") << r.Title;
  }
  EXPECT_EQ(Entries(src), (QStringList{QStringLiteral("A.txt"), QStringLiteral("a.txt"),
                                       QStringLiteral("a:b?"), QStringLiteral("dir")}));
  // "a.txt" to "A.txt", another file here: refused, both kept.
  try {
    sheet->RenameRow(a, TQuickFileModel::colName, QStringLiteral("A"));
    ADD_FAILURE() << "renamed onto another file";
  } catch (const EVerifyException& e) {
    EXPECT_EQ(e.Message(),
              QStringLiteral("The specified file already exists\r\n\r\n") + src + QStringLiteral("/A.txt"));
  }
  EXPECT_EQ(Read(src + QStringLiteral("/A.txt")), "A");
  EXPECT_EQ(Read(src + QStringLiteral("/a.txt")), "a");
  EXPECT_EQ(a->Title, QStringLiteral("a.txt"));
  const struct {
    TCmdRstRec* Rec;
    QString Typed;
    const char* Message;
  } refused[] = {{a, QStringLiteral("x/y"), "Invalid Chars: /"},
                 {a, QStringLiteral("x") + QChar(0) + QStringLiteral("y"), "Invalid Chars: "},
                 {folder, QStringLiteral(".."), "Invalid file name: .."},
                 {folder, QStringLiteral("."), "Invalid file name: ."},
                 {folder, QString(), "File name must not be empty"}};
  // Just the start of each message is compared. A slash or a null character cannot be part of a
  // file name, "." and ".." are names of existing folders, and an empty name leaves nothing to
  // rename to.
  for (const auto& r : refused) {
    try {
      sheet->RenameRow(r.Rec, TQuickFileModel::colName, r.Typed);
      ADD_FAILURE() << r.Message;
    } catch (const EVerifyException& e) {
      EXPECT_TRUE(e.Message().startsWith(QString::fromLatin1(r.Message))) << e.Message().toStdString();
    }
  }
  // Typing the same name is neither an error nor a rename: the call returns false without an
  // exception and without a message.
  EXPECT_FALSE(sheet->RenameRow(a, TQuickFileModel::colName, QStringLiteral("a")));
  // The list's editor commits through the model: a refusal is shown, the row keeps its name.
  EXPECT_FALSE(
      sheet->Model().setData(sheet->Model().index(1, TQuickFileModel::colName), QStringLiteral("A")));
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_TRUE(boxes.boxes[0].text.startsWith(QStringLiteral("The specified file already exists")));
  EXPECT_TRUE(
      sheet->Model().setData(sheet->Model().index(1, TQuickFileModel::colExt), QStringLiteral("log")));
  EXPECT_EQ(sheet->Model().index(1, TQuickFileModel::colExt).data().toString(), QStringLiteral("log"));
  EXPECT_EQ(Read(src + QStringLiteral("/a.log")), "a");
}

// Covers the whole way of a past destination: stored with a limit of eight, offered as a menu
// entry, shortened for display, and carried in full for the click.
TEST_F(QuickFileOperTest, TheDestinationHistoryKeepsEightAndCutsLongCaptions) {
  QMenu* copyMenu = sheet->tbiCopy->menu();
  sheet->tbiCopyMoveToPopup(copyMenu, true);
  ASSERT_EQ(copyMenu->actions().size(), 3);
  EXPECT_EQ(copyMenu->actions()[2]->text(), QStringLiteral("<No Data>"));
  EXPECT_FALSE(copyMenu->actions()[2]->isEnabled());

  QStringList folders;
  // Nine folders go into a list of eight, so the oldest, f1, falls out and f9 leads.
  for (int i = 1; i <= 9; ++i) folders << QStringLiteral("/srv/f%1/a-rather-long-name").arg(i);
  for (const QString& f : folders) sheet->_AxCoMoToHis(f);
  QStringList his = sheet->_AxCoMoToHis();
  ASSERT_EQ(his.size(), 8);
  EXPECT_EQ(his.first(), folders[8]);
  EXPECT_FALSE(his.contains(folders[0]));
  // An equal folder, letter case aside, moves to the front.
  sheet->_AxCoMoToHis(folders[4].toUpper());
  his = sheet->_AxCoMoToHis();
  EXPECT_EQ(his.first(), folders[4].toUpper());
  EXPECT_EQ(his.size(), 8);
  EXPECT_FALSE(his.contains(folders[4]));

  // Opening the menu twice must not pile up entries: the 2 fixed items and the 8 folders make 10
  // after the second time as well.
  for (int round = 0; round < 2; ++round) sheet->tbiCopyMoveToPopup(copyMenu, true);
  const QList<QAction*> items = copyMenu->actions();
  ASSERT_EQ(items.size(), 10);
  EXPECT_EQ(items[0], sheet->tbiCopyTo);
  EXPECT_EQ(items[2]->text(), QStringLiteral("/SR...-LONG-NAME"));
  EXPECT_EQ(items[2]->toolTip(), folders[4].toUpper());
  auto* entry = static_cast<TDynPropsAction*>(items[3]);
  // The tag tells the click handler whether to copy, 9, or to move, 8, and "Caller" holds the full
  // folder. The shortened caption cannot serve as the destination.
  EXPECT_EQ(entry->GetDVV(QStringLiteral("Tag")).AsInteger(), 9);
  EXPECT_EQ(entry->GetDVV(QStringLiteral("Caller")).AsString(), folders[8]);
  QMenu* moveMenu = sheet->tbiCut->menu();
  sheet->tbiCopyMoveToPopup(moveMenu, false);
  EXPECT_EQ(static_cast<TDynPropsAction*>(moveMenu->actions()[2])->GetDVV(QStringLiteral("Tag")).AsInteger(),
            8);

  // Up to 16 characters are shown as they are. Longer paths become the first 3, three dots and the
  // last 10, again 16: the 17 characters of "/data/0123456789A" give "/da...123456789A". An
  // ampersand is doubled after the cut, since a menu would take a single one as a shortcut mark.
  const struct {
    const char* Folder;
    const char* Caption;
  } captions[] = {{"/tmp/x", "/tmp/x"},
                  {"/data/0123456789", "/data/0123456789"},
                  {"/data/0123456789A", "/da...123456789A"},
                  {"/R&D/projects/2026", "/R&&...jects/2026"}};
  for (const auto& c : captions)
    EXPECT_EQ(TQuickFileESFrame::CoMoToCaption(QString::fromLatin1(c.Folder)),
              QString::fromLatin1(c.Caption));
}

// "vanished.txt" is listed but was not created, so one of the two deletions has to fail. The row
// of the trashed file goes, the other stays and is named in a message, so the list keeps showing
// what is still to be dealt with.
TEST_F(QuickFileOperTest, DeleteRemovesOnlyTheRowsWhoseFilesWentToTheTrash) {
  Write(src + QStringLiteral("/a.txt"), "a");
  Show({src + QStringLiteral("/a.txt"), src + QStringLiteral("/vanished.txt")});
  boxes.answers = {IDNO};
  QTest::keyClick(sheet->vstFileList, Qt::Key_Delete);
  EXPECT_TRUE(desktop.calls.isEmpty());
  EXPECT_EQ(sheet->Model().rowCount(), 2);

  boxes.answers = {IDYES};
  QTest::keyClick(sheet->vstFileList, Qt::Key_Delete);
  // The boxes add up: 0 is the question answered with no, 1 the second question, 2 the failure
  // message. The refusing trash below adds a question and a failure, which makes 5.
  EXPECT_EQ(boxes.boxes[1].text, QStringLiteral("Are you sure you want to delete the selected file?"));
  EXPECT_EQ(desktop.calls, QStringList{QStringLiteral("trash ") + src + QStringLiteral("/a.txt")});
  ASSERT_EQ(sheet->Model().rowCount(), 1);
  EXPECT_EQ(sheet->Model().Rec(0, false)->Title, QStringLiteral("vanished.txt"));
  ASSERT_EQ(boxes.boxes.size(), 3u);
  EXPECT_TRUE(boxes.boxes[2].text.endsWith(src + QStringLiteral("/vanished.txt")))
      << boxes.boxes[2].text.toStdString();

  // A trash that refuses keeps the row as well.
  desktop.succeed = false;
  sheet->Model().Clear();
  Show({src + QStringLiteral("/a.txt")});
  boxes.answers = {IDYES};
  sheet->actCopyCutDelFileExecute(TQuickFileESFrame::kTagDelete);
  EXPECT_EQ(sheet->Model().rowCount(), 1);
  EXPECT_EQ(boxes.boxes.size(), 5u);
}

// Copy is tried first because it leaves the two rows, which cut then needs; after cutting, the
// rows are gone from the list. The files themselves do not exist, so the clipboard is filled from
// the rows' paths.
TEST_F(QuickFileOperTest, CopyAndCutPutTheFilesOnTheClipboard) {
  Show({src + QStringLiteral("/a.txt"), src + QStringLiteral("/b.txt")});
  const struct {
    Qt::Key Key;
    const char* Mark;
    int RowsAfter;
  } cases[] = {{Qt::Key_C, "copy", 2}, {Qt::Key_X, "cut", 0}};
  for (const auto& c : cases) {
    // Emptied in each round, so that content left by the copy cannot satisfy the checks for cut.
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(sheet->vstFileList, c.Key, Qt::ControlModifier);
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->urls(), (QList<QUrl>{QUrl::fromLocalFile(src + QStringLiteral("/a.txt")),
                                         QUrl::fromLocalFile(src + QStringLiteral("/b.txt"))}));
    EXPECT_TRUE(data->data(TDnDUtils::GnomeCopiedFilesFormat).startsWith(c.Mark)) << c.Mark;
    EXPECT_EQ(sheet->Model().rowCount(), c.RowsAfter) << c.Mark;
  }
}

// The row titled "gone" fails its completion and is left out of both the drag and the exported
// text. Dragging it alone gives no data at all, so no empty drag starts.
TEST_F(QuickFileOperTest, TheListLeavesAsATextFileOrAsADrag) {
  Show({src + QStringLiteral("/a.txt"), src + QStringLiteral("/gone"), src + QStringLiteral("/b.txt")});
  TQuickFileModel& model = sheet->Model();
  EXPECT_EQ(model.supportedDragActions(), Qt::CopyAction);
  std::unique_ptr<QMimeData> drag(model.mimeData(sheet->vstFileList->selectionModel()->selectedIndexes()));
  ASSERT_NE(drag, nullptr);
  EXPECT_EQ(drag->urls(), (QList<QUrl>{QUrl::fromLocalFile(src + QStringLiteral("/a.txt")),
                                       QUrl::fromLocalFile(src + QStringLiteral("/b.txt"))}));
  EXPECT_EQ(model.mimeData({model.index(1, 0)}), nullptr);

  QString proposed;
  const QString out = dir.filePath(QStringLiteral("list.txt"));
  bool mark = true;
  // Replaces the save dialog: it receives the proposed name, puts the chosen one in its place and
  // decides about the byte order mark. It refers to local variables, so TearDown has to take it
  // out.
  TEditorBM::SetSaveTextDialog([&](QString& AFileName, bool& AUtf8) {
    proposed = AFileName;
    AFileName = out;
    AUtf8 = mark;
    return true;
  });
  sheet->vstFileList->selectionModel()->select(
      model.index(2, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  // With true just the selected row, "b.txt", is written, one path to a line; with false the whole
  // list, still without "gone". The three bytes EF BB BF at the start appear when the dialog asked
  // for the mark.
  sheet->_ExportFileList(true);
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^FileList_\\d{8}_\\d{6}\\.txt$")).match(proposed).hasMatch())
      << proposed.toStdString();
  EXPECT_EQ(Read(out), "\xEF\xBB\xBF" + (src + QStringLiteral("/b.txt\n")).toUtf8());
  mark = false;
  sheet->_ExportFileList(false);
  EXPECT_EQ(Read(out), (src + QStringLiteral("/a.txt\n") + src + QStringLiteral("/b.txt\n")).toUtf8());
  model.Clear();
  // With nothing to export the call ends in a beep exception and not in an empty file.
  EXPECT_THROW(sheet->_ExportFileList(false), EBeepException);
}

TEST_F(QuickFileOperTest, TheContextMenuNeedsASelectionAndAddsTheFileOperations) {
  Show({src + QStringLiteral("/a.txt")});
  sheet->vstFileList->clearSelection();
  EXPECT_THROW(sheet->ppmFileOperPopup(), EBeepException);
  sheet->vstFileList->selectAll();
  // Opened twice to show that the basic file operations are replaced and not added again each
  // time.
  for (int round = 0; round < 2; ++round) sheet->ppmFileOperPopup();
  QStringList names;
  int basic = 0;
  // The menu mixes the sheet's own items with basic operations added when it opens. The latter
  // carry the property "BaseFileOper", which is how they can be told apart; here they are just
  // counted, as their number is not the sheet's affair.
  for (QAction* a : sheet->ppmFileOper->actions()) {
    auto* item = qobject_cast<TDynPropsAction*>(a);
    if (item && item->DynPropsIfAny() && item->DynPropsIfAny()->HasVar(QStringLiteral("BaseFileOper")))
      ++basic;
    else
      names << a->objectName();
  }
  EXPECT_EQ(names,
            (QStringList{QStringLiteral("tbiCopy"), QStringLiteral("tbiCut"), QStringLiteral("tbiDelete"),
                         QStringLiteral("tbiRename"), QStringLiteral("tbsExport"),
                         QStringLiteral("tbiExpSel"), QStringLiteral("tbiExpAll")}));
  EXPECT_GT(basic, 0);
  // The seven own items fill the places 0 to 6, so "tbiExpAll" at 6 means that the basic
  // operations follow after them.
  EXPECT_EQ(sheet->ppmFileOper->actions()[6], sheet->tbiExpAll);
  EXPECT_EQ(sheet->tbiCopy->text(), QStringLiteral("Copy"));
  EXPECT_EQ(sheet->tbsExport->text(), QStringLiteral("Export File List"));
}

}  // namespace
